// Values from maps: the date modes (calendar, week, ordinal, quarter), times with leap seconds, bases and
// their overrides, "timezone" offsets and zones on times and date-times, the offset of a base, duration maps,
// and checked arithmetic on huge components.
#include "temporal/from_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::hms;
using testing::expect_outcome;
using testing::ldt;
using testing::ymd;
using types::PropertyMap;
using types::Value;

// Limits of the integer type that a map component holds. They make sums and products overflow
// unless the arithmetic is checked.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds an expected value as given, without looking the zone up, so a case that names a zone must
// also state the offset that zone has at the local reading.
CypherDateTime zoned(CypherLocalDateTime local, std::int32_t offset, std::optional<std::string> zone = std::nullopt) {
    return CypherDateTime{local, offset, std::move(zone)};
}

// The keys present select the mode, and a base supplies what they leave out. Without a base the
// defaults are year 0, month 1, day 1 and, for weeks, Monday, so week 1 alone gives 0000-01-03.
// Week 1 on the base 2021-01-02 gives 2020-01-04: that base is the Saturday of week 53 of
// week-year 2020, and both the week-year and the weekday carry over.
TEST(DateFromMap, Modes) {
    // An empty want means the map must be refused with the text in error. Each mode has its own
    // text, so the column also shows which mode was chosen.
    struct Case { std::string name; PropertyMap map; std::optional<CypherDate> want; std::string_view error; };
    // A Friday in the second month of quarter 2. Week 1 therefore lands on Friday 2024-01-05, and
    // quarter 3 on its second month, August, with day 17 kept. Quarter 1 with day 31 asks for 31
    // February and is refused.
    const CypherDate may17 = ymd(2024, 5, 17);
    // The large numbers are picked for how they would wrap. Day 4294967297 is 2^32 + 1 and would
    // read as day 1 in 32 bits. Quarter 6148914691236517206 times 3 is 2^64 + 2, which wraps to 2
    // in 64 bits, so the range must be checked before multiplying. Quarter 3074457345618258602 is
    // the largest whose triple still fits. A day of quarter may run past its quarter: quarter 2
    // has 91 days, so day 92 is 1 July, but the result must stay within the calendar.
    const Case kCases[] = {
        {"empty", {}, ymd(0, 1, 1), ""},
        {"calendar", {{"year", 2024}, {"month", 2}, {"day", 29}}, ymd(2024, 2, 29), ""},
        {"calendar no such day", {{"year", 2024}, {"month", 2}, {"day", 30}}, std::nullopt, "invalid date components"},
        {"year only", {{"year", 2024}}, ymd(2024, 1, 1), ""},
        {"year beyond the calendar", {{"year", 262143}}, std::nullopt, "invalid date components"},
        {"huge day", {{"year", 2024}, {"day", kMax}}, std::nullopt, "invalid date components"},
        {"day wraps 32 bits", {{"year", 2024}, {"day", 4294967297}}, std::nullopt, "invalid date components"},
        {"week", {{"year", 2024}, {"week", 9}, {"dayOfWeek", 4}}, ymd(2024, 2, 29), ""},
        {"week 1 of year 0", {{"week", 1}}, ymd(0, 1, 3), ""},
        {"dayOfWeek 8", {{"year", 2024}, {"week", 1}, {"dayOfWeek", 8}}, std::nullopt, "invalid dayOfWeek: 8"},
        {"dayOfWeek min", {{"week", 1}, {"dayOfWeek", kMin}}, std::nullopt, "invalid dayOfWeek: -9223372036854775808"},
        {"week 53 of 2021", {{"year", 2021}, {"week", 53}}, std::nullopt, "invalid week date components"},
        {"week 53 of 2020", {{"year", 2020}, {"week", 53}, {"dayOfWeek", 7}}, ymd(2021, 1, 3), ""},
        {"week as text", {{"year", 2024}, {"week", "9"}}, ymd(2024, 1, 1), ""},
        {"week on a base", {{"date", may17}, {"week", 1}}, ymd(2024, 1, 5), ""},  // week-year and weekday of the base
        {"week-year of the base", {{"date", ymd(2021, 1, 2)}, {"week", 1}}, ymd(2020, 1, 4), ""},
        {"ordinal", {{"year", 2024}, {"ordinalDay", 366}}, ymd(2024, 12, 31), ""},
        {"ordinal 366 of 2023", {{"year", 2023}, {"ordinalDay", 366}}, std::nullopt, "invalid ordinal date components"},
        {"quarter", {{"year", 2024}, {"quarter", 2}, {"dayOfQuarter", 1}}, ymd(2024, 4, 1), ""},
        {"dayOfQuarter past the quarter", {{"year", 2024}, {"quarter", 2}, {"dayOfQuarter", 92}}, ymd(2024, 7, 1), ""},
        {"quarter 5", {{"year", 2024}, {"quarter", 5}}, std::nullopt, "invalid quarter"},
        {"quarter on a base", {{"date", may17}, {"quarter", 3}}, ymd(2024, 8, 17), ""},
        {"quarter on a base, day", {{"date", may17}, {"quarter", 1}, {"day", 31}}, std::nullopt, "invalid quarter date"},
        {"quarter without base ignores day", {{"year", 2024}, {"quarter", 4}, {"day", 9}}, ymd(2024, 10, 1), ""},
        {"quarter overflow", {{"year", 2024}, {"quarter", kMax}}, std::nullopt, "invalid quarter"},
        {"quarter overflow below", {{"year", 2024}, {"quarter", kMin}}, std::nullopt, "invalid quarter"},
        {"quarter wraps into range", {{"year", 2024}, {"quarter", 6148914691236517206}}, std::nullopt, "invalid quarter"},
        {"largest quarter on a base", {{"date", may17}, {"quarter", 3074457345618258602}}, std::nullopt, "invalid quarter date"},
        {"dayOfQuarter min", {{"year", 2024}, {"quarter", 1}, {"dayOfQuarter", kMin}}, std::nullopt, "dayOfQuarter out of range"},
        {"dayOfQuarter max", {{"year", 2024}, {"quarter", 1}, {"dayOfQuarter", kMax}}, std::nullopt, "dayOfQuarter out of range"},
        {"dayOfQuarter past the calendar", {{"year", 262142}, {"quarter", 4}, {"dayOfQuarter", 93}}, std::nullopt, "dayOfQuarter out of range"},
        {"base date overridden", {{"datetime", ldt(may17, hms(10, 0))}, {"day", 1}}, ymd(2024, 5, 1), ""},
        {"date key decides", {{"date", 5}, {"datetime", ldt(may17)}, {"day", 2}}, ymd(0, 1, 2), ""},
        {"time base is no date", {{"date", hms(10, 0)}}, ymd(0, 1, 1), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A key of the wrong type is passed over and not reported: week "9" leaves a plain
        // calendar date. A "date" key still decides the base when its value is no date, so the
        // "datetime" beside it is not consulted.
        expect_outcome(date_from_map(c.map), c.want, c.error);
    }
}

// The three fraction keys are added up as nanoseconds: 1 ms, 2 us and 3 ns give 1000000 + 2000 + 3
// = 1002003. Single parts may be negative as long as the sum is valid. A sum of a full second or
// more stands for a leap second and needs second 59, so 1500 ms passes at 23:59:59 and fails at
// 23:59:58.
TEST(TimeFromMap, Components) {
    // There is no error column, because the refusals in this table share one text, overflow
    // included.
    struct Case { std::string name; PropertyMap map; std::optional<CypherLocalTime> want; };
    // Overflow can arise in a product, as with the largest millisecond, or in the sum alone, as
    // with the largest nanosecond plus 1 us. Hour 4294967296 is 2^32 and would pass as hour 0 if
    // it were narrowed before the range check. A base at 1500000000 ns comes back as 500000000 ns,
    // so a leap second is not inherited.
    const Case kCases[] = {
        {"empty", {}, hms(0, 0)},
        {"leap second", {{"hour", 23}, {"minute", 59}, {"second", 59}, {"millisecond", 1500}}, hms(23, 59, 59, 1500000000)},
        {"leap second off 59", {{"hour", 23}, {"minute", 59}, {"second", 58}, {"millisecond", 1500}}, std::nullopt},
        {"hour 24", {{"hour", 24}}, std::nullopt},
        {"negative minute", {{"minute", -1}}, std::nullopt},
        {"all fractions", {{"millisecond", 1}, {"microsecond", 2}, {"nanosecond", 3}}, hms(0, 0, 0, 1002003)},
        {"negative fraction sum", {{"millisecond", 1}, {"nanosecond", -1}}, hms(0, 0, 0, 999999)},
        {"millisecond overflow", {{"millisecond", kMax}}, std::nullopt},
        {"microsecond overflow", {{"microsecond", kMin}}, std::nullopt},
        {"sum overflow", {{"nanosecond", kMax}, {"microsecond", 1}}, std::nullopt},
        {"huge hour", {{"hour", 4294967296}}, std::nullopt},
        {"base", {{"time", CypherTime{hms(10, 30, 5, 7), 3600}}, {"minute", 0}}, hms(10, 0, 5, 7)},
        {"base leap second dropped", {{"time", hms(23, 59, 59, 1500000000)}}, hms(23, 59, 59, 500000000)},
        {"base fraction is not added to", {{"time", hms(1, 0, 0, 5)}, {"millisecond", 1}}, hms(1, 0, 0, 1000005)},
        {"datetime base", {{"datetime", ldt(ymd(2024, 1, 1), hms(8, 15))}}, hms(8, 15)},
        {"date is no time base", {{"datetime", ymd(2024, 1, 1)}, {"hour", 3}}, hms(3, 0)},
        {"float hour ignored", {{"hour", 3.0}}, hms(0, 0)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_outcome(time_from_map(c.map), c.want, "invalid time components");
    }
}

// 2024-07-01T12:00Z: Berlin is at +02:00, Tokyo always at +09:00.
std::int64_t fixed_clock() { return 1719835200; }

// A base with an offset is moved so that it keeps its instant: 10:00 at +01:00 becomes 12:00 at
// +03:00. Without a base, or with a local one, there is no instant to keep and the offset is just
// attached to the reading. No date is held, so a move wraps at midnight: 23:00 at 0 becomes 01:00
// at +02:00.
TEST(TimeWithOffsetFromMap, TimezoneKey) {
    struct Case { std::string name; PropertyMap map; std::optional<CypherTime> want; std::string_view error; };
    // Shared base with an offset other than zero, so that keeping the offset and converting it
    // give different results.
    const CypherTime ten_plus_one{hms(10, 0), 3600};
    // A moved leap second loses its extra second, since its new reading may not end in second 59.
    // The components are checked before the zone, so hour 25 with an unknown zone reports the
    // time. A timezone that is not text is ignored and leaves the base offset in place.
    const Case kCases[] = {
        {"empty", {}, CypherTime{hms(0, 0), 0}, ""},
        {"base offset kept", {{"time", ten_plus_one}}, ten_plus_one, ""},
        {"to +03:00", {{"time", ten_plus_one}, {"timezone", "+03:00"}}, CypherTime{hms(12, 0), 10800}, ""},
        {"to Z", {{"time", ten_plus_one}, {"timezone", "Z"}}, CypherTime{hms(9, 0), 0}, ""},
        {"wraps past midnight", {{"time", CypherTime{hms(23, 0), 0}}, {"timezone", "+02:00"}}, CypherTime{hms(1, 0), 7200}, ""},
        {"wraps before midnight", {{"time", CypherTime{hms(1, 0), 0}}, {"timezone", "-02:00"}}, CypherTime{hms(23, 0), -7200}, ""},
        {"no base: offset only", {{"hour", 10}, {"timezone", "-05:00"}}, CypherTime{hms(10, 0), -18000}, ""},
        {"zone offset now", {{"hour", 10}, {"timezone", "Europe/Berlin"}}, CypherTime{hms(10, 0), 7200}, ""},
        {"zone moves the base", {{"time", ten_plus_one}, {"timezone", "Asia/Tokyo"}}, CypherTime{hms(18, 0), 32400}, ""},
        {"local time base has no offset", {{"time", hms(10, 0)}, {"timezone", "+01:00"}}, CypherTime{hms(10, 0), 3600}, ""},
        {"datetime base", {{"datetime", zoned(ldt(ymd(2024, 1, 1), hms(10, 0)), -3600)}}, CypherTime{hms(10, 0), -3600}, ""},
        {"moved leap second", {{"time", CypherTime{hms(23, 59, 59), 0}}, {"nanosecond", 1500000000}, {"timezone", "+01:00"}},
         CypherTime{hms(0, 59, 59, 500000000), 3600}, ""},
        {"unknown zone", {{"timezone", "Mars/Base"}}, std::nullopt, "unknown timezone: Mars/Base"},
        {"empty zone", {{"timezone", ""}}, std::nullopt, "unknown timezone: "},
        {"bad offset", {{"timezone", "+1"}}, std::nullopt, "invalid offset: +1"},
        {"offset out of range", {{"timezone", "-24:00"}}, std::nullopt, "offset out of range: -24:00"},
        {"time fails first", {{"hour", 25}, {"timezone", "Mars/Base"}}, std::nullopt, "invalid time components"},
        {"timezone not text", {{"time", ten_plus_one}, {"timezone", 5}}, ten_plus_one, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The clock is passed in because a named zone without a date takes its offset from the
        // current instant. With the real clock the Berlin case would give 3600 in winter instead
        // of 7200.
        expect_outcome(CypherTime::from_map(c.map, &fixed_clock), c.want, c.error);
    }
}

// A conversion here carries into the date: 2024-06-01 23:00 at 0 becomes 2024-06-02 01:00 at
// +02:00. A zone resolves the local reading: a time skipped in spring is refused, and one that
// occurs twice in autumn takes the earlier instant, which in Berlin is the summer offset 7200.
TEST(DateTimeFromMap, OffsetsAndZones) {
    struct Case { std::string name; PropertyMap map; std::optional<CypherDateTime> want; std::string_view error; };
    // This base and the next share reading and offset and differ in the zone name alone.
    const CypherDateTime noon_plus_two = zoned(ldt(ymd(2024, 6, 1), hms(12, 0)), 7200);
    // The zone is resolved again when components change the reading: month 1 turns the stored 7200
    // into 3600, and a reading moved into the March gap is refused although the base was valid.
    const CypherDateTime noon_berlin = zoned(ldt(ymd(2024, 6, 1), hms(12, 0)), 7200, "Europe/Berlin");
    // UTC and +00:00 give the same reading, but a name is stored for UTC alone. Both calendar ends
    // are crossed by the conversion and not by the components: 23:00 at -01:00 on the last day is
    // 01:00 the next day at +01:00. A leap second stays when the offset is merely attached, and is
    // dropped when the reading moves, even by one second.
    const Case kCases[] = {
        {"empty", {}, zoned(ldt(ymd(0, 1, 1)), 0), ""},
        {"year only", {{"year", 2024}}, zoned(ldt(ymd(2024, 1, 1)), 0), ""},
        {"gap", {{"year", 2024}, {"month", 3}, {"day", 31}, {"hour", 2}, {"minute", 30}, {"timezone", "Europe/Berlin"}},
         std::nullopt, "ambiguous or invalid datetime in timezone: Europe/Berlin"},
        {"overlap", {{"year", 2024}, {"month", 10}, {"day", 27}, {"hour", 2}, {"minute", 30}, {"timezone", "Europe/Berlin"}},
         zoned(ldt(ymd(2024, 10, 27), hms(2, 30)), 7200, "Europe/Berlin"), ""},
        {"alias", {{"year", 2024}, {"month", 7}, {"timezone", "US/Eastern"}}, zoned(ldt(ymd(2024, 7, 1)), -14400, "US/Eastern"), ""},
        {"base to zone", {{"datetime", noon_plus_two}, {"timezone", "UTC"}}, zoned(ldt(ymd(2024, 6, 1), hms(10, 0)), 0, "UTC"), ""},
        {"base to offset", {{"datetime", noon_plus_two}, {"timezone", "+00:00"}}, zoned(ldt(ymd(2024, 6, 1), hms(10, 0)), 0), ""},
        {"zoned base to zone", {{"datetime", noon_berlin}, {"timezone", "America/New_York"}},
         zoned(ldt(ymd(2024, 6, 1), hms(6, 0)), -14400, "America/New_York"), ""},
        {"zoned base kept", {{"datetime", noon_berlin}}, noon_berlin, ""},
        {"zoned base re-resolved at the new reading", {{"datetime", noon_berlin}, {"month", 1}},
         zoned(ldt(ymd(2024, 1, 1), hms(12, 0)), 3600, "Europe/Berlin"), ""},
        {"zoned base in a gap", {{"datetime", noon_berlin}, {"month", 3}, {"day", 31}, {"hour", 2}, {"minute", 30}},
         std::nullopt, "ambiguous or invalid datetime in timezone: Europe/Berlin"},
        {"time base gives the offset", {{"year", 2024}, {"time", CypherTime{hms(10, 0), -3600}}},
         zoned(ldt(ymd(2024, 1, 1), hms(10, 0)), -3600), ""},
        {"date base and time base", {{"date", ymd(2024, 6, 1)}, {"time", CypherTime{hms(23, 0), 0}}, {"timezone", "+02:00"}},
         zoned(ldt(ymd(2024, 6, 2), hms(1, 0)), 7200), ""},
        {"unknown zone with base", {{"datetime", noon_plus_two}, {"timezone", "Mars/Base"}}, std::nullopt, "unknown timezone: Mars/Base"},
        {"unknown zone", {{"timezone", "europe/berlin"}}, std::nullopt, "unknown timezone: europe/berlin"},
        {"bad offset", {{"timezone", "+0500x"}}, std::nullopt, "invalid offset: +0500x"},
        {"unsigned offset is a zone name", {{"timezone", "0500"}}, std::nullopt, "unknown timezone: 0500"},
        {"shift past the calendar", {{"year", 262142}, {"month", 12}, {"day", 31}, {"hour", 23},
                                     {"time", CypherTime{hms(23, 0), -3600}}, {"timezone", "+01:00"}},
         std::nullopt, "datetime out of range"},
        {"zone past the calendar", {{"year", -262143}, {"time", CypherTime{hms(0, 0), 3600}}, {"timezone", "UTC"}},
         std::nullopt, "datetime out of range"},
        {"date fails first", {{"month", 13}, {"hour", 25}}, std::nullopt, "invalid date components"},
        // A leap second that moves off second 59 would be no valid reading; it is dropped like a time's.
        {"leap second kept in place", {{"year", 2024}, {"hour", 23}, {"minute", 59}, {"second", 59},
                                       {"nanosecond", 1500000000}, {"timezone", "+01:00"}},
         zoned(ldt(ymd(2024, 1, 1), hms(23, 59, 59, 1500000000)), 3600), ""},
        {"leap second moved by an offset", {{"year", 2024}, {"time", CypherTime{hms(23, 59, 59), 0}},
                                            {"nanosecond", 1500000000}, {"timezone", "+00:00:01"}},
         zoned(ldt(ymd(2024, 1, 2), hms(0, 0, 0, 500000000)), 1), ""},
        {"leap second moved into a zone", {{"datetime", zoned(ldt(ymd(2024, 6, 30), hms(23, 59, 59)), 0)},
                                           {"nanosecond", 1500000000}, {"timezone", "Europe/Berlin"}},
         zoned(ldt(ymd(2024, 7, 1), hms(1, 59, 59, 500000000)), 7200, "Europe/Berlin"), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // No clock is passed, since the date in the map settles which offset a zone has.
        expect_outcome(CypherDateTime::from_map(c.map), c.want, c.error);
    }
}

// The result depends on the reading asked about as well as on the base: a zoned base is resolved
// at that reading, while a base with a plain offset returns it unchanged.
TEST(BaseSourceOffset, Bases) {
    const CypherLocalDateTime winter = ldt(ymd(2024, 1, 15), hms(12, 0));
    // Berlin clocks skip this reading, so the zone gives no offset for it and the stored one is
    // the fallback.
    const CypherLocalDateTime gap = ldt(ymd(2024, 3, 31), hms(2, 30));
    // The stored summer offset differs from the winter one, which shows whether the zone was
    // resolved or the stored value returned.
    const CypherDateTime berlin_summer = zoned(ldt(ymd(2024, 7, 1), hms(12, 0)), 7200, "Europe/Berlin");
    struct Case { std::string name; PropertyMap map; CypherLocalDateTime at; std::optional<std::int32_t> want; };
    // A local time under "time" ends the search with no offset, even if a zoned "datetime" stands
    // beside it.
    const Case kCases[] = {
        {"none", {}, winter, std::nullopt},
        {"time", {{"time", CypherTime{hms(1, 0), -600}}}, winter, -600},
        {"local time", {{"time", hms(1, 0)}}, winter, std::nullopt},
        {"time key decides", {{"time", hms(1, 0)}, {"datetime", berlin_summer}}, winter, std::nullopt},
        {"zoned, resolved at the reading", {{"datetime", berlin_summer}}, winter, 3600},
        {"zoned, in a gap: stored offset", {{"datetime", berlin_summer}}, gap, 7200},
        {"offset only", {{"datetime", zoned(winter, 300)}}, gap, 300},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // An empty result is a normal answer meaning that the base has no offset, so the optionals
        // are compared directly.
        EXPECT_EQ(base_source_offset_at(c.map, c.at), c.want);
    }
}

TEST(DurationFromMap, Components) {
    // There is no optional and no error, because building a duration from a map does not fail:
    // unusable values count as 0 and huge ones saturate.
    struct Case { std::string name; PropertyMap map; CypherDuration want; };
    // The largest nanosecond count splits exactly into 9223372036 seconds and 854775807 ns, which
    // would be lost if integers passed through a double.
    const Case kCases[] = {
        {"none", {}, CypherDuration{}},
        {"a date is no duration key", {{"date", ymd(2024, 1, 1)}}, CypherDuration{}},
        {"years 1.5", {{"years", 1.5}}, CypherDuration{18, 0, 0, 0}},
        {"months 0.5", {{"months", 0.5}}, CypherDuration{0, 15, 18873, 0}},
        {"days and hours", {{"days", 1}, {"hours", 25}}, CypherDuration{0, 1, 90000, 0}},
        {"seconds -1.5", {{"seconds", -1.5}}, CypherDuration{0, 0, -1, -500000000}},
        {"weeks", {{"weeks", 2}, {"days", -1}}, CypherDuration{0, 13, 0, 0}},
        {"all small units", {{"minutes", 1}, {"milliseconds", 2}, {"microseconds", 3}, {"nanoseconds", 4}},
         CypherDuration{0, 0, 60, 2003004}},
        {"text ignored", {{"days", "3"}}, CypherDuration{}},
        {"saturates", {{"years", 1e300}, {"days", -1e300}}, CypherDuration{kMax, kMin, 0, 0}},
        {"NaN gives 0", {{"months", std::numeric_limits<double>::quiet_NaN()}}, CypherDuration{}},
        {"huge integer", {{"nanoseconds", kMax}}, CypherDuration{0, 0, 9223372036, 854775807}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CypherDuration::from_map(c.map), c.want);
    }
}

}  // namespace
}  // namespace quillmere::temporal
