// Open-time settings of a database handle (`Config`), the synchronous levels (`db::SyncMode`) and the state of
// a handle's explicit transaction (`db::TxState`). There is no configuration file and no environment variable:
// the host passes the path and the busy timeout, everything else takes the defaults below.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {
namespace db {

enum class SyncMode : std::uint8_t { OFF, NORMAL, FULL, EXTRA };

// "OFF", "NORMAL", "FULL", "EXTRA": the word written after "PRAGMA synchronous=".
std::string_view name_of(SyncMode mode);

enum class TxState : std::uint8_t { None, Read, Write };

// "None", "Read", "Write": used in messages and log fields.
std::string_view name_of(TxState state);

}  // namespace db

// The first four settings are used only while opening; the handle keeps the four limits. max_query_memory_mb caps
// what one statement's operators hold at once (sorted, grouped, collected, distinct values), in MiB; 0: no cap.
struct Config {
    std::uint32_t busy_timeout_ms = 5000;
    db::SyncMode synchronous = db::SyncMode::NORMAL;
    std::int32_t cache_size = -32000;        // negative: KiB
    std::int64_t mmap_size = 268435456;      // bytes
    std::uint64_t max_traversal_work = 10000000;
    std::uint64_t max_result_rows = 100000;
    std::uint32_t max_traversal_depth = 64;
    std::uint64_t max_query_memory_mb = 1024;
};

}  // namespace quillmere
