// The row operators: streaming ones (filter, projection, SKIP, LIMIT, UNWIND) and blocking ones (aggregation,
// ordering, DISTINCT) that drain their input once and then hand out the result.
#include "cypher/executor/iter_slot/iterators.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/hash_index.h"
#include "cypher/executor/iter_slot/aggregate.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/order.h"
#include "cypher/executor/context.h"
#include "cypher/executor/util.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/text.h"

namespace quillmere::cypher::iter_slot {

namespace {

using ast::ExprKind;
using record_v2::Record;
using record_v2::RecordSchema;
using record_v2::SlotId;
using types::Value;

bool holds_true(const Record& record, std::optional<SlotId> slot) {
    if (!slot) return false;
    const bool* flag = record.at(*slot).if_bool();
    return flag != nullptr && *flag;
}

SlotStep yield_next(std::vector<Record>& records, std::size_t& next) {
    if (next >= records.size()) return std::optional<Record>();
    return std::optional<Record>(std::move(records[next++]));
}

// DISTINCT's sameness of two records of one schema, and a hash that agrees with it (entities by id).
std::uint64_t record_hash(const Record& record) {
    types::Hasher hasher;
    hasher.write_u64(record.size());
    for (const Value& value : record) executor::grouping_key::hash_entity_by_id(value, hasher);
    return hasher.finish();
}

bool same_record(std::span<const Value> a, const Record& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), executor::grouping_key::equal);
}

// The estimated bytes of a held record, with its sort keys.
std::uint64_t held_bytes(std::span<const Value> record, std::span<const Value> keys = {}) {
    const std::uint64_t with_keys = keys.empty() ? 0 : types::values_bytes(keys);
    return types::values_bytes(record) + with_keys;
}

}  // namespace

// ---- sources ----

SlotStep VecSlotIter::next_slot() { return yield_next(records_, next_); }

SlotStep EmptyRowSlotIter::next_slot() {
    if (is_done_) return std::optional<Record>();
    is_done_ = true;
    return std::optional<Record>(Record{});
}

// ---- filter ----

FilterSlotIter::FilterSlotIter(SlotIterPtr input, const ast::Expr& predicate, storage::sqlite::Connection& conn,
                               const executor::ExecContext& ctx, executor::QueryState& state)
    : input_(std::move(input)), ectx_(executor::make_eval_context(conn, ctx, state)),
      bound_(predicate, input_->schema()) {}

SlotStep FilterSlotIter::next_slot() {
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
        if (!record) return record;
        QM_ASSIGN_OR_RETURN(const bool keep, bound_.test_full(*record, ectx_));
        if (keep) return record;
    }
}

// ---- projection ----

namespace {

// Whether `schema` has any "variable.k" name.
bool holds_fields_of(const RecordSchema& schema, std::string_view variable) {
    return std::any_of(schema.names().begin(), schema.names().end(), [variable](const std::string& name) {
        return name.size() > variable.size() && name[variable.size()] == '.' && name.starts_with(variable);
    });
}

}  // namespace

void ProjectSlotIter::plan_star(std::span<const schema_infer::StarColumn> star) {
    const RecordSchema& in = input_->schema();
    for (const schema_infer::StarColumn& column : star) {
        const std::optional<SlotId> out = schema_.find(column.name);
        const std::optional<SlotId> held = in.find(column.name);
        if (!out || !held) throw InternalError("projection schema lacks a column of `*`");
        Plan plan{nullptr, *out, std::nullopt, held, false, std::nullopt, {}, false, std::nullopt};
        if (column.is_variable) {
            // The entity its "v.__entity" slot holds, else what the evaluator reads for the bare variable.
            plan.entity = record_v2::variable_layout(in, column.name).entity;
            plan.is_star_variable = true;
            const ast::Expr& variable =
                star_variables_.emplace_back(ast::ExprKind(ast::ExprKind::Variable{column.name}));
            plan.bound.emplace(variable, in);
        }
        plans_.push_back(std::move(plan));
    }
}

