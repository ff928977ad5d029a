// The deepest value of each shape the writer accepts is written and read back on a thread with a small
// stack: the coders walk nesting on the heap, so the stack they need does not grow with the depth.
// One level more is refused by both, and cut or damaged input at that depth is refused with its error.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/encoding/test_bytes.h"

namespace quillmere::storage::encoding {
namespace {

using testing::bytes_of;
using testing::hex_of;
using types::Edge;
using types::Node;
using types::NodeId;
using types::NodeRecord;
using types::PathValue;
using types::PropertyMap;
using types::Value;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// The coders themselves need a few KiB at any depth; what grows with the depth here is the destruction
// of the value read, which the value model does member by member (about 72 KiB at the deepest in an
// optimised build). AddressSanitizer's red zones widen every frame, so a sanitised build gets twice the
// room.
constexpr std::size_t kStackBytes = (kUnderAsan ? 512 : 256) * 1024;

constexpr std::string_view kDepthError = "serialization error (): depth limit exceeded";

// A stored item: a value alone (an index key), an edge row or a node row.
using Item = std::variant<Value, PropertyMap, NodeRecord>;

Status encode_item(const Value& v, Bytes& out) { return encode_value(v, out); }
Status encode_item(const PropertyMap& p, Bytes& out) { return encode_property_map(p, out); }
Status encode_item(const NodeRecord& r, Bytes& out) { return encode_node_record(r, out); }

// How a value sits in a stored item: alone, or as the property `k` of an edge row or of a node row. Each
// form adds its own levels above the value. Items are built before the small-stack thread starts, as
// building one copies the value.
struct TopForm {
    std::string name;
    std::string prefix;
    Item (*make)(Value);
    // The error text of reading `bytes`, and the re-encoding of what was read when it succeeds.
    std::pair<std::optional<std::string>, Bytes> (*round_trip)(const Bytes&);
};

template <class T>
std::pair<std::optional<std::string>, Bytes> reencode(Result<T> got) {
    if (!got.ok()) return {got.error().message(), {}};
    Bytes again;
    const Status status = encode_item(got.value(), again);
    if (!status.ok()) return {"re-encoding failed: " + status.error().message(), {}};
    return {std::nullopt, std::move(again)};
}

Status encode(const Item& item, Bytes& out) {
    return std::visit([&](const auto& top) { return encode_item(top, out); }, item);
}

const TopForm kAlone{"value alone", "", [](Value v) { return Item(std::move(v)); },
                     [](const Bytes& b) { return reencode(decode_value(b)); }};
const TopForm kEdgeRow{"edge row", "81 A1 'k' ", [](Value v) { return Item(PropertyMap{{"k", std::move(v)}}); },
                       [](const Bytes& b) { return reencode(decode_property_map(b)); }};
const TopForm kNodeRow{"node row", "92 90 81 A1 'k' ",
                       [](Value v) { return Item(NodeRecord{{}, PropertyMap{{"k", std::move(v)}}}); },
                       [](const Bytes& b) { return reencode(decode_node_record(b)); }};

// A shape of nesting: the innermost value, one step of wrapping, and the bytes one step puts before and
// after the value it wraps.
struct Shape {
    std::string name;
    const TopForm& top;
    Value innermost;
    std::string innermost_bytes;
    std::function<Value(Value)> wrap;
    std::string step_before;
    std::string step_after;
    int steps;  // the most steps the writer accepts around the innermost value in this top form
};

PropertyMap holding(Value v) { return PropertyMap{{"k", std::move(v)}}; }

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    // Levels: a value alone adds none, an edge row one (its map), a node row two (its record and map). A
    // stored item holds at most 1023 nested arrays and maps.
    out.push_back({"lists", kAlone, Value(types::List{}), "81 A4 'List' 90",
                   [](Value v) { return Value(types::List{std::move(v)}); }, "81 A4 'List' 91 ", "", 1022});
    out.push_back({"maps", kEdgeRow, Value(PropertyMap{}), "81 A3 'Map' 80",
                   [](Value v) { return Value(holding(std::move(v))); }, "81 A3 'Map' 81 A1 'k' ", "", 1021});
    // A node is two levels (its array, and its property map beside its label array).
    out.push_back({"nodes in node properties", kNodeRow, Value(Node{NodeId(1), {}, {}}), "81 A4 'Node' 93 01 90 80",
                   [](Value v) { return Value(Node{NodeId(1), {}, holding(std::move(v))}); },
                   "81 A4 'Node' 93 01 90 81 A1 'k' ", "", 509});
    out.push_back({"edges in edge properties", kEdgeRow, Value(Edge{NodeId(1), NodeId(2), "T", {}}),
                   "81 A4 'Edge' 94 01 02 A1 'T' 80",
                   [](Value v) { return Value(Edge{NodeId(1), NodeId(2), "T", holding(std::move(v))}); },
                   "81 A4 'Edge' 94 01 02 A1 'T' 81 A1 'k' ", "", 510});
    // A path is four levels down to its node's properties (path, node list, node, map); the edge list
    // after the node list closes each step.
    out.push_back({"paths in node properties", kAlone, Value(PathValue::single(Node{NodeId(1), {}, {}})),
                   "81 A4 'Path' 92 91 93 01 90 80 90",
                   [](Value v) { return Value(PathValue::single(Node{NodeId(1), {}, holding(std::move(v))})); },
                   "81 A4 'Path' 92 91 93 01 90 81 A1 'k' ", "90 ", 254});
    // The same through an edge of a two-node path: path, edge list, edge, map.
    out.push_back({"paths in edge properties", kNodeRow, Value(PathValue{}), "81 A4 'Path' 92 90 90",
                   [](Value v) {
                       return Value(PathValue{{Node{NodeId(1), {}, {}}, Node{NodeId(2), {"B"}, {}}},
                                              {Edge{NodeId(1), NodeId(2), "T", holding(std::move(v))}}});
                   },
                   "81 A4 'Path' 92 92 93 01 90 80 93 02 91 A1 'B' 80 91 94 01 02 A1 'T' 81 A1 'k' ", "", 254});
    return out;
}

// The shape's encoding `steps` deep, in its top form.
Bytes layout(const Shape& shape, int steps) {
    std::string spec = shape.top.prefix;
    for (int i = 0; i < steps; ++i) spec += shape.step_before;
    spec += shape.innermost_bytes + " ";
    for (int i = 0; i < steps; ++i) spec += shape.step_after;
    return bytes_of(spec);
}

Item nested(const Shape& shape, int steps) {
    Value v = shape.innermost;
    for (int i = 0; i < steps; ++i) v = shape.wrap(std::move(v));
    return shape.top.make(std::move(v));
}

TEST(DeepValues, DeepestOfEachShapeRoundTripsOnASmallStack) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name + ", " + shape.top.name);
        const Item deepest = nested(shape, shape.steps);
        const Bytes want = layout(shape, shape.steps);
        test_support::run_with_stack(kStackBytes, [&] {
            Bytes written;
            const Status status = encode(deepest, written);
            ASSERT_TRUE(status.ok()) << status.error().message();
            EXPECT_EQ(written, want);
            auto [error, again] = shape.top.round_trip(want);
            ASSERT_EQ(error, std::nullopt);
            EXPECT_EQ(again, want);
        });
    }
}

