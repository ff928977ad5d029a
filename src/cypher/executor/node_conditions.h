// The nodes that pass the conditions of several node variables, found by one read of each node row: for operators
// that settle every node's conditions before they walk relationships (counts summed over nodes). A label carried
// by a large share of the nodes is read as one key-ordered pass over the node table, each row decoded once for
// every variable whose label it carries; a rarer label by its label-index range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

// A set of node ids: a bitmap by id where the ids are dense enough, else the ids in ascending order.
class NodeSet {
  public:
    NodeSet() = default;
    // The set of every node: the caller asks only of stored nodes.
    static NodeSet every() {
        NodeSet set;
        set.is_every_ = true;
        return set;
    }
    // From `ids`, ascending with each id once (checked: any other order is sorted here); the bitmap, when chosen,
    // is charged to `held` (the budget's LimitExceeded when it does not fit).
    [[nodiscard]] static Result<NodeSet> from_ids(std::vector<std::uint64_t> ids, types::HeldMemory& held);

    bool contains(std::uint64_t id) const {
        if (is_every_) return true;
        if (!sparse_.empty()) return std::binary_search(sparse_.begin(), sparse_.end(), id);
        const std::uint64_t word = id / 64;
        return word < bits_.size() && ((bits_[word] >> (id % 64)) & 1) != 0;
    }

  private:
    // A bitmap is kept when the largest id is below the slack or at most this many times the ids held.
    static constexpr std::uint64_t kDenseSlack = 1 << 16;
    static constexpr std::uint64_t kDenseFactor = 64;

    bool is_every_ = false;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> sparse_;
};

// What the nodes of one variable must satisfy.
struct NodeConditions {
    std::string variable;  // a node variable of the schema the conjuncts are bound to
    std::string label;     // the label each node carries as one whole element ("" any node)
    std::vector<const ast::Expr*> conjuncts;  // each reads this variable alone; all must be true
};

// The label `conjunct` tests `variable` for, where that is all it tests: `v:L` (or `v:L:L`) and `'L' IN
// v.__labels`, the form the planner gives a pattern's labels. Either is true exactly on the nodes carrying L as
// one whole element of their label column. Nothing for any other conjunct.
std::optional<std::string_view> tested_label(const ast::Expr& conjunct, std::string_view variable);

// The stored nodes passing each of `ends`' conditions, by end. Each node row is read and decoded at most once for
// all ends whose label is read the same way (every row, for the empty label and the labels
// storage::node::is_wide_label calls wide; else the label's own rows): the properties the ends' conjuncts read
// are decoded once, the label slots only for an end whose conjuncts read more than properties, and a conjunct
// that tests the end's own label alone (tested_label) is not evaluated (every node read for the end carries it). The conjuncts
// are bound to `schema` with `layouts` (borrowed for the call) and evaluated in `ectx` on a record of it. The sets
// are charged to `held`. Errors: storage reads, an undecodable record of a node read for an end, the conjuncts'
// evaluation, the budget's LimitExceeded, an interrupt (polled through `conn`).
[[nodiscard]] Result<std::vector<NodeSet>> find_passing_nodes(std::span<const NodeConditions> ends,
                                                              const record::RecordSchema& schema,
                                                              const record::VariableLayouts& layouts,
                                                              storage::sqlite::Connection& conn,
                                                              eval::EvalContext& ectx, types::HeldMemory& held);

}  // namespace quillmere::cypher::executor
