// Stored encoding of the graph records: nodes, edges and paths inside values, the node record of a node
// row, and property maps (the edge property row). Records are written as arrays of their fields; the
// reader also takes them as maps from field names or positions, or as a bin read as a list of its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/encoding/reader.h"
#include "storage/encoding/writer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::encoding {

// Top level, each on its own buffer or bytes: the value of a node row and of an edge property row.
// Encoding appends to `out` and leaves it as it was on failure; decoding reads from the start of `bytes`
// with a fresh nesting budget (a node row's record is the first level, its property map the second) and
// ignores trailing bytes.
[[nodiscard]] Status encode_node_record(const types::NodeRecord& record, Bytes& out);
[[nodiscard]] Result<types::NodeRecord> decode_node_record(std::span<const std::uint8_t> bytes);
[[nodiscard]] Status encode_property_map(const types::PropertyMap& properties, Bytes& out);
[[nodiscard]] Result<types::PropertyMap> decode_property_map(std::span<const std::uint8_t> bytes);

// Nested forms. Property maps are written in the map's own (key) order.
[[nodiscard]] Status write_node(Writer& w, const types::Node& node);
[[nodiscard]] Status write_edge(Writer& w, const types::Edge& edge);
[[nodiscard]] Status write_path(Writer& w, const types::PathValue& path);
[[nodiscard]] Status write_node_record(Writer& w, const types::NodeRecord& record);
[[nodiscard]] Status write_labels(Writer& w, const std::vector<std::string>& labels);
[[nodiscard]] Status write_properties(Writer& w, const types::PropertyMap& properties);

[[nodiscard]] Result<types::Node> read_node(Reader& r);
[[nodiscard]] Result<types::Edge> read_edge(Reader& r);
[[nodiscard]] Result<types::PathValue> read_path(Reader& r);
[[nodiscard]] Result<types::NodeRecord> read_node_record(Reader& r);
[[nodiscard]] Result<types::NodeId> read_node_id(Reader& r);
// A label list: an array of texts, or one string (the empty string for no labels).
[[nodiscard]] Result<std::vector<std::string>> read_labels(Reader& r);
// A map from texts to values; a key given twice keeps the later value.
[[nodiscard]] Result<types::PropertyMap> read_properties(Reader& r);

}  // namespace quillmere::storage::encoding
