// The Aggregate operator: groups rows by key expressions through one hash map and computes the ten aggregate
// functions over each group. The correlated form and the slot engine share the grouping and
// `compute_aggregate`, which reads rows only through RecordView so slot rows can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/memory_budget.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "cypher/record/record_view.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::aggregate {

// Groups `rows` (only read) by `keys` and returns one row per group in order of first appearance:
// each key under its column name, as the group's first row gave it (a bare-variable key followed by that
// variable's "v.*" columns from the group's first row), then each aggregate under ir::agg_col_name. Key lists are
// one group when grouping_key::equal holds for each key (0.0 and -0.0 are one key). Without keys there is exactly
// one row, also over no input. An error of any key or of any aggregate is returned unchanged and no row survives.
// Used by the correlated run. Expressions read the parameters and pattern cache of `ctx`.
[[nodiscard]] Result<Rows> exec_aggregate_over_records(storage::sqlite::Connection& conn, std::span<const record::NamedRecord> rows,
                                                       std::span<const ast::Expr> keys,
                                                       std::span<const ir::AggregateExpr> aggregates,
                                                       const ExecContext& ctx = ExecContext());

// The same grouping over slot records of `in_schema` (only read), giving records of `out_schema`: each starts all
// Null and receives a key or aggregate value only in the slot of its column name, when `out_schema` has one (a
// value without a slot is dropped). A bare-variable key brings its "v.*" slots of `in_schema` from the group's
// first record, where `out_schema` also has them. Errors as exec_aggregate_over_records'.
[[nodiscard]] Result<std::vector<record_v2::Record>> aggregate_slot_records(
    storage::sqlite::Connection& conn, const record_v2::RecordSchema& in_schema,
    std::span<const record_v2::Record> rows, const record_v2::RecordSchema& out_schema,
    std::span<const ast::Expr> keys, std::span<const ir::AggregateExpr> aggregates,
    const ExecContext& ctx = ExecContext());

// The running state of one aggregate over the rows of one group, fed in row order. It holds only what the
// function needs: a count, running totals, the best value so far; the values themselves for collect, and the
// numbers for the percentiles and standard deviations; the values seen, for DISTINCT; a percentile's second
// argument as read from the first row whose value is kept. Feeding a group's rows and finishing gives exactly
// what compute_aggregate gives over them. What it keeps of the values (collect's, the numbers, DISTINCT's seen
// set) is charged to `held` when given (not null). Borrows `aggregate` and `held`, which must outlive it.
class Accumulator {
  public:
    explicit Accumulator(const ir::AggregateExpr& aggregate, HeldMemory* held = nullptr);

    // Takes one row: evaluates the argument against it (count(*) evaluates nothing). The first evaluation error
    // is kept and every later row ignored. Fails only when keeping the value would pass the memory budget of
    // `held` (LimitExceeded "query memory"); the value is not kept then.
    [[nodiscard]] Status add(const record_view::RecordView& row, eval::EvalContext& ectx);
    // As add, with the argument's value on `row` already known (`value`, which must be what evaluating the
    // argument gives); `row` is read only for a percentile's second argument. Not for count(*).
    [[nodiscard]] Status add_value(types::Value value, const record_view::RecordView& row, eval::EvalContext& ectx);
    // As add for count(x) without DISTINCT, knowing only whether x is null on the row.
    void add_presence(bool is_present) {
        if (!error_ && is_present) ++count_;
    }
    bool failed() const { return error_.has_value(); }

    // The aggregate over the rows taken, or the kept error, or the function's own error (compute_aggregate's
    // list). Call once; the accumulator is spent afterwards.
    [[nodiscard]] Result<types::Value> finish(eval::EvalContext& ectx);

  private:
    void take(types::Value value);
    // The bytes take() keeps of `value`.
    std::uint64_t kept_bytes(const types::Value& value) const;

    const ir::AggregateExpr* aggregate_;
    HeldMemory* held_;
    bool counts_rows_;
    std::optional<types::GraphError> error_;
    std::int64_t count_ = 0;                                    // count; the numbers of avg
    std::int64_t total_ = 0;                                    // sum: the checked integer total
    double float_total_ = 0.0;                                  // sum: every number; avg: the total
    bool saw_float_ = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> overflow_;  // sum: the first overflowing addition
    std::optional<types::Value> best_;                          // min, max
    types::List collected_;                                     // collect
    std::vector<double> numbers_;                               // percentiles, standard deviations
    std::optional<Result<types::Value>> second_;                // a percentile's second argument
    std::unordered_set<types::Value, grouping_key::Hash, grouping_key::Equal> seen_;  // DISTINCT
};

// One aggregate over the rows of one group, in row order; the rows are only read and must outlive the call.
// Expressions read the parameters and pattern cache of `ctx`. Errors: any evaluation error of the argument (count(x)
// included); percentiles without a second argument, with a non-number or one outside [0, 1]
// (ArgumentError/NumberOutOfRange); an integer sum leaving the 64-bit range with no float in the group
// (ArithmeticError/NumberOutOfRange).
[[nodiscard]] Result<types::Value> compute_aggregate(const ir::AggregateExpr& aggregate,
                                                     std::span<const record_view::RecordView* const> rows,
                                                     storage::sqlite::Connection& conn, const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::aggregate
