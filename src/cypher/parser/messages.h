// Syntax-error texts that more than one place writes, one named builder each. Each is a `syntax` error
// (SyntaxError, code Other, parse phase, no hint or span). Defined out of line, so the recursive builders that
// return them keep small frames.
#pragma once

#include "cypher/parser/grammar.h"
#include "types/error.h"

namespace quillmere::cypher::parser::msg {

// An UNWIND statement or clause whose node lacks a part the grammar normally supplies.
types::GraphError missing_unwind_expression();
types::GraphError missing_unwind_alias();
types::GraphError missing_unwind_body();
types::GraphError missing_return_in_unwind();

// "unexpected expr: {rule}": an expression node of a rule no builder takes.
types::GraphError unexpected_expr(Rule rule);

// An integer literal with a character that is no digit of its base.
types::GraphError invalid_integer_digit();

}  // namespace quillmere::cypher::parser::msg
