// The label cursor: the label's columns listed by index probes, each column's key range read a page at a time,
// the ranges merged by key.
#include "storage/node/label_cursor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/kv/be64.h"
#include "storage/node/node_table_pass.h"

namespace quillmere::storage::node {

namespace {

constexpr sqlite::StaticSql kUpperKeySql{"SELECT max(key) FROM nodes"};
constexpr sqlite::StaticSql kNextColumnSql{"SELECT label FROM nodes WHERE label > ?1 ORDER BY label LIMIT 1"};
constexpr sqlite::StaticSql kColumnPageSql{
    "SELECT key, value FROM nodes WHERE label = ?1 AND key > ?2 AND key <= ?3 ORDER BY key LIMIT ?4"};
// The scans over every node bound their keys from below only: SQLite tests an upper bound on a table's key by
// comparing whole records, which reads every page a large record runs on to; the cursor stops at upper_key_
// itself (?2 is bound and unused).
constexpr sqlite::StaticSql kAllPageSql{"SELECT key, label, value FROM nodes WHERE key > ?1 ORDER BY key LIMIT ?3"};
// The same without the records: a column's keys are read from the label index alone, and over every node only the
// leading columns of each row, never the pages a large record runs on to.
constexpr sqlite::StaticSql kColumnKeysSql{
    "SELECT key FROM nodes WHERE label = ?1 AND key > ?2 AND key <= ?3 ORDER BY key LIMIT ?4"};
constexpr sqlite::StaticSql kAllKeysSql{"SELECT key, label FROM nodes WHERE key > ?1 ORDER BY key LIMIT ?3"};
// The first pages over every node start at the first row without a seek, which compares whole records as well
// (?1 and ?2 are bound and unused).
constexpr sqlite::StaticSql kAllFirstPageSql{"SELECT key, label, value FROM nodes ORDER BY key LIMIT ?3"};
constexpr sqlite::StaticSql kAllFirstKeysSql{"SELECT key, label FROM nodes ORDER BY key LIMIT ?3"};

// SQLite's order of two BLOBs: by their bytes, then the shorter first.
bool key_less(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
    const std::size_t common = std::min(left.size(), right.size());
    const int order = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    return order != 0 ? order < 0 : left.size() < right.size();
}

}  // namespace

void NodeLabelCursor::fail(Status status) {
    status_ = std::move(status);
    is_valid_ = false;
}

std::span<const std::uint8_t> NodeLabelCursor::record() const {
    const Arm& arm = arms_[current_];
    const Entry& entry = arm.entries[arm.at];
    return {arm.bytes.data() + entry.value_at, entry.value_size};
}

std::string_view NodeLabelCursor::label_column() const {
    if (!is_scanning_all_) return arms_[current_].column;
    const std::span<const std::uint8_t> held = record();
    return {reinterpret_cast<const char*>(held.data()), held.size()};
}

Result<types::Node> NodeLabelCursor::node() const {
    Result<types::NodeRecord> record = encoding::decode_node_record(this->record());
    if (!record.ok()) return encoding::coder_failure(record.error());
    return types::Node{id_, std::move(record->labels), std::move(record->properties)};
}

void NodeLabelCursor::seek_to_first() {
    status_ = ok_status();
    is_valid_ = false;
    last_key_.clear();
    arms_.clear();
    {
        Result<sqlite::CachedStatement> stmt = conn_->cached(kUpperKeySql);
        if (!stmt.ok()) return fail(Status(stmt.error()));
        Result<bool> has_row = (*stmt)->step();
        ++rows_read_;
        if (!has_row.ok()) return fail(Status(has_row.error()));
        has_upper_key_ = *has_row && (*stmt)->column_type(0) != sqlite::ColumnType::Null;
        if (!has_upper_key_) return;
        Result<sqlite::Bytes> key = (*stmt)->column_blob(0);
        if (!key.ok()) return fail(Status(key.error()));
        upper_key_.assign(key->begin(), key->end());
    }
    if (!is_choice_made_) {
        // A label-index range searches the node table per row only to read the record.
        Result<bool> wide = reads_records_ ? is_wide_label(*conn_, label_) : Result<bool>(false);
        if (!wide.ok()) return fail(Status(wide.error()));
        prefers_all_ = *wide;
        is_choice_made_ = true;
    }
    if (Status opened = open_arms(); !opened.ok()) return fail(std::move(opened));
    settle();
}

void NodeLabelCursor::next() {
    ++arms_[current_].at;
    Status read = sqlite::WriteMark::of(*conn_) != seen_ ? open_arms() : refill(arms_[current_]);
    if (!read.ok()) return fail(std::move(read));
    settle();
}

Status NodeLabelCursor::list_columns(std::vector<std::string>& columns, bool& is_too_many) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(kNextColumnSql));
    std::string previous;
    for (std::size_t probes = 0;; ++probes) {
        if (probes == kMaxColumnProbes) {
            is_too_many = true;
            return ok_status();
        }
        stmt->reset();
        QM_TRY(stmt->bind_text(1, previous));
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        ++rows_read_;
        if (!has_row) return ok_status();
        QM_ASSIGN_OR_RETURN(const std::string_view column, stmt->column_text(0));
        previous.assign(column);
        if (!column_holds_label(previous, label_)) continue;
        if (columns.size() == kMaxColumns) {
            is_too_many = true;
            return ok_status();
        }
        columns.push_back(previous);
    }
}

