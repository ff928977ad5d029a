// The index entry cursor: a key range of one index table read a page of keys at a time.
#include "storage/index/entry_cursor.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "storage/encoding/value_codec.h"
#include "storage/encoding/writer.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/kv/node_rows.h"
#include "storage/sqlite/statement.h"

namespace quillmere::storage::index {

namespace {

std::string page_sql(const std::string& table, IndexEntryCursor::Rows rows, bool is_first, bool is_bounded) {
    std::string sql;
    if (rows == IndexEntryCursor::Rows::WithNodeRows) {
        // The node's key is the entry's last 8 bytes; LEFT JOIN keeps an entry whose node has no row.
        sql = "SELECT i.key, n.value FROM \"" + table + "\" AS i LEFT JOIN nodes AS n ON n.key = substr(i.key, -8) ";
    } else {
        sql = "SELECT i.key FROM \"" + table + "\" AS i ";
    }
    sql += is_first ? "WHERE i.key >= ?1" : "WHERE i.key > ?1";
    if (is_bounded) sql += " AND i.key < ?2";
    // A first page is always of the first page's size, written into its text: one parameter fewer to bind.
    sql += is_first ? " ORDER BY i.key LIMIT " + std::to_string(IndexEntryCursor::kFirstPageRows)
                    : std::string(" ORDER BY i.key LIMIT ?3");
    return sql;
}

}  // namespace

IndexEntryCursor::IndexEntryCursor(sqlite::Connection& conn, const std::string& table,
                                   std::vector<std::uint8_t> prefix, Rows rows)
    : conn_(&conn), table_(table), rows_(rows), prefix_(std::move(prefix)) {
    set_bound();
}

void IndexEntryCursor::set_bound() {
    // The range's end: the prefix without its trailing 0xFF bytes, its last byte raised by one.
    bound_.assign(prefix_.begin(), prefix_.end());
    while (!bound_.empty() && bound_.back() == 0xFF) bound_.pop_back();
    if (!bound_.empty()) ++bound_.back();
    const bool is_bounded = !bound_.empty();
    if (!first_sql_.empty() && is_bounded == is_sql_bounded_) return;
    is_sql_bounded_ = is_bounded;
    first_sql_ = page_sql(table_, rows_, true, is_bounded);
    next_sql_ = page_sql(table_, rows_, false, is_bounded);
}

void IndexEntryCursor::fail(Status status) {
    is_range_held_ = false;
    status_ = std::move(status);
    is_valid_ = false;
}

void IndexEntryCursor::seek(std::span<const std::uint8_t> prefix) {
    if (is_range_held_ && std::ranges::equal(prefix, prefix_) && is_current() &&
        seen_version_ == conn_->open_data_version()) {
        // The same range, over the same data: its page gives it again.
        status_ = ok_status();
        at_ = 0;
        is_valid_ = !ids_.empty();
        return;
    }
    prefix_.assign(prefix.begin(), prefix.end());
    set_bound();
    seek_to_first();
}

void IndexEntryCursor::seek_to_first() {
    status_ = ok_status();
    is_range_held_ = false;
    has_read_ = false;
    is_done_ = false;
    page_rows_ = kFirstPageRows;
    ids_.clear();
    at_ = 0;
    settle();
}

bool IndexEntryCursor::is_current() const { return sqlite::WriteMark::of(*conn_) == seen_; }

std::optional<std::span<const std::uint8_t>> IndexEntryCursor::node_row() const {
    if (!has_row_[at_]) return std::nullopt;
    const std::size_t begin = at_ == 0 ? 0 : row_ends_[at_ - 1];
    return std::span<const std::uint8_t>(row_bytes_.data() + begin, row_ends_[at_] - begin);
}

void IndexEntryCursor::next() {
    ++at_;
    if (!is_current()) {
        // Read on from the entry just given.
        const std::size_t begin = at_ >= 2 ? key_ends_[at_ - 2] : 0;
        after_.assign(key_bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                      key_bytes_.begin() + static_cast<std::ptrdiff_t>(key_ends_[at_ - 1]));
        has_read_ = true;
        is_done_ = false;
        is_range_held_ = false;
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
    const bool is_first_page = !has_read_;
    is_range_held_ = false;
    key_bytes_.clear();
    key_ends_.clear();
    ids_.clear();
    row_bytes_.clear();
    row_ends_.clear();
    has_row_.clear();
    at_ = 0;
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(has_read_ ? next_sql_ : first_sql_));
    // The prefix and the bound stay put while the page is read (the statement is reset when `stmt` drops); the
    // last key read moves on as rows come, so it is bound as a copy.
    if (has_read_) {
        QM_TRY(stmt->bind_blob(1, after_));
    } else {
        QM_TRY(stmt->bind_blob_in_place(1, prefix_));
    }
    if (!bound_.empty()) QM_TRY(stmt->bind_blob_in_place(2, bound_));
    if (has_read_) QM_TRY(stmt->bind_int64(3, static_cast<std::int64_t>(page_rows_)));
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
        if (rows_ == Rows::WithNodeRows) {
            QM_ASSIGN_OR_RETURN(const std::optional<sqlite::Bytes> row, stmt->column_blob_or_null(1));
            if (row) row_bytes_.insert(row_bytes_.end(), row->begin(), row->end());
            row_ends_.push_back(row_bytes_.size());
            has_row_.push_back(row.has_value());
        }
    }
    is_done_ = stepped < page_rows_;
    page_rows_ = std::min(page_rows_ * 4, kMaxPageRows);
    seen_ = sqlite::WriteMark::of(*conn_);
    // Outside a transaction there is no version, and nothing is given again.
    seen_version_ = conn_->open_data_version();
    is_range_held_ = is_first_page && is_done_ && seen_version_.has_value();
    return ok_status();
}

