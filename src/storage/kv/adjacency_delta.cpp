// Adjacency deltas: per connection, one flat log of changes per adjacency table (adjacency_log.h), written whole
// in key order at commit, when a read may meet its changes, or when the logs outgrow the budget. Beside them: the
// property rows of new relationships (held_edge_props.h), held and written alike, and a bitmap of the nodes noted
// as stored.
#include "storage/kv/adjacency_delta.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "storage/kv/adjacency_log.h"
#include "storage/kv/be64.h"
#include "storage/kv/held_edge_props.h"
#include "types/internal_error.h"

namespace quillmere::storage::kv {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kTables = 2;
constexpr std::size_t kNodeBytes = 8;

}  // namespace

struct AdjacencyDeltaState {
    bool is_keeping = false;
    std::uint64_t rollbacks_at_begin = 0;
    AdjacencyLog logs[kTables];  // by FixedTable: adj_out, adj_in
    std::size_t open_savepoints = 0;
    std::size_t budget = kDefaultAdjacencyDeltaBudget;
    HeldEdgeProps held;
    std::vector<std::uint64_t> stored_nodes;  // a bit per node id, set for the ids noted as stored
};

namespace {

using State = AdjacencyDeltaState;

std::size_t index_of(FixedTable table) {
    switch (table) {
        case FixedTable::AdjOut:
            return 0;
        case FixedTable::AdjIn:
            return 1;
        case FixedTable::Nodes:
        case FixedTable::EdgeProps:
            break;
    }
    throw InternalError("adjacency deltas: not an adjacency table");
}

FixedTable table_at(std::size_t index) { return index == 0 ? FixedTable::AdjOut : FixedTable::AdjIn; }

// Empties `container` and gives its memory back, so that one large transaction does not leave it with every
// later one.
template <class Container>
void release(Container& container) {
    Container().swap(container);
}

void forget_all(State& state) {
    state.is_keeping = false;
    for (AdjacencyLog& log : state.logs) log.clear();
    state.open_savepoints = 0;
    state.held.clear();
    release(state.stored_nodes);
}

State& state_of(sqlite::Connection& conn) {
    return conn.keepers().adjacency_deltas.get_or_make();
}

// The state while it keeps the changes of the open transaction; null otherwise. A transaction that ended
// without the transaction layer hearing of it (SQLite rolls back by itself after some errors) is noticed
// here, and what it kept is dropped.
State* keeping_state(sqlite::Connection& conn) {
    State* state = conn.keepers().adjacency_deltas.get();
    if (state == nullptr || !state->is_keeping) return nullptr;
    if (conn.rollback_count() != state->rollbacks_at_begin || !conn.in_transaction()) {
        forget_all(*state);
        return nullptr;
    }
    return state;
}

std::size_t pending_bytes(const State& state) {
    return state.logs[0].pending_bytes() + state.logs[1].pending_bytes();
}

// Past the budget: writes every pending change of both tables.
Status keep_to_budget(sqlite::Connection& conn, State& state) {
    if (pending_bytes(state) <= state.budget) return ok_status();
    for (std::size_t table = 0; table < kTables; ++table) QM_TRY(state.logs[table].write(conn, table_at(table)));
    return ok_status();
}

// The node of an adjacency key: its first eight bytes. Every key built for these tables has them.
std::uint64_t node_of_key(Bytes key) {
    const std::optional<std::uint64_t> node = decode_be64_prefix(key);
    if (!node) throw InternalError("adjacency deltas: a key shorter than a node id");
    return *node;
}

// Adds (or, with `is_removal`, takes out) `id` in the row: kept while the transaction keeps changes, written at
// once otherwise.
Status change(sqlite::Connection& conn, FixedTable table, Bytes key, std::uint64_t id, bool is_removal) {
    const std::size_t index = index_of(table);
    State* state = keeping_state(conn);
    const std::span<const std::uint64_t> ids(&id, 1);
    if (state == nullptr) {
        return write_adjacency_row(conn, table, key, is_removal ? std::span<const std::uint64_t>{} : ids,
                                   is_removal ? ids : std::span<const std::uint64_t>{});
    }
    const AdjacencyPair pair{node_of_key(key), id};
    state->logs[index].append(key.subspan(kNodeBytes), std::span(&pair, 1), is_removal);
    return keep_to_budget(conn, *state);
}

// Writes the table's pending changes when the row with this key may be among them (any key too short to name
// a node may).
Status write_before_reading(sqlite::Connection& conn, std::size_t table, Bytes key) {
    State* state = keeping_state(conn);
    if (state == nullptr || !state->logs[table].has_pending()) return ok_status();
    const std::optional<std::uint64_t> node = decode_be64_prefix(key);
    if (node && !state->logs[table].may_touch(*node)) return ok_status();
    return state->logs[table].write(conn, table_at(table));
}

}  // namespace

