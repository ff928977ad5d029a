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

// The name a WITH item binds: its alias, else a variable's name. An unaliased property read binds none, in every
// statement form.
std::optional<std::string> with_item_name(const ast::ReturnItem& item) {
    if (item.alias) return *item.alias;
    if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) return variable->name;
    return std::nullopt;
}

const ast::Expr* optional_expr(const std::optional<ast::Expr>& expr) { return expr ? &*expr : nullptr; }

class MultiClausePlanner {
  public:
    MultiClausePlanner(storage::sqlite::Connection& conn, const PlanOptions& options)
        : conn_(conn), options_(options) {}

    Result<void> plan_clause(const ast::Clause& clause) {
        if (const auto* x = clause.get_if<ast::Clause::Create>()) return plan_create(*x);
        if (const auto* x = clause.get_if<ast::Clause::Merge>()) return plan_merge(*x);
        if (const auto* x = clause.get_if<ast::WithClause>()) return plan_with(*x);
        if (const auto* x = clause.get_if<ast::UnwindClause>()) return plan_unwind(*x);
        if (const auto* x = clause.get_if<ast::Clause::Set>()) return plan_set(*x);
        if (const auto* x = clause.get_if<ast::Clause::Remove>()) return plan_remove(*x);
        if (const auto* x = clause.get_if<ast::Clause::Call>()) return plan_call(*x);
        return plan_delete(clause.get<ast::Clause::Delete>());
    }

    // The height of the plan so far: 0 before the first clause.
    std::uint64_t height() const { return plan_ ? plan_->height() : 0; }

    // A planner that goes on with the names in force here over a single row standing in for the plan so far, to
    // measure how tall the rest of the statement would stand on that plan.
    Result<MultiClausePlanner> over_stand_in() const {
        MultiClausePlanner rest(conn_, options_);
        QM_ASSIGN_OR_RETURN(rest.plan_, ir::LogicalOp::make(ir::SingleRow{}));
        rest.scope_ = scope_;
        rest.var_kinds_ = var_kinds_;
        rest.value_kinds_ = value_kinds_;
        rest.pattern_bound_ = pattern_bound_;
        rest.created_ = created_;
        rest.knows_every_name_ = knows_every_name_;
        rest.anon_counter_ = anon_counter_;
        return rest;
    }

    Result<ir::OpPtr> finish(const ast::MultiClauseStatement& stmt) {
        ir::OpPtr plan = std::move(plan_);
        if (!plan) {
            QM_ASSIGN_OR_RETURN(plan, head());
        }
        if (!stmt.return_clause) return plan;
        const validation::Scope* scope = knows_every_name_ ? &scope_ : nullptr;
        // A fixed form leaves its RETURN's names to the statement-wide check, which tells where a name stands.
        return helpers::checked_return_tail(conn_, std::move(plan), *stmt.return_clause, stmt.order_by,
                                            optional_expr(stmt.skip), optional_expr(stmt.limit), scope,
                                            options_.folding, options_.form != StatementForm::Fixed);
    }

