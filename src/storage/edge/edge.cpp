// Edges: the reads of adjacency rows and property rows, and the entry points that change them, each through one
// write of type_write.h.
#include "storage/edge/edge.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "id/id.h"
#include "storage/edge/type_write.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "storage/names.h"
#include "types/utf8.h"

namespace quillmere::storage::edge {
namespace {

// Both adjacency tables are keyed by adj_key: a node's adj_out row lists its destinations for a
// type, its adj_in row its sources.
constexpr kv::FixedTable kAdjOut = kv::FixedTable::AdjOut;
constexpr kv::FixedTable kAdjIn = kv::FixedTable::AdjIn;
// One row per stored edge, so parallel edges between the same two nodes have a row each, told
// apart by the sequence number that ends the key.
constexpr kv::FixedTable kEdgeProps = kv::FixedTable::EdgeProps;

using IdList = std::vector<std::uint64_t>;

// The adjacency table read for `direction` (an undirected read starts with the outgoing one).
kv::FixedTable table_of(RelDirection direction) { return direction == RelDirection::Incoming ? kAdjIn : kAdjOut; }

// The most significant byte comes first, so keys compared byte by byte sort by number: 2 comes
// before 256, which the reverse byte order would turn round.
void append_be64(kv::ByteString& out, std::uint64_t value) {
    const kv::Be64 bytes = kv::encode_be64(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Adds neither a length nor a terminator; a key with something after the text has to mark its end
// itself, as edge_props_prefix does.
void append_text(kv::ByteString& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Every read of one adjacency row goes through here, so it sees the transaction's held changes.
Status read_list_into(Connection& conn, kv::FixedTable table, const kv::ByteString& key, IdList& out) {
    QM_ASSIGN_OR_RETURN(const std::optional<kv::ValueInPlace> value, kv::read_adjacency_row(conn, table, key));
    // A missing row is an empty list, not an error. `out` is cleared so that a reused buffer does
    // not show the ids of the row read before.
    if (!value) {
        out.clear();
        return ok_status();
    }
    out = encoding::decode_id_list(value->bytes);
    return ok_status();
}

Result<IdList> read_list(Connection& conn, kv::FixedTable table, const kv::ByteString& key) {
    IdList ids;
    QM_TRY(read_list_into(conn, table, key, ids));
    return ids;
}

// Keeps the order of the list, which get_neighbors relies on to put destinations first.
std::vector<NodeId> to_node_ids(const IdList& ids) {
    std::vector<NodeId> out;
    out.reserve(ids.size());
    for (const std::uint64_t id : ids) out.emplace_back(id);
    return out;
}

// The property reads below decode through here, so that bytes which cannot be decoded are reported
// the same way by each of them.
Result<types::PropertyMap> decode_properties(std::span<const std::uint8_t> bytes) {
    Result<types::PropertyMap> properties = encoding::decode_property_map(bytes);
    if (!properties.ok()) return encoding::coder_failure(properties.error());
    return properties;
}

// The sequence number in a key found by a prefix scan; 0 when the key is too short to hold one.
std::uint64_t seq_after(std::span<const std::uint8_t> key, std::size_t prefix_size) {
    // subspan past the end is undefined, hence the test first. For "KNOWS" the prefix is 8 + 8 + 5
    // + 1 = 22 bytes and the number is read from byte 22 of a 30-byte key.
    if (key.size() < prefix_size) return 0;
    return kv::decode_be64_prefix(key.subspan(prefix_size)).value_or(0);
}

// Scans by the node's 8 bytes alone, which finds its rows of every type; what follows them in a
// key is the type's name.
Result<std::vector<TypedNeighbors>> labels_one_way(Connection& conn, NodeId node, kv::FixedTable table) {
    const kv::Be64 prefix = kv::encode_be64(node.value);
    QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> rows, kv::scan_adjacency_rows(conn, table, prefix));
    std::vector<TypedNeighbors> out;
    out.reserve(rows.size());
    for (const auto& [key, value] : rows) {
        // A key of 8 bytes names no type and is passed over; the test also keeps the subtraction
        // below from wrapping around.
        if (key.size() <= 8) continue;
        const std::string_view type(reinterpret_cast<const char*>(key.data()) + 8, key.size() - 8);
        // One name that is not valid UTF-8 fails the whole read, and no partial list is returned.
        // The detail tells a bad sequence, which has a length, from one cut off by the end of the
        // name.
        if (const std::optional<types::Utf8Error> bad = types::validate_utf8(type)) {
            const std::string detail =
                bad->error_len ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *bad->error_len,
                                             bad->valid_up_to)
                               : fmt::format("incomplete utf-8 byte sequence from index {}", bad->valid_up_to);
            return types::GraphError::serialization("", "invalid UTF-8 in edge label: " + detail);
        }
        // The name is copied, as `type` is a view into the row's key.
        out.emplace_back(std::string(type), to_node_ids(encoding::decode_id_list(value)));
    }
    return out;
}

}  // namespace

// The type comes last and runs to the end of the key, so it needs no terminator, and the node's 8
// bytes alone are a prefix of all its rows.
kv::ByteString adj_key(NodeId node, std::string_view type) {
    kv::ByteString key;
    key.reserve(8 + type.size());
    append_be64(key, node.value);
    append_text(key, type);
    return key;
}

kv::ByteString edge_props_prefix(NodeId src, NodeId dst, std::string_view type) {
    kv::ByteString key;
    // 25 is two ids of 8 bytes, the zero byte and 8 bytes of sequence number.
    key.reserve(25 + type.size());  // room for the sequence number that edge_props_key appends
    append_be64(key, src.value);
    append_be64(key, dst.value);
    append_text(key, type);
    // Ends the type, so that a scan for "KNOW" does not also find the rows of "KNOWS": after the W
    // one has a zero byte, the other an S.
    key.push_back(0);
    return key;
}

kv::ByteString edge_props_key(NodeId src, NodeId dst, std::string_view type, std::uint64_t seq) {
    kv::ByteString key = edge_props_prefix(src, dst, type);
    append_be64(key, seq);
    return key;
}

Result<std::int64_t> create_edge(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                 types::PropertyMap properties) {
    // The type and each property key are checked before a sequence number is taken or anything is
    // written, so a bad name changes nothing.
    QM_TRY(validate_name(type));
    for (const auto& [key, value] : properties) QM_TRY(validate_name(key));
    CountedWrite write(conn, type);
    // The number becomes part of the row's key and is what the caller gets back;
    // delete_single_edge and the _at functions take it to name this one edge among parallel ones.
    QM_ASSIGN_OR_RETURN(const std::uint64_t seq, id::next_edge_seq(conn));
    QM_TRY(write.add(src, dst, seq, properties));
    return static_cast<std::int64_t>(seq);
}

// Removes the whole pair for the type: the prefix stops short of the sequence number, so the scan
// returns the rows of all its parallel edges.
Status delete_edge(Connection& conn, NodeId src, NodeId dst, std::string_view type) {
    CountedWrite write(conn, type);
    QM_TRY(write.unlist(src, dst));
    QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> rows,
                        kv::scan_prefix(conn, kEdgeProps, edge_props_prefix(src, dst, type)));
    return write.remove_rows(rows);
}

// The pair stays listed as long as one of its edges has a row. With edges 3 and 9, deleting 3
// leaves it listed and deleting 9 then unlists it.
Status delete_single_edge(Connection& conn, NodeId src, NodeId dst, std::string_view type, std::uint64_t seq) {
    CountedWrite write(conn, type);
    const kv::ByteString prefix = edge_props_prefix(src, dst, type);
    kv::ByteString key = prefix;
    append_be64(key, seq);
    QM_TRY(write.remove_row(key));
    // Scanned after the removal; before it, the row being deleted would itself count as left and
    // the pair would stay listed.
    QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> left, kv::scan_prefix(conn, kEdgeProps, prefix));
    if (!left.empty()) return ok_status();
    return write.unlist(src, dst);
}

