// The statement-wide name check: one walk over the clause sequence of any statement form carrying the names bound
// so far, and, for each expression, a heap walk that adds the names comprehensions and patterns bind locally.
#include "cypher/planner/statement_names.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/suggest.h"
#include "cypher/planner/validation.h"
#include "cypher/procedure/builtin_signature.h"

namespace quillmere::cypher::planner::validation {

namespace {

using ast::ExprKind;

// The names in force at one point of a clause sequence.
struct InForce {
    // Clauses that bind add to this set, and a WITH replaces it by what it projects.
    Scope names;
    // After a CALL ... YIELD * of a procedure whose outputs are not known here, any name may be bound.
    bool is_open = false;
};

// What one expression may read: the names of up to two scopes (null: unused), or any name when open.
struct Readable {
    // Borrowed: the sets pointed to must outlive this object, and a name added to one of them
    // later is visible through it as well. Unlike the sets, the open flag below is a copy.
    std::array<const Scope*, 2> scopes{};
    bool is_open = false;

    bool contains(std::string_view name) const {
        // Open means that the bound names are not all known, so an unknown name passes instead of
        // being reported.
        if (is_open) return true;
        for (const Scope* scope : scopes) {
            if (scope != nullptr && scope->contains(name)) return true;
        }
        return false;
    }
};

// What an expression reads outside aggregate calls and inside their arguments: they differ for ORDER BY after a
// projection that aggregates, whose aggregates read the rows going into it.
struct Visible {
    Readable outside;
    Readable in_aggregates;
};

Visible visible_in(const InForce& in_force) {
    // The result points into in_force, so it is built where it is used and must not outlive that
    // object.
    const Readable readable{{&in_force.names, nullptr}, in_force.is_open};
    return Visible{readable, readable};
}

// A name that a comprehension, quantifier or pattern body binds, chained to the one bound around it.
struct LocalName {
    // An index into the walk's list of local names, not a pointer, because that list may
    // reallocate as it grows.
    std::int32_t parent;  // -1: none
    // A view of a name stored in the syntax tree, valid as long as the statement is.
    std::string_view name;
};

// One entry of the work list: an expression with the context it was reached in. Carrying the
// context in the entry lets expressions from different bodies lie on the same list in any order.
struct PendingExpr {
    const ast::Expr* expr;
    std::int32_t innermost;  // index of the innermost local name in force, -1: none
    bool in_aggregate;
};

// The name an expression reads: a variable's, the variable of a property read or of a label test.
const std::string* name_read_by(const ast::ExprKind& kind) {
    // The three kinds tested here are leaves for the walk in expr(): once the name is checked,
    // nothing below them is visited. Null sends the expression on to the other branches.
    if (const auto* x = kind.get_if<ExprKind::Variable>()) return &x->name;
    if (const auto* x = kind.get_if<ExprKind::Property>()) return &x->variable;
    if (const auto* x = kind.get_if<ExprKind::HasLabel>()) return &x->variable;
    return nullptr;
}

// The name a projection item binds: its alias, a bare variable's name, else its column name.
std::string projected_name(const ast::ReturnItem& item) {
    // WITH n AS m binds m and not n, while WITH n binds n. An expression without an alias is bound
    // under the same column name the evaluator module derives for it.
    if (item.alias) return *item.alias;
    if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) return variable->name;
    return eval::column_name::expr_to_column_name(item.expr);
}

const ast::Expr* expr_or_null(const std::optional<ast::Expr>& expr) { return expr ? &*expr : nullptr; }
// The first dereference opens the optional, the second the box inside it.
const ast::Expr* expr_or_null(const std::optional<ast::Box<ast::Expr>>& expr) { return expr ? &**expr : nullptr; }

// The return tail of a statement form, borrowed from it.
struct ReturnTail {
    // All of these point into the statement form, which must outlive the tail.
    const ast::ReturnClause* clause;  // null: the statement returns nothing
    std::span<const ast::SortItem> order_by;
    const ast::Expr* skip;
    const ast::Expr* limit;
};

// Serves every form that has a RETURN, whether it holds the clause directly or as an optional. The
// form's type decides at compile time, so a new form needs members of these four names and no
// overload of its own.
template <class Form>
ReturnTail tail_of(const Form& form) {
    const ast::ReturnClause* clause = nullptr;
    // decltype of an unparenthesised member access gives the member's declared type, without the
    // const of the reference it is read through, so this comparison matches a form that holds its
    // clause directly.
    if constexpr (std::is_same_v<decltype(form.return_clause), ast::ReturnClause>) {
        clause = &form.return_clause;
    } else {
        clause = form.return_clause ? &*form.return_clause : nullptr;
    }
    return ReturnTail{clause, form.order_by, expr_or_null(form.skip), expr_or_null(form.limit)};
}

// Walks the clauses of a statement in written order, passing one InForce by reference so that each
// clause sees what the earlier ones bound, and checks each expression against it at that point.
// The first undefined name ends the walk. The object itself holds no names, so the same instance
// serves nested statements.
class NameCheck {
  public:
    explicit NameCheck(const procedure::ProcedureRegistry& procedures) : procedures_(procedures) {}

