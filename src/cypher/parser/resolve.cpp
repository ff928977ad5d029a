// The parameter check. Statements, clauses and patterns are flattened into their top-level expressions in
// walk order; expressions are then walked with a heap stack, so no depth of nesting reaches the C++ stack.
#include "cypher/parser/resolve.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace quillmere::cypher::parser::resolve {

namespace {

using ast::Expr;
using ast::ExprKind;
using Exprs = std::vector<const Expr*>;

void add(Exprs& out, const Expr& expr) { out.push_back(&expr); }
void add(Exprs& out, const std::optional<Expr>& expr) {
    if (expr) out.push_back(&*expr);
}
void add(Exprs& out, const std::optional<ast::Box<Expr>>& expr) {
    if (expr) out.push_back(&**expr);
}
void add(Exprs& out, const std::vector<Expr>& exprs) {
    for (const Expr& expr : exprs) out.push_back(&expr);
}

void add_pattern(Exprs& out, const ast::Pattern& pattern) {
    for (const ast::PatternElement& element : pattern.elements) {
        const ast::PropertyMap& properties = element.visit([](const auto& part) -> const ast::PropertyMap& {
            return part.properties;
        });
        for (const auto& entry : properties) out.push_back(&entry.second);
    }
}
void add_patterns(Exprs& out, const std::vector<ast::Pattern>& patterns) {
    for (const ast::Pattern& pattern : patterns) add_pattern(out, pattern);
}
void add_groups(Exprs& out, const std::vector<ast::OptionalMatch>& groups) {
    for (const ast::OptionalMatch& group : groups) {
        add_patterns(out, group.patterns);
        add(out, group.where_clause);
    }
}
void add_set_items(Exprs& out, const std::vector<ast::SetItem>& items) {
    for (const ast::SetItem& item : items) {
        if (const auto* assignment = item.get_if<ast::Assignment>()) add(out, assignment->value);
        if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) add(out, overwrite->value);
        if (const auto* merge = item.get_if<ast::SetItem::MapMerge>()) add(out, merge->value);
    }
}
void add_return_items(Exprs& out, const std::vector<ast::ReturnItem>& items) {
    for (const ast::ReturnItem& item : items) add(out, item.expr);
}
void add_sort_items(Exprs& out, const std::vector<ast::SortItem>& items) {
    for (const ast::SortItem& item : items) add(out, item.expr);
}
void add_return_tail(Exprs& out, const std::optional<ast::ReturnClause>& return_clause,
                     const std::vector<ast::SortItem>& order_by, const std::optional<Expr>& skip,
                     const std::optional<Expr>& limit) {
    if (return_clause) add_return_items(out, return_clause->items);
    add_sort_items(out, order_by);
    add(out, skip);
    add(out, limit);
}
template <class Body>
void add_tail(Exprs& out, const Body& body) {
    add_return_tail(out, body.return_clause, body.order_by, body.skip, body.limit);
}
template <class Body>
void add_required_tail(Exprs& out, const Body& body) {
    add_return_items(out, body.return_clause.items);
    add_sort_items(out, body.order_by);
    add(out, body.skip);
    add(out, body.limit);
}

void add_with(Exprs& out, const ast::WithClause& with) {
    add_return_items(out, with.items);
    add_sort_items(out, with.order_by);
    add(out, with.skip);
    add(out, with.limit);
    add(out, with.where_clause);
}

void add_intermediate(Exprs& out, const std::vector<ast::IntermediateClause>& clauses) {
    for (const ast::IntermediateClause& clause : clauses) {
        if (const auto* with = clause.get_if<ast::WithClause>()) add_with(out, *with);
        if (const auto* unwind = clause.get_if<ast::UnwindClause>()) add(out, unwind->expr);
        if (const auto* match = clause.get_if<ast::IntermediateMatch>()) {
            add_patterns(out, match->patterns);
            add_groups(out, match->optional_patterns);
            add(out, match->where_clause);
        }
    }
}

void add_clause(Exprs& out, const ast::Clause& clause) {
    using C = ast::Clause;
    if (const auto* match = clause.get_if<C::Match>()) {
        add_patterns(out, match->patterns);
        add_groups(out, match->optional_patterns);
        add(out, match->where_clause);
    } else if (const auto* create = clause.get_if<C::Create>()) {
        add_patterns(out, create->patterns);
    } else if (const auto* merge = clause.get_if<C::Merge>()) {
        add_pattern(out, merge->pattern);
        add_set_items(out, merge->on_create);
        add_set_items(out, merge->on_match);
    } else if (const auto* with = clause.get_if<ast::WithClause>()) {
        add_with(out, *with);
    } else if (const auto* unwind = clause.get_if<ast::UnwindClause>()) {
        add(out, unwind->expr);
    } else if (const auto* set = clause.get_if<C::Set>()) {
        add_set_items(out, set->items);
    } else if (const auto* call = clause.get_if<C::Call>()) {
        add(out, call->args);
    } else if (const auto* del = clause.get_if<C::Delete>()) {
        add(out, del->exprs);
    }
    // Remove holds no expressions.
}

