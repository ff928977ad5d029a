// The searches behind two node sources that stand in for a filter over a scan, IdLookup and IndexLookup. Each
// answers exactly as the filter it replaces would: it probes every stored form that `=` holds equal to the key.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/equal_forms.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::read {

namespace {

using equal_forms::Probe;
using types::NodeId;
using types::Value;

// The most index probes one lookup makes; keys with more forms between them are answered by re-testing every
// entry of the index instead.
constexpr std::size_t kMaxProbes = 4096;

// The node `id`, or nothing when there is no such node.
Result<std::optional<types::Node>> find_node(storage::sqlite::Connection& conn, NodeId id) {
    Result<types::Node> node = storage::node::get_node(conn, id);
    if (node.ok()) return std::optional<types::Node>(std::move(node).value());
    if (node.error().kind() == types::ErrorKind::NodeNotFound) return std::optional<types::Node>();
    return std::move(node).error();
}

// Whether `=` between the stored value and the key is true.
bool query_equal(const Value& stored, const Value& key) {
    const Value equal = eval::comparison::values_equal(stored, key);
    const bool* truth = equal.if_bool();
    return truth != nullptr && *truth;
}

// Every combination of one form per key, first key varying slowest; none when there would be more than
// kMaxProbes of them.
std::optional<std::vector<std::vector<Value>>> combinations(const std::vector<Probe>& probes) {
    std::size_t count = 1;
    for (const Probe& probe : probes) {
        if (probe.forms.size() > kMaxProbes / count) return std::nullopt;
        count *= probe.forms.size();
    }
    std::vector<std::vector<Value>> out(1);
    for (const Probe& probe : probes) {
        std::vector<std::vector<Value>> next;
        next.reserve(out.size() * probe.forms.size());
        for (const std::vector<Value>& prefix : out) {
            for (const Value& form : probe.forms) {
                next.push_back(prefix);
                next.back().push_back(form);
            }
        }
        out = std::move(next);
    }
    return out;
}

// Whether the properties hold, for every key, a value `=` to the key's value.
bool holds_keys(const types::PropertyMap& properties, std::span<const std::pair<std::string, ir::LookupKey>> keys,
                const std::vector<Value>& values) {
    for (std::size_t at = 0; at < keys.size(); ++at) {
        const Value* stored = properties.find(keys[at].first);
        if (stored == nullptr || !query_equal(*stored, values[at])) return false;
    }
    return true;
}

}  // namespace

Result<std::vector<types::Node>> id_lookup_nodes(storage::sqlite::Connection& conn, const ir::IdLookup& op,
                                                 const record_view::RecordView& outer, const ExecContext& ctx) {
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    QM_ASSIGN_OR_RETURN(Value id, eval::eval_expr(op.id_expr, outer, ectx));
    // id(n) = x holds for the ids equal to x under `=`: an integer, or a whole float (1.0 is node 1).
    std::optional<equal_forms::IntRange> ids;
    if (const std::int64_t* integer = id.if_i64()) {
        ids = equal_forms::IntRange{*integer, *integer};
    } else if (const double* number = id.if_f64()) {
        ids = equal_forms::integers_equal_to(*number);
    }
    std::vector<types::Node> nodes;
    if (!ids || ids->last < 0) return nodes;
    for (std::int64_t candidate = std::max<std::int64_t>(ids->first, 0);; ++candidate) {
        QM_ASSIGN_OR_RETURN(std::optional<types::Node> node,
                            find_node(conn, NodeId(static_cast<std::uint64_t>(candidate))));
        if (node) nodes.push_back(std::move(*node));
        if (candidate == ids->last) break;
    }
    return nodes;
}