// Goes by the source's adj_out row alone: a listed pair counts as an edge even when it has no
// property row. The binary search needs the ids in ascending order.
Result<bool> edge_exists(Connection& conn, NodeId src, NodeId dst, std::string_view type) {
    QM_ASSIGN_OR_RETURN(const IdList ids, read_list(conn, kAdjOut, adj_key(src, type)));
    return std::binary_search(ids.begin(), ids.end(), dst.value);
}

Result<std::vector<NodeId>> get_neighbors(Connection& conn, NodeId node, std::string_view type,
                                          RelDirection direction) {
    const kv::ByteString key = adj_key(node, type);
    if (direction != RelDirection::Undirected) {
        QM_ASSIGN_OR_RETURN(const IdList ids, read_list(conn, table_of(direction), key));
        return to_node_ids(ids);
    }
    QM_ASSIGN_OR_RETURN(const IdList out, read_list(conn, kAdjOut, key));
    QM_ASSIGN_OR_RETURN(const IdList in, read_list(conn, kAdjIn, key));
    // Destinations first, then sources not yet listed, so the result need not be in id order: out
    // {4, 9} and in {1, 9} give 4, 9, 1.
    std::vector<NodeId> result = to_node_ids(out);
    // A set of what is listed, so that a long list is not searched once per incoming id; damaged rows that are
    // unsorted or repeat an id still give each id once, at its first position.
    std::unordered_set<std::uint64_t> listed(out.begin(), out.end());
    for (const std::uint64_t id : in) {
        if (listed.insert(id).second) result.emplace_back(id);
    }
    return result;
}

