// The further forms the reader accepts besides the writer's own layout: records as maps (by name or
// position) or bins, variants by position or as bins, numbers in any item that holds them, label lists as
// one string, and date-time arrays with a ninth element that is not a text.
#include <string>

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

// One row of the table behind the value test. The name reaches the output only through the trace
// when a row fails, so it should tell the row apart from its neighbours.
struct ValueCase {
    std::string name;
    // Written as hex pairs mixed with quoted text, which stands for its raw characters only. The
    // MessagePack header in front has to be written by hand: in A3 'I64', A3 is the header of a
    // three-character string, so changing the text means changing the header too.
    std::string bytes;
    Value want;
};

// Shows a value by its own encoding, so a mismatch is readable.
std::string shown(const Value& v) {
    Bytes out;
    // A value the writer refuses still yields a printable string, so the failure message can be
    // built whatever the reader returned.
    if (!encode_value(v, out).ok()) return "<unencodable>";
    return hex_of(out);
}

// Builds the expected value for the date-time rows, which differ from one another only in the
// zone. The time is held as seconds of the day: 13 * 3600 + 45 * 60 + 30 = 49530, with zero
// nanoseconds. The offset of 3600 seconds is the same in each row.
CypherDateTime date_time(std::optional<std::string> tz) {
    return CypherDateTime{CypherLocalDateTime{CypherDate{2024, 3, 15}, CypherLocalTime{49530, 0}}, 3600, std::move(tz)};
}

// Eight items without their array header: 2024, 3, 15, 13, 45, 30, zero nanoseconds and offset
// 3600. A row puts 98 in front to use them as they are, or 99 and one more item for the ninth
// element. They must agree with date_time(), and the two date-time map rows spell out the same
// numbers by hand, so a change here has to be made in all three places.
const std::string kDateTimeFields = "CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10";

