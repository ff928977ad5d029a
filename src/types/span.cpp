// The debug text of a query-text span.
#include "types/span.h"

#include <fmt/format.h>

namespace quillmere {

std::string debug_string(const Span& span) {
    return fmt::format("Span {{ start: {}, end: {}, line: {}, col: {} }}", span.start, span.end, span.line, span.col);
}

}  // namespace quillmere
