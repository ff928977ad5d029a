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

types::GraphError failure_text(std::string message) { return types::GraphError::serialization("", std::move(message)); }

}  // namespace

namespace failure {
types::GraphError marker_eof() { return failure_text("IO error while reading marker: failed to fill whole buffer"); }
types::GraphError data_eof() { return failure_text("IO error while reading data: failed to fill whole buffer"); }
types::GraphError bytes_eof() { return failure_text("IO error while reading data: unexpected end of file"); }
types::GraphError depth_exceeded() { return failure_text("depth limit exceeded"); }
types::GraphError wrong_marker(std::uint8_t marker) {
    return failure_text(fmt::format("wrong msgpack marker {}", marker_name(marker)));
}
types::GraphError length_mismatch(std::uint64_t expected) {
    return failure_text(fmt::format("array had incorrect length, expected {}", expected));
}
types::GraphError invalid_utf8(std::string_view bytes) {
    const std::optional<types::Utf8Error> err = types::validate_utf8(bytes);
    if (!err) throw InternalError("invalid_utf8 called on valid UTF-8");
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
    throw InternalError("unknown IntKind");
}

std::string describe_uint(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_sint(std::int64_t v) { return fmt::format("integer `{}`", v); }

// The shortest decimal that reads back as the same double, written positionally, with ".0" when a finite
// number's form has no decimal point.
std::string describe_float(double d) {
    std::string text = types::float_text(d);
    if (std::isfinite(d) && text.find('.') == std::string::npos) text += ".0";
    return fmt::format("floating point `{}`", text);
}

std::string describe_string(std::string_view text) { return "string " + types::debug_quote(text); }

std::string marker_name(std::uint8_t m) {
    if (m <= 0x7F) return fmt::format("FixPos({})", m);
    if (m <= 0x8F) return fmt::format("FixMap({})", m & 0x0F);
    if (m <= 0x9F) return fmt::format("FixArray({})", m & 0x0F);
    if (m <= 0xBF) return fmt::format("FixStr({})", m & 0x1F);
    if (m >= 0xE0) return fmt::format("FixNeg({})", static_cast<int>(static_cast<std::int8_t>(m)));
    static constexpr std::array<std::string_view, 32> kNames = {
        "Null",  "Reserved", "False",    "True",     "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16", "Ext32",    "F32",      "F64",      "U8",      "U16",     "U32",     "U64",
        "I8",    "I16",      "I32",      "I64",      "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",  "Str16",    "Str32",    "Array16", "Array32", "Map16",   "Map32",
    };
    return std::string(kNames[m - 0xC0]);
}

Result<std::uint64_t> Reader::read_be(int bytes) {
    if (input_.size() - pos_ < static_cast<std::size_t>(bytes)) return failure::data_eof();
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = (v << 8) | input_[pos_++];
    return v;
}

Result<Head> Reader::complete_wide_head(std::uint8_t m) {
    Head head;
    head.marker = m;
    auto with_length = [&](Family family, int length_bytes) -> Result<Head> {
        head.family = family;
        QM_ASSIGN_OR_RETURN(const std::uint64_t length, read_be(length_bytes));
        head.length = static_cast<std::uint32_t>(length);
        if (family == Family::Str || family == Family::Bin) {
            QM_ASSIGN_OR_RETURN(head.bytes, read_bytes(head.length));
        }
        return head;
    };
    auto fixed_length = [&](Family family, std::uint32_t length) -> Result<Head> {
        head.family = family;
        head.length = length;
        return head;
    };
    auto unsigned_int = [&](int bytes) -> Result<Head> {
        head.family = Family::UInt;
        QM_ASSIGN_OR_RETURN(head.uint, read_be(bytes));
        return head;
    };
    auto signed_int = [&](int bytes) -> Result<Head> {
        head.family = Family::SInt;
        QM_ASSIGN_OR_RETURN(const std::uint64_t raw, read_be(bytes));
        // Sign-extend the two's-complement image through the fixed-width types.
        switch (bytes) {
            case 1: head.sint = static_cast<std::int8_t>(static_cast<std::uint8_t>(raw)); break;
            case 2: head.sint = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)); break;
            case 4: head.sint = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)); break;
            default: head.sint = static_cast<std::int64_t>(raw); break;
        }
        return head;
    };

    switch (m) {
        case 0xC0: head.family = Family::Nil; return head;
        case 0xC1: return failure::wrong_marker(m);
        case 0xC2: case 0xC3:
            head.family = Family::Bool;
            head.boolean = m == 0xC3;
            return head;
        case 0xC4: return with_length(Family::Bin, 1);
        case 0xC5: return with_length(Family::Bin, 2);
        case 0xC6: return with_length(Family::Bin, 4);
        case 0xC7: return with_length(Family::Ext, 1);
        case 0xC8: return with_length(Family::Ext, 2);
        case 0xC9: return with_length(Family::Ext, 4);
        case 0xCA: {
            head.family = Family::Float;
            QM_ASSIGN_OR_RETURN(const std::uint64_t raw, read_be(4));
            head.real = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
            return head;
        }
        case 0xCB: {
            head.family = Family::Float;
            QM_ASSIGN_OR_RETURN(const std::uint64_t raw, read_be(8));
            head.real = std::bit_cast<double>(raw);
            return head;
        }
        case 0xCC: return unsigned_int(1);
        case 0xCD: return unsigned_int(2);
        case 0xCE: return unsigned_int(4);
        case 0xCF: return unsigned_int(8);
        case 0xD0: return signed_int(1);
        case 0xD1: return signed_int(2);
        case 0xD2: return signed_int(4);
        case 0xD3: return signed_int(8);
        case 0xD4: return fixed_length(Family::Ext, 1);
        case 0xD5: return fixed_length(Family::Ext, 2);
        case 0xD6: return fixed_length(Family::Ext, 4);
        case 0xD7: return fixed_length(Family::Ext, 8);
        case 0xD8: return fixed_length(Family::Ext, 16);
        case 0xD9: return with_length(Family::Str, 1);
        case 0xDA: return with_length(Family::Str, 2);
        case 0xDB: return with_length(Family::Str, 4);
        case 0xDC: return with_length(Family::Array, 2);
        case 0xDD: return with_length(Family::Array, 4);
        case 0xDE: return with_length(Family::Map, 2);
        default: return with_length(Family::Map, 4);  // 0xDF
    }
}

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
    const auto top = [&]() -> std::uint64_t& { return depth > kInPlace ? far.back() : near[depth - 1]; };
    Head item = head;
    while (true) {
        switch (item.family) {
            case Family::Array:
            case Family::Map:
                QM_TRY(enter());
                push(item.family == Family::Map ? 2ULL * item.length : item.length);
                break;
            case Family::Ext:
                QM_TRY(enter());
                QM_TRY(read_be(1));  // the extension type
                QM_TRY(read_bytes(item.length));
                leave();
                break;
            default:
                break;  // scalars, strings and bins are complete with their head
        }
        while (depth != 0 && top() == 0) {
            if (depth > kInPlace) far.pop_back();
            --depth;
            leave();
        }
        if (depth == 0) return ok_status();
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
            Status entered = enter();
            if (!entered.ok()) return std::move(entered).error();
            const std::string_view found =
                head.family == Family::Array ? "sequence" : head.family == Family::Map ? "map" : "newtype struct";
            return failure::invalid_type(found, expected);
        }
    }
    throw InternalError("unknown item family");
}

Result<std::int64_t> Reader::int_value(const Head& head, IntKind kind) {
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
        if (head.uint > static_cast<std::uint64_t>(hi)) return failure::invalid_value(describe_uint(head.uint), name_of(kind));
        return static_cast<std::int64_t>(head.uint);
    }
    if (head.family == Family::SInt) {
        if (head.sint < lo || head.sint > hi) return failure::invalid_value(describe_sint(head.sint), name_of(kind));
        return head.sint;
    }
    return invalid_type(head, name_of(kind));
}

Result<std::uint64_t> Reader::u64_value(const Head& head) {
    if (head.family == Family::UInt) return head.uint;
    if (head.family == Family::SInt) {
        if (head.sint < 0) return failure::invalid_value(describe_sint(head.sint), "u64");
        return static_cast<std::uint64_t>(head.sint);
    }
    return invalid_type(head, "u64");
}

}  // namespace quillmere::storage::encoding
