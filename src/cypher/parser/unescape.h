// Decoding of the backslash escapes of a string literal.
#pragma once

#include <string>
#include <string_view>

#include "types/result.h"

namespace quillmere::cypher::parser {

// Decodes `raw`, the text between the quotes of a string literal as written. \" \' \/ \\ \b \f \n \r \t decode
// to their characters; \uXXXX (four ASCII hex digits, or "+" and three) to that code point; any other escape
// and a trailing lone backslash stay as written. A \u escape without four ASCII characters, with a non-hex
// digit, or naming a surrogate (D800–DFFF) fails with an InvalidUnicodeLiteral syntax error.
[[nodiscard]] Result<std::string> unescape_string(std::string_view raw);

}  // namespace quillmere::cypher::parser
