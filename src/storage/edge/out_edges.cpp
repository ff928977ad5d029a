// Out-hops by one range over a source's property-row keys.
#include "storage/edge/out_edges.h"

#include <algorithm>
#include <cstring>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::storage::edge {

namespace {

constexpr std::size_t kTypeAt = 16;  // source and destination, then the type

// The relationship a key of `src`'s range names, when it is under the prefix of `type` (of some type when none).
std::optional<OutEdge> edge_of(std::span<const std::uint8_t> key, std::optional<std::string_view> type) {
    std::size_t zero_at = 0;
    if (type) {
        // For a five-byte type this is 21, so a key needs at least 22 bytes to pass. That size
        // check comes first and keeps both the zero test and the memcmp inside the key; the zero
        // test rejects a longer type that merely starts with these bytes.
        zero_at = kTypeAt + type->size();
        if (key.size() <= zero_at || key[zero_at] != 0) return std::nullopt;
        if (!type->empty() && std::memcmp(type->data(), key.data() + kTypeAt, type->size()) != 0) {
            return std::nullopt;
        }
    } else {
        if (key.size() <= kTypeAt) return std::nullopt;
        // The search starts past the two ids, since their fixed-width bytes may hold zeros
        // themselves.
        const auto zero = std::find(key.begin() + kTypeAt, key.end(), std::uint8_t{0});
        if (zero == key.end() || zero == key.begin() + kTypeAt) return std::nullopt;
        zero_at = static_cast<std::size_t>(zero - key.begin());
    }
    OutEdge edge;
    // Both branches have turned away keys of 16 bytes or fewer, so eight bytes are there to decode
    // and the dereference holds.
    edge.dst = NodeId(*kv::decode_be64_prefix(key.subspan(8)));
    edge.type = std::string_view(reinterpret_cast<const char*>(key.data()) + kTypeAt, zero_at - kTypeAt);
    edge.seq = kv::decode_be64_prefix(key.subspan(zero_at + 1)).value_or(0);
    return edge;
}

}  // namespace

Result<types::PropertyMap> out_edge_properties(const OutEdge& edge) {
    Result<types::PropertyMap> properties = encoding::decode_property_map(edge.properties);
    if (!properties.ok()) return encoding::coder_failure(properties.error());
    return properties;
}

Status visit_out_edges(Connection& conn, NodeId src, std::optional<std::string_view> type, bool with_properties,
                       const OutEdgeVisitor& visit) {
    // The destination sits between source and type in the key, so a given type can't narrow the
    // range; edge_of filters key by key instead.
    const kv::Be64 prefix = kv::encode_be64(src.value);
    if (!with_properties) {
        return kv::visit_prefix_keys(conn, kv::FixedTable::EdgeProps, prefix, [&](std::span<const std::uint8_t> key) {
            const std::optional<OutEdge> edge = edge_of(key, type);
            // A key that names no wanted relationship is skipped by returning true; only the
            // visitor's false stops the range.
            return !edge || visit(*edge);
        });
    }
    return kv::visit_prefix_rows(
        conn, kv::FixedTable::EdgeProps, prefix,
        [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
            std::optional<OutEdge> edge = edge_of(key, type);
            if (!edge) return true;
            edge->properties = value;
            return visit(*edge);
        });
}

}  // namespace quillmere::storage::edge