    // Plans the clauses from `at` on, returning how many it planned: consecutive MATCH clauses (no OPTIONAL
    // MATCH between; the last may have its own) as one pattern graph where their patterns make one chain, else
    // one clause.
    Result<std::size_t> plan_clauses_at(std::span<const ast::Clause> clauses, std::size_t at) {
        const auto* clause = clauses[at].get_if<ast::Clause::Match>();
        if (clause == nullptr) {
            if (!plan_) enter_outer_scope();
            QM_TRY(plan_clause(clauses[at]));
            return std::size_t{1};
        }
        if (at + 1 < clauses.size()) QM_TRY(check_items_after(*clause, clauses[at + 1]));
        // The statement's first MATCH plans the WHERE conjuncts an inline label or property would have given as
        // one, also where it starts a chain; a later clause joined into a chain keeps its whole WHERE as the
        // filter over that chain.
        const bool is_first = plan_ == nullptr;
        std::optional<normalize::InlinedWhere> inlined;
        if (is_first) inlined = inline_where(*clause);
        std::vector<std::span<const ast::Pattern>> patterns;
        for (std::size_t next = at; next < clauses.size(); ++next) {
            const auto* match = clauses[next].get_if<ast::Clause::Match>();
            // A MATCH of no pattern (the WHERE after an UNWIND) filters the rows so far and joins no chain.
            if (match == nullptr || match->patterns.empty()) break;
            patterns.emplace_back(next == at && inlined ? inlined->patterns : match->patterns);
            if (!match->optional_patterns.empty()) break;
        }
        if (patterns.size() >= 2) {
            const StartNames starts = start_names(inlined);
            QM_ASSIGN_OR_RETURN(ir::OpPtr chain,
                                pattern::plan_clause_chain(conn_, patterns, keys_read(), starts.get()));
            if (chain != nullptr) {
                QM_TRY(plan_match(*clause, inlined, std::move(chain)));
                for (std::size_t next = at + 1; next < at + patterns.size(); ++next) {
                    QM_TRY(plan_match(clauses[next].get<ast::Clause::Match>(), std::nullopt, ir::OpPtr{}));
                }
                return patterns.size();
            }
        }
        if (!is_first) inlined = inline_where(*clause);
        QM_TRY(plan_match(*clause, inlined, std::nullopt));
        return std::size_t{1};
    }

  private:
    // The items of `next`, when it is a SET, REMOVE or DELETE, checked against the names in force after `match`,
    // the clause before it, before that MATCH is planned: an item naming what is not bound is reported ahead of a
    // pattern that cannot be planned. The clause's own planning checks them again in its place.
    Result<void> check_items_after(const ast::Clause::Match& match, const ast::Clause& next) const {
        const bool is_write = next.is<ast::Clause::Set>() || next.is<ast::Clause::Remove>() ||
                              next.is<ast::Clause::Delete>();
        if (!is_write) return {};
        validation::Scope after = scope_;
        after.merge(validation::collect_pattern_variables(match.patterns));
        for (const ast::OptionalMatch& group : match.optional_patterns) {
            after.merge(validation::collect_pattern_variables(group.patterns));
        }
        if (!plan_ && options_.outer_scope != nullptr) {
            after.insert(options_.outer_scope->begin(), options_.outer_scope->end());
        }
        if (const auto* set = next.get_if<ast::Clause::Set>()) {
            return validation::validate_set_variables(set->items, after);
        }
        if (const auto* remove = next.get_if<ast::Clause::Remove>()) {
            return write::validate_remove_items(remove->items, after);
        }
        return validation::validate_delete_exprs(next.get<ast::Clause::Delete>().exprs, after);
    }

    // The leaf a statement starts from when its first clause reads no pattern.
    static Result<ir::OpPtr> head() { return ir::LogicalOp::make(ir::SingleRow{}); }

    // The plan so far (taken), or the statement's head when this is the first clause.
    Result<ir::OpPtr> take_input() {
        if (plan_) return std::move(plan_);
        return head();
    }

    // Whether the statement keeps the error texts of a reading statement.
    bool gives_reading_errors() const { return options_.form != StatementForm::Writing; }

    bool is_subquery() const { return options_.in_subquery || options_.outer_scope != nullptr; }

    // The enclosing query's names come into scope after the first MATCH's OPTIONAL MATCH groups (those join
    // only what their own left side binds), or before the first clause when that is no MATCH.
    void enter_outer_scope() {
        if (options_.outer_scope != nullptr) scope_.insert(options_.outer_scope->begin(), options_.outer_scope->end());
    }