// Replaces what `out` held, unlike the two reads of sequence numbers below. An undirected request
// reads the outgoing row alone, so a caller wanting both ways asks twice.
Status read_adjacency_row(Connection& conn, NodeId node, std::string_view type, RelDirection direction,
                          std::vector<std::uint64_t>& out) {
    return read_list_into(conn, table_of(direction), adj_key(node, type), out);
}

Result<std::vector<TypedNeighbors>> read_adjacency_rows(Connection& conn, NodeId node, RelDirection direction) {
    return labels_one_way(conn, node, table_of(direction));
}

// Appends to `out` without clearing it. Visits keys and not values, so the cost does not grow with
// the size of the properties.
Status read_edge_seqs(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                      std::vector<std::uint64_t>& out) {
    const kv::ByteString prefix = edge_props_prefix(src, dst, type);
    return kv::visit_prefix_keys(conn, kEdgeProps, prefix, [&](std::span<const std::uint8_t> key) {
        out.push_back(seq_after(key, prefix.size()));
        return true;
    });
}

// The destination stands before the type in a key, so a range cannot be narrowed to one type: this
// goes through the keys of all edges leaving `src` and picks out those of `type`. Appends to
// `out`.
Status read_leaving_edge_seqs(Connection& conn, NodeId src, std::string_view type,
                              std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
    const kv::Be64 prefix = kv::encode_be64(src.value);
    // A key is source, destination, the type, one zero byte and the sequence number.
    const std::size_t type_at = 16;
    // For "KNOWS" this is 16 + 5 + 1 + 8 = 30 bytes, with the zero byte at offset 21.
    const std::size_t key_size = type_at + type.size() + 1 + 8;
    return kv::visit_prefix_keys(conn, kEdgeProps, prefix, [&](std::span<const std::uint8_t> key) {
        // The size is tested first, since the fixed offsets used from here on are within the key
        // only when it matches. A key of another type is skipped and the scan goes on.
        if (key.size() != key_size || key[type_at + type.size()] != 0) return true;
        // Still needed after the size test, as "LIKES" is as long as "KNOWS". The cast matters for
        // names beyond ASCII: where char is signed, the byte 0xC3 would be -61 and not equal the
        // stored 195.
        if (!std::equal(type.begin(), type.end(), key.begin() + type_at,
                        [](char want, std::uint8_t got) { return static_cast<std::uint8_t>(want) == got; })) {
            return true;
        }
        const std::uint64_t dst = kv::decode_be64_prefix(key.subspan(8)).value_or(0);
        const std::uint64_t seq = kv::decode_be64_prefix(key.subspan(type_at + type.size() + 1)).value_or(0);
        // With the type fixed, key order is destination and then sequence number, so the pairs
        // arrive ascending, as the cursor's search in them requires.
        out.emplace_back(dst, seq);
        return true;
    });
}

Result<std::vector<TypedNeighbors>> get_all_edge_labels(Connection& conn, NodeId node, RelDirection direction) {
    if (direction != RelDirection::Undirected) return labels_one_way(conn, node, table_of(direction));
    QM_ASSIGN_OR_RETURN(std::vector<TypedNeighbors> result, labels_one_way(conn, node, kAdjOut));
    QM_ASSIGN_OR_RETURN(std::vector<TypedNeighbors> incoming, labels_one_way(conn, node, kAdjIn));
    // Taken before anything is appended: an incoming type needs comparing with the outgoing ones
    // only, not with the incoming ones added since.
    const std::size_t outgoing_count = result.size();
    for (TypedNeighbors& entry : incoming) {
        // Worked out anew in each round, because push_back may move the elements and invalidate
        // earlier iterators.
        const auto outgoing_end = result.begin() + static_cast<std::ptrdiff_t>(outgoing_count);
        const bool has_outgoing = std::any_of(result.begin(), outgoing_end,
                                              [&](const TypedNeighbors& out) { return out.first == entry.first; });
        // A type present both ways keeps its outgoing entry alone; types found only incoming
        // follow, in the order of their scan.
        if (!has_outgoing) result.push_back(std::move(entry));
    }
    return result;
}

