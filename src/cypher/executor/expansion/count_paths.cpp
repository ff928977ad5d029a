// Counting chains of one or two single hops by node weights.
//
// The rows the replaced operators would make for the chain (a)-[r1]-(b)[-[r2]-(c)] are the input records binding
// a (passing a's filters), each extended by every relationship the expansion lists from a (one entry per
// relationship: parallel relationships are separate rows), and so on, minus the rows a relationship
// uniqueness test drops, with every node's filters passing. Filters reading one node each factor: the number
// of rows ending at c is
//     sum over b passing of w1(b) * (relationships listed from b to c),  w1(b) = sum over a of w0(a) * (listed a to b)
// where w0(a) counts the input records binding a. Each node is read and its filters evaluated once.
//
// Relationship uniqueness over two hops: the second expansion drops a relationship the record already binds,
// which can only be r1. A row with r2 = r1 reaches back through the relationship it came by, so c = a:
//  - both hops the same way (Outgoing, Outgoing or Incoming, Incoming): r1 = (a -> b) and r2 = (b -> c) are one
//    relationship only when it is a self-loop at b, so a = b = c;
//  - opposite ways: r1 and r2 are one relationship whenever r2 is r1 walked back, so for every relationship the
//    second hop lists from b to some node y there is exactly one dropped row per input record binding y (as a)
//    passing a's filters: the row (y, r, b, r, y). It is listed by the first hop from y exactly when the second
//    lists it from b, since adj_out and adj_in list each stored pair both ways and both hops read the same
//    relationship rows (an adjacency entry without a property row is one relationship, sequence number 0, in
//    both).
// Hops of two MATCH clauses joined in one chain may share a relationship (physical::CountedChain::hops_distinct):
// then no row drops.
// So while the second hop adds w1(b) to y for a relationship of a type the first hop also lists, and the hops go
// opposite ways or y = b, the dropped rows at y grow by w0(y). Every such row is among those counted at y
// (b passed its filters, r1 was listed from y), so the count at y less the dropped rows is exact and never
// negative. No other pair of hops can share a relationship, and the input binds none (physical::counted_chain).
// (The expansion's test names a relationship by its type, its two ends in either order and its sequence number;
// sequence numbers are unique, so this is the relationship, but for implicit relationships: adjacency entries
// a -> b and b -> a of one type, both without property rows, both read as sequence number 0 and are taken for
// one there, so that over hops the same way a -> b -> a is dropped. They are two relationships, and the count
// keeps that row. Files written through edge storage never hold such entries.)
//
// Filters. Each Filter of the chain tests the rows of the hops before it, as the Filter it stands for does: its
// whole conjunction on each row that reaches it, every conjunct evaluated (the conjunction fails where any
// operand fails, and past one operand each must be a Boolean or null). A row reaches a Filter when it passes
// every Filter before it, so whether a failure is met is a matter of whole rows: a middle node no second hop
// leaves is on no row of a Filter over both hops, wherever a first hop reached it. A node's standing (Outcome)
// is the first of the Filters reading its chain node that it does not pass, and whether that one failed on it.
// The weights are carried in lanes, each a product of the nodes' standings: lane 0 the rows passing every
// Filter, which the Aggregate counts; and for each Filter that may fail (physical::cannot_fail), the rows
// reaching it and those of them on which none of its conjuncts fails. The statement fails at the first such
// Filter whose two lanes differ once its hops are made, with the failure of a node of a row that reaches it
// (fail_at_filter); else no row the replaced operators make meets a failure. A node is tested once, when some lane
// reaches it, and a failure is kept, not returned, until the lanes tell whether a row meets it. Filters that
// cannot fail need no lanes: testing them on a node no row reaches changes nothing.
//
// Reading: a hop from few sources reads each source's relationships through the adjacency cursor, as the
// expansion does; a hop from many sources (of named types) reads their adjacency rows by forward ranges over
// blocks of ids and the counts of parallel relationships by one pass over the property rows' keys (edge_scan.h):
// any pair not found there is one relationship each way. Node rows for filters and keys are read in id order,
// a level's at once before it is expanded (visit_node_rows), by one range where many are wanted.
//
// Group order: groups come in the order the Aggregate would see their first rows. A row's place is the position
// of its first node among the input's (where its first input record came), then its place in each hop's
// listing (Order), whatever order a hop reads its sources in; a node's first row is the least place an addition
// to it gives, and a group's the least of its nodes'. Over two hops a node c's first row through b follows b's first row,
// unless that is the one row the second hop drops for going back through the relationship it came by: b then
// keeps the least place of its other additions too, and that one is taken (Level::first_order_without).
#include "cypher/executor/expansion/count_paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/counted_record.h"
#include "cypher/executor/expansion/parallel_pairs.h"
#include "cypher/executor/keyed_groups.h"
#include "cypher/executor/operator.h"
#include "stats/stats.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/edge_scan.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using record::Record;
using record::RecordSchema;
using record::SlotId;
using types::NodeId;
using types::Value;

using physical::ChainFilter;
using physical::CountedChain;

using Bytes = std::span<const std::uint8_t>;

// ---- standings and lanes ----

