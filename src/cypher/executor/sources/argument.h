// The argument leaf of an Apply's right side, which yields the Apply's current argument record, and what an Apply
// hands its right side. The right side is built once; the Apply sets the argument and rewinds it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::sources {

// What an Apply hands its right side: the schema of its argument records and the record of the current opening.
// Owned by the Apply at a fixed address; the leaves of the right side hold a pointer to it.
struct ApplyArgument {
    explicit ApplyArgument(record::RecordSchema argument_schema) : schema(std::move(argument_schema)) {}
    record::RecordSchema schema;
    // The relationship variables of the argument that the right side's patterns name again: they are part of
    // those patterns, so the right side's expansions must not match them a second time.
    std::vector<std::string> rebound;
    const record::Record* current = nullptr;  // set by the Apply before each opening of the right side
};

// The argument record once per opening, as a record of the argument's schema. Stands for the one-row seed
// (SingleRow) on an Apply's right side.
class Argument final : public Operator {
  public:
    explicit Argument(const ApplyArgument& argument) : argument_(argument) {}
    RowStep next() override;
    const record::RecordSchema& schema() const override { return argument_.schema; }
    void rewind() override {
        is_done_ = false;
    }

  private:
    const ApplyArgument& argument_;
    bool is_done_ = false;
};

}  // namespace quillmere::cypher::executor::sources
