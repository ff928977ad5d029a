// The running state of the ten aggregate functions over one group's rows, fed a row at a time; the Aggregate
// operator's grouping (breakers/groups.cpp) keeps one per aggregate and group.
#include "cypher/executor/breakers/accumulator.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/util.h"
#include "types/hash.h"
#include "types/text.h"

namespace quillmere::cypher::executor::breakers {

namespace {

using ast::ExprKind;
using types::Value;

// ---- the functions ----

// The number as a double for the numeric aggregates, nothing for every other kind.
std::optional<double> as_number(const Value& value) {
    if (const std::int64_t* i = value.if_i64()) return static_cast<double>(*i);
    if (const double* d = value.if_f64()) return *d;
    return std::nullopt;
}

Value std_dev_of(const std::vector<double>& numbers, bool is_population) {
    const std::size_t count = numbers.size();
    if (count == 0 || (count == 1 && !is_population)) return Value(0.0);
    double sum = 0.0;
    for (double number : numbers) sum += number;
    const double mean = sum / static_cast<double>(count);
    double squares = 0.0;
    for (double number : numbers) squares += (number - mean) * (number - mean);
    const double divisor = static_cast<double>(is_population ? count : count - 1);
    return Value(std::sqrt(squares / divisor));
}

// Ascending and stable, NaN equal to every number. The order is then not transitive, so the merge is bounded by
// indices alone: whatever the comparisons answer, no read leaves the vector.
void stable_sort_numbers(std::vector<double>& numbers) {
    std::vector<double> buffer(numbers.size());
    for (std::size_t width = 1; width < numbers.size(); width *= 2) {
        for (std::size_t lo = 0; lo < numbers.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, numbers.size());
            const std::size_t hi = std::min(lo + 2 * width, numbers.size());
            std::size_t left = lo;
            std::size_t right = mid;
            std::size_t out = lo;
            while (left < mid && right < hi) buffer[out++] = numbers[right] < numbers[left] ? numbers[right++] : numbers[left++];
            while (left < mid) buffer[out++] = numbers[left++];
            while (right < hi) buffer[out++] = numbers[right++];
        }
        numbers.swap(buffer);
    }
}

// The percentile `given` (the second argument's value) of `numbers`.
Result<Value> percentile_of(const ir::AggregateExpr& aggregate, std::vector<double>& numbers, const Value& given) {
    std::optional<double> p = as_number(given);
    if (!p) return messages::percentile_not_number(types::debug_string(given));
    if (!(*p >= 0.0 && *p <= 1.0)) return messages::percentile_out_of_range(types::float_text(*p));

    if (numbers.empty()) return Value();
    stable_sort_numbers(numbers);
    const std::size_t last = numbers.size() - 1;
    const double pos = *p * static_cast<double>(last);
    if (aggregate.function == ir::AggregateFunction::PercentileDisc) {
        // std::round takes halves away from zero; pos lies in [0, last].
        const auto index = std::min(static_cast<std::size_t>(std::round(pos)), last);
        return Value(numbers[index]);
    }
    const double lo = std::floor(pos);
    const double hi = std::ceil(pos);
    const auto lo_at = std::min(static_cast<std::size_t>(lo), last);
    const auto hi_at = std::min(static_cast<std::size_t>(hi), last);
    if (lo_at == hi_at) return Value(numbers[lo_at]);
    const double fraction = pos - lo;
    return Value((1.0 - fraction) * numbers[lo_at] + fraction * numbers[hi_at]);
}

bool is_percentile(ir::AggregateFunction function) {
    return function == ir::AggregateFunction::PercentileDisc || function == ir::AggregateFunction::PercentileCont;
}

}  // namespace

Accumulator::Accumulator(const ir::AggregateExpr& aggregate, types::HeldMemory* held)
    : aggregate_(&aggregate), held_(held),
      counts_rows_(aggregate.function == ir::AggregateFunction::Count && aggregate.arg.kind.is<ExprKind::Star>()) {}

