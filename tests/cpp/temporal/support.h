// Shared helpers of the temporal tests: short record builders and the check of a temporal error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "temporal/calendar.h"
#include "temporal/text.h"
#include "temporal/types.h"
#include "types/result.h"

namespace quillmere::temporal {

// Failure messages show records by their text forms (found by argument-dependent lookup).
inline void PrintTo(const CypherDate& v, std::ostream* os) { *os << to_string(v); }
inline void PrintTo(const CypherLocalTime& v, std::ostream* os) { *os << to_string(v); }
inline void PrintTo(const CypherTime& v, std::ostream* os) { *os << to_string(v); }
inline void PrintTo(const CypherLocalDateTime& v, std::ostream* os) { *os << to_string(v); }
inline void PrintTo(const CypherDateTime& v, std::ostream* os) { *os << to_string(v); }
inline void PrintTo(const CypherDuration& v, std::ostream* os) {
    std::string debug;
    append_debug(v, debug);
    *os << debug;
}

}  // namespace quillmere::temporal

namespace quillmere::temporal::testing {

inline CypherDate ymd(std::int64_t y, std::int64_t m, std::int64_t d) {
    std::optional<CypherDate> date = make_date(y, m, d);
    if (!date) throw std::invalid_argument("test date does not exist");
    return *date;
}

inline CypherLocalTime hms(std::uint32_t h, std::uint32_t mi, std::uint32_t s = 0, std::uint32_t nanos = 0) {
    return CypherLocalTime{h * 3600 + mi * 60 + s, nanos};
}

inline CypherLocalDateTime ldt(CypherDate date, CypherLocalTime time = {}) { return CypherLocalDateTime{date, time}; }

// The Serialization error with an empty context and the given message.
template <class T>
::testing::AssertionResult is_temporal_error(const Result<T>& got, std::string_view message) {
    if (got.ok()) return ::testing::AssertionFailure() << "expected error \"" << message << "\", got a value";
    const std::string want = "serialization error (): " + std::string(message);
    if (got.error().kind() != types::ErrorKind::Serialization || got.error().message() != want) {
        return ::testing::AssertionFailure() << "expected \"" << want << "\", got \"" << got.error().message() << "\"";
    }
    return ::testing::AssertionSuccess();
}

// The outcome of one table case: the wanted value, or else the temporal error with message `error`.
template <class T>
void expect_outcome(const Result<T>& got, const std::optional<T>& want, std::string_view error) {
    if (want) {
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, *want);
    } else {
        EXPECT_TRUE(is_temporal_error(got, error));
    }
}

}  // namespace quillmere::temporal::testing
