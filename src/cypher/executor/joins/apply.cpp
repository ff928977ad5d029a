// The correlated joins on slot records.
#include "cypher/executor/joins/apply.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/build.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/expand.h"
#include "cypher/executor/operator.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::joins {

namespace {

using record::Record;
using types::Value;

// The six keys an OPTIONAL MATCH sets to null for a variable it could not bind.
constexpr std::string_view kPaddedSuffixes[] = {"", ".__id", ".__labels", ".__src", ".__dst", ".__type"};

// The logical join an Apply runs.
const ir::LogicalOp& join_of(const physical::Op& op) {
    if (op.kind != physical::OpKind::Apply || op.argument == nullptr || op.inputs.size() != 2) {
        throw InternalError("an apply built from `" + std::string(op.logical->op_name()) + "`");
    }
    return *op.logical;
}

bool binds_node(const Value& value) { return value.if_i64() != nullptr || value.if_node() != nullptr; }

}  // namespace

Apply::Apply(OperatorPtr left, const physical::Op& op, storage::sqlite::Connection& conn,
             const executor::ExecContext& ctx, executor::QueryState& state)
    : left_(std::move(left)), right_plan_(op.inputs[1]), outer_join_(join_of(op).get_if<ir::LeftOuterJoin>()),
      unique_rels_(outer_join_ == nullptr && op.logical->get_if<ir::CorrelatedJoin>()->unique_rels),
      schema_(op.schema),
      conn_(conn), ctx_(ctx), state_(state), ectx_(executor::make_eval_context(conn, ctx, state)),
      argument_(std::make_unique<sources::ApplyArgument>(op.argument->schema)),
      left_is_prefix_(schema_.starts_with(left_->schema())), pending_memory_(&state.memory) {
    // Both are worked out over the whole joined layout, so only where they are used.
    if (!left_is_prefix_) left_map_ = slot_map(left_->schema(), schema_);
    if (unique_rels_) {
        relationships_.emplace(schema_, *op.layouts, std::string_view(),
                               op.outer != nullptr ? &op.outer->schema : nullptr,
                               op.outer != nullptr ? std::span<const std::string>(op.outer->rebound)
                                                   : std::span<const std::string>());
    }
    argument_->rebound = op.argument->rebound;
    if (argument_->schema.size() != left_->schema().size()) argument_map_ = slot_map(left_->schema(), argument_->schema);
    if (op.hop) {
        const physical::OptionalHop& hop = *op.hop;
        hop_argument_ = std::make_unique<sources::ApplyArgument>(hop.argument->schema);
        hop_ = std::make_unique<expansion::Expand>(std::make_unique<sources::Argument>(*hop_argument_), *hop.expand,
                                                   hop.schema, *hop.layouts, *hop.input_layouts, conn, ctx, state,
                                                   hop.needs);
        hop_source_ = *left_->schema().find(hop.expand->src);
    }
    if (outer_join_ != nullptr) {
        if (outer_join_->predicate) predicate_.emplace(*outer_join_->predicate, schema_, *op.layouts);
        for (const std::string& variable : outer_join_->optional_vars) {
            for (std::string_view suffix : kPaddedSuffixes) {
                if (const auto slot = schema_.find(variable + std::string(suffix))) padded_.push_back(*slot);
            }
        }
    }
}

