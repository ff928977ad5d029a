// MaterializePath: the named path of a pattern assembled from each record's bindings.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::expansion {

// Each input record with the path of `op`'s variables (executor::path::path_of_bindings; a relationship repeated
// in the record is kept, as the expansions never bind one twice) in op.path_variable's slot: null when
// a node or relationship variable holds null or no node is bound. A single hop's properties are read from
// storage, since the record holds only those the plan reads. Without `value_needed` (physical::path_value_needed)
// no path is assembled and nothing is read: the slot holds true where the path would be a path, null where it
// would be null. Errors: the node and relationship reads'.
class MaterializePath final : public Operator {
  public:
    // `input_layouts` (the plan's, borrowed) are those of the input's records; they must outlive it.
    MaterializePath(OperatorPtr input, const ir::MaterializePath& op, record::RecordSchema schema,
                    const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                    executor::QueryState& state,
                    bool value_needed = true);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override { input_->rewind(); }

  private:
    // Whether the path would be null (path_of_bindings' tests, without its reads).
    bool is_null_path(const record::Record& record) const;

    OperatorPtr input_;
    record::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    std::vector<std::optional<record::SlotId>> input_map_;
    record::SlotId path_slot_;
    bool value_needed_;
    std::deque<ast::Expr> rel_exprs_;  // the relationship variables as expressions, which rel_values_ read
    std::vector<const record::VariableLayout*> nodes_;  // the node variables' input slots (the plan's)
    std::vector<const record::VariableLayout*> rels_;   // the relationship variables' input slots (the plan's)
    std::vector<BoundExpr> rel_values_;  // by relationship: the variable, rebuilt as a relationship where bound
};

}  // namespace quillmere::cypher::executor::expansion