// Most rows wrap the payload in a one-entry map (81) whose key picks the variant and whose value
// is the payload. In 81 02 05 the key is position 2, which is I64, and the payload is 5, so it
// equals 81 A3 'I64' 05. Null also comes bare, without the wrapper.
std::vector<ValueCase> value_cases() {
    const CypherDate march15{2024, 3, 15};
    // Several rows pin limits or order. In the out-of-order map, c=1, a=2, c=3, b=4 must give a=2,
    // b=4, c=3, so sorting may not lose which c came last. The leap second stays at second 86399
    // with 1000000000 nanoseconds, and a duration of 3000000000 nanoseconds is not carried into
    // seconds. Offsets reach 86399 either way, one second short of a day. In the node map with
    // unknown keys, 'ID' does not match 'id', position 5 names no field, and the absent labels
    // read as an empty list.
    return {
        {"variant by name", "81 A3 'I64' 05", Value(5)},
        {"variant by position", "81 02 05", Value(5)},
        {"variant by position in uint 8", "81 CC 02 05", Value(5)},
        {"variant name as bin", "81 C4 03 'I64' 05", Value(5)},
        {"bare zero is Null", "00", Value()},
        {"bare Null as bin", "C4 04 'Null'", Value()},
        {"Null with nil payload", "81 A4 'Null' C0", Value()},
        {"I64 from int 8", "81 A3 'I64' D0 05", Value(5)},
        {"I64 from uint 64", "81 A3 'I64' CF 00 00 00 00 00 00 00 05", Value(5)},
        {"F64 from an integer", "81 A3 'F64' 03", Value(3.0)},
        {"F64 from a negative integer", "81 A3 'F64' D1 FF 7F", Value(-129.0)},
        {"F64 from float 32", "81 A3 'F64' CA 3F C0 00 00", Value(1.5)},
        {"String from bin", "81 A6 'String' C4 02 'hi'", Value("hi")},
        {"String from str 8", "81 A6 'String' D9 02 'hi'", Value("hi")},
        {"List from empty bin", "81 A4 'List' C4 00", Value(types::List{})},
        {"List from array 16", "81 A4 'List' DC 00 01 81 A4 'Bool' C3", Value(types::List{Value(true)})},
        {"Map key twice keeps the later", "81 A3 'Map' 82 A1 'a' 81 02 01 A1 'a' 81 02 02",
         Value(PropertyMap{{"a", Value(2)}})},
        {"Map with bin key", "81 A3 'Map' 81 C4 01 'a' 81 02 01", Value(PropertyMap{{"a", Value(1)}})},
        {"Map sorted on read", "81 A3 'Map' 82 A1 'b' 81 02 01 A1 'a' 81 02 02",
         Value(PropertyMap{{"a", Value(2)}, {"b", Value(1)}})},
        {"Map out of order keeps the later of a repeated key",
         "81 A3 'Map' 84 A1 'c' 81 02 01 A1 'a' 81 02 02 A1 'c' 81 02 03 A1 'b' 81 02 04",
         Value(PropertyMap{{"a", Value(2)}, {"b", Value(4)}, {"c", Value(3)}})},
        {"node as map by name", "81 A4 'Node' 83 A2 'id' 07 A6 'labels' 91 A1 'A' AA 'properties' 80",
         Value(Node{NodeId(7), {"A"}, {}})},
        {"node labels given as label", "81 A4 'Node' 83 A5 'label' A1 'A' A2 'id' 07 AA 'properties' 80",
         Value(Node{NodeId(7), {"A"}, {}})},
        {"node as map by position", "81 A4 'Node' 82 02 80 00 07", Value(Node{NodeId(7), {}, {}})},
        {"node id as int 8", "81 A4 'Node' 93 D0 07 90 80", Value(Node{NodeId(7), {}, {}})},
        {"node map skips unknown keys and large positions",
         "81 A4 'Node' 85 A1 'x' 92 01 93 02 03 04 05 C0 A2 'id' 07 A2 'ID' 81 01 02 AA 'properties' 80",
         Value(Node{NodeId(7), {}, {}})},
        {"node map key that is not UTF-8 names no field",
         "81 A4 'Node' 83 A2 FF FE 05 A2 'id' 07 AA 'properties' 80", Value(Node{NodeId(7), {}, {}})},
        {"edge as map", "81 A4 'Edge' 84 A5 'label' A1 'T' A3 'dst' 02 A3 'src' 01 AA 'properties' 80",
         Value(Edge{NodeId(1), NodeId(2), "T", {}})},
        {"edge bin field name", "81 A4 'Edge' 84 C4 03 'src' 01 01 02 02 A1 'T' 03 80",
         Value(Edge{NodeId(1), NodeId(2), "T", {}})},
        {"path from empty bins", "81 A4 'Path' 92 C4 00 C4 00", Value(PathValue{})},
        {"path as map", "81 A4 'Path' 82 A5 'edges' 90 A5 'nodes' 91 93 01 90 80",
         Value(PathValue::single(Node{NodeId(1), {}, {}}))},
        {"date as map", "81 A4 'Date' 83 A3 'day' 0F A4 'year' CD 07 E8 A5 'month' 03", Value(march15)},
        {"date map with a repeated year keeps the later",
         "81 A4 'Date' 84 A4 'year' CD 07 E8 A5 'month' 03 A3 'day' 0F A4 'year' CD 07 E7",
         Value(CypherDate{2023, 3, 15})},
        {"date map by position", "81 A4 'Date' 83 00 CD 07 E8 01 03 02 0F", Value(march15)},
        {"date map with bin keys", "81 A4 'Date' 83 C4 04 'year' CD 07 E8 C4 05 'month' 03 C4 03 'day' 0F",
         Value(march15)},
        {"month as int 8", "81 A4 'Date' 93 CD 07 E8 D0 03 0F", Value(march15)},
        {"February 29 of a leap year", "81 A4 'Date' 93 CD 07 E8 02 1D", Value(CypherDate{2024, 2, 29})},
        {"February 29 of 2000", "81 A4 'Date' 93 CD 07 D0 02 1D", Value(CypherDate{2000, 2, 29})},
        {"last year", "81 A4 'Date' 93 CE 00 03 FF FE 0C 1F", Value(CypherDate{262142, 12, 31})},
        {"first year", "81 A4 'Date' 93 D2 FF FC 00 01 01 01", Value(CypherDate{-262143, 1, 1})},
        {"leap second", "81 A9 'LocalTime' 94 17 3B 3B CE 3B 9A CA 00", Value(CypherLocalTime{86399, 1000000000})},
        {"largest offset", "81 A4 'Time' 95 00 00 00 00 CE 00 01 51 7F",
         Value(CypherTime{CypherLocalTime{0, 0}, 86399})},
        {"smallest offset", "81 A4 'Time' 95 00 00 00 00 D2 FF FE AE 81",
         Value(CypherTime{CypherLocalTime{0, 0}, -86399})},
        {"date-time of 8 has no zone", "81 A8 'DateTime' 98 " + kDateTimeFields, Value(date_time(std::nullopt))},
        {"date-time ninth nil", "81 A8 'DateTime' 99 " + kDateTimeFields + " C0", Value(date_time(std::nullopt))},
        {"date-time ninth integer", "81 A8 'DateTime' 99 " + kDateTimeFields + " 05", Value(date_time(std::nullopt))},
        {"date-time ninth bin", "81 A8 'DateTime' 99 " + kDateTimeFields + " C4 0D 'Europe/Berlin'",
         Value(date_time("Europe/Berlin"))},
        {"date-time ninth string not UTF-8", "81 A8 'DateTime' 99 " + kDateTimeFields + " A2 C3 28",
         Value(date_time(std::nullopt))},
        {"date-time map without tz_name",
         "81 A8 'DateTime' 88 00 CD 07 E8 01 03 02 0F 03 0D 04 2D 05 1E 06 00 AE 'offset_seconds' CD 0E 10",
         Value(date_time(std::nullopt))},
        {"date-time map with tz_name",
         "81 A8 'DateTime' 89 A7 'tz_name' A1 'Z' 00 CD 07 E8 01 03 02 0F 03 0D 04 2D 05 1E 06 00 07 CD 0E 10",
         Value(date_time("Z"))},
        {"duration nanos kept as held", "81 A8 'Duration' 94 00 00 00 CE B2 D0 5E 00",
         Value(CypherDuration{0, 0, 0, 3000000000})},
        {"duration negative nanos", "81 A8 'Duration' 94 00 00 00 FB", Value(CypherDuration{0, 0, 0, -5})},
        // A ninth element that is not a text is passed over whole: the list's next element is read in step.
        {"date-time ninth list is skipped whole",
         "81 A4 'List' 92 81 A8 'DateTime' 99 " + kDateTimeFields + " 92 81 A3 'I64' 01 A1 'x' 81 A3 'I64' 05",
         Value(types::List{Value(date_time(std::nullopt)), Value(5)})},
        {"date-time ninth map is skipped whole",
         "81 A4 'List' 92 81 A8 'DateTime' 99 " + kDateTimeFields + " 81 A1 'k' 91 C0 81 A3 'I64' 05",
         Value(types::List{Value(date_time(std::nullopt)), Value(5)})},
        {"date-time ninth extension is skipped whole",
         "81 A4 'List' 92 81 A8 'DateTime' 99 " + kDateTimeFields + " C7 02 01 AA BB 81 A3 'I64' 05",
         Value(types::List{Value(date_time(std::nullopt)), Value(5)})},
    };
}

