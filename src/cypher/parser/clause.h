// The clause builders: RETURN and WITH with their items, ORDER BY, SKIP, LIMIT, WHERE, the UNWIND clause of a
// chain and the statement that begins with UNWIND. Each takes the per-parse context and one node of the rule
// it names and returns what it built or the first error, unchanged.
#pragma once

#include <optional>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser::clause {

// A `return_clause` node: its items (aliases unquoted) and whether DISTINCT was written.
[[nodiscard]] Result<ast::ReturnClause> parse_return(BuildContext& ctx, ParseNode node);
// A `with_clause` node: items, DISTINCT, and its own ORDER BY, SKIP, LIMIT and WHERE.
[[nodiscard]] Result<ast::WithClause> parse_with(BuildContext& ctx, ParseNode node);
// parse_with into a clause the caller owns (for a caller that keeps it off the stack). `built` starts empty; on
// an error it holds whatever was built before the error and must be dropped.
[[nodiscard]] Status fill_with(BuildContext& ctx, ParseNode node, ast::WithClause& built);
// An `order_by_clause` node: one sort item per `sort_item`; DESC and DESCENDING sort descending.
[[nodiscard]] Result<std::vector<ast::SortItem>> parse_order_by(BuildContext& ctx, ParseNode node);
// A `skip_clause` or `limit_clause` node: its expression, unchecked.
[[nodiscard]] Result<ast::Expr> parse_skip(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_limit(BuildContext& ctx, ParseNode node);
// A `where_clause` node: its condition.
[[nodiscard]] Result<ast::Expr> parse_where(BuildContext& ctx, ParseNode node);

// The RETURN tail that most statement forms end with: RETURN, ORDER BY, SKIP and LIMIT, each optional here
// (a form that requires RETURN checks `return_clause` itself).
struct ReturnTail {
    std::optional<ast::ReturnClause> return_clause;
    std::vector<ast::SortItem> order_by;
    std::optional<ast::Expr> skip;
    std::optional<ast::Expr> limit;

    // Builds `child` into its field when its rule is one of the four tail rules (a later child replaces an
    // earlier one); returns false, building nothing, for a child of any other rule.
    [[nodiscard]] Result<bool> fold(BuildContext& ctx, ParseNode child);
};

// Builds a child of rule match_part, with_clause or unwind_clause and appends it to `out` as the
// intermediate clause it stands for; returns false, building nothing, for a child of any other rule.
[[nodiscard]] Result<bool> fold_intermediate(BuildContext& ctx, ParseNode child,
                                             std::vector<ast::IntermediateClause>& out);

// An `unwind_clause` or `multi_unwind_clause` node: the list expression and the unquoted alias.
[[nodiscard]] Result<ast::UnwindClause> parse_unwind_clause(BuildContext& ctx, ParseNode node);
// An `unwind_stmt` node: UNWIND expr AS alias, then a CREATE body or a RETURN body.
[[nodiscard]] Result<ast::UnwindStatement> parse_unwind(BuildContext& ctx, ParseNode node);

}  // namespace quillmere::cypher::parser::clause