Status Apply::open_right() {
    if (argument_map_.empty()) {
        argument_->current = &*left_record_;
    } else {
        argument_record_ = argument_->schema.fresh_record();
        copy_mapped(*left_record_, argument_map_, argument_record_);
        argument_->current = &argument_record_;
    }
    if (right_) {
        right_->rewind();
        return ok_status();
    }
    QM_ASSIGN_OR_RETURN(right_, build_pipeline(conn_, right_plan_, ctx_, state_, argument_.get()));
    if (right_map_.empty()) {
        // Names the left side holds keep the left value, so only the right side's own slots are copied. A right
        // side whose records begin with the argument's names (a part of the left's) is looked up past them only,
        // so building the map costs the right side's own names, not the whole record's.
        const record::RecordSchema& right_schema = right_->schema();
        const record::RecordSchema& left_schema = left_->schema();
        const std::size_t shared = right_schema.starts_with(argument_->schema) ? argument_->schema.size() : 0;
        right_map_.assign(right_schema.size(), std::nullopt);
        const std::span<const std::string> names = right_schema.names();
        for (std::size_t position = shared; position < names.size(); ++position) {
            if (!left_schema.contains(names[position])) right_map_[position] = schema_.find(names[position]);
        }
        // The right side's own names then sit where the join has them, and the prefix is the left's names.
        hands_on_ = left_is_prefix_ && argument_map_.empty() && argument_->schema == left_schema &&
                    right_schema == schema_;
    }
    return ok_status();
}

Record Apply::joined(Record& right) const {
    if (!hands_on_) {
        Record out = left_laid_out();
        copy_mapped(right, right_map_, out);
        return out;
    }
    const std::size_t width = left_->schema().size();
    if (right.size() < schema_.size() || left_record_->size() < width) {
        throw InternalError("slot record shorter than its schema");
    }
    // A name both sides hold keeps the left value, whatever the right side wrote there.
    std::copy_n(left_record_->begin(), width, right.begin());
    right.resize(schema_.size());
    return std::move(right);
}

void Apply::hold(std::vector<Record>& held, Record record, Status& over) {
    if (!over.ok()) return;
    over = pending_memory_.grow_values(record);
    if (over.ok()) {
        held.push_back(std::move(record));
        return;
    }
    held.clear();
    pending_memory_.reset();
}

Status Apply::join_untested() {
    rights_.clear();
    Status over = ok_status();
    if (hands_on_) {
        // Each right record becomes its joined record in place: nothing is copied but the left's names.
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> right, right_->next());
            if (!right) break;
            hold(rights_, joined(*right), over);
        }
        QM_TRY(over);
        pending_.swap(rights_);  // charged as they came; pending_ was empty
        if (outer_join_ == nullptr || !pending_.empty()) return ok_status();
        Record padded = take_left();
        for (const record::SlotId slot : padded_) padded[slot] = Value();
        pending_.push_back(std::move(padded));
        return ok_status();
    }
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> right, right_->next());
        if (!right) break;
        hold(rights_, std::move(*right), over);
    }
    QM_TRY(over);
    pending_memory_.reset();
    // The left record is not read again: the last joined record (or the padded one) is laid out over it.
    for (std::size_t at = 0; at < rights_.size(); ++at) {
        Record out = at + 1 < rights_.size() ? left_laid_out() : take_left();
        copy_mapped(rights_[at], right_map_, out);
        pending_.push_back(std::move(out));
    }
    rights_.clear();
    for (const Record& record : pending_) QM_TRY(pending_memory_.grow_values(record));
    if (outer_join_ == nullptr || !pending_.empty()) return ok_status();
    Record padded = take_left();
    for (const record::SlotId slot : padded_) padded[slot] = Value();
    pending_.push_back(std::move(padded));
    return ok_status();
}

Record Apply::take_left() {
    Record& left = *left_record_;
    if (left_is_prefix_) {
        const std::size_t width = left_->schema().size();
        if (left.size() < width) throw InternalError("slot record shorter than its schema");
        Record out = std::move(left);
        out.resize(width);  // nothing past the left's names is the joined record's
        out.resize(schema_.size());
        return out;
    }
    Record out = schema_.fresh_record();
    if (left.size() < left_map_.size()) throw InternalError("slot record shorter than its schema");
    for (std::size_t position = 0; position < left_map_.size(); ++position) {
        if (left_map_[position]) out[*left_map_[position]] = std::move(left[position]);
    }
    return out;
}

