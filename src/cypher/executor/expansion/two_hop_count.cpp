// Counting two-hop paths by middle node.
//
// The rows the replaced operators make for (a)-[r1:T1]-(b)-[r2:T2]-(c) are the scan's nodes a (passing a's
// filters), each extended by every relationship the first expansion lists from a (one entry per
// relationship: parallel relationships are separate rows), then by every relationship the second lists from b,
// less the rows whose r2 is r1, with b's and c's filters passing. Filters reading one node each factor, so with
// w(a) 1 for a node of the scan that passes (0 for any other) and [x] whether node x passes its filters:
//     count = sum over b with [b] of in(b) * out(b) - dropped(b)
//     in(b)  = sum over relationships r1 the first hop lists from some a to b of w(a)
//     out(b) = sum over relationships r2 the second hop lists from b to some c of [c]
// A row drops (r2 = r1) only where both hops have one type and r2 walks r1, so c = a:
//  - both hops the same way: r1 = r2 only for a self-loop at b, so a = b = c: each self-loop r of b listed by the
//    second hop drops w(b) * [b as c];
//  - opposite ways: every relationship r the second hop lists from b to y is r1 of the rows (y, r, b, r, y),
//    listed by the first hop from y as adj_out and adj_in list each stored pair both ways; it drops w(y) * [y].
// Every dropped row is among those counted (b passed, y was listed as a and as c), so the difference is exact.
// (As for CountPaths: adjacency entries a -> b and b -> a of one type, both without property rows, both read as
// sequence number 0 and the expansion's uniqueness test takes them for one relationship; they are two, and the
// count keeps the row a -> b -> a. Files written through edge storage never hold such entries.)
//
// Reading: the nodes each end's filters need, by one read of each node row for every end at once
// (find_passing_nodes: a's label is the scan's; b's and c's the label a filter of theirs requires, every node when
// none does; b or c without filters needs none); the first hop's relationships from b's side (adj_in for an
// outgoing hop) and the second's from b, each by one pass over the type's adjacency rows; the counts of parallel
// relationships by one pass over the relationship rows' keys, only where the connection's facts show the types
// hold any.
#include "cypher/executor/expansion/two_hop_count.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/executor/expansion/counted_record.h"
#include "cypher/executor/expansion/parallel_pairs.h"
#include "cypher/executor/node_conditions.h"
#include "cypher/physical/count_shapes.h"
#include "storage/edge/degrees.h"
#include "storage/edge/edge_facts.h"
#include "storage/edge/edge_scan.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using record::Record;
using record::RecordSchema;

// The label a node's filters require, which a pass over the nodes may start from: the first a conjunct that tests
// `variable`'s labels alone names (the first label of `v:L1:L2`); empty when none does.
std::string required_label(const std::vector<const ast::Expr*>& conjuncts, std::string_view variable) {
    for (const ast::Expr* conjunct : conjuncts) {
        std::string_view tested;
        std::vector<std::string_view> labels;
        if (physical::label_test(*conjunct, tested, labels) && tested == variable) return std::string(labels.front());
    }
    return {};
}

class TwoHopCount final : public CountingOperator {
  public:
    TwoHopCount(const physical::CountedChain& chain, const ir::Scan& scan, RecordSchema counted, RecordSchema out,
                const record::VariableLayouts& layouts, storage::sqlite::Connection& conn,
                const executor::ExecContext& ctx, executor::QueryState& state)
        : CountingOperator(std::move(out), *chain.aggregate, &state.memory), chain_(chain), scan_(scan),
          counted_(std::move(counted)), conn_(conn), ectx_(executor::make_eval_context(conn, ctx, state)),
          layouts_(layouts) {}

  private:
    // Forgets everything read of the store.
    void forget() override { parallel_.clear(); }

    // The nodes of the scan that pass a's filters (w(a)) and those that pass b's and c's ([b], [c]), each
    // node's filters evaluated once (find_passing_nodes): a's label is the scan's; b's and c's the one a filter
    // of theirs requires (every node when none does); b or c without filters is every node, read not at all.
    Status node_sets(std::array<NodeSet, 3>& sets) {
        std::vector<NodeConditions> ends;
        std::array<std::optional<std::size_t>, 3> end_of;
        for (std::size_t node = 0; node < 3; ++node) {
            const std::vector<const ast::Expr*>& conjuncts = chain_.conjuncts[node];
            if (node > 0 && conjuncts.empty()) continue;
            end_of[node] = ends.size();
            NodeConditions& end = ends.emplace_back();
            end.variable = chain_.nodes[node];
            end.label = node == 0 ? scan_.label : required_label(conjuncts, end.variable);
            end.conjuncts = conjuncts;
        }
        QM_ASSIGN_OR_RETURN(std::vector<NodeSet> found,
                            find_passing_nodes(ends, counted_, layouts_, conn_, ectx_, held_));
        for (std::size_t node = 0; node < 3; ++node) {
            sets[node] = end_of[node] ? std::move(found[*end_of[node]]) : NodeSet::every();
        }
        return ok_status();
    }

