// The exact bytes the writer produces, and that each of them reads back as the value written.
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
using namespace temporal;

// Fixes the stored format from the writer's side, then proves that the bytes read back. A row
// pairs a value with its expected bytes, and the table feeds two tests: one encodes, compares and
// decodes each value on its own, the other puts all the values into one property map to compare
// the measured length with the written one. The other tests cover header widths, count limits,
// whole rows, borrowed texts and appending. The encode functions add to the end of the buffer they
// get, so a test that compares a whole encoding starts with an empty one.
struct LayoutCase {
    // Shown in failure traces and also used as the property key in the measured-rows test, so two
    // rows should not share a name.
    std::string name;
    Value value;
    // In the notation of bytes_of: two-digit hex bytes, and quoted text for its characters, so
    // 'Date' and 44 61 74 65 are the same four bytes.
    std::string bytes;
};

// Nanoseconds are fixed at 0. The second of the day is split when written: 49530 is 13 * 3600 + 45
// * 60 + 30, hence 0D 2D 1E. Without `tz` the payload is an eight-element array (98); a zone name
// becomes a ninth element (99).
Value date_time(CypherDate d, std::uint32_t second_of_day, std::int32_t offset, std::optional<std::string> tz) {
    return Value(CypherDateTime{CypherLocalDateTime{d, CypherLocalTime{second_of_day, 0}}, offset, std::move(tz)});
}

std::vector<LayoutCase> value_cases() {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A value other than null is a one-entry map from the name of its kind to its payload: 81
    // opens the map and A3 announces three bytes of text.
    const std::string i64 = "81 A3 'I64' ";
    const std::string f64 = "81 A3 'F64' ";
    // Integers take the shortest form that holds them, unsigned from 0 up and signed below, so
    // rows sit on both sides of each switch: 127 is 7F but 128 is CC 80, -32 is E0 but -33 is D0
    // DF. Null is a bare text with no map around it. The map row is built as b, a and written as
    // a, b, so its bytes do not follow insertion order. The leap second stays at 23:59:59 and
    // carries 1500000000 nanoseconds (59 68 2F 00).
    return {
        {"null", Value(), "A4 'Null'"},
        {"true", Value(true), "81 A4 'Bool' C3"},
        {"false", Value(false), "81 A4 'Bool' C2"},
        {"0", Value(0), i64 + "00"},
        {"127", Value(127), i64 + "7F"},
        {"128", Value(128), i64 + "CC 80"},
        {"255", Value(255), i64 + "CC FF"},
        {"256", Value(256), i64 + "CD 01 00"},
        {"65535", Value(65535), i64 + "CD FF FF"},
        {"65536", Value(65536), i64 + "CE 00 01 00 00"},
        {"4294967295", Value(std::int64_t{4294967295}), i64 + "CE FF FF FF FF"},
        {"4294967296", Value(std::int64_t{4294967296}), i64 + "CF 00 00 00 01 00 00 00 00"},
        {"max", Value(kMax), i64 + "CF 7F FF FF FF FF FF FF FF"},
        {"-1", Value(-1), i64 + "FF"},
        {"-32", Value(-32), i64 + "E0"},
        {"-33", Value(-33), i64 + "D0 DF"},
        {"-128", Value(-128), i64 + "D0 80"},
        {"-129", Value(-129), i64 + "D1 FF 7F"},
        {"-32768", Value(-32768), i64 + "D1 80 00"},
        {"-32769", Value(-32769), i64 + "D2 FF FF 7F FF"},
        {"-2147483648", Value(std::int64_t{-2147483648LL}), i64 + "D2 80 00 00 00"},
        {"-2147483649", Value(std::int64_t{-2147483649LL}), i64 + "D3 FF FF FF FF 7F FF FF FF"},
        {"min", Value(kMin), i64 + "D3 80 00 00 00 00 00 00 00"},
        {"1.5", Value(1.5), f64 + "CB 3F F8 00 00 00 00 00 00"},
        {"2.0 stays a float", Value(2.0), f64 + "CB 40 00 00 00 00 00 00 00"},
        {"-0.0", Value(-0.0), f64 + "CB 80 00 00 00 00 00 00 00"},
        {"NaN payload", Value(std::bit_cast<double>(std::uint64_t{0xFFF8000000000123})),
         f64 + "CB FF F8 00 00 00 00 01 23"},
        {"string", Value("hi"), "81 A6 'String' A2 'hi'"},
        {"list", Value(types::List{Value(1), Value("a")}), "81 A4 'List' 92 81 A3 'I64' 01 81 A6 'String' A1 'a'"},
        {"map in key order", Value(PropertyMap{{"b", Value(1)}, {"a", Value(2)}}),
         "81 A3 'Map' 82 A1 'a' 81 A3 'I64' 02 A1 'b' 81 A3 'I64' 01"},
        {"node", Value(Node{NodeId(7), {"A"}, {}}), "81 A4 'Node' 93 07 91 A1 'A' 80"},
        {"edge", Value(Edge{NodeId(1), NodeId(2), "KNOWS", {}}), "81 A4 'Edge' 94 01 02 A5 'KNOWS' 80"},
        {"path", Value(PathValue::single(Node{NodeId(1), {}, {}})), "81 A4 'Path' 92 91 93 01 90 80 90"},
        {"date", Value(CypherDate{2024, 3, 15}), "81 A4 44 61 74 65 93 CD 07 E8 03 0F"},
        {"date year -1", Value(CypherDate{-1, 12, 31}), "81 A4 'Date' 93 FF 0C 1F"},
        {"date year -500", Value(CypherDate{-500, 1, 1}), "81 A4 'Date' 93 D1 FE 0C 01 01"},
        {"local time", Value(CypherLocalTime{13 * 3600 + 45 * 60 + 30, 500000000}),
         "81 A9 'LocalTime' 94 0D 2D 1E CE 1D CD 65 00"},
        {"leap second", Value(CypherLocalTime{86399, 1500000000}), "81 A9 'LocalTime' 94 17 3B 3B CE 59 68 2F 00"},
        {"time east", Value(CypherTime{CypherLocalTime{9 * 3600, 0}, 3600}), "81 A4 'Time' 95 09 00 00 00 CD 0E 10"},
        {"time west", Value(CypherTime{CypherLocalTime{9 * 3600, 0}, -18000}),
         "81 A4 'Time' 95 09 00 00 00 D1 B9 B0"},
        {"local date-time", Value(CypherLocalDateTime{CypherDate{2024, 3, 15}, CypherLocalTime{49530, 0}}),
         "81 AD 'LocalDateTime' 97 CD 07 E8 03 0F 0D 2D 1E 00"},
        {"date-time", date_time(CypherDate{2024, 3, 15}, 49530, 3600, std::nullopt),
         "81 A8 'DateTime' 98 CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10"},
        {"date-time with zone", date_time(CypherDate{2024, 3, 15}, 49530, 3600, "Europe/Berlin"),
         "81 A8 'DateTime' 99 CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10 AD 'Europe/Berlin'"},
        {"duration", Value(CypherDuration{1, 2, 3, 500000000}), "81 A8 'Duration' 94 01 02 03 CE 1D CD 65 00"},
        {"duration minus a day", Value(CypherDuration{0, -1, 0, 0}), "81 A8 'Duration' 94 00 FF 00 00"},
        {"negative duration", Value(CypherDuration{-14, 0, -90, -500000000}),
         "81 A8 'Duration' 94 F2 00 D0 A6 D2 E2 32 9B 00"},
    };
}

