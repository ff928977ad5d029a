// CALL on slot records.
#include "cypher/executor/streaming/call.h"

#include <string>
#include <utility>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/call_plan.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::streaming {

using record::Record;

Call::Call(OperatorPtr input, const ir::Call& op, record::RecordSchema schema,
           const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn,
           const executor::ExecContext& ctx, executor::QueryState& state)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn), ctx_(ctx),
      ectx_(executor::make_eval_context(conn, ctx, state)), input_map_(slot_map(input_->schema(), schema_)),
      input_is_prefix_(schema_.starts_with(input_->schema())) {
    for (const auto& [column, alias] : op_.yield_items) {
        const std::optional<record::SlotId> slot = schema_.find(alias.value_or(column));
        if (!slot) throw InternalError("CALL schema lacks a yielded column");
        yield_slots_.push_back(*slot);
    }
    arguments_.reserve(op_.args.size());
    for (const ast::Expr& arg : op_.args) arguments_.emplace_back(arg, input_->schema(), input_layouts);
}

RowStep Call::next() {
    while (next_pending_ >= pending_.size()) {
        pending_.clear();
        next_pending_ = 0;
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next());
        if (!procedure_) {
            QM_ASSIGN_OR_RETURN(procedure_, Procedure::resolve(op_.procedure, ctx_));
            // The planner knows a built-in's outputs only; a registered procedure's YIELD is checked here, before
            // any row, so a misspelt name fails rather than yielding nulls.
            if (!op_.yield_star) {
                QM_TRY(planner::statement::check_yield_outputs(op_.procedure, procedure_->outputs(), op_.yield_items));
            }
        }
        if (!input) return input;
        argument_values_.clear();
        for (BoundExpr& argument : arguments_) {
            QM_ASSIGN_OR_RETURN(types::Value value, argument.evaluate(*input, ectx_));
            argument_values_.push_back(std::move(value));
        }
        QM_ASSIGN_OR_RETURN(const std::vector<Row> results,
                            procedure_->rows_for_values(conn_, argument_values_));
        // The input record is not read again: its values are laid out as the outputs' first slots.
        Record base;
        if (input_is_prefix_ && input->size() == input_->schema().size()) {
            base = std::move(*input);
            base.resize(schema_.size());
        } else {
            base = schema_.fresh_record();
            copy_mapped(*input, input_map_, base);
        }
        if (op_.yield_items.empty()) {
            // A row without columns is not handed on.
            if (!input_->schema().empty()) pending_.push_back(std::move(base));
            continue;
        }
        pending_.reserve(results.size());
        for (std::size_t at = 0; at < results.size(); ++at) {
            const Row& result = results[at];
            // The last output takes the input's values; the others copy them.
            Record out;
            if (at + 1 < results.size()) {
                out = base;
            } else {
                out = std::move(base);
            }
            for (std::size_t item = 0; item < yield_slots_.size(); ++item) {
                out[yield_slots_[item]] = yielded_value(result, op_.yield_items[item].first);
            }
            pending_.push_back(std::move(out));
        }
    }
    return std::optional<Record>(std::move(pending_[next_pending_++]));
}

}  // namespace quillmere::cypher::executor::streaming
