// The index generation of a database handle: a counter that is part of every cached plan's key, raised
// whenever the set of indexes a plan may rely on can have changed, so that no plan outlives the indexes it
// was made for. It rises after an index is created or dropped, once more when the transaction that did so
// is rolled back (the index change is undone), and when the file's schema cookie moved since the handle last
// looked (another handle or process changed the schema).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::transaction {

class IndexGeneration {
  public:
    IndexGeneration() = default;
    // Shared by reference between the handle and its transactions; a copy would be a different counter.
    IndexGeneration(const IndexGeneration&) = delete;
    IndexGeneration& operator=(const IndexGeneration&) = delete;

    // The current value (an atomic load), the plan-cache key part.
    std::uint64_t current() const { return value_.load(std::memory_order_acquire); }

    // Call after an index was created or dropped inside the open transaction: raises the generation by one
    // and remembers that this transaction changed an index.
    void raise_for_index_change();

    // Call when the open transaction ends: a rollback after an index change raises the generation once more.
    void end_transaction(bool committed);

    // Reads the schema cookie ("PRAGMA schema_version") and raises the generation when it differs from the
    // value seen last. Call right after a transaction begins, so the value read is the transaction's own.
    [[nodiscard]] Status observe_schema_cookie(storage::sqlite::Connection& conn);

    // The same, its statement kept on the row it read: while the caller holds it, the connection's read
    // transaction stays open, outside BEGIN too (SQLite ends an implicit transaction when the last statement
    // that is still active is reset), so that every read meanwhile sees the snapshot the cookie came from.
    [[nodiscard]] Result<storage::sqlite::CachedStatement> hold_schema_cookie(storage::sqlite::Connection& conn);

  private:
    std::atomic<std::uint64_t> value_{0};
    // Touched only by the thread that holds the handle, like the transaction they describe.
    bool changed_in_transaction_ = false;
    std::optional<std::int64_t> last_cookie_;
};

}  // namespace quillmere::transaction
