/*
 * Turns a database path into an absolute one with symbolic links resolved, even when the file does
 * not exist yet. A path that stat cannot read is split into components, so that realpath only has
 * to resolve the parent directory; failures travel back in the variant.
 */
#include "paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace quillmere::binding {
namespace {

std::variant<std::string, PathFailure> canonical(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return PathFailure{false, std::strerror(errno)};
    return std::string(resolved.get());
}

// The path's components without empty ones and without "." (a leading "." is kept, as in "./x").
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        // "./a/./b/" gives ".", "a", "b".
        if (!part.empty() && (part != "." || (parts.empty() && start == 0))) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::variant<std::string, PathFailure> resolve_db_path(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return canonical(path);

    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts = components(path);
    std::string_view last;
    if (!parts.empty()) {
        last = parts.back();
        parts.pop_back();
    }
    std::string parent;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (absolute || i > 0) parent.push_back('/');
        parent.append(parts[i]);
    }
    // "x.db" leaves no parent parts and resolves against ".", "/x.db" against "/".
    if (parent.empty()) parent.push_back(absolute ? '/' : '.');
    std::variant<std::string, PathFailure> dir = canonical(parent);
    // The parent's failure comes first: "missing/.." reports the system's text, not the lack of a
    // file name.
    if (std::holds_alternative<PathFailure>(dir)) return dir;
    if (last.empty() || last == ".." || last == ".") return PathFailure{true, {}};
    std::string joined = std::get<std::string>(std::move(dir));
    // The root already ends in a slash; a second would give "//x.db".
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += last;
    return joined;
}

}  // namespace quillmere::binding