Status NodeLabelCursor::open_arms() {
    arms_.clear();
    is_scanning_all_ = label_.empty();
    if (!is_scanning_all_ && !prefers_all_) {
        std::vector<std::string> columns;
        bool is_too_many = false;
        QM_TRY(list_columns(columns, is_too_many));
        is_scanning_all_ = is_too_many;
        if (!is_too_many) {
            arms_.resize(columns.size());
            for (std::size_t at = 0; at < columns.size(); ++at) arms_[at].column = std::move(columns[at]);
        }
    }
    is_scanning_all_ = is_scanning_all_ || prefers_all_;
    if (is_scanning_all_) arms_.resize(1);
    for (Arm& arm : arms_) {
        arm.after = last_key_;
        // A row without its record is a key and a label column: a first page of many costs little.
        if (!reads_records_) arm.page_rows = kFirstKeyPageRows;
        QM_TRY(refill(arm));
    }
    seen_ = sqlite::WriteMark::of(*conn_);
    return ok_status();
}

Status NodeLabelCursor::refill(Arm& arm) {
    // A page over every node may hold no row of the label; read on until one does or the range ends.
    while (arm.at == arm.entries.size() && !arm.is_done) QM_TRY(read_page(arm));
    return ok_status();
}

Status NodeLabelCursor::read_page(Arm& arm) {
    arm.bytes.clear();
    arm.entries.clear();
    arm.at = 0;
    const bool is_first = arm.after.empty();
    const sqlite::StaticSql& sql =
        is_scanning_all_ ? (reads_records_ ? (is_first ? kAllFirstPageSql : kAllPageSql)
                                           : (is_first ? kAllFirstKeysSql : kAllKeysSql))
                         : (reads_records_ ? kColumnPageSql : kColumnKeysSql);
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(sql));
    int param = 1;
    if (!is_scanning_all_) QM_TRY(stmt->bind_text(param++, arm.column));
    QM_TRY(stmt->bind_blob(param++, arm.after));
    QM_TRY(stmt->bind_blob(param++, upper_key_));
    QM_TRY(stmt->bind_int64(param, static_cast<std::int64_t>(arm.page_rows)));
    const int value_column = is_scanning_all_ ? 2 : 1;
    std::size_t stepped = 0;
    bool is_full = false;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) break;
        ++stepped;
        ++rows_read_;
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
        if (is_scanning_all_ && key_less(upper_key_, key)) {
            arm.is_done = true;
            return ok_status();
        }
        arm.after.assign(key.begin(), key.end());
        bool is_wanted = true;
        std::string_view column;
        if (is_scanning_all_ && (!label_.empty() || !reads_records_)) {
            QM_ASSIGN_OR_RETURN(column, stmt->column_text(1));
            is_wanted = column_holds_label(column, label_);
        }
        if (is_wanted) {
            // Without records, a row over every node keeps its label column in the record's place.
            sqlite::Bytes value(reinterpret_cast<const std::uint8_t*>(column.data()), column.size());
            if (reads_records_) {
                QM_ASSIGN_OR_RETURN(value, stmt->column_blob(value_column));
            }
            const Entry entry{arm.bytes.size(), key.size(), arm.bytes.size() + key.size(), value.size()};
            arm.bytes.insert(arm.bytes.end(), key.begin(), key.end());
            arm.bytes.insert(arm.bytes.end(), value.begin(), value.end());
            arm.entries.push_back(entry);
        }
        if (arm.bytes.size() >= kMaxPageBytes) {
            is_full = true;
            break;
        }
    }
    arm.is_done = !is_full && stepped < arm.page_rows;
    arm.page_rows = std::min(arm.page_rows * 4, kMaxPageRows);
    return ok_status();
}

void NodeLabelCursor::settle() {
    const auto key_of = [](const Arm& arm) {
        const Entry& entry = arm.entries[arm.at];
        return std::span<const std::uint8_t>(arm.bytes.data() + entry.key_at, entry.key_size);
    };
    std::optional<std::size_t> best;
    for (std::size_t at = 0; at < arms_.size(); ++at) {
        const Arm& arm = arms_[at];
        if (arm.at == arm.entries.size()) continue;
        if (!best || key_less(key_of(arm), key_of(arms_[*best]))) best = at;
    }
    if (!best) {
        is_valid_ = false;
        return;
    }
    current_ = *best;
    const std::span<const std::uint8_t> key = key_of(arms_[current_]);
    const std::optional<std::uint64_t> id = kv::decode_be64_prefix(key);
    if (!id) return fail(types::GraphError::serialization("", "corrupt node key bytes"));
    id_ = types::NodeId(*id);
    last_key_.assign(key.begin(), key.end());
    is_valid_ = true;
}

}  // namespace quillmere::storage::node
