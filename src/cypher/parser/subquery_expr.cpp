// The expression forms that hold patterns or statements, built for the expression builder through the
// context's hook: quantifiers, list and pattern comprehensions, both EXISTS forms and pattern predicates.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/ascii.h"
#include "cypher/parser/clause.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/messages.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/statement.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser::statement {

namespace {

using ast::Box;
using ast::Expr;
using ast::ExprKind;

// Matches exact lowercase text only, so the caller has to lower the name first: `ANY` becomes Any
// only because read_quantifier_name passes `any`. Other text gives nullopt, which that caller
// turns into a syntax error.
std::optional<ast::QuantifierKind> quantifier_kind(std::string_view lowered) {
    if (lowered == "all") return ast::QuantifierKind::All;
    if (lowered == "any") return ast::QuantifierKind::Any;
    if (lowered == "none") return ast::QuantifierKind::None;
    if (lowered == "single") return ast::QuantifierKind::Single;
    return std::nullopt;
}

// Unwraps a node whose content is its first child, as list_comp_where and list_comp_map are read
// below; further children are ignored. An empty node throws InternalError instead of returning an
// error Result, since it means the parse tree does not have the shape this builder relies on, not
// that the query is wrong.
ParseNode first_child(ParseNode node) {
    if (!node.has_children()) throw InternalError(fmt::format("{} without children", node.rule()));
    return *node.children().begin();
}

// Each form below is built by a thin loop over the node's children that recurses through one small per-child
// helper; the parts live on the heap and the finished node is assembled out of line, after the recursion. So a
// form nested in a form (up to the 256 levels the nesting guard allows) costs little stack per level.

struct QuantifierParts {
    // All four parts are required in the finished quantifier. They are optional here only to
    // record which children have been seen, and finish_quantifier turns a slot that is still empty
    // into an error.
    std::optional<ast::QuantifierKind> kind;
    std::optional<std::string> variable;
    std::optional<Expr> list;
    std::optional<Expr> predicate;
};

// Lowering makes the keyword case-insensitive, and the error quotes the lowered form: `FOO` is
// reported as `unknown quantifier: foo`.
[[gnu::noinline]] Status read_quantifier_name(ParseNode child, QuantifierParts& parts) {
    std::string lowered = ascii_lower(child.text());
    parts.kind = quantifier_kind(lowered);
    if (!parts.kind) return types::GraphError::syntax(fmt::format("unknown quantifier: {}", lowered));
    return ok_status();
}

// Stores one child in the slot its rule selects. Slots are filled independently, so the order of
// the children does not matter here, and a child of another rule is skipped without an error.
[[gnu::noinline]] Status fold_quantifier_child(BuildContext& ctx, ParseNode child, QuantifierParts& parts) {
    switch (child.rule()) {
        case Rule::quantifier_name: return read_quantifier_name(child, parts);
        case Rule::ident: parts.variable = unquote_name(child.text()); return ok_status();
        case Rule::expr: {
            QM_ASSIGN_OR_RETURN(parts.list, expr::parse_expr(ctx, child));
            return ok_status();
        }
        case Rule::where_clause: {
            QM_ASSIGN_OR_RETURN(parts.predicate, clause::parse_where(ctx, child));
            return ok_status();
        }
        default: return ok_status();
    }
}

// The checks run in a fixed order, so when several parts are missing only the first is reported.
// They must all precede the construction below, which dereferences every slot. The strings and
// expressions are moved out, leaving `parts` spent.
[[gnu::noinline]] Result<Expr> finish_quantifier(QuantifierParts& parts, Span span) {
    if (!parts.kind) return types::GraphError::syntax("missing quantifier name");
    if (!parts.variable) return types::GraphError::syntax("missing variable in quantifier");
    if (!parts.list) return types::GraphError::syntax("missing list expression in quantifier");
    if (!parts.predicate) return types::GraphError::syntax("missing WHERE predicate in quantifier");
    return Expr(ExprKind::Quantifier{*parts.kind, std::move(*parts.variable), std::move(*parts.list),
                                     std::move(*parts.predicate)},
                span);
}

// Folding stops at the first child that fails, and the unique_ptr then releases whatever was
// already built. Only the pointer to the parts stays in this frame while inner expressions
// recurse.
[[gnu::noinline]] Result<Expr> build_quantifier(BuildContext& ctx, ParseNode node) {
    auto parts = std::make_unique<QuantifierParts>();
    for (ParseNode child : node.children()) QM_TRY(fold_quantifier_child(ctx, child, *parts));
    return finish_quantifier(*parts, ctx.span_of(node));
}

// Only `variable` and `list` are required. `filter` and `map` go into the AST as they are, so an
// empty slot there means that the query left that part out.
struct ListComprehensionParts {
    std::optional<std::string> variable;
    std::optional<Expr> list;
    std::optional<Box<Expr>> filter;
    std::optional<Box<Expr>> map;
};

// Moves a built expression into an optional boxed slot, or passes its error on.
[[gnu::noinline]] Status store_boxed(Result<Expr>& built, std::optional<Box<Expr>>& slot) {
    // On failure the slot keeps its earlier content, and the error is moved out of `built`; on
    // success the value is. Either way the caller must not use `built` afterwards.
    if (!built.ok()) return std::move(built).error();
    slot = Box<Expr>(std::move(built).value());
    return ok_status();
}

// Builds a condition (a bool_expr node) into `slot`.
[[gnu::noinline]] Status build_boxed_condition(BuildContext& ctx, ParseNode node, std::optional<Box<Expr>>& slot) {
    // The result needs a name because store_boxed takes it by non-const reference, which cannot
    // bind to a temporary.
    Result<Expr> built = expr::parse_bool_expr(ctx, node);
    return store_boxed(built, slot);
}

// Builds an expression (an expr node) into `slot`.
[[gnu::noinline]] Status build_boxed_expr(BuildContext& ctx, ParseNode node, std::optional<Box<Expr>>& slot) {
    Result<Expr> built = expr::parse_expr(ctx, node);
    return store_boxed(built, slot);
}

// In `[x IN xs WHERE x > 1 | x * 2]`, `x` is the ident and `xs` the direct expr child, while the
// condition and `x * 2` each sit inside a wrapper node. The wrapper is what keeps the map from
// being taken for the list: a bare expr child always lands in `list`.
[[gnu::noinline]] Status fold_list_comprehension_child(BuildContext& ctx, ParseNode child,
                                                       ListComprehensionParts& parts) {
    switch (child.rule()) {
        case Rule::ident: parts.variable = unquote_name(child.text()); return ok_status();
        case Rule::expr: {
            QM_ASSIGN_OR_RETURN(parts.list, expr::parse_expr(ctx, child));
            return ok_status();
        }
        case Rule::list_comp_where: return build_boxed_condition(ctx, first_child(child), parts.filter);
        case Rule::list_comp_map: return build_boxed_expr(ctx, first_child(child), parts.map);
        default: return ok_status();
    }
}

// `[x IN xs]` passes both checks and yields a node with neither filter nor map. No default such as
// mapping to `x` is filled in, so code that reads the AST has to handle the empty slots.
[[gnu::noinline]] Result<Expr> finish_list_comprehension(ListComprehensionParts& parts, Span span) {
    if (!parts.variable) return types::GraphError::syntax("missing variable in list comprehension");
    if (!parts.list) return types::GraphError::syntax("missing list expression in list comprehension");
    return Expr(ExprKind::ListComprehension{std::move(*parts.variable), std::move(*parts.list),
                                            std::move(parts.filter), std::move(parts.map)},
                span);
}

[[gnu::noinline]] Result<Expr> build_list_comprehension(BuildContext& ctx, ParseNode node) {
    auto parts = std::make_unique<ListComprehensionParts>();
    for (ParseNode child : node.children()) QM_TRY(fold_list_comprehension_child(ctx, child, *parts));
    return finish_list_comprehension(*parts, ctx.span_of(node));
}

// `pattern` and `map` are required, while `path_variable` and `where` may stay empty. The map is
// therefore a plain Expr here, unlike the boxed optional one of a list comprehension.
struct PatternComprehensionParts {
    std::optional<std::string> path_variable;
    std::optional<ast::Pattern> pattern;
    std::optional<Box<Expr>> where;
    std::optional<Expr> map;
};

// The condition and the map are direct children here, so the rule alone tells them apart: in `[p =
// (a)-->(b) WHERE a.x > 1 | b.name]` the bool_expr fills `where` and the expr fills `map`.
// Changing either rule in the grammar would send the child to the wrong slot or drop it through
// the default case.
[[gnu::noinline]] Status fold_pattern_comprehension_child(BuildContext& ctx, ParseNode child,
                                                          PatternComprehensionParts& parts) {
    switch (child.rule()) {
        case Rule::ident: parts.path_variable = unquote_name(child.text()); return ok_status();
        case Rule::pattern: {
            QM_ASSIGN_OR_RETURN(parts.pattern, pattern::parse_pattern_inner(ctx, child));
            return ok_status();
        }
        case Rule::bool_expr: return build_boxed_condition(ctx, child, parts.where);
        case Rule::expr: {
            QM_ASSIGN_OR_RETURN(parts.map, expr::parse_expr(ctx, child));
            return ok_status();
        }
        default: return ok_status();
    }
}

// Unlike the pattern and the map, the path variable is moved across as an optional, so a
// comprehension that names no path is valid.
[[gnu::noinline]] Result<Expr> finish_pattern_comprehension(PatternComprehensionParts& parts, Span span) {
    if (!parts.pattern) return types::GraphError::syntax("missing pattern in pattern comprehension");
    if (!parts.map) return types::GraphError::syntax("missing map expression in pattern comprehension");
    return Expr(ExprKind::PatternComprehension{std::move(parts.path_variable), std::move(*parts.pattern),
                                               std::move(parts.where), std::move(*parts.map)},
                span);
}

[[gnu::noinline]] Result<Expr> build_pattern_comprehension(BuildContext& ctx, ParseNode node) {
    auto parts = std::make_unique<PatternComprehensionParts>();
    for (ParseNode child : node.children()) QM_TRY(fold_pattern_comprehension_child(ctx, child, *parts));
    return finish_pattern_comprehension(*parts, ctx.span_of(node));
}

// The pattern vector needs no optional around it: an empty one already means that no pattern was
// found.
struct ExistsParts {
    std::vector<ast::Pattern> patterns;
    std::optional<Box<Expr>> where;
};

[[gnu::noinline]] Status fold_exists_child(BuildContext& ctx, ParseNode child, ExistsParts& parts) {
    if (child.rule() == Rule::pattern_list) {
        QM_ASSIGN_OR_RETURN(parts.patterns, pattern::parse_pattern_list(ctx, child));
    } else if (child.rule() == Rule::where_clause) {
        // Filled through store_boxed because the AST node takes the condition as an optional box,
        // where the full subquery below keeps a plain expression.
        Result<Expr> built = clause::parse_where(ctx, child);
        return store_boxed(built, parts.where);
    }
    return ok_status();
}

[[gnu::noinline]] Result<Expr> finish_exists(ExistsParts& parts, Span span) {
    // Covers both a node without a pattern_list child and a list that came back empty.
    if (parts.patterns.empty()) return types::GraphError::syntax("EXISTS subquery requires at least one pattern");
    return Expr(ExprKind::Exists{std::move(parts.patterns), std::move(parts.where)}, span);
}

[[gnu::noinline]] Result<Expr> build_exists(BuildContext& ctx, ParseNode node) {
    auto parts = std::make_unique<ExistsParts>();
    for (ParseNode child : node.children()) QM_TRY(fold_exists_child(ctx, child, *parts));
    return finish_exists(*parts, ctx.span_of(node));
}

// RETURN true AS __exists: what a subquery without RETURN yields. The literal has no source text, so it
// carries the all-zero span.
ast::ReturnClause default_exists_return() {
    ast::ReturnClause clause;
    clause.items.push_back(ast::ReturnItem{Expr(ExprKind::Literal{ast::LiteralValue::Bool{true}}), "__exists"});
    return clause;
}

// The parts of an EXISTS subquery while its children are folded. Held on the heap, and each kind of child is
// folded by a function of its own, so a subquery nested in a subquery costs little stack per level.
struct SubqueryParts {
    // The initialiser is positional, so it has to follow the field order of MatchStatement. The
    // empty ReturnClause only fills its place until finish_subquery overwrites it.
    ast::MatchStatement query{{}, {}, std::nullopt, {}, ast::ReturnClause{}, {}, std::nullopt, std::nullopt};
    // Gathers the children that fold_intermediate does not take; finish_subquery later moves its
    // RETURN, ORDER BY, SKIP and LIMIT into `query`.
    clause::ReturnTail tail;
    // True until the first pattern list has been stored; it decides whether a list becomes the
    // leading patterns or a clause of its own.
    bool first_match_pending = true;
};

// The AST keeps the leading MATCH apart from later ones: for `MATCH (a) MATCH (b)`, `(a)` goes to
// query.patterns and `(b)` becomes an IntermediateMatch. That clause starts without a WHERE, which
// fold_subquery_where may add when it meets the next child.
[[gnu::noinline]] Status fold_subquery_patterns(BuildContext& ctx, ParseNode child, SubqueryParts& parts) {
    QM_ASSIGN_OR_RETURN(std::vector<ast::Pattern> patterns, pattern::parse_pattern_list(ctx, child));
    if (parts.first_match_pending) {
        parts.query.patterns = std::move(patterns);
        parts.first_match_pending = false;
    } else {
        parts.query.intermediate_clauses.emplace_back(ast::IntermediateMatch{std::move(patterns), {}, std::nullopt});
    }
    return ok_status();
}

// Relies on the children arriving in source order, as the target depends on what was folded
// before. With `MATCH (a) WHERE a.x = 1 MATCH (b) WHERE b.y = 2`, the first condition finds no
// intermediate clause and goes to the query itself; the second finds the IntermediateMatch for
// `(b)` still without a condition and goes there.
[[gnu::noinline]] Status fold_subquery_where(BuildContext& ctx, ParseNode child, SubqueryParts& parts) {
    QM_ASSIGN_OR_RETURN(Expr condition, clause::parse_where(ctx, child));
    // A WHERE after a later MATCH belongs to that MATCH.
    auto& clauses = parts.query.intermediate_clauses;
    // The emptiness test has to come first, because back() on an empty container is undefined.
    ast::IntermediateMatch* last_match = clauses.empty() ? nullptr : clauses.back().get_if<ast::IntermediateMatch>();
    if (last_match != nullptr && !last_match->where_clause) {
        last_match->where_clause = std::move(condition);
    } else {
        parts.query.where_clause = std::move(condition);
    }
    return ok_status();
}

// fold_intermediate gets the first try and reports through `taken` whether it used the child. Only
// a child it declined reaches the tail, so none is folded twice.
[[gnu::noinline]] Status fold_subquery_other(BuildContext& ctx, ParseNode child, SubqueryParts& parts) {
    QM_ASSIGN_OR_RETURN(bool taken, clause::fold_intermediate(ctx, child, parts.query.intermediate_clauses));
    if (!taken) QM_TRY(parts.tail.fold(ctx, child));
    return ok_status();
}

// Updating clauses are named ahead of the default so that they are refused here and never reach
// fold_intermediate. The refusal is a query error with a phase and a code, not a plain syntax
// error like the others built in this file.
[[gnu::noinline]] Status fold_subquery_child(BuildContext& ctx, ParseNode child, SubqueryParts& parts) {
    switch (child.rule()) {
        case Rule::multi_create_clause:
        case Rule::multi_merge_clause:
        case Rule::multi_set_clause:
        case Rule::multi_remove_clause:
        case Rule::multi_delete_clause:
            return types::GraphError::query(types::QueryPhase::Parse, types::QueryErrorCode::InvalidClauseComposition,
                                            "InvalidClauseComposition: EXISTS subquery cannot contain updating "
                                            "clauses");
        case Rule::pattern_list: return fold_subquery_patterns(ctx, child, parts);
        case Rule::where_clause: return fold_subquery_where(ctx, child, parts);
        default: return fold_subquery_other(ctx, child, parts);
    }
}

// Completes the statement from the tail once all children are folded. The pattern check comes
// first, so a subquery without a leading MATCH fails whatever else it holds. A missing RETURN is
// replaced by the default one, while ORDER BY, SKIP and LIMIT are carried over even then.
[[gnu::noinline]] Result<Expr> finish_subquery(SubqueryParts& parts, Span span) {
    ast::MatchStatement& query = parts.query;
    if (query.patterns.empty()) {
        return types::GraphError::syntax("EXISTS subquery requires at least one MATCH pattern");
    }
    clause::ReturnTail& tail = parts.tail;
    query.return_clause = tail.return_clause ? std::move(*tail.return_clause) : default_exists_return();
    query.order_by = std::move(tail.order_by);
    query.skip = std::move(tail.skip);
    query.limit = std::move(tail.limit);
    // The box breaks a cycle of types: a statement holds expressions, and this expression holds a
    // statement. `query` refers into `parts`, so the parts are spent after this move.
    return Expr(ExprKind::ExistsSubquery{ast::Box<ast::Statement>(ast::Statement(std::move(query)))}, span);
}

// One SubqueryParts serves the whole loop, as where a pattern list or WHERE belongs depends on the
// earlier children.
[[gnu::noinline]] Result<Expr> build_exists_subquery(BuildContext& ctx, ParseNode node) {
    auto parts = std::make_unique<SubqueryParts>();
    for (ParseNode child : node.children()) QM_TRY(fold_subquery_child(ctx, child, *parts));
    return finish_subquery(*parts, ctx.span_of(node));
}

// The node itself is handed to the pattern parser, not a child of it as in a pattern
// comprehension. With a single part to build, no heap-held parts or finishing step are needed.
[[gnu::noinline]] Result<Expr> build_pattern_predicate(BuildContext& ctx, ParseNode node) {
    QM_ASSIGN_OR_RETURN(ast::Pattern pattern, pattern::parse_pattern_inner(ctx, node));
    return Expr(ExprKind::PatternPredicate{std::move(pattern)}, ctx.span_of(node));
}

}  // namespace

// Forms nest by coming back here: a builder calls the expression builder for its inner
// expressions, and that one reaches this function through the context's hook. The two EXISTS rules
// give different nodes: exists_subquery becomes Exists with patterns and a condition,
// exists_full_subquery an ExistsSubquery holding a complete MatchStatement. A node of another rule
// is answered with an error.
Result<Expr> parse_pattern_expr(BuildContext& ctx, ParseNode node) {
    switch (node.rule()) {
        case Rule::quantifier_expr: return build_quantifier(ctx, node);
        case Rule::list_comprehension: return build_list_comprehension(ctx, node);
        case Rule::pattern_comprehension: return build_pattern_comprehension(ctx, node);
        case Rule::exists_subquery: return build_exists(ctx, node);
        case Rule::exists_full_subquery: return build_exists_subquery(ctx, node);
        case Rule::pattern_predicate: return build_pattern_predicate(ctx, node);
        default: return msg::unexpected_expr(node.rule());
    }
}

}  // namespace quillmere::cypher::parser::statement
