// Streaming aggregation: each record's keys find or open its group, whose accumulators take the record; the
// record itself is dropped at once.
#include "cypher/executor/iter_slot/aggregate.h"

#include <algorithm>
#include <string>

#include "cypher/eval/column_name.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/executor/subquery.h"
#include "types/hash.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::SlotId;
using types::Value;

// Groups records and keeps running aggregates for each group. The constructor resolves output
// columns to slots once; add evaluates the keys, lets group_of find or open the group through
// by_hash_, which holds indexes into groups_, and feeds the accumulators. finish writes one record
// per group, in the order the groups were opened. It must come once, after the last add, because
// it moves the keys and carried values out.
std::uint64_t key_list_hash(const std::vector<Value>& keys) {
    types::Hasher hasher;
    hasher.write_u64(keys.size());
    // The hash only narrows the search and same_key_list decides, so keys that compare equal there
    // must hash alike here, or one group would split in two.
    for (const Value& key : keys) executor::grouping_key::hash_entity_by_id(key, hasher);
    return hasher.finish();
}

// The form of std::equal that takes both ends gives false for lists of different length instead of
// reading past the shorter one.
bool same_key_list(const std::vector<Value>& a, const std::vector<Value>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), executor::grouping_key::equal);
}

}  // namespace

SlotGroups::SlotGroups(const record_v2::RecordSchema& in, const record_v2::RecordSchema& out,
                       std::span<const ast::Expr> keys, std::span<const ir::AggregateExpr> aggregates,
                       storage::sqlite::Connection& conn, executor::HeldMemory& held)
    : in_(in), out_(out), keys_(keys), aggregates_(aggregates), ectx_(executor::subquery::make_eval_context(conn)),
      held_(held) {
    // Where each key and aggregate lands, and the slots a bare-variable key carries along (input -> output).
    for (const ast::Expr& key : keys_) {
        // Empty when the output schema lacks the column; finish then leaves that key out of the
        // record.
        key_slots_.push_back(out_.find(eval::column_name::expr_to_column_name(key)));
        // One list is added for every key, even one that is no variable, so that carried_slots_,
        // key_slots_ and keys_ share the same index.
        std::vector<std::pair<SlotId, SlotId>>& carried = carried_slots_.emplace_back();
        const auto* variable = key.kind.get_if<ast::ExprKind::Variable>();
        if (variable == nullptr) continue;
        // The dot keeps other variables out: for the key `n` the prefix is "n.", which matches
        // "n.age" but not "name.age".
        const std::string prefix = variable->name + ".";
        const std::vector<std::string>& names = in_.names();
        for (std::size_t position = 0; position < names.size(); ++position) {
            if (!names[position].starts_with(prefix)) continue;
            if (std::optional<SlotId> to = out_.find(names[position])) {
                carried.emplace_back(record_v2::to_slot_id(position), *to);
            }
        }
    }
    for (const ir::AggregateExpr& aggregate : aggregates_) aggregate_slots_.push_back(out_.find(ir::agg_col_name(aggregate)));
    // Without keys every record is in the one group, which exists even over no input; it is not charged, as it
    // holds no key.
    if (keys_.empty()) {
        // add takes groups_.front() without looking when there are no keys, so this group must
        // exist before the first record.
        Group& group = groups_.emplace_back();
        group.accumulators.reserve(aggregates_.size());
        for (const ir::AggregateExpr& aggregate : aggregates_) group.accumulators.emplace_back(aggregate, &held_);
    }
}

Result<SlotGroups::Group*> SlotGroups::group_of(std::vector<Value> keys, const Record& record) {
    const std::uint64_t hash = key_list_hash(keys);
    // Different key lists can share a hash, so every entry under it is compared before a new group
    // is opened.
    for (auto [at, end] = by_hash_.equal_range(hash); at != end; ++at) {
        if (same_key_list(groups_[at->second].keys, keys)) return &groups_[at->second];
    }
    // The group, its keys, its carried values, its accumulators and its hash entry (about four pointers).
    std::uint64_t bytes = sizeof(Group) + executor::values_bytes(keys) + 4 * sizeof(void*) +
                          aggregates_.size() * sizeof(executor::aggregate::Accumulator);
    for (const auto& carried : carried_slots_) {
        for (const auto& [from, to] : carried) bytes += sizeof(to) + executor::value_bytes(record.at(from));
    }
    // The memory is charged before anything is stored, so a refusal leaves by_hash_ and groups_ as
    // they were.
    QM_TRY(held_.grow(bytes));
    // The size before the append is the index of the group about to be added: with three groups
    // present the entry says 3, and the next line creates groups_[3].
    by_hash_.emplace(hash, groups_.size());
    Group& group = groups_.emplace_back();
    group.keys = std::move(keys);
    for (std::size_t key_at = 0; key_at < carried_slots_.size(); ++key_at) {
        // The carried values come from the record that opens the group; later records with the
        // same keys do not change them.
        for (const auto& [from, to] : carried_slots_[key_at]) group.carried.emplace_back(to, record.at(from));
    }
    group.accumulators.reserve(aggregates_.size());
    for (const ir::AggregateExpr& aggregate : aggregates_) group.accumulators.emplace_back(aggregate, &held_);
    // The pointer leads into groups_, so it is to be used before another group is opened, as add
    // does.
    return &group;
}

Status SlotGroups::add(const Record& record) {
    // After a key has failed, the remaining records are ignored and finish gives the error.
    if (key_error_) return ok_status();
    const record_view::SlotView view(in_, record);
    Group* group = nullptr;
    if (keys_.empty()) {
        group = &groups_.front();
    } else {
        std::vector<Value> keys;
        keys.reserve(keys_.size());
        for (const ast::Expr& key : keys_) {
            Result<Value> value = eval::eval_expr(key, view, ectx_);
            if (!value.ok()) {
                // Only the first key failure is kept, and add still reports success, so the caller
                // can go on feeding records. Failures from group_of or from an accumulator are
                // returned at once instead.
                key_error_ = value.error();
                return ok_status();
            }
            keys.push_back(std::move(value).value());
        }
        QM_ASSIGN_OR_RETURN(group, group_of(std::move(keys), record));
    }
    for (executor::aggregate::Accumulator& accumulator : group->accumulators) QM_TRY(accumulator.add(view, ectx_));
    return ok_status();
}

Result<std::vector<Record>> SlotGroups::finish() {
    if (key_error_) return *key_error_;
    std::vector<Record> out;
    out.reserve(groups_.size());
    for (Group& group : groups_) {
        Record record = out_.fresh_record();
        // Without keys key_slots_ is empty, so the empty `keys` of the single group is never
        // indexed.
        for (std::size_t key_at = 0; key_at < key_slots_.size(); ++key_at) {
            if (key_slots_[key_at]) record[*key_slots_[key_at]] = std::move(group.keys[key_at]);
        }
        for (auto& [slot, value] : group.carried) record[slot] = std::move(value);
        for (std::size_t agg_at = 0; agg_at < aggregate_slots_.size(); ++agg_at) {
            // Every accumulator is finished, even one whose column is missing from the output, so
            // its failure still ends the call.
            QM_ASSIGN_OR_RETURN(Value value, group.accumulators[agg_at].finish(ectx_));
            if (aggregate_slots_[agg_at]) record[*aggregate_slots_[agg_at]] = std::move(value);
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace quillmere::cypher::iter_slot
