// The searches behind two node sources that stand in for a filter over a scan, IdLookup and IndexLookup (whose
// search MERGE shares). Each answers exactly as the filter it replaces would: it probes every stored form that `=`
// holds equal to the key.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/equal_forms.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/executor/util.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/encoding/value_codec.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::sources {

namespace {

using equal_forms::Probe;
using equal_forms::query_equal;
using types::NodeId;
using types::Value;

// The most index probes one lookup makes; keys with more forms between them are answered by re-testing every
// entry of the index instead.
constexpr std::size_t kMaxProbes = 4096;

// One step of a merge of index cursors that each list ids ascending: every cursor `in_use` keeps that stands on
// `last` moves on, so an id several cursors list comes once; then the cursor on the smallest id, or null when
// every one is done. Errors: the first failing cursor's status.
Result<storage::index::IndexEntryCursor*> next_merged(std::span<storage::index::IndexEntryCursor> cursors,
                                                      const std::vector<bool>& in_use,
                                                      const std::optional<NodeId>& last) {
    storage::index::IndexEntryCursor* chosen = nullptr;
    for (std::size_t at = 0; at < cursors.size(); ++at) {
        if (!in_use[at]) continue;
        storage::index::IndexEntryCursor& cursor = cursors[at];
        if (last && cursor.valid() && cursor.id() == *last) cursor.next();
        if (!cursor.status().ok()) return cursor.status().error();
        if (cursor.valid() && (chosen == nullptr || cursor.id() < chosen->id())) chosen = &cursor;
    }
    return chosen;
}

// The node `id`, or nothing when there is no such node.
Result<std::optional<types::Node>> find_node(storage::sqlite::Connection& conn, NodeId id) {
    Result<types::Node> node = storage::node::get_node(conn, id);
    if (node.ok()) return std::optional<types::Node>(std::move(node).value());
    if (node.error().kind() == types::ErrorKind::NodeNotFound) return std::optional<types::Node>();
    return std::move(node).error();
}

// Whether the properties hold, for every key, a value `=` to the key's value.
bool holds_keys(const types::PropertyMap& properties, std::span<const std::string> keys,
                const std::vector<Value>& values, IndexIdStream::KeyMatch match) {
    for (std::size_t at = 0; at < keys.size(); ++at) {
        const Value* stored = properties.find(keys[at]);
        if (stored == nullptr) return false;
        const bool holds =
            match == IndexIdStream::KeyMatch::Equal ? query_equal(*stored, values[at]) : *stored == values[at];
        if (!holds) return false;
    }
    return true;
}

}  // namespace

