// Eager: its input read whole at the first pull, then handed on record by record, so the write above it changes
// nothing its input reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/executor/operator.h"
#include "cypher/record/slot_record.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::breakers {

// The input's records in input order, all read at the first pull. Each record is charged to `budget` (null: not
// counted; borrowed) from when it is read until it is handed on; passing the budget fails the pull with its error,
// as does an error of the input. Rewinding drops what is held and rewinds the input.
class Eager final : public Operator {
  public:
    Eager(OperatorPtr input, types::MemoryBudget* budget) : input_(std::move(input)), held_(budget) {}
    RowStep next() override;
    const record::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override;
    // Nothing below runs once the input is read whole, so the records are as current as it said then.
    std::optional<std::uint64_t> rows_current_as_of() const override { return current_as_of_; }

  private:
    OperatorPtr input_;
    types::HeldMemory held_;
    bool is_read_ = false;
    std::vector<record::Record> records_;
    std::size_t next_ = 0;
    std::optional<std::uint64_t> current_as_of_;  // the input's, once read whole
};

}  // namespace quillmere::cypher::executor::breakers
