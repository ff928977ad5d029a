// The temporal and duration functions through the evaluator: which argument builds what, which arguments are
// read and when, the library's errors passed on unchanged, and the zone resolution of datetime.truncate with its
// semantic-analysis errors.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/eval/function_names.h"
#include "cypher/eval/query_clock.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/eval/number_fixture.h"
#include "temporal/from_map.h"
#include "temporal/instant.h"
#include "temporal/types.h"

namespace quillmere::testing {
namespace {

using cypher::eval::testing::outcome;
using types::PropertyMap;
using types::Value;
using Case = OutcomeCase;

class TemporalFunctionTest : public NumberTest {};

// The display text of a temporal library error, as the evaluator passes it on.
std::string library_error(std::string_view message) { return "error: serialization error (): " + std::string(message); }

std::string zone_error(std::string_view message) {
    return "error: SemanticError(Other) at semantic analysis: " + std::string(message);
}

// What a call does when it reads an argument it should not: sqrt('x') fails.
constexpr std::string_view kSqrtRefused = "error: TypeError(Other) at runtime: sqrt(): invalid argument type String";

// Every temporal name of the function table, "date" up to the first aggregate, has an arm.
TEST(TemporalFunctionNames, EveryTemporalNameHasAnArm) {
    const std::span<const std::string_view> names = cypher::eval::function_names();
    const auto first = std::find(names.begin(), names.end(), std::string_view("date"));
    const auto last = std::find(names.begin(), names.end(), std::string_view("count"));
    ASSERT_EQ(last - first, 32);
    for (auto name = first; name != last; ++name) {
        SCOPED_TRACE(*name);
        EXPECT_NE(cypher::eval::functions::find_arm(*name), nullptr);
    }
}

TEST_F(TemporalFunctionTest, ConstructorsBuildFromTextMapOrTemporalBase) {
    const Case cases[] = {
        {"date('2024-03-05')", "Date(CypherDate(2024-03-05))"},
        {"date.transaction('2024-03-05')", "Date(CypherDate(2024-03-05))"},
        {"date.statement('2024-03-05')", "Date(CypherDate(2024-03-05))"},
        {"DATE.REALTIME('2024-03-05')", "Date(CypherDate(2024-03-05))"},
        {"date({year: 2024, month: 3, day: 5})", "Date(CypherDate(2024-03-05))"},
        {"date(datetime('2024-03-05T10:00:00Z'))", "Date(CypherDate(2024-03-05))"},
        {"date(localdatetime('2024-03-05T23:59'))", "Date(CypherDate(2024-03-05))"},
        {"localtime('10:35:12.5')", "LocalTime(CypherLocalTime(10:35:12.5))"},
        {"LocalTime.Statement('1035')", "LocalTime(CypherLocalTime(10:35:00))"},
        {"localtime(time('10:35+02:00'))", "LocalTime(CypherLocalTime(10:35:00))"},
        {"time('12:00+01:00')", "Time(CypherTime(12:00:00, 3600))"},
        {"time.realtime('12:00+01:00')", "Time(CypherTime(12:00:00, 3600))"},
        {"time(localtime('12:00'))", "Time(CypherTime(12:00:00, 0))"},
        {"time({hour: 9, minute: 5, timezone: '-05:30'})", "Time(CypherTime(09:05:00, -19800))"},
        {"localdatetime('2024-03-05T10:35')", "LocalDateTime(CypherLocalDateTime(2024-03-05T10:35:00))"},
        {"localdatetime.transaction(datetime('2024-03-05T10:35+01:00'))", "LocalDateTime(CypherLocalDateTime(2024-03-05T10:35:00))"},
        {"datetime('2024-03-05T10:35+01:00')", "DateTime(CypherDateTime(2024-03-05T10:35:00, 3600, None))"},
        {"datetime('2024-07-01T12:00[Europe/Berlin]')", R"(DateTime(CypherDateTime(2024-07-01T12:00:00, 7200, Some("Europe/Berlin"))))"},
        {"datetime({year: 2024, month: 1, day: 2, timezone: '+01:00'})",
         "DateTime(CypherDateTime(2024-01-02T00:00:00, 3600, None))"},
        {"duration('PT90M')", "Duration(CypherDuration { months: 0, days: 0, seconds: 5400, nanos: 0 })"},
        {"duration({days: 1, hours: 2})", "Duration(CypherDuration { months: 0, days: 1, seconds: 7200, nanos: 0 })"},
        // Only the first argument is read.
        {"date('2024-03-05', sqrt('x'))", "Date(CypherDate(2024-03-05))"},
        {"duration('P1D', sqrt('x'))", "Duration(CypherDuration { months: 0, days: 1, seconds: 0, nanos: 0 })"},
        {"date(sqrt('x'))", std::string(kSqrtRefused)},
        // Values that build nothing.
        {"date(null)", "Null"},
        {"date(5)", "Null"},
        {"date(duration('P1D'))", "Null"},
        {"date([2024])", "Null"},
        {"localtime(true)", "Null"},
        {"time(5)", "Null"},
        {"duration(5)", "Null"},
        {"duration(date('2024-01-01'))", "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 0 })"},
        {"datetime(n)", "Null"},
        // Texts and maps the library refuses: its error, unchanged.
        {"date('2024-13-01')", library_error("invalid date: 2024-13-01")},
        {"localdatetime('2024-03-05')", library_error("expected 'T' separator in: 2024-03-05")},
        {"datetime('2024-03-05T10:00[Mars/Olympus]')", library_error("unknown timezone: Mars/Olympus")},
        {"date({year: 2024, month: 2, day: 30})", library_error("invalid date components")},
    };
    for (const Case& c : cases) check(c);
}

// A temporal value of another kind is a base under "date", "time" or "datetime"; a duration without argument is
// the empty one.
TEST_F(TemporalFunctionTest, BaseArgumentsGoThroughTheMapOperation) {
    EXPECT_EQ(outcome(eval("duration()")), "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 0 })");

    // A time of day is no base for a date: whatever date_from_map says of {time: v}, value or error.
    PropertyMap time_base;
    time_base.insert_or_assign("time", Value(temporal::CypherLocalTime{36000, 0}));
    Result<temporal::CypherDate> from_time = temporal::date_from_map(time_base);
    const std::string want = from_time.ok() ? outcome(Result<Value>(Value(from_time.value())))
                                            : outcome(Result<Value>(from_time.error()));
    EXPECT_EQ(outcome(eval("date(localtime('10:00'))")), want);
}

// A statement's clock as the query entry sets it: the statement began at 2024-07-01T10:15:30.5Z, its
// transaction at 2024-06-30T23:59:59.25Z, so that a zone east of UTC moves the transaction's date.
class ClockTest : public TemporalFunctionTest {
  protected:
    Result<Value> eval_with_clock(std::string_view text) {
        ParsedExpr parsed(text);
        cypher::eval::EvalContext context(&db_.conn(), nullptr);
        context.set_clock(&clock_);
        return cypher::eval::eval_expr(parsed.expr(), row_, context);
    }

