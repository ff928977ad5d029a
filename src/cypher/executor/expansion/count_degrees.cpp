// Counting by degrees: the other end's and grouped end's label sets, one pass over the type's adjacency rows of
// the grouped end's direction, then the grouped nodes' keys: from a property index of the key where one covers it,
// else from their records read in id order.
#include "cypher/executor/expansion/count_degrees.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/breakers/order.h"
#include "cypher/executor/breakers/sort.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/counted_record.h"
#include "cypher/executor/expansion/indexed_keys.h"
#include "cypher/executor/expansion/label_sets.h"
#include "cypher/executor/keyed_groups.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/util.h"
#include "storage/edge/degrees.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using record::Record;
using record::RecordSchema;
using record::SlotId;
using storage::edge::KeptDegree;
using types::NodeId;
using types::Value;

using Bytes = std::span<const std::uint8_t>;

// Where a group's first row comes among the rows: the scanned node's id, then the grouped node's.
using Order = std::pair<std::uint64_t, std::uint64_t>;

class CountDegrees final : public CountingOperator {
  public:
    CountDegrees(const physical::DegreeCount& count, RecordSchema counted, RecordSchema out,
                 const record::VariableLayouts& layouts, const record::VariableLayouts& out_layouts,
                 storage::sqlite::Connection& conn, const ExecContext& ctx, QueryState& state)
        : CountingOperator(std::move(out), *count.aggregate, &state.memory), count_(count),
          counted_(std::move(counted)), out_layouts_(out_layouts), conn_(conn), ctx_(ctx), state_(state),
          ectx_(make_eval_context(conn, ctx, state)), grouped_slots_(layouts.of(count.grouped())) {
        for (const ast::Expr& key : count_.aggregate->group_keys) keys_.emplace_back(key, counted_, layouts);
        probe_ = counted_.fresh_record();
        key_values_.resize(keys_.size());
        indexed_property_ = indexed_property();
        // A bare key's node brings the columns of what is read of it along, as the Aggregate's groups carry them.
        for (const ast::Expr& key : count_.aggregate->group_keys) {
            const auto* variable = key.kind.get_if<ast::ExprKind::Variable>();
            if (variable == nullptr) continue;
            const std::string prefix = variable->name + ".";
            const std::span<const std::string> names = counted_.names();
            for (std::size_t position = 0; position < names.size(); ++position) {
                if (!names[position].starts_with(prefix)) continue;
                if (std::optional<SlotId> to = out_.find(names[position])) {
                    carried_.emplace_back(record::to_slot_id(position), *to);
                }
            }
        }
    }

  private:
    // A group's count and the place of its first row.
    struct Group {
        std::uint64_t rows = 0;
        Order first{std::numeric_limits<std::uint64_t>::max(), 0};
    };
    using Groups = KeyedGroups<Group>;

    // Groups of one integer key each read from an index, in the order they were opened (an integer is one key
    // only with the same integer: 1 and 1.0 apart). The index gives equal integers side by side, so an integer's
    // group is the last one opened or a new one.
    struct IntegerRuns {
        std::vector<std::int64_t> keys;
        std::vector<Group> payloads;

        std::size_t size() const { return keys.size(); }
        // Opens the group of `key` after the others; InternalError past the room reserved.
        void open(std::int64_t key) {
            if (keys.size() == keys.capacity()) throw InternalError("more integer groups than reserved");
            keys.push_back(key);
            payloads.emplace_back();
        }
    };

    // Every group: those whose keys are hashed as values, then those of one integer key read from an index.
    struct AllGroups {
        AllGroups(types::HeldMemory& held, std::size_t key_count) : keyed(held, key_count) {}

        Groups keyed;
        IntegerRuns integers;

        std::size_t size() const { return keyed.size() + integers.size(); }
        const Group& payload(std::size_t at) const {
            return at < keyed.size() ? keyed.payload(at) : integers.payloads[at - keyed.size()];
        }
        // The key values of the group at `at`: the keyed group's own, or its integer written into `scratch`
        // (valid while `scratch` is).
        std::span<Value> keys_of(std::size_t at, Value& scratch) {
            if (at < keyed.size()) return keyed.keys_of(at);
            scratch = Value(integers.keys[at - keyed.size()]);
            return std::span<Value>(&scratch, 1);
        }
    };

