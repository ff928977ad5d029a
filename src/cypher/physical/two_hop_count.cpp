// Where the count by middle node stands in for a CountPaths (two_hop_count.h).
#include "cypher/physical/two_hop_count.h"

namespace quillmere::cypher::physical {

bool counts_by_middle(CountedChain& chain, std::span<const ir::LogicalOp* const> input) {
    // The empty test must precede the input.front() below.
    if (input.empty() || chain.aggregate == nullptr || chain.hops.size() != 2) return false;
    const auto* scan = input.front()->get_if<ir::Scan>();
    if (scan == nullptr || scan->variable != chain.nodes.front()) return false;
    for (const ir::LogicalOp* op : input.subspan(1)) {
        // Kinds are checked here, so the last loop can dereference get_if<ir::Filter>() without a
        // null test.
        if (op->kind() != ir::OpKind::Filter || !op->subplans().empty()) return false;
    }
    for (const ir::Expand* hop : chain.hops) {
        if (hop->rel_types.size() != 1) return false;
    }
    if (!chain.aggregate->group_keys.empty()) return false;
    // Runs only once every test has passed, so a false result leaves `chain` unchanged. The
    // conjuncts added are pointers into the logical plan, which must outlive the chain.
    for (const ir::LogicalOp* op : input.subspan(1)) {
        chain.conjuncts.front().push_back(&op->get_if<ir::Filter>()->predicate);
    }
    return true;
}

}  // namespace quillmere::cypher::physical
