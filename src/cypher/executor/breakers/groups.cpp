// Streaming aggregation: each record's keys find or open its group, whose accumulators take the record; the
// record itself is dropped at once.
#include "cypher/executor/breakers/groups.h"

#include <algorithm>
#include <span>
#include <string>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/operator.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/reclaimer.h"

namespace quillmere::cypher::executor::breakers {

namespace {

using record::Record;
using record::SlotId;
using types::Value;

bool slot_holds(const Record& record, std::optional<SlotId> slot, Value::Kind kind) {
    return slot && record[*slot].kind() == kind;
}

// Whether `variable` is a value on `record`, as count(v) counts it. The evaluator gives a variable its own slot's
// value unless the record flattens an entity under its name; every entity it would rebuild is a value, and so is a
// non-null own slot, so the variable is null exactly when its own slot is null (or absent) and no rule for
// rebuilding an entity fits.
bool is_present(const record::VariableLayout& variable, const Record& record) {
    if (variable.own && !record[*variable.own].is_null()) return true;
    if (variable.entity &&
        (record[*variable.entity].if_node() != nullptr || record[*variable.entity].if_edge() != nullptr)) {
        return true;
    }
    if (slot_holds(record, variable.src, Value::Kind::I64) && slot_holds(record, variable.dst, Value::Kind::I64) &&
        slot_holds(record, variable.type, Value::Kind::String)) {
        return true;
    }
    return slot_holds(record, variable.id, Value::Kind::I64) && slot_holds(record, variable.label, Value::Kind::String);
}

// The identity of the relationship `variable` is on `record`, read from its slots, where the record gives it by
// them: not where its own slot holds a list or path (the value the variable then is) or they hold no
// relationship (a null of an optional side).
std::optional<RelationshipIdentity> relationship_identity(const record::VariableLayout& variable,
                                                          const Record& record) {
    if (variable.own) {
        const Value& own = record[*variable.own];
        if (own.if_list() != nullptr || own.if_path() != nullptr) return std::nullopt;
    }
    const std::int64_t* src = record[*variable.src].if_i64();
    const std::int64_t* dst = record[*variable.dst].if_i64();
    const std::int64_t* seq = record[*variable.seq].if_i64();
    const std::string* type = record[*variable.type].if_string();
    if (src == nullptr || dst == nullptr || seq == nullptr || type == nullptr) return std::nullopt;
    // Ids above the signed range wrap like every id carried in a row.
    return RelationshipIdentity{static_cast<std::uint64_t>(*src), static_cast<std::uint64_t>(*dst), *type, *seq};
}

}  // namespace

Groups::Groups(const record::RecordSchema& in, const record::RecordSchema& out,
               const record::VariableLayouts& in_layouts, std::span<const ast::Expr> keys, std::span<const ir::AggregateExpr> aggregates,
               storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state,
               types::HeldMemory& held)
    : in_(in), out_(out), keys_(keys), aggregates_(aggregates), ectx_(executor::make_eval_context(conn, ctx, state)),
      index_(held.reclaimer()), held_(held) {
    // Where each key and aggregate lands, and the slots a bare-variable key carries along (input -> output).
    bound_keys_.reserve(keys_.size());
    for (const ast::Expr& key : keys_) {
        key_slots_.push_back(out_.find(eval::column_name::expr_to_column_name(key)));
        bound_keys_.emplace_back(key, in_, in_layouts);
        std::vector<std::pair<SlotId, SlotId>>& carried = carried_slots_.emplace_back();
        const auto* variable = key.kind.get_if<ast::ExprKind::Variable>();
        if (variable == nullptr) continue;
        const std::string prefix = variable->name + ".";
        const std::span<const std::string> names = in_.names();
        for (std::size_t position = 0; position < names.size(); ++position) {
            if (!names[position].starts_with(prefix)) continue;
            if (std::optional<SlotId> to = out_.find(names[position])) {
                carried.emplace_back(record::to_slot_id(position), *to);
            }
        }
    }
    key_refs_.resize(keys_.size());
    key_scratch_.resize(keys_.size());
    for (const ir::AggregateExpr& aggregate : aggregates_) {
        aggregate_slots_.push_back(out_.find(ir::agg_col_name(aggregate)));
        Argument& argument = arguments_.emplace_back();
        const auto* variable = aggregate.arg.kind.get_if<ast::ExprKind::Variable>();
        if (aggregate.function == ir::AggregateFunction::Count && !aggregate.distinct && variable != nullptr) {
            const std::string_view name = variable->name;
            argument.presence = &in_layouts.of(name);
        } else if (!aggregate.arg.kind.is<ast::ExprKind::Star>()) {
            argument.bound.emplace(aggregate.arg, in_, in_layouts);
        }
        if (aggregate.function == ir::AggregateFunction::Count && aggregate.distinct && variable != nullptr) {
            // A node's id slot, which a variable holding relationships or any value (an UNWIND's) has beside
            // theirs or lacks.
            const record::VariableLayout& layout = in_layouts.of(variable->name);
            if (layout.id && !layout.src) argument.node = &layout;
            // A relationship's identity slots, which only a variable bound to relationships has without a node's.
            if (layout.src && layout.dst && layout.type && layout.seq && !layout.id) argument.relationship = &layout;
        }
    }
    // Without keys every record is in the one group, which exists even over no input; it is not charged, as it
    // holds no key.
    if (keys_.empty()) {
        Group& group = groups_.emplace_back();
        group.accumulators.reserve(aggregates_.size());
        for (const ir::AggregateExpr& aggregate : aggregates_) group.accumulators.emplace_back(aggregate, &held_);
    }
}

Groups::~Groups() {
    // What the groups charged estimates what they hold, their accumulators' kept values included.
    types::free_large(held_.reclaimer(), std::move(groups_), held_.held());
}

Result<const Value*> Groups::key_value(std::size_t key_at, const Record& record) {
    return bound_keys_[key_at].evaluate_ref(record, key_scratch_[key_at], ectx_);
}

Result<Groups::Group*> Groups::group_of(const Record& record) {
    types::Hasher hasher;
    hasher.write_u64(key_refs_.size());
    for (const Value* key : key_refs_) executor::grouping_key::hash_entity_by_id(*key, hasher);
    const std::uint64_t hash = hasher.finish();
    const std::optional<std::size_t> found = index_.find(hash, [&](std::size_t group) {
        const std::vector<Value>& held_keys = groups_[group].keys;
        return std::equal(held_keys.begin(), held_keys.end(), key_refs_.begin(), key_refs_.end(),
                          [](const Value& held_key, const Value* key) {
                              return executor::grouping_key::equal(held_key, *key);
                          });
    });
    if (found) return &groups_[*found];
    std::vector<Value> keys;
    keys.reserve(key_refs_.size());
    for (std::size_t key_at = 0; key_at < key_refs_.size(); ++key_at) {
        // A key evaluated into the scratch is moved out; one read in place is copied.
        if (key_refs_[key_at] == &key_scratch_[key_at]) {
            keys.push_back(std::move(key_scratch_[key_at]));
        } else {
            keys.push_back(*key_refs_[key_at]);
        }
    }
    // The group, its keys, its carried values, its accumulators and its hash entry (about four pointers).
    QM_TRY(held_.grow_values(keys, sizeof(Group) + 4 * sizeof(void*) + aggregates_.size() * sizeof(Accumulator)));
    for (const auto& carried : carried_slots_) {
        for (const auto& [from, to] : carried) QM_TRY(held_.grow_value(record.at(from), sizeof(to)));
    }
    index_.insert(hash, groups_.size());
    Group& group = groups_.emplace_back();
    group.keys = std::move(keys);
    for (std::size_t key_at = 0; key_at < carried_slots_.size(); ++key_at) {
        for (const auto& [from, to] : carried_slots_[key_at]) group.carried.emplace_back(to, record.at(from));
    }
    group.accumulators.reserve(aggregates_.size());
    for (const ir::AggregateExpr& aggregate : aggregates_) group.accumulators.emplace_back(aggregate, &held_);
    return &group;
}

Status Groups::feed(Group& group, const Record& record, const record::SlotView& view) {
    for (std::size_t agg_at = 0; agg_at < arguments_.size(); ++agg_at) {
        Accumulator& accumulator = group.accumulators[agg_at];
        Argument& argument = arguments_[agg_at];
        if (argument.presence) {
            accumulator.add_presence(is_present(*argument.presence, record));
            continue;
        }
        if (argument.node && !accumulator.failed()) {
            if (const std::int64_t* id = record[*argument.node->id].if_i64()) {
                QM_TRY(accumulator.add_node_id(types::NodeId(static_cast<std::uint64_t>(*id))));
                continue;
            }
        }
        if (argument.relationship && !accumulator.failed()) {
            const std::optional<RelationshipIdentity> identity =
                relationship_identity(*argument.relationship, record);
            if (identity) {
                QM_TRY(accumulator.add_relationship_identity(*identity));
                continue;
            }
        }
        if (argument.bound && !accumulator.failed()) {
            Result<const Value*> value = argument.bound->evaluate_ref(record, argument_scratch_, ectx_);
            if (value.ok()) {
                QM_TRY(accumulator.add_value(**value, view, ectx_));
                continue;
            }
        }
        // count(*), a spent accumulator, or an argument that fails: the accumulator keeps the first error.
        QM_TRY(accumulator.add(view, ectx_));
    }
    return ok_status();
}

Status Groups::add(const Record& record) {
    if (key_error_) return ok_status();
    const record::SlotView view(in_, record);
    if (keys_.empty()) return feed(groups_.front(), record, view);
    for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
        Result<const Value*> value = key_value(key_at, record);
        if (!value.ok()) {
            key_error_ = value.error();
            return ok_status();
        }
        key_refs_[key_at] = value.value();
    }
    QM_ASSIGN_OR_RETURN(Group * group, group_of(record));
    return feed(*group, record, view);
}

Result<std::vector<Record>> Groups::finish() {
    if (key_error_) return *key_error_;
    std::vector<Record> out;
    out.reserve(groups_.size());
    for (Group& group : groups_) {
        // Many groups take a while to finish: the interrupt is polled as they go.
        if (out.size() % eval::kPollEvery == eval::kPollEvery - 1) QM_TRY(ectx_.poll_interrupt());
        Record record = out_.fresh_record();
        for (std::size_t key_at = 0; key_at < key_slots_.size(); ++key_at) {
            if (key_slots_[key_at]) record[*key_slots_[key_at]] = std::move(group.keys[key_at]);
        }
        for (auto& [slot, value] : group.carried) record[slot] = std::move(value);
        for (std::size_t agg_at = 0; agg_at < aggregate_slots_.size(); ++agg_at) {
            QM_ASSIGN_OR_RETURN(Value value, group.accumulators[agg_at].finish(ectx_));
            if (aggregate_slots_[agg_at]) record[*aggregate_slots_[agg_at]] = std::move(value);
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace quillmere::cypher::executor::breakers
