// Every refusal of the reader, with its exact text: the item where the input ends, wrong kinds, numbers
// out of range, record shapes, variant identifiers and the temporal checks, in the order they are met.
#include <string>

#include <gtest/gtest.h>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/encoding/test_bytes.h"

namespace quillmere::storage::encoding {
namespace {

using testing::bytes_of;

// Feeds bad input to the three decoders and compares the complete error. Table rows give a
// decoder, the input and the expected message; `check` builds the bytes and hands them to
// `read_error`, which turns three result types into one optional error. A separate test goes
// through the marker names at the place where a Null payload is due. Since whole texts are
// compared, a change to the reader's wording or to the order of its checks has to be matched in
// these tables. The enumerators select a lone value, a node row or an edge's property row.
enum class Target { Value, NodeRecord, Properties };

// Some inputs have two defects, and then `message` settles which is reported. A node array of four
// elements with id -1 must be refused for the id, not for its length, so such rows fix the order
// of the reader's checks.
struct FailureCase {
    std::string name;
    // The target affects the wording as well as the decoder: an extension item read as a value is
    // refused with `expected variant identifier`, and as a node row with `expected struct
    // NodeRecord`.
    Target target;
    // Quoted parts stand for their characters and the rest is hex, so A3 'I64' is four bytes: a
    // text header for length 3 and the text itself.
    std::string bytes;
    // Only the part after "serialization error (): ", which `check` puts in front before
    // comparing.
    std::string message;
};

// The error of reading `bytes` as `target`, or nothing when the read succeeds.
std::optional<types::GraphError> read_error(Target target, const Bytes& bytes) {
    // The decoders return different Result types, so the branches cannot share one variable. Each
    // keeps its result local and lets only the error out.
    switch (target) {
        case Target::Value: {
            // Nothing surrounds a value read this way, so the first byte already belongs to the
            // variant: either a bare name or position, or a one-entry map.
            Result<types::Value> r = decode_value(bytes);
            if (r.ok()) return std::nullopt;
            // Success has returned above, so an error is present here. `r` is about to go out of
            // scope, which is why the error can be moved out of it.
            return std::move(r).error();
        }
        case Target::NodeRecord: {
            // A node row has no kind name in front. It is either an array of labels and properties
            // or a map keyed by field, as in 81 A6 'labels' 90, which fails only for its missing
            // properties.
            Result<types::NodeRecord> r = decode_node_record(bytes);
            if (r.ok()) return std::nullopt;
            return std::move(r).error();
        }
        case Target::Properties: {
            // The row is a bare property map, so its first item has to open a map; A1 'x' is
            // refused with `expected a map`.
            Result<types::PropertyMap> r = decode_property_map(bytes);
            if (r.ok()) return std::nullopt;
            return std::move(r).error();
        }
    }
    // Each case above returns, so control comes here only for a value outside the enumerators. The
    // callers would then report that the read succeeded.
    return std::nullopt;
}

// Every table row names its target, so the short forms keep the rows narrow enough to read the
// bytes and the message side by side.
constexpr Target V = Target::Value;
constexpr Target R = Target::NodeRecord;
constexpr Target P = Target::Properties;

// These prefixes open a one-entry map and give the name of the kind; a row then adds the payload,
// whatever its shape. `kDate` followed by 93 CD 07 E8 04 1F is a Date holding the array 2024, 4,
// 31. The trailing space separates the name from the row's first byte.
const std::string kDate = "81 A4 'Date' ";
// The payload is hour, minute, second and nanosecond: 94 17 3B 3A CE 59 68 2F 00 is 23:59:58 with
// 1500000000 nanoseconds.
const std::string kLocalTime = "81 A9 'LocalTime' ";
// The four numbers of a local time, then an offset in seconds: 95 00 00 00 00 CE 00 01 51 80 is
// midnight with an offset of 86400.
const std::string kTime = "81 A4 'Time' ";
// Date, time and offset make eight numbers, and a zone name may follow as a ninth element. Seven
// elements are therefore too few, while ten are reported against an expected length of 9.
const std::string kDateTime = "81 A8 'DateTime' ";
// A Date is described in words, where the other temporal kinds appear by type name, as in
// `expected CypherTime`. The same text ends both the errors about length and those about the kind
// of item.
const std::string kDateExpected = "a CypherDate struct with year, month, day";
// The order matters beyond the message, because a variant may also be given by its position in
// this list: 02 stands for `I64`, and with sixteen names, 16 (byte 10) is the first position
// refused. Names are matched by exact case, so `i64` is unknown.
const std::string kVariants =
    "expected one of `Null`, `Bool`, `I64`, `F64`, `String`, `List`, `Node`, `Edge`, `Path`, `Map`, `Date`, "
    "`LocalTime`, `Time`, `LocalDateTime`, `DateTime`, `Duration`";

// Failures of the general reader and of values and records.
std::vector<FailureCase> general_cases() {
    // `invalid type` means an item of the wrong kind, `invalid value` a fitting kind with unusable
    // content: as a node id, 1.5 is an invalid type and -1 an invalid value. Input that ends where
    // an item should start fails `while reading marker`; inside a length or number it fails `while
    // reading data`, and inside string or bin bytes that error ends in `unexpected end of file`. A
    // List reads a bin as a run of integers, so C4 01 09 fails on its element 9, not on being a
    // bin.
    return {
        // End of input: where a marker is due, inside a length or number, inside string or bin bytes.
        {"empty node row", R, "", "IO error while reading marker: failed to fill whole buffer"},
        {"empty edge row", P, "", "IO error while reading marker: failed to fill whole buffer"},
        {"record ends before its properties", R, "92 90", "IO error while reading marker: failed to fill whole buffer"},
        {"payload missing", V, "81 A3 'I64'", "IO error while reading marker: failed to fill whole buffer"},
        {"Null payload missing", V, "81 A4 'Null'", "IO error while reading marker: failed to fill whole buffer"},
        {"inside a map 16 length", R, "92 90 DE 00", "IO error while reading data: failed to fill whole buffer"},
        {"inside a str 8 length", R, "92 91 D9", "IO error while reading data: failed to fill whole buffer"},
        {"inside a uint 32", V, "81 A3 'I64' CE 00 01", "IO error while reading data: failed to fill whole buffer"},
        {"inside a float 64", V, "81 A3 'F64' CB 3F F8", "IO error while reading data: failed to fill whole buffer"},
        {"inside a variant map 16 length", V, "DE 00", "IO error while reading data: failed to fill whole buffer"},
        {"inside string bytes", R, "92 91 A5 'Pers'", "IO error while reading data: unexpected end of file"},
        {"inside bin bytes", V, "81 A6 'String' C4 05 'ab'", "IO error while reading data: unexpected end of file"},
        {"huge string length", V, "81 A6 'String' DB FF FF FF FF 'ab'",
         "IO error while reading data: unexpected end of file"},
        {"skipped extension data", R, "82 A1 'x' C7 05 01 'ab'", "IO error while reading data: unexpected end of file"},
        // The reserved byte and extension items.
        {"reserved byte", V, "C1", "wrong msgpack marker Reserved"},
        {"reserved byte as payload", V, "81 A3 'I64' C1", "wrong msgpack marker Reserved"},
        {"reserved byte as label", R, "92 91 C1 80", "wrong msgpack marker Reserved"},
        {"extension as value", V, "D4 01 02", "invalid type: newtype struct, expected variant identifier"},
        {"extension as node row", R, "C7 01 05 00", "invalid type: newtype struct, expected struct NodeRecord"},
        {"extension as I64", V, "81 A3 'I64' D5 01 02 03", "invalid type: newtype struct, expected i64"},
        // Texts.
        {"string not UTF-8", V, "81 A6 'String' A2 C3 28",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"string with a surrogate", V, "81 A6 'String' A4 'a' ED A0 80",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"string with a broken 3-byte sequence", V, "81 A6 'String' A3 E2 82 28",
         "string found to be invalid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
        {"string cut inside a sequence", V, "81 A6 'String' A3 'a' E2 82",
         "string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
        {"label not UTF-8", R, "92 91 A1 FF 80",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"bin not UTF-8", V, "81 A6 'String' C4 01 FF", "invalid value: byte array, expected a string"},
        {"property key not UTF-8 bin", P, "81 C4 01 FF 81 02 01", "invalid value: byte array, expected a string"},
        {"integer as string", V, "81 A6 'String' 05", "invalid type: integer `5`, expected a string"},
        {"nil as property key", P, "81 C0 81 02 01", "invalid type: unit value, expected a string"},
        {"list as edge label", V, "81 A4 'Edge' 94 01 02 90 80", "invalid type: sequence, expected a string"},
        // Numbers.
        {"node id -1", V, "81 A4 'Node' 93 FF 90 80", "invalid value: integer `-1`, expected u64"},
        {"node id float", V, "81 A4 'Node' 93 CB 3F F8 00 00 00 00 00 00 90 80",
         "invalid type: floating point `1.5`, expected u64"},
        {"node id in an array", V, "81 A4 'Node' 93 91 01 90 80", "invalid type: sequence, expected u64"},
        {"edge dst string", V, "81 A4 'Edge' 94 01 A1 '2' A1 'T' 80", "invalid type: string \"2\", expected u64"},
        {"I64 above its range", V, "81 A3 'I64' CF 80 00 00 00 00 00 00 00",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"I64 from float 64", V, "81 A3 'I64' CB 3F F8 00 00 00 00 00 00",
         "invalid type: floating point `1.5`, expected i64"},
        {"I64 from whole float", V, "81 A3 'I64' CB 40 00 00 00 00 00 00 00",
         "invalid type: floating point `2.0`, expected i64"},
        {"I64 from float 32", V, "81 A3 'I64' CA 3D CC CC CD",
         "invalid type: floating point `0.10000000149011612`, expected i64"},
        {"I64 from large float", V, "81 A3 'I64' CB 44 B5 2D 02 C7 E1 4A F6",
         "invalid type: floating point `100000000000000000000000.0`, expected i64"},
        {"I64 from tiny float", V, "81 A3 'I64' CB 3E 45 79 8E E2 30 8C 3A",
         "invalid type: floating point `0.00000001`, expected i64"},
        {"I64 from -0.0", V, "81 A3 'I64' CB 80 00 00 00 00 00 00 00",
         "invalid type: floating point `-0.0`, expected i64"},
        {"I64 from NaN", V, "81 A3 'I64' CB 7F F8 00 00 00 00 00 00", "invalid type: floating point `NaN`, expected i64"},
        {"I64 from -inf", V, "81 A3 'I64' CB FF F0 00 00 00 00 00 00",
         "invalid type: floating point `-inf`, expected i64"},
        {"I64 from string", V, "81 A3 'I64' A3 'a\"\\'", "invalid type: string \"a\\\"\\\\\", expected i64"},
        {"I64 from string with newline", V, "81 A3 'I64' A2 0A 01",
         "invalid type: string \"\\n\\u{1}\", expected i64"},
        {"I64 from nil", V, "81 A3 'I64' C0", "invalid type: unit value, expected i64"},
        {"I64 from bool", V, "81 A3 'I64' C3", "invalid type: boolean `true`, expected i64"},
        {"I64 from bin", V, "81 A3 'I64' C4 00", "invalid type: byte array, expected i64"},
        {"I64 from map", V, "81 A3 'I64' 80", "invalid type: map, expected i64"},
        {"F64 from string", V, "81 A3 'F64' A1 '1'", "invalid type: string \"1\", expected f64"},
        {"Bool from integer", V, "81 A4 'Bool' 01", "invalid type: integer `1`, expected a boolean"},
        {"Bool from nil", V, "81 A4 'Bool' C0", "invalid type: unit value, expected a boolean"},
        // Variant identifiers and variant maps.
        {"bare I64 name", V, "A3 'I64'", "invalid type: unit variant, expected newtype variant"},
        {"bare position 2", V, "02", "invalid type: unit variant, expected newtype variant"},
        {"signed variant key", V, "81 D0 02 05", "invalid type: integer `2`, expected variant identifier"},
        {"negative variant key", V, "81 FF 05", "invalid type: integer `-1`, expected variant identifier"},
        {"variant position 16", V, "81 10 05", "invalid value: integer `16`, expected variant index 0 <= i < 16"},
        {"bare position 16", V, "10", "invalid value: integer `16`, expected variant index 0 <= i < 16"},
        {"nil as value", V, "C0", "invalid type: unit value, expected variant identifier"},
        {"array as value", V, "91 01", "invalid type: sequence, expected variant identifier"},
        {"float as variant key", V, "81 CA 00 00 00 00 05", "invalid type: floating point `0.0`, expected variant identifier"},
        {"unknown variant", V, "81 A3 'Foo' 05", "unknown variant `Foo`, " + kVariants},
        {"variant name in wrong case", V, "81 A3 'i64' 05", "unknown variant `i64`, " + kVariants},
        {"unknown variant bin", V, "81 C4 03 'a' FF 'b' 05", "unknown variant `a\xEF\xBF\xBD" "b`, " + kVariants},
        {"variant key not UTF-8", V, "81 A2 'a' FF 05",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"variant map of two", V, "82 A3 'I64' 05 A3 'I64' 06", "array had incorrect length, expected 1"},
        {"empty variant map", V, "80", "array had incorrect length, expected 1"},
        {"Null payload 1", V, "81 A4 'Null' 01", "wrong msgpack marker FixPos(1)"},
        {"Null payload true", V, "81 A4 'Null' C3", "wrong msgpack marker True"},
        {"Null payload -3", V, "81 A4 'Null' FD", "wrong msgpack marker FixNeg(-3)"},
        {"Null payload fixstr", V, "81 A4 'Null' A2 'ab'", "wrong msgpack marker FixStr(2)"},
        {"Null payload array 16", V, "81 00 DC 00 00", "wrong msgpack marker Array16"},
        {"Null payload fixmap", V, "81 00 81", "wrong msgpack marker FixMap(1)"},
        {"Null payload ext 8", V, "81 00 C7", "wrong msgpack marker Ext8"},
        // Lists and maps.
        {"List from string", V, "81 A4 'List' A1 'a'", "invalid type: string \"a\", expected a sequence"},
        {"List from bin", V, "81 A4 'List' C4 01 09", "invalid type: integer `9`, expected enum Value"},
        {"List element bad", V, "81 A4 'List' 92 81 A4 'Bool' C3 81 A4 'Bool' 00",
         "invalid type: integer `0`, expected a boolean"},
        {"Map from array", V, "81 A3 'Map' 90", "invalid type: sequence, expected a map"},
        {"Map from bin", V, "81 A3 'Map' C4 00", "invalid type: byte array, expected a map"},
        {"properties as list", R, "92 90 90", "invalid type: sequence, expected a map"},
        {"edge row as string", P, "A1 'x'", "invalid type: string \"x\", expected a map"},
        // Record shapes.
        {"node row with a third element", R, "93 90 80 80", "array had incorrect length, expected 2"},
        {"empty array as node row", R, "90", "invalid length 1, expected struct NodeRecord with 2 elements"},
        {"one-element node", V, "81 A4 'Node' 91 01", "invalid length 2, expected struct Node with 3 elements"},
        {"empty node", V, "81 A4 'Node' 90", "invalid length 0, expected struct Node with 3 elements"},
        {"node whose labels are a map", V, "81 A4 'Node' 92 07 80",
         "invalid type: map, expected a string or list of strings"},
        {"three-element edge", V, "81 A4 'Edge' 93 01 02 A1 'T'", "invalid length 3, expected struct Edge with 4 elements"},
        {"one-element path", V, "81 A4 'Path' 91 90", "invalid length 1, expected struct PathValue with 2 elements"},
        {"node with four elements", V, "81 A4 'Node' 94 01 90 80 80", "array had incorrect length, expected 3"},
        // The fields are read before the element count is judged, and a bad entry before a missing field.
        {"node with four elements and a bad id", V, "81 A4 'Node' 94 FF 90 80 80",
         "invalid value: integer `-1`, expected u64"},
        {"node row with three elements and bad properties", R, "93 90 90 80", "invalid type: sequence, expected a map"},
        {"bad labels before missing properties", R, "81 A6 'labels' 05",
         "invalid type: integer `5`, expected a string or list of strings"},
        {"duplicate labels", R, "83 A6 'labels' 90 A5 'label' 90 AA 'properties' 80", "duplicate field `labels`"},
        {"duplicate id", V, "81 A4 'Node' 83 A2 'id' 01 00 02 AA 'properties' 80", "duplicate field `id`"},
        {"duplicate before its bad value", R, "82 AA 'properties' 80 01 C1", "duplicate field `properties`"},
        {"missing properties", R, "81 A6 'labels' 90", "missing field `properties`"},
        {"edge map missing dst", V, "81 A4 'Edge' 83 A3 'src' 01 A5 'label' A1 'T' AA 'properties' 80",
         "missing field `dst`"},
        {"empty map as node", V, "81 A4 'Node' 80", "missing field `id`"},
        {"empty map as path", V, "81 A4 'Path' 80", "missing field `nodes`"},
        {"signed field key", R, "81 FF 80", "invalid type: integer `-1`, expected field identifier"},
        {"signed field key holding 1", R, "81 D0 01 80", "invalid type: integer `1`, expected field identifier"},
        {"nil field key", R, "81 C0 80", "invalid type: unit value, expected field identifier"},
        {"skipped value malformed", R, "82 A1 'x' C1 AA 'properties' 80", "wrong msgpack marker Reserved"},
        {"empty bin as node row", R, "C4 00", "invalid length 1, expected struct NodeRecord with 2 elements"},
        {"bin as node row", R, "C4 01 05", "invalid type: integer `5`, expected a string or list of strings"},
        {"bin as node", V, "81 A4 'Node' C4 01 07", "invalid type: integer `7`, expected tuple struct NodeId"},
        {"empty bin as edge", V, "81 A4 'Edge' C4 00", "invalid length 0, expected struct Edge with 4 elements"},
        {"bin as edge", V, "81 A4 'Edge' C4 02 01 02", "invalid type: integer `1`, expected tuple struct NodeId"},
        {"bin as path", V, "81 A4 'Path' C4 01 07", "invalid type: integer `7`, expected a sequence"},
        {"bin as path nodes", V, "81 A4 'Path' 92 C4 01 05 90", "invalid type: integer `5`, expected struct Node"},
        {"bin as path edges", V, "81 A4 'Path' 92 90 C4 01 05", "invalid type: integer `5`, expected struct Edge"},
        {"string as path nodes", V, "81 A4 'Path' 92 A0 90", "invalid type: string \"\", expected a sequence"},
        {"string as node", V, "81 A4 'Node' A1 'n'", "invalid type: string \"n\", expected struct Node"},
        {"integer as node row", R, "07", "invalid type: integer `7`, expected struct NodeRecord"},
        {"integer as path", V, "81 A4 'Path' 07", "invalid type: integer `7`, expected struct PathValue"},
        {"integer as edge", V, "81 A4 'Edge' 07", "invalid type: integer `7`, expected struct Edge"},
        {"bin as labels", R, "92 C4 01 'A' 80", "invalid type: byte array, expected a string or list of strings"},
        {"integer in labels", R, "92 91 05 80", "invalid type: integer `5`, expected a string"},
    };
}

// Failures of the temporal payloads.
std::vector<FailureCase> temporal_cases() {
    // Numbers are read at their field's width first and tested as a date, time or offset
    // afterwards: month -1 is refused as no u32, month 13 as `invalid date`. The tests run in that
    // order, so hour 24 with offset 86400 gives `invalid time`. They also come before excess
    // elements are judged: a date of four elements with day 0 is an invalid date, not a wrong
    // length. Nanoseconds of a full second or more are tied to second 59: 1500000000 is refused on
    // second 58, and 2000000000 even on 59.
    return {
        {"February 29 of 2023", V, kDate + "93 CD 07 E7 02 1D", "invalid date"},
        {"February 29 of 1900", V, kDate + "93 CD 07 6C 02 1D", "invalid date"},
        {"April 31", V, kDate + "93 CD 07 E8 04 1F", "invalid date"},
        {"year after the last", V, kDate + "93 CE 00 03 FF FF 01 01", "invalid date"},
        {"year before the first", V, kDate + "93 D2 FF FC 00 00 01 01", "invalid date"},
        {"month 0", V, kDate + "93 CD 07 E8 00 01", "invalid date"},
        {"month 13", V, kDate + "93 CD 07 E8 0D 01", "invalid date"},
        {"day 0", V, kDate + "93 CD 07 E8 01 00", "invalid date"},
        {"month beyond a byte", V, kDate + "93 CD 07 E8 CD 01 03 01", "invalid date"},
        {"leap nanos on second 58", V, kLocalTime + "94 17 3B 3A CE 59 68 2F 00", "invalid time"},
        {"hour 24", V, kLocalTime + "94 18 00 00 00", "invalid time"},
        {"minute 60", V, kLocalTime + "94 00 3C 00 00", "invalid time"},
        {"second 60", V, kLocalTime + "94 00 00 3C 00", "invalid time"},
        {"nanos 1e9 on second 30", V, kLocalTime + "94 00 00 1E CE 3B 9A CA 00", "invalid time"},
        {"nanos 2e9 on second 59", V, kLocalTime + "94 00 00 3B CE 77 35 94 00", "invalid time"},
        {"offset 86400", V, kTime + "95 00 00 00 00 CE 00 01 51 80", "invalid offset"},
        {"offset -86400", V, kTime + "95 00 00 00 00 D2 FF FE AE 80", "invalid offset"},
        {"time tested before offset", V, kTime + "95 18 00 00 00 CE 00 01 51 80", "invalid time"},
        {"date tested before time", V, kDateTime + "98 CD 07 E8 02 1E 19 00 00 00 00", "invalid date"},
        {"date-time offset", V, kDateTime + "98 CD 07 E8 02 1D 00 00 00 00 CE 00 01 51 80", "invalid offset"},
        {"local date-time bad time", V, "81 AD 'LocalDateTime' 97 CD 07 E8 02 1D 18 00 00 00", "invalid time"},
        {"date of 2", V, kDate + "92 CD 07 E8 03", "invalid length 2, expected " + kDateExpected},
        {"empty date array", V, kDate + "90", "invalid length 0, expected " + kDateExpected},
        {"date of 4", V, kDate + "94 CD 07 E8 03 0F 00", "array had incorrect length, expected 3"},
        {"date of 4 with day 0", V, kDate + "94 CD 07 E8 03 00 00", "invalid date"},
        {"local time of 5", V, kLocalTime + "95 00 00 00 00 00", "array had incorrect length, expected 4"},
        {"date-time of 10", V, kDateTime + "9A CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10 A1 'Z' 00",
         "array had incorrect length, expected 9"},
        {"date-time of 7", V, kDateTime + "97 CD 07 E8 03 0F 0D 2D 1E 00",
         "invalid length 7, expected CypherDateTime"},
        {"time of 4", V, kTime + "94 09 00 00 00", "invalid length 4, expected CypherTime"},
        {"duration of 3", V, "81 A8 'Duration' 93 00 00 00", "invalid length 3, expected CypherDuration"},
        {"local date-time of 3", V, "81 AD 'LocalDateTime' 93 CD 07 E8 03 0F",
         "invalid length 3, expected CypherLocalDateTime"},
        {"local time of 0", V, kLocalTime + "90", "invalid length 0, expected CypherLocalTime"},
        {"ninth element cut short", V, kDateTime + "99 CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10 92 01",
         "IO error while reading marker: failed to fill whole buffer"},
        {"ninth element not an item", V, kDateTime + "99 CD 07 E8 03 0F 0D 2D 1E 00 CD 0E 10 C1",
         "wrong msgpack marker Reserved"},
        {"temporal key not UTF-8", V, kDate + "81 A2 'y' FF 01",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"date field index 3", V, kDate + "81 03 01", "invalid value: integer `3`, expected field index 0 <= i < 3"},
        {"date-time field index 9", V, kDateTime + "81 09 01",
         "invalid value: integer `9`, expected field index 0 <= i < 9"},
        {"unknown date key", V, kDate + "81 A4 'Year' CD 07 E8",
         "unknown field `Year`, expected one of `year`, `month`, `day`"},
        {"unknown time key", V, kTime + "81 A1 'x' 00",
         "unknown field `x`, expected one of `hour`, `minute`, `second`, `nanosecond`, `offset_seconds`"},
        {"unknown duration bin key", V, "81 A8 'Duration' 81 C4 02 'm' FF 00",
         "unknown field `m\xEF\xBF\xBD`, expected one of `months`, `days`, `seconds`, `nanos`"},
        {"signed date key", V, kDate + "81 D0 00 01", "invalid type: integer `0`, expected field identifier"},
        {"nil date key", V, kDate + "81 C0 01", "invalid type: unit value, expected field identifier"},
        {"date map without day", V, kDate + "82 A4 'year' CD 07 E8 A5 'month' 03", "missing field `day`"},
        {"empty date map", V, kDate + "80", "missing field `year`"},
        {"empty local time map", V, kLocalTime + "80", "missing field `hour`"},
        {"empty duration map", V, "81 A8 'Duration' 80", "missing field `months`"},
        {"date-time map tz_name nil", V,
         kDateTime + "89 00 CD 07 E8 01 03 02 0F 03 0D 04 2D 05 1E 06 00 07 CD 0E 10 A7 'tz_name' C0",
         "invalid type: unit value, expected a string"},
        {"date map bad date", V, kDate + "83 00 CD 07 E7 01 02 02 1D", "invalid date"},
        {"negative month", V, kDate + "93 CD 07 E8 FF 01", "invalid value: integer `-1`, expected u32"},
        {"month above u32", V, kDate + "93 CD 07 E8 CF 00 00 00 01 00 00 00 00 01",
         "invalid value: integer `4294967296`, expected u32"},
        {"year above i32", V, kDate + "93 CE 80 00 00 00 01 01", "invalid value: integer `2147483648`, expected i32"},
        {"offset above i32", V, kTime + "95 00 00 00 00 CE 80 00 00 00",
         "invalid value: integer `2147483648`, expected i32"},
        {"duration above i64", V, "81 A8 'Duration' 94 CF FF FF FF FF FF FF FF FF 00 00 00",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"month as float", V, kDate + "93 CD 07 E8 CB 40 08 00 00 00 00 00 00 01",
         "invalid type: floating point `3.0`, expected u32"},
        {"month as nil", V, kDate + "93 CD 07 E8 C0 01", "invalid type: unit value, expected u32"},
        {"offset as bool", V, kTime + "95 00 00 00 00 C2", "invalid type: boolean `false`, expected i32"},
        {"month as string", V, kDate + "93 CD 07 E8 A1 '3' 01", "wrong msgpack marker FixStr(1)"},
        {"month as bin", V, kDate + "93 CD 07 E8 C4 01 03 01", "wrong msgpack marker Bin8"},
        {"month as array", V, kDate + "93 CD 07 E8 91 03 01", "wrong msgpack marker FixArray(1)"},
        {"nanos as map 16", V, kLocalTime + "94 00 00 00 DE 00 00", "wrong msgpack marker Map16"},
        {"days as fixext", V, "81 A8 'Duration' 94 00 D6 01 02 03 04 05 00 00", "wrong msgpack marker FixExt4"},
        {"month reserved", V, kDate + "93 CD 07 E8 C1 01", "wrong msgpack marker Reserved"},
        {"date from bin", V, kDate + "C4 00", "invalid type: byte array, expected " + kDateExpected},
        {"date from string", V, kDate + "AA '2024-03-15'",
         "invalid type: string \"2024-03-15\", expected " + kDateExpected},
        {"time from integer", V, kTime + "05", "invalid type: integer `5`, expected CypherTime"},
        {"duration from nil", V, "81 A8 'Duration' C0", "invalid type: unit value, expected CypherDuration"},
        {"date-time from extension", V, kDateTime + "D4 01 00", "invalid type: newtype struct, expected CypherDateTime"},
        {"local date-time from float", V, "81 AD 'LocalDateTime' CA 3F C0 00 00",
         "invalid type: floating point `1.5`, expected CypherLocalDateTime"},
    };
}

// The name of every marker in "wrong msgpack marker {}", shown where a Null payload is due.
TEST(ReadFailures, MarkerNames) {
    struct Case {
        // The marker byte alone is enough, because the refusal comes before anything after it is
        // read: CD without its two data bytes is reported as U16, not as input that ended early.
        std::string bytes;
        // Markers that pack a number into their own byte show it in parentheses; the others are a
        // plain name.
        std::string name;
    };
    // Ranges that pack a number are listed at both ends: A0 and BF are FixStr(0) and FixStr(31),
    // the low five bits being the length, and E0 and FF are FixNeg(-32) and FixNeg(-1). From C1 to
    // DF there is a row for each byte. C0, which is nil in msgpack, has none.
    const Case cases[] = {
        {"00", "FixPos(0)"},    {"7F", "FixPos(127)"},  {"80", "FixMap(0)"},    {"8F", "FixMap(15)"},
        {"90", "FixArray(0)"},  {"9F", "FixArray(15)"}, {"A0", "FixStr(0)"},    {"BF", "FixStr(31)"},
        {"C1", "Reserved"},     {"C2", "False"},        {"C3", "True"},         {"C4", "Bin8"},
        {"C5", "Bin16"},        {"C6", "Bin32"},        {"C7", "Ext8"},         {"C8", "Ext16"},
        {"C9", "Ext32"},        {"CA", "F32"},          {"CB", "F64"},          {"CC", "U8"},
        {"CD", "U16"},          {"CE", "U32"},          {"CF", "U64"},          {"D0", "I8"},
        {"D1", "I16"},          {"D2", "I32"},          {"D3", "I64"},          {"D4", "FixExt1"},
        {"D5", "FixExt2"},      {"D6", "FixExt4"},      {"D7", "FixExt8"},      {"D8", "FixExt16"},
        {"D9", "Str8"},         {"DA", "Str16"},        {"DB", "Str32"},        {"DC", "Array16"},
        {"DD", "Array32"},      {"DE", "Map16"},        {"DF", "Map32"},        {"E0", "FixNeg(-32)"},
        {"FF", "FixNeg(-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A Null written as a map entry still has a payload, and numbers, texts and containers are
        // all refused there by marker name. Most other fields would answer with `invalid type` for
        // many of these bytes and hide the name.
        std::optional<types::GraphError> err = read_error(V, bytes_of("81 A4 'Null' " + c.bytes));
        // The lines below dereference `err`, so an input that was accepted has to end the test
        // here.
        ASSERT_TRUE(err.has_value()) << "read succeeded";
        EXPECT_EQ(err->message(), "serialization error (): wrong msgpack marker " + c.name);
    }
}

// Returns void because the ASSERT macro inside leaves the function with a plain return. A row
// whose bytes are accepted therefore ends the whole table, while a wrong kind or text only marks
// its row as failed and the loop goes on.
void check(const std::vector<FailureCase>& cases) {
    for (const FailureCase& c : cases) {
        // Both tables run through the same lines, so the row's name in the trace is what tells
        // which input failed.
        SCOPED_TRACE(c.name);
        std::optional<types::GraphError> err = read_error(c.target, bytes_of(c.bytes));
        ASSERT_TRUE(err.has_value()) << "read succeeded";
        // The kind is held apart from the text, so a correct message alone would not prove it.
        EXPECT_EQ(err->kind(), types::ErrorKind::Serialization);
        // The empty parentheses belong to the expected text. Comparing for equality, not for a
        // contained phrase, also catches anything added before or after the row's message.
        EXPECT_EQ(err->message(), "serialization error (): " + c.message);
    }
}

// Record rows also settle precedence between fields. A repeated field is refused at its key,
// before its value is read: in 82 AA 'properties' 80 01 C1 the answer is `duplicate field`,
// although C1 is malformed itself. There 01 is the position of `properties`, so a name and a
// position count as the same field, as do `labels` and `label`. A missing field is reported only
// after the entries present have been read, so bad labels win over absent properties.
TEST(ReadFailures, GeneralReaderValuesAndRecords) { check(general_cases()); }

// Temporal numbers have their own refusals: a text, bin, array, map or extension in place of a
// number is named by its marker, such as FixStr(1), while a float, nil or boolean gives `invalid
// type`. Month CD 01 03 is 259, which would pass as 3 if cut to one byte, and must be refused. Too
// few elements give `invalid length` with the number found; too many give `array had incorrect
// length` with the number expected.
TEST(ReadFailures, TemporalPayloads) { check(temporal_cases()); }

}  // namespace
}  // namespace quillmere::storage::encoding
