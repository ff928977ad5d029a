// The compiled-in zone table, the TZif reader and the footer rules: lookups, offsets at instants, and the
// gap and overlap resolution of local times, also beyond the last transition of the data.
#include "temporal/zones.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temporal/calendar.h"
#include "temporal/posix_tz.h"

namespace quillmere::temporal {
namespace {

// Checks time zones from the name lookup to the resolved offset. find_zone turns a name into a
// compiled-in zone or null, and resolve_tz_name_at takes a name and a local date-time and gives
// either one offset or a serialization error. The last two tests feed text to the parser of footer
// rules and bytes to the TZif reader directly, without the table. Local times are built by `at` in
// whole minutes, and its date must exist because the optional from make_date is dereferenced at
// once.
CypherLocalDateTime at(std::int64_t y, std::int64_t mo, std::int64_t d, std::uint32_t h, std::uint32_t mi) {
    return CypherLocalDateTime{*make_date(y, mo, d), CypherLocalTime{h * 3600 + mi * 60, 0}};
}

TEST(ZoneTable, EveryCompiledZoneReads) {
    // Without this floor an empty or cut table would pass, since the loop would have little or
    // nothing to check.
    ASSERT_GT(zone_name_count(), 300u);
    for (std::size_t i = 0; i < zone_name_count(); ++i) {
        SCOPED_TRACE(std::string(zone_name_at(i)));
        // Strictly ascending names also rule out duplicates. The first name has no predecessor,
        // and i - 1 would wrap around at 0.
        if (i > 0) {
            EXPECT_LT(zone_name_at(i - 1), zone_name_at(i));
        }
        EXPECT_NE(find_zone(zone_name_at(i)), nullptr);
    }
}

TEST(ZoneTable, LookupIsExactAndCaseSensitive) {
    struct Case { std::string_view name; bool known; };
    // A name must match byte for byte: another case, a trailing space or a bare region such as
    // "Europe" is unknown. Paths to zone files are unknown names like the others, even where the
    // file they point to describes a zone that is in the table.
    const Case kCases[] = {
        {"Europe/Berlin", true}, {"US/Eastern", true}, {"UTC", true}, {"Etc/GMT+5", true},
        {"europe/berlin", false}, {"Mars/Base", false}, {"", false}, {"Europe/Berlin ", false},
        {"../zoneinfo/UTC", false}, {"/usr/share/zoneinfo/UTC", false}, {"posixrules", false},
        {"localtime", false}, {"right/UTC", false}, {"Europe", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(find_zone(c.name) != nullptr, c.known);
    }
}

TEST(ZoneResolution, GapsOverlapsAndFooterRules) {
    struct Case {
        std::string_view zone;
        CypherLocalDateTime local;
        std::optional<std::int32_t> offset;  // empty: a gap
    };
    // Offsets are seconds east of UTC. On 31 March 2024 Berlin's clocks jump from 02:00 to 03:00,
    // so 02:30 has no offset and 03:00 already has 7200. In a repeated hour the offset in force
    // first wins: 7200 in Berlin, 39600 in Sydney. The calendar repeats every 400 years, so year
    // 200000 has the weekdays of 2000, where 26 March and 29 October are Sundays. The 561 of Paris
    // is 9 minutes 21 seconds.
    const Case kCases[] = {
        {"Europe/Berlin", at(2024, 1, 15, 12, 0), 3600},
        {"Europe/Berlin", at(2024, 7, 1, 12, 0), 7200},
        {"Europe/Berlin", at(2024, 3, 31, 2, 30), std::nullopt},   // clocks go forward at 02:00
        {"Europe/Berlin", at(2024, 3, 31, 3, 0), 7200},
        {"Europe/Berlin", at(2024, 3, 31, 1, 59), 3600},
        {"Europe/Berlin", at(2024, 10, 27, 2, 30), 7200},           // repeated hour: the earlier offset
        {"Europe/Berlin", at(2024, 10, 27, 3, 0), 3600},
        {"Europe/Berlin", at(2040, 7, 1, 12, 0), 7200},             // after the data's transitions
        {"Europe/Berlin", at(2040, 12, 1, 12, 0), 3600},
        {"Europe/Berlin", at(2100, 3, 28, 2, 30), std::nullopt},    // last Sunday of March 2100
        {"Europe/Berlin", at(200000, 10, 29, 2, 30), 7200},         // last Sunday of October
        {"Europe/Berlin", at(200000, 3, 26, 2, 30), std::nullopt},  // last Sunday of March
        {"America/New_York", at(2060, 7, 1, 12, 0), -14400},
        {"America/New_York", at(2060, 1, 1, 12, 0), -18000},
        {"US/Eastern", at(2024, 11, 3, 1, 30), -14400},
        {"America/New_York", at(2024, 3, 10, 2, 30), std::nullopt},
        {"Australia/Sydney", at(2050, 1, 1, 12, 0), 39600},         // southern summer spans the new year
        {"Australia/Sydney", at(2050, 7, 1, 12, 0), 36000},
        {"Australia/Sydney", at(2050, 4, 3, 2, 30), 39600},         // first Sunday of April, overlap
        {"Asia/Kolkata", at(2024, 6, 1, 0, 0), 19800},
        {"UTC", at(-262143, 1, 1, 0, 0), 0},
        {"Europe/Paris", at(1800, 1, 1, 0, 0), 561},                // local mean time before the first change
        {"Pacific/Apia", at(2011, 12, 30, 12, 0), std::nullopt},    // the skipped day
        {"Pacific/Apia", at(2011, 12, 29, 12, 0), -36000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local.date.year) + "-" +
                     std::to_string(c.local.date.month) + "-" + std::to_string(c.local.date.day));
        Result<ResolvedZone> got = resolve_tz_name_at(c.zone, c.local);
        if (c.offset) {
            // An ASSERT is needed before the value is read, because an error holds no value; it
            // also ends the whole test, so later rows do not run.
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got->offset_seconds, *c.offset);
            // The result carries the name that was asked for, so "US/Eastern" stays "US/Eastern".
            EXPECT_EQ(got->tz_name, c.zone);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(),
                      "serialization error (): ambiguous or invalid datetime in timezone: " + std::string(c.zone));
        }
    }
}