    // Every name bound before the clause about to be planned; null when not all are known (in a subquery without
    // the enclosing names, or after a clause that binds names scope_ cannot list).
    const validation::Scope* bound_before() const {
        if (!knows_every_name_) return nullptr;
        if (plan_) return &scope_;
        if (options_.outer_scope != nullptr) return options_.outer_scope;
        return options_.in_subquery ? nullptr : &scope_;
    }

    // The names an index key may read: those bound before. A subquery's first clause keys its lookups with
    // literals and parameters alone.
    const validation::Scope* keys_read() const { return plan_ || !is_subquery() ? &scope_ : nullptr; }

    // The names bound before with the nodes an id conjunct finds, which start their chains as a bound node
    // would; null when the names bound before are not known.
    struct StartNames {
        const validation::Scope* bound = nullptr;
        validation::Scope with_found;
        const validation::Scope* get() const { return with_found.empty() ? bound : &with_found; }
    };
    StartNames start_names(const std::optional<normalize::InlinedWhere>& inlined) const {
        StartNames starts{bound_before(), {}};
        if (starts.bound != nullptr && inlined && !inlined->found_by_id.empty()) {
            starts.with_found = *starts.bound;
            starts.with_found.insert(inlined->found_by_id.begin(), inlined->found_by_id.end());
        }
        return starts;
    }

    // The clause's patterns with the WHERE conjuncts an inline label or property would have given written into
    // them, where every name bound before is known (a node bound outside would otherwise take them as its own).
    std::optional<normalize::InlinedWhere> inline_where(const ast::Clause::Match& clause) const {
        const validation::Scope* before = bound_before();
        if (before == nullptr || !clause.where_clause) return std::nullopt;
        return normalize::move_where_into_patterns(clause.patterns, *clause.where_clause, *before);
    }

    Result<void> check_match_names(std::span<const ast::Pattern> patterns) const {
        for (const ast::Pattern& pattern : patterns) {
            if (pattern.path_variable && scope_.contains(*pattern.path_variable)) {
                if (gives_reading_errors()) {
                    return messages::path_variable_already_defined(*pattern.path_variable);
                }
                return messages::create_variable_already_bound(*pattern.path_variable);
            }
            for (const ast::PatternElement& element : pattern.elements) {
                const std::optional<std::string>* variable = nullptr;
                if (const auto* node = element.get_if<ast::NodePattern>()) variable = &node->variable;
                // A reading statement has always let a hop range take the name of a plain value.
                const auto* rel = element.get_if<ast::RelPattern>();
                if (rel != nullptr && (!rel->var_length || !gives_reading_errors())) {
                    variable = &rel->variable;
                }
                if (variable == nullptr || !variable->has_value()) continue;
                auto entry = value_kinds_.find(**variable);
                if (entry != value_kinds_.end() && !entry->second) return messages::variable_is_scalar(**variable);
            }
        }
        return {};
    }

    // The WHERE of the statement's first MATCH reads that MATCH's names and the enclosing query's, and is checked
    // in full; a later one's operand types are checked.
    Result<void> check_match_where(const ast::Clause::Match& clause, bool is_first) const {
        if (!clause.where_clause) return {};
        if (!is_first) return validation::validate_expr_types(*clause.where_clause, var_kinds_);
        validation::Scope where_scope = validation::collect_pattern_variables(clause.patterns);
        if (options_.outer_scope != nullptr) {
            where_scope.insert(options_.outer_scope->begin(), options_.outer_scope->end());
        }
        return helpers::check_match_where(*clause.where_clause, var_kinds_, where_scope, is_subquery());
    }