Status Accumulator::add(const record::RecordView& row, eval::EvalContext& ectx) {
    if (error_) return ok_status();
    if (counts_rows_) {
        // count(*) and count(DISTINCT *) count every row; the other functions do not take a star.
        ++count_;
        return ok_status();
    }
    Result<Value> evaluated = eval::eval_expr(aggregate_->arg, row, ectx);
    if (!evaluated.ok()) {
        error_ = evaluated.error();
        return ok_status();
    }
    return add_value(std::move(evaluated).value(), row, ectx);
}

Status Accumulator::add_node_id(types::NodeId id) {
    if (error_ || seen_nodes_.contains(id.value)) return ok_status();
    // A set entry: the id and about three pointers of node and bucket.
    if (held_ != nullptr) QM_TRY(held_->grow(sizeof(std::uint64_t) + 3 * sizeof(void*)));
    seen_nodes_.insert(id.value);
    ++count_;
    return ok_status();
}

std::size_t Accumulator::IdentityHash::operator()(const RelationshipIdentity& identity) const {
    types::Hasher hasher;
    hasher.write_u64(identity.src);
    hasher.write_u64(identity.dst);
    hasher.write_str(identity.type);
    hasher.write_i64(identity.seq);
    return static_cast<std::size_t>(hasher.finish());
}

Status Accumulator::add_relationship_identity(const RelationshipIdentity& identity) {
    if (error_ || seen_relationships_.contains(identity)) return ok_status();
    // A set entry: the identity and about three pointers of node and bucket.
    if (held_ != nullptr) {
        QM_TRY(held_->grow(sizeof(HeldIdentity) + identity.type.size() + 3 * sizeof(void*)));
    }
    seen_relationships_.insert(HeldIdentity{identity.src, identity.dst, std::string(identity.type), identity.seq});
    ++count_;
    return ok_status();
}

Status Accumulator::add_value(Value value, const record::RecordView& row, eval::EvalContext& ectx) {
    if (error_) return ok_status();
    if (aggregate_->distinct && aggregate_->function == ir::AggregateFunction::Count) {
        // A node counts by its id, whether a row gives it whole or only its id (add_node_id); a stored
        // relationship (one with a sequence number) by its identity alike.
        if (const types::Node* node = value.if_node()) return add_node_id(node->id);
        if (const types::Edge* edge = value.if_edge(); edge != nullptr && edge->seq) {
            return add_relationship_identity(
                RelationshipIdentity{edge->src.value, edge->dst.value, edge->label, *edge->seq});
        }
    }
    if (aggregate_->distinct) {
        // Nulls and repeats (grouping_key::equal, the first one kept) are dropped.
        if (value.is_null() || seen_.contains(value)) return ok_status();
        // A set entry: the value and about three pointers of node and bucket.
        if (held_ != nullptr) QM_TRY(held_->grow_value(value, 3 * sizeof(void*)));
        seen_.insert(value);
    }
    // A percentile reads its second argument from the first row whose value is kept.
    if (is_percentile(aggregate_->function) && !second_ && aggregate_->second_arg) {
        second_ = eval::eval_expr(*aggregate_->second_arg, row, ectx);
    }
    if (held_ != nullptr) QM_TRY(charge_kept(value));
    if (aggregate_->function == ir::AggregateFunction::Collect && !value.is_null() &&
        collected_.size() == collected_.capacity() && collected_.size() >= kListGrownInSteps) {
        QM_TRY(grow_list_in_steps(collected_, ectx, held_ != nullptr ? held_->reclaimer() : nullptr));
    }
    take(std::move(value));
    return ok_status();
}

