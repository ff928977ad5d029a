// Display and debug texts of values, entities and temporal records.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "temporal/text.h"
#include "types/span.h"
#include "types/text.h"

namespace quillmere::types {
namespace {

using namespace temporal;

// One expected text per value, checked against both to_string and fmt. The value member is built
// by implicit conversion, so a row can give a bare bool, number, string or record.
struct TextCase {
    Value value;
    std::string display;
};

// Labels and properties are taken by value and moved in. The id never shows in a display text, but
// debug texts print it and a path compares it with the ends of its edges.
Node node(std::uint64_t id, std::vector<std::string> labels, PropertyMap props) {
    return Node{NodeId(id), std::move(labels), std::move(props)};
}

// std::string takes the count first, the reverse of this helper. Both arguments convert silently,
// so swapping them would still compile.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(ValueText, Display) {
    // Doubles are written out in full with no exponent: 5e-324 is 323 zeros after the point, then
    // 5. A whole double loses its fraction, so 3.0 reads like an integer, yet -0.0 keeps its sign.
    // Quotes inside a string stay unescaped, and properties come in key order. An edge shows empty
    // braces where a node leaves them out. Years are padded to four characters, sign included, so
    // -1 gives -001. Seconds vanish only when they and the nanoseconds are both zero: 36000 is
    // 10:00, but with half a second it is 10:00:00.5.
    const TextCase cases[] = {
        {Value(), "null"},
        {true, "true"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {3.0, "3"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {1e100, "1" + repeat('0', 100)},
        {1e21, "1" + repeat('0', 21)},
        {1.5e-7, "0.00000015"},
        {123456.789, "123456.789"},
        {5e-324, "0." + repeat('0', 323) + "5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {"a\"b", "\"a\"b\""},
        {List{}, "[]"},
        {List{1, "x", List{2.5}}, "[1, \"x\", [2.5]]"},
        {PropertyMap{}, "{}"},
        {PropertyMap{{"b", 1}, {"a", "x"}}, "{a: \"x\", b: 1}"},
        {node(1, {"Person", "Admin"}, {{"name", "Ann"}, {"age", 42}}), "(:Person:Admin {age: 42, name: \"Ann\"})"},
        {node(1, {}, {{"k", 1}}), "( {k: 1})"},
        {node(1, {}, {}), "()"},
        {Edge{NodeId(1), NodeId(2), "T", {}}, "[:T {}]"},
        {Edge{NodeId(1), NodeId(2), "T", {{"w", 2}, {"a", true}}}, "[:T {a: true, w: 2}]"},
        {CypherDate{2024, 1, 31}, "2024-01-31"},
        {CypherDate{5, 1, 2}, "0005-01-02"},
        {CypherDate{-1, 1, 2}, "-001-01-02"},
        {CypherDate{12345, 12, 2}, "12345-12-02"},
        {CypherDate{-262143, 1, 1}, "-262143-01-01"},
        {CypherLocalTime{36000, 0}, "10:00"},
        {CypherLocalTime{36005, 0}, "10:00:05"},
        {CypherLocalTime{36030, 0}, "10:00:30"},
        {CypherLocalTime{36000, 500000000}, "10:00:00.5"},
        {CypherLocalTime{36000, 1}, "10:00:00.000000001"},
        {CypherTime{CypherLocalTime{37800, 0}, 3600}, "10:30+01:00"},
        {CypherTime{CypherLocalTime{37800, 0}, 0}, "10:30Z"},
        {CypherLocalDateTime{CypherDate{2024, 1, 31}, CypherLocalTime{37800, 0}}, "2024-01-31T10:30"},
        {CypherDateTime{{CypherDate{2024, 7, 1}, CypherLocalTime{37800, 0}}, 7200, "Europe/Berlin"},
         "2024-07-01T10:30+02:00[Europe/Berlin]"},
        {CypherDateTime{{CypherDate{2024, 1, 31}, CypherLocalTime{37800, 0}}, 0, std::nullopt}, "2024-01-31T10:30Z"},
        {CypherDateTime{{CypherDate{2024, 1, 31}, CypherLocalTime{37800, 0}}, 0, "UTC"}, "2024-01-31T10:30Z[UTC]"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(to_string(c.value), c.display);
        // The fmt formatter must give the same text as to_string.
        EXPECT_EQ(fmt::format("{}", c.value), c.display);
    }
}

TEST(ValueText, Paths) {
    // The ids matter here: the edges below name their ends by them, and that decides which way
    // each arrow points.
    Node a = node(1, {"A"}, {{"x", 1}});
    Node b = node(2, {"B"}, {});
    Node c = node(3, {"C"}, {});
    Node bare = node(4, {}, {{"name", "Ann"}});
    struct Case {
        PathValue path;
        std::string text;
    };
    // An arrow follows the edge's own direction, not the walk's. The walk goes from node 2 to node
    // 3, but the LIKES edge runs from 3 to 2, so it is written pointing left. Unlike an edge on
    // its own, one inside a path drops empty braces.
    const Case cases[] = {
        {PathValue{}, "<>"},
        {PathValue::single(node(1, {"A"}, {})), "<(:A)>"},
        {PathValue{{a, b, c},
                   {Edge{NodeId(1), NodeId(2), "KNOWS", {}}, Edge{NodeId(3), NodeId(2), "LIKES", {{"w", 2}}}}},
         "<(:A {x: 1})-[:KNOWS]->(:B)<-[:LIKES {w: 2}]-(:C)>"},
        // Inside a path a label-less node opens its properties without a space.
        {PathValue::single(bare), "<({name: \"Ann\"})>"},
        // Edges beyond the nodes are not written.
        {PathValue{{b}, {Edge{NodeId(2), NodeId(3), "T", {}}}}, "<(:B)>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_string(Value(c.path)), c.text);
    }
}

TEST(TemporalText, Offsets) {
    // The sign stands once, before the hours, and seconds appear only when not zero: 3661 is 3600
    // + 60 + 1. The smallest 32-bit value has no positive counterpart in 32 bits, so its size
    // needs a wider or unsigned type: 2147483648 is 596523 hours, 14 minutes and 8 seconds.
    const std::pair<std::int32_t, std::string> cases[] = {
        {0, "Z"},       {3600, "+01:00"},  {-19800, "-05:30"},       {3661, "+01:01:01"},
        {45, "+00:00:45"}, {-86399, "-23:59:59"}, {std::numeric_limits<std::int32_t>::min(), "-596523:14:08"},
    };
    for (const auto& [offset, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fmt_offset_public(offset), text);
    }
}

TEST(TemporalText, Durations) {
    struct Case {
        CypherDuration d;
        std::string text;
    };
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Months split into years and months, seconds into hours, minutes and seconds, and each part
    // carries its own sign: -13 months is -1Y-1M. Seconds and nanoseconds are summed first, so -1
    // s plus 500000000 ns is -0.5. With kMin in both, that sum is about -9223372046078147844
    // seconds, beyond 64 bits.
    const Case cases[] = {
        {{14, 3, 3725, 0}, "P1Y2M3DT1H2M5S"},
        {{0, 0, 90, 500000000}, "PT1M30.5S"},
        {{0, 0, -90, -500000000}, "PT-1M-30.5S"},
        {{0, 0, 0, -500000000}, "PT-0.5S"},
        {{0, 0, -1, 500000000}, "PT-0.5S"},
        {{0, 0, 0, 0}, "PT0S"},
        {{0, 1, 0, 0}, "P1D"},
        {{-1, 0, 0, 0}, "P-1M"},
        {{12, 0, 0, 0}, "P1Y"},
        {{-13, 0, 0, 0}, "P-1Y-1M"},
        {{0, 0, 0, 1}, "PT0.000000001S"},
        {{0, 0, 1, -1000000000}, "PT0S"},
        // Nanoseconds of a second or more carry into the seconds.
        {{0, 0, 0, 3000000000}, "PT3S"},
        {{0, 0, 0, 3500000000}, "PT3.5S"},
        {{0, 0, 1, -3500000000}, "PT-2.5S"},
        {{0, 0, 59, 1000000000}, "PT1M"},
        // Extremes neither overflow nor lose their sign.
        {{kMin, kMin, kMin, kMin},
         "P-768614336404564650Y-8M-9223372036854775808DT-2562047790577263H-17M-24.854775808S"},
        {{kMax, 0, kMax, kMax}, "P768614336404564650Y7MT2562047790577263H17M23.854775807S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_string(c.d), c.text);
    }
}

TEST(ValueText, Debug) {
    // Debug texts name the variant and keep what display drops: 3.0 keeps its fraction, and a time
    // its zero seconds. Doubles switch to an exponent between 1e15 and 1e16, and between 0.0001
    // and 0.00001. Quotes, backslashes and control characters are escaped, as are the no-break
    // space and a combining accent, while a plain é stays as it is.
    const std::pair<Value, std::string> cases[] = {
        {Value(), "Null"},
        {5, "I64(5)"},
        {3.0, "F64(3.0)"},
        {-0.0, "F64(-0.0)"},
        {0.0001, "F64(0.0001)"},
        {0.00001, "F64(1e-5)"},
        {1.5e-7, "F64(1.5e-7)"},
        {1e15, "F64(1000000000000000.0)"},
        {1e16, "F64(1e16)"},
        {-2.5e300, "F64(-2.5e300)"},
        {true, "Bool(true)"},
        {"a\"b\\\n\t\x01", "String(\"a\\\"b\\\\\\n\\t\\u{1}\")"},
        {"caf\xC3\xA9 \xC2\xA0 \xCC\x81", "String(\"caf\xC3\xA9 \\u{a0} \\u{301}\")"},
        {List{1, 2.5}, "List([I64(1), F64(2.5)])"},
        {PropertyMap{{"k", true}}, "Map({\"k\": Bool(true)})"},
        {Edge{NodeId(1), NodeId(2), "T", {}}, "Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"T\", properties: {} })"},
        {PathValue{{node(1, {"A"}, {{"k", 1}}), node(2, {}, {})}, {Edge{NodeId(2), NodeId(1), "T", {}}}},
         "Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"A\"], properties: {\"k\": I64(1)} }, "
         "Node { id: NodeId(2), labels: [], properties: {} }], edges: [Edge { src: NodeId(2), dst: NodeId(1), "
         "label: \"T\", properties: {} }] })"},
        {CypherDate{2024, 1, 31}, "Date(CypherDate(2024-01-31))"},
        {CypherTime{CypherLocalTime{37800, 0}, 3600}, "Time(CypherTime(10:30:00, 3600))"},
        {CypherDateTime{{CypherDate{2024, 1, 31}, CypherLocalTime{37800, 5}}, 0, "UTC"},
         "DateTime(CypherDateTime(2024-01-31T10:30:00.000000005, 0, Some(\"UTC\")))"},
        {CypherDuration{1, 2, 3, 4}, "Duration(CypherDuration { months: 1, days: 2, seconds: 3, nanos: 4 })"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(debug_string(value), text);
    }
    EXPECT_EQ(debug_string(quillmere::Span{0, 5, 1, 1}), "Span { start: 0, end: 5, line: 1, col: 1 }");
    // The same form in which ids appear inside the debug texts of nodes and edges.
    EXPECT_EQ(to_string(NodeId(42)), "NodeId(42)");
}

}  // namespace
}  // namespace quillmere::types
