// Counting the scanned nodes per key: the node rows read in id order, each one's keys evaluated on a probe filled
// with only what they read, and the node counted in its group; no record is made per node.
#include "cypher/executor/sources/count_by_keys.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/counted_record.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/keyed_groups.h"
#include "cypher/executor/node_record.h"
#include "cypher/executor/picked_properties.h"
#include "cypher/executor/sources/node_search.h"
#include "storage/encoding/value_codec.h"
#include "storage/node/node_table_pass.h"
#include "types/hash.h"
#include "types/memory_budget.h"
#include "types/utf8.h"

namespace quillmere::cypher::executor::sources {

namespace {

using record::Record;
using record::RecordSchema;
using types::NodeId;
using types::Value;

using Bytes = std::span<const std::uint8_t>;

class CountByKeys final : public expansion::CountingOperator {
  public:
    CountByKeys(const ir::Scan& scan, const ir::Aggregate& aggregate, RecordSchema scanned, RecordSchema out,
                const record::VariableLayouts& layouts, storage::sqlite::Connection& conn, const ExecContext& ctx,
                QueryState& state)
        : CountingOperator(std::move(out), aggregate, &state.memory), scan_(scan), aggregate_(aggregate),
          scanned_(std::move(scanned)), conn_(conn), ectx_(make_eval_context(conn, ctx, state)),
          slots_(layouts.of(scan.variable)) {
        for (const ast::Expr& key : aggregate_.group_keys) keys_.emplace_back(key, scanned_, layouts);
        probe_ = scanned_.fresh_record();
        find_plain_keys(layouts.of(scan.variable));
        scratch_.resize(keys_.size());
        refs_.resize(keys_.size());
    }

  private:
    // The groups found so far, each with its count, in order of first appearance.
    using Groups = KeyedGroups<std::uint64_t>;

    // One key of the node being counted: a text read in place from its record, or a value.
    struct KeyRef {
        const std::string_view* text = nullptr;
        const Value* value = nullptr;
    };

    // Where every key is a stored property of the node (`p.x`), each record is walked for those properties alone
    // (pick_properties, else read_plain_properties: the labels, tested already by the label column or the label's
    // own rows, and every other property are skipped), a text left in place, and the keys are what was read: the
    // stored value, or null where the node has none.
    void find_plain_keys(const record::VariableLayout& node) {
        std::vector<record::SlotId> slots;
        std::vector<std::string_view> names;
        for (const ast::Expr& key : aggregate_.group_keys) {
            const auto* property = key.kind.get_if<ast::ExprKind::Property>();
            if (property == nullptr || property->variable != scan_.variable || property->key.starts_with("__")) return;
            const std::optional<record::SlotId> slot = node.property(property->key);
            if (!slot) return;
            // A name that is no valid UTF-8 matches no stored key the reader accepts.
            if (types::validate_utf8(property->key)) return;
            slots.push_back(*slot);
            names.push_back(property->key);
        }
        key_slots_ = std::move(slots);
        plain_names_ = std::move(names);
        picked_.resize(plain_names_.size());
    }

    // The keyed properties of `record` into picked_: in place where the record is in the store's own form, else
    // through the probe by the general walk.
    Status pick_plain_properties(Bytes record) {
        if (pick_properties(record, plain_names_, picked_)) return ok_status();
        std::fill(probe_.begin(), probe_.end(), Value());
        QM_TRY(read_plain_properties(record));
        for (std::size_t key_at = 0; key_at < picked_.size(); ++key_at) {
            picked_[key_at].text.reset();
            picked_[key_at].value = probe_[key_slots_[key_at]];
        }
        return ok_status();
    }

    // The keyed properties of `record` into their probe slots (a key stored twice keeps its later value); the
    // labels and every other property are skipped undecoded.
    Status read_plain_properties(Bytes record) {
        return walk_node_record(
            record, [](storage::encoding::Reader& reader) { return reader.skip_item(); },
            [this](std::string_view key, storage::encoding::Reader& reader) -> Status {
                for (std::size_t key_at = 0; key_at < plain_names_.size(); ++key_at) {
                    if (key != plain_names_[key_at]) continue;
                    QM_ASSIGN_OR_RETURN(Value value, storage::encoding::read_value(reader));
                    for (std::size_t same = key_at; same < plain_names_.size(); ++same) {
                        if (plain_names_[same] == key) probe_[key_slots_[same]] = value;
                    }
                    return ok_status();
                }
                return reader.skip_item();
            });
    }

