// Filter pushdown: each conjunct of a Filter moves down the plan to just above the operator that binds the last
// name it reads, so that it drops rows before they are joined, expanded or unwound, and lands where a seek can
// take it. It passes a projection by reading the expressions the projection gives in place of their names, and
// goes to whichever side of a join holds what it reads.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/pass_index_seek.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using Names = validation::Scope;

bool intersects(const Names& a, const Names& b) {
    for (const std::string& name : a) {
        if (b.contains(name)) return true;
    }
    return false;
}

// The name of a projection item, or nothing for an unnamed computed item (whose column no conjunct reads by name).
const std::string* item_name(const ast::ReturnItem& item) {
    if (item.alias) return &*item.alias;
    if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) return &variable->name;
    return nullptr;
}

// Every name the rows of `root` bind; nothing when an operator's names are not known here (a call's yield, an
// unnamed computed column), and a conjunct then stays where it is.
std::optional<Names> names_bound(const LogicalOp& root) {
    Names names;
    std::vector<const LogicalOp*> pending{&root};
    auto add = [&names](const std::string& name) { names.insert(name); };
    while (!pending.empty()) {
        const LogicalOp* op = pending.back();
        pending.pop_back();
        if (const auto* scan = op->get_if<ir::Scan>()) {
            add(scan->variable);
        } else if (const auto* index = op->get_if<ir::IndexLookup>()) {
            add(index->variable);
        } else if (const auto* id = op->get_if<ir::IdLookup>()) {
            add(id->variable);
        } else if (const auto* text = op->get_if<ir::FullTextLookup>()) {
            add(text->variable);
        } else if (const auto* expand = op->get_if<ir::Expand>()) {
            add(expand->dst);
            if (expand->rel_variable) add(*expand->rel_variable);
            pending.push_back(expand->input.get());
        } else if (const auto* unwind = op->get_if<ir::Unwind>()) {
            add(unwind->variable);
            pending.push_back(unwind->input.get());
        } else if (const auto* path = op->get_if<ir::MaterializePath>()) {
            add(path->path_variable);
            pending.push_back(path->input.get());
        } else if (const auto* shortest = op->get_if<ir::ShortestPath>()) {
            add(shortest->path_variable);
            add(shortest->src);
            add(shortest->dst);
            pending.push_back(shortest->input.get());
        } else if (const auto* project = op->get_if<ir::Project>()) {
            for (const ast::ReturnItem& item : project->items) {
                if (item.expr.kind.is<ExprKind::Star>()) {
                    if (project->star_scope.empty()) {
                        pending.push_back(project->input.get());
                    } else {
                        names.insert(project->star_scope.begin(), project->star_scope.end());
                    }
                } else if (const std::string* name = item_name(item)) {
                    add(*name);
                } else {
                    return std::nullopt;
                }
            }
        } else if (const auto* aggregate = op->get_if<ir::Aggregate>()) {
            for (const Expr& key : aggregate->group_keys) {
                const auto* variable = key.kind.get_if<ExprKind::Variable>();
                if (variable == nullptr) return std::nullopt;
                add(variable->name);
            }
            for (const ir::AggregateExpr& each : aggregate->aggregates) add(ir::agg_col_name(each));
        } else if (op->get_if<ir::SingleRow>() != nullptr || op->get_if<ir::EmptyRow>() != nullptr) {
            // no names
        } else if (op->get_if<ir::Union>() != nullptr) {
            pending.push_back(op->get_if<ir::Union>()->branches.front().get());
        } else if (op->get_if<ir::Filter>() != nullptr || op->get_if<ir::Sort>() != nullptr ||
                   op->get_if<ir::Distinct>() != nullptr || op->get_if<ir::Skip>() != nullptr ||
                   op->get_if<ir::Limit>() != nullptr || op->get_if<ir::Eager>() != nullptr ||
                   op->get_if<ir::CrossProduct>() != nullptr || op->get_if<ir::CorrelatedJoin>() != nullptr ||
                   op->get_if<ir::LeftOuterJoin>() != nullptr) {
            for (const LogicalOp* input : op->inputs()) pending.push_back(input);
        } else {
            return std::nullopt;
        }
    }
    return names;
}

