// The first half of the parse driver: size limit, the quote and bracket pre-scans, and the grammar run with
// its failures worded as errors. The statement builders then walk the tree it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser {

inline constexpr std::size_t kMaxQueryBytes = 1048576;
inline constexpr std::size_t kMaxBracketNesting = 256;

// A stretch of query text inside which nothing opens a literal, starts a comment or counts as a bracket.
struct OpaqueRun {
    enum class Kind : std::uint8_t {
        None,           // nothing of the kind starts here
        String,         // a quoted string; a backslash steps over the byte after it
        Name,           // a back-quoted name
        Comment,        // `//` up to the line feed that ends it (not included), or to the end of the text
        UnclosedString,  // a quote with no partner: the literal runs past the end of the text
        LoneBackQuote,   // a back-quote with no partner, which encloses nothing
    };
    Kind kind = Kind::None;
    std::size_t end = 0;  // one past the stretch, for String, Name and Comment
};

// The opaque stretch that starts at `at` (< text.size()) of `text`.
OpaqueRun opaque_run_at(std::string_view text, std::size_t at);

// The size limit and the two pre-scans, in this order: LimitExceeded "Cypher query" over 1048576 bytes; an
// unclosed string literal (UnexpectedSyntax, position counted in bytes and line feeds); LimitExceeded "bracket
// nesting depth" above 256. Both scans step over string literals, back-quoted names and // comments.
[[nodiscard]] Status check_query_text(std::string_view text);

// check_query_text, then the grammar from `statement`. A grammar
// failure becomes the six-line syntax-error block (SyntaxError / UnexpectedSyntax, positioned at the failure);
// expressions nested past the grammar's cap become LimitExceeded "expression nesting depth". The tree views
// `text`: keep the text alive while it is read.
[[nodiscard]] Result<ParseSuccess> parse_tree(std::string_view text);

}  // namespace quillmere::cypher::parser
