// The system clock read as an Instant.
#include "temporal/instant.h"

#include <chrono>

namespace quillmere::temporal {

Instant system_instant() {
    using namespace std::chrono;
    const nanoseconds since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    const seconds whole = floor<seconds>(since_epoch);
    return Instant{whole.count(), static_cast<std::uint32_t>((since_epoch - whole).count())};
}

}  // namespace quillmere::temporal
