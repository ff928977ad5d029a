// Temporal payloads: array writers, and readers of the array and map forms with their checks.
#include "storage/encoding/temporal_codec.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "temporal/calendar.h"
#include "types/utf8.h"

namespace quillmere::storage::encoding {
namespace {

using temporal::CypherDate;
using temporal::CypherDateTime;
using temporal::CypherDuration;
using temporal::CypherLocalDateTime;
using temporal::CypherLocalTime;
using temporal::CypherTime;

// ---- Writing ----

void write_date_fields(Writer& w, const CypherDate& d) {
    // The year takes the signed writer because it may be below zero: year -1 is the single byte
    // 0xFF, while 1999 is 0xCD 0x07 0xCF. The order must match `kDateFields`, since array elements
    // carry no key of their own.
    w.write_int(d.year);
    w.write_uint(d.month);
    w.write_uint(d.day);
}

// Writes four items in the order of `kLocalTimeFields`. The caller has already counted them in the
// array header, so an item added here must also be added to those counts and to the field arrays.
void write_time_fields(Writer& w, const CypherLocalTime& t) {
    w.write_uint(t.hour());
    w.write_uint(t.minute());
    w.write_uint(t.second());
    w.write_uint(t.nanos);
}

// ---- Reading ----

enum class FieldKind : std::uint8_t { U32, I32, I64, Text };

// `key` is matched against map keys and is also the name reported when a required field is absent.
// `kind` selects the integer range, or the text path, in `read_field`.
struct FieldSpec {
    std::string_view key;
    FieldKind kind;
};

// Drives `read_record` for both forms. A position in `fields` is at once the array element, the
// integer key a map may use and the index into `RawFields::ints`. The texts are plain literals, so
// their counts and names have to be edited together with `fields`.
struct RecordSpec {
    std::string_view expected;    // names the record in failure texts
    std::string_view index_text;  // the valid field positions
    std::string_view one_of;      // the keys, for an unknown key
    std::span<const FieldSpec> fields;
    std::size_t required;  // every field but a trailing optional zone name
};

constexpr FieldSpec kYear{"year", FieldKind::I32};
constexpr FieldSpec kMonth{"month", FieldKind::U32};
constexpr FieldSpec kDay{"day", FieldKind::U32};
constexpr FieldSpec kHour{"hour", FieldKind::U32};
constexpr FieldSpec kMinute{"minute", FieldKind::U32};
constexpr FieldSpec kSecond{"second", FieldKind::U32};
constexpr FieldSpec kNanosecond{"nanosecond", FieldKind::U32};
constexpr FieldSpec kOffset{"offset_seconds", FieldKind::I32};
constexpr FieldSpec kTzName{"tz_name", FieldKind::Text};

// The order of these arrays is part of the stored format. Reordering one would change how existing
// payloads are read and would break the fixed offsets used by the builders: 0 for a leading date
// or time, 3 for a time after a date, 4 or 7 for a zone offset.
constexpr std::array kDateFields{kYear, kMonth, kDay};
constexpr std::array kLocalTimeFields{kHour, kMinute, kSecond, kNanosecond};
constexpr std::array kTimeFields{kHour, kMinute, kSecond, kNanosecond, kOffset};
constexpr std::array kLocalDateTimeFields{kYear, kMonth, kDay, kHour, kMinute, kSecond, kNanosecond};
constexpr std::array kDateTimeFields{kYear, kMonth, kDay, kHour, kMinute, kSecond, kNanosecond, kOffset, kTzName};
constexpr std::array kDurationFields{FieldSpec{"months", FieldKind::I64}, FieldSpec{"days", FieldKind::I64},
                                     FieldSpec{"seconds", FieldKind::I64}, FieldSpec{"nanos", FieldKind::I64}};

constexpr RecordSpec kDateSpec{"a CypherDate struct with year, month, day", "field index 0 <= i < 3",
                               "one of `year`, `month`, `day`", kDateFields, 3};
constexpr RecordSpec kLocalTimeSpec{"CypherLocalTime", "field index 0 <= i < 4",
                                    "one of `hour`, `minute`, `second`, `nanosecond`", kLocalTimeFields, 4};
constexpr RecordSpec kTimeSpec{"CypherTime", "field index 0 <= i < 5",
                               "one of `hour`, `minute`, `second`, `nanosecond`, `offset_seconds`", kTimeFields, 5};
constexpr RecordSpec kLocalDateTimeSpec{
    "CypherLocalDateTime", "field index 0 <= i < 7",
    "one of `year`, `month`, `day`, `hour`, `minute`, `second`, `nanosecond`", kLocalDateTimeFields, 7};
// Has nine fields but requires eight, which is what makes `read_record` treat the ninth array
// element as optional and accept a map without `tz_name`.
constexpr RecordSpec kDateTimeSpec{
    "CypherDateTime", "field index 0 <= i < 9",
    "one of `year`, `month`, `day`, `hour`, `minute`, `second`, `nanosecond`, `offset_seconds`, `tz_name`",
    kDateTimeFields, 8};
constexpr RecordSpec kDurationSpec{"CypherDuration", "field index 0 <= i < 4",
                                   "one of `months`, `days`, `seconds`, `nanos`", kDurationFields, 4};

// The fields of one record as read, by position. Integers of every kind fit a signed 64-bit number.
struct RawFields {
    // Sized for the longest record, the date-time, whose ninth field goes to `tz_name` instead.
    // The zero defaults do not reach a builder as values, because `read_record` refuses a record
    // that lacks a required field.
    std::array<std::int64_t, 9> ints{};
    std::optional<std::string_view> tz_name;  // a view into the input
};

// 0xA0 to 0xBF are short strings with the length in the marker; 0xD9 to 0xDB are strings followed
// by a length of 1, 2 or 4 bytes.
bool is_text_marker(std::uint8_t m) { return (m >= 0xA0 && m <= 0xBF) || (m >= 0xD9 && m <= 0xDB); }

// Strings, bins, arrays, maps and extension items are refused by their marker alone.
bool is_non_scalar_marker(std::uint8_t m) {
    // What passes this test is fixints, nil, booleans, floats and the sized integers; `int_value`
    // then decides which of those a field accepts.
    return is_text_marker(m) || (m >= 0x80 && m <= 0x9F) || (m >= 0xC4 && m <= 0xC9) || (m >= 0xD4 && m <= 0xD8) ||
           (m >= 0xDC && m <= 0xDF);
}

// Reads the value of one field into `raw`: a text into `tz_name`, anything else into
// `ints[index]`. Used for required array elements and for every map value, so both forms apply the
// same checks to them.
Status read_field(Reader& r, const FieldSpec& field, std::size_t index, RawFields& raw) {
    if (field.kind == FieldKind::Text) {
        QM_ASSIGN_OR_RETURN(raw.tz_name, r.read_text());
        return ok_status();
    }
    // The marker is taken on its own so that a string or container is refused before its length is
    // decoded; only a scalar goes on to `complete_head`.
    QM_ASSIGN_OR_RETURN(const std::uint8_t marker, r.read_marker());
    if (is_non_scalar_marker(marker)) return failure::wrong_marker(marker);
    QM_ASSIGN_OR_RETURN(const Head head, r.complete_head(marker));
    const IntKind kind = field.kind == FieldKind::U32 ? IntKind::U32
                         : field.kind == FieldKind::I32 ? IntKind::I32
                                                        : IntKind::I64;
    // The kind bounds the value here, before the calendar checks: a month is read as U32, so a
    // negative one fails at this step and not as an invalid date.
    QM_ASSIGN_OR_RETURN(raw.ints[index], r.int_value(head, kind));
    return ok_status();
}

// The ninth element of a date-time array is the zone name when it is a text; anything else is passed over
// whole, so the reader stays in step with the items that follow.
Status read_optional_zone(Reader& r, RawFields& raw) {
    // This is looser than the map form, where `read_field` demands a text for `tz_name`. Here a
    // nil or an integer in ninth place is consumed and the record has no zone.
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    if (head.family == Family::Str || head.family == Family::Bin) {
        Result<std::string_view> text = r.text_of(head);
        // A failed text conversion is not passed on: the zone stays unset and the rest of the
        // record is kept.
        if (text.ok()) raw.tz_name = text.value();
        return ok_status();
    }
    return r.skip_rest(head);
}

// Turns a map key into a position in `spec.fields`. The key may be a string, a bin or an unsigned
// integer; with `kDateSpec`, both "month" and 1 give index 1. The result is below `fields.size()`,
// which the array access and the bit shift in `read_record` rely on.
Result<std::size_t> field_of_key(Reader& r, const RecordSpec& spec, const Head& key) {
    switch (key.family) {
        case Family::Str:
        case Family::Bin: {
            for (std::size_t i = 0; i < spec.fields.size(); ++i) {
                if (spec.fields[i].key == key.bytes) return i;
            }
            if (key.family == Family::Str) {
                QM_TRY(r.text_of(key));  // a string that is not UTF-8 reports that first
                return failure::unknown_field(key.bytes, spec.one_of);
            }
            // A bin has no promise of being UTF-8, so its bytes are converted lossily before they
            // go into the message.
            return failure::unknown_field(types::to_utf8_lossy(key.bytes), spec.one_of);
        }
        case Family::UInt:
            // Compared as a 64-bit number before the cast, so a huge key cannot be cut down to a
            // valid index.
            if (key.uint < spec.fields.size()) return static_cast<std::size_t>(key.uint);
            return failure::invalid_value(describe_uint(key.uint), spec.index_text);
        default:
            return r.invalid_type(key, "field identifier");
    }
}

// Reads the record in either form and hands the fields to `build`, which checks them and makes the record.
template <class T, class Build>
Result<T> read_record(Reader& r, const RecordSpec& spec, Build build) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    RawFields raw;
    if (head.family == Family::Array) {
        // The record takes one level of the nesting budget in either form; the matching `leave`
        // gives it back once the record has been built.
        QM_TRY(r.enter());
        for (std::size_t i = 0; i < spec.required; ++i) {
            // Tested before each read, so a short array fails without consuming what follows it. A
            // two-element date reads year and month, then reports length 2.
            if (i >= head.length) return failure::invalid_length(i, spec.expected);
            QM_TRY(read_field(r, spec.fields[i], i, raw));
        }
        std::size_t consumed = spec.required;
        // Only the date-time has more fields than it requires. With 8 elements this step is
        // skipped; with 9 or more, the ninth is read as the zone and `consumed` becomes 9.
        if (spec.fields.size() > spec.required && head.length > spec.required) {
            QM_TRY(read_optional_zone(r, raw));
            ++consumed;
        }
        // Building precedes the check for surplus elements, so a four-element date with month 13
        // reports the invalid date, not the length.
        QM_ASSIGN_OR_RETURN(T record, build(raw));
        if (head.length > consumed) return failure::length_mismatch(consumed);
        r.leave();
        return record;
    }
    if (head.family == Family::Map) {
        QM_TRY(r.enter());
        // One bit per field position; the longest record needs nine of the 32.
        std::uint32_t seen = 0;
        for (std::uint32_t entry = 0; entry < head.length; ++entry) {
            QM_ASSIGN_OR_RETURN(const Head key, r.read_head());
            QM_ASSIGN_OR_RETURN(const std::size_t index, field_of_key(r, spec, key));
            QM_TRY(read_field(r, spec.fields[index], index, raw));  // a repeated key replaces the earlier value
            seen |= 1U << index;
        }
        // Checked in field order, so when several keys are absent the first one in `fields` is
        // reported: a date map holding only `day` reports `year`. An absent `tz_name` lies beyond
        // `required` and passes.
        for (std::size_t i = 0; i < spec.required; ++i) {
            if ((seen & (1U << i)) == 0) return failure::missing_field(spec.fields[i].key);
        }
        QM_ASSIGN_OR_RETURN(T record, build(raw));
        r.leave();
        return record;
    }
    return r.invalid_type(head, spec.expected);
}

types::GraphError invalid_date() { return types::GraphError::serialization("", "invalid date"); }
types::GraphError invalid_time() { return types::GraphError::serialization("", "invalid time"); }
types::GraphError invalid_offset() { return types::GraphError::serialization("", "invalid offset"); }

// Fields at `at`: year, month, day.
Result<CypherDate> build_date(const RawFields& raw, std::size_t at) {
    // The numbers are passed on at full 64-bit width, and `make_date` answers with an empty
    // optional for a date it refuses.
    const std::optional<CypherDate> date = temporal::make_date(raw.ints[at], raw.ints[at + 1], raw.ints[at + 2]);
    if (!date) return invalid_date();
    return *date;
}

// Fields at `at`: hour, minute, second, nanosecond.
Result<CypherLocalTime> build_time(const RawFields& raw, std::size_t at) {
    const std::optional<CypherLocalTime> time =
        temporal::make_local_time(raw.ints[at], raw.ints[at + 1], raw.ints[at + 2], raw.ints[at + 3]);
    if (!time) return invalid_time();
    return *time;
}

Result<std::int32_t> build_offset(std::int64_t offset) {
    // Both limits are themselves accepted. The range test comes before the narrowing cast, so the
    // cast cannot change the value.
    if (offset < -temporal::kMaxOffsetSeconds || offset > temporal::kMaxOffsetSeconds) return invalid_offset();
    return static_cast<std::int32_t>(offset);
}

}  // namespace

