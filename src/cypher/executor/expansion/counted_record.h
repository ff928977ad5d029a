// What the counting operators give: a record per group holding the group's key values and its count in every
// aggregate column (each aggregate counts rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cypher/executor/operator.h"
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

// The records a counting operator computes whole on its first pull, handed out one per pull until it starts over.
class CountedRows {
  public:
    // The next record; on the first pull after a start, every record is made by `count` (a call giving
    // Result<std::vector<record::Record>>), whose error fails the pull.
    template <class Count>
    RowStep next(Count&& count) {
        if (!records_) {
            QM_ASSIGN_OR_RETURN(std::vector<record::Record> records, std::forward<Count>(count)());
            records_ = std::move(records);
        }
        return yield_next(*records_, next_);
    }
    // Drops the records: the next pull counts afresh.
    void reset() {
        records_.reset();
        next_ = 0;
    }

  private:
    std::optional<std::vector<record::Record>> records_;
    std::size_t next_ = 0;
};

}  // namespace quillmere::cypher::executor::expansion
