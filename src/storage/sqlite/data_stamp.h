// What a connection learned of the stored data, kept from one use to the next, holds only while the data it came
// from is unchanged. A keeper holds a DataStamp beside what it keeps, notes on it when it learns something, and
// renews it before each use: the renewal answers whether what was learned still holds. Every keeper of the engine
// decides it this way, from the counters the connection owns (connection.h); a reader that lives within one
// statement compares a WriteMark instead.
#pragma once

#include <cstdint>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::sqlite {

// Whose commits a stamp watches, and where it reads them.
enum class Commits : std::uint8_t {
    // Every commit to the file, this connection's and others', as the open transaction took them up
    // (Connection::open_data_version, no statement stepped). Outside a transaction nothing is current.
    Every,
    // Commits by other connections only, read now (Connection::others_data_version, a statement stepped): for a
    // keeper that holds what it learned outside transactions too, and is told of this connection's writes itself.
    ByOthers,
};

// Which writes of the connection itself make what was learned stale.
enum class OwnWrites : std::uint8_t {
    Any,    // every row it inserts, updates or deletes, rolled back or not (sqlite3_total_changes64)
    Noted,  // none counted here: the keeper is told of the writes that matter and forgets those parts itself
};

struct StampRule {
    Commits commits;
    OwnWrites writes;
};

// What the stored data looked like to a connection when something was learned of it. What was learned stops
// holding when a commit of the kind the rule watches is seen, when the connection writes what the rule counts
// (unless every transaction that wrote has been rolled back since: the data is then as it was), and, when it was
// learned while the connection held uncommitted writes of its own (what was learned may show them), when the
// transaction is rolled back or a statement savepoint is undone. Learned over writes that
// were then committed, it holds through later rollbacks. A stamp is used with one connection, by one thread.
class DataStamp {
  public:
    // A stamp under which nothing holds until it is renewed.
    explicit DataStamp(StampRule rule) : rule_(rule) {}

    // Whether what was learned under the stamp still holds now, then the stamp brought to now (what was learned
    // since no longer counts as learned over own writes once those were committed). False for a stamp never
    // renewed, and under Commits::Every outside a transaction, where the stamp is left unset: nothing is to be kept.
    // Errors: those of reading the data version under Commits::ByOthers (the stamp is then unset).
    [[nodiscard]] Result<bool> renew(Connection& conn);

    // Notes that something is learned now, under the stamp as last renewed.
    void note_learned(const Connection& conn) { is_over_own_writes_ = is_over_own_writes_ || conn.holds_write_lock(); }

    // False until a renewal succeeds, and after one under Commits::Every outside a transaction.
    bool is_set() const { return is_set_; }
    // Whether something was learned under the stamp while the connection may have held uncommitted writes.
    bool is_over_own_writes() const { return is_over_own_writes_; }

  private:
    StampRule rule_;
    bool is_set_ = false;
    bool is_over_own_writes_ = false;
    std::int64_t data_version_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t rollbacks_ = 0;
    std::uint64_t commits_ = 0;  // the connection's own commits
    std::uint64_t statements_undone_ = 0;
};

// The connection's own writes and undoings so far, for a reader that lives within the run of one statement,
// whose snapshot no commit moves: what it read ahead may have changed once the mark it took differs from the
// connection's. Every row the connection writes counts (sqlite3_total_changes64), and every rollback, whether or
// not it undid anything: it ends the snapshot the reader read. Cheap enough for every row.
struct WriteMark {
    std::int64_t changes = -1;  // a mark never taken differs from every mark of a connection
    std::uint64_t rollbacks = 0;
    std::uint64_t statements_undone = 0;

    static WriteMark of(const Connection& conn);
    friend bool operator==(const WriteMark&, const WriteMark&) = default;
};

}  // namespace quillmere::storage::sqlite
