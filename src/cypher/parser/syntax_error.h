// Wording of grammar failures: the readable description of each rule, the sentence naming what was found and
// what was expected, and the six-line block that shows the failing line with a marker under the position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cypher/parser/grammar.h"
#include "types/error.h"

namespace quillmere::cypher::parser::resolve {

// The description of a rule ("a WHERE clause"), or its name text when it has none.
std::string rule_description(Rule rule);

// "unexpected {..}; expected {..}", "unexpected {..}", "expected {..}" or "unknown parsing error"; entries are
// rule descriptions joined as "a", "a or b", "a, b, or c".
std::string humanize_syntax_error(const SyntaxFailure& failure);

// The six-line block for a failure at byte `offset` of `text` (a character boundary, at most text.size()).
std::string render_syntax_error(std::string_view text, std::size_t offset, std::string_view sentence);

// The error the driver returns for a grammar failure: SyntaxError / UnexpectedSyntax / parse, the block as its
// message, no hint, positioned at the failure offset (start == end).
types::GraphError syntax_error(std::string_view text, const SyntaxFailure& failure);

}  // namespace quillmere::cypher::parser::resolve
