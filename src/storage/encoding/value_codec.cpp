// Values: the variant map (or the bare "Null") around each payload, and the payload coders of the scalar
// and temporal variants; lists, maps and records go through the nested reader and writer.
#include "storage/encoding/value_codec.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "storage/encoding/nested_reader.h"
#include "storage/encoding/nested_writer.h"
#include "storage/encoding/temporal_codec.h"
#include "types/big_endian.h"
#include "types/utf8.h"

namespace quillmere::storage::encoding {
namespace {

using types::Value;
using Kind = types::Value::Kind;

// Bounds both the name search and the positions accepted in `variant_of`, where each number below
// it is cast straight to a `Kind`. The "16" in the failure text there is a separate literal.
constexpr std::size_t kVariantCount = 16;

// Visitor for `Value::visit` that writes the payload alone; the variant map and name are already
// out by then. Payload types without an overload of their own land in the template and throw, as
// does Null, which is written as a bare name.
struct FlatPayloadWriter {
    Writer& w;

    Status operator()(const Value::NullValue&) const { throw InternalError("Null has no payload"); }
    Status operator()(bool b) const {
        w.write_bool(b);
        return ok_status();
    }
    Status operator()(std::int64_t i) const {
        w.write_int(i);
        return ok_status();
    }
    Status operator()(double d) const {
        w.write_f64(d);
        return ok_status();
    }
    Status operator()(std::string_view s) const { return w.write_str(s); }
    Status operator()(const temporal::CypherDate& v) const { return write_date(w, v); }
    Status operator()(const temporal::CypherLocalTime& v) const { return write_local_time(w, v); }
    Status operator()(const temporal::CypherTime& v) const { return write_time(w, v); }
    Status operator()(const temporal::CypherLocalDateTime& v) const { return write_local_date_time(w, v); }
    Status operator()(const temporal::CypherDateTime& v) const { return write_date_time(w, v); }
    Status operator()(const temporal::CypherDuration& v) const { return write_duration(w, v); }
    template <class Nested>
    Status operator()(const Nested&) const {
        throw InternalError("the nested writer writes this payload");
    }
};

// Fixmaps carry their count in the low four bits (0x80 to 0x8F); 0xDE and 0xDF are followed by a
// count of 2 or 4 bytes.
bool is_map_marker(std::uint8_t m) { return (m >= 0x80 && m <= 0x8F) || m == 0xDE || m == 0xDF; }

// The variant named by an identifier item: its name as a string or bin, or its position as an unsigned
// integer. Names are compared in place, without building a string.
Result<Kind> variant_of(Reader& r, const Head& id) {
    switch (id.family) {
        case Family::Str:
        case Family::Bin: {
            // The loop index doubles as the variant's stored position, so the order of `Kind` is
            // part of the format: moving an enumerator would change what an integer identifier
            // means.
            for (std::size_t i = 0; i < kVariantCount; ++i) {
                if (types::name_of(static_cast<Kind>(i)) == id.bytes) return static_cast<Kind>(i);
            }
            if (id.family == Family::Str) {
                QM_TRY(r.text_of(id));  // a string that is not UTF-8 reports that first
                return failure::unknown_variant(id.bytes);
            }
            return failure::unknown_variant(types::to_utf8_lossy(id.bytes));
        }
        case Family::UInt:
            if (id.uint < kVariantCount) return static_cast<Kind>(id.uint);
            return failure::invalid_value(describe_uint(id.uint), "variant index 0 <= i < 16");
        default:
            return r.invalid_type(id, "variant identifier");
    }
}

Result<Value> read_scalar(Reader& r, Kind kind) {
    // Null and String are handled before the shared `read_head` because each reads its own item;
    // reading a head first would consume it. A tagged Null must be followed by the nil byte, 0xC0.
    if (kind == Kind::Null) {
        QM_ASSIGN_OR_RETURN(const std::uint8_t marker, r.read_marker());
        if (marker != 0xC0) return failure::wrong_marker(marker);
        return Value();
    }
    if (kind == Kind::String) {
        QM_ASSIGN_OR_RETURN(const std::string_view text, r.read_text());
        return Value(text);
    }
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    if (kind == Kind::Bool) {
        if (head.family != Family::Bool) return r.invalid_type(head, "a boolean");
        return Value(head.boolean);
    }
    if (kind == Kind::I64) {
        QM_ASSIGN_OR_RETURN(const std::int64_t i, r.int_value(head, IntKind::I64));
        return Value(i);
    }
    switch (head.family) {  // F64: any float or integer item
        case Family::Float: return Value(head.real);
        // Integers beyond 2^53 may round on the way to a double: 9007199254740993 becomes
        // 9007199254740992.
        case Family::UInt: return Value(static_cast<double>(head.uint));
        case Family::SInt: return Value(static_cast<double>(head.sint));
        default: return r.invalid_type(head, "f64");
    }
}

Result<Value> read_temporal(Reader& r, Kind kind) {
    // Each temporal reader returns a different result type; this passes a failure through
    // unchanged and moves a success into a `Value`.
    const auto as_value = [](auto read) -> Result<Value> {
        QM_ASSIGN_OR_RETURN(auto payload, std::move(read));
        return Value(std::move(payload));
    };
    switch (kind) {
        case Kind::Date: return as_value(read_date(r));
        case Kind::LocalTime: return as_value(read_local_time(r));
        case Kind::Time: return as_value(read_time(r));
        case Kind::LocalDateTime: return as_value(read_local_date_time(r));
        case Kind::DateTime: return as_value(read_date_time(r));
        // Duration is the fallback, so a caller must pass temporal kinds only, as
        // `read_flat_payload` does.
        default: return as_value(read_duration(r));
    }
}

// The first byte of the form Writer::write_int gives `value`: the shortest, unsigned unless negative.
std::uint8_t shortest_integer_marker(std::int64_t value) {
    // Must keep the same thresholds as `Writer::write_int` and `write_uint`, or
    // `decode_written_integer` would turn away integers the store wrote. For example, 127 gives
    // 0x7F, 200 gives 0xCC, -1 gives 0xFF and -33 gives 0xD0.
    if (value >= 0) {
        if (value <= 0x7F) return static_cast<std::uint8_t>(value);
        if (value <= 0xFF) return 0xCC;
        if (value <= 0xFFFF) return 0xCD;
        return value <= 0xFFFFFFFF ? 0xCE : 0xCF;
    }
    if (value >= -32) return static_cast<std::uint8_t>(static_cast<std::uint64_t>(value));
    if (value >= std::numeric_limits<std::int8_t>::min()) return 0xD0;
    if (value >= std::numeric_limits<std::int16_t>::min()) return 0xD1;
    return value >= std::numeric_limits<std::int32_t>::min() ? 0xD2 : 0xD3;
}

}  // namespace

// Consumes the identifier and, for a map, its header, leaving the reader at the payload. The
// caller picks the payload reader from `kind` and must read nothing more when `has_payload` is
// false.
Result<VariantTag> read_variant_tag(Reader& r) {
    QM_ASSIGN_OR_RETURN(const std::uint8_t marker, r.read_marker());
    // The marker is kept beside the head because it tells a variant map from a bare identifier,
    // while the head supplies the entry count or the identifier itself.
    QM_ASSIGN_OR_RETURN(const Head head, r.complete_head(marker));
    if (is_map_marker(marker)) {
        // The one-entry variant map; it does not count toward the nesting budget.
        if (head.length != 1) return failure::length_mismatch(1);
        QM_ASSIGN_OR_RETURN(const Head id, r.read_head());
        QM_ASSIGN_OR_RETURN(const Kind kind, variant_of(r, id));
        return VariantTag{kind, true};
    }
    // Anything else names a variant without payload, and only Null has none.
    QM_ASSIGN_OR_RETURN(const Kind kind, variant_of(r, head));
    // A bare "I64" is a known variant but lacks its payload, so it fails here, whereas an unknown
    // name has already failed in `variant_of`.
    if (kind != Kind::Null) return failure::invalid_type("unit variant", "newtype variant");
    return VariantTag{kind, false};
}

Result<Value> read_flat_payload(Reader& r, Kind kind) {
    // Kinds are listed one by one so that the nesting ones reach the throw: sending a list here is
    // a caller's mistake, not bad input.
    switch (kind) {
        case Kind::Null:
        case Kind::Bool:
        case Kind::I64:
        case Kind::F64:
        case Kind::String: return read_scalar(r, kind);
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: return read_temporal(r, kind);
        default: throw InternalError("the nested reader reads this payload");
    }
}

Status write_flat_payload(Writer& w, const Value& value) { return value.visit(FlatPayloadWriter{w}); }

Result<Value> read_value(Reader& r) { return read_nested_value(r); }

Status encode_value(const Value& value, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_nested_value(w, value); });
}

