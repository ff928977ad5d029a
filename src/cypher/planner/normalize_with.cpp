// The names a pass-through WITH gives, written back as the variables they read in the clauses after it, where the
// WITH itself is taken out because they read the same without it.
#include "cypher/planner/normalize_with.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner::normalize {

namespace {

using ast::Expr;
using ast::ExprKind;

using Names = std::set<std::string, std::less<>>;
using Given = std::map<std::string, std::string, std::less<>>;

// Whether `stmt` only reads: MATCH, WITH and UNWIND clauses closed by a RETURN. A statement that writes keeps its
// WITHs where written.
bool only_reads(const ast::MultiClauseStatement& stmt) {
    return stmt.return_clause && std::all_of(stmt.clauses.begin(), stmt.clauses.end(), [](const ast::Clause& clause) {
        return clause.is<ast::Clause::Match>() || clause.is<ast::WithClause>() || clause.is<ast::UnwindClause>();
    });
}

// Each name `with` gives, to the variable of `scope` it reads; nothing when the WITH does more than pass variables
// of `scope` on: it computes a value or keeps only some rows (DISTINCT, ORDER BY, SKIP, LIMIT). Its WHERE is not
// looked at. A name given twice reads its last item.
std::optional<Given> passed_on(const ast::WithClause& with, const validation::Scope& scope) {
    if (with.distinct || !with.order_by.empty() || with.skip || with.limit) return std::nullopt;
    Given given;
    for (const ast::ReturnItem& item : with.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            for (const std::string& name : scope) given.emplace(name, name);
            continue;
        }
        const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
        if (variable == nullptr || !scope.contains(variable->name)) return std::nullopt;
        given.insert_or_assign(item.alias ? *item.alias : variable->name, variable->name);
    }
    return given;
}

// Whether the names `given` by `with` (passed_on) may stand for the variables they read in every clause after
// it: the WITH filters nothing, its items are `*` alone or give each name once, and no alias names a variable in
// scope, which would make one name mean two things in what is planned (a later ORDER BY reads an alias first).
bool is_plain_pass(const ast::WithClause& with, const Given& given, const validation::Scope& scope) {
    if (with.where_clause) return false;
    const bool has_star = std::any_of(with.items.begin(), with.items.end(),
                                      [](const ast::ReturnItem& item) { return item.expr.kind.is<ExprKind::Star>(); });
    if (has_star) return with.items.size() == 1;
    if (given.size() != with.items.size()) return false;
    return std::none_of(given.begin(), given.end(), [&](const auto& entry) {
        return entry.first != entry.second && scope.contains(entry.first);
    });
}

// Writes each rename back in the clauses after a WITH and records what they name.
class LaterNames {
  public:
    explicit LaterNames(const Given& given) : given_(given) {}

    Names named;                  // every variable named, also those a body binds
    bool reads_star = false;      // a `*` item
    bool is_captured = false;     // a rename written back would read a body's own variable
    bool has_subquery = false;
    bool reads_ungiven = false;   // a name the WITH does not give, read outside a body that binds it

    // Rewrites `expr`, leaving the names of `kept` (a clause's own aliases, in its ORDER BY) as they are.
    void rewrite(Expr& expr, const Names* kept = nullptr) {
        expr_walk::Rewriter rewriter;
        rewriter.visit = [&](Expr& at, const expr_walk::BoundNames& bound) {
            if (at.kind.is<ExprKind::ExistsSubquery>()) has_subquery = true;
            std::string* name = nullptr;
            if (auto* variable = at.kind.get_if<ExprKind::Variable>()) name = &variable->name;
            if (auto* property = at.kind.get_if<ExprKind::Property>()) name = &property->variable;
            if (auto* label = at.kind.get_if<ExprKind::HasLabel>()) name = &label->variable;
            if (name == nullptr) return true;
            if (kept == nullptr || !kept->contains(*name)) rename(*name, bound);
            return false;
        };
        rewriter.pattern_variable = [&](std::optional<std::string>& variable, const expr_walk::BoundNames& bound) {
            if (variable) rename(*variable, bound);
        };
        expr_walk::rewrite_in_place(expr, rewriter);
    }

    void rewrite(std::optional<Expr>& expr) {
        if (expr) rewrite(*expr);
    }

    // A name the clause binds or reads outside any expression.
    void rewrite_name(std::string& name) { rename(name, expr_walk::BoundNames(no_frames_, -1)); }
    void rewrite_name(std::optional<std::string>& name) {
        if (name) rewrite_name(*name);
    }

    void rewrite(ast::Pattern& pattern) {
        rewrite_name(pattern.path_variable);
        for (ast::PatternElement& element : pattern.elements) {
            ast::PropertyMap* properties = nullptr;
            if (auto* node = element.get_if<ast::NodePattern>()) {
                rewrite_name(node->variable);
                properties = &node->properties;
            } else if (auto* rel = element.get_if<ast::RelPattern>()) {
                rewrite_name(rel->variable);
                properties = &rel->properties;
            }
            std::vector<std::string> keys;
            for (const auto& entry : *properties) keys.push_back(entry.first);
            for (const std::string& key : keys) rewrite(*properties->find(key));
        }
    }

