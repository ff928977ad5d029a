// Operator: the pull interface of every operator of the engine. Each yields records of one fixed schema;
// every input is owned by the operator above it. The expressions, items and keys an operator evaluates are
// borrowed from the plan, which must outlive the tree; so must the connection. One thread at a time; after an
// error or the end the caller pulls no more.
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
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

// One step: a record, or nothing at the end.
using RowStep = Result<std::optional<record::Record>>;

class Operator {
  public:
    virtual ~Operator() = default;
    [[nodiscard]] virtual RowStep next() = 0;
    // The schema of every record yielded; the same object on every call, valid as long as the iterator.
    virtual const record::RecordSchema& schema() const = 0;
    // Starts the records over: the next pull gives the first record again, computed afresh (a source restarts,
    // a breaker drops what it holds, a write writes again, an argument leaf reads the argument record its Apply
    // holds now). Nothing is read until that pull. Every iterator can start over, so a tree is built once however
    // often it runs. May be called at any point, after an error or the end included.
    virtual void rewind() = 0;
    // Hands back a record this operator yielded once its puller is done with it (its values may have been moved
    // out): the operator may keep its room for a later record, taking it out of `spent`, or leave it to the
    // caller to drop. A record yielded after it is as a fresh one would be, Null wherever it is not written.
    virtual void take_back(record::Record& spent) { (void)spent; }
    // take_back of a record this operator yielded since it was last rewound, given back exactly as it was yielded
    // (no value moved out or changed): the operator may then keep it whole and write only what differs into it
    // for its next record. By default, as take_back.
    virtual void take_back_unchanged(record::Record& spent) { take_back(spent); }
    // Once this operator has yielded a record: the count of the statement's write log (QueryState::writes) as of
    // which every record it yields shows its entities as stored then, so that a write above it reads afresh only
    // what changed after that count. Nothing where the operator cannot tell (a write below it may run between two
    // of its records, or after it read a record it yields later).
    virtual std::optional<std::uint64_t> rows_current_as_of() const { return std::nullopt; }
};

using OperatorPtr = std::unique_ptr<Operator>;

inline RowStep yield_next(std::vector<record::Record>& records, std::size_t& next) {
    if (next >= records.size()) return std::optional<record::Record>();
    return std::optional<record::Record>(std::move(records[next++]));
}

}  // namespace quillmere::cypher::executor
