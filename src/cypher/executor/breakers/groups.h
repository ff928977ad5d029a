// Streaming aggregation over slot records: groups keyed by their key values, each holding its keys, the slots a
// bare-variable key carries along from its first record, and one accumulator per aggregate; no input record is
// kept. Keys and aggregate arguments are bound to slots when the groups are set up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/breakers/accumulator.h"
#include "cypher/executor/hash_index.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::breakers {

// The groups of a stream of records of `in` (schema), built one record at a time, giving records of `out`: one
// per group, in the order the groups first appear. Each new group and what its accumulators keep are charged
// to `held`. Borrows the schemas, expressions, connection and `held`, which must outlive it. One thread at a time.
class Groups {
  public:
    // `in_layouts` are the layouts of `in`'s variables, borrowed like the schemas.
    Groups(const record::RecordSchema& in, const record::RecordSchema& out, const record::VariableLayouts& in_layouts,
           std::span<const ast::Expr> keys,
           std::span<const ir::AggregateExpr> aggregates, storage::sqlite::Connection& conn,
           const executor::ExecContext& ctx, executor::QueryState& state, types::HeldMemory& held);
    // Many groups, or groups holding much (collected lists), go to the reclaimer of `held`'s budget.
    ~Groups();

    // Takes one input record: its keys are evaluated and its group's accumulators fed. After a key fails to
    // evaluate, that first failure is kept and later records are only counted out, as the whole-input grouping
    // evaluates every key before any aggregate and an input error met later still comes first. Fails only when a
    // new group or a kept value would pass the memory budget of `held` (LimitExceeded "query memory"); no more
    // records may be added then.
    [[nodiscard]] Status add(const record::Record& record);

    // One record per group in order of first appearance (exactly one without keys, also over no input), or the
    // kept key error, or the first aggregate error (groups in order, aggregates in order). Call once.
    [[nodiscard]] Result<std::vector<record::Record>> finish();

  private:
    struct Group {
        std::vector<types::Value> keys;  // as the group's first record gave them
        std::vector<std::pair<record::SlotId, types::Value>> carried;  // output slot, value
        std::vector<Accumulator> accumulators;
    };

    // How an aggregate reads its argument from a record: as a bound expression, or, for count(v) of a bare
    // variable, by whether v is null (count(*) reads nothing), or, for count(DISTINCT v) of a variable the input
    // binds to nodes or to relationships, by v's id or v's identity (ends, type and number) where the record holds
    // them (the bound expression elsewhere).
    struct Argument {
        std::optional<BoundExpr> bound;
        const record::VariableLayout* presence = nullptr;  // the variable whose presence count(v) counts (the plan's)
        const record::VariableLayout* node = nullptr;      // the node variable count(DISTINCT v) counts
        const record::VariableLayout* relationship = nullptr;  // the relationship variable count(DISTINCT v) counts
    };

    // The value of key `key_at` on `record`, in place, in the key scratch, or the evaluator's error.
    [[nodiscard]] Result<const types::Value*> key_value(std::size_t key_at, const record::Record& record);
    // The group of the key values in key_refs_, opened (and charged) when there is none yet.
    [[nodiscard]] Result<Group*> group_of(const record::Record& record);
    [[nodiscard]] Status feed(Group& group, const record::Record& record, const record::SlotView& view);

    const record::RecordSchema& in_;
    const record::RecordSchema& out_;
    std::span<const ast::Expr> keys_;
    std::span<const ir::AggregateExpr> aggregates_;
    eval::EvalContext ectx_;
    std::vector<std::optional<record::SlotId>> key_slots_;
    std::vector<std::vector<std::pair<record::SlotId, record::SlotId>>> carried_slots_;  // per key: in -> out
    std::vector<std::optional<record::SlotId>> aggregate_slots_;
    std::vector<BoundExpr> bound_keys_;  // by key
    std::vector<Argument> arguments_;    // by aggregate
    // One record's key values while its group is found: pointers into the record or into key_scratch_.
    std::vector<const types::Value*> key_refs_;
    std::vector<types::Value> key_scratch_;
    types::Value argument_scratch_;
    std::vector<Group> groups_;
    executor::HashIndex index_;  // over groups_, by the hash of their key list
    std::optional<types::GraphError> key_error_;
    types::HeldMemory& held_;
};

}  // namespace quillmere::cypher::executor::breakers
