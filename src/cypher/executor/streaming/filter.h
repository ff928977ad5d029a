// Filter: the input records whose predicate is true, tested as each is pulled.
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

namespace quillmere::cypher::executor::streaming {

// The input records whose predicate is the Boolean true. The predicate is bound to the input's slots when the
// iterator is built (BoundPredicate).
class Filter final : public Operator {
  public:
    // `ctx` and `state` (the query's, borrowed) supply the parameters and pattern cache of the evaluation;
    // `input_layouts` (the plan's) are those of the input's records. All must outlive it.
    Filter(OperatorPtr input, const ast::Expr& predicate, const record::VariableLayouts& input_layouts,
           storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override { input_->rewind(); }
    // The records handed on are the input's own.
    void take_back(record::Record& spent) override { input_->take_back(spent); }
    void take_back_unchanged(record::Record& spent) override { input_->take_back_unchanged(spent); }

  private:
    OperatorPtr input_;
    eval::EvalContext ectx_;
    BoundPredicate bound_;
};

}  // namespace quillmere::cypher::executor::streaming