ProjectSlotIter::ProjectSlotIter(SlotIterPtr input, std::span<const ast::ReturnItem> items, RecordSchema schema,
                                 storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                                 executor::QueryState& state, bool packs_entities,
                                 std::span<const schema_infer::StarColumn> star)
    : input_(std::move(input)), schema_(std::move(schema)), ectx_(executor::make_eval_context(conn, ctx, state)) {
    // The items of one record count together until the next pull, when the record has moved on.
    ectx_.hold_rows(true);
    const RecordSchema& in = input_->schema();
    for (const ast::ReturnItem& item : items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            plan_star(star);
            continue;
        }
        const std::string default_name = eval::column_name::expr_to_column_name(item.expr);
        const std::string& name = item.alias ? *item.alias : default_name;
        const std::optional<SlotId> out = schema_.find(name);
        if (!out) continue;
        Plan plan{&item.expr, *out, std::nullopt, std::nullopt, false, std::nullopt, {}, false, std::nullopt};
        plan.bound.emplace(item.expr, in);
        if (const auto* property = item.expr.kind.get_if<ExprKind::Property>()) {
            plan.deleted = record_v2::variable_layout(in, property->variable).deleted;
            plan.property = true;
            // A property named like the whole-entity slot is not in that slot: the evaluator's rules read it.
            if (property->key == record::kEntityKey) {
                plans_.push_back(std::move(plan));
                continue;
            }
        }
        if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) {
            if (packs_entities && holds_fields_of(in, variable->name)) {
                // The entity the evaluator rebuilds, copied in place where the input holds it whole.
                plan.entity = record_v2::variable_layout(in, variable->name).entity;
                plans_.push_back(std::move(plan));
                continue;
            }
            if (!packs_entities) {
                const std::string prefix = variable->name + ".";
                const std::span<const std::string> names = in.names();
                for (std::size_t position = 0; position < names.size(); ++position) {
                    if (!names[position].starts_with(prefix)) continue;
                    const std::string carried = name + names[position].substr(variable->name.size());
                    if (std::optional<SlotId> to = schema_.find(carried)) {
                        plan.carried.emplace_back(record_v2::to_slot_id(position), *to);
                    }
                }
            }
        }
        if (std::optional<SlotId> stored = in.find(default_name)) {
            plan.copy = stored;
        } else if (name != default_name && eval::is_aggregate_call(item.expr)) {
            plan.copy = in.find(name);
        }
        plans_.push_back(std::move(plan));
    }
}

SlotStep ProjectSlotIter::next_slot() {
    ectx_.release_built();
    QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
    if (!input) return input;
    Record out = schema_.fresh_record();
    for (Plan& plan : plans_) {
        if (plan.expr == nullptr && !plan.is_star_variable) {
            out[plan.out] = input->at(*plan.copy);
            continue;
        }
        for (const auto& [from, to] : plan.carried) out[to] = input->at(from);
        // WITH v AS w with no own slot for v: its carried slots are all of it, and w's own slot stays unset.
        if (!plan.carried.empty() && !plan.copy) continue;
        if (plan.entity) {
            const Value& held = input->at(*plan.entity);
            if (held.if_node() != nullptr || held.if_edge() != nullptr) {
                out[plan.out] = held;
                continue;
            }
        }
        // A deleted entity's property is evaluated, so the evaluator's rule for deleted entities decides.
        if (plan.copy && !plan.is_star_variable && !holds_true(*input, plan.deleted)) {
            const Value& held = input->at(*plan.copy);
            // A Null "v.k" slot is no answer where v binds no entity (an unwound integer or date): the
            // evaluator's rules read v itself then.
            if (!plan.property || !held.is_null()) {
                out[plan.out] = held;
                continue;
            }
        }
        QM_ASSIGN_OR_RETURN(out[plan.out], plan.bound->evaluate(*input, ectx_));
    }
    return std::optional<Record>(std::move(out));
}

// ---- blocking operators ----

AggregateSlotIter::~AggregateSlotIter() { drop_results(); }

void AggregateSlotIter::drop_results() {
    // What the groups charged is also about what their records hold.
    types::free_large(held_.reclaimer(), std::move(results_), held_.held());
    results_.reset();
    held_.reset();
}

void AggregateSlotIter::rewind() {
    drop_results();
    next_ = 0;
    input_->rewind();
}

SlotStep AggregateSlotIter::next_slot() {
    if (!results_) {
        SlotGroups groups(input_->schema(), schema_, keys_, aggregates_, conn_, ctx_, state_, held_);
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
            if (!record) break;
            QM_TRY(groups.add(*record));
        }
        QM_ASSIGN_OR_RETURN(results_, groups.finish());
    }
    return yield_next(*results_, next_);
}

