// Project: RETURN and WITH items evaluated into a record of the projected schema, one per input record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/flat_rows.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::streaming {

// One output record per input record, one slot per item name; a value an operator below already computed under
// the item's name is copied instead of evaluated again. A bare variable item of RETURN (`packs_entities`) gives
// the whole entity the input holds under the variable ("v.__entity" copied, or the evaluator's rebuild); one of
// WITH carries the variable's own slot and every "v.k" slot on under the item's name. A `*` item gives the
// columns `star` (the physical plan's, schema_infer::star_columns over the input schema), each variable among them
// valued as a bare variable item of RETURN is. Items apply in order, so a later item of a column's
// name overwrites its value in place. Every item not copied is bound to the input's slots (BoundExpr) when the
// iterator is built; one copied, at its first evaluation (where a copy gives no answer). What the items of a record build is charged to the query's memory budget together, until
// the next pull.
class Project final : public Operator {
  public:
    // `input_layouts` are the layouts of the input's records (borrowed from the plan; they must outlive it).
    Project(OperatorPtr input, std::span<const ast::ReturnItem> items, record::RecordSchema schema,
            const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn,
            const executor::ExecContext& ctx, executor::QueryState& state, bool packs_entities = false,
            std::span<const schema_infer::StarColumn> star = {});
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        ectx_.release_built();
        input_->rewind();
    }
    void take_back(record::Record& spent) override { spare_.keep(spent, schema_.size(), ectx_.reclaimer()); }

  private:
    // How one item finds its value, worked out once from the two schemas.
    struct Plan {
        const ast::Expr* expr;
        record::SlotId out;
        std::optional<record::SlotId> deleted;  // "v.__deleted" of a property access's variable
        std::optional<record::SlotId> copy;     // the input slot to copy, when the rules say copy
        bool property;                              // a property access v.k: a Null slot is evaluated instead
        std::optional<record::SlotId> entity;   // RETURN v: "v.__entity", copied when it holds an entity
        std::vector<std::pair<record::SlotId, record::SlotId>> carried;  // WITH v AS w: "v.k" -> "w.k"
        bool is_star_variable = false;              // a variable of `*`: the entity copied, else `bound`
        std::optional<BoundExpr> bound;             // the item (or the variable of `*`) bound to the input's slots
                                                    // (a copied item: from its first evaluation)
    };

    void plan_star(std::span<const schema_infer::StarColumn> star, const record::VariableLayouts& input_layouts);

    OperatorPtr input_;
    record::RecordSchema schema_;
    const record::VariableLayouts* input_layouts_;  // borrowed from the plan, for the items bound when first evaluated
    std::vector<Plan> plans_;
    std::deque<ast::Expr> star_variables_;  // the variables of `*` as expressions, which Plan::bound reads
    eval::EvalContext ectx_;
    record::SpareRecord spare_;  // a record handed back, for the next one
};

}  // namespace quillmere::cypher::executor::streaming
