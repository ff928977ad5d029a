// Whole-table relationship reads: adjacency rows through the held-change layer, property-row keys by one range.
#include "storage/edge/edge_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"

namespace quillmere::storage::edge {

namespace {

// The position in `types` of the type `bytes` spell, or none.
std::optional<std::size_t> type_index_of(std::span<const std::uint8_t> bytes, std::span<const std::string> types) {
    for (std::size_t at = 0; at < types.size(); ++at) {
        const std::string& type = types[at];
        if (type.size() == bytes.size() && std::memcmp(type.data(), bytes.data(), bytes.size()) == 0) return at;
    }
    return std::nullopt;
}

// The type of `types` whose (source, destination, type, zero byte) prefix `key` begins with.
std::optional<std::size_t> prefixed_type(std::span<const std::uint8_t> key, std::span<const std::string> types) {
    constexpr std::size_t kTypeAt = 16;
    for (std::size_t at = 0; at < types.size(); ++at) {
        const std::string& type = types[at];
        if (key.size() < kTypeAt + type.size() + 1 || key[kTypeAt + type.size()] != 0) continue;
        if (std::memcmp(type.data(), key.data() + kTypeAt, type.size()) == 0) return at;
    }
    return std::nullopt;
}

}  // namespace

Status visit_adjacency_rows(Connection& conn, RelDirection direction, std::span<const std::string> types,
                            std::span<const std::uint64_t> nodes, const AdjacencyRowVisitor& visit) {
    const kv::FixedTable table = direction == RelDirection::Incoming ? kv::FixedTable::AdjIn : kv::FixedTable::AdjOut;
    std::vector<std::uint64_t> ids;
    for (auto next = nodes.begin(); next != nodes.end();) {
        // One block: the ids sharing the first seven key bytes with `*next`.
        const kv::Be64 first = kv::encode_be64(*next);
        const std::uint64_t block = *next >> 8;
        const auto block_end = std::find_if(next, nodes.end(), [block](std::uint64_t id) { return id >> 8 != block; });
        QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> rows,
                            kv::scan_adjacency_rows(conn, table, std::span<const std::uint8_t>(first).first(7)));
        for (const auto& [key, value] : rows) {
            const std::optional<std::uint64_t> node = kv::decode_be64_prefix(key);
            if (!node || !std::binary_search(next, block_end, *node)) continue;
            const std::optional<std::size_t> type =
                type_index_of(std::span<const std::uint8_t>(key).subspan(8), types);
            if (!type) continue;
            ids = encoding::decode_id_list(value);
            QM_TRY(visit(NodeId(*node), *type, ids));
        }
        next = block_end;
    }
    return ok_status();
}

Status visit_parallel_rows(Connection& conn, std::span<const std::string> types, const ParallelRowsVisitor& visit) {
    std::optional<ParallelRows> run;
    std::vector<std::uint8_t> run_prefix;
    Status failed = ok_status();
    const auto flush = [&]() {
        if (run && (run->leaving > 1 || run->arriving > 1)) failed = visit(*run);
        run.reset();
        return failed.ok();
    };
    std::uint64_t visited = 0;
    QM_TRY(kv::visit_prefix_keys(conn, kv::FixedTable::EdgeProps, {}, [&](std::span<const std::uint8_t> key) {
        // A pass over every relationship may be long: the host's interrupt check is asked along the way.
        if ((++visited & 4095) == 0) {
            failed = conn.poll_interrupt();
            if (!failed.ok()) return false;
        }
        // The keys of one (source, destination, type) form one range: a key outside the run ends it.
        if (run && (key.size() < run_prefix.size() ||
                    !std::equal(run_prefix.begin(), run_prefix.end(), key.begin()))) {
            if (!flush()) return false;
        }
        if (!run) {
            const std::optional<std::size_t> type = prefixed_type(key, types);
            if (!type) return true;
            run = ParallelRows{NodeId(*kv::decode_be64_prefix(key)), NodeId(*kv::decode_be64_prefix(key.subspan(8))),
                               *type, 0, 0};
            run_prefix.assign(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(16 + types[*type].size() + 1));
        }
        ++run->arriving;
        if (key.size() == run_prefix.size() + 8) ++run->leaving;
        return true;
    }));
    QM_TRY(failed);
    flush();
    return failed;
}

}  // namespace quillmere::storage::edge
