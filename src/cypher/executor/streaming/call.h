// CALL on slot records: for each input record, the procedure's rows for that record's argument values, each
// yielded column written into a copy of the input record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/streaming/procedure.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::streaming {

// The procedure is resolved (executor::call::Procedure) when the first input record has been pulled, so an input error
// comes first. The arguments are bound to the input's slots (BoundExpr) when the iterator is built. Per input record:
// with no yield items, the input record itself when its schema names any column (nothing for a record without columns);
// otherwise one record per procedure row, its yield items under their aliases (Null where the row lacks the column).
// `op`, `ctx`, `state` and `conn` are borrowed and must outlive the iterator.
class Call final : public Operator {
  public:
    // `input_layouts` (the plan's, borrowed) are those of the input's records; they must outlive it.
    Call(OperatorPtr input, const ir::Call& op, record::RecordSchema schema,
         const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    // Drops the current record's outputs and rewinds the input; the procedure stays resolved.
    void rewind() override {
        pending_.clear();
        next_pending_ = 0;
        input_->rewind();
    }

  private:
    OperatorPtr input_;
    const ir::Call& op_;
    record::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    eval::EvalContext ectx_;
    std::optional<Procedure> procedure_;
    std::vector<std::optional<record::SlotId>> input_map_;
    bool input_is_prefix_;  // the outputs' schema begins with the input's names
    std::vector<record::SlotId> yield_slots_;  // one per yield item
    std::vector<BoundExpr> arguments_;            // bound to the input's slots, in argument order
    std::vector<types::Value> argument_values_;   // the current input record's
    // The current input record's outputs not yet handed out.
    std::vector<record::Record> pending_;
    std::size_t next_pending_ = 0;
};

}  // namespace quillmere::cypher::executor::streaming
