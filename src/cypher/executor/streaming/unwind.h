// Unwind: one record per element of a list evaluated for each input record.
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

// One record per element of the list each input record gives, one per pull (only the list is held, never its
// records, and it is charged to the query's memory budget while held; a parameter's list is unwound where the
// statement's map holds it, which the statement counts); Null and [] give none, any other non-list fails. The expression is bound to the input's slots, and the
// slots each element fills to the output's, when the iterator is built.
class Unwind final : public Operator {
  public:
    // `layouts` and `input_layouts` (the plan's, borrowed) are those of `schema` and of the input's records; they
    // must outlive it.
    Unwind(OperatorPtr input, const std::string& variable, const ast::Expr& expr, record::RecordSchema schema,
           const record::VariableLayouts& layouts, const record::VariableLayouts& input_layouts,
           storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state);
    // A long list goes to the budget's reclaimer.
    ~Unwind() override;
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    // Writes `element` into `out` under the variable: a node's, a relationship's or a map's slots, else its own.
    void bind_element(const types::Value& element, record::Record& out);
    // Drops the list and gives back its charge.
    void drop_list();

    OperatorPtr input_;
    BoundExpr expr_;
    record::RecordSchema schema_;
    std::vector<std::optional<record::SlotId>> input_to_output_;
    bool input_is_prefix_ = false;  // the records' schema begins with the input's names
    // The variable's slots in the output schema, and those a node fills.
    const record::VariableLayout& layout_;
    NodeSlots node_slots_;
    std::vector<std::pair<std::string, record::SlotId>> hidden_fields_;  // layout_'s hidden properties
    eval::EvalContext ectx_;
    bool is_parameter_;                 // whether the expression is a parameter alone
    std::optional<types::Value> list_;  // the list being unwound, when this operator holds it
    const types::List* elements_ = nullptr;  // the list being unwound: list_'s or the parameter map's
    types::HeldMemory held_;         // list_, charged to the query's memory budget while it is unwound
    std::size_t next_element_ = 0;
    record::Record base_;            // the input record's slots, copied into every record of the list
};

}  // namespace quillmere::cypher::executor::streaming
