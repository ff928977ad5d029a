// The temporal and duration functions: the constructors (and their .transaction, .statement and .realtime
// forms, which differ from the plain name only in the instant "now" stands for), the epoch constructors, the four
// duration functions and the five truncations. The temporal work itself is the temporal library's; these arms
// choose the operation from the arguments and return its value or error unchanged.
#include "cypher/eval/functions/temporal.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/functions.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "temporal/duration_between.h"
#include "temporal/from_map.h"
#include "temporal/instant.h"
#include "temporal/parse.h"
#include "temporal/truncate.h"
#include "temporal/types.h"
#include "temporal/zones.h"
#include "types/internal_error.h"

namespace quillmere::cypher::eval::functions {

namespace {

using types::PropertyMap;
using types::Value;

template <class T>
Result<Value> as_value(Result<T> built) {
    if (!built.ok()) return std::move(built).error();
    return Value(std::move(built).value());
}

Result<Value> parse_as(TemporalType type, std::string_view text) {
    switch (type) {
        case TemporalType::Date: return as_value(temporal::parse_date_str(text));
        case TemporalType::LocalTime: return as_value(temporal::parse_time_str(text));
        case TemporalType::Time: return as_value(temporal::CypherTime::from_iso_string(text));
        case TemporalType::LocalDateTime: return as_value(temporal::CypherLocalDateTime::from_iso_string(text));
        case TemporalType::DateTime: return as_value(temporal::CypherDateTime::from_iso_string(text));
        case TemporalType::Duration: return as_value(temporal::CypherDuration::from_iso_string(text));
    }
    return Value();
}

Result<Value> build_as(TemporalType type, const PropertyMap& components) {
    switch (type) {
        case TemporalType::Date: return as_value(temporal::date_from_map(components));
        case TemporalType::LocalTime: return as_value(temporal::time_from_map(components));
        case TemporalType::Time: return as_value(temporal::CypherTime::from_map(components));
        case TemporalType::LocalDateTime: return as_value(temporal::CypherLocalDateTime::from_map(components));
        case TemporalType::DateTime: return as_value(temporal::CypherDateTime::from_map(components));
        case TemporalType::Duration: return Value(temporal::CypherDuration::from_map(components));
    }
    return Value();
}

// The key under which a temporal value serves as the base of a component map; nothing for other values.
std::optional<std::string_view> base_key(const Value& value) {
    if (value.if_date() != nullptr) return "date";
    if (value.if_local_time() != nullptr || value.if_time() != nullptr) return "time";
    if (value.if_local_date_time() != nullptr || value.if_date_time() != nullptr) return "datetime";
    return std::nullopt;
}

// The instant a constructor's form reads for "now". Outside a statement (no clock in the context) every form
// reads the system clock.
temporal::Instant instant_of(ClockForm form, const EvalContext& context) {
    const QueryClock* clock = context.clock();
    if (clock == nullptr || form == ClockForm::Realtime) return temporal::system_instant();
    return form == ClockForm::Transaction ? clock->transaction : clock->statement;
}

// A map that asks for "now" rather than naming components: one that holds "timezone" alone.
bool is_zone_only(const PropertyMap& components) {
    return components.size() == 1 && components.find("timezone") != nullptr;
}

// The value of `type` at `instant`, read in UTC, or in the zone or at the offset a "timezone" entry of
// `components` names (the same instant converted there; an unknown zone fails as it does for any map).
Result<Value> now_as(TemporalType type, temporal::Instant instant, const PropertyMap& components) {
    QM_ASSIGN_OR_RETURN(temporal::CypherDateTime reading,
                        temporal::CypherDateTime::from_epoch(instant.seconds, instant.nanos));
    if (const Value* zone = components.find("timezone")) {
        PropertyMap placed;
        placed.insert_or_assign("datetime", Value(std::move(reading)));
        placed.insert_or_assign("timezone", *zone);
        QM_ASSIGN_OR_RETURN(reading, temporal::CypherDateTime::from_map(placed));
    }
    switch (type) {
        case TemporalType::Date: return Value(reading.local.date);
        case TemporalType::LocalTime: return Value(reading.local.time);
        case TemporalType::Time: return Value(temporal::CypherTime{reading.local.time, reading.offset_seconds});
        case TemporalType::LocalDateTime: return Value(reading.local);
        case TemporalType::DateTime: return Value(std::move(reading));
        case TemporalType::Duration: break;
    }
    throw InternalError("a duration has no current value");
}

template <TemporalType kType, ClockForm kForm>
Result<Value> constructor_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                              EvalContext& context) {
    return eval_temporal_constructor(kType, kForm, args, row, context);
}

// datetime.fromepoch(seconds [, nanoseconds]): both read before either is checked.
Result<Value> from_epoch_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                             EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const std::int64_t* whole = values[0].if_i64();
    if (whole == nullptr) return Value();
    std::int64_t fraction = 0;
    if (args.size() >= 2) {
        const std::int64_t* given = values[1].if_i64();
        if (given == nullptr) return Value();
        fraction = *given;
    }
    return as_value(temporal::CypherDateTime::from_epoch(*whole, fraction));
}