Result<std::optional<ValueInPlace>> read_adjacency_row(sqlite::Connection& conn, FixedTable table, Bytes key) {
    QM_TRY(write_before_reading(conn, index_of(table), key));
    return get_in_place(conn, table, key);
}

Result<std::vector<Row>> scan_adjacency_rows(sqlite::Connection& conn, FixedTable table, Bytes prefix) {
    const std::size_t index = index_of(table);
    if (State* state = keeping_state(conn); state != nullptr && state->logs[index].has_pending()) {
        AdjacencyLog& log = state->logs[index];
        bool may_meet = prefix.size() < kNodeBytes - 1;
        if (prefix.size() >= kNodeBytes) {
            may_meet = log.may_touch(node_of_key(prefix));
        } else if (prefix.size() == kNodeBytes - 1) {
            // The 256 nodes whose keys begin with these seven bytes.
            std::uint64_t first = 0;
            for (const std::uint8_t byte : prefix) first = first << 8 | byte;
            for (std::uint64_t low = 0; low < 256 && !may_meet; ++low) may_meet = log.may_touch(first << 8 | low);
        }
        if (may_meet) QM_TRY(log.write(conn, table));
    }
    return scan_prefix(conn, table, prefix);
}

Status add_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key, std::uint64_t id) {
    return change(conn, table, key, id, false);
}

Status add_adjacency_pairs(sqlite::Connection& conn, FixedTable table, Bytes suffix,
                           std::span<const AdjacencyPair> pairs) {
    const std::size_t index = index_of(table);
    if (State* state = keeping_state(conn); state != nullptr) {
        state->logs[index].append(suffix, pairs, false);
        return keep_to_budget(conn, *state);
    }
    std::vector<AdjacencyPair> sorted(pairs.begin(), pairs.end());
    std::sort(sorted.begin(), sorted.end(), [](const AdjacencyPair& a, const AdjacencyPair& b) {
        return std::pair(a.node, a.id) < std::pair(b.node, b.id);
    });
    std::vector<std::uint64_t> ids;
    ByteString key;
    for (auto run = sorted.begin(); run != sorted.end();) {
        const std::uint64_t node = run->node;
        ids.clear();
        for (; run != sorted.end() && run->node == node; ++run) {
            if (ids.empty() || ids.back() != run->id) ids.push_back(run->id);
        }
        const Be64 node_bytes = encode_be64(node);
        key.assign(node_bytes.begin(), node_bytes.end());
        key.insert(key.end(), suffix.begin(), suffix.end());
        QM_TRY(write_adjacency_row(conn, table, key, ids, {}));
    }
    return ok_status();
}

Status remove_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key, std::uint64_t id) {
    return change(conn, table, key, id, true);
}

void begin_adjacency_deltas(sqlite::Connection& conn) {
    State& state = state_of(conn);
    forget_all(state);
    state.is_keeping = true;
    state.rollbacks_at_begin = conn.rollback_count();
}

Status flush_adjacency_deltas(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr) return ok_status();
    QM_TRY(state->held.write(conn));
    for (std::size_t table = 0; table < kTables; ++table) QM_TRY(state->logs[table].write(conn, table_at(table)));
    return ok_status();
}

Status write_pending_adjacency(sqlite::Connection& conn) { return flush_adjacency_deltas(conn); }

void end_adjacency_deltas(sqlite::Connection& conn) {
    if (State* state = conn.keepers().adjacency_deltas.get(); state != nullptr) forget_all(*state);
}

void open_adjacency_savepoint(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr) return;
    for (AdjacencyLog& log : state->logs) log.open_savepoint();
    state->held.open_savepoint();
    ++state->open_savepoints;
}

