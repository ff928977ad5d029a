// What the input of a write reads of the store while it is pulled, which decides whether its records may stream
// into the write. A statement runs clause by clause: a write's input must yield what it would have yielded had no
// record been written yet. An input that reads nothing the write changes yields the same records while the write
// runs, so its records stream into it; any other input is read whole first, by an Eager under the write (eager.h).
#pragma once

#include <cstdint>

#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner {

// How much of the store an input reads, each level including the ones before.
enum class InputReads : std::uint8_t {
    Nothing,  // its own rows, parameters and literals: UNWIND, WITH, WHERE, ORDER BY, aggregation
    Nodes,    // also nodes with their labels and properties: scans, lookups and joins of them, no relationship
    More,     // relationships, paths, procedures, subqueries or a write
};

// What `input` and everything below it read once its first record has been pulled. Judged by the operators and
// every expression they evaluate; an operator or expression not known to read less counts as More. A write and an
// Eager read nothing then: each has finished all its work, and everything below it, before its first record.
InputReads input_reads(const ir::LogicalOp& input);

}  // namespace quillmere::cypher::planner
