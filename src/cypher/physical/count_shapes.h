// What the counting rules recognise in the operators they stand in for, said once: the conjuncts of a filter, the
// one variable an expression reads, label tests, hops of one relationship, and aggregates that count rows.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/planner/ir.h"

namespace quillmere::cypher::physical {

// The conjuncts of a predicate: the operands of its top-level ANDs, in written order, appended to `out`.
void split_conjuncts(const ast::Expr& expr, std::vector<const ast::Expr*>& out);

// The variable `expr` itself reads: a bare variable, a property or a label test of it; nothing for any other kind.
std::optional<std::string_view> variable_read(const ast::Expr& expr);

// Calls `visit` with `root` and every expression inside it, in written order, and returns true; false at once
// where `visit` returns false, or where an expression binds variables of its own (a list comprehension or
// quantifier), holds a pattern or a subquery, or is `*`.
template <class Visit>
bool visit_plain(const ast::Expr& root, Visit&& visit) {
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        const ast::ExprKind& kind = expr.kind;
        if (!visit(expr) || kind.is<ast::ExprKind::ListComprehension>() || kind.is<ast::ExprKind::Quantifier>()) {
            return false;
        }
        if (!ast::push_subexpressions(expr, pending) && !variable_read(expr) &&
            !kind.is<ast::ExprKind::Literal>() && !kind.is<ast::ExprKind::Parameter>()) {
            return false;
        }
    }
    return true;
}

// The one variable `root` reads (a bare variable, a property or a label test of it), or nothing when it reads
// none, more than one, binds variables of its own, holds a subquery or calls a random function (evaluated once
// per node rather than once per row, it would differ). `is_bare` tells whether the whole expression is that
// variable.
std::optional<std::string_view> only_variable(const ast::Expr& root, bool& is_bare);

// Whether `conjunct`, one operand of a filter's conjunction, gives the Boolean true, false or null on every value
// its variables and parameters may hold and never fails: a label test, a comparison (=, <>, <, >, <=, >=, STARTS
// WITH, ENDS WITH, CONTAINS) or IS [NOT] NULL of literals, parameters, variables and their properties, IN over a
// list written out of those or over labels() of a variable (the counted chains' variables are nodes), a Boolean or
// null literal, and NOT, AND, OR, XOR of such. Anything else (arithmetic,
// function calls, a regular expression, a property or variable read as a Boolean) may fail or give another value,
// which the conjunction refuses. Such a conjunct may be tested on nodes no row reaches without changing what a
// statement answers: only one that may fail has to wait for a row.
bool cannot_fail(const ast::Expr& conjunct);

// Whether `expr` tests node labels, as a pattern's label does (`'L' IN v.__labels`) or WHERE does (`v:L:M`): then
// `variable` is the node and `labels` the labels it must carry (views of `expr`).
bool label_test(const ast::Expr& expr, std::string_view& variable, std::vector<std::string_view>& labels);

// Where the labels a filter tests of one node go.
struct LabelsOf {
    std::string_view variable;
    std::vector<std::string_view>* labels;
};

// Appends the labels each conjunct of `filter` tests to the list of `nodes` naming its variable; false when a
// conjunct is anything else, tests another variable, or names a label storage would read differently from the
// label column than from the node's record (one holding ':'): such a run is left to enumeration.
bool take_label_tests(const ir::Filter& filter, std::span<const LabelsOf> nodes);

// An expansion of exactly one relationship without inline properties (`is_one_way`: Outgoing or Incoming).
bool is_single_hop(const ir::Expand& hop);
bool is_one_way_hop(const ir::Expand& hop);

// Whether `each` is the number of rows: count(*), or count(v) of one of `variables` (each never null in the rows),
// not DISTINCT unless `is_each_once` (no two rows hold the same v). `counts_rows`: every aggregate of `aggregate`
// is, and it has one.
bool counts_rows(const ir::AggregateExpr& each, std::span<const std::string_view> variables, bool is_each_once);
bool counts_rows(const ir::Aggregate& aggregate, std::span<const std::string_view> variables, bool is_each_once);

// The one variable every group key of `aggregate` reads (only_variable), and whether a key is that variable bare;
// nothing without keys or where a key reads none or another.
struct KeyedBy {
    std::string_view variable;
    bool has_bare = false;
};
std::optional<KeyedBy> keyed_by(const ir::Aggregate& aggregate);

}  // namespace quillmere::cypher::physical
