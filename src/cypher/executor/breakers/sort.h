// Sort: ORDER BY over the drained input; with a row count wanted it keeps only the first rows (TopN).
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

// The input records in ORDER BY order: keys bound to the input's slots when the iterator is built (BoundExpr) and
// evaluated once per record (a failing key fails the pull with its error), a stable sort; drains its input on the first
// pull. With `rows_wanted` (SKIP plus LIMIT above it) it yields at least that many first records of that order, holding
// at most twice as many at once: whenever it holds that many it sorts them and keeps the first half, so equal keys
// still keep their input order. Keys that compare inconsistently (numbers beside temporal values in one item, two
// temporal kinds, integers past 2^53 beside floats) stop the thinning from then on, as the full sort's order then
// depends on every record. The records and keys it holds are charged to `budget` (null: not counted; borrowed) until
// the iterator drops; passing the budget fails the pull with its error.
class Sort final : public Operator {
  public:
    // `input_layouts` (the plan's, borrowed) are those of the input's records; they must outlive it.
    Sort(OperatorPtr input, std::span<const ast::SortItem> items, const record::VariableLayouts& input_layouts,
         storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state,
         std::optional<std::uint64_t> rows_wanted = std::nullopt, types::MemoryBudget* budget = nullptr);
    // The records and their order go to the budget's reclaimer when many.
    ~Sort() override;
    RowStep next() override;
    const record::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override;

    // The most input records held at once so far.
    std::size_t most_held() const { return most_held_; }

  private:
    void drop_held();

    OperatorPtr input_;
    std::span<const ast::SortItem> items_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    std::vector<BoundExpr> keys_;  // by item
    std::optional<std::uint64_t> rows_wanted_;
    types::HeldMemory held_;
    // The held records and, once drained, the order to yield them in.
    std::optional<FlatRows> held_records_;
    std::vector<std::size_t> order_;
    std::size_t next_ = 0;
    std::size_t most_held_ = 0;
};

}  // namespace quillmere::cypher::executor::breakers
