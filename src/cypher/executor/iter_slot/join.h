// The correlated joins on slot records: the CorrelatedJoin of a MATCH after MATCH and the LeftOuterJoin of
// OPTIONAL MATCH. The left input streams as slot records; for each left record the right side runs on the
// correlated executor, the one meeting point of the two: the left record goes in as its outer row and the right
// rows come back as records of the join's schema.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter_slot {

// For each left record in order, the rows correlated::exec_correlated gives for the join's right side with that
// record as the outer row (made by NamedRowMaker), in their order, each laid under the left record: a name both
// hold keeps the left value. CorrelatedJoin: with `unique_rels`, a row naming one stored
// relationship twice is dropped. LeftOuterJoin: only the rows its predicate holds the Boolean true for; a left
// record none is kept for comes once, with v, "v.__id", "v.__labels", "v.__src", "v.__dst" and "v.__type" null
// for each optional variable v. The right rows of one left record are computed whole before the first is given;
// the joined records waiting to be pulled are charged to the query's memory budget (LimitExceeded past its cap).
// An error of the left input, the right side or the predicate ends the iterator unchanged.
class CorrelatedJoinSlotIter final : public SlotRecordIter {
  public:
    // `op` is a CorrelatedJoin or a LeftOuterJoin (anything else throws InternalError); it, `conn` and `ctx` are
    // borrowed and must outlive the iterator.
    CorrelatedJoinSlotIter(SlotIterPtr left, const ir::LogicalOp& op, record_v2::RecordSchema schema,
                           storage::sqlite::Connection& conn, const executor::ExecContext& ctx);
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }

  private:
    // The records the left record `left` gives, appended to pending_.
    Status join_left(const record_v2::Record& left);

    SlotIterPtr left_;
    NamedRowMaker left_rows_;
    const ir::LogicalOp& right_;
    const ir::LeftOuterJoin* outer_join_;  // null for a CorrelatedJoin
    bool unique_rels_;
    record_v2::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    eval::EvalContext ectx_;
    std::vector<record_v2::Record> pending_;
    std::size_t next_pending_ = 0;
    executor::HeldMemory pending_memory_;  // what pending_ holds
};

// The join `op` (a CorrelatedJoin or a LeftOuterJoin): its left input built as build_subtree builds it, its
// schema inferred under `refs`. Borrows as build_slot_iter_inner; errors are those of building the left input.
[[nodiscard]] Result<SlotIterPtr> build_correlated_join(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                                        const executor::ExecContext& ctx,
                                                        const schema_infer::PropertyRefs& refs);

}  // namespace quillmere::cypher::iter_slot
