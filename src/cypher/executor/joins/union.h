// UNION and UNION ALL on slot records: the branches one after another, each opened only once the one before is
// exhausted; without ALL only the first of equal records goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "cypher/executor/build.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::joins {

// The records of every branch in branch order, each as a record of `schema` (the first branch's, by name). With
// `all` false a record equal to one already yielded is passed over: equal when every column's values are equal
// under grouping_key::equal (0.0 and -0.0 one value, null equal to null).
// Branches (borrowed from the plan) are opened through `open` when first reached and kept, so a rewind (which starts
// the records over, forgetting those yielded) rewinds them instead of opening them again. Without `all` the values compared are kept, charged
// to `budget` (null: not counted; borrowed) until the iterator drops; passing it fails the pull with its error.
class Union final : public Operator {
  public:
    Union(std::span<const physical::Pipeline> branches, OpenSubtree open, bool all,
          record::RecordSchema schema, types::MemoryBudget* budget = nullptr);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    // True the first time a record equal to `record` is seen; fails when keeping it passes the budget.
    Result<bool> is_new(const record::Record& record);

    std::span<const physical::Pipeline> branches_;
    OpenSubtree open_;
    bool all_;
    record::RecordSchema schema_;
    std::size_t next_branch_ = 0;
    std::vector<OperatorPtr> opened_;                                  // per branch reached, its iterator
    std::vector<std::vector<std::optional<record::SlotId>>> maps_;  // and where its slots go
    Operator* branch_ = nullptr;                                 // the branch being read
    const std::vector<std::optional<record::SlotId>>* branch_map_ = nullptr;
    types::HeldMemory held_;
    std::vector<std::vector<types::Value>> seen_;  // the values of each record yielded
    std::unordered_multimap<std::uint64_t, std::size_t> seen_by_hash_;
};

}  // namespace quillmere::cypher::executor::joins
