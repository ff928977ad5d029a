// Multi-clause planning: one step per clause kind over a small planning state (the plan so far and the records
// of the names bound so far), then the RETURN tail.
#include "cypher/planner/multi_clause.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/call_plan.h"
#include "cypher/planner/create.h"
#include "cypher/planner/eager.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/multi.h"
#include "cypher/planner/normalize_where.h"
#include "cypher/planner/normalize_with.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "cypher/planner/write_plan.h"
#include "cypher/procedure/builtin_signature.h"

namespace quillmere::cypher::planner::multi {

namespace {

using ast::ExprKind;

// Per name a WITH bound: true when it may hold a node or relationship, false for a known plain value.
using ValueKinds = std::map<std::string, bool, std::less<>>;

// The name a WITH item binds: its alias, else "var.key" for a property read, else a variable's name.
std::optional<std::string> with_item_name(const ast::ReturnItem& item) {
    if (item.alias) return *item.alias;
    if (const auto* property = item.expr.kind.get_if<ExprKind::Property>()) {
        return property->variable + "." + property->key;
    }
    if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) return variable->name;
    return std::nullopt;
}

template <class T>
std::vector<T> clone_all(std::span<const T> items) {
    std::vector<T> copies;
    copies.reserve(items.size());
    for (const T& item : items) copies.push_back(item.clone());
    return copies;
}

const ast::Expr* optional_expr(const std::optional<ast::Expr>& expr) { return expr ? &*expr : nullptr; }

class MultiClausePlanner {
  public:
    MultiClausePlanner(storage::sqlite::Connection& conn, const helpers::Folding& folding, bool is_whole_statement)
        : conn_(conn), folding_(folding), is_whole_statement_(is_whole_statement) {}

    Result<void> plan_clause(const ast::Clause& clause) {
        if (const auto* x = clause.get_if<ast::Clause::Match>()) return plan_match(*x);
        if (const auto* x = clause.get_if<ast::Clause::Create>()) return plan_create(*x);
        if (const auto* x = clause.get_if<ast::Clause::Merge>()) return plan_merge(*x);
        if (const auto* x = clause.get_if<ast::WithClause>()) return plan_with(*x);
        if (const auto* x = clause.get_if<ast::UnwindClause>()) return plan_unwind(*x);
        if (const auto* x = clause.get_if<ast::Clause::Set>()) return plan_set(*x);
        if (const auto* x = clause.get_if<ast::Clause::Remove>()) return plan_remove(*x);
        if (const auto* x = clause.get_if<ast::Clause::Call>()) return plan_call(*x);
        return plan_delete(clause.get<ast::Clause::Delete>());
    }

