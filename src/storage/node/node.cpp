// Node rows: creation, reads, label and property changes, and label scans.
#include "storage/node/node.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "id/id.h"
#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/names.h"
#include "storage/sqlite/large_row.h"
#include "storage/sqlite/row_memory.h"
#include "types/internal_error.h"

namespace quillmere::storage::node {
namespace {

constexpr sqlite::StaticSql kPutNodeSql{"INSERT OR REPLACE INTO nodes (key, label, value) VALUES (?1, ?2, ?3)"};
constexpr sqlite::StaticSql kRewriteRecordSql{"UPDATE nodes SET value = ?2 WHERE key = ?1"};
constexpr sqlite::StaticSql kLabelColumnSql{"SELECT label FROM nodes WHERE key = ?1"};
// Whether node ?2's row holds label column ?1, from the label index alone.
constexpr sqlite::StaticSql kLabelEntrySql{"SELECT 1 FROM nodes INDEXED BY idx_nodes_label WHERE label = ?1 AND key = ?2"};
constexpr sqlite::StaticSql kLabelEntriesFromSql{
    "SELECT key FROM nodes INDEXED BY idx_nodes_label WHERE label = ?1 AND key >= ?2 ORDER BY key"};
constexpr sqlite::StaticSql kFirstLabelColumnSql{"SELECT label FROM nodes WHERE label >= '' ORDER BY label LIMIT 1"};
constexpr sqlite::StaticSql kNextLabelColumnSql{"SELECT label FROM nodes WHERE label > ?1 ORDER BY label LIMIT 1"};
// A LabelColumnReader probes at most this many columns for a node, one index seek each, where one seek by key
// would do for a row that fits its page.
constexpr std::size_t kMaxProbedColumns = 4;
// Bounded from below only: SQLite tests an upper bound on a table's key by comparing whole records, which reads
// every page a large record runs on to; the visit stops at its bound itself.
constexpr sqlite::StaticSql kLabelColumnsFromSql{"SELECT key, label FROM nodes WHERE key >= ?1 ORDER BY key"};
constexpr sqlite::StaticSql kScanAllSql{"SELECT key, value FROM nodes ORDER BY key"};
// Three disjoint parts, each matching rows the others cannot: the label column equal to the label, the label
// first of several (a range on the column: "L:" up to "L;", ';' being the byte after ':'), and the label at a
// later position. The first two are ranges on idx_nodes_label; the last reads only that index, never a value,
// before it looks up the rows it selected. Text comparisons use the BINARY collation: byte for byte.
constexpr sqlite::StaticSql kScanLabelSql{
    "SELECT key, value FROM nodes WHERE label = ?1 "
    "UNION ALL SELECT key, value FROM nodes WHERE label >= ?2 AND label < ?3 "
    "UNION ALL SELECT key, value FROM nodes WHERE key IN (SELECT key FROM nodes INDEXED BY idx_nodes_label "
    "WHERE instr(label, ?4) > 0 AND label <> ?1 AND NOT (label >= ?2 AND label < ?3) "
    "AND instr(':' || label || ':', ?5) > 0) "
    "ORDER BY key"};

// The row statement for NodeCreator::kHeldRows rows, which SQLite runs as that many single-row statements in turn.
const std::string& held_rows_sql() {
    static const std::string sql = [] {
        std::string text = "INSERT OR REPLACE INTO nodes (key, label, value) VALUES (?, ?, ?)";
        for (std::size_t row = 1; row < NodeCreator::kHeldRows; ++row) text += ", (?, ?, ?)";
        return text;
    }();
    return sql;
}

std::string join_labels(const std::vector<std::string>& labels) {
    std::string column;
    for (std::size_t at = 0; at < labels.size(); ++at) {
        if (at > 0) column.push_back(':');
        column.append(labels[at]);
    }
    return column;
}

// Stable, by unsigned bytes (std::string compares chars through char_traits, which are unsigned bytes).
void sort_labels(std::vector<std::string>& labels) { std::stable_sort(labels.begin(), labels.end()); }

Result<types::NodeRecord> decode_record(std::span<const std::uint8_t> bytes) {
    Result<types::NodeRecord> record = encoding::decode_node_record(bytes);
    if (!record.ok()) return encoding::coder_failure(record.error());
    return record;
}

Result<types::NodeRecord> read_record(Connection& conn, types::NodeId id) {
    const kv::Be64 key = kv::encode_be64(id.value);
    QM_ASSIGN_OR_RETURN(const std::optional<kv::ValueInPlace> value,
                        kv::get_in_place(conn, kv::FixedTable::Nodes, key));
    if (!value) return types::GraphError::node_not_found(id);
    return decode_record(value->bytes);
}

// Appends `before` and then the encoded record of `labels` and `properties` to `out`, measured first: `held`
// charges them before anything is built, and `out` grows once, to their room. On failure `out` is as it was.
Status append_record(std::string_view before, const std::vector<std::string>& labels,
                     const types::PropertyMap& properties, sqlite::HeldRowBytes& held, encoding::Bytes& out) {
    const Result<std::size_t> size = encoding::node_record_size(labels, properties);
    if (!size.ok()) return encoding::coder_failure(size.error());
    QM_TRY(held.add(before.size() + *size));
    encoding::make_room(out, before.size() + *size);
    const std::size_t mark = out.size();
    out.insert(out.end(), before.begin(), before.end());
    const Status encoded = encoding::encode_node_record(labels, properties, out);
    if (!encoded.ok()) {
        out.resize(mark);
        return encoding::coder_failure(encoded.error());
    }
    return ok_status();
}

Status write_record(Connection& conn, types::NodeId id, const types::NodeRecord& record) {
    return put_node_record(conn, id, record.labels, record.properties);
}

using RawRow = kv::Row;

// Steps `stmt` to its end, handing each (key, value) row to `visit` in place.
template <class Visit>
Status visit_rows(sqlite::Statement& stmt, const Visit& visit) {
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
        if (!has_row) return ok_status();
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt.column_blob(0));
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes value, stmt.column_blob(1));
        QM_TRY(visit(key, value));
    }
}