    Result<std::vector<Record>> count() override {
        bar_.reset();
        QM_ASSIGN_OR_RETURN(const LabelSets others, LabelSets::read(conn_, count_.other_labels, &held_));
        QM_ASSIGN_OR_RETURN(const LabelSets grouped, LabelSets::read(conn_, count_.grouped_labels, &held_));
        storage::edge::OtherEndTest keeps;
        if (!others.is_every()) keeps = [&others](std::uint64_t other) { return others.contains(other); };
        QM_ASSIGN_OR_RETURN(std::vector<KeptDegree> degrees,
                            storage::edge::read_kept_degrees(conn_, count_.hop->rel_types.front(),
                                                             count_.direction, keeps));
        QM_TRY(held_.grow(degrees.size() * sizeof(KeptDegree)));
        if (!grouped.is_every()) {
            std::erase_if(degrees, [&grouped](const KeptDegree& each) { return !grouped.contains(each.node); });
        }
        std::vector<std::uint64_t> ids;
        QM_TRY(held_.grow(degrees.size() * sizeof(std::uint64_t)));
        ids.reserve(degrees.size());
        for (const KeptDegree& each : degrees) ids.push_back(each.node);

        if (count_.is_per_node) return per_node_records(degrees, ids);
        std::optional<AllGroups> counted;
        if (indexed_property_) {
            counted.emplace(held_, keys_.size());
            const std::size_t thin_at = runs_thinned_at();
            const std::size_t room = std::min(degrees.size(), thin_at);
            QM_TRY(held_.grow(room * (sizeof(std::int64_t) + sizeof(Group))));
            counted->integers.keys.reserve(room);
            counted->integers.payloads.reserve(room);
            using Kind = IndexedKey::Kind;
            QM_ASSIGN_OR_RETURN(
                const bool is_indexed,
                visit_indexed_keys(conn_, count_.grouped_labels, *indexed_property_, ids, held_,
                                   [&](std::size_t position, IndexedKey& key) -> Status {
                                       const KeptDegree& node = degrees[position];
                                       switch (key.kind) {
                                           case Kind::NoNode: return without_row(node);
                                           case Kind::Null: key_values_.front() = Value(); break;
                                           case Kind::Integer: {
                                               IntegerRuns& runs = counted->integers;
                                               if (runs.keys.empty() || runs.keys.back() != key.integer) {
                                                   QM_TRY(open_integer_group(*counted, key.integer, thin_at));
                                               }
                                               return count_in(runs.payloads.back(), node);
                                           }
                                           case Kind::Other: key_values_.front() = std::move(key.other); break;
                                       }
                                       return add_node(counted->keyed, node);
                                   }));
            // What the index gave so far is dropped: the rows give every key.
            if (!is_indexed) counted.reset();
        }
        if (!counted) {
            counted.emplace(held_, keys_.size());
            QM_TRY(counted->keyed.reserve(degrees.size()));
            QM_TRY(visit_keys(ids, [&](std::size_t position) -> const KeptDegree& { return degrees[position]; },
                              [&](std::size_t, const KeptDegree& node) { return add_node(counted->keyed, node); }));
        }
        AllGroups& groups = *counted;
        if (count_.top && !is_mixed(groups)) return top_records(groups);
        Value scratch;
        return in_first_row_order(
            groups.size(), [&](std::size_t at) { return groups.payload(at).first; },
            [&](std::size_t at) { return records_.make(groups.keys_of(at, scratch), groups.payload(at).rows); });
    }

    // The records `record_at(at)` makes for each `at` below `count`, in the order of their first rows
    // (`first_at(at)`), then through the folded TopN where there is one.
    template <class FirstAt, class RecordAt>
    Result<std::vector<Record>> in_first_row_order(std::size_t count, FirstAt&& first_at, RecordAt&& record_at) {
        QM_ASSIGN_OR_RETURN(std::vector<Record> out, expansion::in_first_row_order(count, first_at, record_at, held_));
        if (!count_.top) return out;
        return sorted_top(std::move(out));
    }

