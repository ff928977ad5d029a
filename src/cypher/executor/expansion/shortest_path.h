// ShortestPath: storage's breadth-first searches between each record's two nodes, one record per path.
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

// One record per shortest path (every one in `all` mode, else at most one) between the input record's two node
// ends (executor::path::shortest_paths_between), the path in op.path_variable's slot; an input record with no
// such path, or an end that is not a node, gives none. The records of one input record's paths wait to be pulled
// charged to `budget` (null: not counted; borrowed). Errors: storage's, the path reads' and the budget's.
class ShortestPath final : public Operator {
  public:
    ShortestPath(OperatorPtr input, const ir::ShortestPath& op, record::RecordSchema schema,
                 storage::sqlite::Connection& conn, types::MemoryBudget* budget = nullptr);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    // Drops the paths waiting to be handed on and rewinds the input.
    void rewind() override {
        pending_.clear();
        held_.reset();
        input_->rewind();
    }

  private:
    OperatorPtr input_;
    const ir::ShortestPath& op_;
    record::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    std::vector<std::optional<record::SlotId>> input_map_;
    std::optional<record::SlotId> src_, dst_;  // the input slots of the two ends
    record::SlotId path_slot_;
    types::HeldMemory held_;  // what pending_ holds
    std::deque<record::Record> pending_;
};

}  // namespace quillmere::cypher::executor::expansion