Result<Value> from_epoch_millis_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                                    EvalContext& context) {
    if (args.empty()) return Value();
    QM_ASSIGN_OR_RETURN(const Value millis, eval_expr(args.front(), row, context));
    const std::int64_t* count = millis.if_i64();
    if (count == nullptr) return Value();
    return as_value(temporal::CypherDateTime::from_epoch_millis(*count));
}

using Distance = temporal::CypherDuration (*)(const Value&, const Value&);

template <Distance kDistance>
Result<Value> distance_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                           EvalContext& context) {
    if (args.size() < 2) return Value();
    QM_ASSIGN_OR_RETURN(const Value first, eval_expr(args[0], row, context));
    QM_ASSIGN_OR_RETURN(const Value second, eval_expr(args[1], row, context));
    if (first.is_null() || second.is_null()) return Value();
    return Value(kDistance(first, second));
}

// The offset a value carries of its own: a Time's or a DateTime's, 0 for every other value.
std::int32_t own_offset(const Value& value) {
    if (const temporal::CypherTime* time = value.if_time()) return time->offset_seconds;
    if (const temporal::CypherDateTime* date_time = value.if_date_time()) return date_time->offset_seconds;
    return 0;
}

// The truncated local date-time placed in the map's "timezone" (an offset text, or a zone name resolved at that
// local reading, an overlap taking the earlier offset), else in the value's own zone, else at offset 0.
Result<temporal::CypherDateTime> place_in_zone(temporal::CypherLocalDateTime local, const Value& value,
                                               const PropertyMap& components) {
    const Value* zone_entry = components.find("timezone");
    const std::string* zone = zone_entry != nullptr ? zone_entry->if_string() : nullptr;
    if (zone == nullptr) {
        const temporal::CypherDateTime* date_time = value.if_date_time();
        if (date_time == nullptr) return temporal::CypherDateTime{local, 0, std::nullopt};
        // The value's zone is asked again at the truncated reading: the start of a July reading's year lies in
        // winter time. Where the zone has no single answer there (a gap, or a name kept unchecked beside a
        // written offset), the value's own offset stays, as when a date-time serves as the base of a map.
        if (date_time->tz_name) {
            Result<temporal::ResolvedZone> resolved = temporal::resolve_tz_name_at(*date_time->tz_name, local);
            if (resolved.ok()) return temporal::CypherDateTime{local, resolved->offset_seconds, date_time->tz_name};
        }
        return temporal::CypherDateTime{local, date_time->offset_seconds, date_time->tz_name};
    }
    const bool is_offset = *zone == "Z" || (!zone->empty() && (zone->front() == '+' || zone->front() == '-'));
    if (is_offset) {
        QM_ASSIGN_OR_RETURN(const std::int32_t offset, temporal::parse_offset(*zone));
        return temporal::CypherDateTime{local, offset, std::nullopt};
    }
    Result<temporal::ResolvedZone> resolved = temporal::resolve_tz_name_at(*zone, local);
    if (!resolved.ok()) return messages::zone_resolution_failed(std::move(resolved).error());
    return temporal::CypherDateTime{local, resolved->offset_seconds, std::move(resolved->tz_name)};
}

Result<Value> truncate_as(TemporalType type, std::string_view unit, const Value& value,
                          const PropertyMap& components) {
    switch (type) {
        case TemporalType::Date: return as_value(temporal::truncate_date(unit, value, components));
        case TemporalType::LocalTime: return as_value(temporal::truncate_time(unit, value, components));
        case TemporalType::Time: {
            std::int32_t offset = own_offset(value);
            const Value* zone_entry = components.find("timezone");
            if (const std::string* zone = zone_entry != nullptr ? zone_entry->if_string() : nullptr) {
                QM_ASSIGN_OR_RETURN(offset, temporal::parse_offset(*zone));
            }
            QM_ASSIGN_OR_RETURN(const temporal::CypherLocalTime time,
                                temporal::truncate_time(unit, value, components));
            return Value(temporal::CypherTime{time, offset});
        }
        case TemporalType::LocalDateTime:
        case TemporalType::DateTime: {
            QM_ASSIGN_OR_RETURN(const temporal::CypherDate date, temporal::truncate_date(unit, value, components));
            QM_ASSIGN_OR_RETURN(const temporal::CypherLocalTime time,
                                temporal::truncate_time(unit, value, components));
            const temporal::CypherLocalDateTime local{date, time};
            if (type == TemporalType::LocalDateTime) return Value(local);
            return as_value(place_in_zone(local, value, components));
        }
        case TemporalType::Duration: break;
    }
    throw InternalError("no truncation builds a duration");
}

