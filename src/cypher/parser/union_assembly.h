// The last step of the parse driver: joining the single statements of a query into one statement.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "types/result.h"

namespace quillmere::cypher::parser {

// True when the text of a `union_op` node has the keyword ALL right after UNION (white space and // comments
// skipped). A comment that happens to contain "all" does not count.
bool union_op_has_all(std::string_view union_op_text);

// Joins the statements built from one query, in text order. One statement is returned as it is. Several make
// a Union (all = true when every operator was UNION ALL); mixing UNION with UNION ALL fails with
// InvalidClauseComposition "cannot mix UNION and UNION ALL", and an EXPLAIN anywhere in the chain fails with
// InvalidClauseComposition "EXPLAIN must precede the whole query" (only a whole query may be explained).
// Precondition: `statements` is not empty.
[[nodiscard]] Result<ast::Statement> assemble_union(std::vector<ast::Statement> statements, bool saw_union_all,
                                                    bool saw_plain_union);

}  // namespace quillmere::cypher::parser