TEST(Layout, ValuesEncodeToTheirExactBytesAndReadBack) {
    for (const LayoutCase& c : value_cases()) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(encode_value(c.value, out).ok());
        // Both sides pass through hex_of, so a mismatch prints as readable hex and the table's
        // spacing and quoting play no part.
        EXPECT_EQ(hex_of(out), hex_of(bytes_of(c.bytes)));
        Result<Value> back = decode_value(out);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(back.value() == c.value);  // floats by bit pattern: -0.0 and the NaN payload survive
    }
}

TEST(Layout, HeadersSwitchAtTheirBounds) {
    struct Case {
        // Bytes for the string, elements for the list, entries for the map.
        std::size_t size;
        // Strings have a short form up to 31 and a one-byte length (D9), which arrays and maps
        // lack. At 32 the string head is D9 20, while the list has used a two-byte count since 16
        // and shows DC 00 20.
        std::string string_head, list_head, map_head;
    };
    const Case cases[] = {
        {15, "AF", "9F", "8F"},
        {16, "B0", "DC 00 10", "DE 00 10"},
        {31, "BF", "DC 00 1F", "DE 00 1F"},
        {32, "D9 20", "DC 00 20", "DE 00 20"},
        {255, "D9 FF", "DC 00 FF", "DE 00 FF"},
        {256, "DA 01 00", "DC 01 00", "DE 01 00"},
        {65535, "DA FF FF", "DC FF FF", "DE FF FF"},
        {65536, "DB 00 01 00 00", "DD 00 01 00 00", "DF 00 01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        types::List list(c.size, Value(true));
        std::vector<PropertyMap::Entry> entries;
        // Padding to six digits keeps the keys distinct, so the map really holds `size` entries,
        // and makes text order equal number order: k000002 comes before k000010.
        for (std::size_t i = 0; i < c.size; ++i) entries.emplace_back(fmt::format("k{:06}", i), Value(true));
        const struct {
            Value value;
            std::string prefix;
        } shapes[] = {
            {Value(std::string(c.size, 'x')), "81 A6 'String' " + c.string_head},
            {Value(list), "81 A4 'List' " + c.list_head},
            {Value(PropertyMap(std::move(entries))), "81 A3 'Map' " + c.map_head},
        };
        for (const auto& shape : shapes) {
            Bytes out;
            ASSERT_TRUE(encode_value(shape.value, out).ok());
            const Bytes prefix = bytes_of(shape.prefix);
            // Guards the slice below, which would run past the end of a shorter buffer.
            ASSERT_GE(out.size(), prefix.size());
            // Only the head is compared, since the largest list body is 65536 elements of seven
            // bytes. The read-back covers the rest and depends on the header's count matching what
            // follows it.
            EXPECT_EQ(hex_of(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(prefix.size()))),
                      hex_of(prefix));
            Result<Value> back = decode_value(out);
            ASSERT_TRUE(back.ok()) << back.error().message();
            EXPECT_TRUE(back.value() == shape.value);
        }
    }
}

