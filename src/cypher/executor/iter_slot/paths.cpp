// MaterializePath and ShortestPath on slot records.
#include "cypher/executor/iter_slot/paths.h"

#include <string>
#include <utility>

#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/paths.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::RecordSchema;
using types::Value;

record_v2::SlotId slot_of(const RecordSchema& schema, const std::string& name) {
    const std::optional<record_v2::SlotId> slot = schema.find(name);
    if (!slot) throw InternalError("path schema lacks the path variable");
    return *slot;
}

}  // namespace

MaterializePathSlotIter::MaterializePathSlotIter(SlotIterPtr input, const ir::MaterializePath& op, RecordSchema schema,
                                                 storage::sqlite::Connection& conn)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn),
      input_map_(slot_map(input_->schema(), schema_)), path_slot_(slot_of(schema_, op.path_variable)) {}

SlotStep MaterializePathSlotIter::next_slot() {
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        QM_ASSIGN_OR_RETURN(executor::path::RowPath assembled,
                            executor::path::path_of_row(conn_, op_, record_view::SlotView(input_->schema(), *input),
                                                        executor::path::RepeatedRelationship::Keep,
                                                        executor::path::EdgeProperties::FromStorage));
        if (assembled.drop) continue;
        Record out = schema_.fresh_record();
        copy_mapped(*input, input_map_, out);
        out[path_slot_] = assembled.path ? Value(std::move(*assembled.path)) : Value();
        return std::optional<Record>(std::move(out));
    }
}

ShortestPathSlotIter::ShortestPathSlotIter(SlotIterPtr input, const ir::ShortestPath& op, RecordSchema schema,
                                           storage::sqlite::Connection& conn)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn),
      input_map_(slot_map(input_->schema(), schema_)), path_slot_(slot_of(schema_, op.path_variable)) {}

SlotStep ShortestPathSlotIter::next_slot() {
    while (pending_.empty()) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        QM_ASSIGN_OR_RETURN(std::vector<types::PathValue> paths,
                            executor::path::shortest_paths_of_row(conn_, op_,
                                                                  record_view::SlotView(input_->schema(), *input)));
        if (paths.empty()) continue;
        Record base = schema_.fresh_record();
        copy_mapped(*input, input_map_, base);
        for (types::PathValue& path : paths) {
            Record out = base;
            out[path_slot_] = Value(std::move(path));
            pending_.push_back(std::move(out));
        }
    }
    Record next = std::move(pending_.front());
    pending_.pop_front();
    return std::optional<Record>(std::move(next));
}

}  // namespace quillmere::cypher::iter_slot
