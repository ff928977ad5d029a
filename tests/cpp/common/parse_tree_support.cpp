// Reading a parse tree back from its text dump.
#include "common/parse_tree_support.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/peg/tree.h"
#include "types/internal_error.h"

namespace quillmere::test_support {

using cypher::parser::Rule;
namespace peg = cypher::parser::peg;

// Replays the dump's lines as open and close calls on a builder. Two spaces of indent per level
// give the nesting, and a stack keeps each node's end offset, which is read on its opening line
// but needed only once its children are closed. Malformed lines throw InternalError.
cypher::parser::ParseTree tree_from_dump(std::string_view query, std::string_view dump) {
    peg::TreeBuilder builder(query);
    std::vector<std::uint32_t> open_ends;  // end offsets of the open nodes, outermost first
    std::size_t at = 0;
    while (at < dump.size()) {
        std::size_t eol = dump.find('\n', at);
        // A last line without a newline ends at the dump's end; `at` then lands one past it and
        // the loop stops.
        if (eol == std::string_view::npos) eol = dump.size();
        std::string_view line = dump.substr(at, eol - at);
        at = eol + 1;
        if (line.empty()) continue;
        std::size_t indent = line.find_first_not_of(' ');
        // For a line of spaces alone `indent` is npos, and searching from npos yields npos again,
        // so the check can wait.
        std::size_t space = line.find(' ', indent);
        std::size_t dots = line.find("..", space);
        // A node may sit at most one level below the innermost open one: with two open, indent 4
        // is accepted and 6 rejected.
        if (indent == std::string_view::npos || indent % 2 != 0 || indent / 2 > open_ends.size() ||
            space == std::string_view::npos || dots == std::string_view::npos)
            throw InternalError(fmt::format("tree_from_dump: bad line: {}", line));
        std::optional<Rule> rule = cypher::parser::rule_from_name(line.substr(indent, space - indent));
        if (!rule) throw InternalError(fmt::format("tree_from_dump: unknown rule in: {}", line));
        auto number = [&](std::string_view digits) {
            std::uint32_t value = 0;
            // Nine digits reach at most 999999999, so the 32-bit value cannot overflow.
            if (digits.empty() || digits.size() > 9) throw InternalError(fmt::format("tree_from_dump: bad offset in: {}", line));
            for (char c : digits) {
                if (c < '0' || c > '9') throw InternalError(fmt::format("tree_from_dump: bad offset in: {}", line));
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
            }
            return value;
        };
        std::uint32_t start = number(line.substr(space + 1, dots - space - 1));
        std::uint32_t end = number(line.substr(dots + 2));
        // With three nodes open, a line indented by 2 closes the inner two and becomes a child of
        // the first.
        while (open_ends.size() > indent / 2) {
            builder.close(open_ends.back());
            open_ends.pop_back();
        }
        builder.open(static_cast<peg::RuleId>(*rule), start);
        open_ends.push_back(end);
    }
    // No later line closes the nodes still open here, so they are closed innermost first.
    while (!open_ends.empty()) {
        builder.close(open_ends.back());
        open_ends.pop_back();
    }
    return std::move(builder).finish();
}

}  // namespace quillmere::test_support