// A header holds at most a four-byte count; a larger one is refused rather than cut short.
TEST(Layout, CountsBeyondFourBytesAreRefused) {
    Bytes out;
    Writer w(out);
    // begin_array takes just a count and writes a header, so the limit is testable without
    // billions of elements. 4294967296 is the first count four bytes cannot hold; cut to 32 bits
    // it would become 0.
    Status list = w.begin_array(std::size_t{4294967296});
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message(),
              "serialization error (): a list of 4294967296 elements exceeds the largest storable length, 4294967295");
    // Cut to 32 bits this count would become 705032704, a well-formed header for the wrong number
    // of entries.
    Status map = w.begin_map(std::size_t{5000000000});
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error().message(),
              "serialization error (): a map of 5000000000 entries exceeds the largest storable length, 4294967295");
    EXPECT_TRUE(out.empty());
    // The limit itself is still allowed, and the same writer goes on working after two refusals.
    ASSERT_TRUE(w.begin_array(std::size_t{4294967295}).ok());
    EXPECT_EQ(hex_of(out), "DD FF FF FF FF");
}

TEST(Layout, NodeRecordsAndEdgePropertyRows) {
    {
        SCOPED_TRACE("node record with label and property");
        Bytes out;
        const NodeRecord record{{"Person"}, PropertyMap{{"age", Value(42)}}};
        ASSERT_TRUE(encode_node_record(record, out).ok());
        // A record is an array of two, labels then properties, with no kind name of its own. The
        // property values do carry theirs: 42 is 81 A3 'I64' 2A.
        EXPECT_EQ(hex_of(out), hex_of(bytes_of("92 91 A6 'Person' 81 A3 'age' 81 A3 'I64' 2A")));
        Result<NodeRecord> back = decode_node_record(out);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(back.value() == record);
    }
    {
        SCOPED_TRACE("empty node record");
        Bytes out;
        ASSERT_TRUE(encode_node_record(NodeRecord{}, out).ok());
        // Empty parts are still written, 90 for no labels and 80 for no properties, so the array
        // keeps its two elements.
        EXPECT_EQ(hex_of(out), "92 90 80");
    }
    {
        SCOPED_TRACE("edge property row");
        Bytes out;
        const PropertyMap props{{"since", Value(2020)}};
        ASSERT_TRUE(encode_property_map(props, out).ok());
        // An edge row is the property map itself, without the 81 A3 'Map' that surrounds a map
        // stored as a value.
        EXPECT_EQ(hex_of(out), hex_of(bytes_of("81 A5 'since' 81 A3 'I64' CD 07 E4")));
        Result<PropertyMap> back = decode_property_map(out);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(back.value() == props);
    }
    {
        SCOPED_TRACE("empty edge property row");
        Bytes out;
        ASSERT_TRUE(encode_property_map(PropertyMap{}, out).ok());
        EXPECT_EQ(hex_of(out), "80");
    }
}