template <class Visit>
Status visit_label_rows(Connection& conn, std::string_view label, const Visit& visit) {
    if (label.empty()) {
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kScanAllSql));
        return visit_rows(*stmt, visit);
    }
    const auto framed = [label](std::string_view before, std::string_view after) {
        std::string text;
        text.reserve(before.size() + label.size() + after.size());
        text.append(before).append(label).append(after);
        return text;
    };
    const std::string first_of_several = framed("", ":");
    const std::string past_first = framed("", ";");
    const std::string later_start = framed(":", "");
    const std::string later_whole = framed(":", ":");
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kScanLabelSql));
    QM_TRY(stmt->bind_text(1, label));
    QM_TRY(stmt->bind_text(2, first_of_several));
    QM_TRY(stmt->bind_text(3, past_first));
    QM_TRY(stmt->bind_text(4, later_start));
    QM_TRY(stmt->bind_text(5, later_whole));
    return visit_rows(*stmt, visit);
}

Result<std::vector<RawRow>> scan_rows(Connection& conn, std::string_view label) {
    std::vector<RawRow> rows;
    QM_TRY(visit_label_rows(conn, label, [&rows](sqlite::Bytes key, sqlite::Bytes value) {
        rows.emplace_back(kv::ByteString(key.begin(), key.end()), kv::ByteString(value.begin(), value.end()));
        return ok_status();
    }));
    return rows;
}

Status validate_new_node(std::span<const std::string> labels, const types::PropertyMap& properties) {
    for (const std::string& label : labels) QM_TRY(validate_name(label));
    for (const auto& [key, value] : properties) QM_TRY(validate_name(key));
    return ok_status();
}

