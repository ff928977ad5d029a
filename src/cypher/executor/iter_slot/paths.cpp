// MaterializePath and ShortestPath on slot records.
#include "cypher/executor/iter_slot/paths.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/paths.h"
#include "cypher/executor/context.h"
#include "cypher/record/key_buffer.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::RecordSchema;
using types::Value;

// An absent name ends in an InternalError, so a constructor that returns holds a valid path slot
// and next_slot can index records with it unchecked.
record_v2::SlotId slot_of(const RecordSchema& schema, const std::string& name) {
    const std::optional<record_v2::SlotId> slot = schema.find(name);
    if (!slot) throw InternalError("path schema lacks the path variable");
    return *slot;
}

// The node a slot binds: a node id, or a node value (executor::util::node_binding's rule).
std::optional<types::NodeId> node_at(const Record& record, std::optional<record_v2::SlotId> slot) {
    // A schema without the variable reads as no node, the same as a null or any other kind of
    // value below.
    if (!slot) return std::nullopt;
    const Value& value = record[*slot];
    // Ids are held as signed 64-bit integers and cast back bit for bit, so a stored -1 stands for
    // the node id 2^64 - 1.
    if (const std::int64_t* id = value.if_i64()) return types::NodeId(static_cast<std::uint64_t>(*id));
    if (const types::Node* node = value.if_node()) return node->id;
    return std::nullopt;
}

}  // namespace

// The initialisers run in the order the header declares the members: input_map_ reads input_ and
// schema_, and path_slot_ reads schema_, so those two must stay declared first.
MaterializePathSlotIter::MaterializePathSlotIter(SlotIterPtr input, const ir::MaterializePath& op, RecordSchema schema,
                                                 storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                                                 executor::QueryState& state,
                                                 bool value_needed)
    : input_(std::move(input)), schema_(std::move(schema)), conn_(conn),
      ectx_(executor::make_eval_context(conn, ctx, state)), input_map_(slot_map(input_->schema(), schema_)),
      path_slot_(slot_of(schema_, op.path_variable)), value_needed_(value_needed) {
    const RecordSchema& in = input_->schema();
    for (const std::string& name : op.node_variables) nodes_.push_back(record_v2::variable_layout(in, name));
    for (const std::string& name : op.rel_variables) {
        // rel_values_ keeps reading this expression, so it has to stay where it is: a deque's
        // emplace_back leaves earlier elements in place, where a growing vector would move them.
        const ast::Expr& variable = rel_exprs_.emplace_back(ast::ExprKind(ast::ExprKind::Variable{name}));
        rels_.push_back(record_v2::variable_layout(in, name));
        rel_values_.emplace_back(variable, in);
    }
}

// One null is enough: with node a bound to id 7 and b's own slot null, has_node is already true at
// a, yet b returns true at once. A node counts as bound only when its id slot holds an integer.
bool MaterializePathSlotIter::is_null_path(const Record& record) const {
    bool has_node = false;
    for (const record_v2::VariableLayout& node : nodes_) {
        if (node.own && record[*node.own].is_null()) return true;
        has_node = has_node || (node.id && record[*node.id].if_i64() != nullptr);
    }
    return std::any_of(rels_.begin(), rels_.end(), [&record](const record_v2::VariableLayout& rel) {
        return rel.own && record[*rel.own].is_null();
    }) || !has_node;
}

SlotStep MaterializePathSlotIter::next_slot() {
    std::vector<executor::path::NodeBinding> nodes(nodes_.size());
    std::vector<executor::path::RelBinding> rels(rels_.size());
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        Record out = schema_.fresh_record();
        copy_mapped(*input, input_map_, out);
        if (!value_needed_) {
            // Only counted: reading every node and relationship of each path would cost far more than the walk.
            out[path_slot_] = is_null_path(*input) ? Value() : Value(true);
            return std::optional<Record>(std::move(out));
        }
        for (std::size_t at = 0; at < nodes_.size(); ++at) {
            // The bindings point into the input record instead of copying it, so it must stay in
            // place until path_of_bindings has returned. A nullptr means the schema has no such
            // slot, which differs from a slot holding null.
            nodes[at] = {nodes_[at].own ? &(*input)[*nodes_[at].own] : nullptr,
                         nodes_[at].id ? &(*input)[*nodes_[at].id] : nullptr};
        }
        for (std::size_t at = 0; at < rels_.size(); ++at) {
            const std::optional<record_v2::SlotId> own = rels_[at].own;
            executor::path::RelBinding& rel = rels[at];
            rel.own = own ? &(*input)[*own] : nullptr;
            rel.edge.reset();
            // The relationship the record binds under the name; its own slot holding an edge value is none.
            Value scratch;
            QM_ASSIGN_OR_RETURN(const Value* value, rel_values_[at].evaluate_ref(*input, scratch, ectx_));
            // The result may be the own slot itself, which rel.own already passes on, so the
            // addresses are compared. An edge found elsewhere is copied, because scratch ends with
            // this turn of the loop.
            if (value != rel.own && value->if_edge() != nullptr) rel.edge = *value->if_edge();
        }
        QM_ASSIGN_OR_RETURN(std::optional<types::PathValue> assembled,
                            executor::path::path_of_bindings(conn_, nodes, rels));
        Value path = assembled ? Value(std::move(*assembled)) : Value();
        // A path holds its nodes and relationships whole, properties included: a value built like any other,
        // counted in place of the previous record's.
        ectx_.release_built();
        // The size is taken before the path is moved into the record. After paths of 400 and then
        // 300 bytes, the charge stands at 300, not 700.
        QM_TRY(ectx_.charge_built(types::value_bytes(path)));
        out[path_slot_] = std::move(path);
        return std::optional<Record>(std::move(out));
    }
}

// The ends are looked up in the input's schema because node_at reads the input record. A missing
// end is tolerated here and its records are skipped later, while a missing path variable throws.
ShortestPathSlotIter::ShortestPathSlotIter(SlotIterPtr input, const ir::ShortestPath& op, RecordSchema schema,
                                           storage::sqlite::Connection& conn, types::MemoryBudget* budget)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn),
      input_map_(slot_map(input_->schema(), schema_)), src_(input_->schema().find(op.src)),
      dst_(input_->schema().find(op.dst)), path_slot_(slot_of(schema_, op.path_variable)), held_(budget) {}

SlotStep ShortestPathSlotIter::next_slot() {
    while (pending_.empty()) {
        // The charge covers the whole batch until its last record is gone: with three paths it
        // stays unchanged through three pulls, and the fourth finds the queue empty and drops it.
        held_.reset();
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        const std::optional<types::NodeId> src = node_at(*input, src_);
        const std::optional<types::NodeId> dst = node_at(*input, dst_);
        if (!src || !dst) continue;
        QM_ASSIGN_OR_RETURN(std::vector<types::PathValue> paths,
                            executor::path::shortest_paths_between(conn_, op_, *src, *dst));
        if (paths.empty()) continue;
        Record base = schema_.fresh_record();
        copy_mapped(*input, input_map_, base);
        for (types::PathValue& path : paths) {
            Record out = base;
            out[path_slot_] = Value(std::move(path));
            // The budget is asked before the record is queued, so nothing waits in pending_
            // uncharged.
            QM_TRY(held_.grow(types::values_bytes(out)));
            pending_.push_back(std::move(out));
        }
    }
    Record next = std::move(pending_.front());
    pending_.pop_front();
    return std::optional<Record>(std::move(next));
}

}  // namespace quillmere::cypher::iter_slot