// unit, value [, map]: a unit that is not a string gives null before the value is read; a third argument that
// is not a map counts as the empty map.
template <TemporalType kType>
Result<Value> truncate_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                           EvalContext& context) {
    static_assert(kType != TemporalType::Duration);
    if (args.size() < 2) return Value();
    Value unit_scratch;
    QM_ASSIGN_OR_RETURN(const Value* unit, eval_expr_ref(args[0], row, context, unit_scratch));
    const std::string* unit_text = unit->if_string();
    if (unit_text == nullptr) return Value();
    Value value_scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, eval_expr_ref(args[1], row, context, value_scratch));
    static const PropertyMap kNoComponents;
    const PropertyMap* components = nullptr;
    Value components_scratch;
    if (args.size() > 2) {
        QM_ASSIGN_OR_RETURN(const Value* third, eval_expr_ref(args[2], row, context, components_scratch));
        components = third->if_map();
    }
    return truncate_as(kType, *unit_text, *value, components != nullptr ? *components : kNoComponents);
}

constexpr NamedArm kArms[] = {
    {"date", constructor_arm<TemporalType::Date, ClockForm::Statement>},
    {"date.transaction", constructor_arm<TemporalType::Date, ClockForm::Transaction>},
    {"date.statement", constructor_arm<TemporalType::Date, ClockForm::Statement>},
    {"date.realtime", constructor_arm<TemporalType::Date, ClockForm::Realtime>},
    {"localtime", constructor_arm<TemporalType::LocalTime, ClockForm::Statement>},
    {"localtime.transaction", constructor_arm<TemporalType::LocalTime, ClockForm::Transaction>},
    {"localtime.statement", constructor_arm<TemporalType::LocalTime, ClockForm::Statement>},
    {"localtime.realtime", constructor_arm<TemporalType::LocalTime, ClockForm::Realtime>},
    {"time", constructor_arm<TemporalType::Time, ClockForm::Statement>},
    {"time.transaction", constructor_arm<TemporalType::Time, ClockForm::Transaction>},
    {"time.statement", constructor_arm<TemporalType::Time, ClockForm::Statement>},
    {"time.realtime", constructor_arm<TemporalType::Time, ClockForm::Realtime>},
    {"localdatetime", constructor_arm<TemporalType::LocalDateTime, ClockForm::Statement>},
    {"localdatetime.transaction", constructor_arm<TemporalType::LocalDateTime, ClockForm::Transaction>},
    {"localdatetime.statement", constructor_arm<TemporalType::LocalDateTime, ClockForm::Statement>},
    {"localdatetime.realtime", constructor_arm<TemporalType::LocalDateTime, ClockForm::Realtime>},
    {"datetime", constructor_arm<TemporalType::DateTime, ClockForm::Statement>},
    {"datetime.transaction", constructor_arm<TemporalType::DateTime, ClockForm::Transaction>},
    {"datetime.statement", constructor_arm<TemporalType::DateTime, ClockForm::Statement>},
    {"datetime.realtime", constructor_arm<TemporalType::DateTime, ClockForm::Realtime>},
    {"duration", constructor_arm<TemporalType::Duration, ClockForm::Statement>},
    {"datetime.fromepoch", from_epoch_arm},
    {"datetime.fromepochmillis", from_epoch_millis_arm},
    {"duration.between", distance_arm<temporal::duration_between>},
    {"duration.inmonths", distance_arm<temporal::duration_in_months>},
    {"duration.indays", distance_arm<temporal::duration_in_days>},
    {"duration.inseconds", distance_arm<temporal::duration_in_seconds>},
    {"date.truncate", truncate_arm<TemporalType::Date>},
    {"localtime.truncate", truncate_arm<TemporalType::LocalTime>},
    {"time.truncate", truncate_arm<TemporalType::Time>},
    {"localdatetime.truncate", truncate_arm<TemporalType::LocalDateTime>},
    {"datetime.truncate", truncate_arm<TemporalType::DateTime>},
};

}  // namespace

Result<Value> eval_temporal_constructor(TemporalType type, ClockForm form, std::span<const ast::Expr> args,
                                        const record::RecordView& row, EvalContext& context) {
    const bool has_now = type != TemporalType::Duration;
    if (args.empty()) {
        if (has_now) return now_as(type, instant_of(form, context), PropertyMap());
        return build_as(type, PropertyMap());
    }
    QM_ASSIGN_OR_RETURN(Value first, eval_expr(args.front(), row, context));
    if (const std::string* text = first.if_string()) return parse_as(type, *text);
    if (const PropertyMap* components = first.if_map()) {
        if (has_now && is_zone_only(*components)) return now_as(type, instant_of(form, context), *components);
        return build_as(type, *components);
    }
    const std::optional<std::string_view> key = base_key(first);
    if (!key) return Value();
    PropertyMap based;
    based.insert_or_assign(std::string(*key), std::move(first));
    return build_as(type, based);
}

std::span<const NamedArm> temporal_arms() { return kArms; }

}  // namespace quillmere::cypher::eval::functions