TEST(ReadForms, ValuesInFurtherForms) {
    // The loop keeps the returned vector alive for its whole run, so the references to its rows
    // stay valid.
    for (const ValueCase& c : value_cases()) {
        SCOPED_TRACE(c.name);
        Result<Value> got = decode_value(bytes_of(c.bytes));
        // Guards the value() calls below, which need a successful result. A failed assertion
        // returns from the whole test, so rows after the first one that does not decode are not
        // run.
        ASSERT_TRUE(got.ok()) << got.error().message();
        // A mismatch does not stop the loop, so one run can report several rows. Both sides are
        // printed in the writer's layout, whatever form the input had, which lets the two hex
        // strings be compared byte by byte. The streamed text is only built on failure.
        EXPECT_TRUE(got.value() == c.want) << "got " << shown(got.value()) << "\nwant " << shown(c.want);
    }
}

// Node records are read by their own entry point and carry neither a variant wrapper nor an id.
// The top item is an array of labels and properties, or a map with those fields.
TEST(ReadForms, NodeRecordsInFurtherForms) {
    struct Case {
        std::string name;
        std::string bytes;
        NodeRecord want;
    };
    // A label string given in place of a list becomes exactly one label: 'A:B' stays whole, and an
    // empty string gives none. Labels missing from a map read as empty. Reading stops at the end
    // of the record, so the row with trailing bytes passes even though C1 is not a valid
    // MessagePack item. Repeated and unordered property keys follow the same rules as in the map
    // values above.
    const Case cases[] = {
        {"map with properties only", "81 AA 'properties' 80", NodeRecord{}},
        {"labels given as label", "82 A5 'label' 91 A1 'A' AA 'properties' 80", NodeRecord{{"A"}, {}}},
        {"unknown key skipped", "82 A1 'x' 92 01 02 AA 'properties' 80", NodeRecord{}},
        {"one string label", "92 A6 'Person' 80", NodeRecord{{"Person"}, {}}},
        {"empty string is no label", "92 A0 80", NodeRecord{}},
        {"colon does not split", "92 A3 'A:B' 80", NodeRecord{{"A:B"}, {}}},
        {"label from bin in a list", "92 91 C4 01 'A' 80", NodeRecord{{"A"}, {}}},
        {"trailing bytes ignored", "92 90 80 FF C1 00", NodeRecord{}},
        {"property key twice keeps the later", "92 90 82 A1 'a' 81 02 01 A1 'a' 81 02 02",
         NodeRecord{{}, PropertyMap{{"a", Value(2)}}}},
        {"map 16 of properties", "92 90 DE 00 01 A1 'a' 81 02 01", NodeRecord{{}, PropertyMap{{"a", Value(1)}}}},
        {"properties in descending key order", "92 90 83 A1 'c' 81 02 03 A1 'b' 81 02 02 A1 'a' 81 02 01",
         NodeRecord{{}, PropertyMap{{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<NodeRecord> got = decode_node_record(bytes_of(c.bytes));
        // As in the value test, a row that does not decode ends the test before value() is
        // reached.
        ASSERT_TRUE(got.ok()) << got.error().message();
        // shown() takes a Value and not a record, so a mismatch here is identified by the row name
        // alone.
        EXPECT_TRUE(got.value() == c.want);
    }
}

}  // namespace
}  // namespace quillmere::storage::encoding
