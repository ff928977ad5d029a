// The reachability search: when it stands in for an expansion (the consumers above and the exactness rules), and
// the search itself, one input row at a time: the distinct ends are found first, then handed on one per pull.
//
// Why the ends are those of relationship-unique paths. Let G be the graph of the relationships the expansion may
// cross (its types and direction, none the input row binds). A walk of at most k hops from the start s to a node
// x != s can be cut down to a shortest one, a simple path, which repeats no relationship: x is an end of a path of
// at least 1 and at most k hops exactly when the search meets it within k hops. The start itself is met again
// only by a closed walk. Followed in one direction, the shortest closed walk through s is a cycle and repeats no
// relationship, so meeting s again within k hops is exact too. Followed either way, s-q-s over one relationship
// is a closed walk but no path, so s needs the shortest closed path through it: each node keeps the relationship
// leaving s that its breadth-first tree path begins with (its branch); a relationship joining two nodes u, v of
// different branches closes a path of d(u) + d(v) + 1 hops (two tree paths that share only s, and the
// relationship, on neither of them), one from u back to s other than u's branch closes d(u) + 1, and the shortest
// closed path through s is always one of these. Paths of at least 2 hops would need more than a set of nodes, so
// such walks are enumerated. Two single hops s -r1- m -r2- x reach every x of the two searches with r1 != r2 but
// possibly s: r1 = r2 joins s with m and m with x, so x = s. That end gets its own test of the relationships
// between s and each middle that leads back to it.
#include "cypher/executor/expansion/distinct_ends_walk.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/bound_relationships.h"
#include "cypher/executor/expansion/expand.h"
#include "cypher/executor/expansion/label_sets.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/record/key_buffer.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/traversal.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using ast::RelDirection;
using record::Record;
using record::RecordSchema;
using record::SlotId;
using storage::edge::AdjacencyCursor;
using storage::edge::AdjacentEdge;
using storage::edge::EdgeListing;
using types::NodeId;
using types::Value;

// ---- the search's own state ----

// Node ids met by one search, each with its depth and branch; open addressing, emptied per row by the slots used.
class NodeTable {
  public:
    struct Info {
        std::uint32_t depth = 0;
        std::uint32_t branch = 0;
    };

    void clear() {
        for (const std::size_t slot : used_) keys_[slot] = 0;
        used_.clear();
    }

    // The entry of `id`, or null when absent. Valid until the next add.
    const Info* find(std::uint64_t id) const {
        if (keys_.empty()) return nullptr;
        const std::uint64_t key = id + 1;
        for (std::size_t slot = home(key); keys_[slot] != 0; slot = (slot + 1) & (keys_.size() - 1)) {
            if (keys_[slot] == key) return &infos_[slot];
        }
        return nullptr;
    }

    // The entry of `id`, added with `info` when absent (second: whether it was added). Valid until the next add.
    std::pair<Info*, bool> insert(std::uint64_t id, Info info) {
        if ((used_.size() + 1) * 2 > keys_.size()) grow();
        const std::uint64_t key = id + 1;
        std::size_t slot = home(key);
        while (keys_[slot] != 0) {
            if (keys_[slot] == key) return {&infos_[slot], false};
            slot = (slot + 1) & (keys_.size() - 1);
        }
        keys_[slot] = key;
        infos_[slot] = info;
        used_.push_back(slot);
        return {&infos_[slot], true};
    }

  private:
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    void grow() {
        std::vector<std::uint64_t> keys = std::move(keys_);
        std::vector<Info> infos = std::move(infos_);
        const std::vector<std::size_t> used = std::move(used_);
        const std::size_t size = keys.empty() ? 64 : keys.size() * 2;
        keys_.assign(size, 0);
        infos_.assign(size, Info{});
        used_.clear();
        shift_ = 64;
        for (std::size_t power = size; power > 1; power >>= 1) --shift_;
        for (const std::size_t slot : used) insert(keys[slot] - 1, infos[slot]);
    }

    std::vector<std::uint64_t> keys_;  // id + 1, 0 for an empty slot
    std::vector<Info> infos_;
    std::vector<std::size_t> used_;
    int shift_ = 64;
};

