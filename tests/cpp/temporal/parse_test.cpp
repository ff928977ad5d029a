// Text parsing of offsets, dates, times, times with offset, local date-times and date-times: accepted forms,
// the exact error of each refused form, and texts with multi-byte characters in fields.
#include "temporal/parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temporal/numbers.h"
#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::hms;
using testing::expect_outcome;
using testing::is_temporal_error;
using testing::ldt;
using testing::ymd;

// The parser stops at the first problem it meets, so the position of a bad character decides
// between a digit error and a range error. A plus sign and leading zeros are accepted; a sign
// without digits is not.
TEST(ParseNum, WidthsAndMessages) {
    // The wanted values are held in 64 bits so that one column type fits the three widths.
    struct Case { std::string_view text; std::optional<std::int64_t> i32, u32, i64; std::string_view error; };
    // Each case states the result for each width; an empty optional means the error of the last column,
    // except where the widths fail differently (checked separately below).
    const Case kCases[] = {
        {"0", 0, 0, 0, ""},
        {"+42", 42, 42, 42, ""},
        {"007", 7, 7, 7, ""},
        {"2147483647", 2147483647, 2147483647, 2147483647, ""},
        {"4294967295", std::nullopt, 4294967295, 4294967295, ""},
        {"9223372036854775807", std::nullopt, std::nullopt, INT64_MAX, ""},
        {"", std::nullopt, std::nullopt, std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, std::nullopt, std::nullopt, "invalid digit found in string"},
        {"-", std::nullopt, std::nullopt, std::nullopt, "invalid digit found in string"},
        {" 1", std::nullopt, std::nullopt, std::nullopt, "invalid digit found in string"},
        {"1x", std::nullopt, std::nullopt, std::nullopt, "invalid digit found in string"},
        {"1\xc3\xa9", std::nullopt, std::nullopt, std::nullopt, "invalid digit found in string"},
        {"99999999999999999999", std::nullopt, std::nullopt, std::nullopt, "number too large to fit in target type"},
        // Read left to right: the overflow comes before the bad character.
        {"99999999999999999999x", std::nullopt, std::nullopt, std::nullopt, "number too large to fit in target type"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // The same text goes through each width, since the limits depend on the target type:
        // 4294967295 fits the unsigned 32-bit type but not the signed one.
        Result<std::int32_t> i32 = parse_num<std::int32_t>(c.text);
        Result<std::uint32_t> u32 = parse_num<std::uint32_t>(c.text);
        Result<std::int64_t> i64 = parse_num<std::int64_t>(c.text);
        // The assertion comes before the dereference so that a failed parse ends the test and no
        // missing value is read.
        if (c.i32) { ASSERT_TRUE(i32.ok()); EXPECT_EQ(*i32, *c.i32); }
        if (c.u32) { ASSERT_TRUE(u32.ok()); EXPECT_EQ(*u32, *c.u32); }
        if (c.i64) { ASSERT_TRUE(i64.ok()); EXPECT_EQ(*i64, *c.i64); }
        // Rows without a text skip this block, so a width left empty in such a row has its error
        // checked after the loop instead.
        if (!c.error.empty()) {
            EXPECT_TRUE(is_temporal_error(i32, c.error));
            EXPECT_TRUE(is_temporal_error(u32, c.error));
            EXPECT_TRUE(is_temporal_error(i64, c.error));
        }
    }
    // One past the signed maximum, while the next check is one past the minimum; the two
    // directions have different messages.
    EXPECT_TRUE(is_temporal_error(parse_num<std::int32_t>("2147483648"), "number too large to fit in target type"));
    EXPECT_TRUE(is_temporal_error(parse_num<std::int32_t>("-2147483649"), "number too small to fit in target type"));
    // The minimum has a magnitude one larger than the maximum, so digits gathered as a positive
    // number and negated at the end would overflow here.
    EXPECT_EQ(*parse_num<std::int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(*parse_num<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_TRUE(is_temporal_error(parse_num<std::int64_t>("-9223372036854775809"), "number too small to fit in target type"));
    // For an unsigned type the minus sign counts as a bad digit and not as a number too small.
    EXPECT_TRUE(is_temporal_error(parse_num<std::uint32_t>("-1"), "invalid digit found in string"));
    EXPECT_TRUE(is_temporal_error(parse_num<std::uint32_t>("4294967296"), "number too large to fit in target type"));
}

// The text is cut or padded with zeros to nine characters and then read as an integer, which makes
// it a count of nanoseconds: "5" becomes 500000000, and an empty text becomes nine zeros. The sign
// takes up one of the nine places, so "+1" is read as "+10000000" and gives 10000000.
TEST(ParseFracNanos, CutPadAndRead) {
    struct Case { std::string_view text; std::optional<std::uint32_t> want; std::string_view error; };
    // Cutting comes before reading, so a bad character in the ninth place is an error while one in
    // the tenth goes unnoticed.
    const Case kCases[] = {
        {"5", 500000000, ""},
        {"123456789123", 123456789, ""},
        {"", 0, ""},
        {"+1", 10000000, ""},
        {"000000001", 1, ""},
        {"12345678x", std::nullopt, "invalid digit found in string"},
        {"123456789x", 123456789, ""},                   // the tenth character is not read
        {"1234567\xc3\xa9", std::nullopt, "invalid digit found in string"},  // cut inside a character
        {"-5", std::nullopt, "invalid digit found in string"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        expect_outcome(parse_frac_nanos(c.text), c.want, c.error);
    }
}

// The leading sign applies to the sum of the fields: -05:30 is -(18000 + 1800) = -19800. Fields
// are two bytes wide, with or without colons. Minutes are not held to 59; the limit is on the
// total, so +05:99 gives 18000 + 5940 = 23940.
TEST(ParseOffset, Forms) {
    struct Case { std::string_view text; std::optional<std::int32_t> want; std::string_view error; };
    // The total must stay below a full day either way: 86399 seconds is accepted and 86400
    // refused. A text of the wrong shape is quoted whole in the error, whereas a bad character
    // inside a well-placed field reports the digit error of the number parser.
    const Case kCases[] = {
        {"Z", 0, ""}, {"z", 0, ""}, {"+00", 0, ""}, {"+0000", 0, ""}, {"+00:00", 0, ""}, {"+00:00:00", 0, ""},
        {"+23:59:59", 86399, ""}, {"-23:59:59", -86399, ""},
        {"+05:99", 23940, ""}, {"-05:30", -19800, ""}, {"+05", 18000, ""}, {"+0530", 19800, ""},
        {"+01:01:01", 3661, ""},
        {"++5", 5 * 3600, ""},  // the field "+5" carries its own sign
        {"-+5", -5 * 3600, ""},
        {"+24:00", std::nullopt, "offset out of range: +24:00"},
        {"-99:99:99", std::nullopt, "offset out of range: -99:99:99"},
        {"+1", std::nullopt, "invalid offset: +1"},
        {"", std::nullopt, "invalid offset: "},
        {"05:00", std::nullopt, "invalid offset: 05:00"},
        {"+05-00", std::nullopt, "invalid offset: +05-00"},
        {"+05:00-00", std::nullopt, "invalid offset: +05:00-00"},
        {"+0a", std::nullopt, "invalid digit found in string"},
        {"+05:0\xc3", std::nullopt, "invalid digit found in string"},
        {"+\xc3\xa9", std::nullopt, "invalid digit found in string"},
        {"Zulu", std::nullopt, "invalid offset: Zulu"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // Success rows leave the error column empty; refused rows compare the full message,
        // including the quoted input.
        expect_outcome(parse_offset(c.text), c.want, c.error);
    }
}

// Without dashes the byte length picks the form: 4 is a year, 6 year and month, 7 year and day of
// year, 8 a full date, and 5 matches none. With one dash, three digits after it mean a day of the
// year and fewer a month, so 2024-060 is day 31 + 29 = 60, 29 February, while 2024-3 is March.
TEST(ParseDate, Forms) {
    // Errors come from two stages: the number parser reports unreadable fields without quoting the
    // text, and the calendar check reports readable fields that form no date.
    struct Case { std::string_view text; std::optional<CypherDate> want; std::string_view error; };
    // Year 2147483647 fits 32 bits and fails in the calendar, while 2147483648 already fails as a
    // number. Week numbers need two digits, and characters after the weekday digit are not looked
    // at. Week dates may leave their year: Sunday of week 53 of 2020 is 3 January 2021.
    const Case kCases[] = {
        {"2024-02-29", ymd(2024, 2, 29), ""},
        {"2024-060", ymd(2024, 2, 29), ""},
        {"2024060", ymd(2024, 2, 29), ""},
        {"20240229", ymd(2024, 2, 29), ""},
        {"2024-W09-4", ymd(2024, 2, 29), ""},
        {"2024W094", ymd(2024, 2, 29), ""},
        {"2024", ymd(2024, 1, 1), ""},
        {"+024", ymd(24, 1, 1), ""},
        {"202403", ymd(2024, 3, 1), ""},
        {"2024-3", ymd(2024, 3, 1), ""},
        {"24-1-5", ymd(24, 1, 5), ""},
        {"2024W01", ymd(2024, 1, 1), ""},
        {"2020-W53-7", ymd(2021, 1, 3), ""},
        {"2024-W01-1xyz", ymd(2024, 1, 1), ""},
        {"2024-W05-3", ymd(2024, 1, 31), ""},
        {"262142-12-31", ymd(262142, 12, 31), ""},
        {"2023-02-29", std::nullopt, "invalid date: 2023-02-29"},
        {"2023-366", std::nullopt, "invalid ordinal date: 2023-366"},
        {"2023366", std::nullopt, "invalid ordinal date: 2023366"},
        {"2024-000", std::nullopt, "invalid ordinal date: 2024-000"},
        {"20243", std::nullopt, "invalid date: 20243"},
        {"202413", std::nullopt, "invalid date: 202413"},
        {"20240230", std::nullopt, "invalid date: 20240230"},
        {"", std::nullopt, "invalid date: "},
        {"2024-13", std::nullopt, "invalid date: 2024-13"},
        {"-2024-01-01", std::nullopt, "invalid date: -2024-01-01"},
        {"2024-01-01-01", std::nullopt, "invalid date: 2024-01-01-01"},
        {"262143-01-01", std::nullopt, "invalid date: 262143-01-01"},
        {"2147483647-01-01", std::nullopt, "invalid date: 2147483647-01-01"},
        {"2147483648-01-01", std::nullopt, "number too large to fit in target type"},
        {"2024-1x-01", std::nullopt, "invalid digit found in string"},
        {"2024--01", std::nullopt, "cannot parse integer from empty string"},
        {"2021-W53-1", std::nullopt, "invalid week date: 2021-W53-1"},
        {"2024-W00", std::nullopt, "invalid week date: 2024-W00"},
        {"2024-W1", std::nullopt, "invalid week date: 2024-W1"},
        {"2024W", std::nullopt, "invalid week date: 2024W"},
        {"W01", std::nullopt, "cannot parse integer from empty string"},
        {"2024-W01-8", std::nullopt, "invalid day of week 8 in: 2024-W01-8"},
        {"2024-W01-0", std::nullopt, "invalid day of week 0 in: 2024-W01-0"},
        {"2024-W01-x", std::nullopt, "invalid digit found in string"},
        {"2024-W0\xc3\xa9", std::nullopt, "invalid digit found in string"},
        {"2024-W01\xc3\xa9", std::nullopt, "invalid digit found in string"},
        {"2024\xc3\xa9" "01", std::nullopt, "invalid digit found in string"},   // seven bytes, cut mid-character
        {"20\xe2\x82\xac" "101", std::nullopt, "invalid digit found in string"},  // eight bytes
        {"20\xe2\x82\xac" "0101", std::nullopt, "invalid date: 20\xe2\x82\xac" "0101"},  // nine bytes
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // Several spellings of 29 February 2024 must give one equal value, which ties the
        // calendar, ordinal and week paths to each other.
        expect_outcome(parse_date_str(c.text), c.want, c.error);
    }
}

// The fraction is split off at the dot and belongs to the second, whatever precedes it, so 12.5 is
// half a second past twelve and not half past. The rest is read by colons, or as a compact text of
// 2, 4 or 6 bytes.
TEST(ParseTime, Forms) {
    // Refusals name the form that failed: a compact text of wrong length has its own message,
    // separate from a well-formed time out of range.
    struct Case { std::string_view text; std::optional<CypherLocalTime> want; std::string_view error; };
    // Second 60 is refused. A third colon stays inside the seconds field and fails there as a bad
    // digit. Lengths count bytes: a two-byte character after "1" makes three bytes and fails on
    // length, while after "12" it makes four and fails on the digits.
    const Case kCases[] = {
        {"12", hms(12, 0), ""},
        {"1230", hms(12, 30), ""},
        {"123045.5", hms(12, 30, 45, 500000000), ""},
        {"12:30:45.123456789123", hms(12, 30, 45, 123456789), ""},
        {"1:2", hms(1, 2), ""},
        {"23:59:59.999999999", hms(23, 59, 59, 999999999), ""},
        {"00:00", hms(0, 0), ""},
        {"12.5", hms(12, 0, 0, 500000000), ""},
        {"24:00", std::nullopt, "invalid time: 24:00"},
        {"12:60", std::nullopt, "invalid time: 12:60"},
        {"12:00:60", std::nullopt, "invalid time: 12:00:60"},
        {"240000", std::nullopt, "invalid time: 240000"},
        {"12345", std::nullopt, "invalid compact time: 12345"},
        {"", std::nullopt, "invalid compact time: "},
        {"1", std::nullopt, "invalid compact time: 1"},
        {"12:5x", std::nullopt, "invalid digit found in string"},
        {"12:", std::nullopt, "cannot parse integer from empty string"},
        {"12:00:00:00", std::nullopt, "invalid digit found in string"},
        {"12:00:00.x", std::nullopt, "invalid digit found in string"},
        {"1\xc3\xa9", std::nullopt, "invalid compact time: 1\xc3\xa9"},  // three bytes
        {"12\xc3\xa9", std::nullopt, "invalid digit found in string"},      // four bytes
        {"99999999999:00", std::nullopt, "number too large to fit in target type"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        expect_outcome(parse_time_str(c.text), c.want, c.error);
    }
}

// The offset starts at a sign found after the first character, or at a trailing Z in either case.
// Without one the offset is 0, so a plain time is accepted here.
TEST(ParseTimeWithOffset, Forms) {
    struct Case { std::string_view text; std::optional<CypherTime> want; std::string_view error; };
    // The time and the offset are parsed as separate pieces, so an error quotes just its own
    // piece: 12:00+1 reports +1.
    const Case kCases[] = {
        {"12:00", CypherTime{hms(12, 0), 0}, ""},
        {"12:00Z", CypherTime{hms(12, 0), 0}, ""},
        {"12:00z", CypherTime{hms(12, 0), 0}, ""},
        {"12:00-05:30", CypherTime{hms(12, 0), -19800}, ""},
        {"12:00+05", CypherTime{hms(12, 0), 18000}, ""},
        {"1200+0100", CypherTime{hms(12, 0), 3600}, ""},
        {"12:00+24:00", std::nullopt, "offset out of range: +24:00"},
        {"12:00+1", std::nullopt, "invalid offset: +1"},
        {"+12:00", CypherTime{hms(12, 0), 0}, ""},  // a leading sign is no offset: "+12" is the hour
        {"25:00+01:00", std::nullopt, "invalid time: 25:00"},       // the time is read first
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // Uses the public entry point of the type, so splitting, both part parsers and their order
        // are exercised together.
        expect_outcome(CypherTime::from_iso_string(c.text), c.want, c.error);
    }
}

// The text is split at T or t and each side goes to its own parser, which lets compact and week
// dates mix with either time form. An offset has no place here: the Z of 10:00Z ends up in the
// minutes field and fails as a digit.
TEST(ParseLocalDateTime, Forms) {
    struct Case { std::string_view text; std::optional<CypherLocalDateTime> want; std::string_view error; };
    const Case kCases[] = {
        {"2024-01-31T10:30", ldt(ymd(2024, 1, 31), hms(10, 30)), ""},
        {"2024-01-31t103015", ldt(ymd(2024, 1, 31), hms(10, 30, 15)), ""},
        {"2024W011T10", ldt(ymd(2024, 1, 1), hms(10, 0)), ""},
        {"2024-01-01T10:00Z", std::nullopt, "invalid digit found in string"},
        {"2024-01-01 10:00", std::nullopt, "expected 'T' separator in: 2024-01-01 10:00"},
        {"2024-02-30T10:00", std::nullopt, "invalid date: 2024-02-30"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // A refused date is quoted without its time part, since the date parser sees just the left
        // side.
        expect_outcome(CypherLocalDateTime::from_iso_string(c.text), c.want, c.error);
    }
}

// A written offset wins over the zone and the zone is then not looked up: +01:00 with Europe/Paris
// keeps 3600 although Paris is at 7200 in June, and even an unknown name is stored. With a zone
// alone the name must be known, matching case, and the local reading must exist there.
TEST(ParseDateTime, Forms) {
    struct Case { std::string_view text; std::optional<CypherDateTime> want; std::string_view error; };
    // One shared reading in June, when Paris is at 7200 and US/Eastern at -14400, so these rows
    // differ in offset and zone alone.
    const CypherLocalDateTime june = ldt(ymd(2024, 6, 1), hms(12, 0));
    // The closing bracket may be missing or doubled. The time is read before the zone, so 25:00
    // with an unknown zone reports the time. At least one of offset and zone is required, unlike a
    // time with offset, which falls back to 0. Summer time also applies in 2040, and the doubled
    // hour in October resolves to the summer offset 7200.
    const Case kCases[] = {
        {"2024-06-01T12:00Z", CypherDateTime{june, 0, std::nullopt}, ""},
        {"2024-06-01T12:00-05:00", CypherDateTime{june, -18000, std::nullopt}, ""},
        {"2024-06-01T12:00[Europe/Paris]", CypherDateTime{june, 7200, "Europe/Paris"}, ""},
        {"2024-06-01T12:00[Europe/Paris", CypherDateTime{june, 7200, "Europe/Paris"}, ""},
        {"2024-06-01T12:00[Europe/Paris]]", CypherDateTime{june, 7200, "Europe/Paris"}, ""},
        {"2024-06-01T12:00+01:00[Europe/Paris]", CypherDateTime{june, 3600, "Europe/Paris"}, ""},
        {"2024-06-01T12:00+01:00[Mars/Base]", CypherDateTime{june, 3600, "Mars/Base"}, ""},
        {"2024-06-01T12:00[US/Eastern]", CypherDateTime{june, -14400, "US/Eastern"}, ""},
        {"2040-07-01T12:00[Europe/Berlin]", CypherDateTime{ldt(ymd(2040, 7, 1), hms(12, 0)), 7200, "Europe/Berlin"}, ""},
        {"2024-10-27T02:30[Europe/Berlin]", CypherDateTime{ldt(ymd(2024, 10, 27), hms(2, 30)), 7200, "Europe/Berlin"}, ""},
        {"2024-03-31T02:30[Europe/Berlin]", std::nullopt, "ambiguous or invalid datetime in timezone: Europe/Berlin"},
        {"2024-06-01T12:00[europe/paris]", std::nullopt, "unknown timezone: europe/paris"},
        {"2024-06-01T12:00[]", std::nullopt, "unknown timezone: "},
        {"2024-06-01T12:00[../../etc/passwd]", std::nullopt, "unknown timezone: ../../etc/passwd"},
        {"2024-06-01T12:00", std::nullopt, "CypherDateTime requires an offset or timezone: 2024-06-01T12:00"},
        {"2024-06-01 12:00Z", std::nullopt, "expected 'T' separator in: 2024-06-01 12:00Z"},
        {"2024-06-01T12:00+1[Europe/Paris]", std::nullopt, "invalid offset: +1"},
        {"2024-06-01T25:00[Mars/Base]", std::nullopt, "invalid time: 25:00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // Comparing whole values checks the stored zone name too, so an alias such as US/Eastern
        // has to come back as it was written.
        expect_outcome(CypherDateTime::from_iso_string(c.text), c.want, c.error);
    }
}

}  // namespace
}  // namespace quillmere::temporal
