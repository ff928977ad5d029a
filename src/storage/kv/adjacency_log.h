// The changes a transaction makes to the rows of one adjacency table, held as flat logs in the order they were
// made (one log per key suffix, the relationship type) and written in one pass in key order: the pending changes
// sorted by row and id, each row read once, merged with its changes and written once. Statement savepoints mark
// how far each log reached; a log is only ever written whole, so what is in the table is always a prefix of it,
// and a rollback is a truncation. The log is used by adjacency_delta.cpp alone, which holds the contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::kv {

// One change of an adjacency row: the node whose row it is (the first eight key bytes) and the id it adds or
// takes out.
struct AdjacencyPair {
    std::uint64_t node;
    std::uint64_t id;
};

// Reads the row with this key, takes out `removes` and adds `adds` (each ascending, each id once, the two
// disjoint) and writes the row once, or deletes it when left empty. The row is written whenever `adds` is not
// empty (as writing each addition at once does); with removals alone nothing is written when none was listed.
// A damaged stored list (unsorted or repeating an id) has the removals applied one at a time, then the adds.
[[nodiscard]] Status write_adjacency_row(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key,
                                         std::span<const std::uint64_t> adds, std::span<const std::uint64_t> removes);

class AdjacencyLog {
  public:
    AdjacencyLog() = default;
    // Holds the logs of one table of one connection; moving it would be harmless, copying it a mistake.
    AdjacencyLog(const AdjacencyLog&) = delete;
    AdjacencyLog& operator=(const AdjacencyLog&) = delete;

    // Appends changes of the rows whose keys are a node's eight bytes followed by `suffix`: each pair adds (or
    // with `is_removal` takes out) its id in its node's row. Any order; repeats allowed.
    void append(std::span<const std::uint8_t> suffix, std::span<const AdjacencyPair> pairs, bool is_removal);

    // Bytes the changes not yet written take (counted by element, whatever the vectors reserved).
    std::size_t pending_bytes() const { return pending_bytes_; }
    bool has_pending() const { return pending_bytes_ > 0; }
    // False when no pending change touches a row of `node`; true may be a false alarm (a filter of hashed ids).
    bool may_touch(std::uint64_t node) const;

    // Writes every pending change, rows in key order; on failure what was not written stays pending (and the
    // rows written are written again by the next attempt, to the same outcome).
    [[nodiscard]] Status write(sqlite::Connection& conn, FixedTable table);

    // Statement savepoints, innermost last: see adjacency_delta.h.
    void open_savepoint();
    void release_savepoint();
    void roll_back_savepoint();

    // Drops everything, savepoints too, and gives the memory back.
    void clear();

  private:
    // A change whose node and id both fit in 32 bits: node << 32 | id, so that sorting the numbers sorts by row
    // and id, in 8 bytes rather than 16.
    using Narrow = std::uint64_t;
    using Wide = AdjacencyPair;

    template <class Change>
    struct Log {
        std::vector<Change> changes;        // oldest first
        std::vector<std::size_t> removals;  // positions in `changes` of the ids taken out, ascending
        std::size_t written = 0;            // the first `written` changes are in the table
    };
    // How far a log reached when a savepoint opened.
    struct Mark {
        std::size_t size;
        std::size_t written;
    };
    struct SuffixMarks {
        Mark narrow;
        Mark wide;
    };
    struct SuffixLogs {
        std::string suffix;
        Log<Narrow> narrow;
        Log<Wide> wide;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    SuffixLogs& logs_of(std::span<const std::uint8_t> suffix);
    [[nodiscard]] Status write_rows(sqlite::Connection& conn, FixedTable table);
    // Drops the written changes no savepoint can ask for again.
    void settle();
    // Counts the pending changes and rebuilds the filter from them (after a rollback changed which are pending).
    void recount();
    void note_touched(std::uint64_t node);

    std::vector<SuffixLogs> suffixes_;  // in order of first use
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> by_suffix_;
    std::vector<std::vector<SuffixMarks>> levels_;  // per open savepoint, the marks of the suffixes then known
    std::vector<std::uint64_t> touched_;            // bits of hashed nodes with pending changes; empty when none
    std::size_t pending_bytes_ = 0;
};

}  // namespace quillmere::storage::kv
