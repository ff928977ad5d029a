// Rows read again where the statement changed their entities: the variables are found once, and a row is looked at
// only when the log has grown since the row was read.
#include "cypher/executor/writes/row_refresh.h"

#include <atomic>
#include <string>
#include <utility>
#include <variant>

#include "cypher/executor/writes/write_target.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::writes {


using record::Record;
using types::Value;

namespace {

// Relaxed ordering is enough, since this is only a tally and no other data is published through
// it.
std::atomic<std::uint64_t> nodes_read_again{0};

}  // namespace

std::uint64_t refresh_node_reads() { return nodes_read_again.load(std::memory_order_relaxed); }

RowRefresh::RowRefresh(const record::RecordSchema& schema, executor::QueryState& state)
    : schema_(schema), log_(state.writes), layout_(schema), index_(&state.write_variables) {
    std::optional<std::size_t> count = state.write_variables.variables_of(schema);
    // When the statement's index gives no count for this schema, this object builds its own and
    // points `index_` at it, so the other methods read one pointer in both cases. If that gives no
    // count either, zero variables leaves refresh() nothing to visit.
    if (!count) {
        own_index_ = std::make_unique<VariableIndex>();
        index_ = own_index_.get();
        count = own_index_->variables_of(schema);
    }
    variable_count_ = count.value_or(0);
}

// References returned earlier stay valid when later variables are added, since a rehash of
// unordered_map does not move its elements.
const RowRefresh::Variable& RowRefresh::variable(std::size_t at) const {
    auto found = variables_.find(at);
    if (found == variables_.end()) {
        record::VariableLayout layout = record::variable_layout(schema_, index_->entry(at).bookkeeping.name);
        // Built while `layout` is still whole, because the next statement moves the layout into
        // the cache entry.
        NodeSlots node(layout);
        found = variables_.emplace(at, Variable{std::move(layout), std::move(node)}).first;
    }
    return found->second;
}

Result<std::uint64_t> RowRefresh::refresh(storage::sqlite::Connection& conn, Record& record, std::uint64_t since,
                                          std::string_view skip) const {
    const std::uint64_t now = log_.epoch();
    if (now == since) return now;
    // Each changed node is read once, however many of the record's variables bind it.
    NodeReads reads;
    for (std::size_t at = 0; at < variable_count_; ++at) {
        const VariableIndex::Entry& entry = index_->entry(at);
        if (entry.bookkeeping.name == skip) continue;
        // The statement's entry serves while every slot it names is one of this schema's.
        const record::VariableLayout& slots =
            entry.last_slot < schema_.size() ? entry.bookkeeping : variable(at).slots;
        const Target target = resolve_target(layout_, slots, record);
        if (const auto* node = std::get_if<NodeTarget>(&target)) {
            // Strictly greater, because a row read at count `since` already shows a change noted
            // at that count. With `since` 5 and the log at 7, a node last changed at 5 is passed
            // over and one changed at 6 is read again.
            if (log_.node_changed_at(node->id) > since) {
                QM_TRY(refresh_node(conn, variable(at), node->id, record, reads));
            }
        } else if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
            // The log is asked by ends and type, without a sequence number, so a change to one
            // relationship also causes a new read of parallel ones of the same type.
            if (log_.edge_changed_at(edge->src, edge->dst, edge->type) > since) {
                QM_TRY(refresh_edge(conn, variable(at), *edge, record));
            }
        }
    }
    return now;
}

Status RowRefresh::refresh_node(storage::sqlite::Connection& conn, const Variable& variable, types::NodeId id,
                                Record& record, NodeReads& reads) const {
    auto found = reads.find(id.value);
    if (found == reads.end()) {
        // Counted before the read, so a lookup that finds no node counts as well.
        nodes_read_again.fetch_add(1, std::memory_order_relaxed);
        Result<types::Node> read = storage::node::get_node(conn, id);
        std::optional<types::Node> stored;
        if (read.ok()) {
            stored = std::move(read).value();
        } else if (read.error().kind() != types::ErrorKind::NodeNotFound) {
            return std::move(read).error();
        }
        // A missing node is kept too, as an empty optional, so another variable bound to the same
        // id does not ask storage again.
        found = reads.emplace(id.value, std::move(stored)).first;
    }
    if (!found->second) return ok_status();
    // A copy, because the cached node may still serve another variable while this one can be moved
    // into the record below.
    types::Node node = *found->second;
    const std::optional<record::SlotId> own = variable.slots.own;
    // Asked before the slots are filled, so the answer tells what the row held and not what
    // filling puts there.
    const bool holds_value = own && record[*own].if_node() != nullptr;
    // Clearing first means a property removed from storage cannot linger in its slot, whether or
    // not filling touches keys the node lacks.
    for (const auto& [key, slot] : variable.slots.properties) record[slot] = Value();
    variable.node.fill_from_node(node, record);
    // A node held as a value stays one (the slots of a matched node hold its id there).
    if (holds_value) record[*own] = Value(std::move(node));
    return ok_status();
}

Status RowRefresh::refresh_edge(storage::sqlite::Connection& conn, const Variable& variable,
                                const EdgeTarget& edge, Record& record) const {
    QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, edge));
    // Without a live sequence number there is nothing to read, and the row keeps what it holds.
    if (!seq) return ok_status();
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, *seq));
    // A key the relationship no longer has turns its slot null. This runs before `properties` is
    // moved into `now`.
    for (const auto& [key, slot] : variable.slots.properties) {
        const Value* value = properties.find(key);
        record[slot] = value != nullptr ? *value : Value();
    }
    const auto stored_seq = static_cast<std::int64_t>(*seq);
    types::Edge now{edge.src, edge.dst, edge.type, std::move(properties), stored_seq};
    // Must come before the step below, which may move `now` away.
    if (variable.slots.entity) record[*variable.slots.entity] = edge_entity(now, stored_seq);
    // A relationship held as a value stays one (the slot of a matched one holds its type).
    if (const std::optional<record::SlotId> own = variable.slots.own; own && record[*own].if_edge() != nullptr) {
        record[*own] = Value(std::move(now));
    }
    return ok_status();
}

// Notes changes at the same grain refresh() asks about: a node by its id, a relationship by its
// ends and type. A failure of the log is passed on to the caller.
Status note_write(executor::writes::WriteLog& log, types::MemoryBudget& memory, const Target& target) {
    if (const auto* node = std::get_if<NodeTarget>(&target)) return log.note_node(node->id, memory);
    if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        return log.note_edge(edge->src, edge->dst, edge->type, memory);
    }
    return ok_status();
}

}  // namespace quillmere::cypher::executor::writes