namespace {

// Whether the sort order over the keys one item has given so far may be intransitive, so that the first records
// of a stable sort depend on records after them: numbers beside temporal values or two temporal kinds (all
// compare equal by rank), or an integer past 2^53 beside a float (compared as the nearest float). List elements
// count as the item's keys.
class KeyMix {
  public:
    void add(const Value& key) {
        std::vector<const Value*> pending{&key};
        while (!pending.empty()) {
            const Value& value = *pending.back();
            pending.pop_back();
            if (const types::List* list = value.if_list()) {
                for (const Value& element : *list) pending.push_back(&element);
                continue;
            }
            switch (value.kind()) {
                case Value::Kind::I64: {
                    constexpr std::int64_t kExact = std::int64_t{1} << 53;
                    const std::int64_t number = *value.if_i64();
                    has_number_ = true;
                    has_inexact_integer_ = has_inexact_integer_ || number > kExact || number < -kExact;
                    break;
                }
                case Value::Kind::F64: has_number_ = has_float_ = true; break;
                case Value::Kind::Date:
                case Value::Kind::LocalTime:
                case Value::Kind::Time:
                case Value::Kind::LocalDateTime:
                case Value::Kind::DateTime:
                case Value::Kind::Duration:
                    if (temporal_ && *temporal_ != value.kind()) has_two_temporals_ = true;
                    temporal_ = value.kind();
                    break;
                default: break;
            }
        }
    }
    bool is_mixed() const {
        return has_two_temporals_ || (has_number_ && temporal_) || (has_inexact_integer_ && has_float_);
    }

  private:
    bool has_number_ = false;
    bool has_float_ = false;
    bool has_inexact_integer_ = false;
    bool has_two_temporals_ = false;
    std::optional<Value::Kind> temporal_;
};

// Keeps the first `count` of `records` in the stable order of their `keys` (one row of keys per record), in that
// order.
Status keep_first(FlatRows& records, FlatRows& keys, std::size_t count, std::span<const ast::SortItem> items,
                  storage::sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(std::vector<std::size_t> order,
                        executor::aggregate::sorted_positions(keys, items, &conn));
    order.resize(std::min(count, order.size()));
    records.keep(order);
    keys.keep(order);
    return ok_status();
}

}  // namespace

SortSlotIter::SortSlotIter(SlotIterPtr input, std::span<const ast::SortItem> items, storage::sqlite::Connection& conn,
                           const executor::ExecContext& ctx, executor::QueryState& state,
                           std::optional<std::uint64_t> rows_wanted,
                           types::MemoryBudget* budget)
    : input_(std::move(input)), items_(items), conn_(conn), ctx_(ctx), state_(state), rows_wanted_(rows_wanted),
      held_(budget) {
    keys_.reserve(items_.size());
    for (const ast::SortItem& item : items_) keys_.emplace_back(item.expr, input_->schema());
}

SortSlotIter::~SortSlotIter() { drop_held(); }

void SortSlotIter::drop_held() {
    held_records_.reset();
    types::free_large(held_.reclaimer(), std::move(order_), order_.capacity() * sizeof(std::size_t));
    order_.clear();
    held_.reset();
}

void SortSlotIter::rewind() {
    drop_held();
    next_ = 0;
    input_->rewind();
}