Result<Value> decode_value(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_nested_value(r);
}

std::optional<IntegerItem> decode_integer_item(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t marker = bytes.front();
    // A fixint is its own marker. The cast to a signed byte leaves 0x00 to 0x7F as they are and
    // maps 0xE0 to 0xFF onto -32 to -1.
    if (marker <= 0x7F || marker >= 0xE0) return IntegerItem{static_cast<std::int8_t>(marker), 1};
    // The widths of the unsigned (0xCC..0xCF) and signed (0xD0..0xD3) forms.
    std::size_t width = 0;
    bool is_signed = false;
    if (marker >= 0xCC && marker <= 0xCF) {
        // The marker's distance from the first of its group is the power of two of the width: 0xCC
        // is 1 byte, 0xCD 2, 0xCE 4 and 0xCF 8.
        width = std::size_t{1} << (marker - 0xCC);
    } else if (marker >= 0xD0 && marker <= 0xD3) {
        width = std::size_t{1} << (marker - 0xD0);
        is_signed = true;
    } else {
        return std::nullopt;
    }
    // A truncated item yields none before any payload byte is loaded.
    if (bytes.size() < 1 + width) return std::nullopt;
    const std::uint64_t bits = types::load_big_endian(bytes.data() + 1, width);
    if (!is_signed) {
        if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return IntegerItem{static_cast<std::int64_t>(bits), 1 + width};
    }
    // Sign-extended from the form's width.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    // Moves the item's sign bit to the top, then shifts back arithmetically. For 0xD0 0xDF the
    // width is 1 and the shift 56, so 0xDF becomes -33; at width 8 the shift is 0.
    return IntegerItem{static_cast<std::int64_t>(bits << shift) >> shift, 1 + width};
}

std::optional<std::int64_t> decode_written_integer(std::span<const std::uint8_t> bytes) {
    // The bytes `write_variant_key` puts for "I64": a one-entry map, then a three-byte string.
    static constexpr std::uint8_t kHead[] = {0x81, 0xA3, 'I', '6', '4'};
    constexpr std::size_t kHeadSize = sizeof(kHead);
    // `<=` demands at least one byte after the head, which `payload.front()` below depends on.
    if (bytes.size() <= kHeadSize || std::memcmp(bytes.data(), kHead, kHeadSize) != 0) return std::nullopt;
    const std::span<const std::uint8_t> payload = bytes.subspan(kHeadSize);
    const std::optional<IntegerItem> item = decode_integer_item(payload);
    // The size test refuses trailing bytes and the marker test refuses longer forms. A payload of
    // 0x05 gives 5, while 0xCC 0x05 also decodes to 5 but is turned down because the shortest
    // marker would be 0x05.
    if (!item || item->size != payload.size() || payload.front() != shortest_integer_marker(item->value)) {
        return std::nullopt;
    }
    return item->value;
}

}  // namespace quillmere::storage::encoding
