// Where a counted path stands in for a chain of hops and its count (counted_path.h).
#include "cypher/physical/counted_path.h"

#include <algorithm>
#include <string>

#include "cypher/physical/count_shapes.h"
#include "cypher/physical/needs.h"

namespace quillmere::cypher::physical {

namespace {

using record::RecordSchema;

// Compares each name with the ones after it, so an empty or one-name list gives false.
// counted_chain refuses a hop whose type list repeats a name, which keeps each hop's types
// distinct.
bool has_duplicates(const std::vector<std::string>& names) {
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (std::find(names.begin() + static_cast<std::ptrdiff_t>(at) + 1, names.end(), names[at]) != names.end()) {
            return true;
        }
    }
    return false;
}

// The position found here is also the node's index in `conjuncts` and in a ChainFilter's
// `by_node`, so those must stay in the order of `nodes`.
std::optional<std::size_t> node_index(const CountedChain& chain, std::string_view name) {
    for (std::size_t at = 0; at < chain.nodes.size(); ++at) {
        if (chain.nodes[at] == name) return at;
    }
    return std::nullopt;
}

}  // namespace

std::size_t CountedChain::type_index(std::string_view type) const {
    return static_cast<std::size_t>(std::find(types.begin(), types.end(), type) - types.begin());
}

// Needs a chain of two hops: `hops[1]` is read without a check, and `hops_distinct` stays true for
// a single hop. An empty type list on the first hop counts as listing every type.
bool CountedChain::may_walk_back(std::string_view type, std::uint64_t from, std::uint64_t to) const {
    const ir::Expand& first = *hops[0];
    if (!hops_distinct ||
        (!first.rel_types.empty() && std::find(first.rel_types.begin(), first.rel_types.end(), type) ==
                                         first.rel_types.end())) {
        return false;
    }
    return first.direction != hops[1]->direction || from == to;
}

std::optional<std::pair<CountedChain, std::size_t>> counted_chain(const ir::LogicalOp& first,
                                                                  const RecordSchema& input,
                                                                  std::span<const ir::LogicalOp* const> above) {
    CountedChain chain;
    const auto* head = first.get_if<ir::Expand>();
    if (head == nullptr) return std::nullopt;
    chain.nodes.push_back(head->src);
    // The input binds the first node (and its slots) and nothing else, so no relationship is taken before.
    if (!input.contains(head->src)) return std::nullopt;
    // The dot keeps a longer variable name from passing as a slot: with source "a", "a.age" is
    // accepted but "ab" ends the match.
    const std::string prefix = head->src + ".";
    for (const std::string& name : input.names()) {
        if (name != head->src && !name.starts_with(prefix)) return std::nullopt;
    }
    chain.conjuncts.emplace_back();
    std::size_t used = 0;
    const ir::LogicalOp* op = &first;
    while (true) {
        if (const auto* expand = op->get_if<ir::Expand>()) {
            // The second hop must start at the node just reached and end at a new one. node_index
            // gives an optional, so position 0 also counts as found and a path back to the first
            // node is refused. The relationship variable must exist because must_differ
            // dereferences the first hop's below.
            if (chain.hops.size() == 2 || !is_one_way_hop(*expand) || !expand->rel_variable ||
                has_duplicates(expand->rel_types) || expand->src != chain.nodes.back() ||
                node_index(chain, expand->dst) || *expand->rel_variable == expand->dst ||
                node_index(chain, *expand->rel_variable)) {
                return std::nullopt;
            }
            for (const std::string& type : expand->rel_types) {
                // type_index gives the list's size for a type not yet held, so hops over T|U and
                // then U|V leave T, U, V.
                if (chain.type_index(type) == chain.types.size()) chain.types.push_back(type);
            }
            chain.hops.push_back(expand);
            chain.nodes.push_back(expand->dst);
            chain.conjuncts.emplace_back();
        } else if (const auto* filter = op->get_if<ir::Filter>()) {
            std::vector<const ast::Expr*> conjuncts;
            split_conjuncts(filter->predicate, conjuncts);
            ChainFilter& tested = chain.filters.emplace_back();
            tested.hops = chain.hops.size();
            tested.conjunct_count = conjuncts.size();
            // Two hops reach at most three nodes, so three lists cover every index node_index can
            // give, even when the chain ends after one hop.
            tested.by_node.resize(3);
            for (const ast::Expr* conjunct : conjuncts) {
                bool is_bare = false;
                const std::optional<std::string_view> variable = only_variable(*conjunct, is_bare);
                const std::optional<std::size_t> node = variable ? node_index(chain, *variable) : std::nullopt;
                // A conjunct reading a relationship variable also stops here, since only node
                // names are in `nodes`.
                if (!node) return std::nullopt;
                chain.conjuncts[*node].push_back(conjunct);
                tested.by_node[*node].push_back(conjunct);
                tested.may_fail = tested.may_fail || !cannot_fail(*conjunct);
            }
        } else if (const auto* aggregate = op->get_if<ir::Aggregate>()) {
            chain.aggregate = aggregate;
            break;
        } else {
            return std::nullopt;
        }
        // Running out of operators before an Aggregate gives nothing, so past the loop
        // `chain.aggregate` is set.
        if (used == above.size()) return std::nullopt;
        // `used` leaves out `first` but takes in the Aggregate: an Expand under Filter, Expand,
        // Aggregate ends with 3.
        op = above[used++];
    }
    // The relationship variables are read by nothing: the filters read nodes only, and so must the aggregation.
    if (chain.hops.empty()) return std::nullopt;
    // The limit is on Filters, not conjuncts: one Filter with several conjuncts that may fail
    // counts once.
    const auto failing = std::count_if(chain.filters.begin(), chain.filters.end(),
                                       [](const ChainFilter& filter) { return filter.may_fail; });
    if (static_cast<std::size_t>(failing) > CountedChain::kMaxFailingFilters) return std::nullopt;
    if (chain.hops.size() == 2) chain.hops_distinct = must_differ(*chain.hops[1], *chain.hops[0]->rel_variable);
    for (const ir::AggregateExpr& each : chain.aggregate->aggregates) {
        if (!counts_rows(each, chain.nodes, false)) return std::nullopt;
    }
    if (!chain.aggregate->group_keys.empty()) {
        const std::optional<KeyedBy> keyed = keyed_by(*chain.aggregate);
        // In a two-hop chain the last node is the second hop's destination, so keys on the middle
        // node are refused.
        if (!keyed || keyed->has_bare || keyed->variable != chain.nodes.back()) return std::nullopt;
    }
    return std::pair{std::move(chain), used};
}