    // in_force is taken by value on purpose: the form changes this copy, so what a UNION arm or an
    // EXISTS subquery binds does not reach its siblings or the query around it.
    Result<void> statement(const ast::Statement& stmt, InForce in_force) {
        return stmt.visit([&](const auto& form) { return statement_form(form, in_force); });
    }

  private:
    // ---- statement forms: each is its clauses in written order ----

    Result<void> statement_form(const ast::MatchStatement& x, InForce& in) {
        QM_TRY(match(x.patterns, x.optional_patterns, x.where_clause, in));
        QM_TRY(intermediate_clauses(x.intermediate_clauses, in));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::CreateStatement& x, InForce& in) {
        QM_TRY(create(x.patterns, in));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::MatchCreateStatement& x, InForce& in) {
        // The empty braces stand for no OPTIONAL MATCH groups, which this form does not have.
        QM_TRY(match(x.patterns, {}, x.where_clause, in));
        QM_TRY(create(x.create_patterns, in));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::MatchMergeStatement& x, InForce& in) {
        QM_TRY(match(x.patterns, {}, x.where_clause, in));
        QM_TRY(merge(x.merge_pattern, x.on_create, x.on_match, in));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::DeleteStatement& x, InForce& in) {
        QM_TRY(match(x.patterns, x.optional_patterns, x.where_clause, in));
        // Deleting binds and unbinds nothing here: the RETURN after it may still name a deleted
        // variable.
        for (const ast::Expr& deleted : x.exprs) QM_TRY(expr(deleted, visible_in(in)));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::SetStatement& x, InForce& in) {
        QM_TRY(match(x.patterns, x.optional_patterns, x.where_clause, in));
        QM_TRY(set_items(x.items, in));
        QM_TRY(intermediate_clauses(x.intermediate_clauses, in));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::RemoveStatement& x, InForce& in) {
        QM_TRY(match(x.patterns, x.optional_patterns, x.where_clause, in));
        for (const ast::RemoveItem& item : x.items) {
            // The lambda spells out its reference return type because a plain auto would copy the
            // string out of the item.
            QM_TRY(item_variable(item.visit([](const auto& part) -> const std::string& { return part.variable; }), in));
        }
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::MergeStatement& x, InForce& in) {
        QM_TRY(merge(x.pattern, x.on_create, x.on_match, in));
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::UnwindStatement& x, InForce& in) {
        // The list is checked and the alias bound before either kind of body, so both may read the
        // alias.
        QM_TRY(unwind(x.expr, x.alias, in));
        if (const auto* body = x.body.get_if<ast::UnwindBody::Create>()) {
            QM_TRY(create(body->patterns, in));
            QM_TRY(intermediate_clauses(body->intermediate_clauses, in));
            return return_tail(tail_of(*body), in);
        }
        // Reached when the body is not the Create form; get then relies on it being the Return
        // form. A third kind of body would need its own test above.
        const auto& body = x.body.get<ast::UnwindBody::Return>();
        QM_TRY(optional_expr(expr_or_null(body.where_clause), in));
        QM_TRY(intermediate_clauses(body.intermediate_clauses, in));
        return return_tail(tail_of(body), in);
    }

    Result<void> statement_form(const ast::ReturnStatement& x, InForce& in) { return return_tail(tail_of(x), in); }

