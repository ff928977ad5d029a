// The correlated joins on slot records.
#include "cypher/executor/iter_slot/join.h"

#include <string_view>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/iter_slot/build.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using types::Value;

// The six keys an OPTIONAL MATCH sets to null for a variable it could not bind.
constexpr std::string_view kPaddedSuffixes[] = {"", ".__id", ".__labels", ".__src", ".__dst", ".__type"};

void pad(record::NamedRecord& row, const std::vector<std::string>& optional_vars) {
    for (const std::string& variable : optional_vars) {
        for (std::string_view suffix : kPaddedSuffixes) row.set(variable + std::string(suffix), Value());
    }
}

const ir::LogicalOp& right_of(const ir::LogicalOp& op) {
    if (const auto* join = op.get_if<ir::CorrelatedJoin>()) return *join->right;
    if (const auto* join = op.get_if<ir::LeftOuterJoin>()) return *join->right;
    throw InternalError("a correlated join built from `" + std::string(op.op_name()) + "`");
}

const ir::LogicalOp& left_of(const ir::LogicalOp& op) {
    if (const auto* join = op.get_if<ir::CorrelatedJoin>()) return *join->left;
    if (const auto* join = op.get_if<ir::LeftOuterJoin>()) return *join->left;
    throw InternalError("a correlated join built from `" + std::string(op.op_name()) + "`");
}

}  // namespace

CorrelatedJoinSlotIter::CorrelatedJoinSlotIter(SlotIterPtr left, const ir::LogicalOp& op,
                                               record_v2::RecordSchema schema, storage::sqlite::Connection& conn,
                                               const executor::ExecContext& ctx)
    : left_(std::move(left)), left_rows_(left_->schema()), right_(right_of(op)),
      outer_join_(op.get_if<ir::LeftOuterJoin>()),
      unique_rels_(outer_join_ == nullptr && op.get_if<ir::CorrelatedJoin>()->unique_rels),
      schema_(std::move(schema)), conn_(conn), ctx_(ctx), ectx_(executor::subquery::make_eval_context(conn, ctx)),
      pending_memory_(&ctx.memory) {}

SlotStep CorrelatedJoinSlotIter::next_slot() {
    while (next_pending_ == pending_.size()) {
        pending_.clear();
        pending_memory_.reset();
        next_pending_ = 0;
        QM_ASSIGN_OR_RETURN(std::optional<Record> left, left_->next_slot());
        if (!left) return left;
        QM_TRY(join_left(*left));
    }
    return std::optional<Record>(std::move(pending_[next_pending_++]));
}

Status CorrelatedJoinSlotIter::join_left(const Record& left) {
    // The right side and the joined rows work on named rows, as the correlated executor does.
    const record::NamedRecord left_row = left_rows_.make(left);
    QM_ASSIGN_OR_RETURN(const executor::Rows right_rows,
                        executor::correlated::exec_correlated(conn_, right_, left_row, ctx_));
    const std::vector<std::string>& names = schema_.names();
    bool matched = false;
    for (const record::NamedRecord& right_row : right_rows) {
        const record::NamedRecord row = executor::util::with_missing_entries(left_row, right_row);
        if (unique_rels_ && executor::read::has_duplicate_relationships(row)) continue;
        if (outer_join_ != nullptr && outer_join_->predicate) {
            QM_ASSIGN_OR_RETURN(const Value verdict, eval::eval_expr(*outer_join_->predicate, row, ectx_));
            const bool* truth = verdict.if_bool();
            if (truth == nullptr || !*truth) continue;
        }
        matched = true;
        Record record = named_to_slot(names, row);
        QM_TRY(pending_memory_.grow(executor::values_bytes(record)));
        pending_.push_back(std::move(record));
    }
    if (outer_join_ == nullptr || matched) return ok_status();
    record::NamedRecord padded = left_row;
    pad(padded, outer_join_->optional_vars);
    pending_.push_back(named_to_slot(names, padded));
    return ok_status();
}

Result<SlotIterPtr> build_correlated_join(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                          const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs) {
    QM_ASSIGN_OR_RETURN(SlotIterPtr left, build_subtree(conn, left_of(op), ctx, refs));
    return SlotIterPtr(std::make_unique<CorrelatedJoinSlotIter>(std::move(left), op,
                                                                schema_infer::infer_with_props(op, refs), conn, ctx));
}

}  // namespace quillmere::cypher::iter_slot
