// Reachability in place of path enumeration: an expansion whose consumers read only the distinct end nodes of each
// input row runs as a breadth-first search over nodes (a visited set, one adjacency read per node and depth),
// where that search gives exactly the ends the enumeration of relationship-unique paths gives. Chosen by the
// physical plan (cypher/physical/distinct_ends.h); every other expansion runs as Expand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "cypher/executor/operator.h"
#include "cypher/physical/distinct_ends.h"
#include "cypher/planner/ir.h"
#include "storage/edge/traversal.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::expansion {

using physical::ReachPlan;

// One record per distinct end node reached from each input record, in an order of its own: the input record, the
// end's slots filled (from one read of its node row when the plan reads more of it than its id and `schema` names
// its properties or the plan reads its labels; else its id alone), every other slot the expansion binds left
// null. The relationships the input record binds are not crossed, as the expansion's relationship uniqueness asks.
// A walk charges `work_budget` one unit per relationship examined, every input row's walk the same count; a pair
// of single hops charges nothing, as single hops do not; the connection's interrupt check is polled once per node
// expanded. `plan`'s operators, `conn` and the budget's count are borrowed and must outlive the iterator.
// Errors: storage reads (an end without a node row is NodeNotFound when read), LimitExceeded past the budget,
// Interrupted.
class DistinctEndsWalk final : public Operator {
  public:
    // `layouts` and `input_layouts` (the plan's, borrowed) are those of `schema` and of the input's records.
    DistinctEndsWalk(OperatorPtr input, ReachPlan plan, record::RecordSchema schema,
                     const record::VariableLayouts& layouts, const record::VariableLayouts& input_layouts,
                     storage::sqlite::Connection& conn, storage::edge::WorkBudget work_budget);
    ~DistinctEndsWalk() override;
    DistinctEndsWalk(const DistinctEndsWalk&) = delete;
    DistinctEndsWalk& operator=(const DistinctEndsWalk&) = delete;

    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    // Drops the ends of the current input record and rewinds the input.
    void rewind() override;

  private:
    struct State;

    OperatorPtr input_;
    record::RecordSchema schema_;
    std::unique_ptr<State> state_;
};

}  // namespace quillmere::cypher::executor::expansion
