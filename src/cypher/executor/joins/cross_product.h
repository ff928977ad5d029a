// The cross product of two subtrees that share no variable: every left record with every record of the right
// side, which is built at the first left record and rewound for each later one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/executor/build.h"
#include "cypher/executor/expansion/bound_relationships.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::executor::joins {

// For each left record in order, each right record in order: the left record's values, then the right's over
// them where both name a slot. With `unique_rels`, a record in which two relationship bindings name one stored
// relationship (BoundRelationships::has_duplicate) is passed over. The right side is built through
// `open` (the pipeline `right`, borrowed from the plan) at the first left record, never for an empty left side,
// and rewound for each later one, never built again. On an Apply's right side both sides carry
// the argument's columns (`op.outer`): names it holds keep the left value, and the relationships it binds belong
// to an earlier clause, so only those it says the right side names again count as the pattern's own in the test
// of `unique_rels`.
class CrossProduct final : public Operator {
  public:
    // `op` is a CrossProduct of the physical plan (borrowed; it must outlive the iterator): its right side is
    // op.inputs[1], its records op.schema.
    CrossProduct(OperatorPtr left, const physical::Op& op, OpenSubtree open);
    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    OperatorPtr left_;
    const physical::Pipeline& right_plan_;
    OpenSubtree open_;
    bool unique_rels_;
    record::RecordSchema schema_;
    const record::RecordSchema* argument_;
    expansion::BoundRelationships relationships_;  // the joined record's, for the test of unique_rels_
    std::vector<std::optional<record::SlotId>> left_map_;
    std::vector<std::optional<record::SlotId>> right_map_;  // filled when the right side is first opened
    std::optional<record::Record> current_left_;  // the left record as a record of schema_
    OperatorPtr right_;
};

}  // namespace quillmere::cypher::executor::joins
