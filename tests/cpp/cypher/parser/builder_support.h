// Helpers for the tree-builder tests: build a statement from text (through the parse driver, or from one
// grammar rule, or from a hand-edited parse tree) and render trees compactly.
#pragma once

#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser::testing {

// The debug text of a tree without expression spans: `Expr { kind: K, span: Span {..} }` becomes `K`.
std::string compact(std::string_view debug_text);

template <class T>
std::string compact_debug(const T& value) {
    return compact(ast::debug_string(value));
}

// The whole query through the parse driver.
Result<ast::Statement> build(std::string_view query);

// The statement node that the grammar makes of `query` when run from `start` (a statement rule), built by the
// statement dispatch. Reaches forms that an earlier alternative of single_stmt would take from the text.
Result<ast::Statement> build_rule(Rule start, std::string_view query);

// As build_rule, with the rule of every node `depth` levels below the top (0 is the top node) named `from`
// given the rule `to` instead (for example on_match_clause by on_create_clause). Lets a test feed trees that
// no query yields.
Result<ast::Statement> build_renamed(Rule start, std::string_view query, int depth, std::string_view from,
                                     std::string_view to);

// Builds a statement from a hand-written dump over `query` (see tree_from_dump).
Result<ast::Statement> build_dump(std::string_view query, std::string_view dump);

// The parse tree dump of `query` run from `start`; fails the test when the grammar refuses it.
std::string dump_of(Rule start, std::string_view query);

// "kind/code/phase: message" of a query error, or the display text of any other error.
std::string describe(const types::GraphError& error);

}  // namespace quillmere::cypher::parser::testing