// One relationship as the expansions tell them apart: type, ends, sequence number.
struct Relationship {
    std::string type;
    NodeId src;
    NodeId dst;
    std::uint64_t seq = 0;
    NodeId neighbour;  // the end away from the node it was listed at

    bool is(std::string_view other_type, const AdjacentEdge& edge) const {
        return seq == edge.seq && src == edge.src && dst == edge.dst && type == other_type;
    }
    // Whether `other` is this one as relationship uniqueness compares them: either end first.
    bool is_either_way(const Relationship& other) const {
        return seq == other.seq && std::min(src, dst) == std::min(other.src, other.dst) &&
               std::max(src, dst) == std::max(other.src, other.dst) && type == other.type;
    }
};

constexpr std::uint32_t kNoBranch = 0xFFFFFFFFu;

std::optional<NodeId> node_id_of(const Value& value) {
    if (const std::int64_t* id = value.if_i64()) return NodeId(static_cast<std::uint64_t>(*id));
    if (const types::Node* node = value.if_node()) return node->id;
    return std::nullopt;
}

}  // namespace

struct DistinctEndsWalk::State {
    State(const RecordSchema& in, const record::VariableLayouts& in_layouts, const RecordSchema& out,
          const record::VariableLayouts& out_layouts, ReachPlan reach, storage::sqlite::Connection& c,
          storage::edge::WorkBudget budget)
        : plan(reach), conn(c), work(reach.second != nullptr ? storage::edge::WorkBudget{} : budget), out_size(out.size()),
          dst_out(out_layouts.of(end_of(reach))),
          neighbours(c, EdgeListing::Neighbours), joined(c, EdgeListing::Joined), probe(c, EdgeListing::Joined),
          taken(in, in_layouts, {}, reach.argument, reach.rebound, listed(reach.first)),
          second_taken(in, in_layouts, {}, reach.argument, reach.rebound,
                       listed(reach.second != nullptr ? reach.second : reach.first)) {
        src_in = in.find(plan.first->src);
        reads_node = plan.reads_end && (plan.reads_labels || dst_out.names_properties());
    }

    static const std::vector<std::string>* listed(const ir::Expand* hop) {
        return hop->distinct_from ? &*hop->distinct_from : nullptr;
    }

    static std::string_view end_of(const ReachPlan& reach) {
        return reach.second != nullptr ? reach.second->dst : reach.first->dst;
    }

    // Whether the row binds the relationship `edge` of `type`, which a hop avoiding `avoided` must not take.
    static bool is_taken(const BoundRelationships& avoided, std::string_view type, const AdjacentEdge& edge) {
        return !avoided.empty() && avoided.contains(type, edge.src, edge.dst, static_cast<std::int64_t>(edge.seq));
    }

    // Takes one unit from the query's work count; fails once none is left under its cap.
    Status spend() { return work.spend(1); }

    // The cursor of a search that must tell relationships apart (by `is_exact`) or needs only the neighbours.
    AdjacencyCursor& cursor_for(bool is_exact) {
        return is_exact || !taken.empty() || !second_taken.empty() ? joined : neighbours;
    }

    // ---- a walk of at least 0 or 1 hops ----

    Status search_walk() {
        const ir::Expand& walk = *plan.first;
        const bool is_undirected = walk.direction == RelDirection::Undirected;
        AdjacencyCursor& cursor = cursor_for(is_undirected);
        bool closes_at_start = walk.min_hops == 0;
        table.insert(source.value, NodeTable::Info{0, kNoBranch});
        frontier.assign(1, source);
        for (std::uint32_t depth = 0; depth < walk.max_hops && !frontier.empty(); ++depth) {
            next_frontier.clear();
            for (const NodeId node : frontier) {
                QM_TRY(conn.poll_interrupt());
                const std::uint32_t branch = table.find(node.value)->branch;
                for (cursor.seek(node, walk.rel_types, walk.direction); cursor.valid(); cursor.next()) {
                    QM_TRY(spend());
                    const AdjacentEdge& edge = cursor.edge();
                    if (is_taken(taken, cursor.type(), edge)) continue;
                    if (edge.neighbour == source) {
                        // A self-loop at the start, or a way back other than the branch itself.
                        closes_at_start = closes_at_start || !is_undirected || node == source || depth >= 2 ||
                                          !branches[branch].is(cursor.type(), edge);
                        continue;
                    }
                    std::uint32_t reached_branch = branch;
                    if (is_undirected && node == source) {
                        reached_branch = static_cast<std::uint32_t>(branches.size());
                    }
                    const auto [met, is_new] = table.insert(edge.neighbour.value, {depth + 1, reached_branch});
                    if (is_new) {
                        if (reached_branch != branch) {
                            branches.push_back(
                                Relationship{std::string(cursor.type()), edge.src, edge.dst, edge.seq, edge.neighbour});
                        }
                        ends.push_back(edge.neighbour);
                        next_frontier.push_back(edge.neighbour);
                    } else if (is_undirected && node != source && met->branch != branch &&
                               depth + met->depth + 1 <= walk.max_hops) {
                        closes_at_start = true;
                    }
                }
                QM_TRY(cursor.status());
            }
            std::swap(frontier, next_frontier);
        }
        if (closes_at_start) ends.push_back(source);
        return ok_status();
    }

