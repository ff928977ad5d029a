// The statement builder's entry points that the parse driver and the expression builder call. Declared here,
// defined by the statement builder.
#pragma once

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

}  // namespace quillmere::cypher::parser::statement