    // The parallel relationships of the chain's types, read only where the connection's facts show any.
    Status load_parallel() {
        bool has_parallel = false;
        for (const std::string& type : chain_.types) {
            QM_ASSIGN_OR_RETURN(const storage::edge::TypeFacts facts, storage::edge::type_facts(conn_, type));
            has_parallel = has_parallel || facts.has_parallel;
        }
        if (!has_parallel) return ok_status();
        return parallel_.load(conn_, chain_.types, held_);
    }

    Result<std::vector<Record>> count() override {
        std::array<NodeSet, 3> sets;
        QM_TRY(node_sets(sets));
        const NodeSet& first = sets[0];
        const NodeSet& middle = sets[1];
        const NodeSet& last = sets[2];
        QM_TRY(load_parallel());
        const ir::Expand& into = *chain_.hops[0];
        const ir::Expand& onward = *chain_.hops[1];
        const std::size_t into_type = chain_.type_index(into.rel_types.front());
        const std::size_t onward_type = chain_.type_index(onward.rel_types.front());

        // in(b), ascending by b: the first hop read from b's side, its row of the other direction.
        const ast::RelDirection back = into.direction == ast::RelDirection::Outgoing ? ast::RelDirection::Incoming
                                                                                       : ast::RelDirection::Outgoing;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> in;
        QM_TRY(storage::edge::visit_adjacency_lists(
            conn_, into.rel_types.front(), back, [&](std::uint64_t b, std::span<const std::uint64_t> ids) -> Status {
                if (!middle.contains(b)) return ok_status();
                std::uint64_t sum = 0;
                for (const std::uint64_t a : ids) {
                    if (!first.contains(a)) continue;
                    const std::uint64_t rows = parallel_.listed_between(a, b, into_type, into.direction == ast::RelDirection::Outgoing);
                    if (__builtin_add_overflow(sum, rows, &sum)) return count_overflow();
                }
                if (sum == 0) return ok_status();
                if (in.size() == in.capacity()) {
                    const std::size_t more = std::max<std::size_t>(256, in.size());
                    QM_TRY(held_.grow(more * sizeof(in.front())));
                    in.reserve(in.size() + more);
                }
                in.emplace_back(b, sum);
                return ok_status();
            }));

        // out(b) and the dropped rows, by b's rows of the second hop, merged with in(b).
        // Whether a relationship the second hop lists from b to c may be the first's walked back, so that its row
        // drops: for a self-loop (c = b), and for any other c.
        const bool drops_self_loops = chain_.may_walk_back(onward.rel_types.front(), 0, 0);
        const bool drops_any = chain_.may_walk_back(onward.rel_types.front(), 0, 1);
        std::size_t next_in = 0;
        std::uint64_t total = 0;
        QM_TRY(storage::edge::visit_adjacency_lists(
            conn_, onward.rel_types.front(), onward.direction,
            [&](std::uint64_t b, std::span<const std::uint64_t> ids) -> Status {
                while (next_in < in.size() && in[next_in].first < b) ++next_in;
                if (next_in == in.size() || in[next_in].first != b) return ok_status();
                std::uint64_t out = 0;
                std::uint64_t dropped = 0;
                for (const std::uint64_t c : ids) {
                    if (!last.contains(c)) continue;
                    const std::uint64_t listed = parallel_.listed_between(b, c, onward_type, onward.direction == ast::RelDirection::Outgoing);
                    if (__builtin_add_overflow(out, listed, &out)) return count_overflow();
                    if ((c == b ? drops_self_loops : drops_any) && first.contains(c) &&
                        __builtin_add_overflow(dropped, listed, &dropped)) {
                        return count_overflow();
                    }
                }
                std::uint64_t rows = 0;
                if (__builtin_mul_overflow(in[next_in].second, out, &rows)) return count_overflow();
                // Each dropped row is one of the in(b) * out(b) counted (see the top of the file).
                if (rows < dropped) throw InternalError("two-hop count: more rows dropped than counted");
                if (__builtin_add_overflow(total, rows - dropped, &total)) return count_overflow();
                return ok_status();
            }));
        QM_ASSIGN_OR_RETURN(Record record, records_.make({}, total));
        return std::vector<Record>{std::move(record)};
    }

    physical::CountedChain chain_;
    const ir::Scan& scan_;
    RecordSchema counted_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    const record::VariableLayouts& layouts_;  // of counted_
    ParallelPairs parallel_;
};

}  // namespace

OperatorPtr make_two_hop_count(const physical::CountedChain& chain, const ir::Scan& scan, RecordSchema counted,
                               RecordSchema out, const record::VariableLayouts& layouts,
                               storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                               executor::QueryState& state) {
    return std::make_unique<TwoHopCount>(chain, scan, std::move(counted), std::move(out), layouts, conn, ctx, state);
}

}  // namespace quillmere::cypher::executor::expansion