Status write_date(Writer& w, const CypherDate& v) {
    // Opening the array is the step that can fail here, and it does so before a byte is put. The
    // count must equal the number of items that follow, or a reader would lose its place.
    QM_TRY(w.begin_array(3));
    write_date_fields(w, v);
    w.end_container();
    return ok_status();
}

Status write_local_time(Writer& w, const CypherLocalTime& v) {
    QM_TRY(w.begin_array(4));
    write_time_fields(w, v);
    w.end_container();
    return ok_status();
}

Status write_time(Writer& w, const CypherTime& v) {
    QM_TRY(w.begin_array(5));
    write_time_fields(w, v.time);
    w.write_int(v.offset_seconds);
    w.end_container();
    return ok_status();
}

Status write_local_date_time(Writer& w, const CypherLocalDateTime& v) {
    QM_TRY(w.begin_array(7));
    write_date_fields(w, v.date);
    write_time_fields(w, v.time);
    w.end_container();
    return ok_status();
}

Status write_date_time(Writer& w, const CypherDateTime& v) {
    // The header has to announce the zone before it is written. A zone that is set but empty still
    // counts as the ninth element.
    QM_TRY(w.begin_array(v.tz_name ? 9 : 8));
    write_date_fields(w, v.local.date);
    write_time_fields(w, v.local.time);
    w.write_int(v.offset_seconds);
    if (v.tz_name) QM_TRY(w.write_str(*v.tz_name));
    w.end_container();
    return ok_status();
}

