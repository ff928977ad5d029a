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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

using ast::ExprKind;
using record::Record;
using record::RecordSchema;
using record::SlotId;
using types::NodeId;
using types::Value;

using physical::CountedChain;

using Bytes = std::span<const std::uint8_t>;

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

// The nodes one level of the chain reached, in the order first reached, with their weights: an open-addressing
// index from id to position, at most half full.
class Level {
  public:
    // `keeps_order`: whether the order keys of the additions are kept (for group order).
    Level(types::HeldMemory& held, bool keeps_order) : held_(held), keeps_order_(keeps_order) {}

    // Adds `weight` to node `id` (and `dropped` to its dropped rows), opening its entry when new; the node's
    // order key becomes `order` when that is smaller (see first_order), `listed` being what the addition stands
    // for (see first_order_without). Without keeping order keys, `order` and `listed` are not read.
    Status add(std::uint64_t id, std::uint64_t weight, std::uint64_t dropped = 0, Order order = kLastOrder,
               const Listed& listed = {}) {
        if (2 * (entries_.size() + 1) > table_.size()) QM_TRY(grow());
        const std::size_t mask = table_.size() - 1;
        std::size_t at = mix(id) & mask;
        while (table_[at] != 0) {
            Entry& entry = entries_[table_[at] - 1];
            if (entry.id == id) return add_at(table_[at] - 1, weight, dropped, order, listed);
            at = (at + 1) & mask;
        }
        if (entries_.size() == entries_.capacity()) {
            const std::size_t more = std::max<std::size_t>(64, entries_.size());
            QM_TRY(held_.grow(more * (sizeof(Entry) + (keeps_order_ ? sizeof(Place) : 0))));
            entries_.reserve(entries_.size() + more);
            if (keeps_order_) places_.reserve(entries_.size() + more);
        }
        if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
            return types::GraphError::limit_exceeded("nodes counted", entries_.size(),
                                                     std::numeric_limits<std::uint32_t>::max() - 1);
        }
        table_[at] = static_cast<std::uint32_t>(entries_.size() + 1);
        entries_.push_back(Entry{id, 0, 0});
        if (keeps_order_) places_.push_back(Place{kLastOrder, kLastOrder, listed});
        return add_at(entries_.size() - 1, weight, dropped, order, listed);
    }

    std::size_t size() const { return entries_.size(); }
    bool keeps_order() const { return keeps_order_; }
    std::uint64_t id(std::size_t position) const { return entries_[position].id; }
    // The position's weight less its dropped rows: the rows that end there.
    std::uint64_t rows(std::size_t position) const { return entries_[position].weight - entries_[position].dropped; }
    // The smallest order key given with the node's additions: where the first row ending there comes.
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
            if (entries_[table_[at] - 1].id == id) return table_[at] - 1;
        }
        return std::nullopt;
    }
    // The weight of `id`, 0 when it was not reached.
    std::uint64_t weight_of(std::uint64_t id) const {
        const std::optional<std::size_t> position = position_of(id);
        return position ? entries_[*position].weight : 0;
    }
    // The positions in ascending id order, so that node rows are read in key order.
    std::vector<std::size_t> by_id() const {
        std::vector<std::size_t> positions(entries_.size());
        for (std::size_t at = 0; at < positions.size(); ++at) positions[at] = at;
        std::sort(positions.begin(), positions.end(),
                  [this](std::size_t left, std::size_t right) { return entries_[left].id < entries_[right].id; });
        return positions;
    }

  private:
    struct Entry {
        std::uint64_t id;
        std::uint64_t weight;
        std::uint64_t dropped;
    };
    // Where a node's first rows come, kept beside its entry when order keys are kept.
    struct Place {
        Order order;   // the smallest given
        Order second;  // the smallest given by an addition other than the one of `order`
        Listed first;  // what the addition of `order` stood for
    };

    Status add_at(std::size_t position, std::uint64_t more, std::uint64_t more_dropped, const Order& at,
                  const Listed& listed) {
        Entry& entry = entries_[position];
        if (__builtin_add_overflow(entry.weight, more, &entry.weight) ||
            __builtin_add_overflow(entry.dropped, more_dropped, &entry.dropped)) {
            return count_overflow();
        }
        if (!keeps_order_) return ok_status();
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
        for (std::size_t position = 0; position < entries_.size(); ++position) {
            std::size_t at = mix(entries_[position].id) & mask;
            while (table_[at] != 0) at = (at + 1) & mask;
            table_[at] = static_cast<std::uint32_t>(position + 1);
        }
        return ok_status();
    }

    types::HeldMemory& held_;
    std::vector<std::uint32_t> table_;  // position + 1, 0 empty
    std::vector<Entry> entries_;        // in the order first reached
    bool keeps_order_;
    std::vector<Place> places_;         // by entry, when order keys are kept
};