    Result<void> statement_form(const ast::MultiClauseStatement& x, InForce& in) {
        for (const ast::Clause& clause : x.clauses) {
            // Clauses share in, so the order of this loop is the order of visibility: a name bound
            // by the third clause is unknown to the second.
            QM_TRY(clause.visit([&](const auto& part) { return clause_part(part, in); }));
        }
        return return_tail(tail_of(x), in);
    }

    Result<void> statement_form(const ast::Statement::Explain& x, InForce& in) { return statement(*x.statement, in); }

    // Every arm starts from the same names.
    Result<void> statement_form(const ast::Statement::Union& x, InForce& in) {
        // statement() copies in for each arm, which is why one arm's variables are undefined in
        // the next.
        for (const ast::Statement& arm : x.statements) QM_TRY(statement(arm, in));
        return {};
    }

    Result<void> statement_form(const ast::Statement::CreateIndex&, InForce&) { return {}; }
    Result<void> statement_form(const ast::Statement::DropIndex&, InForce&) { return {}; }

    // A CALL statement's RETURN reads what it yields; without YIELD, nothing.
    Result<void> statement_form(const ast::Statement::Call& x, InForce& in) {
        QM_TRY(call(x, in));
        return return_tail(tail_of(x), in);
    }

    // A procedure call, as a statement or a clause: its arguments read the names in force; it binds what it
    // yields.
    template <class Call>
    Result<void> call(const Call& x, InForce& in) {
        // Arguments come before the yields are bound, so a call cannot read its own outputs.
        for (const ast::Expr& arg : x.args) QM_TRY(expr(arg, visible_in(in)));
        if (x.yield_items) {
            // The alias takes the column's place: YIELD name AS n binds n and leaves name unbound.
            for (const auto& [column, alias] : *x.yield_items) in.names.insert(alias ? *alias : column);
        } else if (x.yield_star) {
            bind_outputs(x.procedure_name, in);
        }
        return {};
    }

    // ---- clauses ----

    Result<void> intermediate_clauses(std::span<const ast::IntermediateClause> clauses, InForce& in) {
        for (const ast::IntermediateClause& clause : clauses) {
            QM_TRY(clause.visit([&](const auto& part) { return clause_part(part, in); }));
        }
        return {};
    }

    Result<void> clause_part(const ast::IntermediateMatch& x, InForce& in) {
        return match(x.patterns, x.optional_patterns, x.where_clause, in);
    }
    Result<void> clause_part(const ast::Clause::Match& x, InForce& in) {
        return match(x.patterns, x.optional_patterns, x.where_clause, in);
    }
    Result<void> clause_part(const ast::Clause::Create& x, InForce& in) { return create(x.patterns, in); }
    Result<void> clause_part(const ast::Clause::Merge& x, InForce& in) {
        return merge(x.pattern, x.on_create, x.on_match, in);
    }
    Result<void> clause_part(const ast::UnwindClause& x, InForce& in) { return unwind(x.expr, x.alias, in); }
    Result<void> clause_part(const ast::Clause::Set& x, InForce& in) { return set_items(x.items, in); }
    Result<void> clause_part(const ast::Clause::Remove& x, InForce& in) {
        for (const ast::RemoveItem& item : x.items) {
            QM_TRY(item_variable(item.visit([](const auto& part) -> const std::string& { return part.variable; }), in));
        }
        return {};
    }
    Result<void> clause_part(const ast::Clause::Delete& x, InForce& in) {
        for (const ast::Expr& deleted : x.exprs) QM_TRY(expr(deleted, visible_in(in)));
        return {};
    }

    Result<void> clause_part(const ast::Clause::Call& x, InForce& in) { return call(x, in); }

    Result<void> clause_part(const ast::WithClause& x, InForce& in) {
        // The projection reads the names before the WITH and gives back a separate set, leaving in
        // unchanged until the WHERE has been checked. After MATCH (a) WITH a.x AS x, the set is
        // {x}: a WHERE on x passes, one on a.y is reported.
        QM_ASSIGN_OR_RETURN(InForce after,
                            projection(x.items, x.distinct, x.order_by, expr_or_null(x.skip), expr_or_null(x.limit), in));
        // The WHERE filters the rows the WITH gives: it reads what the WITH projects.
        QM_TRY(optional_expr(expr_or_null(x.where_clause), after));
        in = std::move(after);
        return {};
    }