SlotStep SortSlotIter::next_slot() {
    if (!held_records_) {
        eval::EvalContext ectx = executor::make_eval_context(conn_, ctx_, state_);
        // Records and their keys flat, in blocks that never move, rather than two allocations per record.
        FlatRows records(input_->schema().size(), held_.reclaimer());
        FlatRows keys(items_.size(), held_.reclaimer());
        // Held records are thinned to the wanted ones whenever twice as many are held; survivors stay ahead of
        // later records, so the stable sort keeps ties in input order across thinnings.
        bool is_thinning = rows_wanted_ && *rows_wanted_ <= std::numeric_limits<std::size_t>::max() / 2;
        const std::size_t wanted = is_thinning ? static_cast<std::size_t>(*rows_wanted_) : 0;
        const std::size_t most = std::max<std::size_t>(2 * wanted, 1);
        std::vector<KeyMix> mixes(items_.size());
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
            if (!record) break;
            Record record_keys;
            record_keys.reserve(items_.size());
            for (std::size_t item = 0; item < items_.size(); ++item) {
                QM_ASSIGN_OR_RETURN(Value key, keys_[item].evaluate(*record, ectx));
                if (is_thinning) {
                    mixes[item].add(key);
                    is_thinning = !mixes[item].is_mixed();
                }
                record_keys.push_back(std::move(key));
            }
            QM_TRY(held_.grow(held_bytes(*record, record_keys)));
            keys.push(std::move(record_keys));
            records.push(std::move(*record));
            most_held_ = std::max(most_held_, records.size());
            if (is_thinning && records.size() >= most) {
                QM_TRY(keep_first(records, keys, wanted, items_, conn_));
                std::uint64_t kept = 0;
                for (std::size_t at = 0; at < records.size(); ++at) {
                    if (at % eval::kPollEvery == eval::kPollEvery - 1) QM_TRY(conn_.poll_interrupt());
                    kept += held_bytes(records.row(at), keys.row(at));
                }
                held_.shrink(held_.held() - std::min(kept, held_.held()));
            }
        }
        // The records stay where they are: each pull takes the next in sorted order.
        QM_ASSIGN_OR_RETURN(order_, executor::aggregate::sorted_positions(keys, items_, &conn_));
        held_records_ = std::move(records);
    }
    if (next_ >= order_.size()) return std::optional<Record>();
    return std::optional<Record>(held_records_->take(order_[next_++]));
}

void DistinctSlotIter::rewind() {
    kept_.reset();
    next_ = 0;
    held_.reset();
    input_->rewind();
}

SlotStep DistinctSlotIter::next_slot() {
    if (!kept_) {
        // Indexed by hash and confirmed by equality: the same records survive as comparing with every kept one.
        // Only kept records are held while the input drains, flat, with an index of one flat table.
        FlatRows kept(schema_.size(), held_.reclaimer());
        executor::HashIndex kept_by_hash(held_.reclaimer());
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
            if (!record) break;
            const std::uint64_t hash = record_hash(*record);
            if (kept_by_hash.find(hash, [&](std::size_t at) { return same_record(kept.row(at), *record); })) continue;
            // The record and its hash entry (about four pointers).
            QM_TRY(held_.grow(held_bytes(*record) + 4 * sizeof(void*)));
            kept_by_hash.insert(hash, kept.size());
            kept.push(std::move(*record));
        }
        kept_ = std::move(kept);
    }
    if (next_ >= kept_->size()) return std::optional<Record>();
    return std::optional<Record>(kept_->take(next_++));
}

// ---- SKIP and LIMIT ----

SlotStep SkipSlotIter::next_slot() {
    while (to_skip_ > 0) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
        if (!record) return record;
        --to_skip_;
    }
    return input_->next_slot();
}

SlotStep LimitSlotIter::next_slot() {
    if (to_yield_ == 0) return std::optional<Record>();
    QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
    if (record) --to_yield_;
    return record;
}

// ---- UNWIND ----

UnwindSlotIter::UnwindSlotIter(SlotIterPtr input, const std::string& variable, const ast::Expr& expr,
                               RecordSchema schema, storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                               executor::QueryState& state)
    : input_(std::move(input)), expr_(expr, input_->schema()), schema_(std::move(schema)),
      layout_(record_v2::variable_layout(schema_, variable)), node_slots_(layout_),
      ectx_(executor::make_eval_context(conn, ctx, state)), held_(&state.memory) {
    for (const std::string& name : input_->schema().names()) input_to_output_.push_back(schema_.find(name));
    for (const auto& field : layout_.properties) {
        if (record_v2::is_hidden_property(field.first)) hidden_fields_.push_back(field);
    }
}