    // The items of a RETURN or a WITH (`is_return`) and its ORDER BY; an item whose column name the rewrite
    // changes is given the old one as its alias (a WITH's only where it gives that name: a bare variable).
    void rewrite(std::vector<ast::ReturnItem>& items, std::vector<ast::SortItem>& order_by, bool is_return) {
        Names own;
        for (ast::ReturnItem& item : items) {
            if (item.expr.kind.is<ExprKind::Star>()) {
                reads_star = true;
                continue;
            }
            const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
            if (item.alias) {
                own.insert(*item.alias);
            } else if (variable != nullptr) {
                own.insert(variable->name);
            }
            const bool keeps_column = !item.alias && (is_return || variable != nullptr);
            const std::string column = keeps_column ? eval::column_name::expr_to_column_name(item.expr) : "";
            rewrite(item.expr);
            if (keeps_column && eval::column_name::expr_to_column_name(item.expr) != column) item.alias = column;
        }
        for (ast::SortItem& sort : order_by) rewrite(sort.expr, &own);
    }

  private:
    void rename(std::string& name, const expr_walk::BoundNames& bound) {
        named.insert(name);
        if (bound.contains(name)) return;
        auto source = given_.find(name);
        if (source == given_.end()) reads_ungiven = true;
        if (source == given_.end() || source->second == name) return;
        if (bound.contains(source->second)) {
            is_captured = true;
        } else {
            name = source->second;
        }
    }

    const Given& given_;
    std::vector<expr_walk::BoundNames::Frame> no_frames_;
};

}  // namespace

namespace {

// ---- a pass-through WITH taken out ----

// What the planner knows of the variables where a clause stands: the kind of each pattern variable (forgotten at
// each WITH, though the planner keeps those a WITH hands on: the checks here are the laxer) and the names a WITH
// gave plain values.
struct Known {
    validation::Scope scope;
    validation::VarKinds kinds;
    Names plain_values;
};

// Whether the later MATCH `match` passes the planner's type checks with `kinds` (which it widens) and binds no
// name held as a plain value.
bool passes_type_checks(const ast::Clause::Match& match, validation::VarKinds& kinds, const Names& plain) {
    for (const ast::Pattern& pattern : match.patterns) {
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>* variable = nullptr;
            if (const auto* node = element.get_if<ast::NodePattern>()) variable = &node->variable;
            if (const auto* rel = element.get_if<ast::RelPattern>(); rel != nullptr && !rel->var_length) {
                variable = &rel->variable;
            }
            if (variable != nullptr && *variable && plain.contains(**variable)) return false;
        }
    }
    if (!validation::validate_variable_types_with_map(match.patterns, kinds).ok()) return false;
    return !match.where_clause || validation::validate_expr_types(*match.where_clause, kinds).ok();
}

std::optional<Expr> copy_of(const std::optional<Expr>& expr) {
    return expr ? std::optional<Expr>(expr->clone()) : std::nullopt;
}

// Whether `match` names a path like a name the WITH gives: the planner refuses that under the name written, which
// a rename written back would change.
bool names_given_path(const ast::Clause::Match& match, const Given& given) {
    const auto names_given = [&given](std::span<const ast::Pattern> patterns) {
        return std::any_of(patterns.begin(), patterns.end(), [&given](const ast::Pattern& pattern) {
            return pattern.path_variable && given.contains(*pattern.path_variable);
        });
    };
    if (names_given(match.patterns)) return true;
    return std::any_of(match.optional_patterns.begin(), match.optional_patterns.end(),
                       [&names_given](const ast::OptionalMatch& group) { return names_given(group.patterns); });
}