bool counts_by_middle(CountedChain& chain, std::span<const ir::LogicalOp* const> input) {
    // The chain's input binds its first node alone (counted_chain), so a Scan there binds that node.
    if (input.empty() || input.front()->kind() != ir::OpKind::Scan || chain.hops.size() != 2 ||
        !chain.aggregate->group_keys.empty()) {
        return false;
    }
    for (const ir::LogicalOp* op : input.subspan(1)) {
        if (op->kind() != ir::OpKind::Filter || !op->subplans().empty()) return false;
    }
    for (const ir::Expand* hop : chain.hops) {
        if (hop->rel_types.size() != 1) return false;
    }
    for (const ChainFilter& filter : chain.filters) {
        if (filter.may_fail) return false;
    }
    // The scan's own Filters are not in `chain.filters`, so their conjuncts need this separate
    // check.
    for (const ir::LogicalOp* op : input.subspan(1)) {
        std::vector<const ast::Expr*> conjuncts;
        split_conjuncts(op->get_if<ir::Filter>()->predicate, conjuncts);
        if (!std::all_of(conjuncts.begin(), conjuncts.end(), [](const ast::Expr* each) { return cannot_fail(*each); })) {
            return false;
        }
    }
    // The chain is changed only after every test has passed, so a false result leaves it as it
    // was. Each predicate is added whole, not split, as a pointer into the plan, and
    // `chain.filters` does not learn of it.
    for (const ir::LogicalOp* op : input.subspan(1)) {
        chain.conjuncts.front().push_back(&op->get_if<ir::Filter>()->predicate);
    }
    return true;
}

// Reads the aggregate without a null check, so the chain must come from counted_chain.
bool is_one_hop_degree(const CountedChain& chain) {
    return chain.hops.size() == 1 && chain.filters.empty() && chain.aggregate->group_keys.empty();
}

}  // namespace quillmere::cypher::physical