    // A MATCH's patterns and their inline properties and WHERE, then each OPTIONAL MATCH group the same way. An
    // inline property may read any variable of its own clause.
    Result<void> match(std::span<const ast::Pattern> patterns, std::span<const ast::OptionalMatch> optional,
                       const std::optional<ast::Expr>& where, InForce& in) {
        // Binding comes before the property check, so MATCH (a {x: b.y}), (b) passes although b is
        // written later. Names bound by earlier clauses stay, and a repeated one is kept once.
        in.names.merge(collect_pattern_variables(patterns));
        QM_TRY(inline_properties(patterns, in));
        QM_TRY(optional_expr(expr_or_null(where), in));
        // Groups are bound one at a time, so a group may read the MATCH and the groups before it
        // but not a later one: in MATCH (a) OPTIONAL MATCH (b {x: c.y}) OPTIONAL MATCH (c), c is
        // reported.
        for (const ast::OptionalMatch& group : optional) {
            in.names.merge(collect_pattern_variables(group.patterns));
            QM_TRY(inline_properties(group.patterns, in));
            QM_TRY(optional_expr(expr_or_null(group.where_clause), in));
        }
        return {};
    }

    // CREATE makes its elements in written order: a value reads the names bound before it; the path exists, and
    // its name is bound, once its whole pattern is made.
    Result<void> create(std::span<const ast::Pattern> patterns, InForce& in) {
        for (const ast::Pattern& pattern : patterns) {
            for (const ast::PatternElement& element : pattern.elements) {
                QM_TRY(element.visit([&](const auto& part) -> Result<void> {
                    // The properties are checked before the element's own variable is inserted.
                    // CREATE (a {x: 1}), (b {y: a.x}) passes; with the two nodes swapped, a is not
                    // bound yet and is reported. Swapping this line with the next would let an
                    // element read itself.
                    for (const auto& entry : part.properties) QM_TRY(expr(entry.second, visible_in(in)));
                    if (part.variable) in.names.insert(*part.variable);
                    return {};
                }));
            }
            if (pattern.path_variable) in.names.insert(*pattern.path_variable);
        }
        return {};
    }

    Result<void> merge(const ast::Pattern& pattern, std::span<const ast::SetItem> on_create,
                       std::span<const ast::SetItem> on_match, InForce& in) {
        // Wraps the single pattern as a list of one, without a copy, for the helpers that take
        // lists.
        const std::span<const ast::Pattern> merged(&pattern, 1);
        // Unlike in CREATE, the pattern's variables are all bound before its properties are
        // checked. The ON CREATE and ON MATCH items then see the same names, since SET items bind
        // nothing.
        in.names.merge(collect_pattern_variables(merged));
        QM_TRY(inline_properties(merged, in));
        QM_TRY(set_items(on_create, in));
        return set_items(on_match, in);
    }

    Result<void> unwind(const ast::Expr& list, const std::string& alias, InForce& in) {
        // Checked before the alias exists, so UNWIND x AS x needs an x bound earlier.
        QM_TRY(expr(list, visible_in(in)));
        in.names.insert(alias);
        return {};
    }

    Result<void> set_items(std::span<const ast::SetItem> items, InForce& in) {
        for (const ast::SetItem& item : items) {
            QM_TRY(item.visit([&](const auto& part) -> Result<void> {
                QM_TRY(item_variable(part.variable, in));
                // Some kinds of item have no value member; the requires test drops the check for
                // them at compile time. It works because the lambda is generic, so a missing
                // member makes the test false instead of an error.
                if constexpr (requires { part.value; }) QM_TRY(expr(part.value, visible_in(in)));
                return {};
            }));
        }
        return {};
    }

    // The variable a SET or REMOVE item writes to, which has no position of its own.
    static Result<void> item_variable(const std::string& name, const InForce& in) {
        if (in.is_open || in.names.contains(name)) return {};
        // There is no surrounding expression to take property reads from, so the hint has just the
        // names in force to work with, and the empty span says that no position is known.
        return helpers::undefined_variable_error_with_props(name, in.names, {}, Span{});
    }