types::NodeRecord new_record(std::span<const std::string> labels, types::PropertyMap properties) {
    types::NodeRecord record{std::vector<std::string>(labels.begin(), labels.end()), std::move(properties)};
    sort_labels(record.labels);
    return record;
}

}  // namespace

Result<types::NodeId> create_node(Connection& conn, std::span<const std::string> labels,
                                  types::PropertyMap properties) {
    QM_TRY(validate_new_node(labels, properties));
    QM_ASSIGN_OR_RETURN(const std::uint64_t raw_id, id::next_node_id(conn));
    const types::NodeId id(raw_id);
    const types::NodeRecord record = new_record(labels, std::move(properties));
    QM_TRY(write_record(conn, id, record));
    // The increment is the read and the write of the count plus one; it also refuses to wrap a full counter.
    for (const std::string& label : record.labels) QM_TRY(stats::increment_label_count(conn, label));
    return id;
}

Result<types::NodeId> NodeCreator::create(std::span<const std::string> labels, const types::PropertyMap& properties) {
    if (checks_keys_) {
        QM_TRY(validate_new_node(labels, properties));
    } else {
        for (const std::string& label : labels) QM_TRY(validate_name(label));
    }
    // At the largest id the counter itself refuses the next one, with its own error.
    if (drawn_ > 0 && first_id_ + drawn_ == std::numeric_limits<std::uint64_t>::max()) QM_TRY(flush());
    if (drawn_ == 0) {
        QM_ASSIGN_OR_RETURN(first_id_, id::next_node_id(*conn_));
    }
    const types::NodeId id(first_id_ + drawn_);
    sorted_labels_.assign(labels.begin(), labels.end());
    sort_labels(sorted_labels_);
    // The row as put_node writes it: the labels joined, then the encoded record.
    const std::size_t label_at = held_bytes_.size();
    const std::string column = join_labels(sorted_labels_);
    QM_TRY(append_record(column, sorted_labels_, properties, held_charge_, held_bytes_));
    const std::size_t record_at = label_at + column.size();
    held_.push_back(HeldRow{id.value, label_at, column.size(), record_at, held_bytes_.size() - record_at});
    if (!holds_rows_) QM_TRY(write_held_rows());
    ++drawn_;
    for (const std::string& label : sorted_labels_) {
        const auto counted = std::find_if(label_counts_.begin(), label_counts_.end(),
                                          [&label](const auto& entry) { return entry.first == label; });
        if (counted != label_counts_.end()) {
            ++counted->second;
        } else {
            label_counts_.emplace_back(label, 1);
        }
    }
    return id;
}

Status NodeCreator::write_held_rows() {
    std::size_t next = 0;
    const auto label_of = [this](const HeldRow& row) {
        return std::string_view(reinterpret_cast<const char*>(held_bytes_.data() + row.label_at), row.label_size);
    };
    const auto record_of = [this](const HeldRow& row) {
        return std::span<const std::uint8_t>(held_bytes_.data() + row.record_at, row.record_size);
    };
    const std::uint64_t writes_before = conn_->node_row_writes();
    for (; held_.size() - next >= kHeldRows; next += kHeldRows) {
        conn_->count_node_row_write();
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(held_rows_sql()));
        int parameter = 1;
        std::uint64_t batch_bytes = 0;
        for (std::size_t at = next; at < next + kHeldRows; ++at) {
            const HeldRow& row = held_[at];
            const kv::Be64 key = kv::encode_be64(row.id);
            QM_TRY(stmt->bind_blob(parameter++, key));
            QM_TRY(stmt->bind_text(parameter++, label_of(row)));
            QM_TRY(stmt->bind_blob_in_place(parameter++, record_of(row)));
            batch_bytes += row.record_size;
        }
        const sqlite::LargeRowCache cache(*conn_, batch_bytes);
        QM_TRY(stmt->run());
    }
    for (; next < held_.size(); ++next) {
        const HeldRow& row = held_[next];
        QM_TRY(put_node(*conn_, kv::encode_be64(row.id), label_of(row), record_of(row)));
    }
    created_.clear();
    for (const HeldRow& row : held_) created_.push_back(CreatedNode{row.id, label_of(row)});
    note_created_nodes(*conn_, writes_before, created_);
    held_.clear();
    held_bytes_.clear();
    // The room of a large row goes with its charge; that of ordinary rows is kept for the next.
    if (held_bytes_.capacity() > kKeptRoom) encoding::Bytes().swap(held_bytes_);
    held_charge_.clear();
    return ok_status();
}

