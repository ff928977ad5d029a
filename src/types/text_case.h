// Case mapping of text as the query language's toLower and toUpper do it: the full Unicode default mapping (one
// character may become several, a final sigma takes its final form, U+0130 lowers to i and a combining dot),
// in the root locale, independent of the process's locale. The full-text lookup lowers with the same mapping.
#pragma once

#include <string>
#include <string_view>

#include "types/result.h"

namespace quillmere::types::text_case {

// The lower-case and upper-case forms of valid UTF-8 text. Thread-safe; nothing is set up or kept between calls.
// Fails (a runtime query error, "internal error: ...") only when the case mapping refuses the text, such as a
// text of more than about 700 million bytes.
[[nodiscard]] Result<std::string> lower(std::string_view text);
[[nodiscard]] Result<std::string> upper(std::string_view text);

}  // namespace quillmere::types::text_case
