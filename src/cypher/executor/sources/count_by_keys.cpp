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
#include "cypher/executor/hash_index.h"
#include "cypher/executor/node_record.h"
#include "cypher/executor/sources/node_search.h"
#include "storage/encoding/value_codec.h"
#include "storage/node/node_table_pass.h"
#include "types/hash.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::sources {

namespace {

using record::Record;
using record::RecordSchema;
using types::NodeId;
using types::Value;

using Bytes = std::span<const std::uint8_t>;

class CountByKeys final : public Operator {
  public:
    CountByKeys(const ir::Scan& scan, const ir::Aggregate& aggregate, RecordSchema scanned, RecordSchema out,
                const record::VariableLayouts& layouts, storage::sqlite::Connection& conn, const ExecContext& ctx,
                QueryState& state)
        : scan_(scan), aggregate_(aggregate), scanned_(std::move(scanned)), out_(std::move(out)), conn_(conn),
          ectx_(make_eval_context(conn, ctx, state)), held_(&state.memory), slots_(layouts.of(scan.variable)),
          records_(out_, aggregate) {
        for (const ast::Expr& key : aggregate_.group_keys) keys_.emplace_back(key, scanned_, layouts);
        probe_ = scanned_.fresh_record();
        find_plain_keys(layouts.of(scan.variable));
        scratch_.resize(keys_.size());
        refs_.resize(keys_.size());
    }

    RowStep next() override { return results_.next([this] { return count(); }); }
    const RecordSchema& schema() const override { return out_; }
    // Forgets the counts, so the next pull reads the store afresh.
    void rewind() override {
        results_.reset();
        held_.reset();
    }

  private:
    // The groups found so far: their counts in order of first appearance, their key values one run per group in
    // the same order, and an index of positions by the hash of the key values.
    struct Groups {
        explicit Groups(types::HeldMemory& held) : index(held.reclaimer()) {}
        std::vector<std::uint64_t> rows;
        std::vector<Value> keys;
        HashIndex index;
    };

    // Where every key is a stored property of the node (`p.x`), each record is walked for those properties alone
    // (read_plain_properties: the labels, tested already by the label column or the label's own rows, and every
    // other property are skipped) and the keys are read from their probe slots, which then hold what the keys
    // evaluate to: the stored value, or null where the node has none.
    void find_plain_keys(const record::VariableLayout& node) {
        std::vector<record::SlotId> slots;
        std::vector<std::string_view> names;
        for (const ast::Expr& key : aggregate_.group_keys) {
            const auto* property = key.kind.get_if<ast::ExprKind::Property>();
            if (property == nullptr || property->variable != scan_.variable || property->key.starts_with("__")) return;
            const std::optional<record::SlotId> slot = node.property(property->key);
            if (!slot) return;
            slots.push_back(*slot);
            names.push_back(property->key);
        }
        key_slots_ = std::move(slots);
        plain_names_ = std::move(names);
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

    Result<std::vector<Record>> count() {
        Groups groups(held_);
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
        out.reserve(groups.rows.size());
        const std::size_t key_count = keys_.size();
        for (std::size_t at = 0; at < groups.rows.size(); ++at) {
            const std::span<Value> keys = std::span<Value>(groups.keys).subspan(at * key_count, key_count);
            QM_ASSIGN_OR_RETURN(Record record, records_.make(keys, groups.rows[at]));
            out.push_back(std::move(record));
        }
        return out;
    }

    // Counts node `id` (stored record `record`) in its group. After a key fails to evaluate, the first failure is
    // kept and the rest of the nodes are only read, as the Aggregate drains its input before it reports one.
    Status add_node(Groups& groups, NodeId id, Bytes record) {
        if ((seen_++ & 1023) == 0) QM_TRY(conn_.poll_interrupt());
        if (key_error_) return ok_status();
        std::fill(probe_.begin(), probe_.end(), Value());
        if (plain_names_.empty()) {
            QM_TRY(slots_.fill_from_bytes(id, record, probe_));
        } else {
            QM_TRY(read_plain_properties(record));
        }
        types::Hasher hasher;
        hasher.write_u64(keys_.size());
        for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
            if (!key_slots_.empty()) {
                refs_[key_at] = &probe_[key_slots_[key_at]];
                grouping_key::hash_entity_by_id(*refs_[key_at], hasher);
                continue;
            }
            Result<const Value*> value = keys_[key_at].evaluate_ref(probe_, scratch_[key_at], ectx_);
            if (!value.ok()) {
                key_error_ = value.error();
                return ok_status();
            }
            refs_[key_at] = *value;
            grouping_key::hash_entity_by_id(**value, hasher);
        }
        const std::uint64_t hash = hasher.finish();
        const std::size_t key_count = keys_.size();
        const std::optional<std::size_t> found = groups.index.find(hash, [&](std::size_t group) {
            const Value* held_keys = groups.keys.data() + group * key_count;
            for (std::size_t key_at = 0; key_at < key_count; ++key_at) {
                if (!grouping_key::equal(held_keys[key_at], *refs_[key_at])) return false;
            }
            return true;
        });
        if (found) {
            std::uint64_t& rows = groups.rows[*found];
            if (__builtin_add_overflow(rows, 1, &rows)) return expansion::count_overflow();
            return ok_status();
        }
        // The group's count, its keys and its index entry (two words).
        std::uint64_t bytes = sizeof(std::uint64_t) + 2 * sizeof(std::uint64_t);
        for (const Value* key : refs_) bytes += types::value_bytes(*key);
        QM_TRY(held_.grow(bytes));
        groups.index.insert(hash, groups.rows.size());
        groups.rows.push_back(1);
        for (const Value* key : refs_) groups.keys.push_back(*key);
        return ok_status();
    }

    const ir::Scan& scan_;
    const ir::Aggregate& aggregate_;
    RecordSchema scanned_;
    RecordSchema out_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    types::HeldMemory held_;
    NodeSlots slots_;
    std::vector<BoundExpr> keys_;
    std::vector<record::SlotId> key_slots_;  // by key, where every key is a stored property: its slot; else none
    std::vector<std::string_view> plain_names_;  // by key, then: the property's name (the plan's)
    expansion::CountedRecord records_;  // of out_
    Record probe_;
    std::vector<Value> scratch_;        // by key: where a key evaluated out of place lands
    std::vector<const Value*> refs_;    // by key: the probe's key values
    std::optional<types::GraphError> key_error_;
    std::uint64_t seen_ = 0;            // nodes read, for the interrupt's polling
    expansion::CountedRows results_;
};

}  // namespace

OperatorPtr make_count_by_keys(const ir::Scan& scan, const ir::Aggregate& aggregate, RecordSchema scanned,
                               RecordSchema out,
                               const record::VariableLayouts& layouts, storage::sqlite::Connection& conn,
                               const ExecContext& ctx, QueryState& state) {
    return std::make_unique<CountByKeys>(scan, aggregate, std::move(scanned), std::move(out), layouts, conn, ctx, state);
}

}  // namespace quillmere::cypher::executor::sources