    // ---- two single hops ----

    Status search_pair() {
        const ir::Expand& first = *plan.first;
        const ir::Expand& second = *plan.second;
        AdjacencyCursor& cursor = cursor_for(false);
        QM_TRY(conn.poll_interrupt());
        frontier.clear();
        for (cursor.seek(source, first.rel_types, first.direction); cursor.valid(); cursor.next()) {
            QM_TRY(spend());
            const AdjacentEdge& edge = cursor.edge();
            if (is_taken(taken, cursor.type(), edge)) continue;
            if (table.insert(edge.neighbour.value, {}).second) frontier.push_back(edge.neighbour);
        }
        QM_TRY(cursor.status());
        if (!plan.middle_labels.empty()) QM_TRY(keep_labelled(frontier, plan.middle_labels));
        table.clear();
        bool closes_at_start = false;
        for (const NodeId middle : frontier) {
            QM_TRY(conn.poll_interrupt());
            bool leads_back = false;
            for (cursor.seek(middle, second.rel_types, second.direction); cursor.valid(); cursor.next()) {
                QM_TRY(spend());
                const AdjacentEdge& edge = cursor.edge();
                if (is_taken(second_taken, cursor.type(), edge)) continue;
                if (edge.neighbour == source) {
                    leads_back = true;
                } else if (table.insert(edge.neighbour.value, {}).second) {
                    ends.push_back(edge.neighbour);
                }
            }
            QM_TRY(cursor.status());
            if (leads_back && !closes_at_start) {
                // A second hop free to take the first's relationship back needs no other one.
                if (plan.hops_distinct) {
                    QM_ASSIGN_OR_RETURN(closes_at_start, pair_closes_through(middle));
                } else {
                    closes_at_start = true;
                }
            }
        }
        if (closes_at_start) ends.push_back(source);
        return ok_status();
    }

    // Keeps in `nodes` (middles or ends) those that carry every label of `labels`: no node row is read.
    Status keep_labelled(std::vector<NodeId>& nodes, std::span<const std::string_view> labels) {
        QM_ASSIGN_OR_RETURN(const LabelSets sets, LabelSets::read(conn, labels, nullptr));
        if (!sets.is_every()) std::erase_if(nodes, [&sets](NodeId node) { return !sets.contains(node.value); });
        return ok_status();
    }

    // True when two different relationships join the start to `middle` by the first hop and `middle` back to the
    // start by the second, told apart as the single hops' uniqueness test tells them (by type, sequence number and
    // ends either way). The start's relationships of the first hop are read once per row.
    Result<bool> pair_closes_through(NodeId middle) {
        if (!is_outward_read) {
            QM_TRY(list_relationships(source, *plan.first, taken, outward));
            is_outward_read = true;
        }
        QM_TRY(list_relationships(middle, *plan.second, second_taken, backward));
        for (const Relationship& out : outward) {
            if (out.neighbour != middle) continue;
            for (const Relationship& back : backward) {
                if (back.neighbour == source && !out.is_either_way(back)) return true;
            }
        }
        return false;
    }

