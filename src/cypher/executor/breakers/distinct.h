// Distinct: the first of each set of equal records, the ones seen held to compare later records with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/flat_rows.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::breakers {

// The first of every set of equal records (slot by slot, grouping_key::equal: 0.0 and -0.0 are one value), in
// input order; drains its input on the first pull, keeping only the first of each set, charged to `budget`
// (null: not counted; borrowed) until the iterator drops. Passing the budget fails the pull with its error.
class Distinct final : public Operator {
  public:
    explicit Distinct(OperatorPtr input, types::MemoryBudget* budget = nullptr)
        : schema_(input->schema()), input_(std::move(input)), held_(budget) {}
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    record::RecordSchema schema_;
    OperatorPtr input_;
    types::HeldMemory held_;
    std::optional<FlatRows> kept_;
    std::size_t next_ = 0;
};

}  // namespace quillmere::cypher::executor::breakers
