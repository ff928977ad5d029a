// The two adapters between the streaming engine and the named-row iterators: a slot iterator seen as a
// named-row iterator, and a named-row iterator seen as a slot iterator of a given schema. The expansion runs
// between them.
#pragma once

#include <utility>

#include "cypher/executor/iter/iter.h"
#include "cypher/executor/iter_slot/iterators.h"

namespace quillmere::cypher::iter_slot {

// Each record as a named row holding every slot of the input's schema, Null slots included, in slot order.
class SlotToNamedAdapter final : public iter::RecordIter {
  public:
    explicit SlotToNamedAdapter(SlotIterPtr input) : input_(std::move(input)) {}
    iter::Step next_record() override;

  private:
    SlotIterPtr input_;
};

// Each named row as a record of `schema`: the names it holds filled, the rest Null, its other columns dropped.
class NamedToSlotAdapter final : public SlotRecordIter {
  public:
    NamedToSlotAdapter(record_v2::RecordSchema schema, iter::IterPtr input)
        : schema_(std::move(schema)), input_(std::move(input)) {}
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }

  private:
    record_v2::RecordSchema schema_;
    iter::IterPtr input_;
};

}  // namespace quillmere::cypher::iter_slot