    Result<void> inline_properties(std::span<const ast::Pattern> patterns, const InForce& in) {
        // Built once for all patterns, which is sound because nothing is bound during this loop.
        const Visible visible = visible_in(in);
        for (const ast::Pattern& pattern : patterns) {
            for (const ast::PatternElement& element : pattern.elements) {
                const ast::PropertyMap& properties =
                    element.visit([](const auto& part) -> const ast::PropertyMap& { return part.properties; });
                for (const auto& entry : properties) QM_TRY(expr(entry.second, visible));
            }
        }
        return {};
    }

    Result<void> optional_expr(const ast::Expr* checked, const InForce& in) {
        if (checked == nullptr) return {};
        return expr(*checked, visible_in(in));
    }

    void bind_outputs(std::string_view procedure, InForce& in) const {
        // The registry is asked first, so a registered procedure's outputs win over a builtin of
        // the same name.
        if (const auto found = procedures_.find(procedure); found != procedures_.end()) {
            for (const procedure::ProcParam& output : found->second.outputs) in.names.insert(output.name);
        } else if (const auto builtin = builtin_procedures::builtin_signature(procedure)) {
            for (const procedure::ProcParam& output : builtin->outputs) in.names.insert(output.name);
        } else {
            // The names stay open until a WITH without a star closes them: after CALL p() YIELD *
            // WITH x, the item x is accepted unseen, but a later read of y is reported.
            in.is_open = true;
        }
    }

    // ---- projections ----

    // The items of a RETURN or WITH against the names before it, then its ORDER BY, SKIP and LIMIT; returns the
    // names in force after it.
    Result<InForce> projection(std::span<const ast::ReturnItem> items, bool distinct,
                               std::span<const ast::SortItem> order_by, const ast::Expr* skip, const ast::Expr* limit,
                               const InForce& in) {
        // Points at the names before the projection. New names are collected apart in projected,
        // so an item cannot read its neighbour's alias: in RETURN a.x AS p, p + 1, the second p is
        // reported unless it was bound earlier.
        const Visible before = visible_in(in);
        bool keeps_names = false;
        Scope projected;
        for (const ast::ReturnItem& item : items) {
            if (item.expr.kind.is<ExprKind::Star>()) {
                keeps_names = true;
                continue;
            }
            QM_TRY(expr(item.expr, before));
            projected.insert(projected_name(item));
        }
        // Starts empty and closed, so without a star nothing of the earlier names, nor their
        // openness, is carried over.
        InForce after;
        if (keeps_names) {
            after.names = in.names;
            after.is_open = in.is_open;
        }
        after.names.merge(projected);
        if (!order_by.empty()) {
            // Rows of a projection that neither aggregates nor is DISTINCT still carry every name before it;
            // otherwise only the grouping items' names are known per row.
            const bool keeps_rows = !distinct && !helpers::any_item_aggregates(items);
            // Declared outside the branch that fills it because sorted keeps a pointer to it.
            Scope grouped;
            if (!keeps_rows) {
                for (const ast::ReturnItem& item : items) {
                    if (!helpers::is_aggregate_fn(item.expr)) collect_variables_from_expr(item.expr, grouped);
                }
            }
            // With MATCH (a), (b) RETURN a.x AS p, count(b) AS c, a sort expression outside an
            // aggregate may read p, c and a, so ORDER BY b.y is reported, while ORDER BY count(b)
            // passes because its argument reads the names before the projection. Without the count
            // and without DISTINCT, b.y passes too.
            const Visible sorted{Readable{{&after.names, keeps_rows ? &in.names : &grouped},
                                          after.is_open || (keeps_rows && in.is_open)},
                                 Readable{{&after.names, &in.names}, in.is_open}};
            for (const ast::SortItem& sort : order_by) QM_TRY(expr(sort.expr, sorted));
        }
        // SKIP and LIMIT are checked for unknown names alone, so both sets are readable here
        // whether or not the projection aggregates.
        const Visible counted{Readable{{&after.names, &in.names}, in.is_open}, Readable{{&after.names, &in.names}, in.is_open}};
        if (skip != nullptr) QM_TRY(expr(*skip, counted));
        if (limit != nullptr) QM_TRY(expr(*limit, counted));
        return after;
    }

    Result<void> return_tail(const ReturnTail& tail, const InForce& in) {
        // Without a RETURN, the tail's ORDER BY, SKIP and LIMIT are not looked at either.
        if (tail.clause == nullptr) return {};
        // The names after a RETURN are dropped, since nothing in the statement reads them.
        QM_TRY(projection(tail.clause->items, tail.clause->distinct, tail.order_by, tail.skip, tail.limit, in));
        return {};
    }

