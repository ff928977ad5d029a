// MERGE's tests and creations on storage, which the slot operator (writes/merge.h) runs per record: the
// very-value test of what its search found, and a whole relationship pattern created (each end, then the
// relationship between them in the direction the arrow gives; an undirected pattern runs first to last).
#include "cypher/executor/writes/merge_search.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/writes/storage_writes.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::writes {

namespace {

// Each wanted label is looked up on its own, so label order and extra labels on the node do not
// matter, and an empty `labels` is met by any node.
bool has_every_label(const types::Node& node, std::span<const std::string> labels) {
    return std::all_of(labels.begin(), labels.end(), [&](const std::string& label) {
        return std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
    });
}

// The relationship MERGE stands for, from the pattern's end nodes `first` and `last`.
EdgeAddress edge_between(const ast::RelPattern& rel, types::NodeId first, types::NodeId last) {
    std::string type = rel.rel_types.empty() ? std::string() : rel.rel_types.front();
    // Only an incoming arrow swaps the ends. For (a)<-[:T]-(b), `first` is a and `last` is b, and
    // the address reads src = b, dst = a. The sequence number is a 0 placeholder until the
    // relationship has been created.
    if (rel.direction == ast::RelDirection::Incoming) return EdgeAddress{last, first, std::move(type), 0};
    return EdgeAddress{first, last, std::move(type), 0};
}

}  // namespace

bool node_matches(const types::Node& node, std::span<const std::string> labels,
                  const types::PropertyMap& properties) {
    return has_every_label(node, labels) && holds_every_pair(node.properties, properties);
}

Result<PatternMatch> create_relationship_pattern(Connection& conn, const ast::NodePattern& first,
                                                 const ast::RelPattern& rel, const ast::NodePattern& last,
                                                 std::optional<types::NodeId> first_bound,
                                                 std::optional<types::NodeId> last_bound,
                                                 PatternProperties properties) {
    const bool is_loop = is_loop_pattern(first, last);
    PatternMatch created{types::NodeId(0), types::NodeId(0), {}};
    if (first_bound) {
        created.first = *first_bound;
    } else {
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            create_indexed_node(conn, first.labels, std::move(properties.first)));
        created.first = node.id;
    }
    // Tested before `last_bound`, so a loop reuses the id settled for the first end, bound or just
    // created, and no second node arises. The labels and properties given for the last end are not
    // used then.
    if (is_loop) {
        created.last = created.first;
    } else if (last_bound) {
        created.last = *last_bound;
    } else {
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            create_indexed_node(conn, last.labels, std::move(properties.last)));
        created.last = node.id;
    }
    created.edge = edge_between(rel, created.first, created.last);
    // The address is complete only after this call, because storage returns the sequence number. A
    // failure returns the error instead of a half-filled match.
    QM_ASSIGN_OR_RETURN(created.edge.seq, create_merge_edge(conn, created.edge, std::move(properties.rel)));
    return created;
}

bool holds_every_pair(const types::PropertyMap& stored, const types::PropertyMap& wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const auto& entry) {
        const types::Value* value = stored.find(entry.first);
        // A missing key fails the test, while keys that only `stored` has are ignored: {a: 1, b:
        // 2} holds {a: 1} but not {a: 1, c: 3}. An empty `wanted` is held by any map.
        return value != nullptr && *value == entry.second;
    });
}

// `ends.seq` is not read here; the new number is the result, cast from storage's signed type to
// the unsigned one EdgeAddress uses.
Result<std::uint64_t> create_merge_edge(Connection& conn, const EdgeAddress& ends, types::PropertyMap properties) {
    QM_ASSIGN_OR_RETURN(const std::int64_t seq,
                        storage::edge::create_edge(conn, ends.src, ends.dst, ends.type, std::move(properties)));
    return static_cast<std::uint64_t>(seq);
}

bool is_loop_pattern(const ast::NodePattern& first, const ast::NodePattern& last) {
    // The first test keeps two ends without a variable, whose absent names would compare equal,
    // from being taken for one node.
    return first.variable && first.variable == last.variable;
}

}  // namespace quillmere::cypher::executor::writes
