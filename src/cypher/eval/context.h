// EvalContext: what one run of the evaluator borrows and remembers. A run (one query, one constant fold) builds
// one context and passes it to every eval_expr call: the storage connection, the parameter map, the interface
// through which comprehensions, quantifiers and EXISTS reach the layers above, and per-node memos (function calls,
// list and map literals made of literals alone), so that nothing about an expression is lowered, rendered or
// built again for each row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/query_clock.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

namespace regex_cache {
class RegexCache;
}

class EvalContext;

// The expression kinds that iterate over a list or plan and run a sub-pattern. The evaluator never includes the
// planner or the executor; the layer that can run them implements this interface and hands it down. Every
// method gets the current row and the same context; it may call eval_expr again (re-entrancy is allowed).
class SubqueryEvaluator {
  public:
    virtual ~SubqueryEvaluator() = default;

    // [x IN list WHERE f | m]: a list.
    [[nodiscard]] virtual Result<types::Value> list_comprehension(const ast::ExprKindCases::ListComprehension& expr,
                                                                  const record::RecordView& row,
                                                                  EvalContext& context) = 0;
    // all/any/none/single(x IN list WHERE p): a Boolean or null.
    [[nodiscard]] virtual Result<types::Value> quantifier(const ast::ExprKindCases::Quantifier& expr,
                                                          const record::RecordView& row,
                                                          EvalContext& context) = 0;
    // [p = (a)-->(b) WHERE w | m]: a list.
    [[nodiscard]] virtual Result<types::Value> pattern_comprehension(
        const ast::ExprKindCases::PatternComprehension& expr, const record::RecordView& row,
        EvalContext& context) = 0;
    // size([p = (a)-->(b) WHERE w | m]): the number of the comprehension's matches, an integer, as the size of
    // its list would be, with no list built. The mapping is evaluated for every match all the same (its error is
    // the count's), but no element is kept.
    [[nodiscard]] virtual Result<types::Value> pattern_count(const ast::ExprKindCases::PatternComprehension& expr,
                                                             const record::RecordView& row, EvalContext& context) = 0;
    // EXISTS { patterns WHERE w }, and a bare pattern used as a predicate (one pattern, no WHERE): a Boolean.
    [[nodiscard]] virtual Result<types::Value> exists(std::span<const ast::Pattern> patterns,
                                                      const ast::Expr* where_clause,
                                                      const record::RecordView& row, EvalContext& context) = 0;
    // EXISTS { full statement }: a Boolean.
    [[nodiscard]] virtual Result<types::Value> exists_subquery(const ast::Statement& statement,
                                                               const record::RecordView& row,
                                                               EvalContext& context) = 0;
};

// What the call frame works out once per FunctionCall node: how the name resolves and, for an aggregate, the
// column its value is read back from.
struct CallMemo {
    enum class Arm : std::uint8_t {
        Empty,      // the empty name: null
        Unknown,    // not one of the known names: null
        Aggregate,  // read back from the row, else null
        Function,   // a built-in function's own arm
        Temporal,   // a temporal or duration function's own arm
    };
    Arm arm = Arm::Unknown;
    std::string lowered;              // the name with ASCII A-Z lowered
    bool checks_deleted = false;      // keys, labels, properties: refused on a deleted entity
    std::string read_back_column;     // Aggregate only: the column name of the call rebuilt without DISTINCT
    // Function and Temporal: the arm that runs the call, null while its family has not built it.
    Result<types::Value> (*function)(std::span<const ast::Expr> args, const record::RecordView& row,
                                     EvalContext& context) = nullptr;
};

