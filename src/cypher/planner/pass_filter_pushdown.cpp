// Filter pushdown: each conjunct of a Filter moves down the plan to just above the operator that binds the last
// name it reads, so that it drops rows before they are joined, expanded or unwound, and lands where a seek can
// take it. It passes a projection by reading the expressions the projection gives in place of their names, and
// goes to whichever side of a join holds what it reads.
// Errors stay as they were: a filter moved below an operator leaves it fewer rows to evaluate, so it moves only
// below operators whose own expressions cannot fail; and a conjunct that can fail itself moves only where it still
// meets every row it met (through projections and sorts, into the side of a join that runs per row of the other).
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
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

}  // namespace

bool property_cannot_fail(const Expr& property, const LogicalOp& rows) {
    const BoundAs as = binding_of(rows, property.kind.get_if<ExprKind::Property>()->variable).as;
    if (as == BoundAs::Node || as == BoundAs::Relationship) return true;
    const auto* aggregate = rows.get_if<ir::Aggregate>();
    if (aggregate == nullptr) return false;
    const std::string column = eval::column_name::expr_to_column_name(property);
    return std::any_of(aggregate->group_keys.begin(), aggregate->group_keys.end(), [&column](const Expr& key) {
        return eval::column_name::expr_to_column_name(key) == column;
    });
}

bool can_fail(const Expr& expr, const LogicalOp& rows) {
    std::vector<const Expr*> pending{&expr};
    while (!pending.empty()) {
        const Expr* at = pending.back();
        pending.pop_back();
        const ExprKind& kind = at->kind;
        // A `*` item hands the names of its row on.
        if (kind.is<ExprKind::Literal>() || kind.is<ExprKind::Parameter>() || kind.is<ExprKind::Variable>() ||
            kind.is<ExprKind::HasLabel>() || kind.is<ExprKind::Star>()) {
            continue;
        }
        if (kind.is<ExprKind::Property>()) {
            if (!property_cannot_fail(*at, rows)) return true;
            continue;
        }
        if (const auto* test = kind.get_if<ExprKind::IsNull>()) {
            pending.push_back(&*test->operand);
        } else if (const auto* test = kind.get_if<ExprKind::IsNotNull>()) {
            pending.push_back(&*test->operand);
        } else if (const auto* negation = kind.get_if<ExprKind::Not>()) {
            if (!is_boolean_kind(*negation->operand)) return true;
            pending.push_back(&*negation->operand);
        } else if (const auto* list = kind.get_if<ExprKind::List>()) {
            for (const Expr& item : list->items) pending.push_back(&item);
        } else if (const auto* binary = kind.get_if<ExprKind::BinaryOp>()) {
            switch (binary->op) {
                case ast::BinOp::Eq:
                case ast::BinOp::Neq:
                case ast::BinOp::Lt:
                case ast::BinOp::Gt:
                case ast::BinOp::Lte:
                case ast::BinOp::Gte:
                    break;
                case ast::BinOp::And:
                case ast::BinOp::Or:
                case ast::BinOp::Xor:
                    if (!is_boolean_kind(*binary->left) || !is_boolean_kind(*binary->right)) return true;
                    break;
                case ast::BinOp::In: {
                    const auto* labels = binary->right->kind.get_if<ExprKind::Property>();
                    if (!binary->right->kind.is<ExprKind::List>() && (labels == nullptr || labels->key != "__labels")) {
                        return true;
                    }
                    break;
                }
                default:
                    return true;
            }
            pending.push_back(&*binary->left);
            pending.push_back(&*binary->right);
        } else if (const auto* pattern = kind.get_if<ExprKind::PatternPredicate>()) {
            for (const ast::PatternElement& element : pattern->pattern.elements) {
                const bool has_map = element.visit([](const auto& part) { return !part.properties.empty(); });
                if (has_map) return true;
            }
        } else {
            return true;
        }
    }
    return false;
}

namespace {

// Whether an operator's own work may fail on some row: an expression of it that can, a subquery, a write, a call
// or a shortest-path search. An operator of one input evaluates its expressions over its input's rows; a join
// (the predicate of an OPTIONAL MATCH) and a source over its own.
bool op_can_fail(const LogicalOp& op) {
    if (ir::is_writing_kind(op.kind()) || op.kind() == ir::OpKind::Call || op.kind() == ir::OpKind::ShortestPath) {
        return true;
    }
    const std::vector<const LogicalOp*> inputs = op.inputs();
    const LogicalOp& rows = inputs.size() == 1 ? *inputs.front() : op;
    bool fails = false;
    auto on_expr = [&fails, &rows](const Expr& expr) { fails = fails || can_fail(expr, rows); };
    auto on_statement = [&fails](const ast::Statement&) { fails = true; };
    std::visit([&](const auto& payload) { expr_walk::each_child(payload, on_expr, on_statement); }, op.payload());
    return fails;
}

}  // namespace

bool subtree_can_fail(const LogicalOp& root) {
    bool fails = false;
    ir::for_each_operator(root, [&fails](const LogicalOp& op) { fails = fails || op_can_fail(op); });
    return fails;
}

