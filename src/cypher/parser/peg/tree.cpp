// Hand-building and printing of parse trees.
#include "cypher/parser/peg/tree.h"

#include <fmt/format.h>

#include "types/internal_error.h"

namespace quillmere::cypher::parser::peg {

// Appends the node with placeholder values, end equal to start and next 0, which close fills in
// later. A start equal to the text's size is allowed, so a zero-width node can sit at the very
// end.
void TreeBuilder::open(RuleId rule, std::uint32_t start) {
    if (start > text_.size()) throw InternalError("TreeBuilder: node starts past the end of the text");
    if (!open_.empty() && start < nodes_[open_.back()].start)
        throw InternalError("TreeBuilder: child starts before its parent");
    nodes_.push_back(Node{start, start, 0, rule});
    open_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
}

void TreeBuilder::close(std::uint32_t end) {
    if (open_.empty()) throw InternalError("TreeBuilder: close without an open node");
    Node& n = nodes_[open_.back()];
    if (end < n.start || end > text_.size()) throw InternalError("TreeBuilder: bad end offset");
    n.end = end;
    // Everything appended since this node's open is its descendant, so the current size is the
    // index just past its subtree. With a root and two leaves at 0, 1 and 2, the leaves get 2 and
    // 3 and the root gets 3.
    n.next = static_cast<std::uint32_t>(nodes_.size());
    open_.pop_back();
}

Tree TreeBuilder::finish() && {
    if (!open_.empty()) throw InternalError("TreeBuilder: nodes left open");
    return Tree(text_, std::move(nodes_));
}

std::string dump(const Tree& tree, const std::vector<std::string>& names) {
    std::string out;
    // Ends of the open ancestors; a node's depth is the number of ancestors whose subtree still contains it.
    std::vector<std::uint32_t> ends;
    for (std::uint32_t index = 0; index < tree.size(); ++index) {
        while (!ends.empty() && ends.back() <= index) ends.pop_back();
        const Node& n = tree.node(index);
        out.append(ends.size() * 2, ' ');
        fmt::format_to(std::back_inserter(out), "{} {}..{}\n", names.at(n.rule), n.start, n.end);
        // A leaf's next is its own index + 1, so the following iteration pops it before computing
        // the depth.
        ends.push_back(n.next);
    }
    return out;
}

}  // namespace quillmere::cypher::parser::peg
