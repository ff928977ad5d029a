// Path values on slot records: MaterializePath, the named path of a pattern assembled from each record's
// bindings, and ShortestPath, storage's breadth-first searches between each record's two node ends. Both call the
// interpreter's path functions (executor::path) with the record's view.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::iter_slot {

// Each input record with the path of `op`'s variables (executor::path::path_of_row; a relationship repeated in
// the record is kept, as the interpreter's expansions never bind one twice) in op.path_variable's slot: null when
// a node or relationship variable holds null or no node is bound. A single hop's properties are read from
// storage, since the record holds only those the plan reads. Errors: the node and relationship reads'.
class MaterializePathSlotIter final : public SlotRecordIter {
  public:
    MaterializePathSlotIter(SlotIterPtr input, const ir::MaterializePath& op, record_v2::RecordSchema schema,
                            storage::sqlite::Connection& conn);
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }

  private:
    SlotIterPtr input_;
    const ir::MaterializePath& op_;
    record_v2::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    std::vector<std::optional<record_v2::SlotId>> input_map_;
    record_v2::SlotId path_slot_;
};

// One record per shortest path (every one in `all` mode, else at most one) between the input record's two node
// ends (executor::path::shortest_paths_of_row), the path in op.path_variable's slot; an input record with no
// such path, or an end that is not a node, gives none. Errors: storage's and the path reads'.
class ShortestPathSlotIter final : public SlotRecordIter {
  public:
    ShortestPathSlotIter(SlotIterPtr input, const ir::ShortestPath& op, record_v2::RecordSchema schema,
                         storage::sqlite::Connection& conn);
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }

  private:
    SlotIterPtr input_;
    const ir::ShortestPath& op_;
    record_v2::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    std::vector<std::optional<record_v2::SlotId>> input_map_;
    record_v2::SlotId path_slot_;
    std::deque<record_v2::Record> pending_;
};

}  // namespace quillmere::cypher::iter_slot