// One run's evaluation state: everything of the statement the evaluator reads arrives here, never through
// per-thread or global state. Borrowed pieces must outlive the context; expressions evaluated with it must
// outlive it too (memos are keyed by node address). One thread at a time; not copyable (memos and the work
// lists belong to one run), movable.
class EvalContext {
  public:
    // `conn` may be null where no storage is at hand (constant folding): a node read then counts as a failed
    // read. `params` may be null (no parameters given). `subqueries` may be null: the kinds it serves then fail
    // with an internal "not built" error. `regexes` is the statement's compiled-pattern cache; null: each `=~`
    // compiles its pattern for that one match.
    EvalContext(storage::sqlite::Connection* conn, const types::PropertyMap* params,
                SubqueryEvaluator* subqueries = nullptr, regex_cache::RegexCache* regexes = nullptr)
        : conn_(conn), params_(params), subqueries_(subqueries), regexes_(regexes) {}
    // The same with the parameter map read through `*params_slot` at each use (the slot borrowed, outliving the
    // context): a holder that runs the same contexts again may point the slot at each run's map in place of
    // copying that map into one it keeps.
    EvalContext(storage::sqlite::Connection* conn, const types::PropertyMap* const* params_slot,
                SubqueryEvaluator* subqueries, regex_cache::RegexCache* regexes)
        : conn_(conn), params_(nullptr), params_slot_(params_slot), subqueries_(subqueries), regexes_(regexes) {}
    EvalContext(const EvalContext&) = delete;
    EvalContext& operator=(const EvalContext&) = delete;
    EvalContext(EvalContext&&) noexcept = default;
    EvalContext& operator=(EvalContext&&) noexcept = default;

    storage::sqlite::Connection* conn() const { return conn_; }
    const types::PropertyMap* params() const { return params_slot_ != nullptr ? *params_slot_ : params_; }
    SubqueryEvaluator* subqueries() const { return subqueries_; }
    regex_cache::RegexCache* regexes() const { return regexes_; }
    // The statement's clock (borrowed; null outside a statement, where each clock function reads the system
    // clock when called). It must outlive the context.
    const QueryClock* clock() const { return clock_; }
    void set_clock(const QueryClock* clock) { clock_ = clock; }

    // The query's memory budget (borrowed; null: built values are not counted), set by the layer running the
    // query. What the context counted against an earlier budget is given back to it.
    void set_memory(types::MemoryBudget* memory) {
        memory_ = memory;
        built_ = types::HeldMemory(memory);
    }

    // Values built. Every string, list, map and path the evaluator builds is charged to the query's budget as it
    // is built, into this context's count, so that what one row holds at once counts together: the row's items
    // and the values a running expression holds (both sides of a `+`, the list a comprehension fills and the
    // temporaries of its elements). A step that drops the values built under it keeps only its result counted
    // (settle_built), so the count follows what is alive, not everything ever built. The count is given back
    // whole when an evaluation starts at the top (EvalScope), unless the context holds rows (hold_rows): its
    // operator then gives it back when its row moves on (release_built). The count lives in a const context's
    // bookkeeping: builders that read the context as const still charge it. Without a budget nothing counts.

    // Ok when a value of `bytes` (value_bytes) fits beside what the query holds, built values included, charging
    // nothing: for a builder about to allocate that charges as it fills. Else the budget's LimitExceeded
    // "query memory" error.
    [[nodiscard]] Status check_built(std::uint64_t bytes) const {
        return memory_ != nullptr ? memory_->check(bytes) : ok_status();
    }
    // Counts `bytes` more of built values; on failure nothing more and the budget's error.
    [[nodiscard]] Status charge_built(std::uint64_t bytes) const { return built_.grow(bytes); }
    // Whether built values are counted: a budget is set.
    bool counts_built() const { return memory_ != nullptr; }
    // The bytes this context counts now: a mark to settle to later (0 without a budget).
    std::uint64_t built() const { return built_.held(); }
    // Makes the count `mark` plus `bytes`: what was counted past the mark is dropped and a value of `bytes` is
    // counted in its place. Fails, counting what it counted before, with the budget's error when that grows
    // past the cap.
    [[nodiscard]] Status rebase_built(std::uint64_t mark, std::uint64_t bytes) const;
    // A step that built something past `mark` and keeps only `result`: the count becomes `mark` plus the
    // result's bytes when it owns built memory (a string, list, map or path). Nothing when nothing was counted
    // past the mark, so a step that only reads costs a comparison.
    [[nodiscard]] Status settle_built(std::uint64_t mark, const types::Value& result) const {
        return built() == mark ? ok_status() : keep_built(mark, result);
    }
    // The same for a step that built `result` itself: its bytes are counted even when nothing was before. Both
    // fail with the budget's error, or with Interrupted when a poll, every few thousand values of a long list
    // measured, finds the statement asked to stop.
    [[nodiscard]] Status keep_built(std::uint64_t mark, const types::Value& result) const;
    // Gives back what was counted past `mark`.
    void drop_built(std::uint64_t mark) const { built_.shrink(built_.held() - std::min(mark, built_.held())); }
    // Gives back everything this context counts: its row moved on.
    void release_built() const { built_.reset(); }
    // Whether the count lasts across top-level evaluations until release_built, for an operator whose row holds
    // several evaluated items at once (a projection).
    void hold_rows(bool holds) { holds_rows_ = holds; }