// Where a node stands with the Filters reading its chain node: the first (by its index among the chain's
// Filters) it does not pass, kPassedAll when it passes them all, and whether that one failed to evaluate on it.
struct Outcome {
    static constexpr std::uint32_t kPassedAll = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t stopped_at = kPassedAll;
    bool is_failure = false;
};

// The most lanes a count carries: the rows passing every Filter, then two for each Filter that may fail.
constexpr std::size_t kMaxLanes = 1 + 2 * CountedChain::kMaxFailingFilters;
using LaneCounts = std::array<std::uint64_t, kMaxLanes>;

// What each lane counts (see the top of the file).
class Lanes {
  public:
    explicit Lanes(const CountedChain& chain) {
        for (std::size_t filter = 0; filter < chain.filters.size(); ++filter) {
            if (chain.filters[filter].may_fail) failing_.push_back(static_cast<std::uint32_t>(filter));
        }
    }

    std::size_t count() const { return 1 + 2 * failing_.size(); }
    // The Filters that may fail, in plan order; Filter failing()[at] is counted by lanes reach_lane(at) and
    // clean_lane(at).
    const std::vector<std::uint32_t>& failing() const { return failing_; }
    static std::size_t reach_lane(std::size_t at) { return 1 + 2 * at; }
    static std::size_t clean_lane(std::size_t at) { return 2 + 2 * at; }

    // Whether a node of standing `outcome` lets the rows of `lane` through.
    bool keeps(std::size_t lane, const Outcome& outcome) const {
        if (lane == 0) return outcome.stopped_at == Outcome::kPassedAll;
        const std::uint32_t filter = failing_[(lane - 1) / 2];
        if ((lane & 1) != 0) return outcome.stopped_at >= filter;
        return outcome.stopped_at > filter || (outcome.stopped_at == filter && !outcome.is_failure);
    }

  private:
    std::vector<std::uint32_t> failing_;
};

// ---- node weights ----

// Where a row comes among the rows: the position of its first node among the input's, then its place in the
// first hop's listing from there, then in the second's (the type's position among those given, then the
// relationship's in the adjacency row). Rows compare by these in turn.
using Order = std::array<std::uint64_t, 3>;
constexpr std::uint64_t kNoOrder = std::numeric_limits<std::uint64_t>::max();
constexpr Order kLastOrder{kNoOrder, kNoOrder, kNoOrder};

// The relationships one addition to a node stands for: `count` relationships of one stored (source, destination,
// type), or the one with sequence number `seq` (count 1).
struct Listed {
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    std::size_t type = 0;  // a name's position among the chain's types
    std::optional<std::uint64_t> seq;
    std::uint64_t count = 1;

    // Whether `other` is the one relationship this stands for.
    bool is_only(const Listed& other) const {
        if (src != other.src || dst != other.dst || type != other.type) return false;
        if (seq && other.seq) return *seq == *other.seq;
        return count == 1 && other.count == 1;
    }
};

// The nodes one level of the chain reached, in the order first reached, with their weights in each lane and
// their standings: an open-addressing index from id to position, at most half full.
class Level {
  public:
    // `lanes`: how many lanes are carried (at most kMaxLanes); `keeps_order`: whether the order keys of lane 0's
    // additions are kept (for group order).
    Level(types::HeldMemory& held, std::size_t lanes, bool keeps_order)
        : held_(held), lanes_(lanes), keeps_order_(keeps_order) {}

    // Adds `weights[lane]` to node `id` (and `dropped[lane]` to its dropped rows) in each lane, opening its entry
    // when new; the node's order key becomes `order` when that is smaller and the addition gives lane 0 rows (see
    // first_order), `listed` being what the addition stands for (see first_order_without). Without keeping order
    // keys, `order` and `listed` are not read.
    Status add(std::uint64_t id, const LaneCounts& weights, const LaneCounts& dropped, Order order = kLastOrder,
               const Listed& listed = {}) {
        if (2 * (ids_.size() + 1) > table_.size()) QM_TRY(grow());
        const std::size_t mask = table_.size() - 1;
        std::size_t at = mix(id) & mask;
        while (table_[at] != 0) {
            if (ids_[table_[at] - 1] == id) return add_at(table_[at] - 1, weights, dropped, order, listed);
            at = (at + 1) & mask;
        }
        if (ids_.size() == ids_.capacity()) {
            const std::size_t more = std::max<std::size_t>(64, ids_.size());
            const std::size_t entry = sizeof(std::uint64_t) * (1 + 2 * lanes_) + sizeof(Outcome) +
                                      (keeps_order_ ? sizeof(Place) : 0);
            QM_TRY(held_.grow(more * entry));
            ids_.reserve(ids_.size() + more);
            counts_.reserve(2 * lanes_ * (ids_.size() + more));
            outcomes_.reserve(ids_.size() + more);
            if (keeps_order_) places_.reserve(ids_.size() + more);
        }
        if (ids_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
            return types::GraphError::limit_exceeded("nodes counted", ids_.size(),
                                                     std::numeric_limits<std::uint32_t>::max() - 1);
        }
        table_[at] = static_cast<std::uint32_t>(ids_.size() + 1);
        ids_.push_back(id);
        counts_.resize(counts_.size() + 2 * lanes_, 0);
        outcomes_.emplace_back();
        if (keeps_order_) places_.push_back(Place{kLastOrder, kLastOrder, listed});
        return add_at(ids_.size() - 1, weights, dropped, order, listed);
    }

