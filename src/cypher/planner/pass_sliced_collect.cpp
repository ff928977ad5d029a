// A list collected from every row and then only read through its first k elements needs only the first k rows
// that give it an element: `collect(e)` without grouping keys, the aggregation's one aggregate, whose list is read
// nowhere but as `list[a..b]` or `list[i]` with literal bounds (a, b, i >= 0; k the largest b or i + 1), gets a
// LIMIT k under it, over a filter `e IS NOT NULL` (collect() leaves nulls out) where e may be null. The rows keep
// their order, so the list's first k elements are the same; over sorted rows the sort under a LIMIT is a top-k.
// Where the input writes, or the list is read any other way (whole, by size(), by a negative or computed bound,
// under a `*`, in an EXISTS { } statement), the aggregation stays as it is.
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

// The leading elements the operators of `plan`, but `aggregate` and those below it, read of the list named
// `list`; none when some read needs more (or a `*` hands the list on whole).
std::optional<std::uint64_t> leading_part_read(LogicalOp& plan, const LogicalOp& aggregate, const std::string& list) {
    std::uint64_t wanted = 0;
    bool seen = false;
    std::vector<LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        LogicalOp* op = pending.back();
        pending.pop_back();
        if (op == &aggregate) continue;
        if (const auto* project = op->get_if<ir::Project>()) {
            const bool star = std::any_of(project->items.begin(), project->items.end(), [](const ast::ReturnItem& item) {
                return item.expr.kind.is<ExprKind::Star>();
            });
            if (star) return std::nullopt;
        }
        if (op->kind() == ir::OpKind::Call) return std::nullopt;
        std::vector<const Expr*> roots;
        bool statement = false;
        auto collect = [&roots](const Expr& expr) { roots.push_back(&expr); };
        auto on_statement = [&statement](const ast::Statement&) { statement = true; };
        std::visit([&](const auto& payload) { expr_walk::each_child(payload, collect, on_statement); }, op->payload());
        if (statement) return std::nullopt;
        // Only read here; the walk is the in-place one, which changes nothing when its visit changes nothing.
        for (const Expr* root : roots) {
            if (!only_leading_reads(const_cast<Expr&>(*root), list, wanted, seen)) return std::nullopt;
        }
        for (LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    if (!seen) return std::nullopt;  // read under a name not known here
    return wanted;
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

}  // namespace sliced_collect

void sliced_collect_as_limit(ir::LogicalOp& plan) {
    std::vector<ir::LogicalOp*> aggregates;
    post_order(plan, [&aggregates](ir::LogicalOp& op) {
        if (op.kind() == ir::OpKind::Aggregate) aggregates.push_back(&op);
    });
    for (ir::LogicalOp* op : aggregates) sliced_collect::limit_collect(plan, *op);
    post_order(plan, [](ir::LogicalOp&) {});  // refreshes the heights
}

}  // namespace quillmere::cypher::planner::passes