namespace {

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
        // The conjuncts that stay meet fewer rows once one below drops some: those that can fail all stay, but
        // for a lone one, which then moves alone (meeting every row it met) and the others stay.
        const LogicalOp& rows = *filter->input;
        const auto failing = std::count_if(conjuncts.begin(), conjuncts.end(),
                                           [&rows](const Expr& part) { return can_fail(part, rows); });
        if (failing > 1) return false;
        std::vector<Expr> kept;
        bool any_moved = false;
        for (Expr& conjunct : conjuncts) {
            const bool may_move = failing == 0 || can_fail(conjunct, rows);
            if (!may_move || spare_ == 0 || !sink(filter->input, conjunct)) {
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
    // Where a conjunct stops: the input slot it stands over (or, with `filter_over`, the slot of the Filter it
    // joins) and the conjunct as it reads there.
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
        const LogicalOp* below = landing.slot->get();
        while (const auto* filter = below->get_if<ir::Filter>()) below = filter->input.get();
        const auto* scan = below->get_if<ir::Scan>();
        return scan != nullptr && seeks_scan(conn_, *scan, landing.conjunct);
    }

    // The join side a conjunct reading `reads` goes to: the left when it reads no name only the right binds, the
    // right when it reads no name of the left; both sides: the right of a CorrelatedJoin (which runs per left
    // row), and the side of a CrossProduct where it makes a seek (with `correlate`, the CrossProduct becomes a
    // CorrelatedJoin running that side per row of the other). Null: it stays above.
    ir::OpPtr* join_side(LogicalOp& op, const Names& reads, const Expr& conjunct, bool correlate, bool careful) {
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
        // On the left the conjunct may leave no row, and the right side (run per left row, or built at the
        // first) then runs for fewer; on the right side, run only once there is a left row, it meets every row
        // it met.
        if (!intersects(reads, *right_names)) return careful || subtree_can_fail(**right) ? nullptr : left;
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

    // The next slot down for a conjunct reading `reads` over `op`, or null when it stops over `op`. `careful`: the
    // conjunct can fail, and goes only where it meets every row it met.
    ir::OpPtr* step(LogicalOp& op, const Names& reads, Expr& conjunct, bool correlate, bool careful) {
        // Below `op`, the conjunct leaves it fewer rows: only an operator that cannot fail may meet fewer.
        if (op_can_fail(op)) return nullptr;
        if (auto* expand = op.get_if<ir::Expand>()) {
            if (careful || reads.contains(expand->dst)) return nullptr;
            if (expand->rel_variable && reads.contains(*expand->rel_variable)) return nullptr;
            return &expand->input;
        }
        if (auto* unwind = op.get_if<ir::Unwind>()) {
            return careful || reads.contains(unwind->variable) ? nullptr : &unwind->input;
        }
        if (auto* path = op.get_if<ir::MaterializePath>()) {
            return reads.contains(path->path_variable) ? nullptr : &path->input;
        }
        if (auto* sort = op.get_if<ir::Sort>()) return &sort->input;
        if (auto* project = op.get_if<ir::Project>()) {
            std::optional<Expr> moved = through_projection(*project, conjunct, reads);
            if (!moved) return nullptr;
            conjunct = std::move(*moved);
            return &project->input;
        }
        if (auto* outer = op.get_if<ir::LeftOuterJoin>()) {
            // Every left row stays, so the conjunct meets the same ones there; the optional side and the join's
            // predicate then run for fewer.
            if (subtree_can_fail(*outer->right)) return nullptr;
            if (outer->predicate && can_fail(*outer->predicate, op)) return nullptr;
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
        return join_side(op, reads, conjunct, correlate, careful);
    }

    // Where the conjunct stops, starting over `start`. It lands above the Filters standing right over the
    // operator it stops at (joining the topmost of them), so a run of Filters keeps its order and shape; it has
    // moved only when it passed some other operator.
    Landing descend(ir::OpPtr& start, Expr conjunct, bool correlate) {
        Landing landing{&start, nullptr, std::move(conjunct), false};
        ir::OpPtr* run_top = nullptr;  // the first Filter of the run the conjunct is passing
        while (true) {
            LogicalOp& op = **landing.slot;
            const bool careful = can_fail(landing.conjunct, op);
            if (auto* filter = op.get_if<ir::Filter>()) {
                // A conjunct that can fail stays above a Filter, which would leave it fewer rows.
                if (careful) return landing;
                if (run_top == nullptr) run_top = landing.slot;
                // Nor does one pass a Filter that can fail: it joins the run's top, over that Filter.
                if (can_fail(filter->predicate, *filter->input)) break;
                landing.slot = &filter->input;
                continue;
            }
            const std::optional<Names> reads = names_read(landing.conjunct);
            if (!reads) break;
            ir::OpPtr* next = step(op, *reads, landing.conjunct, correlate, careful);
            if (next == nullptr) break;
            landing.slot = next;
            landing.moved = true;
            run_top = nullptr;
        }
        if (run_top != nullptr) {
            landing.slot = run_top;
            landing.filter_over = run_top->get();
        }
        return landing;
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

// `conjunct` as it reads under `project`: each name the projection gives replaced by the expression that gives it.
// Nothing when it cannot pass: a RETURN, a name given by an expression that may give another value when evaluated
// again, a property or label read of a name given by anything but a variable, or a name the projection drops
// that its input binds (above the projection that name is another one, from outside).
std::optional<Expr> through_projection(const ir::Project& project, const Expr& conjunct,
                                       const validation::Scope& reads) {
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
