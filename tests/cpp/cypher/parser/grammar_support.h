// Helpers for the grammar tests: running a rule and rendering its outcome as text, and trees read back from
// their dumps (the shared test support's tree_from_dump, named here for the tests in the parser's namespace).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/parse_tree_support.h"
#include "cypher/parser/grammar.h"

namespace quillmere::cypher::parser {
using test_support::tree_from_dump;
}  // namespace quillmere::cypher::parser

namespace quillmere::cypher::parser::grammar_test {

// "rule start..end" per node, two spaces per level, with every node written out.
std::string full_dump(Rule start, std::string_view text, bool memoize = true);

// As full_dump, but the single-child links of the expression ladder (xor_term down to atom_expr) are left out,
// their child taking their place; every printed node keeps its exact offsets.
std::string compact_dump(Rule start, std::string_view text);

// "ok END" for a match ending at END, "fail OFFSET [a, b] unexpected [..]" for a failure (the unexpected part
// only when non-empty), "too deep OFFSET DEPTH/LIMIT".
std::string outcome_summary(const GrammarOutcome& outcome);
std::string outcome_summary(Rule start, std::string_view text, bool memoize = true);

// Queries that parse, across every statement form and expression form.
const std::vector<std::string>& corpus();

}  // namespace quillmere::cypher::parser::grammar_test
