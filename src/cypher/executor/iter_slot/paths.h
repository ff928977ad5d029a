// Path values on slot records: MaterializePath, the named path of a pattern assembled from each record's
// bindings, and ShortestPath, storage's breadth-first searches between each record's two node ends. Both read
// their variables by the slots found when the iterator is built, and call the path functions the correlated
// executor shares (executor::path).
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/iter_slot/bound_predicate.h"
#include "cypher/executor/iter_slot/iterators.h"
#include "types/memory_budget.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::iter_slot {

// Each input record with the path of `op`'s variables (executor::path::path_of_bindings; a relationship repeated
// in the record is kept, as the expansions never bind one twice) in op.path_variable's slot: null when
// a node or relationship variable holds null or no node is bound. A single hop's properties are read from
// storage, since the record holds only those the plan reads. Without `value_needed` (physical::path_value_needed)
// no path is assembled and nothing is read: the slot holds true where the path would be a path, null where it
// would be null. Errors: the node and relationship reads'.
class MaterializePathSlotIter final : public SlotRecordIter {
  public:
    MaterializePathSlotIter(SlotIterPtr input, const ir::MaterializePath& op, record_v2::RecordSchema schema,
                            storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                            executor::QueryState& state,
                            bool value_needed = true);
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override { input_->rewind(); }

  private:
    // Whether the path would be null (path_of_bindings' tests, without its reads).
    bool is_null_path(const record_v2::Record& record) const;

    SlotIterPtr input_;
    record_v2::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    std::vector<std::optional<record_v2::SlotId>> input_map_;
    record_v2::SlotId path_slot_;
    bool value_needed_;
    std::deque<ast::Expr> rel_exprs_;  // the relationship variables as expressions, which rel_values_ read
    std::vector<record_v2::VariableLayout> nodes_;  // the node variables' input slots
    std::vector<record_v2::VariableLayout> rels_;   // the relationship variables' input slots
    std::vector<BoundExpr> rel_values_;  // by relationship: the variable, rebuilt as a relationship where bound
};

// One record per shortest path (every one in `all` mode, else at most one) between the input record's two node
// ends (executor::path::shortest_paths_between), the path in op.path_variable's slot; an input record with no
// such path, or an end that is not a node, gives none. The records of one input record's paths wait to be pulled
// charged to `budget` (null: not counted; borrowed). Errors: storage's, the path reads' and the budget's.
class ShortestPathSlotIter final : public SlotRecordIter {
  public:
    ShortestPathSlotIter(SlotIterPtr input, const ir::ShortestPath& op, record_v2::RecordSchema schema,
                         storage::sqlite::Connection& conn, types::MemoryBudget* budget = nullptr);
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    // Drops the paths waiting to be handed on and rewinds the input.
    void rewind() override {
        pending_.clear();
        held_.reset();
        input_->rewind();
    }

  private:
    SlotIterPtr input_;
    const ir::ShortestPath& op_;
    record_v2::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    std::vector<std::optional<record_v2::SlotId>> input_map_;
    std::optional<record_v2::SlotId> src_, dst_;  // the input slots of the two ends
    record_v2::SlotId path_slot_;
    types::HeldMemory held_;  // what pending_ holds
    std::deque<record_v2::Record> pending_;
};

}  // namespace quillmere::cypher::iter_slot
