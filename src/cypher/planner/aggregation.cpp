/*
 * Splits projection items into grouping keys and aggregates, and rewrites expressions so that they
 * read the columns an Aggregate produces. The finders and collectors are thin callbacks over one
 * traversal, walk, whose Walker argument decides which nodes are entered and which are reported.
 * Splitting goes item by item and stops at the first bad aggregate argument, then checks the mixed
 * items once the whole key list is known. The rewrite picks aliases for its column names just as
 * the split does for its aggregates, so the two must change together. Collected pointers borrow
 * from the expression walked, while keys and aggregates are clones.
 */
#include "cypher/planner/aggregation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <string>
#include <utility>

#include "cypher/eval/column_name.h"
#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::helpers {

namespace {

using ast::Expr;
using ast::ExprKind;

// Looks at the top node alone: `count(*)` gives its call, `count(*) + 1` gives null although an
// aggregate sits inside. Callers pair it with is_aggregate_fn to tell the two apart.
const ExprKind::FunctionCall* aggregate_call(const Expr& expr) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    return (call != nullptr && parse_agg_name(call->name)) ? call : nullptr;
}

// What the shared traversal is walking for; the kinds it enters differ slightly per walker.
enum class Walker : std::uint8_t { IsAggregate, Extract, CollectCalls, Leaves, Nondeterministic };

// What the traversal reports to its walker.
enum class Event : std::uint8_t { AggregateCall, Leaf, RandCall };

// The expressions the traversal has taken from its work list, each with the position of its parent (-1 for
// the root), for a caller that must know the path to a node.
struct Visit {
    const Expr* expr;
    // An index into the `visits` vector, not a pointer, so it stays valid while that vector grows.
    std::int64_t parent;
};