    std::size_t size() const { return ids_.size(); }
    std::size_t lanes() const { return lanes_; }
    bool keeps_order() const { return keeps_order_; }
    std::uint64_t id(std::size_t position) const { return ids_[position]; }
    // The position's weight in `lane` less its dropped rows: the rows of the lane that end there.
    std::uint64_t rows(std::size_t position, std::size_t lane) const {
        const std::uint64_t* counts = &counts_[2 * lanes_ * position];
        return counts[2 * lane] - counts[2 * lane + 1];
    }
    // Whether rows of some lane end at the position.
    bool is_reached(std::size_t position) const {
        for (std::size_t lane = 0; lane < lanes_; ++lane) {
            if (rows(position, lane) != 0) return true;
        }
        return false;
    }
    // The standing of the node at the position: passing everything until it is tested.
    const Outcome& outcome(std::size_t position) const { return outcomes_[position]; }
    void set_outcome(std::size_t position, const Outcome& outcome) { outcomes_[position] = outcome; }
    // The smallest order key given with the node's lane-0 additions: where the first row ending there comes.
    // Precondition (for this and the next): keeps_order().
    const Order& first_order(std::size_t position) const { return places_[position].order; }
    // Where the first row ending at the node comes once the row a second hop drops for going back through
    // relationship `back` is left out: that row is the first only when the first addition stood for `back`
    // alone; the smallest order of the other additions then (kLastOrder when there is none).
    const Order& first_order_without(std::size_t position, const Listed& back) const {
        const Place& place = places_[position];
        return place.first.is_only(back) ? place.second : place.order;
    }
    // The position of `id`, none when it was not reached.
    std::optional<std::size_t> position_of(std::uint64_t id) const {
        if (table_.empty()) return std::nullopt;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t at = mix(id) & mask; table_[at] != 0; at = (at + 1) & mask) {
            if (ids_[table_[at] - 1] == id) return table_[at] - 1;
        }
        return std::nullopt;
    }
    // The rows of `lane` ending at `id`, 0 when it was not reached.
    std::uint64_t rows_of(std::uint64_t id, std::size_t lane) const {
        const std::optional<std::size_t> position = position_of(id);
        return position ? rows(*position, lane) : 0;
    }
    // The positions in ascending id order, so that node rows are read in key order.
    std::vector<std::size_t> by_id() const {
        std::vector<std::size_t> positions(ids_.size());
        for (std::size_t at = 0; at < positions.size(); ++at) positions[at] = at;
        std::sort(positions.begin(), positions.end(),
                  [this](std::size_t left, std::size_t right) { return ids_[left] < ids_[right]; });
        return positions;
    }

  private:
    // Where a node's first rows come, kept beside its entry when order keys are kept.
    struct Place {
        Order order;   // the smallest given
        Order second;  // the smallest given by an addition other than the one of `order`
        Listed first;  // what the addition of `order` stood for
    };

    Status add_at(std::size_t position, const LaneCounts& weights, const LaneCounts& dropped, const Order& at,
                  const Listed& listed) {
        std::uint64_t* counts = &counts_[2 * lanes_ * position];
        for (std::size_t lane = 0; lane < lanes_; ++lane) {
            if (__builtin_add_overflow(counts[2 * lane], weights[lane], &counts[2 * lane]) ||
                __builtin_add_overflow(counts[2 * lane + 1], dropped[lane], &counts[2 * lane + 1])) {
                return count_overflow();
            }
        }
        if (!keeps_order_ || weights[0] == 0) return ok_status();
        Place& place = places_[position];
        if (at < place.order) {
            place.second = place.order;
            place.order = at;
            place.first = listed;
        } else if (at < place.second) {
            place.second = at;
        }
        return ok_status();
    }

    static std::uint64_t mix(std::uint64_t id) {
        id ^= id >> 33;
        id *= 0xff51afd7ed558ccdULL;
        id ^= id >> 33;
        return id;
    }

    Status grow() {
        const std::size_t size = std::max<std::size_t>(64, 2 * table_.size());
        QM_TRY(held_.grow((size - table_.size()) * sizeof(std::uint32_t)));
        table_.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t position = 0; position < ids_.size(); ++position) {
            std::size_t at = mix(ids_[position]) & mask;
            while (table_[at] != 0) at = (at + 1) & mask;
            table_[at] = static_cast<std::uint32_t>(position + 1);
        }
        return ok_status();
    }

    types::HeldMemory& held_;
    std::size_t lanes_;
    bool keeps_order_;
    std::vector<std::uint32_t> table_;  // position + 1, 0 empty
    std::vector<std::uint64_t> ids_;
    std::vector<std::uint64_t> counts_;  // per position and lane: its weight, then its dropped rows
    std::vector<Outcome> outcomes_;
    std::vector<Place> places_;  // by position, when order keys are kept
};

