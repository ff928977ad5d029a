// EmptyRow: one record with no values, then the end; the source of a query with no MATCH.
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

namespace quillmere::cypher::executor::sources {

// One record with no values, then the end.
class EmptyRow final : public Operator {
  public:
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        is_done_ = false;
    }

  private:
    record::RecordSchema schema_;
    bool is_done_ = false;
};

}  // namespace quillmere::cypher::executor::sources