Record Apply::left_laid_out() const {
    if (left_is_prefix_) {
        const std::size_t width = left_->schema().size();
        if (left_record_->size() < width) throw InternalError("slot record shorter than its schema");
        Record out;
        out.reserve(schema_.size());
        out.assign(left_record_->begin(), left_record_->begin() + static_cast<std::ptrdiff_t>(width));
        out.resize(schema_.size());
        return out;
    }
    Record out = schema_.fresh_record();
    copy_mapped(*left_record_, left_map_, out);
    return out;
}

RowStep Apply::next() {
    while (next_pending_ == pending_.size()) {
        pending_.clear();
        pending_memory_.reset();
        next_pending_ = 0;
        QM_ASSIGN_OR_RETURN(left_record_, left_->next());
        if (!left_record_) return std::optional<Record>();
        QM_TRY(join_left());
        note_current();
    }
    return std::optional<Record>(std::move(pending_[next_pending_++]));
}

Status Apply::join_hop() {
    hop_argument_->current = &*left_record_;
    hop_->rewind();
    Status over = ok_status();
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> right, hop_->next());
        if (!right) break;
        if (predicate_) {
            QM_ASSIGN_OR_RETURN(const bool keep, predicate_->test_full(*right, ectx_));
            if (!keep) continue;
        }
        hold(pending_, std::move(*right), over);
    }
    QM_TRY(over);
    if (!pending_.empty()) return ok_status();
    const Value& source = (*left_record_)[hop_source_];
    if (binds_node(source)) {
        // A node with no row fails as the Scan re-reading it would; one with a relationship has its row.
        const types::NodeId id = source.if_node() != nullptr
                                     ? source.if_node()->id
                                     : types::NodeId(static_cast<std::uint64_t>(*source.if_i64()));
        const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
        QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                            storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
        if (!row) return types::GraphError::node_not_found(id);
    }
    Record padded = *left_record_;
    padded.resize(schema_.size());
    for (const record::SlotId slot : padded_) padded[slot] = Value();
    pending_.push_back(std::move(padded));
    return ok_status();
}

Status Apply::join_left() {
    if (hop_) {
        // A source bound to anything but a node or null takes the general path (the Scan's own rows).
        const Value& source = (*left_record_)[hop_source_];
        if (source.is_null() || binds_node(source)) return join_hop();
    }
    QM_TRY(open_right());
    if (!unique_rels_ && !predicate_) return join_untested();
    bool is_matched = false;
    Status over = ok_status();
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> right, right_->next());
        if (!right) break;
        // Each joined record is laid out from the left record once (no template copied again per record).
        Record out = joined(*right);
        // Only copied from: the right side may write its next record into it.
        if (!hands_on_) right_->take_back_unchanged(*right);
        if (unique_rels_) {
            relationships_->collect(out);
            if (relationships_->has_duplicate()) continue;
        }
        if (predicate_) {
            QM_ASSIGN_OR_RETURN(const bool keep, predicate_->test_full(out, ectx_));
            if (!keep) continue;
        }
        is_matched = true;
        hold(pending_, std::move(out), over);
    }
    QM_TRY(over);
    if (outer_join_ == nullptr || is_matched) return ok_status();
    Record padded = left_laid_out();
    for (const record::SlotId slot : padded_) padded[slot] = Value();
    pending_.push_back(std::move(padded));
    return ok_status();
}

void Apply::note_current() {
    if (!is_current_known_) return;
    const std::optional<std::uint64_t> left = left_->rows_current_as_of();
    if (left && *left == state_.writes.epoch() && (!current_as_of_ || *current_as_of_ == *left)) {
        current_as_of_ = left;
        return;
    }
    is_current_known_ = false;
    current_as_of_.reset();
}

void Apply::rewind() {
    current_as_of_.reset();
    is_current_known_ = true;
    pending_.clear();
    pending_memory_.reset();
    next_pending_ = 0;
    left_->rewind();
}

}  // namespace quillmere::cypher::executor::joins
