// Values: the variant map (or the bare "Null") around each payload, and the payload coders of the scalar,
// list and map variants; records and temporal payloads are delegated.
#include "storage/encoding/value_codec.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/temporal_codec.h"
#include "types/utf8.h"

namespace quillmere::storage::encoding {
namespace {

using types::List;
using types::PropertyMap;
using types::Value;
using Kind = types::Value::Kind;

constexpr std::size_t kVariantCount = 16;

struct PayloadWriter {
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
    Status operator()(const std::string& s) const { return w.write_str(s); }
    Status operator()(const List& list) const {
        QM_TRY(w.begin_array(list.size()));
        for (const Value& element : list) QM_TRY(write_value(w, element));
        w.end_container();
        return ok_status();
    }
    Status operator()(const types::Box<types::Node>& node) const { return write_node(w, *node); }
    Status operator()(const types::Box<types::Edge>& edge) const { return write_edge(w, *edge); }
    Status operator()(const types::Box<types::PathValue>& path) const { return write_path(w, *path); }
    Status operator()(const PropertyMap& map) const { return write_properties(w, map); }
    Status operator()(const temporal::CypherDate& v) const { return write_date(w, v); }
    Status operator()(const temporal::CypherLocalTime& v) const { return write_local_time(w, v); }
    Status operator()(const temporal::CypherTime& v) const { return write_time(w, v); }
    Status operator()(const temporal::CypherLocalDateTime& v) const { return write_local_date_time(w, v); }
    Status operator()(const types::Box<temporal::CypherDateTime>& v) const { return write_date_time(w, *v); }
    Status operator()(const temporal::CypherDuration& v) const { return write_duration(w, v); }
};

bool is_map_marker(std::uint8_t m) { return (m >= 0x80 && m <= 0x8F) || m == 0xDE || m == 0xDF; }

// The variant named by an identifier item: its name as a string or bin, or its position as an unsigned
// integer. Names are compared in place, without building a string.
Result<Kind> variant_of(Reader& r, const Head& id) {
    switch (id.family) {
        case Family::Str:
        case Family::Bin: {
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

// What a value's first item says: its variant, and whether a payload follows (a bare identifier has
// none). Kept out of line, like every reader below that does not recurse, so that the frames on the
// recursive path stay small: nesting runs a thousand levels deep.
struct VariantTag {
    Kind kind = Kind::Null;
    bool has_payload = false;
};

[[gnu::noinline]] Result<VariantTag> read_variant_tag(Reader& r) {
    QM_ASSIGN_OR_RETURN(const std::uint8_t marker, r.read_marker());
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
    if (kind != Kind::Null) return failure::invalid_type("unit variant", "newtype variant");
    return VariantTag{kind, false};
}

[[gnu::noinline]] types::GraphError byte_is_not_a_value(std::string_view bytes) {
    return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(bytes.front())), "enum Value");
}

[[gnu::noinline]] Result<Value> read_list(Reader& r) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    List list;
    if (head.family == Family::Array) {
        QM_TRY(r.enter());
        list.reserve(std::min<std::size_t>(head.length, r.remaining()));
        for (std::uint32_t i = 0; i < head.length; ++i) {
            QM_ASSIGN_OR_RETURN(Value element, read_value(r));
            list.push_back(std::move(element));
        }
        r.leave();
        return Value(std::move(list));
    }
    if (head.family == Family::Bin) {
        // A bin reads as the list of its bytes, and no byte is a value.
        if (head.bytes.empty()) return Value(std::move(list));
        return byte_is_not_a_value(head.bytes);
    }
    return r.invalid_type(head, "a sequence");
}

[[gnu::noinline]] Result<Value> read_scalar(Reader& r, Kind kind) {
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
        case Family::UInt: return Value(static_cast<double>(head.uint));
        case Family::SInt: return Value(static_cast<double>(head.sint));
        default: return r.invalid_type(head, "f64");
    }
}

[[gnu::noinline]] Result<Value> read_temporal(Reader& r, Kind kind) {
    switch (kind) {
        case Kind::Date: {
            QM_ASSIGN_OR_RETURN(const temporal::CypherDate v, read_date(r));
            return Value(v);
        }
        case Kind::LocalTime: {
            QM_ASSIGN_OR_RETURN(const temporal::CypherLocalTime v, read_local_time(r));
            return Value(v);
        }
        case Kind::Time: {
            QM_ASSIGN_OR_RETURN(const temporal::CypherTime v, read_time(r));
            return Value(v);
        }
        case Kind::LocalDateTime: {
            QM_ASSIGN_OR_RETURN(const temporal::CypherLocalDateTime v, read_local_date_time(r));
            return Value(v);
        }
        case Kind::DateTime: {
            QM_ASSIGN_OR_RETURN(temporal::CypherDateTime v, read_date_time(r));
            return Value(std::move(v));
        }
        default: {
            QM_ASSIGN_OR_RETURN(const temporal::CypherDuration v, read_duration(r));
            return Value(v);
        }
    }
}

// Wraps a record or map reader's result into a value.
template <class T, Result<T> (*ReadRecord)(Reader&)>
[[gnu::noinline]] Result<Value> read_as_value(Reader& r) {
    Result<T> got = ReadRecord(r);
    if (!got.ok()) return std::move(got).error();
    return Value(std::move(got).value());
}

}  // namespace

Status write_value(Writer& w, const Value& value) {
    if (value.is_null()) return w.write_str("Null");
    w.write_variant_key(types::name_of(value.kind()));
    return std::visit(PayloadWriter{w}, value.repr());
}

Result<Value> read_value(Reader& r) {
    QM_ASSIGN_OR_RETURN(const VariantTag tag, read_variant_tag(r));
    if (!tag.has_payload) return Value();
    switch (tag.kind) {
        case Kind::List: return read_list(r);
        case Kind::Map: return read_as_value<PropertyMap, read_properties>(r);
        case Kind::Node: return read_as_value<types::Node, read_node>(r);
        case Kind::Edge: return read_as_value<types::Edge, read_edge>(r);
        case Kind::Path: return read_as_value<types::PathValue, read_path>(r);
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: return read_temporal(r, tag.kind);
        default: return read_scalar(r, tag.kind);
    }
}

Status encode_value(const Value& value, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_value(w, value); });
}

Result<Value> decode_value(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_value(r);
}

}  // namespace quillmere::storage::encoding
