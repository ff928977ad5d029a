// One time zone read from TZif data (version 2 or later): the UTC instants of its transitions, the offset
// each one brings, and the POSIX TZ rule of the footer for instants after the last transition.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "temporal/posix_tz.h"

namespace quillmere::temporal {

// The offsets a zone allows for one local wall-clock reading: none (a gap), one, or two (an overlap), in the
// order of the instants they give, so the offset in force before a transition comes first.
struct LocalOffsets {
    std::int32_t offsets[2] = {0, 0};
    std::uint8_t count = 0;
};

class Zone {
  public:
    // Reads TZif data that starts at the file's second (64-bit) header, as the compiled-in table holds it; the
    // footer after the 64-bit block is used too. Nothing when the data is not TZif of version 2 or later,
    // carries leap-second records, or is cut short or inconsistent.
    static std::optional<Zone> from_tzif_64bit_part(std::string_view data);

    // The offset in seconds east of UTC at a UTC instant (seconds since the epoch).
    std::int32_t offset_at_utc(std::int64_t utc_seconds) const;
    // The offsets of a local wall-clock reading, given as seconds since 1970-01-01T00:00 of that clock.
    LocalOffsets offsets_at_local(std::int64_t local_seconds) const;

  private:
    Zone() = default;

    std::vector<std::int64_t> transitions_;    // ascending UTC instants
    std::vector<std::int32_t> offset_after_;   // offset in force from each transition on
    std::int32_t initial_offset_ = 0;          // before the first transition: the first time type
    std::optional<PosixTz> footer_;            // after the last transition, when present
};

}  // namespace quillmere::temporal
