// The parse tree: one flat vector of nodes in pre-order, so a node's children follow it directly and a
// subtree is a contiguous index range. No node owns memory of its own; texts are views into the query.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/parser/peg/program.h"

namespace quillmere::cypher::parser::peg {

// One match of a rule. `next` is the index just past the node's last descendant: the index of its next sibling
// when it has one, and the first child of a node is at its own index + 1 when `next` is larger than that.
struct Node {
    std::uint32_t start;  // byte offset of the first matched byte
    std::uint32_t end;    // byte offset just past the match (== start for a zero-width match)
    std::uint32_t next;
    RuleId rule;
};
static_assert(sizeof(Node) <= 20);

// A parse tree over a query text. The tree views the text: the caller keeps the text alive and unchanged for
// as long as it reads node texts. A tree from a successful match has exactly one top node, at index 0.
class Tree {
  public:
    Tree() = default;
    // Precondition: `nodes` is in the layout described at Node (as the matcher and TreeBuilder make it).
    Tree(std::string_view text, std::vector<Node> nodes) : text_(text), nodes_(std::move(nodes)) {}

    std::string_view text() const { return text_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    bool empty() const { return nodes_.empty(); }
    std::size_t size() const { return nodes_.size(); }
    const Node& node(std::uint32_t index) const { return nodes_[index]; }
    std::string_view node_text(std::uint32_t index) const {
        const Node& n = nodes_[index];
        return text_.substr(n.start, n.end - n.start);
    }

  private:
    std::string_view text_;
    std::vector<Node> nodes_;
};

// A cheap handle on one node of a Tree: valid while the tree lives. `RuleT` is the grammar's rule enumeration
// (one byte), so consumers read typed rule identifiers.
template <class RuleT>
class NodeRef {
  public:
    class ChildIterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NodeRef;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = NodeRef;

        ChildIterator() = default;
        ChildIterator(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
        NodeRef operator*() const { return NodeRef(tree_, index_); }
        ChildIterator& operator++() {
            index_ = tree_->node(index_).next;
            return *this;
        }
        ChildIterator operator++(int) {
            ChildIterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const ChildIterator& a, const ChildIterator& b) { return a.index_ == b.index_; }

      private:
        const Tree* tree_ = nullptr;
        std::uint32_t index_ = 0;
    };
    struct ChildRange {
        ChildIterator first, last;
        ChildIterator begin() const { return first; }
        ChildIterator end() const { return last; }
        bool empty() const { return first == last; }
    };

    NodeRef(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

    RuleT rule() const { return static_cast<RuleT>(tree_->node(index_).rule); }
    std::uint32_t start() const { return tree_->node(index_).start; }
    std::uint32_t end() const { return tree_->node(index_).end; }
    std::string_view text() const { return tree_->node_text(index_); }
    std::uint32_t index() const { return index_; }
    const Tree& tree() const { return *tree_; }

    // Children in input order.
    ChildRange children() const {
        return ChildRange{ChildIterator(tree_, index_ + 1), ChildIterator(tree_, tree_->node(index_).next)};
    }
    bool has_children() const { return tree_->node(index_).next > index_ + 1; }
    // The first child made by `rule`, if any.
    std::optional<NodeRef> find_child(RuleT rule) const {
        for (NodeRef child : children()) {
            if (child.rule() == rule) return child;
        }
        return std::nullopt;
    }
    std::size_t child_count() const {
        std::size_t count = 0;
        for (auto it = children().begin(); it != children().end(); ++it) ++count;
        return count;
    }

    friend bool operator==(const NodeRef& a, const NodeRef& b) { return a.tree_ == b.tree_ && a.index_ == b.index_; }

  private:
    const Tree* tree_;
    std::uint32_t index_;
};

// Builds a tree by hand, node by node in pre-order: open a node, add its children, close it. Used by tests and
// by consumers that need a tree no query yields. Misuse (closing with nothing open, a child outside its parent's
// offsets, taking the tree with nodes open) is a programming error and throws InternalError.
class TreeBuilder {
  public:
    explicit TreeBuilder(std::string_view text) : text_(text) {}
    void open(RuleId rule, std::uint32_t start);
    void close(std::uint32_t end);
    Tree finish() &&;

  private:
    std::string_view text_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> open_;
};

// One line per node, "name start..end", indented two spaces per level; `names[rule]` names each rule.
std::string dump(const Tree& tree, const std::vector<std::string>& names);

}  // namespace quillmere::cypher::parser::peg
