// Literals lifted into hidden parameters before the parse and plan caches, so that statements that differ only in
// the literals of positions no plan depends on share one parse and one plan. A light scan finds the literal tokens
// without a parse; the positions a literal may be lifted from are learned from the first parse of each shape of
// text and remembered by the parse cache, so a statement seen again in another shape's literals is not parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/parse_cache.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::literal_params {

// One literal token of a query text: a number without its sign, or a string with its quotes.
struct LiteralToken {
    enum class Class : std::uint8_t { Decimal, Hex, Octal, Float, SingleQuoted, DoubleQuoted };
    std::uint32_t start = 0;  // byte offsets in the text
    std::uint32_t end = 0;
    Class token_class = Class::Decimal;
};

// A text's literal tokens in text order, and its shape: the text with each token replaced by a marker of its
// form (digit runs collapsed, the quote kept), so that two texts of one shape parse to one tree but for the values
// of those literals.
struct Scanned {
    std::vector<LiteralToken> tokens;
    std::string shape;
};

// The literal tokens and shape of `text`, stepping over comments, back-quoted names, parameter names and names
// with digits as the grammar reads them; none when a string or back-quoted name is left open or the text is
// longer than the parser accepts (the parse reports those).
std::optional<Scanned> scan(std::string_view text);

// True for the names given to lifted literals, which no parameter the grammar reads can have.
bool is_hidden_name(std::string_view name);

// A statement ready to plan: its (lifted) statement, the plan-cache key it plans under, and the values of its
// hidden parameters, which the run's parameter map must hold beside the caller's.
struct Prepared {
    parse_cache::ParsedPtr parsed;
    // The text with the lifted literals replaced by markers, or the query text itself when nothing was lifted.
    std::string plan_key;
    types::PropertyMap lifted;  // empty: nothing was lifted
};

// The statement of `text`, through `cache` when given, with the literals of pattern property maps in MATCH
// clauses lifted into hidden parameters (positions the planner reads only as "a literal or a parameter"; no other
// position is lifted, EXPLAIN lifts nothing). Without a cache nothing is lifted and the text is parsed as it is.
// Parse errors are those of parser::parse on `text`. The parameter names of the parsed statement leave the hidden
// ones out. Thread-safe as the cache is.
[[nodiscard]] Result<Prepared> prepare(std::string_view text, parse_cache::ParseCache* cache);

}  // namespace quillmere::cypher::literal_params
