// Adjacency deltas: per connection, the changes of each touched row in the order they were made, how many of
// them are written already, and per statement savepoint what each row held when the savepoint first met it.
// A row's changes are merged with its stored list and written in one go; at commit the rows go in key order.
// Beside them: the relationship-property rows held, in one byte buffer in the order they came, and the set of
// nodes noted as stored.
#include "storage/kv/adjacency_delta.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "storage/kv/id_list.h"
#include "types/internal_error.h"

namespace quillmere::storage::kv {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Byte order of keys, as SQLite orders BLOBs: the common length by memcmp, then the shorter first. Rows are
// written in this order, so that SQLite's inserts land on neighbouring pages.
bool bytes_less(Bytes a, Bytes b) {
    const std::size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

std::string_view as_text(Bytes bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes as_bytes(std::string_view text) { return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// A savepoint level (1 the outermost) that has seen a row change or be written, and how many changes the row
// held then.
struct LevelMark {
    std::size_t level;
    std::size_t size;
};

// The changes of one row since the transaction began, oldest first. `removals` holds the positions in `ids`
// of ids taken out, ascending; every other position adds its id. The first `applied` changes are written.
struct PendingRow {
    std::vector<std::uint64_t> ids;
    std::vector<std::size_t> removals;
    std::size_t applied = 0;
    std::vector<LevelMark> marks;  // ascending by level
};

// A pending row and its key, held as a string: a short key (a node and a type of up to seven bytes) stays
// inside the entry, so comparing it reads no other memory.
struct Entry {
    std::string key;
    PendingRow row;
};

// The pending rows of one table by key. A batch looks up one row per node it touches, call after call, among
// rows long outgrown the cache: a tree of keys made each lookup a chain of cache misses, and a node-based hash
// map three (its bucket, the node before and the node). Here a lookup reads one slot of an open-addressing
// table (linear probing, at most half full) holding the key's hash beside its row, and the row only when the
// hashes match. Each row has an allocation of its own, so it stays put while the table grows.
class RowIndex {
  public:
    bool empty() const { return size_ == 0; }
    void swap(RowIndex& other) noexcept {
        slots_.swap(other.slots_);
        std::swap(size_, other.size_);
    }

    Entry* find(std::string_view key) const {
        if (size_ == 0) return nullptr;
        const std::size_t hash = hash_of(key);
        for (std::size_t at = hash & mask(); slots_[at].entry != nullptr; at = (at + 1) & mask()) {
            if (slots_[at].hash == hash && slots_[at].entry->key == key) return slots_[at].entry.get();
        }
        return nullptr;
    }

    // The row with this key, added empty when there is none; the flag tells whether it was added.
    std::pair<Entry*, bool> find_or_add(std::string_view key) {
        if (Entry* found = find(key); found != nullptr) return {found, false};
        if ((size_ + 1) * 2 > slots_.size()) grow();
        const std::size_t hash = hash_of(key);
        std::size_t at = hash & mask();
        while (slots_[at].entry != nullptr) at = (at + 1) & mask();
        slots_[at] = Slot{hash, std::make_unique<Entry>(Entry{std::string(key), {}})};
        ++size_;
        return {slots_[at].entry.get(), true};
    }

    // Removes the row (which must be here) and frees it; the rows that follow it in its probe run move back.
    void erase(const Entry* entry) {
        std::size_t hole = hash_of(entry->key) & mask();
        while (slots_[hole].entry.get() != entry) hole = (hole + 1) & mask();
        slots_[hole] = Slot{};
        --size_;
        for (std::size_t at = (hole + 1) & mask(); slots_[at].entry != nullptr; at = (at + 1) & mask()) {
            const std::size_t home = slots_[at].hash & mask();
            // The row may fill the hole when the hole lies on its way from its home slot to where it is.
            const bool is_on_its_way = hole <= at ? (home <= hole || home > at) : (home <= hole && home > at);
            if (!is_on_its_way) continue;
            slots_[hole] = std::move(slots_[at]);
            hole = at;
        }
    }

    // Every row, in no particular order. An empty table answers at once, however many slots it grew to.
    std::vector<Entry*> entries() const {
        std::vector<Entry*> all;
        if (size_ == 0) return all;
        all.reserve(size_);
        for (const Slot& slot : slots_) {
            if (slot.entry != nullptr) all.push_back(slot.entry.get());
        }
        return all;
    }

  private:
    struct Slot {
        std::size_t hash = 0;
        std::unique_ptr<Entry> entry;  // null: the slot is free
    };

    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }
    std::size_t mask() const { return slots_.size() - 1; }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(16, slots_.size() * 2));
        old.swap(slots_);
        for (Slot& slot : old) {
            if (slot.entry == nullptr) continue;
            std::size_t at = slot.hash & mask();
            while (slots_[at].entry != nullptr) at = (at + 1) & mask();
            slots_[at] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;  // a power of two in size, or empty
    std::size_t size_ = 0;
};

// The pending rows of one table, and every key suffix after the node id (the relationship type) they have: a
// prefix scan of a node's rows looks up the node's key with each suffix.
struct Table {
    RowIndex rows;
    std::unordered_set<std::string> suffixes;
};

constexpr std::size_t kNodeBytes = 8;

// What a savepoint must put back when it is rolled back to: the row's changes and written count as they were
// when the savepoint first saw the row.
struct Mark {
    std::size_t table;
    Entry* entry;
    std::size_t size;
    std::size_t applied;
};

// A row's bookkeeping beside its changes (hash node and bucket, key and vectors), counted against the budget.
constexpr std::size_t kRowBytes = 192;

constexpr std::size_t kTables = 2;

// A held relationship-property row: its key and then its value, in HeldEdgeProps::bytes from `at`.
struct HeldRow {
    std::size_t at;
    std::size_t key_size;
    std::size_t value_size;
};

// What a savepoint puts back of the held rows: how many there were and how many were written when it opened.
struct HeldLevel {
    std::size_t rows;
    std::size_t written;
};

// The held relationship-property rows, oldest first; the first `written` are in the table already (kept while a
// savepoint may need them again).
struct HeldEdgeProps {
    std::vector<std::uint8_t> bytes;
    std::vector<HeldRow> rows;
    std::size_t written = 0;
    std::vector<HeldLevel> levels;  // one per open savepoint, innermost last
    bool is_writing = false;        // the writes of held rows pass the check before each use of the table
};

}  // namespace

struct AdjacencyDeltaState {
    bool is_keeping = false;
    std::uint64_t rollbacks_at_begin = 0;
    Table tables[kTables];                 // by FixedTable: adj_out, adj_in
    std::vector<std::vector<Mark>> levels;  // one per open savepoint, innermost last
    std::size_t pending_bytes = 0;
    std::size_t budget = kDefaultAdjacencyDeltaBudget;
    HeldEdgeProps held;
    std::unordered_set<std::uint64_t> stored_nodes;
};

namespace {

using State = AdjacencyDeltaState;

void destroy_state(State* state) { std::default_delete<State>()(state); }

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

// Empties `container` and gives its memory back: clearing a hash table in place would walk every bucket that
// the largest transaction ever grew it to, at each BEGIN and COMMIT after. Swapped even when empty: a table whose
// rows were all written out holds none but keeps its buckets.
template <class Container>
void release(Container& container) {
    Container().swap(container);
}

void forget_all(State& state) {
    state.is_keeping = false;
    for (Table& table : state.tables) {
        release(table.rows);
        release(table.suffixes);
    }
    state.levels.clear();
    state.pending_bytes = 0;
    release(state.held.bytes);
    release(state.held.rows);
    state.held.written = 0;
    state.held.levels.clear();
    release(state.stored_nodes);
}

State& state_of(sqlite::Connection& conn) {
    sqlite::Connection::AdjacencyDeltaSlot& slot = conn.adjacency_delta_slot();
    if (slot == nullptr) slot = {std::make_unique<State>().release(), &destroy_state};
    return *slot;
}

// The state while it keeps the changes of the open transaction; null otherwise. A transaction that ended
// without the transaction layer hearing of it (SQLite rolls back by itself after some errors) is noticed
// here, and what it kept is dropped.
State* keeping_state(sqlite::Connection& conn) {
    State* state = conn.adjacency_delta_slot().get();
    if (state == nullptr || !state->is_keeping) return nullptr;
    if (conn.rollback_count() != state->rollbacks_at_begin || !conn.in_transaction()) {
        forget_all(*state);
        return nullptr;
    }
    return state;
}

// Changes of one row to write: ids[at] is the change at position `base + at` of the row; `removals` are
// positions among them.
struct Changes {
    std::span<const std::uint64_t> ids;
    std::span<const std::size_t> removals;
    std::size_t base = 0;
};

bool is_strictly_ascending(const std::vector<std::uint64_t>& ids) {
    return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// The list after the changes, one at a time, as writing each at once does (also for a damaged stored list,
// unsorted or repeating an id).
std::vector<std::uint64_t> replay(std::vector<std::uint64_t> list, const Changes& changes) {
    auto removal = changes.removals.begin();
    for (std::size_t at = 0; at < changes.ids.size(); ++at) {
        const std::uint64_t id = changes.ids[at];
        const bool is_removal = removal != changes.removals.end() && *removal == changes.base + at;
        if (is_removal) {
            ++removal;
            encoding::remove_from_sorted(list, id);
            continue;
        }
        const auto place = std::lower_bound(list.begin(), list.end(), id);
        if (place == list.end() || *place != id) list.insert(place, id);
    }
    return list;
}

// The same for a sound list (strictly ascending) in one merge: the last change of an id decides.
std::vector<std::uint64_t> merge(const std::vector<std::uint64_t>& stored, const Changes& changes) {
    std::vector<std::uint64_t> merged;
    merged.reserve(stored.size() + changes.ids.size());
    if (changes.removals.empty()) {
        std::vector<std::uint64_t> added(changes.ids.begin(), changes.ids.end());
        if (!std::is_sorted(added.begin(), added.end())) std::sort(added.begin(), added.end());
        added.erase(std::unique(added.begin(), added.end()), added.end());
        std::set_union(stored.begin(), stored.end(), added.begin(), added.end(), std::back_inserter(merged));
        return merged;
    }
    // (id, position, adds): sorted by id and position, the last entry of each id is its outcome.
    std::vector<std::tuple<std::uint64_t, std::size_t, bool>> last;
    last.reserve(changes.ids.size());
    auto removal = changes.removals.begin();
    for (std::size_t at = 0; at < changes.ids.size(); ++at) {
        const bool is_removal = removal != changes.removals.end() && *removal == changes.base + at;
        if (is_removal) ++removal;
        last.emplace_back(changes.ids[at], at, !is_removal);
    }
    std::sort(last.begin(), last.end());
    auto stored_at = stored.begin();
    for (auto entry = last.begin(); entry != last.end(); ++entry) {
        const std::uint64_t id = std::get<0>(*entry);
        if (std::next(entry) != last.end() && std::get<0>(*std::next(entry)) == id) continue;
        while (stored_at != stored.end() && *stored_at < id) merged.push_back(*stored_at++);
        if (stored_at != stored.end() && *stored_at == id) ++stored_at;
        if (std::get<2>(*entry)) merged.push_back(id);
    }
    merged.insert(merged.end(), stored_at, stored.end());
    return merged;
}

// Reads the row, applies the changes and writes the row once, or deletes it when left empty. Nothing is
// written when the changes only take out ids that are not listed (writing them one by one writes nothing then).
Status write_changes(sqlite::Connection& conn, FixedTable table, Bytes key, const Changes& changes) {
    std::vector<std::uint64_t> stored;
    bool has_row = false;
    {
        QM_ASSIGN_OR_RETURN(const std::optional<ValueInPlace> row, get_in_place(conn, table, key));
        if (row) {
            has_row = true;
            stored = encoding::decode_id_list(row->bytes);
        }
    }
    const bool adds = changes.removals.size() < changes.ids.size();
    std::vector<std::uint64_t> list =
        is_strictly_ascending(stored) ? merge(stored, changes) : replay(stored, changes);
    if (!adds && list == stored) return ok_status();
    if (list.empty()) {
        if (has_row) QM_TRY(remove(conn, table, key));
        return ok_status();
    }
    return put(conn, table, key, encoding::encode_id_list(list));
}

// The bytes a row's pending changes count for; 0 when it has none.
std::size_t pending_bytes_of(const Entry& entry) {
    const PendingRow& row = entry.row;
    const std::size_t pending = row.ids.size() - row.applied;
    if (pending == 0) return 0;
    const auto removals = static_cast<std::size_t>(
        row.removals.end() - std::lower_bound(row.removals.begin(), row.removals.end(), row.applied));
    return entry.key.size() + kRowBytes + sizeof(std::uint64_t) * pending + sizeof(std::size_t) * removals;
}

// Notes what the row holds in the innermost savepoint, the first time that savepoint sees it change or written.
void mark(State& state, std::size_t table, Entry* entry) {
    if (state.levels.empty()) return;
    PendingRow& row = entry->row;
    const std::size_t level = state.levels.size();
    if (!row.marks.empty() && row.marks.back().level == level) return;
    state.levels.back().push_back(Mark{table, entry, row.ids.size(), row.applied});
    row.marks.push_back(LevelMark{level, row.ids.size()});
}

void truncate(PendingRow& row, std::size_t size) {
    row.ids.resize(size);
    row.removals.erase(std::lower_bound(row.removals.begin(), row.removals.end(), size), row.removals.end());
}

// Once no savepoint needs the row's history, drops the changes written already, and the row when nothing is
// left. `entry` may be gone afterwards.
void settle(State& state, std::size_t table, Entry* entry) {
    PendingRow& row = entry->row;
    if (!row.marks.empty()) return;
    if (row.applied == row.ids.size()) {
        state.tables[table].rows.erase(entry);
        return;
    }
    if (row.applied == 0) return;
    row.ids.erase(row.ids.begin(), row.ids.begin() + static_cast<std::ptrdiff_t>(row.applied));
    const auto kept = std::lower_bound(row.removals.begin(), row.removals.end(), row.applied);
    row.removals.erase(row.removals.begin(), kept);
    for (std::size_t& position : row.removals) position -= row.applied;
    row.applied = 0;
}

// Writes the row's pending changes. Inside a savepoint the changes the savepoint would have to put back stay
// held (SQLite undoes the write, so they are pending again after a rollback); the others are dropped.
// `entry` may be gone afterwards.
Status write_row(sqlite::Connection& conn, State& state, std::size_t table, Entry* entry) {
    PendingRow& row = entry->row;
    if (row.applied == row.ids.size()) return ok_status();
    mark(state, table, entry);
    const auto removals = std::lower_bound(row.removals.begin(), row.removals.end(), row.applied);
    const Changes changes{std::span(row.ids).subspan(row.applied),
                          std::span(removals, row.removals.end()), row.applied};
    QM_TRY(write_changes(conn, table_at(table), as_bytes(entry->key), changes));
    state.pending_bytes -= pending_bytes_of(*entry);
    if (!row.marks.empty()) truncate(row, row.marks.back().size);
    row.applied = row.ids.size();
    settle(state, table, entry);
    return ok_status();
}

// Past the budget: writes the rows with the most pending changes until half the budget is left.
Status write_largest(sqlite::Connection& conn, State& state) {
    std::vector<std::tuple<std::size_t, std::size_t, Entry*>> candidates;  // (bytes, table, row)
    for (std::size_t table = 0; table < kTables; ++table) {
        for (Entry* entry : state.tables[table].rows.entries()) {
            const std::size_t bytes = pending_bytes_of(*entry);
            if (bytes > 0) candidates.emplace_back(bytes, table, entry);
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) > std::get<0>(b);
    });
    for (const auto& [bytes, table, entry] : candidates) {
        if (state.pending_bytes <= state.budget / 2) break;
        QM_TRY(write_row(conn, state, table, entry));
    }
    return ok_status();
}

// Adds (or, with `is_removal`, takes out) `ids` in the row: kept while the transaction keeps changes, written
// at once otherwise.
Status change(sqlite::Connection& conn, FixedTable table, const ByteString& key, std::span<const std::uint64_t> ids,
              bool is_removal) {
    const std::size_t index = index_of(table);
    State* state = keeping_state(conn);
    if (state == nullptr) {
        std::vector<std::size_t> removals;
        if (is_removal) {
            for (std::size_t at = 0; at < ids.size(); ++at) removals.push_back(at);
        }
        return write_changes(conn, table, key, Changes{ids, removals, 0});
    }
    Table& rows = state->tables[index];
    const auto [entry, is_new] = rows.rows.find_or_add(as_text(key));
    if (is_new && key.size() >= kNodeBytes) rows.suffixes.emplace(as_text(key).substr(kNodeBytes));
    mark(*state, index, entry);
    PendingRow& row = entry->row;
    state->pending_bytes -= pending_bytes_of(*entry);
    if (is_removal) {
        for (std::size_t at = 0; at < ids.size(); ++at) row.removals.push_back(row.ids.size() + at);
    }
    row.ids.insert(row.ids.end(), ids.begin(), ids.end());
    state->pending_bytes += pending_bytes_of(*entry);
    if (state->pending_bytes > state->budget) return write_largest(conn, *state);
    return ok_status();
}

std::size_t held_bytes(const HeldEdgeProps& held) { return held.bytes.size() + sizeof(HeldRow) * held.rows.size(); }

Bytes key_of(const HeldEdgeProps& held, const HeldRow& row) { return Bytes(held.bytes).subspan(row.at, row.key_size); }

Bytes value_of(const HeldEdgeProps& held, const HeldRow& row) {
    return Bytes(held.bytes).subspan(row.at + row.key_size, row.value_size);
}

// Once no savepoint may need them again, drops the rows written.
void settle_held(HeldEdgeProps& held) {
    if (!held.levels.empty() || held.written == 0) return;
    if (held.written == held.rows.size()) {
        held.bytes.clear();
        held.rows.clear();
        held.written = 0;
        return;
    }
    const std::size_t cut = held.rows[held.written].at;
    held.bytes.erase(held.bytes.begin(), held.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    held.rows.erase(held.rows.begin(), held.rows.begin() + static_cast<std::ptrdiff_t>(held.written));
    for (HeldRow& row : held.rows) row.at -= cut;
    held.written = 0;
}

// The first 16 bytes of a key (zeros past its end) as two numbers, which order keys as their bytes do save
// where those bytes tie: the source and destination of a relationship-property key.
std::pair<std::uint64_t, std::uint64_t> leading_bytes(Bytes key) {
    std::uint64_t parts[2] = {0, 0};
    for (std::size_t at = 0; at < std::min<std::size_t>(key.size(), 16); ++at) {
        parts[at / 8] |= std::uint64_t{key[at]} << (56 - 8 * (at % 8));
    }
    return {parts[0], parts[1]};
}

// Writes the held rows not yet written, in key order; of rows with the same key the one held last is written
// last. Rows are ordered by their leading bytes, held beside their positions, and their keys are read only on a
// tie: reading the keys at every comparison costs a cache miss each once the rows outgrow the cache.
Status write_held(sqlite::Connection& conn, HeldEdgeProps& held) {
    if (held.written == held.rows.size()) return ok_status();
    struct Sorted {
        std::pair<std::uint64_t, std::uint64_t> leading;
        std::size_t at;
    };
    std::vector<Sorted> in_key_order;
    in_key_order.reserve(held.rows.size() - held.written);
    for (std::size_t at = held.written; at < held.rows.size(); ++at) {
        in_key_order.push_back(Sorted{leading_bytes(key_of(held, held.rows[at])), at});
    }
    std::sort(in_key_order.begin(), in_key_order.end(), [&held](const Sorted& a, const Sorted& b) {
        if (a.leading != b.leading) return a.leading < b.leading;
        const Bytes a_key = key_of(held, held.rows[a.at]);
        const Bytes b_key = key_of(held, held.rows[b.at]);
        if (bytes_less(a_key, b_key)) return true;
        if (bytes_less(b_key, a_key)) return false;
        return a.at < b.at;
    });
    held.is_writing = true;
    Status done = ok_status();
    RowView group[kPutRows];
    for (std::size_t at = 0; at < in_key_order.size() && done.ok(); at += kPutRows) {
        const std::size_t count = std::min(kPutRows, in_key_order.size() - at);
        for (std::size_t row = 0; row < count; ++row) {
            const HeldRow& held_row = held.rows[in_key_order[at + row].at];
            group[row] = RowView{key_of(held, held_row), value_of(held, held_row)};
        }
        done = put_rows(conn, FixedTable::EdgeProps, std::span<const RowView>(group, count));
    }
    held.is_writing = false;
    QM_TRY(done);
    held.written = held.rows.size();
    settle_held(held);
    return ok_status();
}

bool starts_with(Bytes key, Bytes prefix) {
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

Result<std::optional<ValueInPlace>> read_adjacency_row(sqlite::Connection& conn, FixedTable table, Bytes key) {
    const std::size_t index = index_of(table);
    if (State* state = keeping_state(conn); state != nullptr && !state->tables[index].rows.empty()) {
        if (Entry* found = state->tables[index].rows.find(as_text(key)); found != nullptr) {
            QM_TRY(write_row(conn, *state, index, found));
        }
    }
    return get_in_place(conn, table, key);
}

Result<std::vector<Row>> scan_adjacency_rows(sqlite::Connection& conn, FixedTable table, Bytes prefix) {
    const std::size_t index = index_of(table);
    if (State* state = keeping_state(conn); state != nullptr && !state->tables[index].rows.empty()) {
        Table& pending = state->tables[index];
        std::vector<Entry*> matching;
        if (prefix.size() >= kNodeBytes) {
            ByteString key(prefix.begin(), prefix.begin() + kNodeBytes);
            for (const std::string& suffix : pending.suffixes) {
                key.resize(kNodeBytes);
                key.insert(key.end(), suffix.begin(), suffix.end());
                if (!starts_with(key, prefix)) continue;
                if (Entry* found = pending.rows.find(as_text(key)); found != nullptr) matching.push_back(found);
            }
        } else {
            for (Entry* entry : pending.rows.entries()) {
                if (starts_with(as_bytes(entry->key), prefix)) matching.push_back(entry);
            }
        }
        for (Entry* entry : matching) QM_TRY(write_row(conn, *state, index, entry));
    }
    return scan_prefix(conn, table, prefix);
}

Status add_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key, std::uint64_t id) {
    return change(conn, table, key, std::span(&id, 1), false);
}

Status add_adjacency_ids(sqlite::Connection& conn, FixedTable table, const ByteString& key,
                         std::span<const std::uint64_t> ids) {
    return change(conn, table, key, ids, false);
}

Status remove_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key, std::uint64_t id) {
    return change(conn, table, key, std::span(&id, 1), true);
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
    QM_TRY(write_held(conn, state->held));
    for (std::size_t table = 0; table < kTables; ++table) {
        std::vector<Entry*> in_key_order = state->tables[table].rows.entries();
        std::sort(in_key_order.begin(), in_key_order.end(),
                  [](const Entry* a, const Entry* b) { return bytes_less(as_bytes(a->key), as_bytes(b->key)); });
        for (Entry* entry : in_key_order) QM_TRY(write_row(conn, *state, table, entry));
    }
    return ok_status();
}

void end_adjacency_deltas(sqlite::Connection& conn) {
    if (State* state = conn.adjacency_delta_slot().get(); state != nullptr) forget_all(*state);
}

void open_adjacency_savepoint(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr) return;
    state->levels.emplace_back();
    state->held.levels.push_back(HeldLevel{state->held.rows.size(), state->held.written});
}

void release_adjacency_savepoint(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr || state->levels.empty()) return;
    state->held.levels.pop_back();
    settle_held(state->held);
    const std::vector<Mark> marks = std::move(state->levels.back());
    state->levels.pop_back();
    const std::size_t outer = state->levels.size();
    for (const Mark& released : marks) {
        PendingRow& row = released.entry->row;
        row.marks.pop_back();
        // The outer savepoint had not seen the row before this one did, so what this one noted is what the
        // outer one would have.
        if (outer > 0 && (row.marks.empty() || row.marks.back().level != outer)) {
            row.marks.push_back(LevelMark{outer, released.size});
            state->levels.back().push_back(released);
        }
        settle(*state, released.table, released.entry);
    }
}

void roll_back_adjacency_savepoint(sqlite::Connection& conn) {
    State* state = keeping_state(conn);
    if (state == nullptr || state->levels.empty()) return;
    // The node rows the undone work deleted are back, but those it created are gone.
    release(state->stored_nodes);
    HeldEdgeProps& held = state->held;
    const HeldLevel undone_rows = held.levels.back();
    held.levels.pop_back();
    held.rows.resize(undone_rows.rows);
    const HeldRow* last = held.rows.empty() ? nullptr : &held.rows.back();
    held.bytes.resize(last == nullptr ? 0 : last->at + last->key_size + last->value_size);
    held.written = std::min(held.written, undone_rows.written);
    settle_held(held);
    const std::vector<Mark> marks = std::move(state->levels.back());
    state->levels.pop_back();
    for (const Mark& undone : marks) {
        PendingRow& row = undone.entry->row;
        state->pending_bytes -= pending_bytes_of(*undone.entry);
        row.marks.pop_back();
        truncate(row, undone.size);
        row.applied = undone.applied;
        state->pending_bytes += pending_bytes_of(*undone.entry);
        settle(*state, undone.table, undone.entry);
    }
}

Status hold_edge_props_row(sqlite::Connection& conn, Bytes key, Bytes value) {
    State* state = keeping_state(conn);
    if (state == nullptr) return put(conn, FixedTable::EdgeProps, key, value);
    HeldEdgeProps& held = state->held;
    held.rows.push_back(HeldRow{held.bytes.size(), key.size(), value.size()});
    held.bytes.insert(held.bytes.end(), key.begin(), key.end());
    held.bytes.insert(held.bytes.end(), value.begin(), value.end());
    if (held_bytes(held) > state->budget) return write_held(conn, held);
    return ok_status();
}

Status write_held_edge_props(sqlite::Connection& conn) {
    // The rows being written pass: this runs before each statement on the table, theirs too.
    if (const State* state = conn.adjacency_delta_slot().get(); state == nullptr || state->held.is_writing) {
        return ok_status();
    }
    State* state = keeping_state(conn);
    if (state == nullptr) return ok_status();
    return write_held(conn, state->held);
}

std::vector<std::uint64_t> nodes_not_known_stored(sqlite::Connection& conn, std::span<const std::uint64_t> ids) {
    const State* state = keeping_state(conn);
    if (state == nullptr || state->stored_nodes.empty()) return {ids.begin(), ids.end()};
    std::vector<std::uint64_t> unknown;
    for (const std::uint64_t id : ids) {
        if (!state->stored_nodes.contains(id)) unknown.push_back(id);
    }
    return unknown;
}

void note_stored_nodes(sqlite::Connection& conn, std::span<const std::uint64_t> ids) {
    State* state = keeping_state(conn);
    if (state == nullptr) return;
    // A node noted takes about what its hash node and bucket do.
    constexpr std::size_t kNodeNoteBytes = 32;
    if ((state->stored_nodes.size() + ids.size()) * kNodeNoteBytes > state->budget) {
        release(state->stored_nodes);
        return;
    }
    state->stored_nodes.insert(ids.begin(), ids.end());
}

void forget_stored_nodes(sqlite::Connection& conn) {
    if (State* state = keeping_state(conn); state != nullptr) release(state->stored_nodes);
}

void set_adjacency_delta_budget(sqlite::Connection& conn, std::size_t bytes) { state_of(conn).budget = bytes; }

std::size_t pending_adjacency_bytes(sqlite::Connection& conn) {
    const State* state = keeping_state(conn);
    return state == nullptr ? 0 : state->pending_bytes;
}

}  // namespace quillmere::storage::kv
