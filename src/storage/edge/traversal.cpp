// Breadth-first walks, variable-length path enumeration and shortest paths over the adjacency lists.
#include "storage/edge/traversal.h"

#include "storage/edge/step_arena.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace quillmere::storage::edge {
namespace {

constexpr std::string_view kWorkLimitWhat = "variable-length traversal work";
// The Python package opens every database with the default budget and offers no option to change it, so the hint
// names what the query itself can do.
constexpr std::string_view kWorkLimitHint =
    "narrow the hop range (as in `-[*1..5]->`), add property predicates, or LIMIT the result";

// The edge types met by one walk, each held once, so that steps carry a small number and compare types by it.
class TypePool {
  public:
    std::uint32_t intern(std::string_view type) {
        const auto found = index_.find(type);
        if (found != index_.end()) return found->second;
        const auto number = static_cast<std::uint32_t>(names_.size());
        names_.emplace_back(type);
        index_.emplace(std::string(type), number);
        return number;
    }
    const std::string& name(std::uint32_t number) const { return names_[number]; }

  private:
    std::deque<std::string> names_;  // a deque keeps the names in place as it grows
    std::map<std::string, std::uint32_t, std::less<>> index_;
};

// The steps of the path that `last` (not stored) ends, in walk order.
std::vector<PathStep> path_of(const StepArena& arena, const Step& last, const TypePool& types) {
    std::vector<PathStep> out(last.depth);
    const Step* step = &last;
    for (std::size_t slot = last.depth; slot > 0; --slot) {
        out[slot - 1] = PathStep{types.name(step->type), step->src, step->dst, step->seq, step->target};
        if (step->parent == kNoStep) break;
        step = &arena.at(step->parent);
    }
    return out;
}

// A stored edge that may extend a path; `properties` is empty for an edge without a property row.
struct Candidate {
    NodeId src;
    NodeId dst;
    std::uint64_t seq = 0;
    std::optional<types::PropertyMap> properties;
};

Status append_stored(Connection& conn, NodeId src, NodeId dst, std::string_view type, std::vector<Candidate>& out) {
    QM_ASSIGN_OR_RETURN(std::vector<SequencedProperties> edges, get_all_edge_props(conn, src, dst, type));
    for (auto& [seq, properties] : edges) out.push_back(Candidate{src, dst, seq, std::move(properties)});
    return ok_status();
}

// The edges between `node` and its neighbour `other` that a hop in `direction` may walk, in walk order.
Result<std::vector<Candidate>> gather(Connection& conn, NodeId node, NodeId other, std::string_view type,
                                      RelDirection direction) {
    std::vector<Candidate> out;
    if (direction != RelDirection::Incoming) QM_TRY(append_stored(conn, node, other, type, out));
    if (direction == RelDirection::Incoming || (direction == RelDirection::Undirected && other != node)) {
        QM_TRY(append_stored(conn, other, node, type, out));
    }
    if (!out.empty()) return out;
    // Adjacency entries without a property row: one implicit edge.
    bool forward = direction == RelDirection::Outgoing;
    if (direction == RelDirection::Undirected) {
        QM_ASSIGN_OR_RETURN(forward, edge_exists(conn, node, other, type));
    }
    out.push_back(forward ? Candidate{node, other, 0, std::nullopt} : Candidate{other, node, 0, std::nullopt});
    return out;
}

bool passes(const Candidate& candidate, const types::PropertyMap& filter) {
    if (filter.empty()) return true;
    if (!candidate.properties) return false;
    return std::all_of(filter.begin(), filter.end(), [&](const types::PropertyMap::Entry& wanted) {
        const types::Value* held = candidate.properties->find(wanted.first);
        return held != nullptr && *held == wanted.second;
    });
}

std::vector<NodeId> unfold_parents(const std::unordered_map<std::uint64_t, std::uint64_t>& parents, NodeId src,
                                   NodeId dst) {
    std::vector<NodeId> path{dst};
    for (std::uint64_t at = dst.value; at != src.value;) {
        at = parents.at(at);
        path.emplace_back(at);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// A node a breadth-first search reached: its distance from the source, and every node one step nearer that leads
// to it.
struct Reached {
    std::uint32_t distance = 0;
    std::vector<std::uint64_t> predecessors;
};

// Every path from `src` to `dst` through the predecessors.
std::vector<std::vector<NodeId>> unfold_predecessors(const std::unordered_map<std::uint64_t, Reached>& reached,
                                                     NodeId src, NodeId dst) {
    std::vector<std::vector<NodeId>> paths;
    // Unfold last-in first-out; every predecessor lies one step nearer the source, so this ends.
    std::vector<std::pair<std::uint64_t, std::vector<NodeId>>> stack;
    stack.emplace_back(dst.value, std::vector<NodeId>{dst});
    while (!stack.empty()) {
        auto [node, partial] = std::move(stack.back());
        stack.pop_back();
        if (node == src.value) {
            std::reverse(partial.begin(), partial.end());
            paths.push_back(std::move(partial));
            continue;
        }
        for (const std::uint64_t predecessor : reached.at(node).predecessors) {
            std::vector<NodeId> longer = partial;
            longer.emplace_back(predecessor);
            stack.emplace_back(predecessor, std::move(longer));
        }
    }
    return paths;
}

// The lists of several types joined, each neighbour once at its first place; a single list is kept as read.
std::vector<NodeId> merge_first_places(std::vector<std::vector<NodeId>> lists) {
    if (lists.size() == 1) return std::move(lists.front());
    std::vector<NodeId> merged;
    std::unordered_set<std::uint64_t> seen;
    for (const std::vector<NodeId>& ids : lists) {
        for (const NodeId id : ids) {
            if (seen.insert(id.value).second) merged.push_back(id);
        }
    }
    return merged;
}

// The neighbours of `node` over every type present at it, both ways: the types in `get_all_edge_labels`'
// undirected order, each type's list as `get_neighbors` gives it undirected, built from the two scans alone so
// that each adjacency row is read once.
Result<std::vector<NodeId>> untyped_undirected_neighbors(Connection& conn, NodeId node) {
    QM_ASSIGN_OR_RETURN(const std::vector<TypedNeighbors> outgoing,
                        get_all_edge_labels(conn, node, RelDirection::Outgoing));
    QM_ASSIGN_OR_RETURN(const std::vector<TypedNeighbors> incoming,
                        get_all_edge_labels(conn, node, RelDirection::Incoming));
    // Both scans come in ascending type order, so each type's incoming row is found by a search.
    const auto incoming_of = [&](const std::string& type) -> const std::vector<NodeId>* {
        const auto at = std::lower_bound(incoming.begin(), incoming.end(), type,
                                         [](const TypedNeighbors& row, const std::string& wanted) {
                                             return row.first < wanted;
                                         });
        return at != incoming.end() && at->first == type ? &at->second : nullptr;
    };
    const auto joined = [](const std::vector<NodeId>& out, const std::vector<NodeId>* in) {
        std::vector<NodeId> ids = out;
        std::unordered_set<std::uint64_t> listed;
        for (const NodeId id : out) listed.insert(id.value);
        if (in != nullptr) {
            for (const NodeId id : *in) {
                if (listed.insert(id.value).second) ids.push_back(id);
            }
        }
        return ids;
    };
    std::vector<std::vector<NodeId>> lists;
    for (const TypedNeighbors& typed : outgoing) lists.push_back(joined(typed.second, incoming_of(typed.first)));
    for (const TypedNeighbors& typed : incoming) {
        const bool has_outgoing = std::any_of(outgoing.begin(), outgoing.end(),
                                              [&](const TypedNeighbors& out) { return out.first == typed.first; });
        if (!has_outgoing) lists.push_back(joined({}, &typed.second));
    }
    return merge_first_places(std::move(lists));
}

// The neighbours of `node` over `types` (empty: the types present at the node in `direction`), type by type,
// each neighbour once at its first place.
Result<std::vector<NodeId>> typed_neighbors(Connection& conn, NodeId node, std::span<const std::string> types,
                                            RelDirection direction) {
    if (types.size() == 1) return get_neighbors(conn, node, types.front(), direction);
    std::vector<std::vector<NodeId>> lists;
    if (types.empty()) {
        if (direction == RelDirection::Undirected) return untyped_undirected_neighbors(conn, node);
        QM_ASSIGN_OR_RETURN(std::vector<TypedNeighbors> present, get_all_edge_labels(conn, node, direction));
        for (TypedNeighbors& typed : present) lists.push_back(std::move(typed.second));
    } else {
        for (const std::string& type : types) {
            QM_ASSIGN_OR_RETURN(std::vector<NodeId> ids, get_neighbors(conn, node, type, direction));
            lists.push_back(std::move(ids));
        }
    }
    return merge_first_places(std::move(lists));
}

RelDirection reversed(RelDirection direction) {
    switch (direction) {
        case RelDirection::Outgoing:
            return RelDirection::Incoming;
        case RelDirection::Incoming:
            return RelDirection::Outgoing;
        case RelDirection::Undirected:
            break;
    }
    return RelDirection::Undirected;
}

// The neighbour lists one shortest search has read: a node's list in a direction is read on first use and kept
// until the search returns, so each adjacency row is read once per call and memory follows what was read.
class NeighborCache {
  public:
    NeighborCache(Connection& conn, std::span<const std::string> types) : conn_(conn), types_(types) {}

    // The list stays valid while the cache lives (the map keeps its elements in place as it grows).
    Result<const std::vector<NodeId>*> get(NodeId node, RelDirection direction) {
        auto& lists = lists_[static_cast<std::size_t>(direction == RelDirection::Outgoing   ? 0
                                                      : direction == RelDirection::Incoming ? 1
                                                                                            : 2)];
        const auto found = lists.find(node.value);
        if (found != lists.end()) return &found->second;
        QM_ASSIGN_OR_RETURN(std::vector<NodeId> ids, typed_neighbors(conn_, node, types_, direction));
        return &lists.emplace(node.value, std::move(ids)).first->second;
    }

  private:
    Connection& conn_;
    std::span<const std::string> types_;
    std::unordered_map<std::uint64_t, std::vector<NodeId>> lists_[3];
};

// One side of the two-sided search: the hop direction it walks and the nodes it reached, by distance.
struct SearchSide {
    RelDirection direction;
    std::unordered_map<std::uint64_t, std::uint32_t> distance;
    std::vector<std::vector<NodeId>> layers;  // layers[i]: the nodes at distance i, in discovery order

    SearchSide(RelDirection walk, NodeId start) : direction(walk), distance{{start.value, 0}}, layers{{start}} {}
    std::uint32_t depth() const { return static_cast<std::uint32_t>(layers.size() - 1); }
};

// Reads the next layer of `side`; true when it reached a node that `other` has reached.
Result<bool> expand(NeighborCache& cache, SearchSide& side, const SearchSide& other) {
    const std::uint32_t next = side.depth() + 1;
    std::vector<NodeId> layer;
    bool has_met = false;
    for (const NodeId node : side.layers.back()) {
        QM_ASSIGN_OR_RETURN(const std::vector<NodeId>* neighbors, cache.get(node, side.direction));
        for (const NodeId neighbor : *neighbors) {
            if (!side.distance.emplace(neighbor.value, next).second) continue;
            layer.push_back(neighbor);
            has_met = has_met || other.distance.contains(neighbor.value);
        }
    }
    side.layers.push_back(std::move(layer));
    return has_met;
}

// Adds to `on_path` the nodes of `side` that lie on a shortest path: those of the last layer in `meeting`, then
// layer by layer back to the start, each node with a neighbour already taken in the layer above. Reads nothing:
// every layer below the last was expanded.
Status mark_side(NeighborCache& cache, const SearchSide& side, std::unordered_set<std::uint64_t> upper,
                 std::unordered_set<std::uint64_t>& on_path) {
    for (std::uint32_t depth = side.depth(); depth-- > 0;) {
        std::unordered_set<std::uint64_t> taken;
        for (const NodeId node : side.layers[depth]) {
            QM_ASSIGN_OR_RETURN(const std::vector<NodeId>* neighbors, cache.get(node, side.direction));
            const bool leads_on = std::any_of(neighbors->begin(), neighbors->end(),
                                              [&](const NodeId next) { return upper.contains(next.value); });
            if (leads_on) taken.insert(node.value);
        }
        on_path.insert(taken.begin(), taken.end());
        upper = std::move(taken);
    }
    return ok_status();
}

// The nodes on the shortest paths of at most max_hops steps from `src` to `dst` (distinct ends), found by a
// breadth-first search from each end that always grows the smaller frontier; none when there is no such path.
// The first layer in which the two searches meet fixes the distance, and both searches then hold every node
// whose distance from its own end is within what they walked: a node lies on a shortest path when it is in the
// meeting layer of both or leads, layer by layer, to one that is. The search from `dst` walks the reverse
// direction's rows, which list the same edges, since edge storage writes every edge into both.
Result<std::optional<std::unordered_set<std::uint64_t>>> shortest_path_nodes(NeighborCache& cache, NodeId src,
                                                                            NodeId dst, RelDirection direction,
                                                                            std::uint32_t max_hops) {
    SearchSide forward(direction, src);
    SearchSide backward(reversed(direction), dst);
    for (bool has_met = false; !has_met;) {
        if (forward.depth() + backward.depth() >= max_hops) return std::nullopt;
        const bool grows_forward = forward.layers.back().size() <= backward.layers.back().size();
        SearchSide& grown = grows_forward ? forward : backward;
        // The smaller frontier ran dry without meeting the other search: no path.
        if (grown.layers.back().empty()) return std::nullopt;
        QM_ASSIGN_OR_RETURN(has_met, expand(cache, grown, grows_forward ? backward : forward));
    }
    std::unordered_set<std::uint64_t> meeting;
    for (const NodeId node : forward.layers.back()) {
        const auto found = backward.distance.find(node.value);
        if (found != backward.distance.end() && found->second == backward.depth()) meeting.insert(node.value);
    }
    std::unordered_set<std::uint64_t> on_path = meeting;
    QM_TRY(mark_side(cache, forward, meeting, on_path));
    QM_TRY(mark_side(cache, backward, std::move(meeting), on_path));
    return std::optional<std::unordered_set<std::uint64_t>>(std::move(on_path));
}

}  // namespace

Result<std::vector<NodeId>> traverse(Connection& conn, NodeId start, std::string_view type, RelDirection direction,
                                     std::uint32_t min_hops, std::uint32_t max_hops,
                                     std::optional<std::uint64_t> limit) {
    std::vector<NodeId> result;
    std::unordered_set<std::uint64_t> visited{start.value};
    std::unordered_set<std::uint64_t> reported;
    std::deque<std::pair<NodeId, std::uint32_t>> queue{{start, 0}};
    while (!queue.empty()) {
        const auto [node, depth] = queue.front();
        queue.pop_front();
        if (depth >= max_hops) continue;
        QM_ASSIGN_OR_RETURN(const std::vector<NodeId> neighbors, get_neighbors(conn, node, type, direction));
        const std::uint32_t next = depth + 1;
        for (const NodeId neighbor : neighbors) {
            if (next >= min_hops && neighbor != start && reported.insert(neighbor.value).second) {
                result.push_back(neighbor);
                if (limit && result.size() >= *limit) return result;
            }
            if (visited.insert(neighbor.value).second) queue.emplace_back(neighbor, next);
        }
    }
    return result;
}

types::GraphError traversal_work_exceeded(std::uint64_t budget) {
    return types::GraphError::limit_exceeded(std::string(kWorkLimitWhat), budget, budget, std::string(kWorkLimitHint));
}

Status WorkCount::spend(std::uint64_t units, std::uint64_t max_units) {
    if (max_units == 0) return ok_status();
    if (spent_ > max_units || max_units - spent_ < units) return traversal_work_exceeded(max_units);
    spent_ += units;
    return ok_status();
}

Result<std::vector<FoundPath>> traverse_paths(Connection& conn, NodeId start, std::span<const std::string> types,
                                              RelDirection direction, std::uint32_t min_hops, std::uint32_t max_hops,
                                              const types::PropertyMap& filter, std::optional<std::uint64_t> limit,
                                              std::uint64_t work_budget) {
    WorkCount count;
    return traverse_paths(conn, start, types, direction, min_hops, max_hops, filter, limit,
                          WorkBudget{&count, work_budget});
}

Result<std::vector<FoundPath>> traverse_paths(Connection& conn, NodeId start, std::span<const std::string> types,
                                              RelDirection direction, std::uint32_t min_hops, std::uint32_t max_hops,
                                              const types::PropertyMap& filter, std::optional<std::uint64_t> limit,
                                              WorkBudget work) {
    std::vector<FoundPath> result;
    if (min_hops == 0) {
        result.emplace_back(start, std::vector<PathStep>{});
        if (limit && *limit <= 1) return result;
    }
    if (max_hops == 0) return result;

    TypePool pool;
    std::vector<std::uint32_t> given_types;
    for (const std::string& type : types) given_types.push_back(pool.intern(type));
    StepArena arena;
    struct Entry {
        NodeId node;
        std::size_t step;  // the step that reached `node`, kNoStep at the start
    };
    std::vector<Entry> stack{Entry{start, kNoStep}};
    const auto spend = [&](std::uint64_t units) { return work.spend(units); };
    std::vector<std::uint32_t> node_types;

    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        const std::uint32_t depth = entry.step == kNoStep ? 0 : arena.at(entry.step).depth;
        if (depth < max_hops) {
            const std::vector<std::uint32_t>* walk_types = &given_types;
            if (types.empty()) {
                QM_ASSIGN_OR_RETURN(const std::vector<TypedNeighbors> present,
                                    get_all_edge_labels(conn, entry.node, direction));
                node_types.clear();
                for (const TypedNeighbors& typed : present) node_types.push_back(pool.intern(typed.first));
                walk_types = &node_types;
            }
            for (const std::uint32_t type : *walk_types) {
                const std::string& type_name = pool.name(type);
                QM_ASSIGN_OR_RETURN(const std::vector<NodeId> neighbors,
                                    get_neighbors(conn, entry.node, type_name, direction));
                for (const NodeId neighbor : neighbors) {
                    QM_ASSIGN_OR_RETURN(const std::vector<Candidate> candidates,
                                        gather(conn, entry.node, neighbor, type_name, direction));
                    for (const Candidate& candidate : candidates) {
                        // Every candidate costs one unit, before any test.
                        QM_TRY(spend(1));
                        QM_TRY(conn.poll_interrupt());
                        if (arena.uses(entry.step, candidate.src, candidate.dst, type, candidate.seq)) continue;
                        if (!passes(candidate, filter)) continue;
                        const Step step{candidate.src, candidate.dst, neighbor, candidate.seq,
                                        type,          depth + 1,     entry.step, 0};
                        if (step.depth >= min_hops) {
                            // A found path is copied out step by step: each step before the candidate costs a
                            // unit too, so the budget bounds the memory of the results, not only the candidates.
                            QM_TRY(spend(step.depth - 1));
                            result.emplace_back(neighbor, path_of(arena, step, pool));
                            if (limit && result.size() >= *limit) return result;
                        }
                        if (step.depth < max_hops) stack.push_back(Entry{neighbor, arena.add(step)});
                    }
                }
            }
        }
        if (entry.step != kNoStep) arena.release(entry.step);
    }
    return result;
}

Result<std::optional<std::vector<NodeId>>> shortest_path(Connection& conn, NodeId src, NodeId dst,
                                                         std::span<const std::string> types, RelDirection direction,
                                                         std::uint32_t max_hops) {
    if (src == dst) return std::optional<std::vector<NodeId>>(std::vector<NodeId>{src});
    NeighborCache cache(conn, types);
    QM_ASSIGN_OR_RETURN(const std::optional<std::unordered_set<std::uint64_t>> on_path,
                        shortest_path_nodes(cache, src, dst, direction, max_hops));
    if (!on_path) return std::optional<std::vector<NodeId>>();
    // The plain breadth-first search over the nodes on shortest paths alone. A node's first discoverer lies on a
    // shortest path whenever the node does, and dropping the other nodes keeps the order of the rest within each
    // layer, so this search meets the destination by the same chain of first discoverers as over the whole graph.
    std::unordered_map<std::uint64_t, std::uint64_t> parents{{src.value, src.value}};
    std::deque<NodeId> queue{src};
    while (!queue.empty()) {
        const NodeId node = queue.front();
        queue.pop_front();
        QM_ASSIGN_OR_RETURN(const std::vector<NodeId>* neighbors, cache.get(node, direction));
        for (const NodeId neighbor : *neighbors) {
            if (!on_path->contains(neighbor.value) || !parents.emplace(neighbor.value, node.value).second) continue;
            if (neighbor == dst) return std::optional<std::vector<NodeId>>(unfold_parents(parents, src, dst));
            queue.push_back(neighbor);
        }
    }
    // The destination lies on every shortest path, so the search above always meets it.
    return std::optional<std::vector<NodeId>>();
}

Result<std::vector<std::vector<NodeId>>> all_shortest_paths(Connection& conn, NodeId src, NodeId dst,
                                                            std::span<const std::string> types,
                                                            RelDirection direction,
                                                            std::uint32_t max_hops) {
    if (src == dst) return std::vector<std::vector<NodeId>>{{src}};
    NeighborCache cache(conn, types);
    QM_ASSIGN_OR_RETURN(const std::optional<std::unordered_set<std::uint64_t>> on_path,
                        shortest_path_nodes(cache, src, dst, direction, max_hops));
    if (!on_path) return std::vector<std::vector<NodeId>>{};
    // The plain breadth-first search over the nodes on shortest paths alone: every predecessor of such a node at
    // the distance before it lies on a shortest path too, and the searched nodes of each layer keep their order,
    // so each node gets the same predecessors in the same order as over the whole graph.
    std::unordered_map<std::uint64_t, Reached> reached{{src.value, Reached{}}};
    std::deque<std::pair<NodeId, std::uint32_t>> queue{{src, 0}};
    std::optional<std::uint32_t> found_at;  // the destination's distance, once reached
    while (!queue.empty()) {
        const auto [node, depth] = queue.front();
        queue.pop_front();
        if (depth >= max_hops || (found_at && depth >= *found_at)) continue;
        const std::uint32_t next = depth + 1;
        QM_ASSIGN_OR_RETURN(const std::vector<NodeId>* neighbors, cache.get(node, direction));
        for (const NodeId neighbor : *neighbors) {
            if (!on_path->contains(neighbor.value)) continue;
            const auto [at, is_new] = reached.try_emplace(neighbor.value);
            if (!is_new) {
                if (at->second.distance == next) at->second.predecessors.push_back(node.value);
                continue;
            }
            at->second.distance = next;
            at->second.predecessors.push_back(node.value);
            if (neighbor == dst) {
                found_at = next;
            } else if (!found_at) {
                queue.emplace_back(neighbor, next);
            }
        }
    }
    if (!found_at) return std::vector<std::vector<NodeId>>{};
    return unfold_predecessors(reached, src, dst);
}

}  // namespace quillmere::storage::edge