TEST(DeepValues, OneStepDeeperIsRefusedByWriterAndReader) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name + ", " + shape.top.name);
        const Item too_deep = nested(shape, shape.steps + 1);
        const Bytes bytes = layout(shape, shape.steps + 1);
        test_support::run_with_stack(kStackBytes, [&] {
            Bytes out = bytes_of("AA BB");
            const Status status = encode(too_deep, out);
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().kind(), types::ErrorKind::Serialization);
            EXPECT_EQ(status.error().message(), kDepthError);
            EXPECT_EQ(hex_of(out), "AA BB");  // nothing partial is left behind
            EXPECT_EQ(shape.top.round_trip(bytes).first, kDepthError);
        });
    }
}

// Input cut short or damaged at the deepest point: the reader stops with the error of the first bad item,
// however deep it sits.
TEST(DeepValues, CutOrDamagedDeepInputIsRefused) {
    struct Damage {
        std::string name;
        Bytes (*apply)(const Bytes& whole, std::size_t innermost_at);
        std::string message;
    };
    const Damage damages[] = {
        {"cut before the innermost value",
         [](const Bytes& whole, std::size_t at) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)); },
         "serialization error (): IO error while reading marker: failed to fill whole buffer"},
        {"cut inside the innermost variant name",
         [](const Bytes& whole, std::size_t at) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at + 3)); },
         "serialization error (): IO error while reading data: unexpected end of file"},
        {"last byte missing",
         [](const Bytes& whole, std::size_t) { return Bytes(whole.begin(), whole.end() - 1); },
         "serialization error (): IO error while reading marker: failed to fill whole buffer"},
        {"reserved marker as the innermost value",
         [](const Bytes& whole, std::size_t at) {
             Bytes b = whole;
             b[at] = 0xC1;
             return b;
         },
         "serialization error (): wrong msgpack marker Reserved"},
        {"unknown variant as the innermost value",
         [](const Bytes& whole, std::size_t at) {
             Bytes b = whole;
             b[at + 2] = 'X';
             return b;
         },
         "serialization error (): unknown variant `X"},
    };
    for (const Shape& shape : shapes()) {
        const Bytes whole = layout(shape, shape.steps);
        const std::size_t innermost_at = whole.size() - bytes_of(shape.innermost_bytes).size() -
                                         static_cast<std::size_t>(shape.steps) * bytes_of(shape.step_after).size();
        for (const Damage& damage : damages) {
            SCOPED_TRACE(shape.name + ", " + damage.name);
            const Bytes bytes = damage.apply(whole, innermost_at);
            test_support::run_with_stack(kStackBytes, [&] {
                const std::optional<std::string> error = shape.top.round_trip(bytes).first;
                ASSERT_TRUE(error.has_value());
                EXPECT_EQ(error->substr(0, damage.message.size()), damage.message);
            });
        }
    }
}

