// The nesting budget: the reader refuses the 1024th nested array or map, and the writer refuses exactly
// what the reader would, counted the same way, so nothing is stored that cannot be read back.
#include <string>

#include <gtest/gtest.h>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/encoding/test_bytes.h"

namespace quillmere::storage::encoding {
namespace {

using testing::bytes_of;
using testing::hex_of;
using types::PropertyMap;
using types::Value;

// `inner` wrapped in `levels` one-element lists.
Value wrapped(Value inner, int levels) {
    for (int i = 0; i < levels; ++i) {
        types::List list;
        list.push_back(std::move(inner));
        inner = Value(std::move(list));
    }
    return inner;
}

// The bytes of a one-element list around the value whose encoding is `inner`.
Bytes wrap_bytes(const Bytes& inner) {
    Bytes out = bytes_of("81 A4 'List' 91");
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

types::NodeRecord record_with(Value value) { return types::NodeRecord{{}, PropertyMap{{"k", std::move(value)}}}; }

void expect_depth_error(const types::GraphError& err) {
    EXPECT_EQ(err.kind(), types::ErrorKind::Serialization);
    EXPECT_EQ(err.message(), "serialization error (): depth limit exceeded");
}

// In a node row the record is the first level and its property map the second, so a property can nest
// 1021 lists; the writer and the reader both stop at 1022.
TEST(Depth, NodeRowHoldsExactly1021NestedLists) {
    const Bytes prefix = bytes_of("92 90 81 A1 'k'");
    Bytes value_bytes = bytes_of("81 A4 'List' 90");
    for (int i = 1; i < 1021; ++i) value_bytes = wrap_bytes(value_bytes);

    Bytes row;
    ASSERT_TRUE(encode_node_record(record_with(wrapped(Value(types::List{}), 1020)), row).ok());
    Bytes want = prefix;
    want.insert(want.end(), value_bytes.begin(), value_bytes.end());
    EXPECT_EQ(row, want);
    Result<types::NodeRecord> back = decode_node_record(row);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(back.value() == record_with(wrapped(Value(types::List{}), 1020)));

    Bytes too_deep = prefix;
    const Bytes deeper = wrap_bytes(value_bytes);
    too_deep.insert(too_deep.end(), deeper.begin(), deeper.end());
    Result<types::NodeRecord> refused = decode_node_record(too_deep);
    ASSERT_FALSE(refused.ok());
    expect_depth_error(refused.error());

    Bytes out = bytes_of("AA BB");  // a failed write leaves what the buffer held
    Status status = encode_node_record(record_with(wrapped(Value(types::List{}), 1021)), out);
    ASSERT_FALSE(status.ok());
    expect_depth_error(status.error());
    EXPECT_EQ(hex_of(out), "AA BB");
}

// For innermost values of several shapes, the writer's limit sits exactly where the reader's does: the
// deepest accepted value reads back, and one more list around it is refused by both.
TEST(Depth, WriterRefusesExactlyWhatTheReaderRefuses) {
    using namespace temporal;
    struct Case {
        std::string name;
        Value inner;
        int levels;  // arrays and maps the inner value nests, itself included
    };
    const Case cases[] = {
        {"empty list", Value(types::List{}), 1},
        {"empty map", Value(PropertyMap{}), 1},
        {"map holding a list", Value(PropertyMap{{"a", Value(types::List{})}}), 2},
        {"date", Value(CypherDate{2024, 3, 15}), 1},
        {"date-time", Value(CypherDateTime{CypherLocalDateTime{}, 0, "UTC"}), 1},
        {"duration", Value(CypherDuration{1, 2, 3, 4}), 1},
        {"node", Value(types::Node{types::NodeId(1), {"A"}, {}}), 2},
        {"edge with property", Value(types::Edge{types::NodeId(1), types::NodeId(2), "T", {{"p", Value(1)}}}), 2},
        {"path", Value(types::PathValue::single(types::Node{types::NodeId(1), {"A"}, {}})), 4},
        {"integer", Value(1), 0},
    };
    struct Top {
        std::string name;
        int levels;  // levels the top-level form adds above the value
        Status (*encode)(const Value&, Bytes&);
        std::optional<std::string> (*decode)(const Bytes&);  // the error text, if any
    };
    const Top tops[] = {
        {"value alone", 0, [](const Value& v, Bytes& out) { return encode_value(v, out); },
         [](const Bytes& b) -> std::optional<std::string> {
             Result<Value> r = decode_value(b);
             return r.ok() ? std::nullopt : std::optional<std::string>(r.error().message());
         }},
        {"edge row", 1,
         [](const Value& v, Bytes& out) { return encode_property_map(PropertyMap{{"k", v}}, out); },
         [](const Bytes& b) -> std::optional<std::string> {
             Result<PropertyMap> r = decode_property_map(b);
             return r.ok() ? std::nullopt : std::optional<std::string>(r.error().message());
         }},
        {"node row", 2, [](const Value& v, Bytes& out) { return encode_node_record(record_with(v), out); },
         [](const Bytes& b) -> std::optional<std::string> {
             Result<types::NodeRecord> r = decode_node_record(b);
             return r.ok() ? std::nullopt : std::optional<std::string>(r.error().message());
         }},
    };
    for (const Top& top : tops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(top.name + ", " + c.name);
            const int lists = 1023 - top.levels - c.levels;  // the most lists that still fit
            Bytes value_bytes;
            ASSERT_TRUE(encode_value(c.inner, value_bytes).ok());
            for (int i = 0; i < lists; ++i) value_bytes = wrap_bytes(value_bytes);

            Bytes accepted;
            ASSERT_TRUE(top.encode(wrapped(c.inner, lists), accepted).ok());
            ASSERT_EQ(accepted.size() - value_bytes.size(), top.levels == 0 ? 0u : top.levels == 1 ? 3u : 5u);
            EXPECT_TRUE(std::equal(value_bytes.begin(), value_bytes.end(), accepted.end() - static_cast<std::ptrdiff_t>(value_bytes.size())));
            EXPECT_EQ(top.decode(accepted), std::nullopt);

            Bytes refused_bytes(accepted.begin(), accepted.end() - static_cast<std::ptrdiff_t>(value_bytes.size()));
            const Bytes deeper = wrap_bytes(value_bytes);
            refused_bytes.insert(refused_bytes.end(), deeper.begin(), deeper.end());
            EXPECT_EQ(top.decode(refused_bytes), "serialization error (): depth limit exceeded");

            Bytes out;
            Status status = top.encode(wrapped(c.inner, lists + 1), out);
            ASSERT_FALSE(status.ok());
            expect_depth_error(status.error());
            EXPECT_TRUE(out.empty());
        }
    }
}

// Items the reader passes over still count: an unknown record key's value, and a date-time's ninth
// element that is not a text.
TEST(Depth, SkippedItemsCountTowardTheBudget) {
    auto nested_arrays = [](int levels) {
        std::string spec;
        for (int i = 1; i < levels; ++i) spec += "91 ";
        return spec + "90";
    };
    struct Case {
        std::string name;
        int levels;
        bool accepted;
    };
    // Node row as a map: the map is level 1, so the skipped value may nest 1022 arrays.
    for (const Case& c : {Case{"1022 under an unknown key", 1022, true}, Case{"1023 under an unknown key", 1023, false}}) {
        SCOPED_TRACE(c.name);
        Result<types::NodeRecord> r =
            decode_node_record(bytes_of("82 A1 'x' " + nested_arrays(c.levels) + " AA 'properties' 80"));
        if (c.accepted) {
            EXPECT_TRUE(r.ok()) << r.error().message();
        } else {
            ASSERT_FALSE(r.ok());
            expect_depth_error(r.error());
        }
    }
    // A date-time value alone: its array is level 1, so the ninth element may nest 1022 arrays.
    const std::string fields = "81 A8 'DateTime' 99 CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10 ";
    for (const Case& c : {Case{"1022 as a ninth element", 1022, true}, Case{"1023 as a ninth element", 1023, false}}) {
        SCOPED_TRACE(c.name);
        Result<Value> r = decode_value(bytes_of(fields + nested_arrays(c.levels)));
        if (c.accepted) {
            EXPECT_TRUE(r.ok()) << r.error().message();
        } else {
            ASSERT_FALSE(r.ok());
            expect_depth_error(r.error());
        }
    }
}

}  // namespace
}  // namespace quillmere::storage::encoding
