// The pull iterators of the streaming engine. Each yields slot records of one fixed schema; every input is owned
// by the iterator above it. Filter, projection, SKIP, LIMIT and UNWIND work on each pull and take only the input
// records they need; aggregation, ordering and DISTINCT drain their input on the first pull. The expressions,
// items and keys an iterator evaluates are borrowed from the plan, which must outlive the tree; so must the
// connection. One thread at a time; after an error or the end the caller pulls no more.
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
#include "cypher/executor/iter_slot/bound_predicate.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/iter_slot/flat_rows.h"
#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "types/memory_budget.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter_slot {

// One step: a record, or nothing at the end.
using SlotStep = Result<std::optional<record_v2::Record>>;

class SlotRecordIter {
  public:
    virtual ~SlotRecordIter() = default;
    [[nodiscard]] virtual SlotStep next_slot() = 0;
    // The schema of every record yielded; the same object on every call, valid as long as the iterator.
    virtual const record_v2::RecordSchema& schema() const = 0;
    // Starts the records over: the next pull gives the first record again, computed afresh (a source restarts,
    // a breaker drops what it holds, a write writes again, an argument leaf reads the argument record its Apply
    // holds now). Nothing is read until that pull. Every iterator can start over, so a tree is built once however
    // often it runs. May be called at any point, after an error or the end included.
    virtual void rewind() = 0;
};

using SlotIterPtr = std::unique_ptr<SlotRecordIter>;

// Records computed before the first pull.
class VecSlotIter final : public SlotRecordIter {
  public:
    VecSlotIter(record_v2::RecordSchema schema, std::vector<record_v2::Record> records)
        : schema_(std::move(schema)), records_(std::move(records)) {}
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        next_ = 0;
    }

  private:
    record_v2::RecordSchema schema_;
    std::vector<record_v2::Record> records_;
    std::size_t next_ = 0;
};

// The input records whose predicate is the Boolean true. The predicate is bound to the input's slots when the
// iterator is built (BoundPredicate).
class FilterSlotIter final : public SlotRecordIter {
  public:
    // `ctx` and `state` (the query's, borrowed) supply the parameters and pattern cache of the evaluation; they
    // must outlive it.
    FilterSlotIter(SlotIterPtr input, const ast::Expr& predicate, storage::sqlite::Connection& conn,
                   const executor::ExecContext& ctx, executor::QueryState& state);
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override { input_->rewind(); }

  private:
    SlotIterPtr input_;
    eval::EvalContext ectx_;
    BoundPredicate bound_;
};

// One output record per input record, one slot per item name; a value an operator below already computed under
// the item's name is copied instead of evaluated again. A bare variable item of RETURN (`packs_entities`) gives
// the whole entity the input holds under the variable ("v.__entity" copied, or the evaluator's rebuild); one of
// WITH carries the variable's own slot and every "v.k" slot on under the item's name. A `*` item gives the
// columns `star` (the physical plan's, schema_infer::star_columns over the input schema), each variable among them
// valued as a bare variable item of RETURN is. Items apply in order, so a later item of a column's
// name overwrites its value in place. Every item not copied is bound to the input's slots (BoundExpr) when the
// iterator is built. What the items of a record build is charged to the query's memory budget together, until
// the next pull.
class ProjectSlotIter final : public SlotRecordIter {
  public:
    ProjectSlotIter(SlotIterPtr input, std::span<const ast::ReturnItem> items, record_v2::RecordSchema schema,
                    storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state,
                    bool packs_entities = false, std::span<const schema_infer::StarColumn> star = {});
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        ectx_.release_built();
        input_->rewind();
    }

  private:
    // How one item finds its value, worked out once from the two schemas.
    struct Plan {
        const ast::Expr* expr;
        record_v2::SlotId out;
        std::optional<record_v2::SlotId> deleted;  // "v.__deleted" of a property access's variable
        std::optional<record_v2::SlotId> copy;     // the input slot to copy, when the rules say copy
        bool property;                              // a property access v.k: a Null slot is evaluated instead
        std::optional<record_v2::SlotId> entity;   // RETURN v: "v.__entity", copied when it holds an entity
        std::vector<std::pair<record_v2::SlotId, record_v2::SlotId>> carried;  // WITH v AS w: "v.k" -> "w.k"
        bool is_star_variable = false;              // a variable of `*`: the entity copied, else `bound`
        std::optional<BoundExpr> bound;             // the item (or the variable of `*`) bound to the input's slots
    };

    void plan_star(std::span<const schema_infer::StarColumn> star);

    SlotIterPtr input_;
    record_v2::RecordSchema schema_;
    std::vector<Plan> plans_;
    std::deque<ast::Expr> star_variables_;  // the variables of `*` as expressions, which Plan::bound reads
    eval::EvalContext ectx_;
};

// One record per group; drains its input on the first pull, holding per group only its keys, the slots a
// bare-variable key carries and the aggregates' running state (SlotGroups), all charged to `budget` (null: not
// counted; borrowed) until the iterator drops. Passing the budget fails the pull with its error.
class AggregateSlotIter final : public SlotRecordIter {
  public:
    AggregateSlotIter(SlotIterPtr input, std::span<const ast::Expr> keys, std::span<const ir::AggregateExpr> aggregates,
                      record_v2::RecordSchema schema, storage::sqlite::Connection& conn,
                      const executor::ExecContext& ctx, executor::QueryState& state,
                      types::MemoryBudget* budget = nullptr)
        : input_(std::move(input)), keys_(keys), aggregates_(aggregates), schema_(std::move(schema)), conn_(conn),
          ctx_(ctx), state_(state), held_(budget) {}
    // The groups' records go to the budget's reclaimer when many.
    ~AggregateSlotIter() override;
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    void drop_results();