Status write_duration(Writer& w, const CypherDuration& v) {
    QM_TRY(w.begin_array(4));
    w.write_int(v.months);
    w.write_int(v.days);
    w.write_int(v.seconds);
    w.write_int(v.nanos);
    w.end_container();
    return ok_status();
}

Result<CypherDate> read_date(Reader& r) {
    return read_record<CypherDate>(r, kDateSpec, [](const RawFields& raw) { return build_date(raw, 0); });
}

Result<CypherLocalTime> read_local_time(Reader& r) {
    return read_record<CypherLocalTime>(r, kLocalTimeSpec, [](const RawFields& raw) { return build_time(raw, 0); });
}

Result<CypherTime> read_time(Reader& r) {
    return read_record<CypherTime>(r, kTimeSpec, [](const RawFields& raw) -> Result<CypherTime> {
        QM_ASSIGN_OR_RETURN(const CypherLocalTime time, build_time(raw, 0));
        QM_ASSIGN_OR_RETURN(const std::int32_t offset, build_offset(raw.ints[4]));
        return CypherTime{time, offset};
    });
}

Result<CypherLocalDateTime> read_local_date_time(Reader& r) {
    return read_record<CypherLocalDateTime>(r, kLocalDateTimeSpec,
                                            [](const RawFields& raw) -> Result<CypherLocalDateTime> {
                                                // The date is checked before the time, so a record
                                                // with both wrong reports the invalid date.
                                                QM_ASSIGN_OR_RETURN(const CypherDate date, build_date(raw, 0));
                                                QM_ASSIGN_OR_RETURN(const CypherLocalTime time, build_time(raw, 3));
                                                return CypherLocalDateTime{date, time};
                                            });
}