void release_adjacency_savepoint(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr || state->open_savepoints == 0) return;
    --state->open_savepoints;
    state->held.release_savepoint();
    for (AdjacencyLog& log : state->logs) log.release_savepoint();
}

void roll_back_adjacency_savepoint(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr || state->open_savepoints == 0) return;
    --state->open_savepoints;
    // The node rows the undone work deleted are back, but those it created are gone.
    release(state->stored_nodes);
    state->held.roll_back_savepoint();
    for (AdjacencyLog& log : state->logs) log.roll_back_savepoint();
}

Status hold_edge_props_rows(sqlite::Connection& conn, Bytes type, std::span<const NewEdgePropsRow> rows) {
    ByteString key;
    // Written now, as writing each change at once would; the put writes the rows held before it first.
    const auto put_now = [&](const NewEdgePropsRow& row) {
        key.clear();
        for (const std::uint64_t part : {row.src, row.dst}) {
            const Be64 bytes = encode_be64(part);
            key.insert(key.end(), bytes.begin(), bytes.end());
        }
        key.insert(key.end(), type.begin(), type.end());
        key.push_back(0);
        const Be64 seq = encode_be64(row.seq);
        key.insert(key.end(), seq.begin(), seq.end());
        return put(conn, FixedTable::EdgeProps, key, row.value);
    };
    State* state = keeping_state(conn);
    if (state == nullptr) {
        for (const NewEdgePropsRow& row : rows) QM_TRY(put_now(row));
        return ok_status();
    }
    // A row past the budget on its own would be written as soon as it is held: it is written at once instead of
    // being copied in first, which would hold its bytes once more beside the caller's and SQLite's.
    std::size_t next = 0;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (rows[at].value.size() <= state->budget) continue;
        state->held.hold(type, rows.subspan(next, at - next));
        QM_TRY(put_now(rows[at]));
        next = at + 1;
    }
    state->held.hold(type, rows.subspan(next));
    if (state->held.pending_bytes() > state->budget) return state->held.write(conn);
    return ok_status();
}

Status write_held_edge_props(sqlite::Connection& conn) {
    // The rows being written pass: this runs before each statement on the table, theirs too.
    if (const State* state = conn.keepers().adjacency_deltas.get(); state == nullptr || state->held.is_writing()) {
        return ok_status();
    }
    State* state = keeping_state(conn);
    if (state == nullptr) return ok_status();
    return state->held.write(conn);
}

std::vector<std::uint64_t> nodes_not_known_stored(sqlite::Connection& conn, std::span<const std::uint64_t> ids) {
    const State* state = keeping_state(conn);
    if (state == nullptr || state->stored_nodes.empty()) return {ids.begin(), ids.end()};
    const std::vector<std::uint64_t>& bits = state->stored_nodes;
    std::vector<std::uint64_t> unknown;
    for (const std::uint64_t id : ids) {
        const bool is_noted = id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1) != 0;
        if (!is_noted) unknown.push_back(id);
    }
    return unknown;
}

void note_stored_nodes(sqlite::Connection& conn, std::span<const std::uint64_t> ids) {
    State* state = keeping_state(conn);
    if (state == nullptr || ids.empty()) return;
    // Node ids are handed out densely from 1, so a bit per id up to the highest noted is small; ids so high
    // that their bits would outgrow the budget are not noted (and all noted before are forgotten).
    const std::uint64_t highest = *std::max_element(ids.begin(), ids.end());
    if (highest / 8 >= state->budget) {
        release(state->stored_nodes);
        return;
    }
    std::vector<std::uint64_t>& bits = state->stored_nodes;
    if (highest / 64 >= bits.size()) bits.resize(static_cast<std::size_t>(highest / 64 + 1), 0);
    for (const std::uint64_t id : ids) bits[id / 64] |= std::uint64_t{1} << (id % 64);
}

void forget_stored_nodes(sqlite::Connection& conn) {
    if (State* state = keeping_state(conn); state != nullptr) release(state->stored_nodes);
}

void set_adjacency_delta_budget(sqlite::Connection& conn, std::size_t bytes) { state_of(conn).budget = bytes; }

std::size_t pending_adjacency_bytes(sqlite::Connection& conn) {
    const State* state = keeping_state(conn);
    return state == nullptr ? 0 : pending_bytes(*state);
}

}  // namespace quillmere::storage::kv
