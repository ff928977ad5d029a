// Small graphs written word by word for the edge-storage and expansion tests: parallel relationships, self-loops,
// adjacency entries without a property row and property rows no adjacency row lists, which only such direct
// writes make.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "common/db_test_util.h"
#include "storage/edge/edge.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/kv.h"

namespace quillmere::testing {

// Writes the words "<op><type>:<source><destination>" of `script`, the nodes named by letters from 'A' (indexes
// into `ids`): no op creates the edge; '+' lists the pair in both adjacency rows without a property row; '!'
// deletes the pair's property rows, keeping its adjacency entries; '~' writes a property row (sequence numbers
// 90, 91, ...) no adjacency row lists; '=' sets the property w = 1 on the pair's first edge (writing a row with
// sequence number 0 for an edge that has none).
inline void build_edge_script(storage::sqlite::Connection& conn, std::span<const types::NodeId> ids,
                              std::string_view script) {
    namespace edge = storage::edge;
    namespace kv = storage::kv;
    std::istringstream words{std::string(script)};
    std::uint64_t unlisted_seq = 90;
    for (std::string word; words >> word;) {
        const char op = std::string_view("+!~=").find(word[0]) == std::string_view::npos ? ' ' : word[0];
        if (op != ' ') word.erase(0, 1);
        const std::size_t colon = word.find(':');
        const std::string type = word.substr(0, colon);
        const types::NodeId src = ids[static_cast<std::size_t>(word[colon + 1] - 'A')];
        const types::NodeId dst = ids[static_cast<std::size_t>(word[colon + 2] - 'A')];
        switch (op) {
            case ' ': take(edge::create_edge(conn, src, dst, type, {})); break;
            case '+':
                must(kv::add_adjacency_id(conn, kv::FixedTable::AdjOut, edge::adj_key(src, type), dst.value));
                must(kv::add_adjacency_id(conn, kv::FixedTable::AdjIn, edge::adj_key(dst, type), src.value));
                break;
            case '!':
                for (const kv::Row& row :
                     take(kv::scan_prefix(conn, kv::FixedTable::EdgeProps, edge::edge_props_prefix(src, dst, type)))) {
                    take(kv::remove(conn, kv::FixedTable::EdgeProps, row.first));
                }
                break;
            case '~': {
                storage::encoding::Bytes empty;
                must(storage::encoding::encode_property_map({}, empty));
                const kv::ByteString key = edge::edge_props_key(src, dst, type, unlisted_seq++);
                must(kv::put(conn, kv::FixedTable::EdgeProps, key, empty));
                break;
            }
            case '=':
                must(edge::set_edge_property(conn, src, dst, type, "w", types::Value(std::int64_t{1})));
                break;
        }
    }
}

}  // namespace quillmere::testing