// The shared traversal, on a heap work list, children left before right. `report` returns true to stop. The
// leaf walk needs `holders`, the nodes that hold an aggregate call (see aggregate_holders); `visits`, when
// given, records every node taken, the current one last when `report` runs.
template <class Report>
void walk(const Expr& root, Walker walker, Report&& report,
          const std::unordered_set<const Expr*>* holders = nullptr, std::vector<Visit>* visits = nullptr) {
    std::vector<Visit> stack{{&root, -1}};
    // Stays -1 when no `visits` is given, so parents mean something only to a caller that records
    // them.
    std::int64_t self = -1;
    // Children are pushed right to left, so they come off the stack left to right.
    auto push = [&stack, &self](const Expr& child) { stack.push_back({&child, self}); };
    while (!stack.empty()) {
        // Copied rather than referenced, because pop_back ends the element and the pushes below
        // may reallocate the stack.
        const Visit visit = stack.back();
        stack.pop_back();
        // Recorded before any report, and `self` is set before any push, so a callback finds its
        // own node last and children get the right parent index.
        if (visits != nullptr) {
            visits->push_back(visit);
            self = static_cast<std::int64_t>(visits->size()) - 1;
        }
        const Expr& expr = *visit.expr;
        const ExprKind& kind = expr.kind;
        if (const auto* op = kind.get_if<ExprKind::BinaryOp>()) {
            push(*op->right);
            push(*op->left);
        } else if (const auto* negation = kind.get_if<ExprKind::Not>()) {
            push(*negation->operand);
        } else if (const auto* is_null = kind.get_if<ExprKind::IsNull>()) {
            push(*is_null->operand);
        } else if (const auto* is_not_null = kind.get_if<ExprKind::IsNotNull>()) {
            push(*is_not_null->operand);
        } else if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            const bool is_aggregate = parse_agg_name(call->name).has_value();
            // The search for rand treats an aggregate as an ordinary call and goes on into its
            // arguments, so `sum(rand())` is found. A rand call itself is reported and not
            // entered.
            if (walker == Walker::Nondeterministic) {
                if (!is_aggregate && parser::equals_ignoring_ascii_case(call->name, "rand")) {
                    if (report(expr, Event::RandCall)) return;
                    continue;
                }
            } else if (is_aggregate) {
                // The leaf walk passes over an aggregate silently, the other walkers report it,
                // and none enters its arguments: of `sum(count(x))` only the sum is reported.
                if (walker != Walker::Leaves && report(expr, Event::AggregateCall)) return;
                continue;
            }
            for (auto arg = call->args.rbegin(); arg != call->args.rend(); ++arg) push(*arg);
        } else if (const auto* list = kind.get_if<ExprKind::List>()) {
            if (walker == Walker::Nondeterministic) continue;
            for (auto item = list->items.rbegin(); item != list->items.rend(); ++item) push(*item);
        } else if (const auto* map = kind.get_if<ExprKind::MapLiteral>()) {
            if (walker == Walker::Nondeterministic) continue;
            for (auto entry = map->entries.rbegin(); entry != map->entries.rend(); ++entry) push(entry->second);
        } else if (const auto* comprehension = kind.get_if<ExprKind::ListComprehension>()) {
            if (walker == Walker::Nondeterministic) continue;
            push(*comprehension->list_expr);
        } else if (const auto* quantifier = kind.get_if<ExprKind::Quantifier>()) {
            if (walker == Walker::Nondeterministic) continue;
            // Pushed before the list expression, so calls in the list are collected ahead of those
            // in the predicate.
            if (walker == Walker::CollectCalls) push(*quantifier->predicate);
            push(*quantifier->list_expr);
        } else if (kind.is<ExprKind::Literal>() || kind.is<ExprKind::Parameter>() || kind.is<ExprKind::Star>()) {
            // Constants need no grouping key, which is why `count(*) + 1` yields no leaf and is
            // accepted without any key.
            continue;
        } else if (kind.is<ExprKind::Index>() || kind.is<ExprKind::Slice>() || kind.is<ExprKind::DotAccess>() ||
                   kind.is<ExprKind::Case>()) {
            // A subscript, slice, key access or CASE without an aggregate inside stays one leaf, as written.
            if (walker == Walker::Leaves && (holders == nullptr || !holders->contains(&expr))) {
                if (report(expr, Event::Leaf)) return;
                continue;
            }
            // The leaf walk gets here only for a node that holds an aggregate.
            // `collect(n.name)[0]` is entered and yields no leaf, while `xs[0]` was already
            // reported whole and has to match a key as a whole.
            if (const auto* index = kind.get_if<ExprKind::Index>()) {
                push(*index->index);
                push(*index->expr);
            } else if (const auto* slice = kind.get_if<ExprKind::Slice>()) {
                if (slice->end) push(**slice->end);
                if (slice->start) push(**slice->start);
                push(*slice->expr);
            } else if (const auto* access = kind.get_if<ExprKind::DotAccess>()) {
                push(*access->expr);
            } else if (const auto* case_expr = kind.get_if<ExprKind::Case>()) {
                // Pushed back to front: `CASE x WHEN a THEN b ELSE d END` comes off the stack as
                // x, a, b, d.
                if (case_expr->default_expr) push(**case_expr->default_expr);
                for (auto alt = case_expr->alternatives.rbegin(); alt != case_expr->alternatives.rend(); ++alt) {
                    push(*alt->second);
                    push(*alt->first);
                }
                if (case_expr->operand) push(**case_expr->operand);
            }
        } else if (walker == Walker::Leaves) {
            // Property, Variable, HasLabel, the pattern kinds and subqueries.
            if (report(expr, Event::Leaf)) return;
        }
    }
}

// Every node of `root` on a path from it to an aggregate call that is_aggregate_fn reaches. One pass: each
// call marks its ancestors up to the first one already marked.
std::unordered_set<const Expr*> aggregate_holders(const Expr& root) {
    std::vector<Visit> visits;
    std::unordered_set<const Expr*> holders;
    walk(
        root, Walker::IsAggregate,
        [&visits, &holders](const Expr&, Event) {
            // The insert both marks a node and tests it. In `count(a) + count(b)` the visits are
            // the sum (0), count(a) (1) and count(b) (2): the first call marks 1 and 0, the second
            // marks 2 and stops at 0, whose ancestors are marked already.
            for (std::int64_t at = static_cast<std::int64_t>(visits.size()) - 1;
                 at >= 0 && holders.insert(visits[static_cast<std::size_t>(at)].expr).second;
                 at = visits[static_cast<std::size_t>(at)].parent) {
            }
            // The walk must not stop early, since each reached call adds its own path.
            return false;
        },
        nullptr, &visits);
    return holders;
}

