// The parse driver: one query text in, one statement (or UNION of statements) out, or the first error.
#pragma once

#include <string_view>

#include "cypher/ast/ast.h"
#include "types/result.h"

namespace quillmere::cypher::parser {

// Parses one query text. Refuses texts over 1048576 bytes, unclosed string literals and brackets nested deeper
// than 256 before the grammar runs; words a grammar failure as a positioned syntax error; builds every single
// statement and joins them into a Union when UNION or UNION ALL was written. Thread-safe; resets the calling
// thread's expression nesting counter first.
[[nodiscard]] Result<ast::Statement> parse(std::string_view text);

}  // namespace quillmere::cypher::parser