Status NodeCreator::flush() {
    QM_TRY(write_held_rows());
    if (drawn_ > 1) {
        // The first id was drawn through the counter; the rest are taken from it now, where they must follow.
        QM_ASSIGN_OR_RETURN(const std::uint64_t next, id::reserve_node_ids(*conn_, drawn_ - 1));
        if (next != first_id_ + 1) throw InternalError("internal error: node ids drawn while a creator held some");
    }
    drawn_ = 0;
    // One read and one write per label, as its increments would leave it, a full counter refused the same way.
    for (const auto& [label, count] : label_counts_) QM_TRY(stats::add_label_count(*conn_, label, count));
    label_counts_.clear();
    return ok_status();
}


Status add_node_label(Connection& conn, types::NodeId id, std::string_view label) {
    QM_ASSIGN_OR_RETURN(types::NodeRecord record, read_record(conn, id));
    if (std::find(record.labels.begin(), record.labels.end(), label) != record.labels.end()) return ok_status();
    record.labels.emplace_back(label);
    sort_labels(record.labels);
    QM_TRY(write_record(conn, id, record));
    return stats::increment_label_count(conn, label);
}

Status set_node_property(Connection& conn, types::NodeId id, std::string_view key, types::Value value) {
    QM_TRY(validate_name(key));
    QM_ASSIGN_OR_RETURN(types::NodeRecord record, read_record(conn, id));
    if (value.is_null()) {
        record.properties.erase(key);
    } else {
        record.properties.insert_or_assign(std::string(key), std::move(value));
    }
    return write_record(conn, id, record);
}

Status remove_node_property(Connection& conn, types::NodeId id, std::string_view key) {
    QM_ASSIGN_OR_RETURN(types::NodeRecord record, read_record(conn, id));
    record.properties.erase(key);
    return write_record(conn, id, record);
}

Result<types::Node> get_node(Connection& conn, types::NodeId id) {
    QM_ASSIGN_OR_RETURN(types::NodeRecord record, read_record(conn, id));
    return types::Node{id, std::move(record.labels), std::move(record.properties)};
}

Result<std::optional<std::string>> read_label_column(Connection& conn, types::NodeId id) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kLabelColumnSql));
    const kv::Be64 key = kv::encode_be64(id.value);
    QM_TRY(stmt->bind_blob(1, key));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return std::optional<std::string>();
    QM_ASSIGN_OR_RETURN(const std::string_view column, stmt->column_text(0));
    return std::optional<std::string>(std::string(column));
}

Result<bool> list_label_columns(Connection& conn, std::size_t max_columns, std::vector<std::string>& columns) {
    columns.clear();
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement first, conn.cached(kFirstLabelColumnSql));
    QM_ASSIGN_OR_RETURN(bool has_row, first->step());
    if (!has_row) return true;
    QM_ASSIGN_OR_RETURN(const std::string_view first_column, first->column_text(0));
    columns.emplace_back(first_column);
    first->reset();
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement next, conn.cached(kNextLabelColumnSql));
    while (true) {
        next->reset();
        QM_TRY(next->bind_text(1, columns.back()));
        QM_ASSIGN_OR_RETURN(has_row, next->step());
        if (!has_row) return true;
        if (columns.size() == max_columns) return false;
        QM_ASSIGN_OR_RETURN(const std::string_view column, next->column_text(0));
        columns.emplace_back(column);
    }
}

