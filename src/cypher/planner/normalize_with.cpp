// The WHERE of a pass-through WITH moved into the MATCH before it: the check that a WITH may give its WHERE up
// without changing what it means, the renames written back, and the two statement forms that hold such pairs.
#include "cypher/planner/normalize_with.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner::normalize {

namespace {

using ast::Expr;
using ast::ExprKind;

bool holds_pattern_or_aggregate(const Expr& where) {
    return expr_walk::any_expr(where, [](const Expr& at) {
        const ExprKind& kind = at.kind;
        if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            return helpers::parse_agg_name(call->name).has_value();
        }
        return kind.is<ExprKind::ExistsSubquery>() || kind.is<ExprKind::Exists>() ||
               kind.is<ExprKind::PatternPredicate>() || kind.is<ExprKind::PatternComprehension>();
    });
}

// The WHERE of `with` written in the names of the MATCH that binds `match_vars`, or nothing when it must stay.
std::optional<Expr> movable_where(const ast::WithClause& with, const validation::Scope& match_vars) {
    if (!with.where_clause || with.distinct || !with.order_by.empty() || with.skip || with.limit) return std::nullopt;
    // Each name the WITH gives, to the MATCH variable it reads.
    std::map<std::string, std::string, std::less<>> given;
    for (const ast::ReturnItem& item : with.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            for (const std::string& name : match_vars) given.emplace(name, name);
            continue;
        }
        const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
        // A name bound before the MATCH is not known here to mean the same in its WHERE.
        if (variable == nullptr || !match_vars.contains(variable->name)) return std::nullopt;
        given.insert_or_assign(item.alias ? *item.alias : variable->name, variable->name);
    }
    if (holds_pattern_or_aggregate(*with.where_clause)) return std::nullopt;
    Expr moved = with.where_clause->clone();
    bool fits = true;
    expr_walk::Rewriter rewriter;
    rewriter.visit = [&](Expr& at, const expr_walk::BoundNames& bound) {
        std::string* name = nullptr;
        if (auto* variable = at.kind.get_if<ExprKind::Variable>()) name = &variable->name;
        if (auto* property = at.kind.get_if<ExprKind::Property>()) name = &property->variable;
        if (auto* label = at.kind.get_if<ExprKind::HasLabel>()) name = &label->variable;
        if (name == nullptr || bound.contains(*name)) return fits && name == nullptr;
        // A name the WITH does not give is undefined after it, but would read the MATCH's variable before it; a
        // name written back inside a body that binds the same name would read that body's value.
        auto source = given.find(*name);
        if (source == given.end() || (source->second != *name && bound.contains(source->second))) {
            fits = false;
        } else {
            *name = source->second;
        }
        return false;
    };
    expr_walk::rewrite_in_place(moved, rewriter);
    if (!fits) return std::nullopt;
    return moved;
}

// Moves the WHERE of `with` (null: no WITH follows) into `match_where`, AND-ed after what that held, when it may
// go to the MATCH of `patterns`; whether it moved.
bool move_where(ast::WithClause* with, std::span<const ast::Pattern> patterns, bool has_optional_groups,
                std::optional<Expr>& match_where) {
    if (with == nullptr || patterns.empty() || has_optional_groups) return false;
    std::optional<Expr> moved = movable_where(*with, validation::collect_pattern_variables(patterns));
    if (!moved) return false;
    with->where_clause.reset();
    if (!match_where) {
        match_where = std::move(moved);
        return true;
    }
    Expr own = std::move(*match_where);
    match_where.emplace(ExprKind::BinaryOp{ast::Box<Expr>(std::move(own)), ast::BinOp::And,
                                           ast::Box<Expr>(std::move(*moved))});
    return true;
}

template <class Clause>
ast::WithClause* with_at(std::vector<Clause>& clauses, std::size_t index) {
    return index < clauses.size() ? clauses[index].template get_if<ast::WithClause>() : nullptr;
}

// Only a statement with a WITH that has a WHERE is worth copying.
template <class Clause>
bool any_with_where(const std::vector<Clause>& clauses) {
    return std::any_of(clauses.begin(), clauses.end(), [](const Clause& clause) {
        const auto* with = clause.template get_if<ast::WithClause>();
        return with != nullptr && with->where_clause;
    });
}

}  // namespace

std::optional<ast::MatchStatement> move_with_where_into_match(const ast::MatchStatement& stmt) {
    if (!any_with_where(stmt.intermediate_clauses)) return std::nullopt;
    ast::MatchStatement out = stmt.clone();
    std::vector<ast::IntermediateClause>& clauses = out.intermediate_clauses;
    bool moved = move_where(with_at(clauses, 0), out.patterns, !out.optional_patterns.empty(), out.where_clause);
    for (std::size_t index = 0; index + 1 < clauses.size(); ++index) {
        if (auto* match = clauses[index].get_if<ast::IntermediateMatch>()) {
            moved |= move_where(with_at(clauses, index + 1), match->patterns, !match->optional_patterns.empty(),
                                match->where_clause);
        }
    }
    if (!moved) return std::nullopt;
    return out;
}

std::optional<ast::MultiClauseStatement> move_with_where_into_match(const ast::MultiClauseStatement& stmt) {
    if (!any_with_where(stmt.clauses)) return std::nullopt;
    ast::MultiClauseStatement out = stmt.clone();
    bool moved = false;
    for (std::size_t index = 0; index + 1 < out.clauses.size(); ++index) {
        if (auto* match = out.clauses[index].get_if<ast::Clause::Match>()) {
            moved |= move_where(with_at(out.clauses, index + 1), match->patterns, !match->optional_patterns.empty(),
                                match->where_clause);
        }
    }
    if (!moved) return std::nullopt;
    return out;
}

}  // namespace quillmere::cypher::planner::normalize