    // ---- expressions ----

    // Every name `root` reads must be bound locally or be visible.
    Result<void> expr(const ast::Expr& root, const Visible& visible) {
        // Grows only; leaving a body removes nothing, because visibility follows the parent links
        // and not the list's contents. For [x IN xs WHERE x > y | x], entry 0 is x with parent -1.
        // The filter and the result carry index 0 and find x; xs carries -1 and does not, nor
        // would y, so both must be visible outside.
        std::vector<LocalName> locals;
        std::vector<PendingExpr> pending{{&root, -1, false}};
        std::vector<const ast::Expr*> children;
        const auto bind = [&locals](std::int32_t parent, std::string_view name) {
            locals.push_back({parent, name});
            return static_cast<std::int32_t>(locals.size() - 1);
        };
        // Chains the pattern's names one behind the other and returns the last link, from which
        // all of them are reached. Unnamed elements add no link, so a pattern without names
        // returns innermost as it came.
        const auto bind_pattern = [&bind](const ast::Pattern& pattern, std::int32_t innermost) {
            if (pattern.path_variable) innermost = bind(innermost, *pattern.path_variable);
            for (const ast::PatternElement& element : pattern.elements) {
                const std::optional<std::string>& variable = element.visit(
                    [](const auto& part) -> const std::optional<std::string>& { return part.variable; });
                if (variable) innermost = bind(innermost, *variable);
            }
            return innermost;
        };
        // The caller passes the context of the pattern's body, not of the expression holding it,
        // so a property may read the pattern's own variables.
        const auto push_properties = [&pending](const ast::Pattern& pattern, const PendingExpr& at) {
            for (const ast::PatternElement& element : pattern.elements) {
                const ast::PropertyMap& properties =
                    element.visit([](const auto& part) -> const ast::PropertyMap& { return part.properties; });
                for (const auto& entry : properties) pending.push_back({&entry.second, at.innermost, at.in_aggregate});
            }
        };
        while (!pending.empty()) {
            // Copied, not referenced: the pushes below may reallocate the list, and the aggregate
            // flag is changed further down.
            PendingExpr at = pending.back();
            pending.pop_back();
            const ast::ExprKind& kind = at.expr->kind;
            if (const std::string* name = name_read_by(kind)) {
                const Readable& readable = at.in_aggregate ? visible.in_aggregates : visible.outside;
                // Local names count inside and outside aggregates alike; the two sets differ just
                // for names from the clauses.
                if (!is_local(locals, at.innermost, *name) && !readable.contains(*name)) {
                    return undefined(root, *at.expr, *name, readable, locals, at.innermost);
                }
            } else if (const auto* x = kind.get_if<ExprKind::ListComprehension>()) {
                // The variable is in force in the filter and the result but not in the source
                // list, which keeps the outer index. In [x IN x | x] the second x therefore has to
                // be bound outside.
                const std::int32_t body = bind(at.innermost, x->variable);
                if (x->map_expr) pending.push_back({&**x->map_expr, body, at.in_aggregate});
                if (x->filter) pending.push_back({&**x->filter, body, at.in_aggregate});
                pending.push_back({&*x->list_expr, at.innermost, at.in_aggregate});
            } else if (const auto* x = kind.get_if<ExprKind::Quantifier>()) {
                // As with a list comprehension, the predicate sees the variable and the list does
                // not.
                pending.push_back({&*x->predicate, bind(at.innermost, x->variable), at.in_aggregate});
                pending.push_back({&*x->list_expr, at.innermost, at.in_aggregate});
            } else if (const auto* x = kind.get_if<ExprKind::PatternComprehension>()) {
                PendingExpr body = at;
                if (x->path_variable) body.innermost = bind(body.innermost, *x->path_variable);
                body.innermost = bind_pattern(x->pattern, body.innermost);
                pending.push_back({&*x->map_expr, body.innermost, at.in_aggregate});
                if (x->where_clause) pending.push_back({&**x->where_clause, body.innermost, at.in_aggregate});
                push_properties(x->pattern, body);
            } else if (const auto* x = kind.get_if<ExprKind::Exists>()) {
                PendingExpr body = at;
                // All patterns are bound before any property is pushed, so a property in the first
                // pattern may read a variable of the second.
                for (const ast::Pattern& pattern : x->patterns) body.innermost = bind_pattern(pattern, body.innermost);
                if (x->where_clause) pending.push_back({&**x->where_clause, body.innermost, at.in_aggregate});
                for (const ast::Pattern& pattern : x->patterns) push_properties(pattern, body);
            } else if (const auto* x = kind.get_if<ExprKind::PatternPredicate>()) {
                PendingExpr body = at;
                // The predicate's variables count as bound by the predicate itself, so this check
                // does not report them; what it verifies are the names its property values read.
                body.innermost = bind_pattern(x->pattern, body.innermost);
                push_properties(x->pattern, body);
            } else if (const auto* x = kind.get_if<ExprKind::ExistsSubquery>()) {
                const Readable& readable = at.in_aggregate ? visible.in_aggregates : visible.outside;
                // Flattens the scopes and the enclosing local names into one set, so the subquery
                // may read, for instance, the variable of a comprehension around it.
                InForce around{names_of(readable, locals, at.innermost), readable.is_open};
                // The one place where an expression leads back into a statement, so the call stack
                // grows with the nesting of subqueries, not with the size of an expression.
                QM_TRY(statement(*x->statement, std::move(around)));
            } else {
                if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
                    // Once set, the flag passes to everything below. In count(a + 1) + b, the read
                    // of a uses the aggregate names and the read of b the outside ones.
                    at.in_aggregate = at.in_aggregate || helpers::parse_agg_name(call->name).has_value();
                }
                children.clear();
                // Kinds that bind names are handled in the branches above. A new one needs its own
                // branch there; through this general path its variable would be reported as
                // undefined.
                ast::push_subexpressions(*at.expr, children);
                for (const ast::Expr* child : children) pending.push_back({child, at.innermost, at.in_aggregate});
            }
        }
        return {};
    }