// Whether `expr` mentions, anywhere, a name that an enclosing comprehension body rebinds: replacing it then
// would read the outer value where the body means its own.
bool mentions_any_bound(const Expr& expr, const expr_walk::BoundNames& bound) {
    if (bound.empty()) return false;
    return expr_walk::any_expr(expr, [&bound](const Expr& at) {
        if (const auto* variable = at.kind.get_if<ExprKind::Variable>()) return bound.contains(variable->name);
        if (const auto* property = at.kind.get_if<ExprKind::Property>()) return bound.contains(property->variable);
        if (const auto* label = at.kind.get_if<ExprKind::HasLabel>()) return bound.contains(label->variable);
        return false;
    });
}

}  // namespace

std::optional<ir::AggregateFunction> parse_agg_name(std::string_view name) {
    using F = ir::AggregateFunction;
    // The array size comes from ir::kAggregateFunctionCount. Too many rows fail to compile, but
    // too few do not: the leftover entries would hold an empty name, so a new function needs its
    // row here. Names are compared whole, which keeps "stdev" and "stdevp" apart.
    static constexpr std::array<std::pair<std::string_view, F>, ir::kAggregateFunctionCount> kNames{{
        {"count", F::Count},
        {"sum", F::Sum},
        {"avg", F::Avg},
        {"min", F::Min},
        {"max", F::Max},
        {"collect", F::Collect},
        {"percentiledisc", F::PercentileDisc},
        {"percentilecont", F::PercentileCont},
        {"stdev", F::StDev},
        {"stdevp", F::StDevP},
    }};
    for (const auto& [text, function] : kNames) {
        if (parser::equals_ignoring_ascii_case(name, text)) return function;
    }
    return std::nullopt;
}

bool is_aggregate_fn(const Expr& expr) {
    bool found = false;
    // The assignment records the hit and, being true, also ends the walk at the first aggregate.
    walk(expr, Walker::IsAggregate, [&found](const Expr&, Event) { return found = true; });
    return found;
}

bool any_item_aggregates(std::span<const ast::ReturnItem> items) {
    return std::any_of(items.begin(), items.end(),
                       [](const ast::ReturnItem& item) { return is_aggregate_fn(item.expr); });
}

// The expression must be a FunctionCall, as its kind is read without a test. Arguments after the
// second are not carried over, and the Count fallback is reached only if the name is no
// aggregate's.
ir::AggregateExpr aggregate_of_call(const Expr& call_expr, std::optional<std::string> alias) {
    const auto& call = call_expr.kind.get<ExprKind::FunctionCall>();
    // Initialised by position, so the order here must follow the fields of ir::AggregateExpr.
    ir::AggregateExpr aggregate{
        call.args.empty() ? Expr(ExprKind::Star{}) : call.args[0].clone(),
        std::move(alias),
        call.args.size() >= 2 ? std::optional<Expr>(call.args[1].clone()) : std::nullopt,
        call.name,
        call.original_text,
        call.distinct,
        parse_agg_name(call.name).value_or(ir::AggregateFunction::Count),
    };
    return aggregate;
}

// Repeats are kept: `count(*) + count(*)` appends two equal aggregates.
void extract_nested_aggregates(const Expr& expr, std::vector<ir::AggregateExpr>& aggregates) {
    walk(expr, Walker::Extract, [&aggregates](const Expr& call, Event) {
        aggregates.push_back(aggregate_of_call(call, std::nullopt));
        return false;
    });
}

void collect_aggregate_calls(const Expr& expr, std::vector<const Expr*>& calls) {
    walk(expr, Walker::CollectCalls, [&calls](const Expr& call, Event) {
        calls.push_back(&call);
        return false;
    });
}

// Two passes over the same tree, because holders are matched by node address. For `xs[0] +
// collect(n.b)[0]` the holders are the sum, the second subscript and the collect call, so the only
// leaf is `xs[0]`.
void collect_non_aggregate_leaves(const Expr& expr, std::vector<const Expr*>& leaves) {
    const std::unordered_set<const Expr*> holders = aggregate_holders(expr);
    walk(
        expr, Walker::Leaves,
        [&leaves](const Expr& leaf, Event) {
            leaves.push_back(&leaf);
            return false;
        },
        &holders);
}