// Items passed over whole (the value of a key that names no field, a date-time's ninth element that is
// not a text) may nest as deep as the budget allows, and are passed over on a small stack as well.
TEST(DeepValues, DeepItemsPassedOverOnASmallStack) {
    using test_support::repeat;
    const std::string date_time = "81 A8 'DateTime' 99 CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10 ";
    struct Case {
        std::string name;
        std::string bytes;
        bool is_record;  // read as a node row, else as a value
        bool accepted;
    };
    // A node row as a map is one level, so the passed-over item may nest 1022; so may a date-time's
    // ninth element, inside the date-time's array.
    const Case cases[] = {
        {"arrays under an unknown key", "82 A1 'x' " + repeat("91 ", 1021) + "90 AA 'properties' 80", true, true},
        {"maps under an unknown key", "82 A1 'x' " + repeat("81 00 ", 1021) + "80 AA 'properties' 80", true, true},
        {"one array more", "82 A1 'x' " + repeat("91 ", 1022) + "90 AA 'properties' 80", true, false},
        {"arrays as a ninth element", date_time + repeat("91 ", 1021) + "90", false, true},
        {"one array more as a ninth element", date_time + repeat("91 ", 1022) + "90", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = bytes_of(c.bytes);
        test_support::run_with_stack(kStackBytes, [&] {
            const std::optional<std::string> error =
                c.is_record ? kNodeRow.round_trip(bytes).first : kAlone.round_trip(bytes).first;
            if (c.accepted) {
                EXPECT_EQ(error, std::nullopt);
            } else {
                EXPECT_EQ(error, kDepthError);
            }
        });
    }
}

}  // namespace
}  // namespace quillmere::storage::encoding