// Whether `expr` gives the same value each time it is evaluated on one row: no aggregate, no subquery, no random
// or clock value.
bool is_repeatable(const Expr& expr) {
    return !expr_walk::any_expr(expr, [](const Expr& at) {
        const ExprKind& kind = at.kind;
        if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            if (helpers::parse_agg_name(call->name).has_value()) return true;
            const std::string name = parser::ascii_lower(call->name);
            return name == "rand" || name == "randomuuid" || name.ends_with(".realtime");
        }
        return kind.is<ExprKind::ExistsSubquery>() || kind.is<ExprKind::Exists>() ||
               kind.is<ExprKind::PatternPredicate>() || kind.is<ExprKind::PatternComprehension>();
    });
}

// `conjunct` as it reads under `project`: each name the projection gives replaced by the expression that gives it.
// Nothing when it cannot pass: a RETURN, a name given by an expression that may give another value when evaluated
// again, a property or label read of a name given by anything but a variable, or a name the projection drops
// that its input binds (above the projection that name is another one, from outside).
std::optional<Expr> through_project(const ir::Project& project, const Expr& conjunct, const Names& reads) {
    if (project.is_return) return std::nullopt;
    std::map<std::string, const Expr*, std::less<>> given;
    bool has_star = false;
    for (const ast::ReturnItem& item : project.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            has_star = true;
        } else if (const std::string* name = item_name(item)) {
            given.insert_or_assign(*name, &item.expr);
        } else {
            return std::nullopt;
        }
    }
    const auto passed_by_star = [&](const std::string& name) {
        return has_star && (project.star_scope.empty() || std::find(project.star_scope.begin(),
                                                                    project.star_scope.end(), name) !=
                                                              project.star_scope.end());
    };
    std::optional<Names> below;
    for (const std::string& name : reads) {
        auto found = given.find(name);
        if (found != given.end()) {
            if (!is_repeatable(*found->second)) return std::nullopt;
            continue;
        }
        if (passed_by_star(name)) continue;
        if (!below) below = names_bound(*project.input);
        if (!below || below->contains(name)) return std::nullopt;
    }
    Expr moved = conjunct.clone();
    bool refused = false;
    const auto replacement = [&given](std::string_view name, const expr_walk::BoundNames& bound) -> const Expr* {
        if (bound.contains(name)) return nullptr;
        auto found = given.find(name);
        return found == given.end() ? nullptr : found->second;
    };
    const expr_walk::Rewriter rewriter{
        [&](Expr& expr, const expr_walk::BoundNames& bound) {
            if (const auto* variable = expr.kind.get_if<ExprKind::Variable>()) {
                if (const Expr* with = replacement(variable->name, bound)) {
                    expr = with->clone();
                    return false;
                }
            } else if (auto* property = expr.kind.get_if<ExprKind::Property>()) {
                if (const Expr* with = replacement(property->variable, bound)) {
                    const auto* renamed = with->kind.get_if<ExprKind::Variable>();
                    if (renamed == nullptr) refused = true;
                    else property->variable = renamed->name;
                }
            } else if (auto* label = expr.kind.get_if<ExprKind::HasLabel>()) {
                if (const Expr* with = replacement(label->variable, bound)) {
                    const auto* renamed = with->kind.get_if<ExprKind::Variable>();
                    if (renamed == nullptr) refused = true;
                    else label->variable = renamed->name;
                }
            }
            return true;
        },
        nullptr};
    expr_walk::rewrite_in_place(moved, rewriter);
    if (refused) return std::nullopt;
    return moved;
}

class Pushdown {
  public:
    Pushdown(storage::sqlite::Connection& conn, std::uint32_t spare_height) : conn_(conn), spare_(spare_height) {}