Result<std::optional<std::string>> LabelColumnReader::read(types::NodeId id) {
    if (!is_listed_) {
        QM_ASSIGN_OR_RETURN(const bool is_every, list_label_columns(*conn_, kMaxProbedColumns, columns_));
        if (!is_every) columns_.clear();
        is_listed_ = true;
    }
    if (!columns_.empty()) {
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(kLabelEntrySql));
        const kv::Be64 key = kv::encode_be64(id.value);
        for (const std::string& column : columns_) {
            stmt->reset();
            QM_TRY(stmt->bind_text(1, column));
            QM_TRY(stmt->bind_blob(2, key));
            QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
            if (has_row) return std::optional<std::string>(column);
        }
    }
    return read_label_column(*conn_, id);
}

namespace {

// One column's entries of the label index from some key on, read ahead by one.
struct ColumnEntries {
    sqlite::CachedStatement stmt;
    std::string_view column;
    std::optional<std::uint64_t> next;  // none: past the range

    Status advance(const std::optional<kv::Be64>& last) {
        while (true) {
            QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
            next.reset();
            if (!has_row) return ok_status();
            QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
            // Keys order as their bytes, then the shorter first: the first key not below `last` ends the range.
            if (last && !std::lexicographical_compare(key.begin(), key.end(), last->begin(), last->end())) {
                return ok_status();
            }
            next = kv::decode_be64_exact(key);
            if (next) return ok_status();
        }
    }
};

// visit_label_columns from the label index: the entries of each of a few columns merged in key order.
Status visit_label_entries(Connection& conn, std::span<const std::string> columns, types::NodeId from,
                           std::optional<types::NodeId> to, const LabelColumnVisit& visit) {
    const kv::Be64 first = kv::encode_be64(from.value);
    std::optional<kv::Be64> last;
    if (to) last = kv::encode_be64(to->value);
    std::vector<ColumnEntries> entries;
    entries.reserve(columns.size());
    for (const std::string& column : columns) {
        // A second lease of the statement is a statement of its own.
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kLabelEntriesFromSql));
        QM_TRY(stmt->bind_text(1, column));
        QM_TRY(stmt->bind_blob(2, first));
        entries.push_back(ColumnEntries{std::move(stmt), column, std::nullopt});
        QM_TRY(entries.back().advance(last));
    }
    while (true) {
        ColumnEntries* lowest = nullptr;
        for (ColumnEntries& each : entries) {
            if (each.next && (lowest == nullptr || *each.next < *lowest->next)) lowest = &each;
        }
        if (lowest == nullptr) return ok_status();
        QM_TRY(visit(types::NodeId(*lowest->next), lowest->column));
        QM_TRY(lowest->advance(last));
    }
}

}  // namespace

Status visit_label_columns(Connection& conn, types::NodeId from, std::optional<types::NodeId> to,
                           const LabelColumnVisit& visit) {
    // A range of the node table starts with a seek compared against the rows it passes, which SQLite reads whole
    // where they overflow their pages; where the columns are few, the label index alone gives the same.
    std::vector<std::string> columns;
    QM_ASSIGN_OR_RETURN(const bool is_every, list_label_columns(conn, kMaxProbedColumns, columns));
    if (is_every) return visit_label_entries(conn, columns, from, to, visit);
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kLabelColumnsFromSql));
    const kv::Be64 first = kv::encode_be64(from.value);
    QM_TRY(stmt->bind_blob(1, first));
    const kv::Be64 last = kv::encode_be64(to ? to->value : 0);
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return ok_status();
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
        // Keys order as their bytes, then the shorter first: the first key not below `to`'s ends the range.
        if (to && !std::lexicographical_compare(key.begin(), key.end(), last.begin(), last.end())) return ok_status();
        const std::optional<std::uint64_t> id = kv::decode_be64_exact(key);
        if (!id) continue;
        QM_ASSIGN_OR_RETURN(const std::string_view column, stmt->column_text(1));
        QM_TRY(visit(types::NodeId(*id), column));
    }
}