class CountPaths final : public CountingOperator {
  public:
    CountPaths(OperatorPtr input, const CountedChain& chain, RecordSchema counted, RecordSchema out,
               const CountLayouts& layouts, storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
               executor::QueryState& state)
        : CountingOperator(std::move(out), *chain.aggregate, &state.memory), input_(std::move(input)),
          chain_(chain), counted_(std::move(counted)), conn_(conn), ectx_(executor::make_eval_context(conn, ctx, state)),
          cursor_(conn, storage::edge::EdgeListing::EachWay) {
        first_slot_ = input_->schema().find(chain_.nodes.front());
        for (std::size_t node = 0; node < chain_.nodes.size(); ++node) {
            const RecordSchema& schema = node == 0 ? input_->schema() : counted_;
            const record::VariableLayouts& schema_layouts = node == 0 ? layouts.input : layouts.counted;
            std::vector<BoundExpr>& tests = tests_.emplace_back();
            for (const ast::Expr* conjunct : chain_.conjuncts[node]) {
                tests.emplace_back(*conjunct, schema, schema_layouts);
            }
            node_slots_.emplace_back(layouts.counted.of(chain_.nodes[node]));
        }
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

    // Calls `visit(position)` for each node of `level` that rows end at, in ascending id order (so that node rows
    // are read in key order), with the probe holding the node as the expansion that binds chain node `node` would.
    template <class Visit>
    Status visit_reached(std::size_t node, const Level& level, Visit&& visit) {
        std::vector<std::size_t> positions;
        std::vector<std::uint64_t> ids;
        for (const std::size_t position : level.by_id()) {
            if (level.rows(position) == 0) continue;
            positions.push_back(position);
            ids.push_back(level.id(position));
        }
        return visit_node_rows(conn_, ids, [&](std::size_t at, std::optional<Bytes> row) -> Status {
            const NodeId id(ids[at]);
            if (!row) return types::GraphError::node_not_found(id);
            std::fill(probe_.begin(), probe_.end(), Value());
            QM_TRY(node_slots_[node].fill_from_bytes(id, *row, probe_));
            return visit(positions[at]);
        });
    }

    // Which sources of `from` pass the filters of chain node `hop`, by position in `from`: each node is tested
    // once, before the hop reads its relationships.
    Status test_sources(std::size_t hop, const Level& from) {
        is_source_kept_.assign(from.size(), true);
        if (hop == 0 || tests_[hop].empty()) return ok_status();
        return visit_reached(hop, from, [&](std::size_t position) -> Status {
            QM_ASSIGN_OR_RETURN(const bool is_kept, passes(tests_[hop], probe_, scratch_, ectx_));
            is_source_kept_[position] = is_kept;
            return ok_status();
        });
    }

    // Level 0: one unit per input record binding the first node and passing its filters.
    Status take_input(Level& level) {
        std::vector<BoundExpr>& tests = tests_.front();
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) return ok_status();
            const Value& bound = (*record)[*first_slot_];
            std::optional<std::uint64_t> id;
            if (const std::int64_t* stored = bound.if_i64()) id = static_cast<std::uint64_t>(*stored);
            if (const types::Node* node = bound.if_node()) id = node->id.value;
            if (!id) continue;
            QM_ASSIGN_OR_RETURN(const bool is_kept, passes(tests, *record, scratch_, ectx_));
            if (is_kept) QM_TRY(level.add(*id, 1));
        }
    }

    // The nodes of `level` that rows end at.
    static std::vector<std::uint64_t> reached(const Level& level) {
        std::vector<std::uint64_t> ids;
        for (std::size_t position = 0; position < level.size(); ++position) {
            if (level.rows(position) != 0) ids.push_back(level.id(position));
        }
        return ids;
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
    // expanded, else one pass over the whole adjacency table and one over the relationship rows' keys.
    Status expand(std::size_t hop, const Level& from, Level& to, const Level& start) {
        const ir::Expand& op = *chain_.hops[hop];
        std::size_t sources = 0;
        for (std::size_t position = 0; position < from.size(); ++position) sources += from.rows(position) != 0;
        const std::uint64_t stored = stored_relationships();
        QM_TRY(test_sources(hop, from));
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
        for (std::size_t position = 0; position < from.size(); ++position) {
            if ((position & 1023) == 0) QM_TRY(conn_.poll_interrupt());
            const std::uint64_t weight = from.rows(position);
            if (weight == 0 || !is_source_kept_[position]) continue;
            const std::uint64_t id = from.id(position);
            cursor_.seek(NodeId(id), op.rel_types, op.direction);
            for (std::uint64_t place = 0; cursor_.valid(); cursor_.next(), ++place) {
                const storage::edge::AdjacentEdge& edge = cursor_.edge();
                const std::uint64_t neighbour = edge.neighbour.value;
                const bool may_go_back = drops && chain_.may_walk_back(cursor_.type(), id, neighbour);
                const std::uint64_t dropped = may_go_back ? start.weight_of(neighbour) : 0;
                const Listed listed{edge.src.value, edge.dst.value, chain_.type_index(cursor_.type()), edge.seq, 1};
                QM_TRY(to.add(neighbour, weight, dropped, order_of(hop, from, position, may_go_back, listed, place),
                              listed));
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
        std::vector<std::uint64_t> sources = reached(from);
        std::sort(sources.begin(), sources.end());
        std::size_t visited = 0;
        return storage::edge::visit_adjacency_rows(
            conn_, op.direction, op.rel_types, sources,
            [&](NodeId node, std::size_t type_index, std::span<const std::uint64_t> ids) -> Status {
                if ((++visited & 1023) == 0) QM_TRY(conn_.poll_interrupt());
                const std::optional<std::size_t> position = from.position_of(node.value);
                if (!position) return ok_status();
                const std::uint64_t weight = from.rows(*position);
                if (weight == 0 || !is_source_kept_[*position]) return ok_status();
                const std::string& type = op.rel_types[type_index];
                for (std::size_t listed = 0; listed < ids.size(); ++listed) {
                    const std::uint64_t neighbour = ids[listed];
                    const std::uint64_t count =
                        parallel_->listed_between(node.value, neighbour, chain_type_of[type_index], is_outgoing);
                    std::uint64_t weights = 0;
                    const bool may_go_back = drops && chain_.may_walk_back(type, node.value, neighbour);
                    std::uint64_t dropped = may_go_back ? start.weight_of(neighbour) : 0;
                    if (__builtin_mul_overflow(weight, count, &weights) ||
                        __builtin_mul_overflow(dropped, count, &dropped)) {
                        return count_overflow();
                    }
                    const std::uint64_t src = is_outgoing ? node.value : neighbour;
                    const std::uint64_t dst = is_outgoing ? neighbour : node.value;
                    const Listed stands_for{src, dst, chain_type_of[type_index], std::nullopt, count};
                    const std::uint64_t place = (std::uint64_t{type_index} << 32) | listed;
                    QM_TRY(to.add(neighbour, weights, dropped,
                                  order_of(hop, from, *position, may_go_back, stands_for, place), stands_for));
                }
                return ok_status();
            });
    }

    Result<std::vector<Record>> count() override {
        std::vector<Level> levels;
        levels.reserve(chain_.nodes.size());
        levels.emplace_back(held_, false);
        QM_TRY(take_input(levels.front()));
        for (std::size_t hop = 0; hop < chain_.hops.size(); ++hop) {
            levels.emplace_back(held_, !keys_.empty());
            QM_TRY(expand(hop, levels[hop], levels[hop + 1], levels.front()));
        }
        const std::size_t last = chain_.nodes.size() - 1;
        const Level& ends = levels.back();
        KeyedGroups<Group> groups(held_, keys_.size());
        std::uint64_t total = 0;
        // Counts the rows ending at the node at `position`, the probe holding it where keys are read.
        const auto count_at = [&](std::size_t position) -> Status {
            const std::uint64_t rows = ends.rows(position);
            if (keys_.empty()) return __builtin_add_overflow(total, rows, &total) ? count_overflow() : ok_status();
            for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
                QM_ASSIGN_OR_RETURN(const Value* value, keys_[key_at].evaluate_ref(probe_, scratch_, ectx_));
                key_values_[key_at] = *value;
            }
            QM_ASSIGN_OR_RETURN(Group * group, groups.find_or_add(key_values_, Group{}));
            group->first = std::min(group->first, ends.first_order(position));
            return __builtin_add_overflow(group->rows, rows, &group->rows) ? count_overflow() : ok_status();
        };
        if (tests_[last].empty() && keys_.empty()) {
            for (std::size_t position = 0; position < ends.size(); ++position) QM_TRY(count_at(position));
        } else {
            QM_TRY(visit_reached(last, ends, [&](std::size_t position) -> Status {
                QM_ASSIGN_OR_RETURN(const bool is_kept, passes(tests_[last], probe_, scratch_, ectx_));
                return is_kept ? count_at(position) : ok_status();
            }));
        }
        if (keys_.empty()) {
            QM_ASSIGN_OR_RETURN(Record record, records_.make({}, total));
            return std::vector<Record>{std::move(record)};
        }
        return in_first_row_order(
            groups.size(), [&](std::size_t at) { return groups.payload(at).first; },
            [&](std::size_t at) { return records_.make(groups.keys_of(at), groups.payload(at).rows); }, held_);
    }

    OperatorPtr input_;
    CountedChain chain_;
    RecordSchema counted_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    storage::edge::AdjacencyCursor cursor_;
    std::optional<SlotId> first_slot_;
    std::vector<std::vector<BoundExpr>> tests_;  // by chain node; the first node's bound to the input schema
    std::vector<NodeSlots> node_slots_;          // by chain node, in the counted schema
    std::vector<BoundExpr> keys_;
    std::vector<Value> key_values_;  // the probe's keys, evaluated
    Record probe_;  // one node's slots, for its filters and keys
    std::vector<bool> is_source_kept_;  // by position in the level a hop reads from: whether it passes its filters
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