Status Accumulator::charge_kept(const Value& value) {
    switch (aggregate_->function) {
        case ir::AggregateFunction::Collect: {
            if (value.is_null()) return ok_status();
            // What the element owns beyond its Value (a payload the group's other elements share, once), and the
            // list's buffer of Values as it grows: a full buffer doubles on the next push.
            const std::uint64_t buffer_bytes = collected_.size() == collected_.capacity()
                                                   ? std::max<std::uint64_t>(collected_.capacity(), 1) * sizeof(Value)
                                                   : 0;
            return held_->grow_element(value, buffer_bytes);
        }
        case ir::AggregateFunction::PercentileDisc:
        case ir::AggregateFunction::PercentileCont:
        case ir::AggregateFunction::StDev:
        case ir::AggregateFunction::StDevP: return held_->grow(as_number(value) ? sizeof(double) : 0);
        default: return ok_status();
    }
}

void Accumulator::take(Value value) {
    switch (aggregate_->function) {
        case ir::AggregateFunction::Count:
            count_ += value.is_null() ? 0 : 1;
            return;
        case ir::AggregateFunction::Sum:
            // Integers into a checked 64-bit total, every number into a float total; the first overflowing
            // addition is remembered.
            if (const std::int64_t* i = value.if_i64()) {
                float_total_ += static_cast<double>(*i);
                std::int64_t next = 0;
                if (overflow_) return;
                if (__builtin_add_overflow(total_, *i, &next)) {
                    overflow_ = std::pair{total_, *i};
                } else {
                    total_ = next;
                }
            } else if (const double* d = value.if_f64()) {
                float_total_ += *d;
                saw_float_ = true;
            }
            return;
        case ir::AggregateFunction::Avg:
            if (std::optional<double> number = as_number(value)) {
                float_total_ += *number;
                ++count_;
            }
            return;
        case ir::AggregateFunction::Min:
        case ir::AggregateFunction::Max: {
            // The first non-null value that no later one orders strictly before (min) or after (max).
            if (value.is_null()) return;
            if (!best_) {
                best_ = std::move(value);
                return;
            }
            const std::weak_ordering order = compare_values_for_sort(value, *best_);
            const bool is_max = aggregate_->function == ir::AggregateFunction::Max;
            if (is_max ? order > 0 : order < 0) best_ = std::move(value);
            return;
        }
        case ir::AggregateFunction::Collect:
            if (!value.is_null()) collected_.push_back(std::move(value));
            return;
        case ir::AggregateFunction::PercentileDisc:
        case ir::AggregateFunction::PercentileCont:
        case ir::AggregateFunction::StDev:
        case ir::AggregateFunction::StDevP:
            if (std::optional<double> number = as_number(value)) numbers_.push_back(*number);
            return;
    }
}

Result<Value> Accumulator::finish(eval::EvalContext& ectx) {
    if (error_) return *error_;
    switch (aggregate_->function) {
        case ir::AggregateFunction::Count: return Value(count_);
        case ir::AggregateFunction::Sum:
            if (saw_float_) return Value(float_total_);
            if (overflow_) return messages::sum_overflow(overflow_->first, overflow_->second);
            return Value(total_);
        case ir::AggregateFunction::Avg:
            if (count_ == 0) return Value();
            return Value(float_total_ / static_cast<double>(count_));
        case ir::AggregateFunction::Min:
        case ir::AggregateFunction::Max:
            return best_ ? std::move(*best_) : Value();
        case ir::AggregateFunction::Collect: return Value(std::move(collected_));
        case ir::AggregateFunction::PercentileDisc:
        case ir::AggregateFunction::PercentileCont: {
            if (!aggregate_->second_arg) return messages::percentile_needs_second_argument();
            // With no value kept, the second argument is read against an empty row.
            if (!second_) second_ = eval::eval_expr(*aggregate_->second_arg, no_bindings(), ectx);
            if (!second_->ok()) return second_->error();
            return percentile_of(*aggregate_, numbers_, second_->value());
        }
        case ir::AggregateFunction::StDev: return std_dev_of(numbers_, false);
        case ir::AggregateFunction::StDevP: return std_dev_of(numbers_, true);
    }
    return messages::not_built("an unknown aggregate function");
}

}  // namespace quillmere::cypher::executor::breakers
