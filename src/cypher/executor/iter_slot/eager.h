// Eager: its input read whole at the first pull, then handed on record by record, so the write above it changes
// nothing its input reads.
#pragma once

#include <cstdint>
#include <vector>

#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/record/slot_record.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::iter_slot {

// The input's records in input order, all read at the first pull. Each record is charged to `budget` (null: not
// counted; borrowed) from when it is read until it is handed on; passing the budget fails the pull with its error,
// as does an error of the input. Rewinding drops what is held and rewinds the input.
class EagerSlotIter final : public SlotRecordIter {
  public:
    EagerSlotIter(SlotIterPtr input, types::MemoryBudget* budget) : input_(std::move(input)), held_(budget) {}
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override;

  private:
    SlotIterPtr input_;
    types::HeldMemory held_;
    bool is_read_ = false;
    std::vector<record_v2::Record> records_;
    std::vector<std::uint64_t> bytes_;  // per record, what it is charged
    std::size_t next_ = 0;
};

}  // namespace quillmere::cypher::iter_slot
