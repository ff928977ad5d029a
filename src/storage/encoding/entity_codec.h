// Stored encoding of the graph records: nodes, edges and paths inside values, the node record of a node
// row, and property maps (the edge property row). Records are written as arrays of their fields; the
// reader also takes them as maps from field names or positions, or as a bin read as a list of its bytes.
// The nesting inside records is walked by the nested reader and writer; this file holds the record shapes
// and the fields that nest nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/encoding/reader.h"
#include "storage/encoding/writer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::encoding {

// Top level, each on its own buffer or bytes: the value of a node row and of an edge property row.
// Encoding appends to `out` and leaves it as it was on failure; decoding reads from the start of `bytes`
// with a fresh nesting budget (a node row's record is the first level, its property map the second) and
// ignores trailing bytes. Property maps are written in the map's own (key) order; reading one, a key given
// twice keeps the later value. Nesting of any depth the budget allows takes a bounded amount of stack.
[[nodiscard]] Status encode_node_record(const types::NodeRecord& record, Bytes& out);
// The same bytes for the record of `labels` and `properties`, neither copied into a record first.
[[nodiscard]] Status encode_node_record(const std::vector<std::string>& labels, const types::PropertyMap& properties,
                                        Bytes& out);
[[nodiscard]] Result<types::NodeRecord> decode_node_record(std::span<const std::uint8_t> bytes);
[[nodiscard]] Status encode_property_map(const types::PropertyMap& properties, Bytes& out);
[[nodiscard]] Result<types::PropertyMap> decode_property_map(std::span<const std::uint8_t> bytes);

// The bytes the encoders above would append for the same arguments, counted without building them (a walk of
// the values that copies no text), or the failure the encoder would return. A writer of a row measures it
// first, so that what the row will hold is charged, and its buffer given room once, before it is built.
[[nodiscard]] Result<std::size_t> node_record_size(const std::vector<std::string>& labels,
                                                   const types::PropertyMap& properties);
[[nodiscard]] Result<std::size_t> property_map_size(const types::PropertyMap& properties);

// How a record is named in failure texts and which fields it has, in declared order.
struct RecordShape {
    std::string_view expected;
    std::string_view length_text;
    std::span<const std::string_view> names;
    int labels_field;                  // the `labels` field (default: none; also named "label"), or -1
    std::string_view first_from_byte;  // what the first field expects, when it is read from a bin's byte
};

inline constexpr std::array<std::string_view, 3> kNodeFields{"id", "labels", "properties"};
inline constexpr std::array<std::string_view, 4> kEdgeFields{"src", "dst", "label", "properties"};
inline constexpr std::array<std::string_view, 2> kPathFields{"nodes", "edges"};
inline constexpr std::array<std::string_view, 2> kNodeRecordFields{"labels", "properties"};

// The most fields a record has; the record cursor keeps one flag per field.
inline constexpr std::size_t kMaxRecordFields = 4;
static_assert(kNodeFields.size() <= kMaxRecordFields && kEdgeFields.size() <= kMaxRecordFields &&
              kPathFields.size() <= kMaxRecordFields && kNodeRecordFields.size() <= kMaxRecordFields);

inline constexpr RecordShape kNodeShape{"struct Node", "struct Node with 3 elements", kNodeFields, 1,
                                        "tuple struct NodeId"};
inline constexpr RecordShape kEdgeShape{"struct Edge", "struct Edge with 4 elements", kEdgeFields, -1,
                                        "tuple struct NodeId"};
inline constexpr RecordShape kPathShape{"struct PathValue", "struct PathValue with 2 elements", kPathFields, -1,
                                        "a sequence"};
inline constexpr RecordShape kNodeRecordShape{"struct NodeRecord", "struct NodeRecord with 2 elements",
                                              kNodeRecordFields, 0, "a string or list of strings"};

// Steps through the fields of one record, in any of its forms, one field at a time, so that a caller can
// read a field that nests (a property map, a path's lists) on its own work list and then come back for
// the next. A field left out keeps whatever default the caller gave it.
class RecordCursor {
  public:
    // Reads the record's head. An array or a map takes a nesting level, held until next_field() reports
    // the record complete; anything else fails with the record's wrong-type or wrong-length text.
    [[nodiscard]] static Result<RecordCursor> open(Reader& r, const RecordShape& shape);

    // The index (into the shape's names) of the next field present, with the reader standing at its
    // value, which the caller must read before asking again. Keys naming no field have their values
    // passed over. Once every field is read, checks that the record is whole (no missing field, no extra
    // element), gives the level back and returns nothing.
    [[nodiscard]] Result<std::optional<std::size_t>> next_field(Reader& r);

  private:
    RecordCursor(const RecordShape& shape, bool is_map, std::uint32_t length)
        : shape_(&shape), is_map_(is_map), length_(length) {}

    const RecordShape* shape_;
    bool is_map_;
    std::uint32_t length_;    // array elements or map entries
    std::uint32_t read_ = 0;  // array: the next field's position; map: entries read
    std::array<bool, kMaxRecordFields> given_{};
};

// Fields that nest nothing but a label list.
[[nodiscard]] Result<types::NodeId> read_node_id(Reader& r);
// A label list: an array of texts, or one string (the empty string for no labels).
[[nodiscard]] Result<std::vector<std::string>> read_labels(Reader& r);
[[nodiscard]] Status write_labels(Writer& w, const std::vector<std::string>& labels);

}  // namespace quillmere::storage::encoding