Result<types::Node> decode_node(types::NodeId id, std::span<const std::uint8_t> record) {
    QM_ASSIGN_OR_RETURN(types::NodeRecord decoded, decode_record(record));
    return types::Node{id, std::move(decoded.labels), std::move(decoded.properties)};
}

Status put_node(Connection& conn, NodeKey key, std::string_view label_column, std::span<const std::uint8_t> value) {
    conn.count_node_row_write();
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kPutNodeSql));
    QM_TRY(stmt->bind_blob(1, key));
    QM_TRY(stmt->bind_text(2, label_column));
    // In place: the record outlives the statement's lease, which ends with this call.
    QM_TRY(stmt->bind_blob_in_place(3, value));
    const sqlite::LargeRowCache cache(conn, value.size());
    return stmt->run();
}

Status put_node_record(Connection& conn, types::NodeId id, const std::vector<std::string>& labels,
                       const types::PropertyMap& properties) {
    sqlite::HeldRowBytes held(conn);
    encoding::Bytes bytes;
    QM_TRY(append_record({}, labels, properties, held, bytes));
    return put_node(conn, kv::encode_be64(id.value), join_labels(labels), bytes);
}

Status rewrite_node_properties(Connection& conn, types::NodeId id, const std::vector<std::string>& labels,
                               const types::PropertyMap& properties) {
    sqlite::HeldRowBytes held(conn);
    encoding::Bytes bytes;
    QM_TRY(append_record({}, labels, properties, held, bytes));
    return rewrite_node_record(conn, id, bytes);
}

Status rewrite_node_record(Connection& conn, types::NodeId id, std::span<const std::uint8_t> value) {
    // Counts no node row write: the row keeps its key and label column, all that says which nodes exist and
    // which labels they carry.
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kRewriteRecordSql));
    const kv::Be64 key = kv::encode_be64(id.value);
    QM_TRY(stmt->bind_blob(1, key));
    QM_TRY(stmt->bind_blob_in_place(2, value));
    {
        const sqlite::LargeRowCache cache(conn, value.size());
        QM_TRY(stmt->run());
    }
    if (conn.changes() == 0) return types::GraphError::node_not_found(id);
    return ok_status();
}

Result<std::vector<types::Node>> find_nodes_by_label(Connection& conn, std::string_view label) {
    QM_ASSIGN_OR_RETURN(const std::vector<RawRow> rows, scan_rows(conn, label));
    std::vector<types::Node> nodes;
    nodes.reserve(rows.size());
    for (const auto& [key, value] : rows) {
        QM_ASSIGN_OR_RETURN(types::NodeRecord record, decode_record(value));
        const std::optional<std::uint64_t> id = kv::decode_be64_prefix(key);
        if (!id) return types::GraphError::serialization("", "corrupt node key bytes");
        nodes.push_back(types::Node{types::NodeId(*id), std::move(record.labels), std::move(record.properties)});
    }
    return nodes;
}

Result<std::vector<kv::Row>> find_node_rows_by_label(Connection& conn, std::string_view label) {
    return scan_rows(conn, label);
}

Status visit_node_rows_by_label(Connection& conn, std::string_view label, const NodeRowVisit& visit) {
    return visit_label_rows(conn, label, [&visit](sqlite::Bytes key, sqlite::Bytes value) -> Status {
        const std::optional<std::uint64_t> id = kv::decode_be64_prefix(key);
        if (!id) return types::GraphError::serialization("", "corrupt node key bytes");
        return visit(types::NodeId(*id), value);
    });
}

}  // namespace quillmere::storage::node
