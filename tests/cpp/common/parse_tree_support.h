// Parse trees written by hand for the parser tests: a tree read back from the text dump_tree writes, so a test
// can feed the tree builder shapes that no query yields.
#pragma once

#include <string_view>

#include "cypher/parser/grammar.h"

namespace quillmere::test_support {

// Builds a tree over `query` from a dump in the form dump_tree writes ("rule start..end", two spaces of indent
// per level). A malformed dump (bad indent, unknown rule, an offset that is not 1 to 9 digits) throws
// InternalError. The tree views `query`.
cypher::parser::ParseTree tree_from_dump(std::string_view query, std::string_view dump);

}  // namespace quillmere::test_support
