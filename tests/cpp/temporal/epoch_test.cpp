// Date-times from epoch counts: floor splitting of negative counts, exact arithmetic beyond 64-bit
// nanoseconds, and counts outside the calendar refused instead of replaced.
#include "temporal/types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::hms;
using testing::expect_outcome;
using testing::ldt;
using testing::ymd;

// The expected values carry offset 0 and no zone name, since an epoch count fixes an instant and
// says nothing of a zone.
CypherDateTime utc(CypherLocalDateTime local) { return CypherDateTime{local, 0, std::nullopt}; }

// The nanoseconds may be negative or exceed a second, so their whole seconds are carried with
// rounding down: 0 s and -1 ns becomes second -1 with 999999999 ns, and 1 s with 1500000000 ns
// becomes second 2 with 500000000 ns. The range applies to the carried result: second
// -8334601228800 is accepted alone but refused with -1 ns.
TEST(FromEpoch, SecondsAndNanos) {
    struct Case { std::int64_t seconds, nanos; std::optional<CypherDateTime> want; };
    const Case kCases[] = {
        {0, 0, utc(ldt(ymd(1970, 1, 1)))},
        {-1, 0, utc(ldt(ymd(1969, 12, 31), hms(23, 59, 59)))},
        {0, -1, utc(ldt(ymd(1969, 12, 31), hms(23, 59, 59, 999999999)))},
        {1, 1500000000, utc(ldt(ymd(1970, 1, 1), hms(0, 0, 2, 500000000)))},
        // Beyond 64-bit nanoseconds (year 2286 and later): computed exactly.
        {10000000000, 0, utc(ldt(ymd(2286, 11, 20), hms(17, 46, 40)))},
        {-10000000000, 0, utc(ldt(ymd(1653, 2, 10), hms(6, 13, 20)))},
        {253402300799, 999999999, utc(ldt(ymd(9999, 12, 31), hms(23, 59, 59, 999999999)))},
        {8210266876799, 0, utc(ldt(ymd(262142, 12, 31), hms(23, 59, 59)))},
        {-8334601228800, 0, utc(ldt(ymd(-262143, 1, 1)))},
        {INT64_MAX, INT64_MAX, std::nullopt},
        {INT64_MIN, INT64_MIN, std::nullopt},
        {8210266876800, 0, std::nullopt},
        {-8334601228801, 0, std::nullopt},
        {-8334601228800, -1, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + std::to_string(c.nanos));
        // One error text serves the whole table, because its refusals are all the same range
        // error.
        expect_outcome(CypherDateTime::from_epoch(c.seconds, c.nanos), c.want, "datetime out of range");
    }
}

// Milliseconds are floored as well, so -1 becomes second -1 with 999 ms. INT64_MAX milliseconds
// expressed in nanoseconds would not fit in 64 bits.
TEST(FromEpochMillis, Counts) {
    struct Case { std::int64_t millis; std::optional<CypherDateTime> want; };
    const Case kCases[] = {
        {0, utc(ldt(ymd(1970, 1, 1)))},
        {-1, utc(ldt(ymd(1969, 12, 31), hms(23, 59, 59, 999000000)))},
        {1718000000123, utc(ldt(ymd(2024, 6, 10), hms(6, 13, 20, 123000000)))},
        {INT64_MAX, std::nullopt},  // year 292278994: refused, not replaced by the epoch
        {INT64_MIN, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.millis);
        expect_outcome(CypherDateTime::from_epoch_millis(c.millis), c.want, "datetime out of range");
    }
}

}  // namespace
}  // namespace quillmere::temporal