// Takes the clause `at` of `stmt`, a WITH, out of it where that may be done (drop_pass_through_withs), and tells
// whether it did; `stmt` is left as it was otherwise. `known` stands before the WITH; `leading_kinds` are those of
// the first MATCH's patterns, which the RETURN items are checked against. Only the clauses up to the next WITH
// are copied, so a chain of WITHs is taken out in time linear in its length.
bool drop_with_at(ast::MultiClauseStatement& stmt, std::size_t at, const Known& known,
                  const validation::VarKinds& leading_kinds) {
    std::vector<ast::Clause>& clauses = stmt.clauses;
    const ast::WithClause& with = *clauses[at].get_if<ast::WithClause>();
    const std::optional<Given> given = passed_on(with, known.scope);
    if (!given || !is_plain_pass(with, *given, known.scope)) return false;
    bool renames = false;
    for (const auto& [name, source] : *given) renames = renames || name != source;
    const bool drops = given->size() < known.scope.size();

    // What the WITH's names reach: the clauses up to and with the next WITH, else those and the RETURN tail.
    std::size_t end = at + 1;
    while (end < clauses.size() && !clauses[end].is<ast::WithClause>()) ++end;
    const bool reaches_return = end == clauses.size();
    if (!reaches_return) ++end;
    std::vector<ast::Clause> later_clauses;
    later_clauses.reserve(end - at - 1);
    for (std::size_t index = at + 1; index < end; ++index) later_clauses.push_back(clauses[index].clone());
    LaterNames later(*given);
    validation::VarKinds kinds = known.kinds;
    for (ast::Clause& clause : later_clauses) {
        if (auto* next = clause.get_if<ast::WithClause>()) {
            // Past its items and ORDER BY the next WITH's own names are read.
            later.rewrite(next->items, next->order_by, false);
        } else if (auto* unwind = clause.get_if<ast::UnwindClause>()) {
            later.rewrite(unwind->expr);
            later.rewrite_name(unwind->alias);
        } else if (auto* match = clause.get_if<ast::Clause::Match>()) {
            if (names_given_path(*match, *given)) return false;
            for (ast::Pattern& pattern : match->patterns) later.rewrite(pattern);
            later.rewrite(match->where_clause);
            for (ast::OptionalMatch& group : match->optional_patterns) {
                for (ast::Pattern& pattern : group.patterns) later.rewrite(pattern);
                later.rewrite(group.where_clause);
            }
            if (!passes_type_checks(*match, kinds, known.plain_values)) return false;
        }
    }
    std::optional<ast::ReturnClause> return_clause;
    std::vector<ast::SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    if (reaches_return) {
        return_clause = stmt.return_clause->clone();
        for (const ast::SortItem& item : stmt.order_by) order_by.push_back(item.clone());
        skip = copy_of(stmt.skip);
        limit = copy_of(stmt.limit);
        later.rewrite(return_clause->items, order_by, true);
        later.rewrite(skip);
        later.rewrite(limit);
        for (const ast::ReturnItem& item : return_clause->items) {
            if (!validation::validate_expr_types(item.expr, leading_kinds).ok()) return false;
        }
    }
    if (later.is_captured || later.has_subquery || (later.reads_star && (drops || renames))) return false;
    for (const std::string& name : later.named) {
        // A name the WITH drops is a new variable after it, but would be the one in scope without it.
        if (known.scope.contains(name) && !given->contains(name)) return false;
    }
    for (std::size_t index = at + 1; index < end; ++index) clauses[index] = std::move(later_clauses[index - at - 1]);
    clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(at));
    if (reaches_return) {
        stmt.return_clause = std::move(*return_clause);
        stmt.order_by = std::move(order_by);
        stmt.skip = std::move(skip);
        stmt.limit = std::move(limit);
    }
    return true;
}

// Moves `known` past `clause`, as the planner's scope and type state move.
void step_past(const ast::Clause& clause, Known& known) {
    if (const auto* with = clause.get_if<ast::WithClause>()) {
        validation::Scope before = std::move(known.scope);
        known.scope = helpers::scope_after_with(*with, before);
        validation::Scope pattern_bound;
        for (const auto& [name, kind] : known.kinds) pattern_bound.insert(name);
        known.kinds.clear();
        known.plain_values.clear();
        for (const ast::ReturnItem& item : with->items) {
            if (item.alias && !expr_walk::may_hold_entity(item.expr, pattern_bound)) {
                known.plain_values.insert(*item.alias);
            }
        }
    } else if (const auto* unwind = clause.get_if<ast::UnwindClause>()) {
        known.scope.insert(unwind->alias);
    } else if (const auto* match = clause.get_if<ast::Clause::Match>()) {
        (void)validation::validate_variable_types_with_map(match->patterns, known.kinds);
        known.scope.merge(validation::collect_pattern_variables(match->patterns));
        for (const ast::OptionalMatch& group : match->optional_patterns) {
            known.scope.merge(validation::collect_pattern_variables(group.patterns));
        }
    }
}

}  // namespace

std::optional<ast::MultiClauseStatement> drop_pass_through_withs(const ast::MultiClauseStatement& stmt) {
    const bool has_with = std::any_of(stmt.clauses.begin(), stmt.clauses.end(),
                                      [](const auto& clause) { return clause.template is<ast::WithClause>(); });
    if (!has_with || !only_reads(stmt)) return std::nullopt;
    // The first MATCH's kinds are those the RETURN items are checked against.
    const auto* first = stmt.clauses.front().get_if<ast::Clause::Match>();
    const std::span<const ast::Pattern> first_patterns =
        first != nullptr ? std::span<const ast::Pattern>(first->patterns) : std::span<const ast::Pattern>();
    Result<validation::VarKinds> leading = validation::validate_variable_types(first_patterns);
    if (!leading.ok()) return std::nullopt;
    Known known;
    known.kinds = leading.value();
    std::size_t at = 0;
    if (first != nullptr) {
        known.scope = validation::collect_pattern_variables(first->patterns);
        for (const ast::OptionalMatch& group : first->optional_patterns) {
            known.scope.merge(validation::collect_pattern_variables(group.patterns));
        }
        at = 1;
    }
    ast::MultiClauseStatement out = stmt.clone();
    bool dropped = false;
    while (at < out.clauses.size()) {
        if (out.clauses[at].is<ast::WithClause>() && drop_with_at(out, at, known, leading.value())) {
            dropped = true;
            continue;
        }
        step_past(out.clauses[at], known);
        ++at;
    }
    if (!dropped) return std::nullopt;
    return out;
}

}  // namespace quillmere::cypher::planner::normalize