void add_statement(Exprs& out, const ast::Statement& statement) {
    using S = ast::Statement;
    const ast::Statement* current = &statement;
    while (const auto* explain = current->get_if<S::Explain>()) current = &*explain->statement;
    current->visit([&out](const auto& body) {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, ast::MatchStatement>) {
            add_patterns(out, body.patterns);
            add_groups(out, body.optional_patterns);
            add(out, body.where_clause);
            add_intermediate(out, body.intermediate_clauses);
            add_required_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::CreateStatement>) {
            add_patterns(out, body.patterns);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::MatchCreateStatement>) {
            add_patterns(out, body.patterns);
            add(out, body.where_clause);
            add_patterns(out, body.create_patterns);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::MatchMergeStatement>) {
            add_patterns(out, body.patterns);
            add(out, body.where_clause);
            add_pattern(out, body.merge_pattern);
            add_set_items(out, body.on_create);
            add_set_items(out, body.on_match);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::DeleteStatement>) {
            add_patterns(out, body.patterns);
            add_groups(out, body.optional_patterns);
            add(out, body.where_clause);
            add(out, body.exprs);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::SetStatement>) {
            add_patterns(out, body.patterns);
            add_groups(out, body.optional_patterns);
            add(out, body.where_clause);
            add_set_items(out, body.items);
            add_intermediate(out, body.intermediate_clauses);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::RemoveStatement>) {
            add_patterns(out, body.patterns);
            add_groups(out, body.optional_patterns);
            add(out, body.where_clause);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::MergeStatement>) {
            add_pattern(out, body.pattern);
            add_set_items(out, body.on_create);
            add_set_items(out, body.on_match);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::UnwindStatement>) {
            add(out, body.expr);
            if (const auto* create = body.body.template get_if<ast::UnwindBody::Create>()) {
                add_patterns(out, create->patterns);
                add_intermediate(out, create->intermediate_clauses);
                add_tail(out, *create);
            } else if (const auto* ret = body.body.template get_if<ast::UnwindBody::Return>()) {
                add(out, ret->where_clause);
                add_intermediate(out, ret->intermediate_clauses);
                add_required_tail(out, *ret);
            }
        } else if constexpr (std::is_same_v<Body, ast::ReturnStatement>) {
            add_required_tail(out, body);
        } else if constexpr (std::is_same_v<Body, ast::MultiClauseStatement>) {
            for (const ast::Clause& clause : body.clauses) add_clause(out, clause);
            add_tail(out, body);
        } else if constexpr (std::is_same_v<Body, S::Union>) {
            for (const ast::Statement& member : body.statements) add_statement(out, member);
        } else if constexpr (std::is_same_v<Body, S::Call>) {
            add(out, body.args);
            if (body.return_clause) add_return_items(out, body.return_clause->items);
            add_sort_items(out, body.order_by);
            add(out, body.skip);
            add(out, body.limit);
        }
        // Index statements hold no expressions; an Explain was looked through above.
    });
}

