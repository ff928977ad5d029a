// The statement builder's entry points that the parse driver and the expression builder call. Declared here,
// defined by the statement builder.
#pragma once

#include <optional>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser::statement {

// Builds one single statement: `node` is the only child of a `single_stmt` node (explain_stmt, match_stmt,
// return_stmt, ...). Returns the statement or the first error, unchanged.
[[nodiscard]] Result<ast::Statement> parse_single_stmt(BuildContext& ctx, ParseNode node);

// Builds the expression forms that hold patterns or statements: a node of rule quantifier_expr,
// list_comprehension, pattern_comprehension, exists_subquery, exists_full_subquery or pattern_predicate,
// handed over whole. The driver installs it as the context's PatternExprBuilder. Inner expressions are built
// with expr::parse_expr / parse_bool_expr and the span of the result is the node's span.
[[nodiscard]] Result<ast::Expr> parse_pattern_expr(BuildContext& ctx, ParseNode node);

// The statement forms the dispatch hands on, each taking the node of its rule.
[[nodiscard]] Result<ast::MultiClauseStatement> parse_multi_clause(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::MatchStatement> parse_match(BuildContext& ctx, ParseNode node);
// A statement led by WITH: a MatchStatement without leading patterns, every clause an intermediate one.
[[nodiscard]] Result<ast::MatchStatement> parse_with_stmt(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::MatchCreateStatement> parse_match_create(BuildContext& ctx, ParseNode node);

// A `match_part` or `multi_match_clause` node: patterns, OPTIONAL MATCH groups and WHERE.
[[nodiscard]] Result<ast::IntermediateMatch> parse_match_part(BuildContext& ctx, ParseNode node);
// An `optional_match_clause` node: its patterns and its own WHERE.
[[nodiscard]] Result<ast::OptionalMatch> parse_optional_match_clause(BuildContext& ctx, ParseNode node);

// An `assignment_list` node: the SET items in source order. Variables and property keys lose their
// back-quotes; a parenthesised target must be a bare variable.
[[nodiscard]] Result<std::vector<ast::SetItem>> parse_set_item_list(BuildContext& ctx, ParseNode node);
// A `remove_item` node: a property or label removal; variables and property keys lose their back-quotes.
[[nodiscard]] Result<ast::RemoveItem> parse_remove_item(BuildContext& ctx, ParseNode node);

// What a YIELD clause selects: named columns (names and aliases unquoted), or every column (`star`).
struct YieldSelection {
    std::optional<ast::YieldItems> items;
    bool star = false;
};
// A `yield_clause` node. Cannot fail.
YieldSelection parse_yield_clause(ParseNode node);

}  // namespace quillmere::cypher::parser::statement