// A row is measured before it is built (its memory charged, its buffer given room once): the count is the
// encoding's own length for every kind of value, nested ones, long texts and a record's labels included, and a
// row the writer refuses is refused by the count with the same error.
TEST(Layout, MeasuredRowsAreAsLongAsTheirEncoding) {
    std::vector<PropertyMap::Entry> every_kind;
    for (const LayoutCase& c : value_cases()) every_kind.emplace_back(c.name, c.value);
    types::List deep{Value(types::List{})};
    // Starts from two nested lists and adds one per turn, 1102 in the end, which is past the
    // nesting budget. Moving `deep` into its new wrapper avoids copying the whole nest each time.
    for (int level = 0; level < 1100; ++level) deep = types::List{Value(std::move(deep))};
    // The four texts need headers of one, two, three and five bytes, and the 40-byte label one of
    // two, so a count that gets a header width wrong shows up as a different length.
    const struct {
        std::string name;
        std::vector<std::string> labels;
        PropertyMap properties;
    } cases[] = {
        {"empty", {}, {}},
        {"every kind of value", {"A", "Bb"}, PropertyMap(std::move(every_kind))},
        {"texts at the header bounds",
         {std::string(40, 'L')},
         PropertyMap{{"a", Value(std::string(31, 'x'))}, {"b", Value(std::string(255, 'x'))},
                     {"c", Value(std::string(65535, 'x'))}, {"d", Value(std::string(65536, 'x'))}}},
        {"too deep", {"A"}, PropertyMap{{"k", Value(deep)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record;
        // Kept rather than asserted, because the too-deep case is expected to be refused.
        const Status encoded = encode_node_record(c.labels, c.properties, record);
        const Result<std::size_t> record_size = node_record_size(c.labels, c.properties);
        Bytes map;
        const Status map_encoded = encode_property_map(c.properties, map);
        const Result<std::size_t> map_size = property_map_size(c.properties);
        // Agreement is settled first: below, either the errors or the values of both results are
        // read, and each exists only for its own outcome.
        ASSERT_EQ(record_size.ok(), encoded.ok());
        ASSERT_EQ(map_size.ok(), map_encoded.ok());
        if (!encoded.ok()) {
            EXPECT_EQ(record_size.error().message(), encoded.error().message());
            EXPECT_EQ(map_size.error().message(), map_encoded.error().message());
            continue;
        }
        EXPECT_EQ(record_size.value(), record.size());
        EXPECT_EQ(map_size.value(), map.size());
    }
}

// A text borrowed from its owner's buffer is written as the owned text is, alone and in a stored row.
TEST(Layout, BorrowedTextsEncodeAsOwnedTexts) {
    // 64 takes a two-byte header (D9 40), 65536 a five-byte one (DB 00 01 00 00).
    for (const std::size_t length : {std::size_t{64}, std::size_t{65536}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 't');
        // The shared int does not hold the characters. `text` is declared before `borrowed` and so
        // outlives it, which keeps the borrowed characters readable.
        const Value borrowed = Value::borrowed_text(text, std::make_shared<int>(0));
        Bytes borrowed_bytes;
        Bytes owned_bytes;
        ASSERT_TRUE(encode_value(borrowed, borrowed_bytes).ok());
        ASSERT_TRUE(encode_value(Value(text), owned_bytes).ok());
        EXPECT_EQ(borrowed_bytes, owned_bytes);
        const PropertyMap properties{{"v", borrowed}};
        Bytes record;
        ASSERT_TRUE(encode_node_record({"A"}, properties, record).ok());
        Bytes owned_record;
        ASSERT_TRUE(encode_node_record({"A"}, PropertyMap{{"v", Value(text)}}, owned_record).ok());
        EXPECT_EQ(record, owned_record);
        EXPECT_EQ(node_record_size({"A"}, properties).value(), record.size());
    }
}

// Index keys are encodings placed one after another: each must be self-delimiting and appended, not
// replacing what the buffer already holds.
TEST(Layout, EncodingsAppendAndSplitAgain) {
    Bytes key;
    ASSERT_TRUE(encode_value(Value("a"), key).ok());
    ASSERT_TRUE(encode_value(Value(5), key).ok());
    EXPECT_EQ(hex_of(key), hex_of(bytes_of("81 A6 'String' A1 'a' 81 A3 'I64' 05")));
    Reader r(key);
    // Each read takes one value and leaves the reader at the byte after it, so values come out in
    // the order they were written. No length or separator stands between them.
    Result<Value> first = read_value(r);
    Result<Value> second = read_value(r);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_TRUE(first.value() == Value("a"));
    EXPECT_TRUE(second.value() == Value(5));
    EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
}  // namespace quillmere::storage::encoding
