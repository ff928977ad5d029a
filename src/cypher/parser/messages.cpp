// The shared syntax-error texts of the tree builders.
#include "cypher/parser/messages.h"

#include <fmt/format.h>

namespace quillmere::cypher::parser::msg {

// Four fixed texts, one for each part of an UNWIND that can be absent; they take no argument, so
// the error names the missing part but not the query text around it.
types::GraphError missing_unwind_expression() { return types::GraphError::syntax("missing UNWIND expression"); }
types::GraphError missing_unwind_alias() { return types::GraphError::syntax("missing UNWIND alias"); }
types::GraphError missing_unwind_body() { return types::GraphError::syntax("missing UNWIND body"); }
types::GraphError missing_return_in_unwind() { return types::GraphError::syntax("missing RETURN clause in UNWIND"); }

// The rule is written through fmt, so Rule needs a formatter visible here.
types::GraphError unexpected_expr(Rule rule) { return types::GraphError::syntax(fmt::format("unexpected expr: {}", rule)); }

types::GraphError invalid_integer_digit() {
    return types::GraphError::syntax("invalid integer literal: invalid digit found in string");
}

}  // namespace quillmere::cypher::parser::msg
