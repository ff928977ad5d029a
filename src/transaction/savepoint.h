// One statement of an open transaction as an atomic step: a savepoint taken before its work, released when the
// work succeeds and rolled back to when it fails, so that a failed statement leaves the transaction as it found
// it, open for the statements that follow. What the handle keeps beside the file rolls back with it: the index
// generation rises again when the undone work changed an index, and the connection counts the undoing
// (Connection::count_statement_undone), which drops what its keepers learned over the undone work.
#pragma once

#include <cstdint>
#include <type_traits>

#include "storage/sqlite/connection.h"
#include "transaction/index_generation.h"
#include "types/result.h"

namespace quillmere::transaction {

class StatementSavepoint {
  public:
    // Sends "SAVEPOINT". Precondition: a transaction is open on `conn`, so the savepoint nests in it and its
    // release commits nothing. The savepoint borrows `conn` and `generation`, which must outlive it.
    [[nodiscard]] static Result<StatementSavepoint> open(storage::sqlite::Connection& conn,
                                                         IndexGeneration& generation);

    StatementSavepoint(StatementSavepoint&& other) noexcept;
    StatementSavepoint& operator=(StatementSavepoint&&) = delete;
    // One owner ends the savepoint; a copy would end it twice.
    StatementSavepoint(const StatementSavepoint&) = delete;
    StatementSavepoint& operator=(const StatementSavepoint&) = delete;
    // Rolls back to the savepoint when it was neither released nor rolled back (the work threw).
    ~StatementSavepoint();

    // Keeps the work done since the savepoint. When RELEASE fails the work is rolled back and the error returned.
    [[nodiscard]] Status release();

    // Undoes the work done since the savepoint and removes it. Failures are not reported: when SQLite has
    // already ended the whole transaction (an interrupted write, a full disk), no savepoint is left to undo.
    void roll_back();

  private:
    StatementSavepoint(storage::sqlite::Connection& conn, IndexGeneration& generation)
        : conn_(&conn), generation_(&generation), generation_at_start_(generation.current()) {}

    storage::sqlite::Connection* conn_;
    IndexGeneration* generation_;
    std::uint64_t generation_at_start_;
    bool finished_ = false;
};

// Runs `unit` (a callable returning a Status or a Result) as one atomic step of the transaction open on `conn`
// and returns its outcome; on failure nothing it wrote stays. A failure to take or release the savepoint is
// returned in place of the outcome.
template <class Unit>
std::invoke_result_t<Unit&> run_atomic(storage::sqlite::Connection& conn, IndexGeneration& generation, Unit&& unit) {
    QM_ASSIGN_OR_RETURN(StatementSavepoint savepoint, StatementSavepoint::open(conn, generation));
    std::invoke_result_t<Unit&> outcome = unit();
    if (!outcome.ok()) {
        savepoint.roll_back();
        return outcome;
    }
    QM_TRY(savepoint.release());
    return outcome;
}

}  // namespace quillmere::transaction