    // A node with no row (or, from the index, no stored node of the label) is one a scan never gives; one only
    // reached is read for its keys, as the expansion reads it.
    Status without_row(const KeptDegree& node) const {
        if (count_.groups_source) return ok_status();
        return types::GraphError::node_not_found(NodeId(node.node));
    }

    // Where the group of `node` has its first row.
    Order first_row(const KeptDegree& node) const {
        return count_.groups_source ? Order{node.node, 0} : Order{node.least_other, node.node};
    }

    // Reads the rows of `ids` (ascending, each once) and, for each node that has one, the node bound in the probe
    // and its keys evaluated into key_values_, calls `visit(position, node)`, `node_at(position)` being the node of
    // ids[position]. A node without a row fails as without_row says or is passed over.
    template <class NodeAt, class Visit>
    Status visit_keys(std::span<const std::uint64_t> ids, NodeAt&& node_at, Visit&& visit) {
        return visit_node_slots(conn_, ids, grouped_slots_, probe_, [&](std::size_t position, bool is_found) -> Status {
            const KeptDegree& node = node_at(position);
            if (!is_found) return without_row(node);
            QM_TRY(evaluate_keys());
            return visit(position, node);
        });
    }

    // The records where a key is the grouped node itself: each node of `degrees` (whose ids `ids` are, in order)
    // its own group, its keys and carried columns read from its row, in the order of the groups' first rows, then
    // through the folded TopN where there is one. No key is hashed: nodes are apart by what they are.
    Result<std::vector<Record>> per_node_records(const std::vector<KeptDegree>& degrees,
                                                 std::span<const std::uint64_t> ids) {
        // Keys that only name the node cannot fail, so leaving the others' unread loses no error.
        const bool keys_name_the_node =
            std::all_of(count_.aggregate->group_keys.begin(), count_.aggregate->group_keys.end(),
                        [](const ast::Expr& key) { return key.kind.is<ast::ExprKind::Variable>(); });
        if (count_.top && count_.top->is_by_counts && keys_name_the_node) return top_nodes_by_counts(degrees, ids);
        std::vector<std::size_t> positions(degrees.size());
        for (std::size_t position = 0; position < positions.size(); ++position) positions[position] = position;
        QM_ASSIGN_OR_RETURN(std::vector<Record> made, node_records(degrees, ids, positions));
        return in_first_row_order(
            made.size(), [&](std::size_t at) { return first_row(degrees[positions[at]]); },
            [&](std::size_t at) -> Result<Record> { return std::move(made[at]); });
    }

    // The records of the nodes of `degrees` at `positions` (ascending; their ids in `ids` at the same positions),
    // by position: each node's keys and carried columns read from its row. `positions` keeps only the nodes
    // that have a row where a node without one is passed over (without_row).
    Result<std::vector<Record>> node_records(const std::vector<KeptDegree>& degrees, std::span<const std::uint64_t> ids,
                                             std::vector<std::size_t>& positions) {
        std::vector<std::uint64_t> chosen;
        chosen.reserve(positions.size());
        for (const std::size_t position : positions) chosen.push_back(ids[position]);
        std::vector<Record> made;
        QM_TRY(held_.grow(positions.size() * (sizeof(Record) + out_.size() * sizeof(Value))));
        made.reserve(positions.size());
        std::size_t kept = 0;
        QM_TRY(visit_keys(
            chosen, [&](std::size_t at) -> const KeptDegree& { return degrees[positions[at]]; },
            [&](std::size_t at, const KeptDegree& node) -> Status {
                QM_ASSIGN_OR_RETURN(Record record, records_.make(key_values_, node.degree));
                for (const auto& [from, to] : carried_) {
                    QM_TRY(held_.grow_value(probe_[from], 0));
                    record[to] = probe_[from];
                }
                made.push_back(std::move(record));
                positions[kept++] = positions[at];
                return ok_status();
            }));
        positions.resize(kept);
        return made;
    }