Result<std::vector<types::Node>> id_lookup_nodes(storage::sqlite::Connection& conn, const Value& id) {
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

IndexIdStream::IndexIdStream(storage::sqlite::Connection& conn, std::string label,
                             std::vector<std::string> index_properties, std::vector<std::string> key_properties,
                             types::MemoryBudget* budget, KeyMatch match)
    : conn_(&conn), label_(std::move(label)), index_properties_(std::move(index_properties)),
      key_properties_(std::move(key_properties)), match_(match), label_nodes_(conn, label_),
      held_memory_(budget) {}

Status IndexIdStream::open(std::span<const Value> values) {
    values_.assign(values.begin(), values.end());
    source_ = Source::Nothing;
    is_started_ = false;
    last_.reset();
    held_.clear();
    held_at_ = 0;
    held_memory_.reset();
    // The probe of each key, kept for open_probes: `=` holds for nothing with a null or NaN key, and no stored
    // value is null.
    probes_of_keys_.resize(values_.size());
    for (std::size_t at = 0; at < values_.size(); ++at) {
        const Value& value = values_[at];
        if (value.is_null()) return ok_status();
        if (match_ == KeyMatch::SameValue) {
            // The value's own encoding is the one stored form of the same value.
            probes_of_keys_[at].kind = Probe::Kind::Forms;
            probes_of_keys_[at].forms.assign(1, value);
            continue;
        }
        equal_forms::probe_for(value, kMaxProbes, probes_of_keys_[at]);
        if (probes_of_keys_[at].kind == Probe::Kind::Nothing) return ok_status();
    }
    // An index holds only the nodes that have every one of its properties, while the filter it stands for also
    // matches nodes that lack the ones after the keys: with keys for a part of the index, the label is tested.
    if (key_properties_.size() < index_properties_.size() || index_properties_.empty()) {
        source_ = Source::Label;
        return ok_status();
    }
    QM_ASSIGN_OR_RETURN(const bool is_probed, open_probes());
    source_ = is_probed ? Source::Probes : Source::Held;
    return ok_status();
}

Result<bool> IndexIdStream::open_probes() {
    const std::vector<Probe>& probes = probes_of_keys_;
    std::size_t count = 1;
    for (const Probe& probe : probes) {
        if (probe.kind == Probe::Kind::Recheck || probe.forms.size() > kMaxProbes / count) return false;
        count *= probe.forms.size();
    }
    if (!table_) {
        QM_ASSIGN_OR_RETURN(std::string table,
                            storage::index::resolve_index_table(*conn_, label_, index_properties_));
        kinds_.emplace(*conn_, table);
        table_ = std::move(table);
    }
    // Every combination of one form per key, first key varying slowest. A combination whose first value is of
    // another kind than the key's, which the table is already known to hold none of, is not probed, nor encoded.
    if (prefixes_.size() < count) prefixes_.resize(count);
    first_kinds_.resize(count);
    is_probed_.assign(count, true);
    combination_flags_.assign(count, 0);
    opened_at_ = storage::sqlite::WriteMark::of(*conn_);
    const Value::Kind key_kind = values_.front().kind();
    for (std::size_t at = 0; at < count; ++at) {
        first_kinds_[at] = probes.front().forms[at / (count / probes.front().forms.size())].kind();
        if (first_kinds_[at] != key_kind) {
            if (const std::optional<bool> is_held = kinds_->remembered(first_kinds_[at])) {
                combination_flags_[at] |= kDecided;
                if (!*is_held) {
                    is_probed_[at] = false;
                    continue;
                }
            }
        }
        QM_TRY(encode_prefix(at));
    }
    cursors_.reserve(count);
    while (cursors_.size() < count) {
        cursors_.emplace_back(*conn_, *table_, std::vector<std::uint8_t>(),
                              storage::index::IndexEntryCursor::Rows::WithNodeRows);
    }
    probes_ = count;
    return true;
}

Status IndexIdStream::encode_prefix(std::size_t at) {
    const std::size_t count = first_kinds_.size();
    std::vector<std::uint8_t>& prefix = prefixes_[at];
    prefix.clear();
    std::size_t rest = at;
    std::size_t stride = count;
    for (const Probe& probe : probes_of_keys_) {
        stride /= probe.forms.size();
        QM_TRY(storage::encoding::encode_value(probe.forms[rest / stride], prefix));
        rest %= stride;
    }
    combination_flags_[at] |= kEncoded;
    return ok_status();
}

Result<std::optional<NodeId>> IndexIdStream::next(NodeRow& row) {
    using Next = std::optional<NodeId>;
    row = NodeRow{};
    switch (source_) {
        case Source::Nothing: return Next();
        case Source::Probes: return next_probed(row);
        case Source::Label: return next_in_label(row);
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

Result<std::optional<NodeId>> IndexIdStream::next_probed(NodeRow& row) {
    if (!is_started_) {
        // A form whose first value is of another kind than the key's is probed only where the index holds a
        // first value of that kind (an index of integers holds no float form of an integer key). What the index
        // holds is as it stands at the first pull: an answer known at the opening stands only while nothing has
        // been written since.
        const Value::Kind key_kind = values_.front().kind();
        const bool is_unwritten = storage::sqlite::WriteMark::of(*conn_) == opened_at_;
        for (std::size_t at = 0; at < probes_; ++at) {
            if (first_kinds_[at] == key_kind || (is_unwritten && (combination_flags_[at] & kDecided) != 0)) continue;
            QM_ASSIGN_OR_RETURN(const bool is_held, kinds_->holds(first_kinds_[at]));
            is_probed_[at] = is_held;
            if (is_held && (combination_flags_[at] & kEncoded) == 0) QM_TRY(encode_prefix(at));
        }
        for (std::size_t at = 0; at < probes_; ++at) {
            if (is_probed_[at]) cursors_[at].seek(prefixes_[at]);
        }
        is_started_ = true;
    }
    QM_ASSIGN_OR_RETURN(const storage::index::IndexEntryCursor* chosen,
                        next_merged(std::span(cursors_).first(probes_), is_probed_, last_));
    if (chosen == nullptr) {
        last_.reset();
        source_ = Source::Nothing;
        return std::optional<NodeId>();
    }
    last_ = chosen->id();
    // A row read before a later write may be stale: the caller reads it again.
    row.is_read = chosen->is_current();
    if (row.is_read) row.bytes = chosen->node_row();
    return last_;
}

Result<std::optional<NodeId>> IndexIdStream::next_in_label(NodeRow& row) {
    if (!is_started_) {
        is_started_ = true;
        label_nodes_.restart();
    }
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_node, label_nodes_.next());
        if (!has_node) return std::optional<NodeId>();
        if (!key_properties_.empty()) {
            Result<types::NodeRecord> record = storage::encoding::decode_node_record(label_nodes_.row());
            if (!record.ok()) return storage::encoding::coder_failure(record.error());
            if (!holds_keys(record->properties, key_properties_, values_, match_)) continue;
        }
        row.is_read = true;
        row.bytes = label_nodes_.row();
        return std::optional<NodeId>(label_nodes_.id());
    }
}

// Every entry of the index is a candidate: the node is read and tested, and only the ids that pass are kept.
Status IndexIdStream::hold_rechecked() {
    QM_ASSIGN_OR_RETURN(storage::index::IndexEntryCursor cursor,
                        storage::index::open_prefix_cursor(*conn_, label_, index_properties_, {}));
    for (cursor.seek_to_first(); cursor.valid(); cursor.next()) {
        QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(*conn_, cursor.id()));
        if (!holds_keys(node.properties, key_properties_, values_, match_)) continue;
        QM_TRY(held_memory_.grow(sizeof(NodeId)));
        held_.push_back(node.id);
    }
    QM_TRY(cursor.status());
    std::sort(held_.begin(), held_.end());
    held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
    return ok_status();
}

}  // namespace quillmere::cypher::executor::sources
