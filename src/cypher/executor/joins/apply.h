// The correlated joins on slot records as Apply operators: the CorrelatedJoin of a MATCH after MATCH and the
// LeftOuterJoin of OPTIONAL MATCH. The left input streams; the right side is built once, over the left
// records as its argument (argument.h), and re-opened for each left record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/expansion/bound_relationships.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/argument.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::joins {

// For each left record in order, the records of the join's right side opened with that record as its argument
// (without the shortest-path ends the planner names by place, "_sp_src" and "_sp_dst", which are not the right
// side's), in their order, each laid under the left record: a name both hold keeps the left value. CorrelatedJoin: with
// `unique_rels`, a record naming one stored relationship twice is dropped. LeftOuterJoin: only the records its
// predicate (bound to the join's schema) holds the Boolean true for; a left record none is kept for comes once,
// with v, "v.__id", "v.__labels", "v.__src", "v.__dst" and "v.__type" null for each optional variable v. The
// right side is built at the first left record and rewound for each later one, never built again. The records of one left record are computed whole before the first is given; those waiting to be
// pulled are charged to the query's memory budget as they are made (LimitExceeded past its cap); past the cap
// they are dropped and the right side is drained, so an error of the right side (its walks' work budget) comes
// first. An error of the left input, the right side
// or the predicate ends the iterator unchanged.
// Where the right side of a LeftOuterJoin is one hop (no inline properties) from a node the left record binds,
// through a Scan of that node without a label, to a destination and relationship the left record does not
// hold, the hop runs straight over the left record (through the adjacency cursor a plain Expand uses) instead
// of over a re-read of the node; the rows are the same, and so is the NodeNotFound of a left node whose row is
// gone (checked when the hop finds nothing to keep).
class Apply final : public Operator {
  public:
    // `op` is an Apply of the physical plan (anything else throws InternalError); its right side is built from its plan
    // over `op.argument`, and where it names a hop (physical::OptionalHop) that hop runs over the left records. `op`,
    // `conn`, `ctx` and `state` are borrowed and must outlive the iterator. `op.outer` is the argument of the Apply
    // whose right side this join is on: its relationships belong to an earlier clause but for those its right side
    // names again, so only those count in the test of `unique_rels`.
    Apply(OperatorPtr left, const physical::Op& op, storage::sqlite::Connection& conn,
          const executor::ExecContext& ctx, executor::QueryState& state);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;
    // As current as the left records say, while nothing is written from the time the left says to the time the
    // right side has been read for them.
    std::optional<std::uint64_t> rows_current_as_of() const override { return current_as_of_; }

  private:
    // Opens the right side for the current left record: built the first time, rewound after.
    Status open_right();
    // The current left record laid out as a joined record: its values under the join's schema, Null elsewhere.
    record::Record left_laid_out() const;
    // The same, taking the left record's values (it is not read again).
    record::Record take_left();
    // A right record laid out as a joined record: itself where hands_on_, with the left's values over the names
    // both hold; else a new record from the left record and the right's own values.
    record::Record joined(record::Record& right) const;
    // Appends `record` to `held`, charged to pending_memory_, while `over` is ok. The first charge past the cap
    // sets `over` to its error and gives back everything held, and later records are dropped: the caller drains
    // the right side all the same, so that the side's own error (the traversal work of its walks) speaks first,
    // and then returns `over`.
    void hold(std::vector<record::Record>& held, record::Record record, Status& over);
    // join_left where no test drops a joined record: the right side's records are read first, and the last joined
    // record is laid out over the left record itself, so a left record that gives one record is never copied;
    // where hands_on_, each right record is its joined record.
    Status join_untested();
    // The records the current left record gives, appended to pending_.
    Status join_left();
    // Notes whether the records of the left record just joined are as current as the left says.
    void note_current();
    // The same through the hop run straight over the left record.
    Status join_hop();

    OperatorPtr left_;
    const physical::Pipeline& right_plan_;
    const ir::LeftOuterJoin* outer_join_;  // null for a CorrelatedJoin
    bool unique_rels_;
    record::RecordSchema schema_;
    std::optional<expansion::BoundRelationships> relationships_;  // the joined record's, for unique_rels_ only
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    eval::EvalContext ectx_;
    std::unique_ptr<sources::ApplyArgument> argument_;  // at a fixed address: the right side's leaves point at it
    OperatorPtr right_;
    bool left_is_prefix_;  // the join's records begin with the left's names
    // Whether the right side's records have the join's layout and begin with the left's names (the argument is the
    // left record): each is then the joined record once the left's values are written over that prefix.
    bool hands_on_ = false;
    std::vector<std::optional<record::SlotId>> left_map_;  // left to joined slots, where not a prefix
    std::vector<std::optional<record::SlotId>> right_map_;  // the right side's own slots only
    std::optional<BoundPredicate> predicate_;
    std::vector<record::SlotId> padded_;  // the slots null padding sets
    std::vector<std::optional<record::SlotId>> argument_map_;  // left to argument slots; empty: the same
    std::optional<record::Record> left_record_;  // the current left record
    record::Record argument_record_;              // it without what the argument leaves out, where it does
    // The one-hop right side run straight over the left records (null where the right side is any other).
    std::unique_ptr<sources::ApplyArgument> hop_argument_;  // at a fixed address: the hop's input leaf points at it
    OperatorPtr hop_;
    record::SlotId hop_source_ = 0;  // the hop's source node in the left record
    std::vector<record::Record> pending_;
    std::vector<record::Record> rights_;  // join_untested: the right side's records of the current left record
    std::size_t next_pending_ = 0;
    types::HeldMemory pending_memory_;  // what pending_ holds
    std::optional<std::uint64_t> current_as_of_;  // rows_current_as_of, once a left record was joined
    bool is_current_known_ = true;                // false once a joined record could not tell
};

}  // namespace quillmere::cypher::executor::joins