// ---- the tests of one chain node ----

// The conjuncts of one Filter that read one chain node, bound to a schema.
struct FilterTests {
    std::uint32_t filter = 0;  // its index among the chain's Filters
    bool is_operand = false;   // the Filter has more than one conjunct: each must be Boolean or null
    std::vector<BoundExpr> tests;
};

// Whether an error met evaluating a conjunct is the conjunct's own, kept until a row is known to meet it: what the
// evaluator reports of the values it is given, which it reports again on the same values. Any other (an
// interrupt, a storage read, the memory budget) ends the count at once.
bool is_kept_failure(const types::GraphError& error) { return error.kind() == types::ErrorKind::Query; }

// The standing of the node `record` holds against `node_tests` (one chain node's, in plan order), each Filter's
// conjuncts all evaluated, as its conjunction evaluates them. Errors: only those is_kept_failure does not keep.
Result<Outcome> standing(std::span<FilterTests> node_tests, const Record& record, Value& scratch,
                         eval::EvalContext& ectx) {
    for (FilterTests& filter : node_tests) {
        bool is_passed = true;
        for (BoundExpr& test : filter.tests) {
            Result<const Value*> value = test.evaluate_ref(record, scratch, ectx);
            if (!value.ok()) {
                if (!is_kept_failure(value.error())) return value.error();
                return Outcome{filter.filter, true};
            }
            const Value& held = **value;
            if (const bool* truth = held.if_bool()) {
                is_passed = is_passed && *truth;
            } else if (held.is_null() || !filter.is_operand) {
                is_passed = false;
            } else {
                return Outcome{filter.filter, true};
            }
        }
        if (!is_passed) return Outcome{filter.filter, false};
    }
    return Outcome{};
}

// The failure a node of standing failed at `filter` meets again: the error of its first conjunct of that Filter
// that fails, evaluated on `record`.
types::GraphError failure_again(FilterTests& filter, const Record& record, Value& scratch, eval::EvalContext& ectx) {
    for (BoundExpr& test : filter.tests) {
        Result<const Value*> value = test.evaluate_ref(record, scratch, ectx);
        if (!value.ok()) return value.error();
        const Value& held = **value;
        if (filter.is_operand && !held.is_null() && held.if_bool() == nullptr) {
            return eval::messages::boolean_type_error(held);
        }
    }
    throw InternalError("path count: a node's kept failure is not met again");
}

class CountPaths final : public CountingOperator {
  public:
    CountPaths(OperatorPtr input, const CountedChain& chain, RecordSchema counted, RecordSchema out,
               const CountLayouts& layouts, storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
               executor::QueryState& state)
        : CountingOperator(std::move(out), *chain.aggregate, &state.memory), input_(std::move(input)),
          chain_(chain), lanes_(chain_), counted_(std::move(counted)), conn_(conn),
          ectx_(executor::make_eval_context(conn, ctx, state)), cursor_(conn, storage::edge::EdgeListing::EachWay) {
        first_slot_ = input_->schema().find(chain_.nodes.front());
        for (std::size_t node = 0; node < chain_.nodes.size(); ++node) {
            const RecordSchema& schema = node == 0 ? input_->schema() : counted_;
            const record::VariableLayouts& schema_layouts = node == 0 ? layouts.input : layouts.counted;
            tests_.push_back(bind_tests(node, schema, schema_layouts));
            node_slots_.emplace_back(layouts.counted.of(chain_.nodes[node]));
        }
        // The first node's are evaluated on the input's records; a failure of one is met again on the counted
        // schema, from the node's stored row, as the other nodes' are.
        first_on_counted_ = bind_tests(0, counted_, layouts.counted);
        for (const ast::Expr& key : chain_.aggregate->group_keys) keys_.emplace_back(key, counted_, layouts.counted);
        key_values_.resize(keys_.size());
        probe_ = counted_.fresh_record();
    }

  private:
    // Forgets everything read of the store, and rewinds the input.
    void forget() override {
        stored_.reset();
        parallel_.reset();
        input_->rewind();
    }

    struct Group {
        std::uint64_t rows = 0;
        Order first = kLastOrder;  // where its first row comes
    };
    // Sources per stored relationship past which a hop reads whole tables rather than one node at a time: a
    // node's reads cost about as much as a hundred rows of a forward pass.
    static constexpr std::uint64_t kScanFactor = 100;

    // The conjuncts of each Filter that read chain node `node`, in plan order, bound to `schema`.
    std::vector<FilterTests> bind_tests(std::size_t node, const RecordSchema& schema,
                                        const record::VariableLayouts& layouts) const {
        std::vector<FilterTests> bound;
        for (std::size_t filter = 0; filter < chain_.filters.size(); ++filter) {
            const ChainFilter& tested = chain_.filters[filter];
            if (tested.by_node[node].empty()) continue;
            FilterTests& each = bound.emplace_back();
            each.filter = static_cast<std::uint32_t>(filter);
            each.is_operand = tested.conjunct_count > 1;
            for (const ast::Expr* conjunct : tested.by_node[node]) each.tests.emplace_back(*conjunct, schema, layouts);
        }
        return bound;
    }