TEST(ZoneResolution, UnknownZone) {
    // A name that differs only in case is refused like an invented one, and with another text than
    // a gap gives.
    for (std::string_view name : {"europe/berlin", "Mars/Base"}) {
        Result<ResolvedZone> got = resolve_tz_name_at(name, at(2024, 1, 1, 0, 0));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().kind(), types::ErrorKind::Serialization);
        EXPECT_EQ(got.error().message(), "serialization error (): unknown timezone: " + std::string(name));
    }
}

TEST(ZoneResolution, OverlapListsBothOffsetsEarliestFirst) {
    const Zone* berlin = find_zone("Europe/Berlin");
    ASSERT_NE(berlin, nullptr);
    LocalOffsets offsets = berlin->offsets_at_local(local_seconds(at(2024, 10, 27, 2, 30)));
    // Both entries are read next, so the count has to be settled first. The order carries meaning:
    // 02:30 comes first in summer time (7200) and an hour later in standard time (3600), and the
    // resolution table above expects the first.
    ASSERT_EQ(offsets.count, 2);
    EXPECT_EQ(offsets.offsets[0], 7200);
    EXPECT_EQ(offsets.offsets[1], 3600);
    // 02:00 is the first local time that the jump skips, so the gap includes its start.
    EXPECT_EQ(berlin->offsets_at_local(local_seconds(at(2024, 3, 31, 2, 0))).count, 0);
}

