// The correlated joins on slot records.
#include "cypher/executor/iter_slot/join.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/iter_slot/build.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/iter_slot/expand.h"
#include "cypher/executor/subquery.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using types::Value;

// The six keys an OPTIONAL MATCH sets to null for a variable it could not bind.
constexpr std::string_view kPaddedSuffixes[] = {"", ".__id", ".__labels", ".__src", ".__dst", ".__type"};

const ir::LogicalOp& right_of(const ir::LogicalOp& op) {
    if (const auto* join = op.get_if<ir::CorrelatedJoin>()) return *join->right;
    if (const auto* join = op.get_if<ir::LeftOuterJoin>()) return *join->right;
    throw InternalError("a correlated join built from `" + std::string(op.op_name()) + "`");
}

const ir::LogicalOp& left_of(const ir::LogicalOp& op) {
    if (const auto* join = op.get_if<ir::CorrelatedJoin>()) return *join->left;
    if (const auto* join = op.get_if<ir::LeftOuterJoin>()) return *join->left;
    throw InternalError("a correlated join built from `" + std::string(op.op_name()) + "`");
}

// The planner names an unnamed relationship of a pattern with a path variable by its position in the pattern,
// and the unnamed ends of a shortest path alike, so an earlier clause's pattern may hold the same names: the left
// record's bindings of them are not the right side's.
constexpr std::string_view kPositionalRelPrefix = "_path_rel_";
constexpr std::string_view kUnnamedEnds[] = {"_sp_src", "_sp_dst"};

bool is_positional(std::string_view name) {
    if (name.starts_with(kPositionalRelPrefix)) return true;
    return std::any_of(std::begin(kUnnamedEnds), std::end(kUnnamedEnds), [name](std::string_view end) {
        return name.starts_with(end) && (name.size() == end.size() || name[end.size()] == '.');
    });
}

// The argument the right side sees: the left record's columns but the positional names'.
record_v2::RecordSchema argument_schema(const record_v2::RecordSchema& left) {
    record_v2::RecordSchema schema;
    for (const std::string& name : left.names()) {
        if (!is_positional(name)) schema.add(name);
    }
    return schema;
}

// The relationship variables of `argument` that the expansions of `right` name again: the right side's patterns
// bind them to what the argument holds, so each is one of their relationships like any they find.
std::vector<std::string> rebound_relationships(const ir::LogicalOp& right, const record_v2::RecordSchema& argument) {
    std::vector<std::string> rebound;
    std::vector<const ir::LogicalOp*> pending{&right};
    while (!pending.empty()) {
        const ir::LogicalOp& op = *pending.back();
        pending.pop_back();
        if (const auto* expand = op.get_if<ir::Expand>()) {
            const std::optional<std::string>& variable = expand->rel_variable;
            if (variable && argument.contains(*variable) &&
                std::find(rebound.begin(), rebound.end(), *variable) == rebound.end()) {
                rebound.push_back(*variable);
            }
        }
        for (const ir::LogicalOp* input : op.inputs()) pending.push_back(input);
    }
    return rebound;
}

// The hop a LeftOuterJoin's right side is when it can run straight over the left records (see ApplySlotIter):
// one hop from a node the left record binds, through a Scan of that node alone, to names the left does not hold.
const ir::Expand* optional_hop(const ir::LogicalOp& op, const record_v2::RecordSchema& left) {
    const auto* join = op.get_if<ir::LeftOuterJoin>();
    if (join == nullptr) return nullptr;
    const auto* expand = join->right->get_if<ir::Expand>();
    if (expand == nullptr || expand->var_length || !expand->rel_properties.empty()) return nullptr;
    const auto* scan = expand->input->get_if<ir::Scan>();
    if (scan == nullptr || scan->variable != expand->src || !scan->label.empty()) return nullptr;
    if (!left.contains(expand->src) || left.contains(expand->dst) || is_positional(expand->src) ||
        is_positional(expand->dst)) {
        return nullptr;
    }
    if (expand->rel_variable && (left.contains(*expand->rel_variable) || is_positional(*expand->rel_variable))) {
        return nullptr;
    }
    return expand;
}

bool binds_node(const Value& value) { return value.if_i64() != nullptr || value.if_node() != nullptr; }

}  // namespace

ApplySlotIter::ApplySlotIter(SlotIterPtr left, const ir::LogicalOp& op, record_v2::RecordSchema schema,
                             storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                             const schema_infer::PropertyRefs& refs, std::span<const ir::LogicalOp* const> above,
                             const ApplyArgument* outer)
    : left_(std::move(left)), right_op_(right_of(op)), outer_join_(op.get_if<ir::LeftOuterJoin>()),
      unique_rels_(outer_join_ == nullptr && op.get_if<ir::CorrelatedJoin>()->unique_rels),
      schema_(std::move(schema)),
      relationships_(schema_, {}, outer != nullptr ? &outer->schema : nullptr,
                     outer != nullptr ? std::span<const std::string>(outer->rebound) : std::span<const std::string>()),
      conn_(conn), ctx_(ctx), refs_(refs),
      ectx_(executor::subquery::make_eval_context(conn, ctx)),
      argument_(std::make_unique<ApplyArgument>(argument_schema(left_->schema()))),
      left_map_(slot_map(left_->schema(), schema_)), pending_memory_(&ctx.memory) {
    argument_->rebound = rebound_relationships(right_op_, argument_->schema);
    if (argument_->schema.size() != left_->schema().size()) argument_map_ = slot_map(left_->schema(), argument_->schema);
    if (const ir::Expand* hop = optional_hop(op, left_->schema())) {
        const ir::LogicalOp& hop_op = *outer_join_->right;
        const record_v2::RecordSchema* const input[] = {&left_->schema()};
        record_v2::RecordSchema hop_schema = schema_infer::infer_over_inputs(ctx.plan_memo, hop_op, input, refs);
        // Only where the hop's records are the join's own: a right side reading more of the node than the left
        // holds (a property only it names) keeps the re-read.
        if (hop_schema == schema_) {
            hop_argument_ = std::make_unique<ApplyArgument>(left_->schema());
            ExpandNeeds needs = expand_needs(*hop, above);
            if (outer_join_->predicate) note_read(*outer_join_->predicate, *hop, needs);
            needs.argument = &hop_argument_->schema;  // the left's relationships belong to earlier patterns
            hop_ = std::make_unique<ExpandSlotIter>(std::make_unique<ArgumentSlotIter>(*hop_argument_), *hop,
                                                    std::move(hop_schema), conn, ctx, std::move(needs));
            hop_source_ = *left_->schema().find(hop->src);
        }
    }
    if (outer_join_ != nullptr) {
        if (outer_join_->predicate) predicate_.emplace(*outer_join_->predicate, schema_);
        for (const std::string& variable : outer_join_->optional_vars) {
            for (std::string_view suffix : kPaddedSuffixes) {
                if (const auto slot = schema_.find(variable + std::string(suffix))) padded_.push_back(*slot);
            }
        }
    }
}