    static bool is_local(const std::vector<LocalName>& locals, std::int32_t innermost, std::string_view name) {
        // A parent is pushed before the names inside it, so each step goes to a lower index and
        // the loop ends at -1.
        for (std::int32_t at = innermost; at >= 0; at = locals[static_cast<std::size_t>(at)].parent) {
            if (locals[static_cast<std::size_t>(at)].name == name) return true;
        }
        return false;
    }

    // Every name `readable` and the local names from `innermost` outwards hold.
    static Scope names_of(const Readable& readable, const std::vector<LocalName>& locals, std::int32_t innermost) {
        // A copy, since the result is handed on as a set of its own. For an open Readable it holds
        // the known names, so a caller must carry the open flag separately.
        Scope names;
        for (const Scope* scope : readable.scopes) {
            if (scope != nullptr) names.insert(scope->begin(), scope->end());
        }
        for (std::int32_t at = innermost; at >= 0; at = locals[static_cast<std::size_t>(at)].parent) {
            // A name that shadows another of the same spelling appears once in the set.
            names.emplace(locals[static_cast<std::size_t>(at)].name);
        }
        return names;
    }

    // The error for `name`, read by `reader` inside `root`: the hint looks among every name readable there and
    // the property reads of `root`.
    static types::GraphError undefined(const ast::Expr& root, const ast::Expr& reader, std::string_view name,
                                       const Readable& readable, const std::vector<LocalName>& locals,
                                       std::int32_t innermost) {
        // Collected from the whole expression and not just from the failing read, so the hint can
        // draw on property reads elsewhere in it. The position reported is still that of the read
        // itself.
        std::vector<helpers::PropertyRef> refs;
        helpers::collect_property_refs(root, refs);
        return helpers::undefined_variable_error_with_props(name, names_of(readable, locals, innermost), refs,
                                                            reader.span);
    }

    // Borrowed: the registry must outlive the check, as it does below, where the check is a local
    // of the call that receives it.
    const procedure::ProcedureRegistry& procedures_;
};

}  // namespace

Result<void> check_statement_names(const ast::Statement& stmt, const procedure::ProcedureRegistry& procedures) {
    NameCheck check(procedures);
    // The outermost statement starts with no names and closed, so its first clause can read just
    // what it binds itself.
    return check.statement(stmt, InForce{});
}

}  // namespace quillmere::cypher::planner::validation
