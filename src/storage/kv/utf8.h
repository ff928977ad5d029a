// UTF-8 validity of stored names and of paths handed to SQLite.
#pragma once

#include <string_view>

namespace quillmere::storage::kv {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace quillmere::storage::kv