    // Moves the conjuncts of the Filter `op` down; the Filter keeps those that cannot move, or gives way to its
    // input when none is left: whether it did (`op` is its input's operator then).
    bool push_filter(LogicalOp& op) {
        auto* filter = op.get_if<ir::Filter>();
        std::vector<Expr> conjuncts = helpers::decompose_conjuncts(filter->predicate);
        // AND fails on an operand that is no Boolean, where a Filter of that operand alone drops the row: split
        // only a conjunction whose every part gives a Boolean (or null).
        if (conjuncts.size() > 1 &&
            !std::all_of(conjuncts.begin(), conjuncts.end(), [](const Expr& part) { return is_boolean_kind(part); })) {
            return false;
        }
        std::vector<Expr> kept;
        bool any_moved = false;
        for (Expr& conjunct : conjuncts) {
            if (spare_ == 0 || !sink(filter->input, conjunct)) {
                kept.push_back(std::move(conjunct));
            } else {
                any_moved = true;
            }
        }
        if (!any_moved) return false;
        // No more parts than the Filter held: never deeper than its predicate was.
        Result<std::optional<Expr>> rest = helpers::rebuild_conjunction(std::move(kept));
        if (!rest.ok()) throw InternalError("a Filter's remaining conjuncts stand deeper than the Filter did");
        if (rest.value()) {
            filter->predicate = std::move(*rest.value());
            return false;
        }
        ir::OpPtr input = std::move(filter->input);
        op.payload() = std::move(input->payload());
        return true;
    }

  private:
    // Where a conjunct stops: the input slot it stands over, the Filter already standing there (if any) and the
    // conjunct as it reads there.
    struct Landing {
        ir::OpPtr* slot;
        LogicalOp* filter_over;
        Expr conjunct;
        bool moved;
    };

    // Whether the conjunct, which reads both sides of a cross product, would become a seek on its right side:
    // then the right side runs per left row and finds its rows by the left row's values. Otherwise the cross
    // product, which reads its right side once, stays under the Filter.
    bool seeks_when_correlated(ir::OpPtr& right, const Expr& conjunct) {
        Landing landing = descend(right, conjunct.clone(), false);
        const auto* scan = (*landing.slot)->get_if<ir::Scan>();
        return scan != nullptr && seeks_scan(conn_, *scan, landing.conjunct);
    }

    // The join side a conjunct reading `reads` goes to: the left when it reads no name only the right binds, the
    // right when it reads no name of the left; both sides: the right of a CorrelatedJoin (which runs per left
    // row), and the side of a CrossProduct where it makes a seek (with `correlate`, the CrossProduct becomes a
    // CorrelatedJoin running that side per row of the other). Null: it stays above.
    ir::OpPtr* join_side(LogicalOp& op, const Names& reads, const Expr& conjunct, bool correlate) {
        ir::OpPtr* left = nullptr;
        ir::OpPtr* right = nullptr;
        bool is_cross = false;
        if (auto* cross = op.get_if<ir::CrossProduct>()) {
            left = &cross->left;
            right = &cross->right;
            is_cross = true;
        } else if (auto* join = op.get_if<ir::CorrelatedJoin>()) {
            left = &join->left;
            right = &join->right;
        } else {
            return nullptr;
        }
        const std::optional<Names> left_names = names_bound(**left);
        std::optional<Names> right_names = names_bound(**right);
        if (!left_names || !right_names) return nullptr;
        // A name both bind is the left's (the right side reads it from the left row).
        for (const std::string& name : *left_names) right_names->erase(name);
        if (!intersects(reads, *right_names)) return left;
        if (!intersects(reads, *left_names)) return right;
        if (!is_cross) return right;
        if (!correlate) return nullptr;
        // The side that seeks runs per row of the other; the right one when both could.
        const bool seeks_right = seeks_when_correlated(*right, conjunct);
        if (!seeks_right && !seeks_when_correlated(*left, conjunct)) return nullptr;
        auto* cross = op.get_if<ir::CrossProduct>();
        ir::CorrelatedJoin join = seeks_right
                                      ? ir::CorrelatedJoin{std::move(cross->left), std::move(cross->right),
                                                           cross->unique_rels}
                                      : ir::CorrelatedJoin{std::move(cross->right), std::move(cross->left),
                                                           cross->unique_rels};
        op.payload() = std::move(join);
        return &op.get_if<ir::CorrelatedJoin>()->right;
    }

