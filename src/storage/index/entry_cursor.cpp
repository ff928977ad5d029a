// The index entry cursor: a key range of one index table read a page of keys at a time.
#include "storage/index/entry_cursor.h"

#include <algorithm>
#include <utility>

#include <sqlite3.h>

#include "storage/encoding/value_codec.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::storage::index {

namespace {

std::string page_sql(const std::string& table, bool is_first, bool is_bounded) {
    std::string sql = "SELECT key FROM \"" + table + "\" WHERE key ";
    sql += is_first ? ">= ?1" : "> ?1";
    if (is_bounded) sql += " AND key < ?2";
    sql += " ORDER BY key LIMIT ?3";
    return sql;
}

}  // namespace

IndexEntryCursor::IndexEntryCursor(sqlite::Connection& conn, const std::string& table,
                                   std::vector<std::uint8_t> prefix)
    : conn_(&conn), prefix_(std::move(prefix)), bound_(kv::prefix_upper_bound(prefix_)) {
    first_sql_ = page_sql(table, true, bound_.has_value());
    next_sql_ = page_sql(table, false, bound_.has_value());
}

void IndexEntryCursor::fail(Status status) {
    status_ = std::move(status);
    is_valid_ = false;
}

void IndexEntryCursor::seek_to_first() {
    status_ = ok_status();
    has_read_ = false;
    is_done_ = false;
    page_rows_ = kFirstPageRows;
    ids_.clear();
    at_ = 0;
    settle();
}

void IndexEntryCursor::next() {
    ++at_;
    const bool has_changed = sqlite3_total_changes64(conn_->handle()) != seen_changes_ ||
                             conn_->rollback_count() != seen_rollbacks_;
    if (has_changed) {
        // Read on from the entry just given.
        const std::size_t begin = at_ >= 2 ? key_ends_[at_ - 2] : 0;
        after_.assign(key_bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                      key_bytes_.begin() + static_cast<std::ptrdiff_t>(key_ends_[at_ - 1]));
        has_read_ = true;
        is_done_ = false;
        ids_.clear();
        at_ = 0;
    }
    settle();
}

void IndexEntryCursor::settle() {
    while (at_ == ids_.size()) {
        if (is_done_) {
            is_valid_ = false;
            return;
        }
        if (Status read = read_page(); !read.ok()) return fail(std::move(read));
    }
    is_valid_ = true;
}

Status IndexEntryCursor::read_page() {
    key_bytes_.clear();
    key_ends_.clear();
    ids_.clear();
    at_ = 0;
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(has_read_ ? next_sql_ : first_sql_));
    const std::vector<std::uint8_t>& from = has_read_ ? after_ : prefix_;
    QM_TRY(stmt->bind_blob(1, from));
    if (bound_) QM_TRY(stmt->bind_blob(2, *bound_));
    QM_TRY(stmt->bind_int64(3, static_cast<std::int64_t>(page_rows_)));
    std::size_t stepped = 0;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) break;
        ++stepped;
        ++rows_read_;
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
        after_.assign(key.begin(), key.end());
        has_read_ = true;
        if (key.size() < 8) continue;
        key_bytes_.insert(key_bytes_.end(), key.begin(), key.end());
        key_ends_.push_back(key_bytes_.size());
        ids_.push_back(types::NodeId(*kv::decode_be64_exact(key.subspan(key.size() - 8))));
    }
    is_done_ = stepped < page_rows_;
    page_rows_ = std::min(page_rows_ * 4, kMaxPageRows);
    seen_changes_ = sqlite3_total_changes64(conn_->handle());
    seen_rollbacks_ = conn_->rollback_count();
    return ok_status();
}

Result<IndexEntryCursor> open_prefix_cursor(sqlite::Connection& conn, std::string_view label,
                                            std::span<const std::string> properties,
                                            std::span<const types::Value> values) {
    if (values.size() > properties.size()) {
        return types::GraphError::invalid_index("prefix length exceeds index width");
    }
    QM_ASSIGN_OR_RETURN(const std::string table, resolve_index_table(conn, label, properties));
    KeyBytes prefix;
    for (const types::Value& value : values) QM_TRY(encoding::encode_value(value, prefix));
    return IndexEntryCursor(conn, table, std::move(prefix));
}

Result<std::vector<IndexEntryCursor>> open_prefix_cursors(sqlite::Connection& conn, std::string_view label,
                                                          std::span<const std::string> properties,
                                                          std::span<const std::vector<types::Value>> probes) {
    std::vector<IndexEntryCursor> cursors;
    if (probes.empty()) return cursors;
    for (const std::vector<types::Value>& values : probes) {
        if (values.size() > properties.size()) {
            return types::GraphError::invalid_index("prefix length exceeds index width");
        }
    }
    QM_ASSIGN_OR_RETURN(const std::string table, resolve_index_table(conn, label, properties));
    cursors.reserve(probes.size());
    for (const std::vector<types::Value>& values : probes) {
        KeyBytes prefix;
        for (const types::Value& value : values) QM_TRY(encoding::encode_value(value, prefix));
        cursors.emplace_back(conn, table, std::move(prefix));
    }
    return cursors;
}

}  // namespace quillmere::storage::index