    Result<ir::OpPtr> finish(const ast::MultiClauseStatement& stmt) {
        ir::OpPtr plan = std::move(plan_);
        if (!plan) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::EmptyRow{}));
        }
        if (!stmt.return_clause) return plan;
        if (!scope_.empty()) QM_TRY(validation::validate_return_variables(stmt.return_clause->items, scope_));
        return helpers::apply_return_projection(conn_, std::move(plan), *stmt.return_clause, stmt.order_by,
                                                optional_expr(stmt.skip), optional_expr(stmt.limit),
                                                knows_every_name_ ? &scope_ : nullptr, folding_);
    }

  private:
    // The plan so far (taken), or a fresh Leaf when this is the first clause.
    template <class Leaf>
    Result<ir::OpPtr> take_or() {
        if (plan_) return std::move(plan_);
        return ir::LogicalOp::make(Leaf{});
    }

    Result<void> check_match_names(std::span<const ast::Pattern> patterns) const {
        for (const ast::Pattern& pattern : patterns) {
            if (pattern.path_variable && value_kinds_.contains(*pattern.path_variable)) {
                return messages::create_variable_already_bound(*pattern.path_variable);
            }
            for (const ast::PatternElement& element : pattern.elements) {
                const std::optional<std::string>* variable = nullptr;
                if (const auto* node = element.get_if<ast::NodePattern>()) variable = &node->variable;
                if (const auto* rel = element.get_if<ast::RelPattern>()) variable = &rel->variable;
                if (variable == nullptr || !variable->has_value()) continue;
                auto entry = value_kinds_.find(**variable);
                if (entry != value_kinds_.end() && !entry->second) return messages::variable_is_scalar(**variable);
            }
        }
        return {};
    }

  public:
    // Plans the clauses from `at` on, returning how many it planned: consecutive MATCH clauses (no OPTIONAL
    // MATCH between; the last may have its own) as one pattern graph where their patterns make one chain, else
    // one clause.
    Result<std::size_t> plan_clauses_at(std::span<const ast::Clause> clauses, std::size_t at) {
        std::vector<std::span<const ast::Pattern>> patterns;
        for (std::size_t next = at; next < clauses.size(); ++next) {
            const auto* match = clauses[next].get_if<ast::Clause::Match>();
            if (match == nullptr) break;
            patterns.emplace_back(match->patterns);
            if (!match->optional_patterns.empty()) break;
        }
        if (patterns.size() >= 2) {
            QM_ASSIGN_OR_RETURN(ir::OpPtr chain, pattern::plan_clause_chain(conn_, patterns, plan_ ? &scope_ : nullptr,
                                                                            knows_bound() ? &scope_ : nullptr));
            if (chain != nullptr) {
                for (std::size_t next = at; next < at + patterns.size(); ++next) {
                    QM_TRY(plan_match(clauses[next].get<ast::Clause::Match>(), std::move(chain)));
                }
                return patterns.size();
            }
        }
        QM_TRY(plan_clause(clauses[at]));
        return std::size_t{1};
    }

  private:
    // A chain may start at any node once every name bound before is known: not in a subquery's first clause,
    // whose enclosing names this planner is not told.
    bool knows_bound() const { return (plan_ != nullptr || is_whole_statement_) && knows_every_name_; }

    // `chain`: the clause's patterns planned already, in one chain with the MATCH clauses after it (then joined
    // here), or with those before it (null here: the plan so far holds them).
    Result<void> plan_match(const ast::Clause::Match& clause, std::optional<ir::OpPtr> chain = std::nullopt) {
        QM_TRY(check_match_names(clause.patterns));
        QM_TRY(validation::validate_variable_types_with_map(clause.patterns, var_kinds_));
        // A whole statement's first WHERE reads only its MATCH's names: it is checked as a reading statement's.
        if (!plan_ && is_whole_statement_ && clause.where_clause) {
            QM_TRY(helpers::check_match_where(*clause.where_clause, var_kinds_,
                                              validation::collect_pattern_variables(clause.patterns), false));
        }
        // Over a plan so far, the patterns are the right side of a CorrelatedJoin: their lookups may be keyed
        // by the names bound before.
        // Where every name bound before is known, the WHERE conjuncts an inline label or property would have
        // given are planned as one (a node bound outside would otherwise take them as its own). A clause joined
        // into a chain keeps its whole WHERE as the filter over that chain.
        std::optional<normalize::InlinedWhere> inlined;
        if (!chain && knows_bound() && clause.where_clause) {
            inlined = normalize::move_where_into_patterns(clause.patterns, *clause.where_clause, scope_);
        }
        const std::optional<ast::Expr>& where = inlined ? inlined->where : clause.where_clause;
        const std::vector<ast::Pattern>& clause_patterns = inlined ? inlined->patterns : clause.patterns;
        ir::OpPtr patterns;
        if (chain) {
            patterns = std::move(*chain);
        } else {
            // A node an id conjunct finds starts its chain as a node bound before would.
            validation::Scope starts = scope_;
            if (inlined) starts.merge(inlined->found_by_id);
            QM_ASSIGN_OR_RETURN(patterns, pattern::plan_patterns(conn_, clause_patterns,
                                                                 plan_ || is_whole_statement_ ? &scope_ : nullptr,
                                                                 knows_bound() ? &starts : nullptr));
        }
        ir::OpPtr plan;
        if (!plan_) {
            plan = std::move(patterns);
        } else if (clause.patterns.empty() || patterns == nullptr) {
            plan = std::move(plan_);
        } else {
            // Always correlated: the later patterns may name anything bound before, and the join search of a
            // MATCH statement does not reach across clauses.
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::CorrelatedJoin{std::move(plan_), std::move(patterns),
                                                                              false}));
        }
        // The WHERE belongs to the MATCH: its rows are filtered before an OPTIONAL MATCH after it sees them.
        if (where) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), where->clone()}));
        }
        validation::Scope bound = validation::collect_pattern_variables(clause.patterns);
        bound.insert(scope_.begin(), scope_.end());
        for (const ast::OptionalMatch& group : clause.optional_patterns) {
            QM_ASSIGN_OR_RETURN(pattern::OptionalMatchPlan optional, pattern::plan_optional_match(conn_, group, bound));
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::LeftOuterJoin{std::move(plan), std::move(optional.plan),
                                                                            optional.optional_vars,
                                                                            std::move(optional.predicate)}));
            bound.insert(optional.optional_vars.begin(), optional.optional_vars.end());
        }
        plan_ = std::move(plan);
        scope_.merge(validation::collect_pattern_variables(clause.patterns));
        for (const ast::OptionalMatch& group : clause.optional_patterns) {
            scope_.merge(validation::collect_pattern_variables(group.patterns));
        }
        return {};
    }

    bool bound_here(std::string_view name) const { return scope_.contains(name) || created_.contains(name); }

    Result<void> plan_create(const ast::Clause::Create& clause) {
        QM_TRY(validation::validate_create_patterns(clause.patterns, scope_));
        for (const ast::Pattern& pattern : clause.patterns) {
            if (pattern.elements.size() == 1) {
                const auto* node = pattern.elements.front().get_if<ast::NodePattern>();
                if (node != nullptr && node->variable && bound_here(*node->variable)) {
                    return messages::create_variable_already_bound(*node->variable);
                }
            }
            for (const ast::PatternElement& element : pattern.elements) {
                const auto* rel = element.get_if<ast::RelPattern>();
                if (rel != nullptr && rel->variable && bound_here(*rel->variable)) {
                    return messages::create_variable_already_bound(*rel->variable);
                }
            }
        }
        std::vector<ir::OpPtr> ops;
        for (const ast::Pattern& pattern : clause.patterns) {
            // The names bound before are passed on, so a bound node given labels or properties in a longer
            // pattern is refused rather than created without them.
            QM_ASSIGN_OR_RETURN(std::vector<ir::OpPtr> pattern_ops,
                                pattern::plan_create_pattern_with_counter(pattern.elements, created_, anon_counter_,
                                                                          scope_));
            for (ir::OpPtr& op : pattern_ops) ops.push_back(std::move(op));
        }
        if (plan_ && statement::is_create_without_input(*plan_)) {
            QM_ASSIGN_OR_RETURN(plan_, statement::append_creates(std::move(plan_), std::move(ops)));
        } else if (plan_) {
            QM_ASSIGN_OR_RETURN(plan_, eager::create_input(std::move(plan_), ops, scope_));
            QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::MatchCreate{std::move(plan_), std::move(ops)}));
        } else if (ops.size() == 1) {
            plan_ = std::move(ops.front());
        } else {
            QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::CreateSequence{std::move(ops)}));
        }
        scope_.merge(validation::collect_pattern_variables(clause.patterns));
        return {};
    }

    Result<void> plan_merge(const ast::Clause::Merge& clause) {
        QM_TRY(validation::validate_merge_pattern(clause.pattern, scope_, clause.on_create, clause.on_match));
        QM_TRY(validation::validate_merge_variable_rebinding(clause.pattern, scope_));
        QM_TRY(write::check_merge_fixed_length(clause.pattern));
        // With no plan so far this is a Merge of its own, else a MatchMerge over the plan.
        QM_ASSIGN_OR_RETURN(plan_, write::merge_over(std::move(plan_), clause.pattern, clause.on_create, clause.on_match));
        scope_.merge(validation::collect_pattern_variables(std::span<const ast::Pattern>(&clause.pattern, 1)));
        return {};
    }

    Result<void> check_with_order_by(const ast::WithClause& clause) const {
        if (clause.order_by.empty() || scope_.empty()) return {};
        validation::Scope visible = scope_;
        for (const ast::ReturnItem& item : clause.items) {
            if (item.alias) visible.insert(*item.alias);
            visible.insert(eval::column_name::expr_to_column_name(item.expr));
        }
        for (const ast::SortItem& sort : clause.order_by) {
            if (helpers::is_aggregate_fn(sort.expr)) continue;
            if (!validation::check_expr_variables(sort.expr, visible).ok()) return messages::with_order_by_not_in_scope();
        }
        return {};
    }

    Result<void> plan_with(const ast::WithClause& clause) {
        QM_TRY(check_with_order_by(clause));
        QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_or<ir::EmptyRow>());
        QM_ASSIGN_OR_RETURN(plan_, plan_with_scoped(conn_, std::move(input), clause, nullptr,
                                                     knows_every_name_ ? &scope_ : nullptr, folding_));
        validation::Scope before = std::move(scope_);
        scope_.clear();
        value_kinds_.clear();
        bool keeps_unlisted_names = false;
        for (const ast::ReturnItem& item : clause.items) {
            if (item.expr.kind.is<ExprKind::Star>()) {
                // Every name bound before stays in force, beside any other item of the WITH.
                scope_.insert(before.begin(), before.end());
                keeps_unlisted_names = !knows_every_name_;
                continue;
            }
            std::optional<std::string> name = with_item_name(item);
            if (!name) continue;
            value_kinds_.insert_or_assign(*name, expr_walk::may_hold_entity(item.expr));
            scope_.insert(std::move(*name));
        }
        // Without a `*` the WITH's own items are every name in force after it.
        knows_every_name_ = !keeps_unlisted_names;
        return {};
    }

    Result<void> plan_unwind(const ast::UnwindClause& clause) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_or<ir::EmptyRow>());
        QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::Unwind{std::move(input), clause.expr.clone(), clause.alias}));
        scope_.insert(clause.alias);
        return {};
    }

    Result<void> plan_set(const ast::Clause::Set& clause) {
        QM_TRY(validation::validate_set_variables(clause.items, scope_));
        if (!plan_) return messages::write_without_match("SET");
        QM_ASSIGN_OR_RETURN(plan_, write::wrap_set_items(std::move(plan_), clause.items));
        return {};
    }

    Result<void> plan_remove(const ast::Clause::Remove& clause) {
        // Each item's variable must be bound: an unbound one would remove nothing and report success.
        QM_TRY(write::validate_remove_items(clause.items, scope_));
        if (!plan_) return messages::write_without_match("REMOVE");
        QM_ASSIGN_OR_RETURN(plan_, write::remove_over(std::move(plan_), clause.items));
        return {};
    }

    Result<void> plan_call(const ast::Clause::Call& clause) {
        ast::YieldItems yields;
        if (clause.yield_star) {
            if (clause.implicit_args) return messages::yield_with_implicit_args();
            // YIELD * binds the procedure's outputs: a built-in's are listed here, as a CALL statement lists
            // them; a registered procedure's only the executor looks up.
            if (const auto builtin = builtin_procedures::builtin_signature(clause.procedure_name)) {
                for (const procedure::ProcParam& output : builtin->outputs) {
                    if (scope_.contains(output.name)) return messages::yield_already_declared(output.name);
                    yields.emplace_back(output.name, std::nullopt);
                }
            } else {
                knows_every_name_ = false;
            }
        } else if (clause.yield_items) {
            validation::Scope outputs;
            for (const auto& [column, alias] : *clause.yield_items) {
                const std::string& output = alias ? *alias : column;
                if (scope_.contains(output) || !outputs.insert(output).second) {
                    return messages::yield_already_declared(output);
                }
            }
            if (clause.implicit_args) return messages::yield_with_implicit_args();
            if (const auto builtin = builtin_procedures::builtin_signature(clause.procedure_name)) {
                QM_TRY(statement::check_yield_outputs(clause.procedure_name, builtin->outputs, *clause.yield_items));
            }
            yields = *clause.yield_items;
        }
        for (const ast::Expr& arg : clause.args) {
            if (helpers::is_aggregate_fn(arg)) return messages::aggregate_in_call_args();
        }
        for (const auto& [column, alias] : yields) scope_.insert(alias ? *alias : column);
        QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_or<ir::SingleRow>());
        QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::Call{std::move(input), clause.procedure_name,
                                                                clone_all<ast::Expr>(clause.args), std::move(yields),
                                                                clause.yield_star}));
        return {};
    }

    Result<void> plan_delete(const ast::Clause::Delete& clause) {
        QM_TRY(validation::validate_delete_exprs(clause.exprs, scope_));
        if (!plan_) return messages::write_without_match("DELETE");
        QM_ASSIGN_OR_RETURN(plan_, write::delete_over(std::move(plan_), clause.exprs, clause.detach));
        return {};
    }

    storage::sqlite::Connection& conn_;
    const helpers::Folding& folding_;
    ir::OpPtr plan_;  // null only before the first clause
    validation::Scope scope_;
    validation::VarKinds var_kinds_;
    ValueKinds value_kinds_;
    validation::Scope created_;
    bool is_whole_statement_;
    bool knows_every_name_ = true;  // false once a clause binds names scope_ cannot list
    std::uint64_t anon_counter_ = 0;
};

}  // namespace

Result<ir::OpPtr> plan_multi_clause(storage::sqlite::Connection& conn, const ast::MultiClauseStatement& stmt,
                                    const helpers::Folding& folding, bool is_whole_statement) {
    // As plan_match does: the normalized form is planned in place of the statement as written.
    if (std::optional<ast::MultiClauseStatement> normalized = normalize::move_with_where_into_match(stmt)) {
        return plan_multi_clause(conn, *normalized, folding, is_whole_statement);
    }
    MultiClausePlanner planner(conn, folding, is_whole_statement);
    for (std::size_t at = 0; at < stmt.clauses.size();) {
        QM_ASSIGN_OR_RETURN(const std::size_t planned, planner.plan_clauses_at(stmt.clauses, at));
        at += planned;
    }
    return planner.finish(stmt);
}

}  // namespace quillmere::cypher::planner::multi
