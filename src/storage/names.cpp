// The name rule.
#include "storage/names.h"

#include <string>

namespace quillmere::storage {
namespace {

// Checks names bytewise against fixed ASCII ranges, whatever the locale; the first byte outside
// them fails the whole name.
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Status validate_name(std::string_view name) {
    // The loop below would pass an empty name, having no byte to refuse.
    if (name.empty()) return types::GraphError::invalid_name(std::string(name));
    for (const char c : name) {
        if (!is_name_byte(c)) return types::GraphError::invalid_name(std::string(name));
    }
    return ok_status();
}

}  // namespace quillmere::storage