    // Calls `visit(position)` for each node of `level` in `positions` (ascending by id, so that node rows are read
    // in key order), with the probe holding the node as the expansion that binds chain node `node` would.
    // The nodes are read as visit_node_slots reads them: through the connection's kept nodes, else from storage.
    template <class Visit>
    Status visit_rows(std::size_t node, const Level& level, std::span<const std::size_t> positions, Visit&& visit) {
        std::vector<std::uint64_t> ids;
        ids.reserve(positions.size());
        for (const std::size_t position : positions) ids.push_back(level.id(position));
        return visit_node_slots(conn_, ids, node_slots_[node], probe_, [&](std::size_t at, bool is_found) -> Status {
            if (!is_found) return types::GraphError::node_not_found(NodeId(ids[at]));
            return visit(positions[at]);
        });
    }

    // The nodes of `level` some lane's rows end at, ascending by id.
    static std::vector<std::size_t> reached_by_id(const Level& level) {
        std::vector<std::size_t> positions = level.by_id();
        std::erase_if(positions, [&level](std::size_t position) { return !level.is_reached(position); });
        return positions;
    }

    // Tests each node of `level` that rows reach against the Filters reading chain node `node` (none: it stands
    // passing them all), once, before the hop from it reads its relationships. `visit(position)` is called after
    // each test with the probe still holding the node.
    template <class Visit>
    Status test_level(std::size_t node, Level& level, Visit&& visit) {
        const std::vector<std::size_t> positions = reached_by_id(level);
        return visit_rows(node, level, positions, [&](std::size_t position) -> Status {
            QM_ASSIGN_OR_RETURN(const Outcome outcome, standing(tests_[node], probe_, scratch_, ectx_));
            level.set_outcome(position, outcome);
            return visit(position);
        });
    }