    const cypher::eval::QueryClock clock_{temporal::Instant{1719828930, 500000000},
                                          temporal::Instant{1719791999, 250000000}};
};

TEST_F(ClockTest, WithoutAValueTheConstructorsGiveTheStatementsOrTheTransactionsStart) {
    const Case cases[] = {
        {"datetime()", "DateTime(CypherDateTime(2024-07-01T10:15:30.5, 0, None))"},
        {"datetime.statement()", "DateTime(CypherDateTime(2024-07-01T10:15:30.5, 0, None))"},
        {"DateTime.Transaction()", "DateTime(CypherDateTime(2024-06-30T23:59:59.25, 0, None))"},
        {"localdatetime()", "LocalDateTime(CypherLocalDateTime(2024-07-01T10:15:30.5))"},
        {"localdatetime.transaction()", "LocalDateTime(CypherLocalDateTime(2024-06-30T23:59:59.25))"},
        {"date()", "Date(CypherDate(2024-07-01))"},
        {"date.statement()", "Date(CypherDate(2024-07-01))"},
        {"date.transaction()", "Date(CypherDate(2024-06-30))"},
        {"localtime()", "LocalTime(CypherLocalTime(10:15:30.5))"},
        {"localtime.transaction()", "LocalTime(CypherLocalTime(23:59:59.25))"},
        {"time()", "Time(CypherTime(10:15:30.5, 0))"},
        {"time.statement()", "Time(CypherTime(10:15:30.5, 0))"},
        // A map holding only the zone: the same instant read there.
        {"datetime({timezone: 'Europe/Paris'})",
         R"(DateTime(CypherDateTime(2024-07-01T12:15:30.5, 7200, Some("Europe/Paris"))))"},
        {"datetime.transaction({timezone: '+01:00'})", "DateTime(CypherDateTime(2024-07-01T00:59:59.25, 3600, None))"},
        {"date.transaction({timezone: 'Asia/Tokyo'})", "Date(CypherDate(2024-07-01))"},
        {"localdatetime({timezone: 'Asia/Tokyo'})", "LocalDateTime(CypherLocalDateTime(2024-07-01T19:15:30.5))"},
        {"localtime.statement({timezone: '-05:00'})", "LocalTime(CypherLocalTime(05:15:30.5))"},
        {"time({timezone: 'America/New_York'})", "Time(CypherTime(06:15:30.5, -14400))"},
        {"datetime({timezone: 'Mars/Olympus'})", library_error("unknown timezone: Mars/Olympus")},
        // Components beside the zone build from the map, as before.
        {"datetime({year: 2024, timezone: 'Europe/Paris'})",
         R"(DateTime(CypherDateTime(2024-01-01T00:00:00, 3600, Some("Europe/Paris"))))"},
        {"date({year: 2023})", "Date(CypherDate(2023-01-01))"},
        {"duration()", "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 0 })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(eval_with_clock(c.text)), c.want);
    }
}

// The system clock at the call, in milliseconds since the epoch, as epochMillis truncates.
std::int64_t system_millis() {
    const temporal::Instant now = temporal::system_instant();
    return now.seconds * 1000 + now.nanos / 1000000;
}

// .realtime reads the system clock whatever the statement's clock says, and so does every form where the
// context has no clock (the SKIP and LIMIT counts folded while planning).
TEST_F(ClockTest, RealtimeAndAContextWithoutClockReadTheSystemClock) {
    struct ReadCase {
        std::string_view text;
        bool with_clock;
    };
    const ReadCase cases[] = {
        {"datetime.realtime().epochMillis", true},
        {"datetime.realtime({timezone: 'Asia/Tokyo'}).epochMillis", true},
        {"datetime().epochMillis", false},
        {"datetime.transaction().epochMillis", false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::int64_t before = system_millis();
        const Value read = take(c.with_clock ? eval_with_clock(c.text) : eval(c.text));
        const std::int64_t after = system_millis();
        ASSERT_NE(read.if_i64(), nullptr);
        EXPECT_LE(before, *read.if_i64());
        EXPECT_LE(*read.if_i64(), after);
    }
}

TEST_F(TemporalFunctionTest, EpochConstructors) {
    const Case cases[] = {
        {"datetime.fromepoch(0)", "DateTime(CypherDateTime(1970-01-01T00:00:00, 0, None))"},
        {"datetime.fromEpoch(1, 500)", "DateTime(CypherDateTime(1970-01-01T00:00:01.0000005, 0, None))"},
        {"datetime.fromepoch(-1, 999999999)", "DateTime(CypherDateTime(1969-12-31T23:59:59.999999999, 0, None))"},
        {"datetime.fromepoch(0, -1)", "DateTime(CypherDateTime(1969-12-31T23:59:59.999999999, 0, None))"},
        {"datetime.fromepoch(0, null)", "Null"},
        {"datetime.fromepoch(0, 1.5)", "Null"},
        {"datetime.fromepoch('0')", "Null"},
        {"datetime.fromepoch(0.0)", "Null"},
        {"datetime.fromepoch()", "Null"},
        // Both arguments are read before either is checked.
        {"datetime.fromepoch(null, sqrt('x'))", std::string(kSqrtRefused)},
        {"datetime.fromepoch(0, 0, sqrt('x'))", "DateTime(CypherDateTime(1970-01-01T00:00:00, 0, None))"},
        {"datetime.fromepoch($min)", library_error("datetime out of range")},
        {"datetime.fromepoch(9223372036854775807, 9223372036854775807)", library_error("datetime out of range")},
        {"datetime.fromepoch(0, $min)", "DateTime(CypherDateTime(1677-09-21T00:12:43.145224192, 0, None))"},
        {"datetime.fromEpochMillis(1000)", "DateTime(CypherDateTime(1970-01-01T00:00:01, 0, None))"},
        {"DATETIME.FROMEPOCHMILLIS(-1)", "DateTime(CypherDateTime(1969-12-31T23:59:59.999, 0, None))"},
        {"datetime.fromepochmillis($min)", library_error("datetime out of range")},
        {"datetime.fromepochmillis('1000')", "Null"},
        {"datetime.fromepochmillis(null)", "Null"},
        {"datetime.fromepochmillis()", "Null"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(TemporalFunctionTest, DurationFunctions) {
    const Case cases[] = {
        {"duration.between(date('2024-01-01'), date('2024-03-05'))",
         "Duration(CypherDuration { months: 2, days: 4, seconds: 0, nanos: 0 })"},
        {"Duration.InMonths(date('2024-01-01'), date('2024-03-05'))",
         "Duration(CypherDuration { months: 2, days: 0, seconds: 0, nanos: 0 })"},
        {"duration.inDays(date('2024-01-01'), date('2024-03-05'))",
         "Duration(CypherDuration { months: 0, days: 64, seconds: 0, nanos: 0 })"},
        {"duration.inSeconds(localtime('10:00'), localtime('11:30:00.5'))",
         "Duration(CypherDuration { months: 0, days: 0, seconds: 5400, nanos: 500000000 })"},
        {"duration.between(date('2024-03-05'), date('2024-01-01'))",
         "Duration(CypherDuration { months: -2, days: -4, seconds: 0, nanos: 0 })"},
        // Values that are not temporal are handed to the library as they are.
        {"duration.between(1, 'x')", "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 0 })"},
        {"duration.between(null, date('2024-01-01'))", "Null"},
        {"duration.indays(date('2024-01-01'), null)", "Null"},
        {"duration.between(date('2024-01-01'))", "Null"},
        {"duration.inseconds()", "Null"},
        // The first argument is read first; a null does not spare the second from being read.
        {"duration.between(sqrt('x'), null)", std::string(kSqrtRefused)},
        {"duration.between(null, sqrt('x'))", std::string(kSqrtRefused)},
        {"duration.inmonths(date('2024-01-01'), date('2024-02-01'), sqrt('x'))",
         "Duration(CypherDuration { months: 1, days: 0, seconds: 0, nanos: 0 })"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(TemporalFunctionTest, TruncationsReadUnitThenValueThenMap) {
    const Case cases[] = {
        {"date.truncate('month', date('2024-03-05'))", "Date(CypherDate(2024-03-01))"},
        {"date.truncate('month', date('2024-03-05'), {day: 5})", "Date(CypherDate(2024-03-05))"},
        {"date.truncate('month', date('2024-03-05'), 42)", "Date(CypherDate(2024-03-01))"},
        {"date.truncate('month', date('2024-03-05'), null)", "Date(CypherDate(2024-03-01))"},
        {"date.truncate('year', datetime('2024-03-05T10:00Z'))", "Date(CypherDate(2024-01-01))"},
        {"localtime.truncate('hour', localtime('10:35:12'))", "LocalTime(CypherLocalTime(10:00:00))"},
        {"localtime.truncate('second', time('10:35:12.75+01:00'))", "LocalTime(CypherLocalTime(10:35:12))"},
        {"localdatetime.truncate('day', localdatetime('2024-03-05T10:35'))",
         "LocalDateTime(CypherLocalDateTime(2024-03-05T00:00:00))"},
        {"localdatetime.truncate('hour', date('2024-03-05'))", "LocalDateTime(CypherLocalDateTime(2024-03-05T00:00:00))"},
        // A unit that is not a string gives null before the value is read.
        {"date.truncate(1, sqrt('x'))", "Null"},
        {"date.truncate(null, date('2024-03-05'))", "Null"},
        {"date.truncate(1, toBoolean(1))", "Null"},
        {"date.truncate('month')", "Null"},
        {"datetime.truncate()", "Null"},
        {"date.truncate('month', sqrt('x'))", std::string(kSqrtRefused)},
        {"date.truncate('month', date('2024-03-05'), sqrt('x'))", std::string(kSqrtRefused)},
        // The library's refusals, unchanged.
        {"date.truncate('fortnight', date('2024-03-05'))", library_error("unsupported truncation unit for date: fortnight")},
        {"date.truncate('Month', date('2024-03-05'))", library_error("unsupported truncation unit for date: Month")},
        {"date.truncate('month', localtime('10:00'))",
         library_error("truncate_date requires a temporal with a date component")},
        {"localtime.truncate('hour', date('2024-03-05'))", "LocalTime(CypherLocalTime(00:00:00))"},
        {"localtime.truncate('hour', duration('PT1H'))",
         library_error("truncate_time requires a temporal with a time component")},
        {"date.truncate('month', null)", library_error("truncate_date requires a temporal with a date component")},
        {"localdatetime.truncate('hour', localtime('10:00'))",
         library_error("truncate_date requires a temporal with a date component")},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(TemporalFunctionTest, TimeTruncationTakesTheMapOffsetOrTheValueOwn) {
    const Case cases[] = {
        {"time.truncate('hour', time('10:35:00+02:00'))", "Time(CypherTime(10:00:00, 7200))"},
        {"time.truncate('hour', time('10:35:00+02:00'), {timezone: '+05:00'})", "Time(CypherTime(10:00:00, 18000))"},
        {"time.truncate('hour', time('10:35:00+02:00'), {timezone: 'Z'})", "Time(CypherTime(10:00:00, 0))"},
        {"time.truncate('minute', datetime('2024-03-05T10:35:30-03:00'))", "Time(CypherTime(10:35:00, -10800))"},
        {"time.truncate('hour', localtime('10:35'))", "Time(CypherTime(10:00:00, 0))"},
        {"time.truncate('hour', time('10:35:00+02:00'), {timezone: 3600})", "Time(CypherTime(10:00:00, 7200))"},
        {"time.truncate('hour', time('10:35:00+02:00'), {timezone: 'Europe/Paris'})",
         library_error("invalid offset: Europe/Paris")},
        // The offset is settled before the time is truncated.
        {"time.truncate('fortnight', time('10:35:00+02:00'), {timezone: '+25:00'})",
         library_error("offset out of range: +25:00")},
        {"time.truncate('fortnight', time('10:35:00+02:00'))",
         library_error("unsupported truncation unit for time: fortnight")},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(TemporalFunctionTest, DateTimeTruncationResolvesTheZone) {
    const Case cases[] = {
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: 'Europe/Berlin'})",
         R"(DateTime(CypherDateTime(2024-03-05T00:00:00, 3600, Some("Europe/Berlin"))))"},
        {"datetime.truncate('hour', localdatetime('2024-07-05T10:35'), {timezone: 'Europe/Berlin'})",
         R"(DateTime(CypherDateTime(2024-07-05T10:00:00, 7200, Some("Europe/Berlin"))))"},
        // The overlap of a change back takes the offset in force before it.
        {"datetime.truncate('hour', localdatetime('2024-10-27T02:30'), {timezone: 'Europe/Berlin'})",
         R"(DateTime(CypherDateTime(2024-10-27T02:00:00, 7200, Some("Europe/Berlin"))))"},
        // The zone is resolved at the truncated reading, not at the value's: 02:59 on the day the clocks go
        // forward does not exist, but its day does.
        {"datetime.truncate('day', localdatetime('2024-03-31T02:59'), {timezone: 'Europe/Berlin'})",
         R"(DateTime(CypherDateTime(2024-03-31T00:00:00, 3600, Some("Europe/Berlin"))))"},
        {"datetime.truncate('hour', localdatetime('2024-03-31T02:30'), {timezone: 'Europe/Berlin'})",
         zone_error("ambiguous or invalid datetime in timezone: Europe/Berlin")},
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: 'europe/berlin'})",
         zone_error("unknown timezone: europe/berlin")},
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: ''})",
         zone_error("unknown timezone: ")},
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: 'z'})",
         zone_error("unknown timezone: z")},
        // "Z" and texts starting with a sign are offsets, without a zone name.
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: 'Z'})",
         "DateTime(CypherDateTime(2024-03-05T00:00:00, 0, None))"},
        {"datetime.truncate('day', datetime('2024-03-05T10:35[Europe/Berlin]'), {timezone: '-04:30'})",
         "DateTime(CypherDateTime(2024-03-05T00:00:00, -16200, None))"},
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: '+'})",
         library_error("invalid offset: +")},
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: '-24:00'})",
         library_error("offset out of range: -24:00")},
        // Without a zone text a date-time stays in its own zone, asked again at the truncated reading (the
        // offset it had when the zone has no answer there), and anything else gets UTC.
        {"datetime.truncate('hour', datetime('2024-03-31T03:30[Europe/Berlin]'))",
         R"(DateTime(CypherDateTime(2024-03-31T03:00:00, 7200, Some("Europe/Berlin"))))"},
        {"datetime.truncate('year', datetime('2024-07-15T10:00[Europe/Berlin]'))",
         R"(DateTime(CypherDateTime(2024-01-01T00:00:00, 3600, Some("Europe/Berlin"))))"},
        {"datetime.truncate('day', datetime('2024-03-31T03:30[Europe/Berlin]'))",
         R"(DateTime(CypherDateTime(2024-03-31T00:00:00, 3600, Some("Europe/Berlin"))))"},
        // Chile's clocks skip from midnight to one on this day: midnight keeps the value's offset.
        {"datetime.truncate('day', datetime('2024-09-08T10:00[America/Santiago]'))",
         R"(DateTime(CypherDateTime(2024-09-08T00:00:00, -10800, Some("America/Santiago"))))"},
        {"datetime.truncate('day', datetime('2024-07-15T10:00+05:00[Mars/Olympus]'))",
         R"(DateTime(CypherDateTime(2024-07-15T00:00:00, 18000, Some("Mars/Olympus"))))"},
        {"datetime.truncate('month', datetime('2024-03-31T03:30+05:00'), {timezone: 5})",
         "DateTime(CypherDateTime(2024-03-01T00:00:00, 18000, None))"},
        {"datetime.truncate('day', localdatetime('2024-03-05T10:35'))",
         "DateTime(CypherDateTime(2024-03-05T00:00:00, 0, None))"},
        {"datetime.truncate('week', date('2024-03-07'))", "DateTime(CypherDateTime(2024-03-04T00:00:00, 0, None))"},
        // A unit error comes before any zone is looked at.
        {"datetime.truncate('fortnight', localdatetime('2024-03-05T10:35'), {timezone: 'nowhere'})",
         library_error("unsupported truncation unit for date: fortnight")},
        // The first and last representable days, in zones far from UTC (local mean time before the zone's
        // first transition).
        {"datetime.truncate('day', localdatetime({year: 262142, month: 12, day: 31, hour: 23}), "
         "{timezone: 'Pacific/Kiritimati'})",
         R"(DateTime(CypherDateTime(262142-12-31T00:00:00, 50400, Some("Pacific/Kiritimati"))))"},
        {"datetime.truncate('hour', localdatetime({year: -262143, month: 1, day: 1, hour: 0}), "
         "{timezone: 'Pacific/Pago_Pago'})",
         R"(DateTime(CypherDateTime(-262143-01-01T00:00:00, 45432, Some("Pacific/Pago_Pago"))))"},
    };
    for (const Case& c : cases) check(c);
}

// Zone names are only compared against the table: a megabyte of text or bytes that are not UTF-8 are unknown
// names, reported with the name as given.
TEST_F(TemporalFunctionTest, OddZoneNamesAreUnknown) {
    const std::string long_name(1 << 20, 'E');
    const std::string odd_bytes("Europe/\xff\x00Berlin", 14);
    for (const std::string& name : {long_name, odd_bytes, std::string("Europe/Berlin ")}) {
        SCOPED_TRACE(name.size());
        params_.insert_or_assign("zone", Value(name));
        const std::string got = outcome(
            eval("datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: $zone})", &params_));
        EXPECT_EQ(got, zone_error("unknown timezone: " + name));
    }
}

}  // namespace
}  // namespace quillmere::testing
