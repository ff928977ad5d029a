// Reachability in place of path enumeration: an expansion whose consumers read only the distinct end nodes of each
// input row runs as a breadth-first search over nodes (a visited set, one adjacency read per node and depth),
// where that search gives exactly the ends the enumeration of relationship-unique paths gives. Chosen when the
// slot tree is built; every other expansion runs as ExpandSlotIter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "storage/edge/traversal.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::iter_slot {

// The search an expansion runs as. `first` is the walk, or the first of two single hops whose anonymous middle
// nothing reads; `second` is the second hop of such a pair (null for a walk). Both view the plan.
struct ReachPlan {
    const ir::Expand* first = nullptr;
    const ir::Expand* second = nullptr;
    bool reads_end = false;     // something above reads more of the end than its id (its properties, its labels)
    bool reads_labels = false;  // something above tests or reads the end's labels
};

// When the consumers `above` (nearest first) need only the distinct ends of each input row — filters, then an
// aggregation whose aggregates are all count(DISTINCT ...) and whose keys do not read the end; every expression
// deterministic, none naming the relationships or the middle node — and the search is exact for `op` over an input
// of `input`'s schema, the plan of that search; otherwise nothing. Exact: a walk of at least 0 or 1 hops, without
// inline relationship properties, its relationship and end unbound by the input; or a pair of single hops, the
// second directly over the first (`op`'s input), likewise unbound.
std::optional<ReachPlan> reach_plan(const ir::LogicalOp& op, const record_v2::RecordSchema& input,
                                    std::span<const ir::LogicalOp* const> above);

// True when `op` is the first hop of a pair that reach_plan runs as one search from the hop above it: its
// iterator is then its input unchanged (what it binds nobody reads), and the hop above searches both.
bool is_reach_pair_head(const ir::LogicalOp& op, const record_v2::RecordSchema& input,
                        std::span<const ir::LogicalOp* const> above);

// One record per distinct end node reached from each input record, in an order of its own: the input record, the
// end's slots filled (from one read of its node row when the plan reads more of it than its id and `schema` names
// its properties or the plan reads its labels; else its id alone), every other slot the expansion binds left
// null. The relationships the input record binds are not crossed, as the expansion's relationship uniqueness asks.
// A walk charges `work_budget` one unit per relationship examined, every input row's walk the same count; a pair
// of single hops charges nothing, as single hops do not; the connection's interrupt check is polled once per node
// expanded. `plan`'s operators, `conn` and the budget's count are borrowed and must outlive the iterator.
// Errors: storage reads (an end without a node row is NodeNotFound when read), LimitExceeded past the budget,
// Interrupted.
class ReachSlotIter final : public SlotRecordIter {
  public:
    ReachSlotIter(SlotIterPtr input, ReachPlan plan, record_v2::RecordSchema schema,
                  storage::sqlite::Connection& conn, storage::edge::WorkBudget work_budget);
    ~ReachSlotIter() override;
    ReachSlotIter(const ReachSlotIter&) = delete;
    ReachSlotIter& operator=(const ReachSlotIter&) = delete;

    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    // Drops the ends of the current input record and rewinds the input.
    bool rewind() override;

  private:
    struct State;

    SlotIterPtr input_;
    record_v2::RecordSchema schema_;
    std::unique_ptr<State> state_;
};

}  // namespace quillmere::cypher::iter_slot