FirstValueKinds::FirstValueKinds(sqlite::Connection& conn, const std::string& table)
    : conn_(&conn), sql_("SELECT 1 FROM \"" + table + "\" WHERE key >= ?1 AND key < ?2 LIMIT 1"),
      fact_key_(table + std::string(2, '\0')) {}

const std::string& FirstValueKinds::fact_key(types::Value::Kind kind) {
    fact_key_.back() = static_cast<char>('a' + static_cast<int>(kind));
    return fact_key_;
}

std::optional<bool> FirstValueKinds::remembered(types::Value::Kind kind) {
    if (const sqlite::WriteMark now = sqlite::WriteMark::of(*conn_); now != seen_) {
        answers_.fill(Answer::Unknown);
        seen_ = now;
    }
    Answer& answer = answers_[static_cast<std::size_t>(kind)];
    if (answer == Answer::Unknown) {
        // The connection keeps what an earlier statement learned while the data stays as it was then.
        if (kv::KeptFacts* kept = kv::KeptFacts::current(*conn_)) {
            if (const std::optional<bool> fact = kept->find(fact_key(kind))) {
                answer = *fact ? Answer::Held : Answer::Absent;
            }
        }
    }
    if (answer == Answer::Unknown) return std::nullopt;
    return answer == Answer::Held;
}

Result<bool> FirstValueKinds::holds(types::Value::Kind kind) {
    if (const std::optional<bool> known = remembered(kind)) return *known;
    // Every value but null is stored behind the one-entry map naming its kind; entries never hold null.
    prefix_.clear();
    encoding::Writer(prefix_).write_variant_key(types::name_of(kind));
    bound_ = prefix_;
    ++bound_.back();  // the name is a short string: its last byte is no 0xFF
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(sql_));
    QM_TRY(stmt->bind_blob(1, prefix_));
    QM_TRY(stmt->bind_blob(2, bound_));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    answers_[static_cast<std::size_t>(kind)] = has_row ? Answer::Held : Answer::Absent;
    if (kv::KeptFacts* kept = kv::KeptFacts::current(*conn_)) {
        kept->keep(fact_key(kind), has_row);
    }
    return has_row;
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

}  // namespace quillmere::storage::index
