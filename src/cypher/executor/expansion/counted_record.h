// What the counting operators give: a record per group holding the group's key values and its count in every
// aggregate column (each aggregate counts rows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "types/error.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

// The error of a count past the largest integer value.
types::GraphError count_overflow();

class CountedRecord {
  public:
    // Records of `out` (borrowed) for the keys and aggregates of `aggregate`.
    CountedRecord(const record::RecordSchema& out, const ir::Aggregate& aggregate);

    // A record holding `keys` (moved out, one per group key) and `rows` in every aggregate column; the
    // count_overflow error where `rows` passes the largest integer value.
    Result<record::Record> make(std::span<types::Value> keys, std::uint64_t rows) const;

  private:
    const record::RecordSchema* out_;
    std::vector<std::optional<record::SlotId>> key_slots_;
    std::vector<std::optional<record::SlotId>> aggregate_slots_;
};

}  // namespace quillmere::cypher::executor::expansion