    // Level 0: one unit per input record binding the first node, in each lane its standing lets through.
    Status take_input(Level& level) {
        LaneCounts weights{};
        const LaneCounts none{};
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) return ok_status();
            const Value& bound = (*record)[*first_slot_];
            std::optional<std::uint64_t> id;
            if (const std::int64_t* stored = bound.if_i64()) id = static_cast<std::uint64_t>(*stored);
            if (const types::Node* node = bound.if_node()) id = node->id.value;
            if (!id) continue;
            QM_ASSIGN_OR_RETURN(const Outcome outcome, standing(tests_.front(), *record, scratch_, ectx_));
            bool is_kept = false;
            for (std::size_t lane = 0; lane < lanes_.count(); ++lane) {
                weights[lane] = lanes_.keeps(lane, outcome) ? 1 : 0;
                is_kept = is_kept || weights[lane] != 0;
            }
            if (!is_kept) continue;
            QM_TRY(level.add(*id, weights, none));
            level.set_outcome(*level.position_of(*id), outcome);
        }
    }

    // The weights the source at `position` of `from` passes on in each lane: its rows where its standing lets
    // that lane through. False when it passes on none.
    bool source_weights(const Level& from, std::size_t position, LaneCounts& weights) const {
        bool is_source = false;
        for (std::size_t lane = 0; lane < lanes_.count(); ++lane) {
            weights[lane] = lanes_.keeps(lane, from.outcome(position)) ? from.rows(position, lane) : 0;
            is_source = is_source || weights[lane] != 0;
        }
        return is_source;
    }

    // The rows a second hop drops, in each lane, for each relationship from a source of `weights` that goes back
    // to `neighbour` through the relationship it came by: one per input record binding `neighbour` in the lane.
    void dropped_rows(const Level& start, std::uint64_t neighbour, const LaneCounts& weights,
                      LaneCounts& dropped) const {
        const std::optional<std::size_t> position = start.position_of(neighbour);
        for (std::size_t lane = 0; lane < lanes_.count(); ++lane) {
            dropped[lane] = position && weights[lane] != 0 ? start.rows(*position, lane) : 0;
        }
    }

    // The relationships stored, by the type counters: what a whole-table pass reads (an estimate; any value
    // gives the same rows). Counters that cannot be read count as too many to pass over, so the hop reads node
    // by node, as the expansion does.
    std::uint64_t stored_relationships() {
        if (!stored_) {
            const Result<std::vector<std::pair<std::string, std::uint64_t>>> counts =
                stats::collect_counts(conn_, stats::kEdgeTypeCountPrefix);
            std::uint64_t sum = counts.ok() ? 0 : std::numeric_limits<std::uint64_t>::max();
            if (counts.ok()) {
                for (const auto& [type, count] : counts.value()) sum = count > ~sum ? ~std::uint64_t{0} : sum + count;
            }
            stored_ = sum;
        }
        return *stored_;
    }

    // Hop `hop` from `from` into `to`: one read per source through the adjacency cursor when few sources are
    // expanded, else one pass over the whole adjacency table and one over the relationship rows' keys. The
    // sources are tested first (level 0 was, as the input came).
    Status expand(std::size_t hop, Level& from, Level& to, const Level& start) {
        if (hop > 0 && !tests_[hop].empty()) QM_TRY(test_level(hop, from, [](std::size_t) { return ok_status(); }));
        const ir::Expand& op = *chain_.hops[hop];
        std::size_t sources = 0;
        LaneCounts weights{};
        for (std::size_t position = 0; position < from.size(); ++position) {
            sources += source_weights(from, position, weights);
        }
        const std::uint64_t stored = stored_relationships();
        if (!op.rel_types.empty() && stored != std::numeric_limits<std::uint64_t>::max() &&
            sources * kScanFactor >= stored) {
            return expand_by_scan(hop, from, to, start);
        }
        return expand_by_cursor(hop, from, to, start);
    }

    // Where the first row a hop makes from the source at `position` of `from` through `listed` (at `place` in
    // the source's listing) comes. Over the second hop it follows the first row ending at the source, left out
    // the row the hop drops for going back through `listed` (`may_go_back`).
    static Order order_of(std::size_t hop, const Level& from, std::size_t position, bool may_go_back,
                          const Listed& listed, std::uint64_t place) {
        if (hop == 0) return Order{position, place, 0};
        if (!from.keeps_order()) return kLastOrder;
        Order before = may_go_back ? from.first_order_without(position, listed) : from.first_order(position);
        if (before == kLastOrder) return kLastOrder;
        before[2] = place;
        return before;
    }

    Status expand_by_cursor(std::size_t hop, const Level& from, Level& to, const Level& start) {
        const ir::Expand& op = *chain_.hops[hop];
        const bool drops = hop == 1;
        LaneCounts weights{};
        LaneCounts dropped{};
        for (std::size_t position = 0; position < from.size(); ++position) {
            if ((position & 1023) == 0) QM_TRY(conn_.poll_interrupt());
            if (!source_weights(from, position, weights)) continue;
            const std::uint64_t id = from.id(position);
            cursor_.seek(NodeId(id), op.rel_types, op.direction);
            for (std::uint64_t place = 0; cursor_.valid(); cursor_.next(), ++place) {
                const storage::edge::AdjacentEdge& edge = cursor_.edge();
                const std::uint64_t neighbour = edge.neighbour.value;
                const bool may_go_back = drops && chain_.may_walk_back(cursor_.type(), id, neighbour);
                if (may_go_back) {
                    dropped_rows(start, neighbour, weights, dropped);
                } else {
                    dropped.fill(0);
                }
                const Listed listed{edge.src.value, edge.dst.value, chain_.type_index(cursor_.type()), edge.seq, 1};
                QM_TRY(to.add(neighbour, weights, dropped,
                              order_of(hop, from, position, may_go_back, listed, place), listed));
            }
            QM_TRY(cursor_.status());
        }
        return ok_status();
    }

    // The parallel relationships of the chain's types, read once for both hops.
    Status load_parallel() {
        if (parallel_) return ok_status();
        parallel_.emplace();
        return parallel_->load(conn_, chain_.types, held_);
    }

    Status expand_by_scan(std::size_t hop, const Level& from, Level& to, const Level& start) {
        const ir::Expand& op = *chain_.hops[hop];
        const bool drops = hop == 1;
        const bool is_outgoing = op.direction == ast::RelDirection::Outgoing;
        QM_TRY(load_parallel());
        std::vector<std::size_t> chain_type_of;
        for (const std::string& type : op.rel_types) chain_type_of.push_back(chain_.type_index(type));
        std::vector<std::uint64_t> sources;
        LaneCounts weights{};
        for (std::size_t position = 0; position < from.size(); ++position) {
            if (source_weights(from, position, weights)) sources.push_back(from.id(position));
        }
        std::sort(sources.begin(), sources.end());
        std::size_t visited = 0;
        LaneCounts each{};
        LaneCounts dropped{};
        return storage::edge::visit_adjacency_rows(
            conn_, op.direction, op.rel_types, sources,
            [&](NodeId node, std::size_t type_index, std::span<const std::uint64_t> ids) -> Status {
                if ((++visited & 1023) == 0) QM_TRY(conn_.poll_interrupt());
                const std::optional<std::size_t> position = from.position_of(node.value);
                if (!position || !source_weights(from, *position, weights)) return ok_status();
                const std::string& type = op.rel_types[type_index];
                for (std::size_t listed = 0; listed < ids.size(); ++listed) {
                    const std::uint64_t neighbour = ids[listed];
                    const std::uint64_t count =
                        parallel_->listed_between(node.value, neighbour, chain_type_of[type_index], is_outgoing);
                    const bool may_go_back = drops && chain_.may_walk_back(type, node.value, neighbour);
                    if (may_go_back) {
                        dropped_rows(start, neighbour, weights, dropped);
                    } else {
                        dropped.fill(0);
                    }
                    for (std::size_t lane = 0; lane < lanes_.count(); ++lane) {
                        if (__builtin_mul_overflow(weights[lane], count, &each[lane]) ||
                            __builtin_mul_overflow(dropped[lane], count, &dropped[lane])) {
                            return count_overflow();
                        }
                    }
                    const std::uint64_t src = is_outgoing ? node.value : neighbour;
                    const std::uint64_t dst = is_outgoing ? neighbour : node.value;
                    const Listed stands_for{src, dst, chain_type_of[type_index], std::nullopt, count};
                    const std::uint64_t place = (std::uint64_t{type_index} << 32) | listed;
                    QM_TRY(to.add(neighbour, each, dropped,
                                  order_of(hop, from, *position, may_go_back, stands_for, place), stands_for));
                }
                return ok_status();
            });
    }

    // The rows of `lane` at `level` that its last node lets through.
    Result<std::uint64_t> lane_rows(const Level& level, std::size_t lane) const {
        std::uint64_t total = 0;
        for (std::size_t position = 0; position < level.size(); ++position) {
            if (!lanes_.keeps(lane, level.outcome(position))) continue;
            if (__builtin_add_overflow(total, level.rows(position, lane), &total)) return count_overflow();
        }
        return total;
    }

    // Whether a row of `lane`'s first `hops` hops passes through the node at `position` of levels[node]: a
    // search from it over the relationships the later hops list, each reached node's standing read from its
    // level. Precondition: the node's standing lets the lane through and rows of the lane end at it.
    Result<bool> is_on_row(std::size_t node, std::size_t position, std::size_t hops, std::size_t lane,
                           const std::vector<Level>& levels) {
        const std::uint64_t id = levels[node].id(position);
        const auto lets_through = [&](std::size_t at, std::uint64_t reached) {
            const std::optional<std::size_t> found = levels[at].position_of(reached);
            return found && lanes_.keeps(lane, levels[at].outcome(*found));
        };
        const ir::Expand& next = *chain_.hops[node];
        storage::edge::AdjacencyCursor outer(conn_, storage::edge::EdgeListing::EachWay);
        for (outer.seek(NodeId(id), next.rel_types, next.direction); outer.valid(); outer.next()) {
            const storage::edge::AdjacentEdge first = outer.edge();
            const std::uint64_t reached = first.neighbour.value;
            if (!lets_through(node + 1, reached)) continue;
            if (node + 1 == hops) return true;
            if (node == 1) {
                // From a middle node: each row through it by this relationship, less those that came by it.
                const bool may_go_back = chain_.may_walk_back(outer.type(), id, reached);
                const std::uint64_t came = levels[1].rows(position, lane);
                if (!may_go_back || came > levels[0].rows_of(reached, lane)) return true;
                continue;
            }
            // From a first node over two hops: a second relationship from the middle, not the first one again.
            const std::string first_type(outer.type());
            const ir::Expand& last = *chain_.hops[1];
            storage::edge::AdjacencyCursor inner(conn_, storage::edge::EdgeListing::EachWay);
            for (inner.seek(NodeId(reached), last.rel_types, last.direction); inner.valid(); inner.next()) {
                const storage::edge::AdjacentEdge second = inner.edge();
                const bool is_first_again = chain_.hops_distinct && second.src == first.src &&
                                            second.dst == first.dst && second.seq == first.seq &&
                                            inner.type() == first_type;
                if (!is_first_again && lets_through(2, second.neighbour.value)) return true;
            }
            QM_TRY(inner.status());
        }
        QM_TRY(outer.status());
        return false;
    }

    // Fails with the failure to report for Filter failing()[at], whose lanes differ at its hops: that of a node the
    // Filter failed on which a row reaching the Filter holds, the nodes tried in chain order and each level's by id
    // (or with an error reading them). Never succeeds.
    Status fail_at_filter(std::size_t at, const std::vector<Level>& levels) {
        const std::uint32_t filter = lanes_.failing()[at];
        const std::size_t hops = chain_.filters[filter].hops;
        const std::size_t lane = Lanes::reach_lane(at);
        std::optional<std::pair<std::size_t, std::size_t>> fallback;
        for (std::size_t node = 0; node <= hops; ++node) {
            if (chain_.filters[filter].by_node[node].empty()) continue;
            const Level& level = levels[node];
            for (const std::size_t position : level.by_id()) {
                const Outcome& outcome = level.outcome(position);
                if (outcome.stopped_at != filter || !outcome.is_failure || level.rows(position, lane) == 0) continue;
                if (!fallback) fallback.emplace(node, position);
                bool is_met = node == hops;
                if (!is_met) {
                    QM_ASSIGN_OR_RETURN(is_met, is_on_row(node, position, hops, lane, levels));
                }
                if (is_met) return fail_on_node(node, level.id(position), filter);
            }
        }
        // The lanes differ only by rows holding such a node, so one is always found; should the search miss it,
        // the failure of a node a lane reaches still answers as the statement does, with a failure.
        if (!fallback) throw InternalError("path count: lanes differ without a failing node");
        return fail_on_node(fallback->first, levels[fallback->first].id(fallback->second), filter);
    }

    // Fails with the failure of Filter `filter` on node `id` as chain node `node`, evaluated again on its stored
    // row (or with an error reading it). Never succeeds.
    Status fail_on_node(std::size_t node, std::uint64_t id, std::uint32_t filter) {
        std::vector<FilterTests>& node_tests = node == 0 ? first_on_counted_ : tests_[node];
        const auto tests = std::find_if(node_tests.begin(), node_tests.end(),
                                        [filter](const FilterTests& each) { return each.filter == filter; });
        if (tests == node_tests.end()) throw InternalError("path count: a failing node without its Filter's tests");
        const std::uint64_t ids[] = {id};
        QM_TRY(visit_node_rows(conn_, ids, [&](std::size_t, std::optional<Bytes> row) -> Status {
            if (!row) return types::GraphError::node_not_found(NodeId(id));
            std::fill(probe_.begin(), probe_.end(), Value());
            QM_TRY(node_slots_[node].fill_from_bytes(NodeId(id), *row, probe_));
            return failure_again(*tests, probe_, scratch_, ectx_);
        }));
        throw InternalError("path count: a failing node was not read again");
    }

    Result<std::vector<Record>> count() override {
        std::vector<Level> levels;
        levels.reserve(chain_.nodes.size());
        levels.emplace_back(held_, lanes_.count(), false);
        QM_TRY(take_input(levels.front()));
        for (std::size_t hop = 0; hop < chain_.hops.size(); ++hop) {
            levels.emplace_back(held_, lanes_.count(), !keys_.empty());
            QM_TRY(expand(hop, levels[hop], levels[hop + 1], levels.front()));
        }
        const std::size_t last = chain_.nodes.size() - 1;
        Level& ends = levels.back();
        KeyedGroups<Group> groups(held_, keys_.size());
        // A key that fails on a row the Aggregate sees fails the statement, unless a Filter's failure comes first.
        std::optional<types::GraphError> key_failure;
        // Counts the group of the node the probe holds, at `position` of the ends.
        const auto count_in_group = [&](std::size_t position) -> Status {
            if (key_failure) return ok_status();
            for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
                Result<const Value*> value = keys_[key_at].evaluate_ref(probe_, scratch_, ectx_);
                if (!value.ok()) {
                    if (!is_kept_failure(value.error())) return value.error();
                    key_failure = value.error();
                    return ok_status();
                }
                key_values_[key_at] = **value;
            }
            QM_ASSIGN_OR_RETURN(Group * group, groups.find_or_add(key_values_, Group{}));
            group->first = std::min(group->first, ends.first_order(position));
            const std::uint64_t rows = ends.rows(position, 0);
            return __builtin_add_overflow(group->rows, rows, &group->rows) ? count_overflow() : ok_status();
        };
        if (!tests_[last].empty() || !keys_.empty()) {
            QM_TRY(test_level(last, ends, [&](std::size_t position) -> Status {
                if (keys_.empty() || ends.rows(position, 0) == 0 || !lanes_.keeps(0, ends.outcome(position))) {
                    return ok_status();
                }
                return count_in_group(position);
            }));
        }
        // The first Filter that fails on a row reaching it fails the statement.
        for (std::size_t at = 0; at < lanes_.failing().size(); ++at) {
            const Level& level = levels[chain_.filters[lanes_.failing()[at]].hops];
            QM_ASSIGN_OR_RETURN(const std::uint64_t reach, lane_rows(level, Lanes::reach_lane(at)));
            QM_ASSIGN_OR_RETURN(const std::uint64_t clean, lane_rows(level, Lanes::clean_lane(at)));
            if (reach != clean) {
                const Status failed = fail_at_filter(at, levels);
                if (failed.ok()) throw InternalError("path count: a failing Filter gave no failure");
                return failed.error();
            }
        }
        if (key_failure) return *std::move(key_failure);
        if (keys_.empty()) {
            QM_ASSIGN_OR_RETURN(const std::uint64_t total, lane_rows(ends, 0));
            QM_ASSIGN_OR_RETURN(Record record, records_.make({}, total));
            return std::vector<Record>{std::move(record)};
        }
        return in_first_row_order(
            groups.size(), [&](std::size_t at) { return groups.payload(at).first; },
            [&](std::size_t at) { return records_.make(groups.keys_of(at), groups.payload(at).rows); }, held_);
    }

    OperatorPtr input_;
    CountedChain chain_;
    Lanes lanes_;
    RecordSchema counted_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    storage::edge::AdjacencyCursor cursor_;
    std::optional<SlotId> first_slot_;
    // By chain node, the tests of the Filters reading it; the first node's bound to the input schema, and again
    // to the counted schema to meet a failure again.
    std::vector<std::vector<FilterTests>> tests_;
    std::vector<FilterTests> first_on_counted_;
    std::vector<NodeSlots> node_slots_;  // by chain node, in the counted schema
    std::vector<BoundExpr> keys_;
    std::vector<Value> key_values_;  // the probe's keys, evaluated
    Record probe_;  // one node's slots, for its tests and keys
    std::optional<std::uint64_t> stored_;
    std::optional<ParallelPairs> parallel_;
    Value scratch_;
};

}  // namespace

OperatorPtr make_path_count(OperatorPtr input, const CountedChain& chain, RecordSchema counted, RecordSchema out,
                            const CountLayouts& layouts, storage::sqlite::Connection& conn,
                            const executor::ExecContext& ctx, executor::QueryState& state) {
    return std::make_unique<CountPaths>(std::move(input), chain, std::move(counted), std::move(out), layouts, conn,
                                        ctx, state);
}

}  // namespace quillmere::cypher::executor::expansion