Result<types::PropertyMap> get_edge_properties(Connection& conn, NodeId src, NodeId dst, std::string_view type) {
    QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> rows,
                        kv::scan_prefix(conn, kEdgeProps, edge_props_prefix(src, dst, type)));
    // No row gives an empty map, not an error, as an adjacency row may list a pair that has no
    // property row.
    if (rows.empty()) return types::PropertyMap{};
    // Of several parallel edges the first in key order answers, the one with the lowest sequence
    // number.
    return decode_properties(rows.front().second);
}

Result<types::PropertyMap> get_edge_properties_at(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                                  std::uint64_t seq) {
    // Reads one row by its full key, without a scan. An absent row and a row without properties
    // both give an empty map.
    QM_ASSIGN_OR_RETURN(const std::optional<kv::ValueInPlace> value,
                        kv::get_in_place(conn, kEdgeProps, edge_props_key(src, dst, type, seq)));
    if (!value) return types::PropertyMap{};
    return decode_properties(value->bytes);
}

Result<std::vector<SequencedProperties>> get_all_edge_props(Connection& conn, NodeId src, NodeId dst,
                                                            std::string_view type) {
    const kv::ByteString prefix = edge_props_prefix(src, dst, type);
    QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> rows, kv::scan_prefix(conn, kEdgeProps, prefix));
    std::vector<SequencedProperties> out;
    out.reserve(rows.size());
    // The rows come in key order, so the result ascends by sequence number. The first row that
    // cannot be decoded fails the whole read.
    for (const auto& [key, value] : rows) {
        QM_ASSIGN_OR_RETURN(types::PropertyMap properties, decode_properties(value));
        out.emplace_back(seq_after(key, prefix.size()), std::move(properties));
    }
    return out;
}

Status set_edge_property(Connection& conn, NodeId src, NodeId dst, std::string_view type, std::string_view key,
                         types::Value value) {
    const kv::ByteString prefix = edge_props_prefix(src, dst, type);
    QM_ASSIGN_OR_RETURN(const std::vector<kv::Row> rows, kv::scan_prefix(conn, kEdgeProps, prefix));
    // Picks the same edge that get_edge_properties reads. A pair without rows gets number 0, the
    // one the cursor gives such a pair, and the call below then writes that row.
    const std::uint64_t seq = rows.empty() ? 0 : seq_after(rows.front().first, prefix.size());
    return set_edge_property_at(conn, src, dst, type, seq, key, std::move(value));
}

// Reads the row, changes one property and writes the whole map back, so the other properties
// survive. A missing row counts as an empty map and is created by the write.
Status set_edge_property_at(Connection& conn, NodeId src, NodeId dst, std::string_view type, std::uint64_t seq,
                            std::string_view key, types::Value value) {
    RowRewrite write(conn, type);
    const kv::ByteString row_key = edge_props_key(src, dst, type, seq);
    types::PropertyMap properties;
    {
        QM_ASSIGN_OR_RETURN(const std::optional<kv::ValueInPlace> stored,
                            kv::get_in_place(conn, kEdgeProps, row_key));
        // A row that cannot be decoded returns its error here, before put_row could replace it
        // with a map holding the new property alone.
        if (stored) {
            QM_ASSIGN_OR_RETURN(properties, decode_properties(stored->bytes));
        }
    }
    // Setting null removes the property. The row is written back even when the map ends up empty,
    // so the edge keeps its row and its sequence number.
    if (value.is_null()) {
        properties.erase(key);
    } else {
        properties.insert_or_assign(std::string(key), std::move(value));
    }
    return write.put_row(src, dst, seq, properties);
}

// Replaces the row without reading it: a stored property that `properties` does not name is gone
// afterwards.
Status set_all_edge_properties_at(Connection& conn, NodeId src, NodeId dst, std::string_view type, std::uint64_t seq,
                                  types::PropertyMap properties) {
    return RowRewrite(conn, type).put_row(src, dst, seq, properties);
}

}  // namespace quillmere::storage::edge
