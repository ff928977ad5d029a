// Aggregate: the input drained into groups on the first pull, then one record per group.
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

// One record per group; drains its input on the first pull, holding per group only its keys, the slots a
// bare-variable key carries and the aggregates' running state (Groups), all charged to `budget` (null: not
// counted; borrowed) until the iterator drops. Passing the budget fails the pull with its error.
class Aggregate final : public Operator {
  public:
    // `input_layouts` (the plan's, borrowed) are those of the input's records; they must outlive it.
    Aggregate(OperatorPtr input, std::span<const ast::Expr> keys, std::span<const ir::AggregateExpr> aggregates,
              record::RecordSchema schema, const record::VariableLayouts& input_layouts,
              storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state,
              types::MemoryBudget* budget = nullptr)
        : input_(std::move(input)), keys_(keys), aggregates_(aggregates), schema_(std::move(schema)),
          input_layouts_(input_layouts), conn_(conn), ctx_(ctx), state_(state), held_(budget) {}
    // The groups' records go to the budget's reclaimer when many.
    ~Aggregate() override;
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    void drop_results();

    OperatorPtr input_;
    std::span<const ast::Expr> keys_;
    std::span<const ir::AggregateExpr> aggregates_;
    record::RecordSchema schema_;
    const record::VariableLayouts& input_layouts_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    types::HeldMemory held_;
    std::optional<std::vector<record::Record>> results_;
    std::size_t next_ = 0;
};

}  // namespace quillmere::cypher::executor::breakers