void UnwindSlotIter::bind_element(const Value& element, Record& out) {
    const types::PropertyMap* properties = element.if_node() != nullptr ? &element.if_node()->properties
                                           : element.if_edge() != nullptr ? &element.if_edge()->properties
                                                                          : nullptr;
    // An entity value leaves out its hidden properties (record_v2::is_hidden_property), which a scan or an
    // expansion binds: they are read from storage.
    for (const auto& [field, slot] : hidden_fields_) {
        if (properties == nullptr) break;
        if (properties->find(field) != nullptr) continue;
        if (std::optional<Value> hidden = eval::hidden_entity_property(element, field, ectx_)) {
            out[slot] = std::move(*hidden);
        }
    }
    if (const types::Node* node = element.if_node()) {
        // The id, labels, properties and the whole entity, as a scan binds the node.
        node_slots_.fill_from_node(*node, out);
        return;
    }
    if (layout_.own) out[*layout_.own] = element;
    const types::PropertyMap* fields = nullptr;
    if (const types::Edge* edge = element.if_edge()) {
        // The row binds no sequence number, so the relationship rebuilt from it has none.
        if (layout_.entity) out[*layout_.entity] = edge_entity(*edge, std::nullopt);
        if (layout_.src) out[*layout_.src] = Value(static_cast<std::int64_t>(edge->src.value));
        if (layout_.dst) out[*layout_.dst] = Value(static_cast<std::int64_t>(edge->dst.value));
        if (layout_.type) out[*layout_.type] = Value(edge->label);
        fields = &edge->properties;
    } else {
        // Any other value leaves its "v.k" slots Null: property access reads the value itself (a date's
        // accessors, the error of an integer).
        fields = element.if_map();
    }
    if (fields == nullptr) return;
    for (const auto& [field, slot] : layout_.properties) {
        if (const Value* value = fields->find(field)) out[slot] = *value;
    }
}

namespace {

// A copy of `list` (a constant list, say, which each row unwinds afresh), made between polls of the interrupt: a list
// of millions takes a while. On an interrupt the part copied goes to `reclaimer` (null: freed here).
Result<Value> copied_list(const types::List& list, const eval::EvalContext& ectx, types::Reclaimer* reclaimer) {
    types::List copy;
    copy.reserve(list.size());
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (at % eval::kPollEvery == eval::kPollEvery - 1) {
            if (Status polled = ectx.poll_interrupt(); !polled.ok()) {
                types::free_large(reclaimer, std::move(copy), copy.capacity() * sizeof(Value));
                return polled.error();
            }
        }
        copy.push_back(list[at]);
    }
    return Value(std::move(copy));
}

// value_bytes of a list holding `list`, its elements summed between polls of the interrupt: a list of millions
// takes a while.
Result<std::uint64_t> list_bytes(const types::List& list, const eval::EvalContext& ectx) {
    std::uint64_t bytes = sizeof(Value);
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (at % eval::kPollEvery == eval::kPollEvery - 1) QM_TRY(ectx.poll_interrupt());
        bytes += types::value_bytes(list[at]);
    }
    return bytes;
}

}  // namespace

UnwindSlotIter::~UnwindSlotIter() { drop_list(); }

void UnwindSlotIter::drop_list() {
    const std::uint64_t bytes = list_ ? list_->if_list()->capacity() * sizeof(Value) : 0;
    types::free_large(held_.reclaimer(), std::move(list_), bytes);
    list_.reset();
    held_.reset();
}

void UnwindSlotIter::rewind() {
    drop_list();
    next_element_ = 0;
    input_->rewind();
}

SlotStep UnwindSlotIter::next_slot() {
    while (!list_ || next_element_ >= list_->if_list()->size()) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        Value scratch;
        QM_ASSIGN_OR_RETURN(const Value* value, expr_.evaluate_ref(*input, scratch, ectx_));
        // held_ counts the list from here on, built or not.
        ectx_.release_built();
        if (value->is_null()) continue;
        if (value->if_list() == nullptr) return executor::messages::unwind_requires_list(types::to_string(*value));
        // The list stays for as many pulls as it has elements: held like what a breaker keeps.
        drop_list();
        if (value == &scratch) {
            list_ = std::move(scratch);
        } else {
            QM_ASSIGN_OR_RETURN(list_, copied_list(*value->if_list(), ectx_, held_.reclaimer()));
        }
        const auto charge = [&]() -> Status {
            QM_ASSIGN_OR_RETURN(const std::uint64_t bytes, list_bytes(*list_->if_list(), ectx_));
            return held_.grow(bytes);
        };
        if (Status charged = charge(); !charged.ok()) {
            // Interrupted while it was measured, or past the budget: the list goes.
            drop_list();
            return charged.error();
        }
        base_ = schema_.fresh_record();
        for (std::size_t position = 0; position < input_to_output_.size(); ++position) {
            if (input_to_output_[position]) base_[*input_to_output_[position]] = input->at(position);
        }
        next_element_ = 0;
    }
    const Value& element = (*list_->if_list())[next_element_++];
    Record out = base_;
    bind_element(element, out);
    return std::optional<Record>(std::move(out));
}

}  // namespace quillmere::cypher::iter_slot