    SlotIterPtr input_;
    std::span<const ast::Expr> keys_;
    std::span<const ir::AggregateExpr> aggregates_;
    record_v2::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    types::HeldMemory held_;
    std::optional<std::vector<record_v2::Record>> results_;
    std::size_t next_ = 0;
};

// The input records in ORDER BY order: keys bound to the input's slots when the iterator is built (BoundExpr) and
// evaluated once per record (a failing key fails the pull with its error), a stable sort; drains its input on the first
// pull. With `rows_wanted` (SKIP plus LIMIT above it) it yields at least that many first records of that order, holding
// at most twice as many at once: whenever it holds that many it sorts them and keeps the first half, so equal keys
// still keep their input order. Keys that compare inconsistently (numbers beside temporal values in one item, two
// temporal kinds, integers past 2^53 beside floats) stop the thinning from then on, as the full sort's order then
// depends on every record. The records and keys it holds are charged to `budget` (null: not counted; borrowed) until
// the iterator drops; passing the budget fails the pull with its error.
class SortSlotIter final : public SlotRecordIter {
  public:
    SortSlotIter(SlotIterPtr input, std::span<const ast::SortItem> items, storage::sqlite::Connection& conn,
                 const executor::ExecContext& ctx, executor::QueryState& state,
                 std::optional<std::uint64_t> rows_wanted = std::nullopt, types::MemoryBudget* budget = nullptr);
    // The records and their order go to the budget's reclaimer when many.
    ~SortSlotIter() override;
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override;

    // The most input records held at once so far.
    std::size_t most_held() const { return most_held_; }

  private:
    void drop_held();

    SlotIterPtr input_;
    std::span<const ast::SortItem> items_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    std::vector<BoundExpr> keys_;  // by item
    std::optional<std::uint64_t> rows_wanted_;
    types::HeldMemory held_;
    // The held records and, once drained, the order to yield them in.
    std::optional<FlatRows> held_records_;
    std::vector<std::size_t> order_;
    std::size_t next_ = 0;
    std::size_t most_held_ = 0;
};

// The first of every set of equal records (slot by slot, grouping_key::equal: 0.0 and -0.0 are one value), in
// input order; drains its input on the first pull, keeping only the first of each set, charged to `budget`
// (null: not counted; borrowed) until the iterator drops. Passing the budget fails the pull with its error.
class DistinctSlotIter final : public SlotRecordIter {
  public:
    explicit DistinctSlotIter(SlotIterPtr input, types::MemoryBudget* budget = nullptr)
        : schema_(input->schema()), input_(std::move(input)), held_(budget) {}
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    record_v2::RecordSchema schema_;
    SlotIterPtr input_;
    types::HeldMemory held_;
    std::optional<FlatRows> kept_;
    std::size_t next_ = 0;
};

class SkipSlotIter final : public SlotRecordIter {
  public:
    SkipSlotIter(SlotIterPtr input, std::uint64_t count) : input_(std::move(input)), count_(count), to_skip_(count) {}
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override {
        to_skip_ = count_;
        input_->rewind();
    }

  private:
    SlotIterPtr input_;
    std::uint64_t count_;
    std::uint64_t to_skip_;
};

// At most `count` records; with none left to yield it answers the end without pulling its input.
class LimitSlotIter final : public SlotRecordIter {
  public:
    LimitSlotIter(SlotIterPtr input, std::uint64_t count) : input_(std::move(input)), count_(count), to_yield_(count) {}
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return input_->schema(); }
    void rewind() override {
        to_yield_ = count_;
        input_->rewind();
    }

  private:
    SlotIterPtr input_;
    std::uint64_t count_;
    std::uint64_t to_yield_;
};

// One record per element of the list each input record gives, one per pull (only the list is held, never its
// records, and it is charged to the query's memory budget while held); Null and [] give none, any other non-list
// fails. The expression is bound to the input's slots, and the
// slots each element fills to the output's, when the iterator is built.
class UnwindSlotIter final : public SlotRecordIter {
  public:
    UnwindSlotIter(SlotIterPtr input, const std::string& variable, const ast::Expr& expr,
                   record_v2::RecordSchema schema, storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                   executor::QueryState& state);
    // A long list goes to the budget's reclaimer.
    ~UnwindSlotIter() override;
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override;

  private:
    // Writes `element` into `out` under the variable: a node's, a relationship's or a map's slots, else its own.
    void bind_element(const types::Value& element, record_v2::Record& out);
    // Drops the list and gives back its charge.
    void drop_list();

    SlotIterPtr input_;
    BoundExpr expr_;
    record_v2::RecordSchema schema_;
    std::vector<std::optional<record_v2::SlotId>> input_to_output_;
    // The variable's slots in the output schema, and those a node fills.
    record_v2::VariableLayout layout_;
    NodeSlots node_slots_;
    std::vector<std::pair<std::string, record_v2::SlotId>> hidden_fields_;  // layout_'s hidden properties
    eval::EvalContext ectx_;
    std::optional<types::Value> list_;  // the list being unwound
    types::HeldMemory held_;         // list_, charged to the query's memory budget while it is unwound
    std::size_t next_element_ = 0;
    record_v2::Record base_;            // the input record's slots, copied into every record of the list
};

// One record with no values, then the end.
class EmptyRowSlotIter final : public SlotRecordIter {
  public:
    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        is_done_ = false;
    }

  private:
    record_v2::RecordSchema schema_;
    bool is_done_ = false;
};

}  // namespace quillmere::cypher::iter_slot
