// The name rule for everything the storage engine writes as a name: labels, edge types and property keys.
#pragma once

#include <string_view>

#include "types/result.h"

namespace quillmere::storage {

// Passes when `name` is at least one byte long and every byte is an ASCII letter, digit or '_'. Anything else
// (the empty name, a blank, a hyphen, a colon, any byte outside ASCII) is `InvalidName` carrying the whole name.
[[nodiscard]] Status validate_name(std::string_view name);

}  // namespace quillmere::storage