    // Where a long list the evaluation drops goes to be freed off the statement's path: the budget's reclaimer
    // (null without a budget or reclaimer: freed in place). See types::free_large.
    types::Reclaimer* reclaimer() const { return memory_ != nullptr ? memory_->reclaimer() : nullptr; }
    // The connection's interrupt poll (ok without a connection), for the evaluator's loops over long lists.
    [[nodiscard]] Status poll_interrupt() const { return conn_ != nullptr ? conn_->poll_interrupt() : ok_status(); }

    // The memo of a call node, worked out on first use. The reference stays valid for the context's lifetime.
    const CallMemo& call_memo(const ast::ExprKindCases::FunctionCall& call);

    // List and map literals made of literals alone, by node: the value built at first use, or nothing for a
    // node found not to be one. Values stay where they are for the context's lifetime.
    std::unordered_map<const ast::Expr*, std::optional<types::Value>>& constant_literals() {
        return constant_literals_;
    }

    // The evaluator's work lists, reused across calls so that steady-state evaluation allocates nothing. Each
    // evaluation uses only the entries above the sizes it found on entry and leaves those sizes as it found
    // them, so nested evaluations share the lists safely.
    struct Task {
        const ast::Expr* expr;
        std::uint32_t stage;
        std::uint64_t built_mark;  // built() when the task was scheduled
    };
    std::vector<Task>& tasks() { return tasks_; }
    std::vector<types::Value>& values() { return values_; }

  private:
    friend class EvalScope;

    storage::sqlite::Connection* conn_;
    const types::PropertyMap* params_;
    const types::PropertyMap* const* params_slot_ = nullptr;  // when set, read in place of params_
    SubqueryEvaluator* subqueries_;
    regex_cache::RegexCache* regexes_;
    const QueryClock* clock_ = nullptr;
    types::MemoryBudget* memory_ = nullptr;
    mutable types::HeldMemory built_;  // values built, counted against memory_
    std::uint32_t depth_ = 0;          // evaluations of this context running (EvalScope)
    bool holds_rows_ = false;
    std::unordered_map<const ast::ExprKindCases::FunctionCall*, std::unique_ptr<CallMemo>> call_memos_;
    std::unordered_map<const ast::Expr*, std::optional<types::Value>> constant_literals_;
    std::vector<Task> tasks_;
    std::vector<types::Value> values_;
};

// One evaluation of a context, from an entry point (eval_expr, a bound expression): at the top, unless the
// context holds rows, it gives back what the previous top-level evaluation counted, whose result its caller has
// used by now or keeps as a holder charging it; nested ones leave the count to their caller. The context must
// outlive it; scopes nest strictly.
class EvalScope {
  public:
    explicit EvalScope(EvalContext& context) : context_(context) {
        if (context.depth_++ == 0 && !context.holds_rows_ && context.built_.held() != 0) context.built_.reset();
        mark_ = context.built();
    }
    ~EvalScope() { --context_.depth_; }
    EvalScope(const EvalScope&) = delete;
    EvalScope& operator=(const EvalScope&) = delete;

    // Keeps only `result` of what this evaluation counted (EvalContext::settle_built).
    [[nodiscard]] Status settle(const types::Value& result) const { return context_.settle_built(mark_, result); }
    // Gives back what this evaluation counted so far (a first try whose work is redone).
    void drop() const { context_.drop_built(mark_); }

  private:
    EvalContext& context_;
    std::uint64_t mark_ = 0;
};

}  // namespace quillmere::cypher::eval
