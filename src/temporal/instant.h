// An instant of the system clock, as the clock functions read it: whole seconds since the Unix epoch and the
// nanoseconds past them. Statements and transactions note theirs when they begin.
#pragma once

#include <cstdint>

namespace quillmere::temporal {

struct Instant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00Z, leap seconds not counted
    std::uint32_t nanos = 0;   // 0..999999999

    friend bool operator==(const Instant&, const Instant&) = default;
};

// The system clock now (wall time: it may step back when the host's time is set).
Instant system_instant();

}  // namespace quillmere::temporal