Result<IndexIdStream> IndexIdStream::open(storage::sqlite::Connection& conn, std::string_view label,
                                          std::span<const std::string> index_properties,
                                          std::span<const std::pair<std::string, ir::LookupKey>> keys,
                                          const record_view::RecordView* row, eval::EvalContext& ectx,
                                          types::MemoryBudget* budget) {
    IndexIdStream stream(conn, label, budget);
    stream.label_ = label;
    stream.index_properties_ = index_properties;
    stream.keys_ = keys;
    stream.values_.reserve(keys.size());
    for (const auto& [property, key] : keys) {
        QM_ASSIGN_OR_RETURN(Value value, util::resolve_lookup_key(key, row, ectx));
        stream.values_.push_back(std::move(value));
    }
    std::vector<Probe> probes;
    probes.reserve(stream.values_.size());
    bool recheck = false;
    for (const Value& value : stream.values_) {
        probes.push_back(equal_forms::probe_for(value, kMaxProbes));
        if (probes.back().kind == Probe::Kind::Nothing) return stream;
        recheck = recheck || probes.back().kind == Probe::Kind::Recheck;
    }
    // An index holds only the nodes that have every one of its properties, while the filter it stands for also
    // matches nodes that lack the ones after the keys: with keys for a part of the index, the label is tested.
    if (keys.size() < index_properties.size()) {
        stream.source_ = Source::Label;
        return stream;
    }
    std::optional<std::vector<std::vector<Value>>> probe_values;
    if (!recheck) probe_values = combinations(probes);
    if (!probe_values) {
        stream.source_ = Source::Held;
        return stream;
    }
    // One cursor per form; several are merged in id order, the order of the scan the lookup replaces.
    stream.source_ = Source::Probes;
    QM_ASSIGN_OR_RETURN(stream.probes_,
                        storage::index::open_prefix_cursors(conn, label, index_properties, *probe_values));
    return stream;
}

Result<std::optional<NodeId>> IndexIdStream::next() {
    using Next = std::optional<NodeId>;
    switch (source_) {
        case Source::Nothing: return Next();
        case Source::Probes: return next_probed();
        case Source::Label: return next_in_label();
        case Source::Held:
            if (!is_started_) {
                is_started_ = true;
                QM_TRY(hold_rechecked());
            }
            if (held_at_ == held_.size()) return Next();
            return Next(held_[held_at_++]);
    }
    return Next();
}

Result<storage::index::IndexEntryCursor*> next_merged(std::span<storage::index::IndexEntryCursor> cursors,
                                                       const std::vector<bool>& in_use, const std::optional<NodeId>& last) {
    storage::index::IndexEntryCursor* chosen = nullptr;
    for (std::size_t at = 0; at < cursors.size(); ++at) {
        if (!in_use.empty() && !in_use[at]) continue;
        storage::index::IndexEntryCursor& cursor = cursors[at];
        if (last && cursor.valid() && cursor.id() == *last) cursor.next();
        if (!cursor.status().ok()) return cursor.status().error();
        if (cursor.valid() && (chosen == nullptr || cursor.id() < chosen->id())) chosen = &cursor;
    }
    return chosen;
}

Result<std::optional<NodeId>> IndexIdStream::next_probed() {
    if (!is_started_) {
        is_started_ = true;
        last_.reset();
        for (storage::index::IndexEntryCursor& cursor : probes_) cursor.seek_to_first();
    }
    QM_ASSIGN_OR_RETURN(const storage::index::IndexEntryCursor* chosen, next_merged(probes_, {}, last_));
    last_ = chosen != nullptr ? std::optional<NodeId>(chosen->id()) : std::nullopt;
    return last_;
}

Result<std::optional<NodeId>> IndexIdStream::next_in_label() {
    if (!is_started_) {
        is_started_ = true;
        label_cursor_.seek_to_first();
    } else if (label_cursor_.valid()) {
        label_cursor_.next();
    }
    for (; label_cursor_.valid(); label_cursor_.next()) {
        Result<types::NodeRecord> record = storage::encoding::decode_node_record(label_cursor_.record());
        if (!record.ok()) return storage::encoding::coder_failure(record.error());
        if (holds_keys(record->properties, keys_, values_)) return std::optional<NodeId>(label_cursor_.id());
    }
    if (!label_cursor_.status().ok()) return label_cursor_.status().error();
    return std::optional<NodeId>();
}

// Every entry of the index is a candidate: the node is read and tested, and only the ids that pass are kept.
Status IndexIdStream::hold_rechecked() {
    QM_ASSIGN_OR_RETURN(storage::index::IndexEntryCursor cursor,
                        storage::index::open_prefix_cursor(*conn_, label_, index_properties_, {}));
    for (cursor.seek_to_first(); cursor.valid(); cursor.next()) {
        QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(*conn_, cursor.id()));
        if (!holds_keys(node.properties, keys_, values_)) continue;
        QM_TRY(held_memory_.grow(sizeof(NodeId)));
        held_.push_back(node.id);
    }
    QM_TRY(cursor.status());
    std::sort(held_.begin(), held_.end());
    held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
    return ok_status();
}

}  // namespace quillmere::cypher::executor::read