// The direct sub-expressions of `expr`, in walk order; a statement or pattern inside contributes its own
// top-level expressions.
void add_children(Exprs& out, const Expr& expr) {
    expr.kind.visit([&out](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ExprKind::BinaryOp>) {
            add(out, *kind.left);
            add(out, *kind.right);
        } else if constexpr (std::is_same_v<K, ExprKind::Not> || std::is_same_v<K, ExprKind::IsNull> ||
                             std::is_same_v<K, ExprKind::IsNotNull>) {
            add(out, *kind.operand);
        } else if constexpr (std::is_same_v<K, ExprKind::FunctionCall>) {
            add(out, kind.args);
        } else if constexpr (std::is_same_v<K, ExprKind::Case>) {
            add(out, kind.operand);
            for (const auto& [when, then] : kind.alternatives) {
                add(out, *when);
                add(out, *then);
            }
            add(out, kind.default_expr);
        } else if constexpr (std::is_same_v<K, ExprKind::List>) {
            add(out, kind.items);
        } else if constexpr (std::is_same_v<K, ExprKind::ListComprehension>) {
            add(out, *kind.list_expr);
            add(out, kind.filter);
            add(out, kind.map_expr);
        } else if constexpr (std::is_same_v<K, ExprKind::PatternComprehension>) {
            add_pattern(out, kind.pattern);
            add(out, kind.where_clause);
            add(out, *kind.map_expr);
        } else if constexpr (std::is_same_v<K, ExprKind::Exists>) {
            add_patterns(out, kind.patterns);
            add(out, kind.where_clause);
        } else if constexpr (std::is_same_v<K, ExprKind::ExistsSubquery>) {
            add_statement(out, *kind.statement);
        } else if constexpr (std::is_same_v<K, ExprKind::MapLiteral>) {
            for (const auto& entry : kind.entries) add(out, entry.second);
        } else if constexpr (std::is_same_v<K, ExprKind::Index>) {
            add(out, *kind.expr);
            add(out, *kind.index);
        } else if constexpr (std::is_same_v<K, ExprKind::DotAccess>) {
            add(out, *kind.expr);
        } else if constexpr (std::is_same_v<K, ExprKind::Slice>) {
            add(out, *kind.expr);
            add(out, kind.start);
            add(out, kind.end);
        } else if constexpr (std::is_same_v<K, ExprKind::Quantifier>) {
            add(out, *kind.list_expr);
            add(out, *kind.predicate);
        } else if constexpr (std::is_same_v<K, ExprKind::PatternPredicate>) {
            // Walked like the same pattern under EXISTS, so a parameter used only here is reported too.
            add_pattern(out, kind.pattern);
        }
        // Literal, Property, Variable, Parameter, HasLabel and Star have no sub-expressions.
    });
}

types::GraphError missing_parameter(const std::string& name) {
    return types::GraphError::query_error(types::QueryError{
        types::QueryErrorKind::ArgumentError, types::QueryErrorCode::Other, types::QueryPhase::SemanticAnalysis,
        fmt::format("missing parameter: ${}", name), std::nullopt, std::nullopt});
}

// Calls `visit` with the name of each parameter reference in `roots` and everything below them, in order, until
// it returns false.
template <class Visit>
void each_parameter(Exprs roots, Visit&& visit) {
    std::vector<const Expr*> stack(roots.rbegin(), roots.rend());
    Exprs children;
    while (!stack.empty()) {
        const Expr* expr = stack.back();
        stack.pop_back();
        if (const auto* parameter = expr->kind.get_if<ExprKind::Parameter>()) {
            if (!visit(parameter->name)) return;
            continue;
        }
        children.clear();
        add_children(children, *expr);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

template <class Fill>
Status check_with(const types::PropertyMap& params, Fill fill) {
    Exprs roots;
    fill(roots);
    const std::string* missing = nullptr;
    each_parameter(std::move(roots), [&](const std::string& name) {
        if (params.contains(name)) return true;
        missing = &name;
        return false;
    });
    if (missing != nullptr) return missing_parameter(*missing);
    return ok_status();
}

}  // namespace

Status validate_params(const ast::Statement& statement, const types::PropertyMap& params) {
    return validate_param_names(parameter_names(statement), params);
}

std::vector<std::string> parameter_names(const ast::Statement& statement) {
    Exprs roots;
    add_statement(roots, statement);
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;  // views into the statement, which outlives the walk
    each_parameter(std::move(roots), [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
        return true;
    });
    return names;
}

Status validate_param_names(std::span<const std::string> names, const types::PropertyMap& params) {
    for (const std::string& name : names) {
        if (!params.contains(name)) return missing_parameter(name);
    }
    return ok_status();
}

Status validate_expr(const ast::Expr& expr, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add(out, expr); });
}

Status validate_clause(const ast::Clause& clause, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_clause(out, clause); });
}

Status validate_pattern(const ast::Pattern& pattern, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_pattern(out, pattern); });
}

Status validate_patterns(const std::vector<ast::Pattern>& patterns, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_patterns(out, patterns); });
}

Status validate_set_items(const std::vector<ast::SetItem>& items, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_set_items(out, items); });
}

Status validate_sort_items(const std::vector<ast::SortItem>& items, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_sort_items(out, items); });
}

Status validate_return_items(const std::vector<ast::ReturnItem>& items, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_return_items(out, items); });
}

Status validate_return_tail(const std::optional<ast::ReturnClause>& return_clause,
                            const std::vector<ast::SortItem>& order_by, const std::optional<ast::Expr>& skip,
                            const std::optional<ast::Expr>& limit, const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_return_tail(out, return_clause, order_by, skip, limit); });
}

Status validate_intermediate_clauses(const std::vector<ast::IntermediateClause>& clauses,
                                     const types::PropertyMap& params) {
    return check_with(params, [&](Exprs& out) { add_intermediate(out, clauses); });
}

}  // namespace quillmere::cypher::parser::resolve
