// ShortestPath: storage's breadth-first searches between each record's two nodes, one record per path.
#include "cypher/executor/expansion/shortest_path.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/path_slot.h"
#include "cypher/executor/expansion/path_values.h"
#include "cypher/executor/operator.h"
#include "cypher/record/key_buffer.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using record::Record;
using record::RecordSchema;
using types::Value;

// The node a slot binds: a node id, or a node value (executor::util::node_binding's rule).
std::optional<types::NodeId> node_at(const Record& record, std::optional<record::SlotId> slot) {
    // No slot means the input schema has no variable of that name, so every record gives no node
    // and next() skips them all.
    if (!slot) return std::nullopt;
    const Value& value = record[*slot];
    if (const std::int64_t* id = value.if_i64()) return types::NodeId(static_cast<std::uint64_t>(*id));
    if (const types::Node* node = value.if_node()) return node->id;
    return std::nullopt;
}

}  // namespace

// Members initialise in the header's declaration order: input_ and schema_ must come before
// input_map_, src_, dst_ and path_slot_, which read them after the parameters were moved from.
// `op` and `conn` are kept by reference and must outlive the operator.
ShortestPath::ShortestPath(OperatorPtr input, const ir::ShortestPath& op, RecordSchema schema,
                           storage::sqlite::Connection& conn, types::MemoryBudget* budget)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn),
      input_map_(slot_map(input_->schema(), schema_)), src_(input_->schema().find(op.src)),
      dst_(input_->schema().find(op.dst)), path_slot_(slot_of(schema_, op.path_variable)), held_(budget) {}

RowStep ShortestPath::next() {
    // Loops because an input record may give no path; with three paths, one search serves this
    // call and the next two.
    while (pending_.empty()) {
        // The queue is empty here, so the previous input record's whole charge is released at
        // once.
        held_.reset();
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next());
        if (!input) return input;
        const std::optional<types::NodeId> src = node_at(*input, src_);
        const std::optional<types::NodeId> dst = node_at(*input, dst_);
        if (!src || !dst) continue;
        QM_ASSIGN_OR_RETURN(std::vector<types::PathValue> paths,
                            shortest_paths_between(conn_, op_, *src, *dst));
        if (paths.empty()) continue;
        Record base = schema_.fresh_record();
        copy_mapped(*input, input_map_, base);
        for (types::PathValue& path : paths) {
            Record out = base;
            // Set after the mapped input values, so the path wins in its slot.
            out[path_slot_] = Value(std::move(path));
            // Charged with the path in place, so its size counts, and before the record is queued.
            QM_TRY(held_.grow_values(out));
            pending_.push_back(std::move(out));
        }
    }
    Record next = std::move(pending_.front());
    pending_.pop_front();
    return std::optional<Record>(std::move(next));
}

}  // namespace quillmere::cypher::executor::expansion