    // Every relationship of `hop` at `from` that the row leaves free (`hop_taken` are those it must avoid), into
    // `out`.
    Status list_relationships(NodeId from, const ir::Expand& hop, const BoundRelationships& hop_taken,
                              std::vector<Relationship>& out) {
        out.clear();
        for (probe.seek(from, hop.rel_types, hop.direction); probe.valid(); probe.next()) {
            QM_TRY(spend());
            const AdjacentEdge& edge = probe.edge();
            if (is_taken(hop_taken, probe.type(), edge)) continue;
            out.push_back(Relationship{std::string(probe.type()), edge.src, edge.dst, edge.seq, edge.neighbour});
        }
        return probe.status();
    }

    // Takes an input record and finds its ends; false when it has no start node.
    Result<bool> start_row(Record record) {
        const std::optional<NodeId> start = src_in ? node_id_of(record[*src_in]) : std::nullopt;
        if (!start) return false;
        source = *start;
        current = std::move(record);
        taken.collect(*current);
        if (plan.second != nullptr) second_taken.collect(*current);
        table.clear();
        branches.clear();
        ends.clear();
        ends_at = 0;
        is_outward_read = false;
        QM_TRY(plan.second != nullptr ? search_pair() : search_walk());
        if (!plan.end_labels.empty()) QM_TRY(keep_labelled(ends, plan.end_labels));
        return true;
    }

    // The record of the next end of the current row, or none when they are all handed on.
    Result<std::optional<Record>> next_end() {
        if (ends_at == ends.size()) return std::optional<Record>();
        const NodeId end = ends[ends_at++];
        // Laid out at its full width at once: a copy of the row widened after would be allocated twice.
        Record out;
        out.reserve(out_size);
        out.assign(current->begin(), current->end());
        out.resize(out_size);
        if (!reads_node) {
            dst_out.fill_id(end, out);
            return std::optional<Record>(std::move(out));
        }
        const storage::kv::Be64 key = storage::kv::encode_be64(end.value);
        QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                            storage::kv::get_in_place(conn, storage::kv::FixedTable::Nodes, key));
        if (!row) return types::GraphError::node_not_found(end);
        QM_TRY(dst_out.fill_from_bytes(end, row->bytes, out));
        return std::optional<Record>(std::move(out));
    }

    ReachPlan plan;
    storage::sqlite::Connection& conn;
    storage::edge::WorkBudget work;
    std::size_t out_size;
    std::optional<SlotId> src_in;
    NodeSlots dst_out;
    bool reads_node = true;
    AdjacencyCursor neighbours;
    AdjacencyCursor joined;
    AdjacencyCursor probe;

    std::optional<Record> current;
    NodeId source;
    BoundRelationships taken;         // the first hop's (a walk's) relationships to avoid
    BoundRelationships second_taken;  // the second hop's of a pair
    NodeTable table;
    std::vector<Relationship> branches;  // the relationships leaving the start, by branch number
    std::vector<NodeId> frontier;
    std::vector<NodeId> next_frontier;
    std::vector<Relationship> outward;  // the start's relationships of the first hop, once read
    bool is_outward_read = false;
    std::vector<Relationship> backward;
    std::vector<NodeId> ends;
    std::size_t ends_at = 0;
};

DistinctEndsWalk::DistinctEndsWalk(OperatorPtr input, ReachPlan plan, RecordSchema schema,
                                   const record::VariableLayouts& layouts, const record::VariableLayouts& input_layouts,
                                   storage::sqlite::Connection& conn, storage::edge::WorkBudget work_budget)
    : input_(std::move(input)), schema_(std::move(schema)),
      state_(std::make_unique<State>(input_->schema(), input_layouts, schema_, layouts, plan, conn, work_budget)) {}

DistinctEndsWalk::~DistinctEndsWalk() = default;

RowStep DistinctEndsWalk::next() {
    State& state = *state_;
    while (true) {
        if (state.current) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> out, state.next_end());
            if (out) return out;
            state.current.reset();
        }
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
        if (!record) return record;
        QM_ASSIGN_OR_RETURN(const bool is_started, state.start_row(std::move(*record)));
        if (!is_started) state.current.reset();
    }
}

void DistinctEndsWalk::rewind() {
    state_->current.reset();
    input_->rewind();
}

}  // namespace quillmere::cypher::executor::expansion
