// Resolution of the path given to the Database constructor, by hand rather than through std::filesystem,
// whose idea of the last component differs on "a/b/" and "a/..".
#pragma once

#include <string>
#include <variant>

namespace quillmere::binding {

// Why a path could not be resolved: the operating system's text, or no file name (an empty path, or one whose
// last component is "..").
struct PathFailure {
    bool no_filename = false;
    std::string os_text;
};

// An existing path (one whose metadata can be read) canonicalised whole; otherwise the canonical parent
// directory (the current directory when the path has no directory part) joined with the last component.
// `path` holds no NUL byte.
std::variant<std::string, PathFailure> resolve_db_path(const std::string& path);

}  // namespace quillmere::binding
