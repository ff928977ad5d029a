// The pairs of nodes joined by more than one relationship of a type (parallel relationships), for the counting
// operators: an adjacency entry lists such a pair once, but stands for as many relationships as the pair has
// property rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "storage/sqlite/connection.h"
#include "types/error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::expansion {

class ParallelPairs {
  public:
    // Reads the pairs of `types` (a type is named by its index there) by one pass over the property rows, each
    // entry charged to `held`. Reading again adds nothing: clear() first.
    [[nodiscard]] Status load(storage::sqlite::Connection& conn, std::span<const std::string> types,
                              types::HeldMemory& held);
    void clear() { pairs_.clear(); }

    // The relationships an expansion from `node` lists to `neighbour` (one entry of its adjacency row) of the type
    // at `type`: those leaving the node when `is_outgoing`, else those arriving at it; at least one (a listed pair
    // without a property row is one implicit relationship).
    std::uint64_t listed_between(std::uint64_t node, std::uint64_t neighbour, std::size_t type,
                                 bool is_outgoing) const;

  private:
    struct PairKey {
        std::uint64_t src = 0;
        std::uint64_t dst = 0;
        std::size_t type = 0;
        friend bool operator==(const PairKey&, const PairKey&) = default;
    };
    struct PairHash {
        std::size_t operator()(const PairKey& key) const;
    };

    // What one entry of the map costs: its key and value, the node's next pointer and hash, its bucket.
    static constexpr std::size_t kEntryBytes = sizeof(PairKey) + 2 * sizeof(std::uint64_t) + 4 * sizeof(void*);

    // Relationships (leaving the source, arriving at the destination) per pair.
    std::unordered_map<PairKey, std::pair<std::uint64_t, std::uint64_t>, PairHash> pairs_;
};

}  // namespace quillmere::cypher::executor::expansion