    // The records of per_node_records where the folded TopN orders by counts alone: every count is the node's
    // degree, so the TopN's order is the degree's (its first item's direction), then the first row's, and only
    // the nodes that make it are read for their keys. Every node's row is still looked for, as the keys' reads
    // would look for it, and a count past the largest integer fails as a record of it would.
    Result<std::vector<Record>> top_nodes_by_counts(const std::vector<KeptDegree>& degrees,
                                                    std::span<const std::uint64_t> ids) {
        std::vector<std::size_t> present;
        QM_TRY(held_.grow(degrees.size() * sizeof(std::size_t)));
        present.reserve(degrees.size());
        QM_TRY(visit_node_rows(conn_, ids, [&](std::size_t position, std::optional<Bytes> row) -> Status {
            if (!row) return without_row(degrees[position]);
            if (degrees[position].degree > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return count_overflow();
            }
            present.push_back(position);
            return ok_status();
        }));
        const bool is_descending = count_.top->sort->items.front().descending;
        const auto is_before = [&](std::size_t a, std::size_t b) {
            const std::uint64_t rows_a = degrees[a].degree;
            const std::uint64_t rows_b = degrees[b].degree;
            if (rows_a != rows_b) return is_descending ? rows_a > rows_b : rows_a < rows_b;
            return first_row(degrees[a]) < first_row(degrees[b]);
        };
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(count_.top->rows_wanted, present.size()));
        std::partial_sort(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(wanted), present.end(),
                          is_before);
        present.resize(wanted);
        // Their rows read in id order (the positions' order), their records handed on in the TopN's.
        std::vector<std::size_t> by_id = present;
        std::sort(by_id.begin(), by_id.end());
        QM_ASSIGN_OR_RETURN(std::vector<Record> made, node_records(degrees, ids, by_id));
        std::vector<Record> out;
        out.reserve(present.size());
        for (const std::size_t position : present) {
            const auto at = std::lower_bound(by_id.begin(), by_id.end(), position) - by_id.begin();
            out.push_back(std::move(made[static_cast<std::size_t>(at)]));
        }
        return out;
    }

    // How many integer groups the index may have opened before the runs are thinned to those the folded TopN
    // may keep (thin_runs); none where it orders by a key, whose kinds are seen only once every group is.
    std::size_t runs_thinned_at() const {
        constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
        if (!count_.top) return kNever;
        for (const std::size_t column : count_.top->columns) {
            if (column < keys_.size()) return kNever;
        }
        constexpr std::size_t kLeastThinned = 4096;
        const std::uint64_t wanted = count_.top->rows_wanted;
        return wanted >= kNever / 4 ? kNever : std::max<std::size_t>(kLeastThinned, 2 * wanted + 1);
    }

    // Opens the group of integer `key`, another than the last one opened, which it closes. Where a thinning has
    // set a bar, a group closed behind it by its count alone is dropped at once: at least rows_wanted groups are
    // ahead of it and stay so. The runs are thinned (thin_runs) when `thin_at` are open.
    Status open_integer_group(AllGroups& groups, std::int64_t key, std::size_t thin_at) {
        IntegerRuns& runs = groups.integers;
        if (bar_ && !runs.keys.empty()) {
            const std::uint64_t closed = runs.payloads.back().rows;
            if (is_descending_ ? closed < *bar_ : closed > *bar_) {
                if (closed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return count_overflow();
                }
                runs.keys.pop_back();
                runs.payloads.pop_back();
            }
        }
        if (runs.size() == thin_at) QM_TRY(thin_runs(groups));
        runs.open(key);
        return ok_status();
    }

    // Keeps of the integer groups the TopN's rows_wanted first in its order (by counts and first rows), and the
    // last one opened, which the next entries may still count in: a group behind that many others can be no row
    // of the TopN, as none of them loses its place to it. The count of the last group kept becomes the bar
    // open_integer_group drops closed groups behind. Fails as top_records would where a group dropped holds a count
    // past the largest integer.
    Status thin_runs(AllGroups& groups) {
        IntegerRuns& runs = groups.integers;
        const std::size_t closed = runs.size() - 1;
        for (std::size_t at = 0; at < closed; ++at) {
            if (runs.payloads[at].rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return count_overflow();
            }
        }
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(count_.top->rows_wanted, closed));
        const std::size_t base = groups.keyed.size();
        std::vector<std::size_t> order(closed);
        for (std::size_t at = 0; at < closed; ++at) order[at] = at;
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                         [&](std::size_t a, std::size_t b) { return is_ahead(groups, base + a, base + b); });
        order.resize(kept);
        if (kept == count_.top->rows_wanted && kept > 0) {
            // The TopN orders by counts only (runs_thinned_at), so its first item is the count.
            is_descending_ = count_.top->sort->items.front().descending;
            const auto is_before = [&](std::size_t a, std::size_t b) { return is_ahead(groups, base + a, base + b); };
            bar_ = runs.payloads[*std::max_element(order.begin(), order.end(), is_before)].rows;
        }
        std::sort(order.begin(), order.end());
        order.push_back(closed);
        for (std::size_t to = 0; to < order.size(); ++to) {
            runs.keys[to] = runs.keys[order[to]];
            runs.payloads[to] = runs.payloads[order[to]];
        }
        runs.keys.resize(order.size());
        runs.payloads.resize(order.size());
        return ok_status();
    }

    // Whether the keys an item of the folded TopN reads may sort intransitively (breakers::KeyMix): the TopN's
    // first records then depend on how it thinned the records it held.
    bool is_mixed(AllGroups& groups) {
        for (const std::size_t column : count_.top->columns) {
            if (column >= keys_.size()) continue;
            breakers::KeyMix mix;
            Value scratch;
            for (std::size_t at = 0; at < groups.size(); ++at) mix.add(groups.keys_of(at, scratch)[column]);
            if (mix.is_mixed()) return true;
        }
        return false;
    }

    // Whether the group at `a` comes before the one at `b` in the TopN's order: by the items, then by first row.
    bool is_ahead(AllGroups& groups, std::size_t a, std::size_t b) {
        const physical::TopGroups& top = *count_.top;
        for (std::size_t item = 0; item < top.columns.size(); ++item) {
            const std::size_t column = top.columns[item];
            std::weak_ordering order = std::weak_ordering::equivalent;
            if (column < keys_.size()) {
                order = compare_values_for_sort(groups.keys_of(a, scratch_a_)[column],
                                                groups.keys_of(b, scratch_b_)[column]);
            } else {
                order = groups.payload(a).rows <=> groups.payload(b).rows;
            }
            if (order == 0) continue;
            if (top.sort->items[item].descending) order = 0 <=> order;
            return order < 0;
        }
        return groups.payload(a).first < groups.payload(b).first;
    }

    // The records of the first rows_wanted groups in the TopN's order, kept by a bounded heap over the groups so
    // that no other group becomes a record. The order is total (no two groups share a first row), so these are
    // the records the TopN keeps of all of them.
    Result<std::vector<Record>> top_records(AllGroups& groups) {
        // Every group would become a record, and a count past the largest integer fails one.
        for (std::size_t at = 0; at < groups.size(); ++at) {
            if (groups.payload(at).rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return count_overflow();
            }
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(count_.top->rows_wanted, groups.size()));
        QM_TRY(held_.grow(wanted * sizeof(std::size_t)));
        std::vector<std::size_t> best;
        best.reserve(wanted);
        // A heap whose front is the last of those kept so far.
        const auto is_before = [&](std::size_t a, std::size_t b) { return is_ahead(groups, a, b); };
        // Where the first item is the count, most groups fall behind the front by their counts alone.
        const physical::TopGroups& top = *count_.top;
        const bool is_count_first = !top.columns.empty() && top.columns.front() >= keys_.size();
        const bool is_descending = is_count_first && top.sort->items.front().descending;
        const auto is_behind_by_count = [&](std::size_t at) {
            const std::uint64_t rows = groups.payload(at).rows;
            const std::uint64_t front = groups.payload(best.front()).rows;
            return is_descending ? rows < front : rows > front;
        };
        for (std::size_t at = 0; at < groups.size() && wanted > 0; ++at) {
            if ((at & 4095) == 0) QM_TRY(conn_.poll_interrupt());
            if (best.size() < wanted) {
                best.push_back(at);
                std::push_heap(best.begin(), best.end(), is_before);
            } else if (is_count_first && is_behind_by_count(at)) {
                continue;
            } else if (is_before(at, best.front())) {
                std::pop_heap(best.begin(), best.end(), is_before);
                best.back() = at;
                std::push_heap(best.begin(), best.end(), is_before);
            }
        }
        std::sort_heap(best.begin(), best.end(), is_before);
        std::vector<Record> out;
        out.reserve(best.size());
        Value scratch;
        for (const std::size_t at : best) {
            QM_ASSIGN_OR_RETURN(Record record, records_.make(groups.keys_of(at, scratch), groups.payload(at).rows));
            out.push_back(std::move(record));
        }
        return out;
    }

    // `records` (every group's, in first-row order) through the TopN itself: where its keys sort intransitively
    // only its own thinning gives its rows.
    Result<std::vector<Record>> sorted_top(std::vector<Record> records) {
        breakers::Sort sort(std::make_unique<sources::PrecomputedRows>(out_, std::move(records)),
                            count_.top->sort->items, out_layouts_, conn_, ctx_, state_, count_.top->rows_wanted,
                            &state_.memory);
        std::vector<Record> out;
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, sort.next());
            if (!record) break;
            out.push_back(std::move(*record));
        }
        return out;
    }

    // The one property the keys read, where the only key is that property of the grouped node and its labels
    // are known: the index of the property on one of the labels may then give every node's key.
    std::optional<std::string_view> indexed_property() const {
        if (count_.grouped_labels.empty() || count_.aggregate->group_keys.size() != 1) return std::nullopt;
        const auto* property = count_.aggregate->group_keys.front().kind.get_if<ast::ExprKind::Property>();
        // A bookkeeping name is no stored property; a key without a slot is read another way.
        if (property == nullptr || property->variable != count_.grouped() || property->key.starts_with("__") ||
            !grouped_slots_.property_slot(property->key)) {
            return std::nullopt;
        }
        return std::string_view(property->key);
    }

    // The probe's key values, evaluated into key_values_.
    Status evaluate_keys() {
        for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
            QM_ASSIGN_OR_RETURN(const Value* value, keys_[key_at].evaluate_ref(probe_, scratch_, ectx_));
            key_values_[key_at] = *value;
        }
        return ok_status();
    }

    // Counts `node` in the group of key_values_, opened (and charged) when new.
    Status add_node(Groups& groups, const KeptDegree& node) {
        QM_ASSIGN_OR_RETURN(Group * group, groups.find_or_add(key_values_, Group{}));
        return count_in(*group, node);
    }

    // Counts `node` in `group`.
    Status count_in(Group& group, const KeptDegree& node) const {
        if (__builtin_add_overflow(group.rows, node.degree, &group.rows)) return count_overflow();
        group.first = std::min(group.first, first_row(node));
        return ok_status();
    }

    const physical::DegreeCount& count_;
    RecordSchema counted_;
    const record::VariableLayouts& out_layouts_;
    storage::sqlite::Connection& conn_;
    const ExecContext& ctx_;
    QueryState& state_;
    eval::EvalContext ectx_;
    NodeSlots grouped_slots_;
    std::vector<BoundExpr> keys_;
    std::vector<std::pair<SlotId, SlotId>> carried_;  // a bare key's columns: counted_ slot -> out_ slot
    Record probe_;
    std::vector<Value> key_values_;  // the probe's keys, evaluated
    std::optional<std::string_view> indexed_property_;  // of the plan
    std::optional<std::uint64_t> bar_;  // the count a closed integer group must reach to be kept (open_integer_group)
    bool is_descending_ = false;        // whether the bar is reached from above
    Value scratch_;
    Value scratch_a_;  // a group's integer key, compared
    Value scratch_b_;
};

}  // namespace

OperatorPtr make_degree_count(const physical::DegreeCount& count, RecordSchema counted, RecordSchema out,
                              const record::VariableLayouts& layouts, const record::VariableLayouts& out_layouts,
                              storage::sqlite::Connection& conn, const ExecContext& ctx, QueryState& state) {
    return std::make_unique<CountDegrees>(count, std::move(counted), std::move(out), layouts, out_layouts, conn, ctx,
                                          state);
}

}  // namespace quillmere::cypher::executor::expansion
