// PrecomputedRows: records computed before the first pull, handed out one at a time.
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

// Records computed before the first pull.
class PrecomputedRows final : public Operator {
  public:
    PrecomputedRows(record::RecordSchema schema, std::vector<record::Record> records)
        : schema_(std::move(schema)), records_(std::move(records)) {}
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        next_ = 0;
    }

  private:
    record::RecordSchema schema_;
    std::vector<record::Record> records_;
    std::size_t next_ = 0;
};

// One record with no values, then the end: the source of a query with no MATCH.
inline OperatorPtr empty_row() {
    return std::make_unique<PrecomputedRows>(record::RecordSchema(), std::vector<record::Record>(1));
}

}  // namespace quillmere::cypher::executor::sources