    // `inlined`: the clause's patterns and WHERE as normalization left them (nothing: as written). `chain`: the
    // clause's patterns planned already, in one chain with the MATCH clauses after it (then joined here), or with
    // those before it (null here: the plan so far holds them).
    Result<void> plan_match(const ast::Clause::Match& clause, const std::optional<normalize::InlinedWhere>& inlined,
                            std::optional<ir::OpPtr> chain) {
        const bool is_first = plan_ == nullptr;
        QM_TRY(check_match_names(clause.patterns));
        QM_TRY(validation::validate_variable_types_with_map(clause.patterns, var_kinds_));
        QM_TRY(check_match_where(clause, is_first));
        const std::optional<ast::Expr>& where = inlined ? inlined->where : clause.where_clause;
        ir::OpPtr patterns;
        if (chain) {
            patterns = std::move(*chain);
        } else if (is_first && clause.patterns.empty()) {
            QM_ASSIGN_OR_RETURN(patterns, head());
        } else if (!clause.patterns.empty()) {
            // Over a plan so far, the patterns are the right side of a CorrelatedJoin: their lookups may be keyed
            // by the names bound before.
            const StartNames starts = start_names(inlined);
            QM_ASSIGN_OR_RETURN(patterns, pattern::plan_patterns(conn_, inlined ? inlined->patterns : clause.patterns,
                                                                 keys_read(), starts.get()));
        }
        ir::OpPtr plan;
        if (is_first) {
            plan = std::move(patterns);
        } else if (patterns == nullptr) {
            plan = std::move(plan_);
        } else {
            // Always correlated: the later patterns may name anything bound before.
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::CorrelatedJoin{std::move(plan_), std::move(patterns),
                                                                              false}));
        }
        // The WHERE belongs to the MATCH: its rows are filtered before an OPTIONAL MATCH after it sees them. The
        // first MATCH's may seek a list on the scan of its own patterns.
        if (where && is_first) {
            QM_ASSIGN_OR_RETURN(plan, helpers::plan_where(conn_, std::move(plan), *where));
        } else if (where) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), where->clone()}));
        }
        validation::Scope bound;
        if (!clause.optional_patterns.empty()) {
            bound = validation::collect_pattern_variables(clause.patterns);
            bound.insert(scope_.begin(), scope_.end());
        }
        for (const ast::OptionalMatch& group : clause.optional_patterns) {
            QM_ASSIGN_OR_RETURN(pattern::OptionalMatchPlan optional, pattern::plan_optional_match(conn_, group, bound));
            bound.insert(optional.optional_vars.begin(), optional.optional_vars.end());
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::LeftOuterJoin{std::move(plan), std::move(optional.plan),
                                                                            std::move(optional.optional_vars),
                                                                            std::move(optional.predicate),
                                                                            std::move(optional.patterns)}));
        }
        plan_ = std::move(plan);
        add_pattern_names(clause.patterns);
        for (const ast::OptionalMatch& group : clause.optional_patterns) add_pattern_names(group.patterns);
        if (is_first) enter_outer_scope();
        return {};
    }

    bool bound_here(std::string_view name) const { return scope_.contains(name) || created_.contains(name); }

    // Brings the nodes, relationships and paths `patterns` bind into scope.
    void add_pattern_names(std::span<const ast::Pattern> patterns) {
        validation::Scope names = validation::collect_pattern_variables(patterns);
        pattern_bound_.insert(names.begin(), names.end());
        scope_.merge(names);
    }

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
            plan_ = statement::append_creates(std::move(plan_), std::move(ops));
        } else {
            QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_input());
            QM_ASSIGN_OR_RETURN(input, eager::create_input(std::move(input), ops, scope_));
            QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::Create{std::move(input), std::move(ops)}));
        }
        add_pattern_names(clause.patterns);
        return {};
    }

    Result<void> plan_merge(const ast::Clause::Merge& clause) {
        QM_TRY(validation::validate_merge_pattern(clause.pattern, scope_, clause.on_create, clause.on_match));
        QM_TRY(validation::validate_merge_variable_rebinding(clause.pattern, scope_));
        // The statement's first MERGE runs the pattern's shape as checked here; over a plan the executor checks it.
        const bool is_first = !plan_;
        if (is_first) QM_TRY(write::check_merge_shape(clause.pattern));
        QM_TRY(write::check_merge_fixed_length(clause.pattern));
        QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_input());
        QM_ASSIGN_OR_RETURN(plan_, write::merge_over(std::move(input), clause.pattern, clause.on_create,
                                                     clause.on_match, is_first));
        add_pattern_names(std::span<const ast::Pattern>(&clause.pattern, 1));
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
        for (const ast::ReturnItem& item : clause.items) QM_TRY(validation::reject_pattern_predicates(item.expr));
        // A reading statement checks a non-aggregating ORDER BY against the names bound before inside WITH
        // planning, and gives that check's error.
        const bool is_reading = gives_reading_errors();
        if (!is_reading) QM_TRY(check_with_order_by(clause));
        QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_input());
        const validation::Scope* in_force = knows_every_name_ ? &scope_ : nullptr;
        QM_ASSIGN_OR_RETURN(plan_, plan_with_scoped(conn_, std::move(input), clause, is_reading ? in_force : nullptr,
                                                     in_force, options_.folding));
        validation::Scope before = std::move(scope_);
        validation::VarKinds kinds_before = std::move(var_kinds_);
        validation::Scope pattern_bound_before = std::move(pattern_bound_);
        scope_.clear();
        var_kinds_.clear();
        value_kinds_.clear();
        pattern_bound_.clear();
        bool keeps_unlisted_names = false;
        for (const ast::ReturnItem& item : clause.items) {
            if (item.expr.kind.is<ExprKind::Star>()) {
                // Every name bound before stays in force, beside any other item of the WITH.
                scope_.insert(before.begin(), before.end());
                var_kinds_.insert(kinds_before.begin(), kinds_before.end());
                pattern_bound_.insert(pattern_bound_before.begin(), pattern_bound_before.end());
                keeps_unlisted_names = !knows_every_name_;
            }
        }
        for (const ast::ReturnItem& item : clause.items) {
            std::optional<std::string> name =
                item.expr.kind.is<ExprKind::Star>() ? std::nullopt : with_item_name(item);
            if (!name) continue;
            // A node, relationship or path handed on keeps its kind under the name the WITH gives it.
            var_kinds_.erase(*name);
            pattern_bound_.erase(*name);
            if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) {
                auto kind = kinds_before.find(variable->name);
                if (kind != kinds_before.end()) var_kinds_.emplace(*name, kind->second);
                if (pattern_bound_before.contains(variable->name)) pattern_bound_.insert(*name);
            }
            value_kinds_.insert_or_assign(*name, expr_walk::may_hold_entity(item.expr, pattern_bound_before));
            scope_.insert(std::move(*name));
        }
        // Without a `*` the WITH's own items are every name in force after it.
        knows_every_name_ = !keeps_unlisted_names;
        return {};
    }

    Result<void> plan_unwind(const ast::UnwindClause& clause) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr input, take_input());
        QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::Unwind{std::move(input), clause.expr.clone(), clause.alias}));
        scope_.insert(clause.alias);
        pattern_bound_.erase(clause.alias);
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
        for (const auto& [column, alias] : yields) {
            scope_.insert(alias ? *alias : column);
            pattern_bound_.erase(alias ? *alias : column);
        }
        ir::OpPtr input = std::move(plan_);
        if (!input) {
            QM_ASSIGN_OR_RETURN(input, ir::LogicalOp::make(ir::SingleRow{}));
        }
        QM_ASSIGN_OR_RETURN(plan_, ir::LogicalOp::make(ir::Call{std::move(input), clause.procedure_name,
                                                                ast::clone_all<ast::Expr>(clause.args), std::move(yields),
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
    const PlanOptions& options_;
    ir::OpPtr plan_;  // null only before the first clause
    validation::Scope scope_;
    validation::VarKinds var_kinds_;
    ValueKinds value_kinds_;
    validation::Scope pattern_bound_;  // the names in scope a pattern bound (directly or through WITH v AS w)
    validation::Scope created_;
    bool knows_every_name_ = true;  // false once a clause binds names scope_ cannot list
    std::uint64_t anon_counter_ = 0;
};

// The RETURN items' operand types, against the kinds of the first MATCH's patterns, before anything is planned.
Result<void> check_return_types(const ast::MultiClauseStatement& stmt) {
    if (!stmt.return_clause) return {};
    validation::VarKinds kinds;
    if (const auto* first = stmt.clauses.empty() ? nullptr : stmt.clauses.front().get_if<ast::Clause::Match>()) {
        QM_ASSIGN_OR_RETURN(kinds, validation::validate_variable_types(first->patterns));
    }
    for (const ast::ReturnItem& item : stmt.return_clause->items) {
        QM_TRY(validation::validate_expr_types(item.expr, kinds));
    }
    return {};
}

Result<ir::OpPtr> plan_from(MultiClausePlanner& planner, const ast::MultiClauseStatement& stmt, std::size_t at,
                            std::uint64_t offset);

// The error of a plan that went past the height cap (`error`), with the height the whole plan would have: the
// clauses from `at` (the RETURN tail where `at` is past the last) planned again over a single row standing in for
// the `height` levels below them, as often as they go past the cap too. The height is not told where the rest
// fails otherwise, or where the clause that went past the cap was the first, or goes past it by itself.
types::GraphError measured_past_cap(const MultiClausePlanner& planner, const ast::MultiClauseStatement& stmt,
                                    std::size_t at, std::uint64_t height, types::GraphError error) {
    if (height == 0) return error;
    Result<MultiClausePlanner> rest = planner.over_stand_in();
    if (!rest.ok()) return error;
    // The stand-in is one level of the rest's plan and stands for `height` levels.
    Result<ir::OpPtr> plan = plan_from(rest.value(), stmt, at, height - 1);
    if (plan.ok()) return messages::plan_too_deep(height - 1 + plan.value()->height(), ir::kMaxPlanDepth);
    if (messages::is_plan_too_deep(plan.error())) return std::move(plan).error();
    return error;
}

// Plans the clauses of `stmt` from `at` on and its RETURN tail with `planner`, whose plan so far stands on
// `offset` more levels than its own. A plan past the height cap fails with the height it would have.
Result<ir::OpPtr> plan_from(MultiClausePlanner& planner, const ast::MultiClauseStatement& stmt, std::size_t at,
                            std::uint64_t offset) {
    // A stand-in's planner going past the cap before it planned anything met a clause taller than the cap alone.
    const std::size_t start = at;
    const auto past_cap = [&](std::uint64_t height, types::GraphError error) -> types::GraphError {
        if (offset != 0 && at == start) return error;
        return measured_past_cap(planner, stmt, at, offset + height, std::move(error));
    };
    while (at < stmt.clauses.size()) {
        const std::uint64_t height = planner.height();
        Result<std::size_t> planned = planner.plan_clauses_at(stmt.clauses, at);
        if (!planned.ok()) {
            if (!messages::is_plan_too_deep(planned.error())) return std::move(planned).error();
            return past_cap(height, std::move(planned).error());
        }
        at += planned.value();
    }
    const std::uint64_t height = planner.height();
    Result<ir::OpPtr> plan = planner.finish(stmt);
    if (plan.ok() || !messages::is_plan_too_deep(plan.error())) return plan;
    return past_cap(height, std::move(plan).error());
}

}  // namespace

Result<ir::OpPtr> plan_multi_clause(storage::sqlite::Connection& conn, const ast::MultiClauseStatement& stmt,
                                    const PlanOptions& options) {
    QM_TRY(check_return_types(stmt));
    MultiClausePlanner planner(conn, options);
    return plan_from(planner, stmt, 0, 0);
}

}  // namespace quillmere::cypher::planner::multi
