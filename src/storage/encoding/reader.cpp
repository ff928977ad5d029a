// Item heads, the nesting budget, skipping, texts and the failure texts of the stored-value reader.
#include "storage/encoding/reader.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "types/text.h"
#include "types/utf8.h"

namespace quillmere::storage::encoding {
namespace {

// Each failure below is built through here, so they share the serialization kind and differ only
// in their message.
types::GraphError failure_text(std::string message) { return types::GraphError::serialization("", std::move(message)); }

}  // namespace

namespace failure {
types::GraphError marker_eof() { return failure_text("IO error while reading marker: failed to fill whole buffer"); }
// read_be reports this one when a number or length field is cut short, while read_bytes reports
// bytes_eof for missing string, byte array or extension data. The same shortage therefore reads
// differently depending on which part of the item it hits.
types::GraphError data_eof() { return failure_text("IO error while reading data: failed to fill whole buffer"); }
types::GraphError bytes_eof() { return failure_text("IO error while reading data: unexpected end of file"); }
types::GraphError depth_exceeded() { return failure_text("depth limit exceeded"); }
types::GraphError wrong_marker(std::uint8_t marker) {
    return failure_text(fmt::format("wrong msgpack marker {}", marker_name(marker)));
}
types::GraphError length_mismatch(std::uint64_t expected) {
    return failure_text(fmt::format("array had incorrect length, expected {}", expected));
}
// Call this only with bytes that have already failed validation. It validates them a second time
// to learn where the bad sequence starts, a cost paid only on the failure path, and throws if the
// bytes turn out to be valid.
types::GraphError invalid_utf8(std::string_view bytes) {
    const std::optional<types::Utf8Error> err = types::validate_utf8(bytes);
    if (!err) throw InternalError("invalid_utf8 called on valid UTF-8");
    // With a length, the sequence is wrong as it stands, and both its size and its index are
    // reported. Without one, the text ends in the middle of a sequence, so only the index can be
    // given.
    if (err->error_len) {
        return failure_text(fmt::format("string found to be invalid utf8: invalid utf-8 sequence of {} bytes from index {}",
                                        *err->error_len, err->valid_up_to));
    }
    return failure_text(
        fmt::format("string found to be invalid utf8: incomplete utf-8 byte sequence from index {}", err->valid_up_to));
}
types::GraphError invalid_type(std::string_view found, std::string_view expected) {
    return failure_text(fmt::format("invalid type: {}, expected {}", found, expected));
}
types::GraphError invalid_value(std::string_view found, std::string_view expected) {
    return failure_text(fmt::format("invalid value: {}, expected {}", found, expected));
}
types::GraphError invalid_length(std::uint64_t length, std::string_view expected) {
    return failure_text(fmt::format("invalid length {}, expected {}", length, expected));
}
types::GraphError missing_field(std::string_view name) { return failure_text(fmt::format("missing field `{}`", name)); }
types::GraphError duplicate_field(std::string_view name) {
    return failure_text(fmt::format("duplicate field `{}`", name));
}
types::GraphError unknown_field(std::string_view name, std::string_view expected) {
    return failure_text(fmt::format("unknown field `{}`, expected {}", name, expected));
}
// The list of variants is fixed text, not derived from the value kinds, so a new variant has to be
// added here by hand.
types::GraphError unknown_variant(std::string_view name) {
    return failure_text(fmt::format(
        "unknown variant `{}`, expected one of `Null`, `Bool`, `I64`, `F64`, `String`, `List`, `Node`, `Edge`, "
        "`Path`, `Map`, `Date`, `LocalTime`, `Time`, `LocalDateTime`, `DateTime`, `Duration`",
        name));
}
}  // namespace failure

std::string_view name_of(IntKind kind) {
    switch (kind) {
        case IntKind::U32: return "u32";
        case IntKind::I32: return "i32";
        case IntKind::I64: return "i64";
    }
    // Reached only by a value cast from outside the enumerators, since each listed kind returns
    // above.
    throw InternalError("unknown IntKind");
}

std::string describe_uint(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_sint(std::int64_t v) { return fmt::format("integer `{}`", v); }

// The shortest decimal that reads back as the same double, written positionally, with ".0" when a finite
// number's form has no decimal point.
std::string describe_float(double d) {
    std::string text = types::float_text(d);
    // The finiteness test keeps infinities and NaN from gaining a ".0". A finite text of "5"
    // becomes "5.0", while "1.5" stays as it is.
    if (std::isfinite(d) && text.find('.') == std::string::npos) text += ".0";
    return fmt::format("floating point `{}`", text);
}

std::string describe_string(std::string_view text) { return "string " + types::debug_quote(text); }

namespace {

// How an error names an item that holds others. Precondition: `family` is Array, Map or Ext.
std::string_view compound_name(Family family) {
    switch (family) {
        case Family::Array: return "sequence";
        case Family::Map: return "map";
        default: return "newtype struct";
    }
}

}  // namespace

// The tests run in ascending marker order, so each needs only an upper bound, and the mask then
// keeps the count held in the low bits: 0x93 gives FixArray(3) and 0xA5 gives FixStr(5).
std::string marker_name(std::uint8_t m) {
    if (m <= 0x7F) return fmt::format("FixPos({})", m);
    if (m <= 0x8F) return fmt::format("FixMap({})", m & 0x0F);
    if (m <= 0x9F) return fmt::format("FixArray({})", m & 0x0F);
    if (m <= 0xBF) return fmt::format("FixStr({})", m & 0x1F);
    // This test must come before the table lookup, which covers only 0xC0 to 0xDF. Reading the
    // byte as signed gives the number it stands for, so 0xFF is FixNeg(-1).
    if (m >= 0xE0) return fmt::format("FixNeg({})", static_cast<int>(static_cast<std::int8_t>(m)));
    static constexpr std::array<std::string_view, 32> kNames = {
        "Null",  "Reserved", "False",    "True",     "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16", "Ext32",    "F32",      "F64",      "U8",      "U16",     "U32",     "U64",
        "I8",    "I16",      "I32",      "I64",      "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",  "Str16",    "Str32",    "Array16", "Array32", "Map16",   "Map32",
    };
    // The names are in marker order, so 0xD9 picks entry 25, Str8.
    return std::string(kNames[m - 0xC0]);
}

// Reads an unsigned big-endian number of at most 8 bytes; the bytes 0x01 0x02 give 1 * 256 + 2 =
// 258. The length check comes before the loop, so a failed read leaves the position where it was.
Result<std::uint64_t> Reader::read_be(int bytes) {
    // The subtraction cannot wrap, because the position only moves after a check like this one and
    // so never passes the end of the input.
    if (input_.size() - pos_ < static_cast<std::size_t>(bytes)) return failure::data_eof();
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = (v << 8) | input_[pos_++];
    return v;
}

namespace {

// What a wide marker's head reads after the marker.
enum class Tail : std::uint8_t {
    Nothing,      // the marker says it all (nil, the booleans, a fixed-length extension of `width` bytes)
    Length,      // a big-endian length of `width` bytes; a string's or a byte array's bytes follow it
    UnsignedInt,  // the number, `width` big-endian bytes
    SignedInt,    // the number, `width` big-endian bytes in two's complement
    Float,        // an IEEE float of `width` (4 or 8) big-endian bytes
};

// What `width` measures depends on `tail`: normally the bytes still to read for the head, but with
// Nothing it is the data length itself and no bytes are read for it.
struct WideMarker {
    Family family;
    Tail tail;
    std::uint8_t width;
};

// Markers 0xC0 to 0xDF in order (0xC1 is never used and is refused before this table is read).
constexpr WideMarker kWideMarkers[] = {
    {Family::Nil, Tail::Nothing, 0},        {Family::Nil, Tail::Nothing, 0},        // C0, C1
    {Family::Bool, Tail::Nothing, 0},       {Family::Bool, Tail::Nothing, 0},       // C2, C3
    {Family::Bin, Tail::Length, 1},         {Family::Bin, Tail::Length, 2},         // C4, C5
    {Family::Bin, Tail::Length, 4},         {Family::Ext, Tail::Length, 1},         // C6, C7
    {Family::Ext, Tail::Length, 2},         {Family::Ext, Tail::Length, 4},         // C8, C9
    {Family::Float, Tail::Float, 4},        {Family::Float, Tail::Float, 8},        // CA, CB
    {Family::UInt, Tail::UnsignedInt, 1},   {Family::UInt, Tail::UnsignedInt, 2},   // CC, CD
    {Family::UInt, Tail::UnsignedInt, 4},   {Family::UInt, Tail::UnsignedInt, 8},   // CE, CF
    {Family::SInt, Tail::SignedInt, 1},     {Family::SInt, Tail::SignedInt, 2},     // D0, D1
    {Family::SInt, Tail::SignedInt, 4},     {Family::SInt, Tail::SignedInt, 8},     // D2, D3
    {Family::Ext, Tail::Nothing, 1},        {Family::Ext, Tail::Nothing, 2},        // D4, D5
    {Family::Ext, Tail::Nothing, 4},        {Family::Ext, Tail::Nothing, 8},        // D6, D7
    {Family::Ext, Tail::Nothing, 16},       {Family::Str, Tail::Length, 1},         // D8, D9
    {Family::Str, Tail::Length, 2},         {Family::Str, Tail::Length, 4},         // DA, DB
    {Family::Array, Tail::Length, 2},       {Family::Array, Tail::Length, 4},       // DC, DD
    {Family::Map, Tail::Length, 2},         {Family::Map, Tail::Length, 4},         // DE, DF
};
// Catches a missing or extra row, which would shift the markers after it. It does not notice two
// rows that have changed places.
static_assert(std::size(kWideMarkers) == 0x20);

// Sign-extends the two's-complement image of a `bytes`-wide number through the fixed-width types.
std::int64_t sign_extended(std::uint64_t raw, int bytes) {
    switch (bytes) {
        // The narrow signed type is what restores the sign: raw 0xFE of width 1 becomes -2, where
        // widening it directly would give 254.
        case 1: return static_cast<std::int8_t>(static_cast<std::uint8_t>(raw));
        case 2: return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
        case 4: return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        default: return static_cast<std::int64_t>(raw);
    }
}

}  // namespace

// Expects a marker from 0xC0 to 0xDF, since it indexes the table without a range check;
// complete_head handles the others itself. For the bytes DA 00 03 followed by "abc", the row says
// a string with a two-byte length, read_be gives 3, and read_bytes takes a view of the three
// characters.
Result<Head> Reader::complete_wide_head(std::uint8_t m) {
    if (m == 0xC1) return failure::wrong_marker(m);
    const WideMarker& wide = kWideMarkers[m - 0xC0];
    Head head;
    head.marker = m;
    head.family = wide.family;
    if (wide.tail == Tail::Nothing) {
        // Both fields are set whatever the family is. Nil and the booleans get length 0 from their
        // rows, and only 0xC3 is true; 0xD6 gets length 4, the size of its extension data.
        head.boolean = m == 0xC3;
        head.length = wide.width;
        return head;
    }
    QM_ASSIGN_OR_RETURN(const std::uint64_t raw, read_be(wide.width));
    switch (wide.tail) {
        case Tail::Length:
            // The cast loses nothing, as no length field in the table is wider than 4 bytes.
            head.length = static_cast<std::uint32_t>(raw);
            // Only strings and byte arrays are consumed together with their head. For arrays, maps
            // and extensions the position stays at their contents, which the caller must read or
            // pass to skip_rest; an extension's type byte is also still unread.
            if (wide.family == Family::Str || wide.family == Family::Bin) {
                QM_ASSIGN_OR_RETURN(head.bytes, read_bytes(head.length));
            }
            break;
        case Tail::UnsignedInt: head.uint = raw; break;
        case Tail::SignedInt: head.sint = sign_extended(raw, wide.width); break;
        default:  // Float
            // The 4-byte form has to be reinterpreted as a float before it is widened, because its
            // bits laid directly into a double would be a different number.
            head.real = wide.width == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                                        : std::bit_cast<double>(raw);
            break;
    }
    return head;
}

// For the map {"a": [1, 2]} it pushes 2, counts down to 1 for the key and to 0 for the array, then
// pushes 2 for the array's elements. After the second element both counts are 0, so both
// containers close and the skip ends. On success each level taken has been given back; on failure
// the levels still open stay taken.
Status Reader::skip_rest(const Head& head) {
    // The items each open container still holds, innermost last: skipped input may nest to the budget, so the
    // counts live in memory rather than as stack frames; the first levels in place (a stored property value is a
    // one-entry map, skipped for every property a reader leaves), deeper ones on the heap.
    constexpr std::size_t kInPlace = 8;
    std::array<std::uint64_t, kInPlace> near{};
    std::vector<std::uint64_t> far;
    std::size_t depth = 0;
    const auto push = [&](std::uint64_t items) {
        if (depth < kInPlace) {
            near[depth] = items;
        } else {
            far.push_back(items);
        }
        ++depth;
    };
    // Needs at least one open container. The depth already includes the innermost one, so depth 8
    // is the last slot in place and depth 9 is the first on the heap.
    const auto top = [&]() -> std::uint64_t& { return depth > kInPlace ? far.back() : near[depth - 1]; };
    Head item = head;
    while (true) {
        switch (item.family) {
            case Family::Array:
            case Family::Map:
                QM_TRY(enter());
                // A map's length counts entries, each a key and a value. The multiplication is
                // done in 64 bits because twice a 32-bit length may not fit in 32.
                push(item.family == Family::Map ? 2ULL * item.length : item.length);
                break;
            case Family::Ext:
                // An extension holds no nested items, yet it takes a level for as long as it is
                // read, so it fails at the depth limit just as an array would. Its type byte comes
                // before the data and is not part of the length.
                QM_TRY(enter());
                QM_TRY(read_be(1));  // the extension type
                QM_TRY(read_bytes(item.length));
                leave();
                break;
            default:
                break;  // scalars, strings and bins are complete with their head
        }
        // One finished item can end several containers at once, hence a loop. It also closes an
        // empty container right after its push, before the count below could be decremented past
        // zero. The heap entry is popped before the depth drops, because the test relies on the
        // old depth.
        while (depth != 0 && top() == 0) {
            if (depth > kInPlace) far.pop_back();
            --depth;
            leave();
        }
        if (depth == 0) return ok_status();
        // The item is counted off its container before its head is read, since a nested
        // container's push would change which count is on top.
        --top();
        QM_ASSIGN_OR_RETURN(item, read_head());
    }
}

Status Reader::skip_item() {
    QM_ASSIGN_OR_RETURN(const Head head, read_head());
    return skip_rest(head);
}

Result<std::string_view> Reader::text_of(const Head& head) {
    if (head.family == Family::Str) {
        // validate_utf8 returns the error it found, so a true result means the bytes are invalid.
        // A bad string reports where it breaks, whereas a bad byte array below is reported as the
        // wrong value for a text.
        if (types::validate_utf8(head.bytes)) return failure::invalid_utf8(head.bytes);
        return head.bytes;
    }
    if (head.family == Family::Bin) {
        if (types::validate_utf8(head.bytes)) return failure::invalid_value("byte array", "a string");
        return head.bytes;
    }
    return invalid_type(head, "a string");
}

Result<std::string_view> Reader::read_text() {
    QM_ASSIGN_OR_RETURN(const Head head, read_head());
    return text_of(head);
}

types::GraphError Reader::invalid_type(const Head& head, std::string_view expected) {
    switch (head.family) {
        case Family::Nil: return failure::invalid_type("unit value", expected);
        case Family::Bool: return failure::invalid_type(head.boolean ? "boolean `true`" : "boolean `false`", expected);
        case Family::UInt: return failure::invalid_type(describe_uint(head.uint), expected);
        case Family::SInt: return failure::invalid_type(describe_sint(head.sint), expected);
        case Family::Float: return failure::invalid_type(describe_float(head.real), expected);
        case Family::Str:
            if (types::validate_utf8(head.bytes)) return failure::invalid_utf8(head.bytes);
            return failure::invalid_type(describe_string(head.bytes), expected);
        case Family::Bin: return failure::invalid_type("byte array", expected);
        case Family::Array:
        case Family::Map:
        case Family::Ext: {
            // The level is taken only to find out whether the depth limit comes first, and it is
            // not given back, so the reader's budget stays one lower after this failure.
            Status entered = enter();
            if (!entered.ok()) return std::move(entered).error();
            return failure::invalid_type(compound_name(head.family), expected);
        }
    }
    throw InternalError("unknown item family");
}

Result<std::int64_t> Reader::int_value(const Head& head, IntKind kind) {
    // The bounds start at the full 64-bit range, which is already right for I64; the other kinds
    // narrow them.
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    if (kind == IntKind::U32) {
        lo = 0;
        hi = std::numeric_limits<std::uint32_t>::max();
    } else if (kind == IntKind::I32) {
        lo = std::numeric_limits<std::int32_t>::min();
        hi = std::numeric_limits<std::int32_t>::max();
    }
    if (head.family == Family::UInt) {
        // Only the upper bound matters for an unsigned item, as no kind has a lower bound above 0.
        // Comparing as unsigned keeps numbers of 2^63 and more from turning negative and passing;
        // 3000000000 fits U32 but is refused for I32.
        if (head.uint > static_cast<std::uint64_t>(hi)) return failure::invalid_value(describe_uint(head.uint), name_of(kind));
        return static_cast<std::int64_t>(head.uint);
    }
    if (head.family == Family::SInt) {
        // The signed form is judged by its value alone: 5 stored as an int 8 is accepted for U32,
        // while -1 is refused.
        if (head.sint < lo || head.sint > hi) return failure::invalid_value(describe_sint(head.sint), name_of(kind));
        return head.sint;
    }
    return invalid_type(head, name_of(kind));
}

Result<std::uint64_t> Reader::u64_value(const Head& head) {
    if (head.family == Family::UInt) return head.uint;
    if (head.family == Family::SInt) {
        // Without this check the cast below would turn -1 into the largest 64-bit number.
        if (head.sint < 0) return failure::invalid_value(describe_sint(head.sint), "u64");
        return static_cast<std::uint64_t>(head.sint);
    }
    return invalid_type(head, "u64");
}

}  // namespace quillmere::storage::encoding
