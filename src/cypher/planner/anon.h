// The process-wide numbering of the anonymous variables that pattern planning names ("_anon_{n}",
// "_anon_rel_{n}").
#pragma once

#include <atomic>
#include <cstdint>

namespace quillmere::cypher::planner {

// Zero when the process starts, never reset, shared by every thread and database handle. The only state that
// planning keeps between calls.
extern std::atomic<std::uint64_t> ANON_COUNTER;

// The counter's value before one sequentially consistent increment: the number of the next anonymous name.
// Thread-safe; numbers taken by one thread rise by one per call unless another thread plans in between.
inline std::uint64_t take_anon_number() { return ANON_COUNTER.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace quillmere::cypher::planner
