// A list collected from every row and then only read through its first k elements needs only the first k rows
// that give it an element: `collect(e)` without grouping keys, the aggregation's one aggregate, whose list is read
// nowhere but as `list[a..b]` or `list[i]` with literal bounds (a, b, i >= 0; k the largest b or i + 1), gets a
// LIMIT k under it, over a filter `e IS NOT NULL` (collect() leaves nulls out) where e may be null. The rows keep
// their order, so the list's first k elements are the same; over sorted rows the sort under a LIMIT is a top-k.
// Where the input writes, or the list is read any other way (whole, by size(), by a negative or computed bound,
// under a `*`, in an EXISTS { } statement), the aggregation stays as it is.
// A list collected from every row and read nowhere but by an UNWIND straight over its aggregation gives that UNWIND
// the rows themselves: `collect(e) ... UNWIND list AS v` is the projection `e AS v` of the rows where e is not null,
// in their order (over no row both give none), where the rows write nothing and nothing else reads the list.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace sliced_collect {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

// The value of a literal integer that is not negative; none for anything else.
std::optional<std::uint64_t> literal_count(const Expr& expr) {
    const auto* literal = expr.kind.get_if<ExprKind::Literal>();
    const auto* integer = literal == nullptr ? nullptr : literal->value.get_if<ast::LiteralValue::I64>();
    if (integer == nullptr || integer->value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(integer->value);
}

// Whether the reads of `root` need no more than a known leading part of the list named `list`; `wanted` holds the
// most elements any read so far needs, `seen` whether there was one.
bool only_leading_reads(Expr& root, const std::string& list, std::uint64_t& wanted, bool& seen) {
    bool whole = false;
    // The list is read by its name, or, in a projection over the aggregation, as the call that gives it.
    const auto is_list = [&list, &seen](const Expr& expr, const expr_walk::BoundNames& bound) {
        const std::string* name = bare_variable(expr);
        const bool read = (name != nullptr && *name == list && !bound.contains(list)) ||
                          (expr.kind.is<ExprKind::FunctionCall>() &&
                           eval::column_name::expr_to_column_name(expr) == list);
        seen = seen || read;
        return read;
    };
    const expr_walk::Rewriter rewriter{
        [&](Expr& expr, const expr_walk::BoundNames& bound) {
            if (whole) return false;
            if (expr.kind.is<ExprKind::ExistsSubquery>()) {
                whole = true;  // its statement may read the list in any way
                return false;
            }
            if (const auto* slice = expr.kind.get_if<ExprKind::Slice>(); slice != nullptr && is_list(*slice->expr, bound)) {
                const std::optional<std::uint64_t> start =
                    slice->start ? literal_count(**slice->start) : std::optional<std::uint64_t>{0};
                const std::optional<std::uint64_t> end =
                    slice->end ? literal_count(**slice->end) : std::optional<std::uint64_t>{};
                if (!start || !end) {
                    whole = true;
                } else {
                    wanted = std::max(wanted, *end);
                }
                return false;
            }
            if (const auto* index = expr.kind.get_if<ExprKind::Index>(); index != nullptr && is_list(*index->expr, bound)) {
                const std::optional<std::uint64_t> at = literal_count(*index->index);
                if (!at || *at == UINT64_MAX) {
                    whole = true;
                } else {
                    wanted = std::max(wanted, *at + 1);
                }
                return false;
            }
            if (is_list(expr, bound)) whole = true;
            if (const auto* property = expr.kind.get_if<ExprKind::Property>();
                property != nullptr && property->variable == list && !bound.contains(list)) {
                whole = true;
            }
            return !whole;
        },
        [&](std::optional<std::string>& variable, const expr_walk::BoundNames& bound) {
            if (variable == list && !bound.contains(list)) whole = true;
        }};
    expr_walk::rewrite_in_place(root, rewriter);
    return !whole;
}

// What the operators of `plan`, but `skipped` and those below it, read of the list named `list`.
struct ListReads {
    bool is_whole = false;     // some read needs the list whole, or may (a `*`, a call, an EXISTS { } statement)
    bool seen = false;         // some read names it
    std::uint64_t wanted = 0;  // the most leading elements a read needs
};
ListReads list_reads(LogicalOp& plan, const LogicalOp& skipped, const std::string& list) {
    ListReads reads;
    std::vector<LogicalOp*> pending{&plan};
    while (!pending.empty() && !reads.is_whole) {
        LogicalOp* op = pending.back();
        pending.pop_back();
        if (op == &skipped) continue;
        if (const auto* project = op->get_if<ir::Project>()) {
            reads.is_whole = std::any_of(project->items.begin(), project->items.end(),
                                         [](const ast::ReturnItem& item) { return item.expr.kind.is<ExprKind::Star>(); });
        }
        std::vector<const Expr*> roots;
        bool statement = false;
        auto collect = [&roots](const Expr& expr) { roots.push_back(&expr); };
        auto on_statement = [&statement](const ast::Statement&) { statement = true; };
        std::visit([&](const auto& payload) { expr_walk::each_child(payload, collect, on_statement); }, op->payload());
        reads.is_whole = reads.is_whole || statement || op->kind() == ir::OpKind::Call;
        // Only read here; the walk is the in-place one, which changes nothing when its visit changes nothing.
        for (const Expr* root : roots) {
            if (!reads.is_whole && !only_leading_reads(const_cast<Expr&>(*root), list, reads.wanted, reads.seen)) {
                reads.is_whole = true;
            }
        }
        for (LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return reads;
}

// The leading elements the operators of `plan`, but `aggregate` and those below it, read of the list named
// `list`; none when some read needs more (or a `*` hands the list on whole).
std::optional<std::uint64_t> leading_part_read(LogicalOp& plan, const LogicalOp& aggregate, const std::string& list) {
    const ListReads reads = list_reads(plan, aggregate, list);
    if (reads.is_whole || !reads.seen) return std::nullopt;  // not seen: read under a name not known here
    return reads.wanted;
}

// Whether `expr` is never null on the rows of `input`: a literal list or map, a literal other than null, or a node
// or relationship every row binds.
bool never_null(const LogicalOp& input, const Expr& expr) {
    const ExprKind& kind = expr.kind;
    if (kind.is<ExprKind::List>() || kind.is<ExprKind::MapLiteral>()) return true;
    if (const auto* literal = kind.get_if<ExprKind::Literal>()) return !literal->value.is<ast::LiteralValue::Null>();
    if (const std::string* name = bare_variable(expr)) {
        const Binding binding = binding_of(input, *name);
        return !binding.optional && (binding.as == BoundAs::Node || binding.as == BoundAs::Relationship);
    }
    return false;
}

void limit_collect(LogicalOp& plan, LogicalOp& op) {
    auto* aggregate = op.get_if<ir::Aggregate>();
    if (aggregate == nullptr || !aggregate->group_keys.empty() || aggregate->aggregates.size() != 1) return;
    const ir::AggregateExpr& collect = aggregate->aggregates.front();
    if (collect.function != ir::AggregateFunction::Collect || collect.distinct || collect.second_arg) return;
    if (!ir::is_read_only(*aggregate->input)) return;
    const std::optional<std::uint64_t> wanted = leading_part_read(plan, op, ir::agg_col_name(collect));
    if (!wanted) return;
    // Two operators more under the aggregation: the plan must have room for them.
    if (plan.height() + 2 > ir::kMaxPlanDepth) return;
    ir::OpPtr input = std::move(aggregate->input);
    if (!never_null(*input, collect.arg)) {
        Expr present(ExprKind::IsNotNull{ast::Box<Expr>(collect.arg.clone())});
        Result<ir::OpPtr> filtered = LogicalOp::make(ir::Filter{std::move(input), std::move(present)});
        if (!filtered.ok()) throw InternalError("a filter under a sliced collect made the plan too tall");
        input = std::move(filtered).value();
    }
    Result<ir::OpPtr> limited = LogicalOp::make(ir::Limit{std::move(input), *wanted});
    if (!limited.ok()) throw InternalError("a LIMIT under a sliced collect made the plan too tall");
    aggregate->input = std::move(limited).value();
}

// The one collect(e) of an aggregation without keys over rows that write nothing, when `op` is the UNWIND of its
// list straight over it; null otherwise.
const ir::AggregateExpr* unwound_collect(const LogicalOp& op) {
    const auto* unwind = op.get_if<ir::Unwind>();
    const auto* aggregate = unwind == nullptr ? nullptr : unwind->input->get_if<ir::Aggregate>();
    if (aggregate == nullptr || !aggregate->group_keys.empty() || aggregate->aggregates.size() != 1) return nullptr;
    const ir::AggregateExpr& collect = aggregate->aggregates.front();
    if (collect.function != ir::AggregateFunction::Collect || collect.distinct || collect.second_arg) return nullptr;
    const std::string* unwound = bare_variable(unwind->expr);
    if (unwound == nullptr || *unwound != ir::agg_col_name(collect) || !ir::is_read_only(*aggregate->input)) {
        return nullptr;
    }
    return &collect;
}

void unwind_rows(LogicalOp& plan, LogicalOp& op) {
    const ir::AggregateExpr* collect = unwound_collect(op);
    if (collect == nullptr) return;
    const ListReads reads = list_reads(plan, op, ir::agg_col_name(*collect));
    if (reads.is_whole || reads.seen) return;
    auto& unwind = *op.get_if<ir::Unwind>();
    auto& aggregate = *unwind.input->get_if<ir::Aggregate>();
    Expr value = aggregate.aggregates.front().arg.clone();
    ir::OpPtr rows = std::move(aggregate.input);
    // Never taller than the UNWIND over the aggregation it replaces.
    if (!never_null(*rows, value)) {
        Expr present(ExprKind::IsNotNull{ast::Box<Expr>(value.clone())});
        Result<ir::OpPtr> filtered = LogicalOp::make(ir::Filter{std::move(rows), std::move(present)});
        if (!filtered.ok()) throw InternalError("a filter in place of a collect made the plan taller");
        rows = std::move(filtered).value();
    }
    std::vector<ast::ReturnItem> items;
    items.push_back(ast::ReturnItem{std::move(value), unwind.variable});
    op.payload() = ir::Project{std::move(rows), std::move(items), false, {}};
}

}  // namespace sliced_collect

namespace {

// Changes each operator of `kind` in `plan` by `change`, all listed before the first change, then refreshes the
// heights.
template <class Change>
void change_each(ir::LogicalOp& plan, ir::OpKind kind, const Change& change) {
    std::vector<ir::LogicalOp*> found;
    post_order(plan, [&found, kind](ir::LogicalOp& op) {
        if (op.kind() == kind) found.push_back(&op);
    });
    for (ir::LogicalOp* op : found) change(plan, *op);
    post_order(plan, [](ir::LogicalOp&) {});
}

}  // namespace

void sliced_collect_as_limit(ir::LogicalOp& plan) {
    change_each(plan, ir::OpKind::Aggregate, sliced_collect::limit_collect);
}

void unwound_collect_as_rows(ir::LogicalOp& plan) {
    change_each(plan, ir::OpKind::Unwind, sliced_collect::unwind_rows);
}

}  // namespace quillmere::cypher::planner::passes
