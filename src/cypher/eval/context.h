// EvalContext: what one run of the evaluator borrows and remembers. A run (one query, one constant fold) builds
// one context and passes it to every eval_expr call: the storage connection, the parameter map, the interface
// through which comprehensions, quantifiers and EXISTS reach the layers above, and per-node memos (function calls,
// list and map literals made of literals alone), so that nothing about an expression is lowered, rendered or
// built again for each row.
#pragma once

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
                                                                  const record_view::RecordView& row,
                                                                  EvalContext& context) = 0;
    // all/any/none/single(x IN list WHERE p): a Boolean or null.
    [[nodiscard]] virtual Result<types::Value> quantifier(const ast::ExprKindCases::Quantifier& expr,
                                                          const record_view::RecordView& row,
                                                          EvalContext& context) = 0;
    // [p = (a)-->(b) WHERE w | m]: a list.
    [[nodiscard]] virtual Result<types::Value> pattern_comprehension(
        const ast::ExprKindCases::PatternComprehension& expr, const record_view::RecordView& row,
        EvalContext& context) = 0;
    // EXISTS { patterns WHERE w }, and a bare pattern used as a predicate (one pattern, no WHERE): a Boolean.
    [[nodiscard]] virtual Result<types::Value> exists(std::span<const ast::Pattern> patterns,
                                                      const ast::Expr* where_clause,
                                                      const record_view::RecordView& row, EvalContext& context) = 0;
    // EXISTS { full statement }: a Boolean.
    [[nodiscard]] virtual Result<types::Value> exists_subquery(const ast::Statement& statement,
                                                               const record_view::RecordView& row,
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
    Result<types::Value> (*function)(std::span<const ast::Expr> args, const record_view::RecordView& row,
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
    EvalContext(const EvalContext&) = delete;
    EvalContext& operator=(const EvalContext&) = delete;
    EvalContext(EvalContext&&) noexcept = default;
    EvalContext& operator=(EvalContext&&) noexcept = default;

    storage::sqlite::Connection* conn() const { return conn_; }
    const types::PropertyMap* params() const { return params_; }
    SubqueryEvaluator* subqueries() const { return subqueries_; }
    regex_cache::RegexCache* regexes() const { return regexes_; }
    // The statement's clock (borrowed; null outside a statement, where each clock function reads the system
    // clock when called). It must outlive the context.
    const QueryClock* clock() const { return clock_; }
    void set_clock(const QueryClock* clock) { clock_ = clock; }

    // The query's memory budget (borrowed; null: built values are not checked), set by the layer running the query.
    void set_memory(const types::MemoryBudget* memory) { memory_ = memory; }
    // Ok when a value of `bytes` (value_bytes) may be built: it fits in what the query's holders leave of the
    // budget. Else the budget's LimitExceeded "query memory" error, so a builder fails before it allocates; a
    // builder that grows a value piece by piece asks again with the size so far. Nothing is charged: a built
    // value is charged by the holder that keeps it (a sort, a group), and one evaluated per row is dropped.
    [[nodiscard]] Status check_built(std::uint64_t bytes) const {
        return memory_ != nullptr ? memory_->check(bytes) : ok_status();
    }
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
    };
    std::vector<Task>& tasks() { return tasks_; }
    std::vector<types::Value>& values() { return values_; }

  private:
    storage::sqlite::Connection* conn_;
    const types::PropertyMap* params_;
    SubqueryEvaluator* subqueries_;
    regex_cache::RegexCache* regexes_;
    const QueryClock* clock_ = nullptr;
    const types::MemoryBudget* memory_ = nullptr;
    std::unordered_map<const ast::ExprKindCases::FunctionCall*, std::unique_ptr<CallMemo>> call_memos_;
    std::unordered_map<const ast::Expr*, std::optional<types::Value>> constant_literals_;
    std::vector<Task> tasks_;
    std::vector<types::Value> values_;
};

}  // namespace quillmere::cypher::eval