bool contains_nondeterministic_fn(const Expr& expr) {
    bool found = false;
    walk(expr, Walker::Nondeterministic, [&found](const Expr&, Event) { return found = true; });
    return found;
}

Result<SplitAggregates> split_aggregates(std::span<const ast::ReturnItem> items) {
    SplitAggregates split;
    // Mixed items wait until all keys are known, since a key may follow its use: `n.a + count(*),
    // n.a` is valid. The pointers borrow from `items`.
    std::vector<const ast::ReturnItem*> mixed;
    for (const ast::ReturnItem& item : items) {
        if (const auto* call = aggregate_call(item.expr)) {
            // A separate loop from the next one, so that a nested aggregate in a later argument is
            // still reported ahead of a rand in an earlier one.
            for (const Expr& arg : call->args) {
                if (is_aggregate_fn(arg)) return messages::nested_aggregation();
            }
            for (const Expr& arg : call->args) {
                if (contains_nondeterministic_fn(arg)) return messages::nondeterministic_in_aggregate();
            }
            split.aggregates.push_back(aggregate_of_call(item.expr, item.alias));
            continue;
        }
        // Appends nothing for an item without aggregates, so it can run before the test that sorts
        // the item into mixed or key.
        extract_nested_aggregates(item.expr, split.aggregates);
        if (is_aggregate_fn(item.expr)) {
            mixed.push_back(&item);
        } else {
            split.keys.push_back(item.expr.clone());
        }
    }
    for (const ast::ReturnItem* item : mixed) {
        std::vector<const Expr*> leaves;
        collect_non_aggregate_leaves(item->expr, leaves);
        for (const Expr* leaf : leaves) {
            bool is_key = false;
            // Without any key, a single leaf is enough to fail the split.
            for (const Expr& key : split.keys) is_key = is_key || key == *leaf;
            if (!is_key) return messages::mixed_aggregation();
        }
    }
    return split;
}

Expr replace_grouped_subexprs(const Expr& expr, std::span<const ast::ReturnItem> items) {
    // What the Aggregate over `items` produces: each grouping key and each aggregate call, with its column.
    struct Column {
        const Expr* expr;
        std::string name;
    };
    std::vector<Column> columns;
    for (const ast::ReturnItem& item : items) {
        if (aggregate_call(item.expr) != nullptr) {
            // The item's alias goes into the column name here, as it does in split_aggregates; a
            // nested call below passes none in both places.
            columns.push_back({&item.expr, ir::agg_col_name(aggregate_of_call(item.expr, item.alias))});
        } else if (is_aggregate_fn(item.expr)) {
            walk(item.expr, Walker::Extract, [&columns](const Expr& call, Event) {
                columns.push_back({&call, ir::agg_col_name(aggregate_of_call(call, std::nullopt))});
                return false;
            });
        } else {
            // A key's column takes its name from the expression even when the item has an alias.
            columns.push_back({&item.expr, eval::column_name::expr_to_column_name(item.expr)});
        }
    }
    // Only this copy is rewritten; `columns` points into `items`, so replacements cannot disturb
    // later comparisons.
    Expr out = expr.clone();
    expr_walk::rewrite_in_place(
        out, expr_walk::Rewriter{[&columns](Expr& node, const expr_walk::BoundNames& bound) {
                                     // The first equal column wins: with `count(*) AS a, count(*)
                                     // AS b`, a `count(*)` in the expression reads a.
                                     for (const Column& column : columns) {
                                         if (!(*column.expr == node)) continue;
                                         // With key `x`, the body of `[x IN xs | x + 1]` keeps its
                                         // own x, while an x outside the body is replaced.
                                         if (mentions_any_bound(node, bound)) continue;
                                         node = Expr(ExprKind::Variable{column.name});
                                         return false;
                                     }
                                     return true;
                                 },
                                 {}});
    return out;
}

}  // namespace quillmere::cypher::planner::helpers