    // The next slot down for a conjunct reading `reads` over `op`, or null when it stops over `op`.
    ir::OpPtr* step(LogicalOp& op, const Names& reads, Expr& conjunct, bool correlate) {
        if (auto* expand = op.get_if<ir::Expand>()) {
            if (reads.contains(expand->dst)) return nullptr;
            if (expand->rel_variable && reads.contains(*expand->rel_variable)) return nullptr;
            return &expand->input;
        }
        if (auto* unwind = op.get_if<ir::Unwind>()) {
            return reads.contains(unwind->variable) ? nullptr : &unwind->input;
        }
        if (auto* path = op.get_if<ir::MaterializePath>()) {
            return reads.contains(path->path_variable) ? nullptr : &path->input;
        }
        if (auto* sort = op.get_if<ir::Sort>()) return &sort->input;
        if (auto* project = op.get_if<ir::Project>()) {
            std::optional<Expr> moved = through_project(*project, conjunct, reads);
            if (!moved) return nullptr;
            conjunct = std::move(*moved);
            return &project->input;
        }
        if (auto* outer = op.get_if<ir::LeftOuterJoin>()) {
            const std::optional<Names> optional_side = names_bound(*outer->right);
            if (!optional_side) return nullptr;
            for (const std::string& name : outer->optional_vars) {
                if (reads.contains(name)) return nullptr;
            }
            const std::optional<Names> left_names = names_bound(*outer->left);
            if (!left_names) return nullptr;
            for (const std::string& name : *optional_side) {
                if (reads.contains(name) && !left_names->contains(name)) return nullptr;
            }
            return &outer->left;
        }
        return join_side(op, reads, conjunct, correlate);
    }

    Landing descend(ir::OpPtr& start, Expr conjunct, bool correlate) {
        Landing landing{&start, nullptr, std::move(conjunct), false};
        while (true) {
            LogicalOp& op = **landing.slot;
            if (auto* filter = op.get_if<ir::Filter>()) {
                landing.filter_over = &op;
                landing.slot = &filter->input;
                landing.moved = true;
                continue;
            }
            const std::optional<Names> reads = names_read(landing.conjunct);
            if (!reads) return landing;
            ir::OpPtr* next = step(op, *reads, landing.conjunct, correlate);
            if (next == nullptr) return landing;
            landing.slot = next;
            landing.filter_over = nullptr;
            landing.moved = true;
        }
    }

    // Moves `conjunct` from over `start` as far down as it goes; whether it moved.
    bool sink(ir::OpPtr& start, const Expr& conjunct) {
        const std::optional<Names> reads = names_read(conjunct);
        if (!reads) return false;
        Landing landing = descend(start, conjunct.clone(), true);
        if (!landing.moved) return false;
        if (landing.filter_over != nullptr) {
            // It joins the Filter standing there, as its last part, unless that would make its predicate too deep.
            auto* filter = landing.filter_over->get_if<ir::Filter>();
            std::vector<Expr> parts = helpers::decompose_conjuncts(filter->predicate);
            parts.push_back(std::move(landing.conjunct));
            Result<std::optional<Expr>> joined = helpers::rebuild_conjunction(std::move(parts));
            if (!joined.ok()) return false;
            filter->predicate = std::move(*joined.value());
            return true;
        }
        ir::OpPtr below = std::move(*landing.slot);
        Result<ir::OpPtr> placed = LogicalOp::make(ir::Filter{std::move(below), std::move(landing.conjunct)});
        // The spare height is checked before every Filter added, so the plan stays below its cap.
        if (!placed.ok()) throw InternalError("a pushed Filter made the plan too tall");
        *landing.slot = std::move(placed).value();
        --spare_;
        return true;
    }

    storage::sqlite::Connection& conn_;
    std::uint32_t spare_;  // Filters that may still be added before the plan could reach its height cap
};

}  // namespace

void filter_pushdown(const PassContext& context, LogicalOp& plan) {
    const std::uint32_t spare = plan.height() < ir::kMaxPlanDepth ? ir::kMaxPlanDepth - plan.height() : 0;
    Pushdown pushdown(context.conn, spare);
    // From the root down: a conjunct moved lands in a Filter not yet visited, which passes it further on.
    std::vector<LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        LogicalOp* op = pending.back();
        pending.pop_back();
        while (op->get_if<ir::Filter>() != nullptr && pushdown.push_filter(*op)) {
        }
        for (LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    post_order(plan, [](LogicalOp&) {});
}

}  // namespace quillmere::cypher::planner::passes
