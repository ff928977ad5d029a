// Finding the nodes that pass several variables' conditions by one read of each node row (node_conditions.h).
#include "cypher/executor/node_conditions.h"

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/convert.h"
#include "cypher/physical/count_shapes.h"
#include "storage/node/node.h"
#include "storage/node/node_table_pass.h"

namespace quillmere::cypher::executor {

namespace {

using record::Record;
using record::SlotId;
using types::NodeId;
using types::Value;

// One end's conditions, bound, and the ids found passing them (ascending: each read gives its rows in key order).
struct BoundEnd {
    std::vector<BoundExpr> tests;          // the conjuncts its label does not settle
    std::optional<NodeSlots> full;         // every slot of the variable, for tests that read more than properties
    std::vector<SlotId> ids;               // the variable's own and id slots
    std::vector<std::uint64_t> passing;
};

// The ends read by one pass over node rows (every row, or one label's), each row decoded once for all of them.
class Pass {
  public:
    Pass(std::vector<std::size_t> ends, std::span<const NodeConditions> conditions, std::vector<BoundEnd>& bound,
         const record::VariableLayouts& layouts)
        : ends_(std::move(ends)), conditions_(conditions), bound_(bound) {
        // The properties every end reads, decoded once into the first end's slot and copied to the others'.
        std::map<std::string, std::vector<SlotId>, std::less<>> by_key;
        for (const std::size_t end : ends_) {
            for (const auto& [key, slot] : layouts.of(conditions_[end].variable).properties) by_key[key].push_back(slot);
        }
        record::VariableLayout decoded;
        for (auto& [key, slots] : by_key) {
            decoded.properties.emplace_back(key, slots.front());
            cleared_.push_back(slots.front());
            for (std::size_t at = 1; at < slots.size(); ++at) copies_.emplace_back(slots.front(), slots[at]);
        }
        decoded_.emplace(std::move(decoded));
    }

    // Tests the node of one row against each end of the pass whose label the row carries (`carries(end)`).
    template <class Carries>
    Status visit(NodeId id, std::span<const std::uint8_t> bytes, Record& probe, Value& scratch,
                 eval::EvalContext& ectx, types::HeldMemory& held, const Carries& carries) {
        bool is_decoded = false;
        for (const std::size_t end : ends_) {
            if (!carries(end)) continue;
            BoundEnd& bound = bound_[end];
            if (!bound.tests.empty()) {
                if (!is_decoded) {
                    for (const SlotId slot : cleared_) probe[slot] = Value();
                    QM_TRY(decoded_->fill_from_bytes(id, bytes, probe));
                    for (const auto& [from, to] : copies_) probe[to] = probe[from];
                    is_decoded = true;
                }
                for (const SlotId slot : bound.ids) probe[slot] = Value(static_cast<std::int64_t>(id.value));
                if (bound.full) QM_TRY(bound.full->fill_from_bytes(id, bytes, probe));
                QM_ASSIGN_OR_RETURN(const bool is_kept, passes(bound.tests, probe, scratch, ectx));
                if (!is_kept) continue;
            }
            std::vector<std::uint64_t>& kept = bound.passing;
            if (kept.size() == kept.capacity()) {
                const std::size_t more = std::max<std::size_t>(256, kept.size());
                QM_TRY(held.grow(more * sizeof(std::uint64_t)));
                kept.reserve(kept.size() + more);
            }
            kept.push_back(id.value);
        }
        return ok_status();
    }

