// The parallel relationships the counting operators read (parallel_pairs.h).
#include "cypher/executor/expansion/parallel_pairs.h"

#include <algorithm>

#include "storage/edge/edge_scan.h"
#include "types/hash.h"

namespace quillmere::cypher::executor::expansion {

// Covers the same three fields as PairKey's equality, so equal keys hash alike.
std::size_t ParallelPairs::PairHash::operator()(const PairKey& key) const {
    types::Hasher hasher;
    hasher.write_u64(key.src);
    hasher.write_u64(key.dst);
    hasher.write_u64(key.type);
    return static_cast<std::size_t>(hasher.finish());
}

Status ParallelPairs::load(storage::sqlite::Connection& conn, std::span<const std::string> types,
                           types::HeldMemory& held) {
    return storage::edge::visit_parallel_rows(conn, types, [&](const storage::edge::ParallelRows& rows) -> Status {
        // Charged before the insertion, so a refused charge ends the pass without growing the map.
        QM_TRY(held.grow(kEntryBytes));
        pairs_.emplace(PairKey{rows.src.value, rows.dst.value, rows.type_index}, std::pair{rows.leaving, rows.arriving});
        return ok_status();
    });
}

// The key is always in stored direction: from node 7 to neighbour 3, an incoming lookup uses
// source 3, destination 7 and reads the arriving count. `type` must index the same list that
// load() was given.
std::uint64_t ParallelPairs::listed_between(std::uint64_t node, std::uint64_t neighbour, std::size_t type,
                                            bool is_outgoing) const {
    if (pairs_.empty()) return 1;
    const PairKey key = is_outgoing ? PairKey{node, neighbour, type} : PairKey{neighbour, node, type};
    const auto found = pairs_.find(key);
    if (found == pairs_.end()) return 1;
    // A pair may be listed with a zero count on one side: counts (3, 0) give 3 outgoing but 1
    // incoming.
    return std::max<std::uint64_t>(1, is_outgoing ? found->second.first : found->second.second);
}

}  // namespace quillmere::cypher::executor::expansion
