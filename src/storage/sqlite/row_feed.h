// Rows handed to a callback from inside SQLite's own loop over a statement, instead of one sqlite3_step per row:
// a pass over many rows then costs SQLite's work on each row and the callback, not a return to the caller and a
// column lookup per value. The statement names the function in its WHERE clause, last, as
// `qm_row_feed(?1, <columns>)`; SQLite calls it on each row the rest of the clause lets through, in the order the
// scan gives them. The function is registered on every connection and refuses to run without the feed that
// feed_rows binds to ?1 (a pointer no SQL text can make), so SQL from anywhere else cannot reach it.
#pragma once

#include <exception>
#include <span>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "storage/sqlite/statement.h"
#include "types/result.h"

namespace quillmere::storage::sqlite {

// Registers the feed's SQL function on `db`; SQLite's result code.
int register_row_feed(sqlite3* db);

// The values of one fed row, in the order the statement names them, valid during the call only.
class FedRow {
  public:
    FedRow(sqlite3_value** values, std::span<const std::string_view> names) : values_(values), names_(names) {}

    // The blob at `index`; a value of another type is the statement-layer error a column read gives, naming
    // the column by `names`.
    [[nodiscard]] Result<Bytes> blob(std::size_t index) const {
        sqlite3_value* const value = values_[index];
        if (sqlite3_value_type(value) != SQLITE_BLOB) {
            return column_type_error(static_cast<ColumnType>(sqlite3_value_type(value)), index, names_[index],
                                     ColumnType::Blob);
        }
        return blob_bytes(value);
    }

  private:

    sqlite3_value** values_;
    std::span<const std::string_view> names_;
};

namespace row_feed_detail {
// What the statement's ?1 points at while feed_rows runs it.
struct Feed {
    bool (*call)(void* visit, const FedRow& row);  // true: stop the scan
    void* visit;
    std::span<const std::string_view> names;
    std::exception_ptr thrown;  // what `call` threw, thrown again once SQLite has left the statement
};
Result<bool> run(Statement& stmt, Feed& feed);
}  // namespace row_feed_detail

// The error of a scan whose rows had to come in its order and did not (feed_rows gave false).
types::GraphError unordered_feed_error();

// Runs `stmt` (its other parameters bound), calling `read(const FedRow&)` on each row; `read` gives true to stop
// the scan there, or the error that stops it and is returned. `names` name the fed columns, for errors. True
// when the rows were fed in the order the statement names; false where it sorted them (they were then fed before
// they were in its order). SQLite's failures (an interrupt among them) are returned; an exception `read` throws
// is thrown again from here, after SQLite has left the statement. The statement stays where it stopped until it
// is reset.
template <class Read>
[[nodiscard]] Result<bool> feed_rows(Statement& stmt, std::span<const std::string_view> names, Read&& read) {
    Status failed = ok_status();
    auto visit = [&](const FedRow& row) -> bool {
        Result<bool> stop = read(row);
        if (stop.ok()) return *stop;
        failed = std::move(stop).error();
        return true;
    };
    using Visit = decltype(visit);
    row_feed_detail::Feed feed{
        [](void* callable, const FedRow& row) -> bool { return (*static_cast<Visit*>(callable))(row); }, &visit,
        names, {}};
    QM_ASSIGN_OR_RETURN(const bool is_in_order, row_feed_detail::run(stmt, feed));
    QM_TRY(failed);
    return is_in_order;
}

}  // namespace quillmere::storage::sqlite