  private:
    std::vector<std::size_t> ends_;  // indices into conditions_ and bound_
    std::span<const NodeConditions> conditions_;
    std::vector<BoundEnd>& bound_;
    std::optional<NodeSlots> decoded_;  // the properties alone, into the first slot of each key
    std::vector<SlotId> cleared_;       // the slots decoded_ writes, emptied before each row
    std::vector<std::pair<SlotId, SlotId>> copies_;  // (from, to): a property's value for a later end
};

}  // namespace

std::optional<std::string_view> tested_label(const ast::Expr& conjunct, std::string_view variable) {
    std::string_view tested;
    std::vector<std::string_view> labels;
    if (!physical::label_test(conjunct, tested, labels) || tested != variable) return std::nullopt;
    const bool is_one = std::all_of(labels.begin(), labels.end(),
                                    [&labels](std::string_view other) { return other == labels.front(); });
    return is_one ? std::optional<std::string_view>(labels.front()) : std::nullopt;
}

Result<NodeSet> NodeSet::from_ids(std::vector<std::uint64_t> ids, types::HeldMemory& held) {
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    NodeSet set;
    if (ids.empty()) return set;
    const std::uint64_t largest = ids.back();
    if (largest < kDenseSlack || largest / kDenseFactor < ids.size()) {
        const std::uint64_t words = largest / 64 + 1;
        QM_TRY(held.grow(words * sizeof(std::uint64_t)));
        set.bits_.assign(words, 0);
        for (const std::uint64_t id : ids) set.bits_[id / 64] |= std::uint64_t{1} << (id % 64);
    } else {
        set.sparse_ = std::move(ids);
    }
    return set;
}

Result<std::vector<NodeSet>> find_passing_nodes(std::span<const NodeConditions> ends,
                                                const record::RecordSchema& schema,
                                                const record::VariableLayouts& layouts,
                                                storage::sqlite::Connection& conn, eval::EvalContext& ectx,
                                                types::HeldMemory& held) {
    std::vector<BoundEnd> bound(ends.size());
    std::vector<std::size_t> every;                              // ends read by the pass over every row
    std::map<std::string_view, std::vector<std::size_t>> narrow;  // by label, ends read by its own rows
    for (std::size_t end = 0; end < ends.size(); ++end) {
        const NodeConditions& conditions = ends[end];
        const record::VariableLayout& layout = layouts.of(conditions.variable);
        bool reads_more = layout.entity.has_value();
        for (const ast::Expr* conjunct : conditions.conjuncts) {
            if (!conditions.label.empty() && tested_label(*conjunct, conditions.variable) == conditions.label) continue;
            BoundExpr& test = bound[end].tests.emplace_back(*conjunct, schema, layouts);
            reads_more = reads_more || !test.reads_only_properties();
        }
        if (reads_more) bound[end].full.emplace(layout);
        for (const std::optional<SlotId>& slot : {layout.own, layout.id}) {
            if (slot) bound[end].ids.push_back(*slot);
        }
        QM_ASSIGN_OR_RETURN(const bool is_wide, storage::node::is_wide_label(conn, conditions.label));
        if (conditions.label.empty() || is_wide) {
            every.push_back(end);
        } else {
            narrow[conditions.label].push_back(end);
        }
    }

    Record probe = schema.fresh_record();
    Value scratch;
    std::uint64_t visited = 0;
    const auto poll = [&]() -> Status {
        if ((++visited & 1023) == 0) QM_TRY(conn.poll_interrupt());
        return ok_status();
    };
    if (!every.empty()) {
        Pass pass(every, ends, bound, layouts);
        QM_TRY(storage::node::visit_every_node_row(
            conn, [&](NodeId id, std::string_view column, std::span<const std::uint8_t> bytes) -> Status {
                QM_TRY(poll());
                return pass.visit(id, bytes, probe, scratch, ectx, held, [&](std::size_t end) {
                    return storage::node::column_holds_label(column, ends[end].label);
                });
            }));
    }
    for (auto& [label, members] : narrow) {
        Pass pass(members, ends, bound, layouts);
        QM_TRY(storage::node::visit_node_rows_by_label(
            conn, label, [&](NodeId id, std::span<const std::uint8_t> bytes) -> Status {
                QM_TRY(poll());
                return pass.visit(id, bytes, probe, scratch, ectx, held, [](std::size_t) { return true; });
            }));
    }

    std::vector<NodeSet> sets;
    sets.reserve(ends.size());
    for (BoundEnd& end : bound) {
        QM_ASSIGN_OR_RETURN(NodeSet set, NodeSet::from_ids(std::move(end.passing), held));
        sets.push_back(std::move(set));
    }
    return sets;
}

}  // namespace quillmere::cypher::executor
