// Limit: the first n input records; the input is not pulled past them.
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

// At most `count` records; with none left to yield it answers the end without pulling its input. With
// `runs_writing_input` (a count of 0 over an input that writes) its first pull still pulls the input once and
// drops what it gives: every write runs over its whole input at its first pull, so the writes below all run.
class Limit final : public Operator {
  public:
    Limit(OperatorPtr input, std::uint64_t count, bool runs_writing_input = false)
        : input_(std::move(input)),
          count_(count),
          to_yield_(count),
          runs_writing_input_(runs_writing_input),
          must_run_input_(runs_writing_input) {}
    RowStep next() override;
    const record::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override {
        to_yield_ = count_;
        must_run_input_ = runs_writing_input_;
        input_->rewind();
    }

  private:
    OperatorPtr input_;
    std::uint64_t count_;
    std::uint64_t to_yield_;
    bool runs_writing_input_;
    bool must_run_input_;  // the input is yet to be pulled for its writes
};

}  // namespace quillmere::cypher::executor::streaming
