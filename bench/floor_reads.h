// Hand-written reads on the engine's own tables, for the read floors of layout_floor_bench: bare prepared
// statements on the tables nodes, adj_out, adj_in, edge_props, metadata and the index tables, decoding only the
// properties a query reads. Every read here gives what the engine gives for every file of its layout: parallel
// relationships (several edge_props rows of one adjacency entry), adjacency entries without a property row (one
// relationship each), self-loops and nodes with several labels. What a relationship type holds may be learned
// once per connection (FactCache) and is trusted only while neither this connection nor another has written.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/picked_properties.h"
#include "layout_floor.h"
#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/reader.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"
#include "types/value.h"

namespace quillmere::bench::floor {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "floor read failed: %s\n", what);
    std::abort();
}

inline std::span<const std::uint8_t> blob_of(sqlite3_stmt* stmt, int column) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

inline std::string_view text_of(sqlite3_stmt* stmt, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return {data == nullptr ? "" : data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

inline std::uint64_t be64_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

inline void put_be64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    const storage::kv::Be64 bytes = storage::kv::encode_be64(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// True when an edge_props key (source, destination, type, a zero byte, sequence number) is of `type`.
inline bool is_type_key(std::span<const std::uint8_t> key, std::string_view type) {
    return key.size() == 16 + type.size() + 1 + 8 && key[16 + type.size()] == 0 &&
           std::memcmp(key.data() + 16, type.data(), type.size()) == 0;
}

// The number of ids an adjacency value lists: one varint ends at each byte without its top bit.
inline std::size_t id_count(std::span<const std::uint8_t> list) {
    std::size_t count = 0;
    for (const std::uint8_t byte : list) count += (byte & 0x80) == 0 ? 1 : 0;
    return count;
}

// Calls visit(id) for each id of an adjacency value, ascending (deltas from 0, as storage/kv/id_list.h writes).
template <class Visit>
void for_each_id(std::span<const std::uint8_t> list, Visit&& visit) {
    std::uint64_t id = 0;
    std::uint64_t delta = 0;
    int shift = 0;
    for (const std::uint8_t byte : list) {
        delta |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) != 0) {
            shift += 7;
            continue;
        }
        id += delta;
        visit(id);
        delta = 0;
        shift = 0;
    }
}

// True when `label` is one whole element of a label column (labels joined by ':').
inline bool column_holds(std::string_view column, std::string_view label) {
    if (column == label) return true;
    while (!column.empty()) {
        const std::size_t colon = column.find(':');
        if (column.substr(0, colon) == label) return true;
        if (colon == std::string_view::npos) return false;
        column.remove_prefix(colon + 1);
    }
    return false;
}

// Passes over one stored item: a scalar or text, or a container of those (a value's variant map, a label list),
// without building anything; any deeper item by the reader's own skip.
inline void skip_item(storage::encoding::Reader& reader) {
    namespace enc = storage::encoding;
    const auto is_flat = [](const enc::Head& head) {
        return head.family != enc::Family::Array && head.family != enc::Family::Map && head.family != enc::Family::Ext;
    };
    Result<enc::Head> head = reader.read_head();
    if (!head.ok()) broken("an item does not decode");
    if (is_flat(*head)) return;
    if (head->family == enc::Family::Ext) {
        if (!reader.skip_rest(*head).ok()) broken("an item does not decode");
        return;
    }
    if (!reader.enter().ok()) broken("an item nests too deep");
    const std::uint64_t items = head->family == enc::Family::Map ? 2ULL * head->length : head->length;
    for (std::uint64_t at = 0; at < items; ++at) {
        Result<enc::Head> item = reader.read_head();
        if (!item.ok() || (!is_flat(*item) && !reader.skip_rest(*item).ok())) broken("an item does not decode");
    }
    reader.leave();
}

// Calls on_entry(key, reader) at each entry of a stored node record's property map, the reader standing at the
// entry's value, which on_entry must read or pass over (skip_item). The labels are passed over unread; keys are
// compared as the bytes stored.
template <class OnEntry>
void walk_properties(std::span<const std::uint8_t> record, OnEntry&& on_entry) {
    namespace enc = storage::encoding;
    enc::Reader reader(record);
    Result<enc::RecordCursor> opened = enc::RecordCursor::open(reader, enc::kNodeRecordShape);
    if (!opened.ok()) broken("a node record does not decode");
    enc::RecordCursor cursor = std::move(opened).value();
    while (true) {
        Result<std::optional<std::size_t>> field = cursor.next_field(reader);
        if (!field.ok()) broken("a node record does not decode");
        if (!*field) return;
        if (**field == 0) {
            skip_item(reader);
            continue;
        }
        Result<enc::Head> head = reader.read_head();
        if (!head.ok() || head->family != enc::Family::Map || !reader.enter().ok()) broken("no property map");
        for (std::uint32_t entry = 0; entry < head->length; ++entry) {
            Result<enc::Head> key = reader.read_head();
            if (!key.ok() || (key->family != enc::Family::Str && key->family != enc::Family::Bin)) {
                broken("a property key does not decode");
            }
            on_entry(key->bytes, reader);
        }
        reader.leave();
    }
}

// The values of the wanted properties of a stored node record, each left null when absent (the last entry of
// a key given twice wins, as a decoded record keeps it); every other entry and the labels are passed over.
// One tight walk over the record as the store writes it; the general walk where the record has another form.
template <std::size_t N>
void read_properties(std::span<const std::uint8_t> record, const std::array<std::string_view, N>& wanted,
                     std::array<types::Value, N>& out) {
    std::array<cypher::executor::PickedProperty, N> picked;
    if (cypher::executor::pick_properties(record, wanted, picked)) {
        for (std::size_t at = 0; at < N; ++at) {
            out[at] = picked[at].text ? types::Value(std::string(*picked[at].text)) : std::move(picked[at].value);
        }
        return;
    }
    for (types::Value& value : out) value = types::Value();
    walk_properties(record, [&](std::string_view key, storage::encoding::Reader& reader) {
        std::size_t at = 0;
        while (at < N && wanted[at] != key) ++at;
        if (at == N) return skip_item(reader);
        Result<types::Value> value = storage::encoding::read_value(reader);
        if (!value.ok()) broken("a property value does not decode");
        out[at] = std::move(value).value();
    });
}

// The text of property `wanted` of a stored node record when it is a string, read in place (a view into
// `record`); its value when it is anything else (null when absent). Nothing else is decoded.
struct TextOrValue {
    std::optional<std::string_view> text;
    types::Value value;
};
inline TextOrValue read_text_property(std::span<const std::uint8_t> record, std::string_view wanted) {
    namespace enc = storage::encoding;
    TextOrValue out;
    walk_properties(record, [&](std::string_view key, enc::Reader& reader) {
        if (key != wanted) return skip_item(reader);
        const enc::Reader at_value = reader;
        Result<enc::VariantTag> tag = enc::read_variant_tag(reader);
        if (!tag.ok()) broken("a property value does not decode");
        out.text.reset();
        out.value = types::Value();
        if (tag->kind == types::Value::Kind::String && tag->has_payload) {
            Result<std::string_view> text = reader.read_text();
            if (!text.ok()) broken("a text does not decode");
            out.text = *text;
            return;
        }
        reader = at_value;
        Result<types::Value> value = enc::read_value(reader);
        if (!value.ok()) broken("a property value does not decode");
        out.value = std::move(value).value();
    });
    return out;
}

// A comparison of a property with a number as Cypher makes it: false for a value that is null or not a number.
inline bool less_than(const types::Value& value, double bound) {
    if (const std::int64_t* number = value.if_i64()) return static_cast<double>(*number) < bound;
    if (const double* real = value.if_f64()) return *real < bound;
    return false;
}
inline bool greater_than(const types::Value& value, double bound) {
    if (const std::int64_t* number = value.if_i64()) return static_cast<double>(*number) > bound;
    if (const double* real = value.if_f64()) return *real > bound;
    return false;
}

// The edge_props rows of one type among the keys a statement gives in key order, as groups of one (source,
// destination) pair: the pair and its number of rows. The statement is read to its end (and so reset).
class GroupStream {
  public:
    GroupStream(Raw& stmt, std::string_view type) : stmt_(&stmt), type_(type) {
        fetch();
        advance();
    }
    GroupStream(const GroupStream&) = delete;
    GroupStream& operator=(const GroupStream&) = delete;
    ~GroupStream() {
        while (has_key_) fetch();
    }

    bool valid() const { return is_valid_; }
    std::pair<std::uint64_t, std::uint64_t> ends() const { return ends_; }
    std::uint64_t rows() const { return rows_; }
    void advance() {
        is_valid_ = has_key_;
        if (!has_key_) return;
        ends_ = key_ends_;
        rows_ = 0;
        while (has_key_ && key_ends_ == ends_) {
            ++rows_;
            fetch();
        }
    }

  private:
    void fetch() {
        while (stmt_->next()) {
            const std::span<const std::uint8_t> key = blob_of(stmt_->handle(), 0);
            if (!is_type_key(key, type_)) continue;
            key_ends_ = {be64_at(key, 0), be64_at(key, 8)};
            has_key_ = true;
            return;
        }
        has_key_ = false;
    }

    Raw* stmt_;
    std::string_view type_;
    std::pair<std::uint64_t, std::uint64_t> key_ends_{}, ends_{};
    std::uint64_t rows_ = 0;
    bool has_key_ = false;
    bool is_valid_ = false;
};

// The nodes carrying one label: every node, or a set of ids.
struct LabelSet {
    bool is_every = false;
    std::vector<bool> members;
    bool contains(std::uint64_t id) const { return is_every || (id < members.size() && members[id]); }
};

// The statements of the floors, prepared once on one connection; they must go before the connection does.
class Reads {
  public:
    explicit Reads(storage::sqlite::Connection& conn)
        : conn_(&conn),
          db_(conn.handle()),
          begin_(db_, "BEGIN"),
          commit_(db_, "COMMIT"),
          node_(db_, "SELECT value FROM nodes WHERE key = ?1"),
          max_node_(db_, "SELECT max(key) FROM nodes"),
          first_column_(db_, "SELECT label FROM nodes INDEXED BY idx_nodes_label WHERE label >= ?1 ORDER BY label "
                             "LIMIT 1"),
          next_column_(db_, "SELECT label FROM nodes INDEXED BY idx_nodes_label WHERE label > ?1 ORDER BY label "
                            "LIMIT 1"),
          column_keys_(db_, "SELECT key FROM nodes WHERE label = ?1"),
          all_columns_(db_, "SELECT key, label FROM nodes INDEXED BY idx_nodes_label"),
          all_nodes_(db_, "SELECT key, label, value FROM nodes"),
          adj_out_(db_, "SELECT value FROM adj_out WHERE key = ?1"),
          adj_in_(db_, "SELECT value FROM adj_in WHERE key = ?1"),
          all_adj_out_(db_, "SELECT key, value FROM adj_out"),
          all_adj_in_(db_, "SELECT key, value FROM adj_in"),
          props_range_(db_, "SELECT key FROM edge_props WHERE key >= ?1 AND key < ?2"),
          all_props_(db_, "SELECT key FROM edge_props"),
          counter_(db_, "SELECT value FROM metadata WHERE key = ?1") {}
    Reads(const Reads&) = delete;
    Reads& operator=(const Reads&) = delete;

    sqlite3* db() const { return db_; }
    storage::sqlite::Connection& conn() const { return *conn_; }

    // A read transaction around a floor of several statements, so that all of them see one state of the file.
    void begin() { begin_.run(); }
    void commit() { commit_.run(); }

    // The stored record of node `id`, handed to `use` while the row is read; false when there is no row.
    template <class Use>
    bool with_node(std::uint64_t id, Use&& use) {
        const storage::kv::Be64 key = storage::kv::encode_be64(id);
        node_.blob(1, key.data(), key.size());
        if (!node_.next()) return false;
        use(blob_of(node_.handle(), 0));
        sqlite3_reset(node_.handle());
        return true;
    }

    // The adjacency value of (node, type) in adj_out (or adj_in), handed to `use`; nothing when there is no row.
    template <class Use>
    void with_adjacency(std::uint64_t node, std::string_view type, bool is_incoming, Use&& use) {
        key_.clear();
        put_be64(key_, node);
        key_.insert(key_.end(), type.begin(), type.end());
        Raw& stmt = is_incoming ? adj_in_ : adj_out_;
        stmt.blob(1, key_.data(), key_.size());
        if (!stmt.next()) return;
        use(blob_of(stmt.handle(), 0));
        sqlite3_reset(stmt.handle());
    }

    // Calls visit(destination, rows) for each destination of `src` over `type` that has edge_props rows,
    // ascending, `rows` their number: one range over the keys of `src`'s property rows.
    template <class Visit>
    void for_each_row_group(std::uint64_t src, std::string_view type, Visit&& visit) {
        key_.clear();
        put_be64(key_, src);
        std::optional<std::vector<std::uint8_t>> upper = storage::kv::prefix_upper_bound(key_);
        if (!upper) broken("the largest node id has no key range");  // the engine never hands it out
        upper_ = std::move(*upper);
        props_range_.blob(1, key_.data(), key_.size()).blob(2, upper_.data(), upper_.size());
        for (GroupStream groups(props_range_, type); groups.valid(); groups.advance()) {
            visit(groups.ends().second, groups.rows());
        }
    }

    // Calls visit(src, dst, multiplicity) for every adjacency entry of `type`, by source then destination:
    // its relationships are its edge_props rows, or one when it has none. One merged pass over adj_out and the
    // keys of edge_props, whose row groups come in the same (source, destination) order. Returns the number of
    // property rows of the type that no adjacency entry lists (they are no relationship).
    template <class Visit>
    std::uint64_t for_each_entry(std::string_view type, Visit&& visit) {
        GroupStream groups(all_props_, type);
        std::uint64_t orphans = 0;
        for_each_list(type, false, [&](std::uint64_t src, std::span<const std::uint8_t> list) {
            for_each_id(list, [&](std::uint64_t dst) {
                const std::pair<std::uint64_t, std::uint64_t> entry{src, dst};
                while (groups.valid() && groups.ends() < entry) {
                    orphans += groups.rows();
                    groups.advance();
                }
                std::uint64_t rows = 1;
                if (groups.valid() && groups.ends() == entry) {
                    rows = groups.rows();
                    groups.advance();
                }
                visit(src, dst, rows);
            });
        });
        for (; groups.valid(); groups.advance()) orphans += groups.rows();
        return orphans;
    }

    // Calls visit(node, list) for every adj_in (or adj_out) row of `type`: one pass over the table.
    template <class Visit>
    void for_each_list(std::string_view type, bool is_incoming, Visit&& visit) {
        Raw& stmt = is_incoming ? all_adj_in_ : all_adj_out_;
        while (stmt.next()) {
            const std::span<const std::uint8_t> key = blob_of(stmt.handle(), 0);
            if (key.size() != 8 + type.size() || std::memcmp(key.data() + 8, type.data(), type.size()) != 0) continue;
            visit(be64_at(key, 0), blob_of(stmt.handle(), 1));
        }
    }

    // Calls visit(id, label column, record) for every node: one pass over the node table.
    template <class Visit>
    void for_each_node(Visit&& visit) {
        while (all_nodes_.next()) {
            const std::span<const std::uint8_t> key = blob_of(all_nodes_.handle(), 0);
            if (key.size() != 8) broken("a node key is not 8 bytes");
            visit(be64_at(key, 0), text_of(all_nodes_.handle(), 1), blob_of(all_nodes_.handle(), 2));
        }
    }

    // The nodes carrying `label`, by the label column's index: the distinct columns are listed one probe each
    // (at most kMaxColumns, past which every entry of the index is read and tested), then the keys of the
    // columns that hold the label are read; every node when every column holds it.
    LabelSet label_set(std::string_view label) {
        constexpr std::size_t kMaxColumns = 256;
        std::vector<std::string> columns;
        bool is_too_many = false;
        first_column_.text(1, "");
        if (first_column_.next()) {
            columns.emplace_back(text_of(first_column_.handle(), 0));
            sqlite3_reset(first_column_.handle());
            while (true) {
                if (columns.size() > kMaxColumns) {
                    is_too_many = true;
                    break;
                }
                next_column_.text(1, columns.back());
                if (!next_column_.next()) break;
                columns.emplace_back(text_of(next_column_.handle(), 0));
                sqlite3_reset(next_column_.handle());
            }
        }
        LabelSet set;
        std::size_t holding = 0;
        for (const std::string& column : columns) holding += column_holds(column, label) ? 1 : 0;
        if (!is_too_many && holding == columns.size()) {
            set.is_every = true;
            return set;
        }
        set.members.assign(max_node_id() + 1, false);
        const auto add = [&](std::span<const std::uint8_t> key) {
            if (key.size() != 8) broken("a node key is not 8 bytes");
            const std::uint64_t id = be64_at(key, 0);
            if (id < set.members.size()) set.members[id] = true;
        };
        if (is_too_many) {
            while (all_columns_.next()) {
                if (column_holds(text_of(all_columns_.handle(), 1), label)) add(blob_of(all_columns_.handle(), 0));
            }
            return set;
        }
        for (const std::string& column : columns) {
            if (!column_holds(column, label)) continue;
            column_keys_.text(1, column);
            while (column_keys_.next()) add(blob_of(column_keys_.handle(), 0));
        }
        return set;
    }

    // The largest node id stored; 0 when there is no node.
    std::uint64_t max_node_id() {
        std::uint64_t id = 0;
        if (max_node_.next()) {
            const std::span<const std::uint8_t> key = blob_of(max_node_.handle(), 0);
            if (key.size() == 8) id = be64_at(key, 0);
            sqlite3_reset(max_node_.handle());
        }
        return id;
    }

    // The file's own count of the relationships of `type` (their edge_props rows); 0 when there is none.
    std::uint64_t type_counter(std::string_view type) {
        std::string key(stats::kEdgeTypeCountPrefix);
        key.append(type);
        counter_.text(1, key);
        std::uint64_t count = 0;
        if (counter_.next()) {
            const std::span<const std::uint8_t> value = blob_of(counter_.handle(), 0);
            if (value.size() == 8) count = be64_at(value, 0);
            sqlite3_reset(counter_.handle());
        }
        return count;
    }

  private:
    storage::sqlite::Connection* conn_;
    sqlite3* db_;
    Raw begin_, commit_, node_, max_node_, first_column_, next_column_, column_keys_, all_columns_, all_nodes_;
    Raw adj_out_, adj_in_, all_adj_out_, all_adj_in_, props_range_, all_props_, counter_;
    std::vector<std::uint8_t> key_, upper_;
};

// What one pass over the entries of a relationship type tells.
struct TypeFacts {
    bool is_parallel_free = false;  // no adjacency entry has two or more property rows
    bool is_counter_exact = false;  // the type's counter in metadata equals its number of relationships
};

// The facts of each type asked about, learned once on one connection and kept until that connection writes or
// rolls back (SQLite's change count and the connection's rollback count) or another connection commits (the
// data version that each transaction takes up as it starts).
class FactCache {
  public:
    // Call inside a read transaction that has read already (before that, the data version is that of the last
    // transaction). A pass over the type is made when nothing is known of it under the current state.
    const TypeFacts& of(Reads& reads, std::string_view type) {
        sqlite3* db = reads.db();
        if (sqlite3_txn_state(db, "main") == SQLITE_TXN_NONE) broken("facts asked for outside a read");
        unsigned int data_version = 0;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &data_version) != SQLITE_OK) {
            broken("no data version");
        }
        const Seen now{data_version, sqlite3_total_changes64(db), reads.conn().rollback_count()};
        if (!has_seen_ || now.data_version != seen_.data_version || now.changes != seen_.changes ||
            now.rollbacks != seen_.rollbacks) {
            facts_.clear();
            seen_ = now;
            has_seen_ = true;
        }
        if (const auto found = facts_.find(type); found != facts_.end()) return found->second;
        ++passes_;
        TypeFacts facts;
        facts.is_parallel_free = true;
        std::uint64_t relationships = 0;
        reads.for_each_entry(type, [&](std::uint64_t, std::uint64_t, std::uint64_t rows) {
            if (rows > 1) facts.is_parallel_free = false;
            relationships += rows;
        });
        facts.is_counter_exact = reads.type_counter(type) == relationships;
        return facts_.emplace(std::string(type), facts).first->second;
    }

    // The passes made so far: how often the facts had to be learned.
    std::uint64_t passes() const { return passes_; }

  private:
    struct Seen {
        unsigned int data_version = 0;
        std::int64_t changes = 0;
        std::uint64_t rollbacks = 0;
    };
    std::map<std::string, TypeFacts, std::less<>> facts_;
    Seen seen_;
    bool has_seen_ = false;
    std::uint64_t passes_ = 0;
};

}  // namespace quillmere::bench::floor