Status ApplySlotIter::open_right() {
    if (argument_map_.empty()) {
        argument_->current = &*left_record_;
    } else {
        argument_record_ = argument_->schema.fresh_record();
        copy_mapped(*left_record_, argument_map_, argument_record_);
        argument_->current = &argument_record_;
    }
    if (right_ && right_->rewind()) return ok_status();
    QM_ASSIGN_OR_RETURN(right_, build_slot_iter_inner(conn_, right_op_, ctx_, refs_, argument_.get()));
    if (right_map_.empty()) {
        // Names the left side holds keep the left value, so only the right side's own slots are copied.
        right_map_ = slot_map(right_->schema(), schema_);
        const record_v2::RecordSchema& left_schema = left_->schema();
        for (std::size_t position = 0; position < right_map_.size(); ++position) {
            if (left_schema.contains(right_->schema().names()[position])) right_map_[position].reset();
        }
    }
    return ok_status();
}

SlotStep ApplySlotIter::next_slot() {
    while (next_pending_ == pending_.size()) {
        pending_.clear();
        pending_memory_.reset();
        next_pending_ = 0;
        QM_ASSIGN_OR_RETURN(left_record_, left_->next_slot());
        if (!left_record_) return std::optional<Record>();
        QM_TRY(join_left());
    }
    return std::optional<Record>(std::move(pending_[next_pending_++]));
}

Status ApplySlotIter::join_hop() {
    hop_argument_->current = &*left_record_;
    if (!hop_->rewind()) throw InternalError("an optional hop that cannot rewind");
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> right, hop_->next_slot());
        if (!right) break;
        if (predicate_) {
            QM_ASSIGN_OR_RETURN(const bool keep, predicate_->test_full(*right, ectx_));
            if (!keep) continue;
        }
        pending_.push_back(std::move(*right));
    }
    for (const Record& record : pending_) QM_TRY(pending_memory_.grow(types::values_bytes(record)));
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
    for (const record_v2::SlotId slot : padded_) padded[slot] = Value();
    pending_.push_back(std::move(padded));
    return ok_status();
}

Status ApplySlotIter::join_left() {
    if (hop_) {
        // A source bound to anything but a node or null takes the general path (the Scan's own rows).
        const Value& source = (*left_record_)[hop_source_];
        if (source.is_null() || binds_node(source)) return join_hop();
    }
    Record base = schema_.fresh_record();
    copy_mapped(*left_record_, left_map_, base);
    QM_TRY(open_right());
    bool is_matched = false;
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> right, right_->next_slot());
        if (!right) break;
        Record out = base;
        copy_mapped(*right, right_map_, out);
        if (unique_rels_) {
            relationships_.collect(out);
            if (relationships_.has_duplicate()) continue;
        }
        if (predicate_) {
            QM_ASSIGN_OR_RETURN(const bool keep, predicate_->test_full(out, ectx_));
            if (!keep) continue;
        }
        is_matched = true;
        pending_.push_back(std::move(out));
    }
    // Charged once the right side is drained, so its own limits (the traversal work of its walks) speak first.
    for (const Record& record : pending_) QM_TRY(pending_memory_.grow(types::values_bytes(record)));
    if (outer_join_ == nullptr || is_matched) return ok_status();
    for (const record_v2::SlotId slot : padded_) base[slot] = Value();
    pending_.push_back(std::move(base));
    return ok_status();
}

bool ApplySlotIter::rewind() {
    pending_.clear();
    pending_memory_.reset();
    next_pending_ = 0;
    return left_->rewind();
}

Result<SlotIterPtr> build_correlated_join(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                          const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs,
                                          const ApplyArgument* argument,
                                          std::span<const ir::LogicalOp* const> above) {
    QM_ASSIGN_OR_RETURN(SlotIterPtr left, build_slot_iter_inner(conn, left_of(op), ctx, refs, argument));
    record_v2::RecordSchema schema = schema_infer::infer_with_props(ctx.plan_memo, op, refs);
    if (argument != nullptr) {
        // The left records carry the outer argument's columns; so do the joined ones.
        record_v2::RecordSchema widened = argument->schema;
        for (const std::string& name : schema.names()) widened.add(name);
        for (const std::string& name : left->schema().names()) widened.add(name);
        schema = std::move(widened);
    }
    return SlotIterPtr(
        std::make_unique<ApplySlotIter>(std::move(left), op, std::move(schema), conn, ctx, refs, above, argument));
}

}  // namespace quillmere::cypher::iter_slot