Result<CypherDateTime> read_date_time(Reader& r) {
    return read_record<CypherDateTime>(r, kDateTimeSpec, [](const RawFields& raw) -> Result<CypherDateTime> {
        QM_ASSIGN_OR_RETURN(const CypherDate date, build_date(raw, 0));
        QM_ASSIGN_OR_RETURN(const CypherLocalTime time, build_time(raw, 3));
        QM_ASSIGN_OR_RETURN(const std::int32_t offset, build_offset(raw.ints[7]));
        CypherDateTime dt{CypherLocalDateTime{date, time}, offset, std::nullopt};
        // Without a zone the field stays `nullopt`; this covers an array of eight, a ninth element
        // that is no text and a map without the key.
        if (raw.tz_name) dt.tz_name.emplace(*raw.tz_name);
        return dt;
    });
}

Result<CypherDuration> read_duration(Reader& r) {
    return read_record<CypherDuration>(r, kDurationSpec, [](const RawFields& raw) -> Result<CypherDuration> {
        // The four counts are taken as read, with no range check past the 64-bit one and no
        // carrying between units: 90 seconds stay 90 seconds.
        return CypherDuration{raw.ints[0], raw.ints[1], raw.ints[2], raw.ints[3]};
    });
}

}  // namespace quillmere::storage::encoding