    Result<std::vector<Record>> count() override {
        Groups groups(held_, keys_.size());
        key_error_.reset();
        seen_ = 0;
        const std::string_view label = scan_.label;
        bool reads_every_row = label.empty();
        if (!reads_every_row) {
            QM_ASSIGN_OR_RETURN(reads_every_row, storage::node::is_wide_label(conn_, label));
        }
        if (reads_every_row) {
            QM_TRY(storage::node::visit_every_node_row(
                conn_, [&](NodeId id, std::string_view column, Bytes record) -> Status {
                    if (!label.empty() && !storage::node::column_holds_label(column, label)) return ok_status();
                    return add_node(groups, id, record);
                }));
        } else {
            LabelNodeStream nodes(conn_, label);
            while (true) {
                QM_ASSIGN_OR_RETURN(const bool has_node, nodes.next());
                if (!has_node) break;
                QM_TRY(add_node(groups, nodes.id(), nodes.row()));
            }
        }
        if (key_error_) return *key_error_;
        std::vector<Record> out;
        out.reserve(groups.size());
        for (std::size_t at = 0; at < groups.size(); ++at) {
            QM_ASSIGN_OR_RETURN(Record record, records_.make(groups.keys_of(at), groups.payload(at)));
            out.push_back(std::move(record));
        }
        return out;
    }

    // Counts node `id` (stored record `record`) in its group. After a key fails to evaluate, the first failure is
    // kept and the rest of the nodes are only read, as the Aggregate drains its input before it reports one.
    Status add_node(Groups& groups, NodeId id, Bytes record) {
        if ((seen_++ & 1023) == 0) QM_TRY(conn_.poll_interrupt());
        if (key_error_) return ok_status();
        types::Hasher hasher;
        hasher.write_u64(keys_.size());
        if (!plain_names_.empty()) {
            QM_TRY(pick_plain_properties(record));
            for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
                const PickedProperty& picked = picked_[key_at];
                refs_[key_at] = picked.text ? KeyRef{&*picked.text, nullptr} : KeyRef{nullptr, &picked.value};
            }
        } else {
            std::fill(probe_.begin(), probe_.end(), Value());
            QM_TRY(slots_.fill_from_bytes(id, record, probe_));
            for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
                Result<const Value*> value = keys_[key_at].evaluate_ref(probe_, scratch_[key_at], ectx_);
                if (!value.ok()) {
                    key_error_ = value.error();
                    return ok_status();
                }
                refs_[key_at] = KeyRef{nullptr, *value};
            }
        }
        // Hashed and compared as the Aggregate's grouping keys are (KeyedGroups::group_hash), a text as the string
        // value it stands for.
        for (const KeyRef& key : refs_) {
            if (key.text != nullptr) {
                grouping_key::hash_text(*key.text, hasher);
            } else {
                grouping_key::hash_entity_by_id(*key.value, hasher);
            }
        }
        const std::uint64_t hash = hasher.finish();
        const std::optional<std::size_t> found = groups.find(hash, [&](std::span<const Value> held) {
            for (std::size_t key_at = 0; key_at < held.size(); ++key_at) {
                const KeyRef& key = refs_[key_at];
                if (key.text != nullptr ? !grouping_key::equals_text(held[key_at], *key.text)
                                        : !grouping_key::equal(held[key_at], *key.value)) {
                    return false;
                }
            }
            return true;
        });
        if (found) {
            std::uint64_t& rows = groups.payload(*found);
            if (__builtin_add_overflow(rows, 1, &rows)) return expansion::count_overflow();
            return ok_status();
        }
        new_keys_.clear();
        for (const KeyRef& key : refs_) new_keys_.push_back(key.text != nullptr ? Value(*key.text) : *key.value);
        QM_TRY(groups.add(hash, new_keys_, 1));
        return ok_status();
    }

    const ir::Scan& scan_;
    const ir::Aggregate& aggregate_;
    RecordSchema scanned_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    NodeSlots slots_;
    std::vector<BoundExpr> keys_;
    std::vector<record::SlotId> key_slots_;  // by key, where every key is a stored property: its slot; else none
    std::vector<std::string_view> plain_names_;  // by key, then: the property's name (the plan's)
    Record probe_;
    std::vector<Value> scratch_;        // by key: where a key evaluated out of place lands
    std::vector<KeyRef> refs_;          // by key: the node's key values
    std::vector<PickedProperty> picked_;  // by key, where every key is a stored property: what the record holds
    std::vector<Value> new_keys_;       // the keys of a group being opened
    std::optional<types::GraphError> key_error_;
    std::uint64_t seen_ = 0;            // nodes read, for the interrupt's polling
};

}  // namespace

OperatorPtr make_count_by_keys(const ir::Scan& scan, const ir::Aggregate& aggregate, RecordSchema scanned,
                               RecordSchema out,
                               const record::VariableLayouts& layouts, storage::sqlite::Connection& conn,
                               const ExecContext& ctx, QueryState& state) {
    return std::make_unique<CountByKeys>(scan, aggregate, std::move(scanned), std::move(out), layouts, conn, ctx, state);
}

}  // namespace quillmere::cypher::executor::sources