TEST(PosixTz, Grammar) {
    struct Case { std::string_view text; bool ok; std::int32_t std_offset; bool has_dst; std::int32_t dst_offset; };
    // The sign in this notation counts west of Greenwich, so it flips: "CET-1" is +3600, and
    // "<+0330>-3:30" is 3 * 3600 + 30 * 60 = 12600. A summer name without its own offset lies one
    // hour ahead of standard time. Change times may be negative or exceed 24 hours, as in /-2 and
    // /26. Refused are names shorter than three letters, month 13, a single rule without its
    // partner, and trailing text.
    const Case kCases[] = {
        {"UTC0", true, 0, false, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, 3600, true, 7200},
        {"<+0330>-3:30", true, 12600, false, 0},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true, -10800, true, -7200},
        {"EST5EDT", true, -18000, true, -14400},
        {"IST-2IDT,M3.4.4/26,M10.5.0", true, 7200, true, 10800},
        {"AB0", false, 0, false, 0},
        {"CET-1CEST,M13.5.0,M10.5.0", false, 0, false, 0},
        {"CET-1CEST,M3.5.0", false, 0, false, 0},
        {"<>0", false, 0, false, 0},
        {"CET-1 ", false, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        std::optional<PosixTz> tz = parse_posix_tz(c.text);
        ASSERT_EQ(tz.has_value(), c.ok);
        if (!tz) continue;
        EXPECT_EQ(tz->std_offset, c.std_offset);
        EXPECT_EQ(tz->has_dst, c.has_dst);
        // Rows without summer time carry 0 only as a filler, so the field is not compared for
        // them.
        if (c.has_dst) {
            EXPECT_EQ(tz->dst_offset, c.dst_offset);
        }
    }
}

TEST(Tzif, RefusesDamagedData) {
    // The 64-bit part of a version-2 file with no transitions, one type (+01:00) and the footer "XXX-1": the
    // smallest valid data.
    auto header = [](std::uint8_t typecnt, std::uint8_t charcnt, std::uint8_t leapcnt = 0) {
        std::string h = "TZif2";
        h.append(15, '\0');
        h.append(8, '\0');  // isut, isstd counts
        // The explicit length keeps the zero bytes; built from the bare literal, the string would
        // end at the first one and be empty. Each count is four bytes with the highest first, so
        // the argument goes last.
        h += std::string("\0\0\0", 3) + char(leapcnt);
        h.append(4, '\0');  // time count
        h += std::string("\0\0\0", 3) + char(typecnt);
        h += std::string("\0\0\0", 3) + char(charcnt);
        return h;
    };
    const std::string type = std::string("\0\0\x0e\x10\0\0", 6) + "X";
    const std::string good = header(1, 1) + type + "\nXXX-1\n";
    std::optional<Zone> zone = Zone::from_tzif_64bit_part(good);
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(zone->offset_at_utc(0), 3600);

    // Each entry departs from valid data in one respect. With a type count of 2 the reader needs
    // 12 bytes of types and 1 of names, but only 9 bytes follow the header. The leap-second entry
    // does include the 12 bytes of its one record, so its length is right and the count itself
    // must cause the refusal.
    const std::string kDamaged[] = {
        good.substr(0, good.size() - 1),                               // footer not closed
        good.substr(0, 30),                                            // cut inside the header
        "TZif1" + good.substr(5),                                      // version 1 has no 64-bit block
        header(1, 1) + type + "\nXXX-1,\n",                            // footer that does not read
        header(2, 1) + type + "\n\n",                                  // counts past the end
        header(1, 1, 1) + type + std::string(12, '\0') + "\nXXX-1\n",  // times that count leap seconds
        std::string(),
    };
    for (const std::string& bad : kDamaged) {
        // The data contains zero bytes, so the trace shows the length, which differs for each
        // entry.
        SCOPED_TRACE(bad.size());
        EXPECT_FALSE(Zone::from_tzif_64bit_part(bad).has_value());
    }
}

}  // namespace
}  // namespace quillmere::temporal
