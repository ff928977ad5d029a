// The MERGE operator on slot records: the pattern's properties evaluated by bound expressions, the node search
// through the property index when one covers the pattern's keys, the creation, the items, and the records bound.
#include "cypher/executor/writes/merge.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "cypher/eval/comparison.h"
#include "cypher/executor/build.h"
#include "cypher/executor/context.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/argument.h"
#include "cypher/executor/writes/merge_search.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_target.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/input_reads.h"
#include "cypher/planner/subplans.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/edge.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/names.h"
#include "storage/node/node.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::writes {

namespace {

namespace kv = storage::kv;
using record::Record;
using types::Value;

[[noreturn]] void unreachable_shape() {
    throw InternalError("internal error: entered unreachable code: MERGE pattern validated at plan time");
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether a search of index entries from `prefix` up to its bound (all from it when it has none) reads one of
// `keys` (each entry key's bytes as chars, which order as the bytes do): the first key from `prefix` on begins
// with it, or there is one and no bound.
bool range_meets(const std::set<std::string, std::less<>>& keys, const storage::index::KeyBytes& prefix) {
    const std::string_view from = as_chars(prefix);
    const auto first = keys.lower_bound(from);
    if (first == keys.end()) return false;
    if (!kv::prefix_upper_bound(prefix)) return true;
    return std::string_view(*first).starts_with(from);
}

std::optional<types::NodeId> bound_id(const RowNode& end) {
    if (end.state != RowNode::State::Node) return std::nullopt;
    return end.id;
}

std::atomic<std::uint64_t> searches_built{0};

// Whether `=` finds each value of `properties` in the store: not for a NaN, nor a list holding one or a null,
// which MERGE still matches by their very values.
bool is_found_by_equality(const types::PropertyMap& properties) {
    return std::all_of(properties.begin(), properties.end(), [](const auto& entry) {
        const Value equal = eval::comparison::values_equal(entry.second, entry.second);
        const bool* truth = equal.if_bool();
        return truth != nullptr && *truth;
    });
}

// The node a row of the search found under `slot` (its record::kEntityKey column: the physical step has the search
// carry every entity it finds whole), moved out of the row.
types::Node found_node(Record& row, std::optional<record::SlotId> slot) {
    if (slot) {
        if (types::Node* held = row[*slot].mutable_node()) return std::move(*held);
    }
    throw InternalError("a row of MERGE's search without the node it found");
}

// The relationship a row of the search found under `slot`, as found_node, with its properties.
std::pair<EdgeAddress, types::PropertyMap> found_edge(Record& row, std::optional<record::SlotId> slot) {
    if (slot) {
        if (types::Edge* held = row[*slot].mutable_edge(); held != nullptr && held->seq) {
            return {EdgeAddress{held->src, held->dst, std::move(held->label), static_cast<std::uint64_t>(*held->seq)},
                    std::move(held->properties)};
        }
    }
    throw InternalError("a row of MERGE's search without the relationship it found");
}

// The single-key index lookup of `variable` in `plan`'s tree: the key it searches by, else none.
std::optional<std::string> index_key_of(const ir::LogicalOp& plan, std::string_view variable) {
    std::optional<std::string> key;
    planner::subplans::for_each_operator(plan, [&](const ir::LogicalOp& op) {
        const auto* lookup = op.get_if<ir::IndexLookup>();
        if (lookup != nullptr && lookup->variable == variable && lookup->keys.size() == 1) {
            key = lookup->keys.front().first;
        }
    });
    return key;
}

}  // namespace

// One of MERGE's searches: its planned pipeline, run as the right side of an apply over an argument record holding
// the input record's columns of the variables it reads and the key values MERGE evaluated.
struct MergeSearch {
    const physical::SubplanPlan* planned = nullptr;
    std::unique_ptr<sources::ApplyArgument> argument;  // at a fixed address: the tree's leaves point at it
    Record record;                                     // the argument record
    std::vector<std::pair<record::SlotId, record::SlotId>> copies;  // input slot, argument slot
    struct Key {
        std::size_t element;
        std::size_t position;
        record::SlotId slot;
    };
    std::vector<Key> keys;  // the argument slots of the values MERGE hands in
    OperatorPtr tree;
    // The whole entities in the tree's rows (found_node), of the elements the input does not bind.
    std::optional<record::SlotId> first, rel, last;
    std::optional<std::string> indexed_key;      // the key the node form's search reads an index of
};

std::uint64_t merge_searches_built() { return searches_built.load(std::memory_order_relaxed); }

Result<OperatorPtr> build_merge(storage::sqlite::Connection& conn, const physical::Op& op, OperatorPtr input,
                                const executor::ExecContext& ctx, executor::QueryState& state) {
    const ir::LogicalOp& logical = *op.logical;
    const auto& merge = *logical.get_if<ir::Merge>();
    Merge::Spec spec{&merge.pattern, merge.on_create,   merge.on_match, merge.merges_first_match, merge.rows_dropped,
                     planner::input_reads(*merge.input), nullptr,      nullptr};
    for (const physical::SubplanPlan& planned : op.subplans) {
        if (planned.logical->form == ir::Subplan::Form::Match) spec.match = &planned;
        if (planned.logical->form == ir::Subplan::Form::WideMatch) spec.wide_match = &planned;
    }
    if (spec.match == nullptr) throw InternalError("a MERGE operator planned without its search");
    return OperatorPtr(std::make_unique<Merge>(std::move(input), spec, op.schema, conn, ctx, state));
}

Merge::Merge(OperatorPtr input, const Spec& spec, record::RecordSchema schema,
             storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
             executor::QueryState& state)
    : input_(std::move(input)), spec_(spec), schema_(std::move(schema)), conn_(conn), ctx_(ctx), state_(state),
      writes_(state.writes), memory_(state.memory), input_layout_(input_->schema()),
      input_refresh_(input_->schema(), state),
      refresh_(schema_, state), ectx_(executor::make_eval_context(conn, ctx, state)),
      input_map_(slot_map(input_->schema(), schema_)), on_create_(spec.on_create, schema_),
      on_match_(spec.on_match, schema_), held_(&state.memory) {
    if (spec_.pattern->path_variable) path_slot_ = schema_.find(*spec_.pattern->path_variable);
}

Merge::~Merge() = default;

Status Merge::start() {
    // The whole input first, unless it streams: nothing created here may feed it.
    streams_ = spec_.is_drained_root &&
               (spec_.input_reads == planner::InputReads::Nothing ||
                (spec_.input_reads == planner::InputReads::Nodes && changes_relationships_only()));
    if (!streams_) {
        inputs_since_ = writes_.epoch();
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) break;
            QM_TRY(held_.grow_values(*record));
            inputs_.push_back(std::move(*record));
        }
        // An input that says how current its records are spares re-reading what the operators below it already
        // brought up to date (in a chain of writing clauses, every entity of every clause before).
        inputs_since_ = input_->rows_current_as_of().value_or(inputs_since_);
    }
    if (Status shape = is_shape_settled_ ? ok_status() : settle_shape(); !shape.ok()) {
        // The input's errors come before the shape's.
        while (streams_) {
            QM_ASSIGN_OR_RETURN(const std::optional<Record> record, input_->next());
            if (!record) break;
        }
        return shape;
    }
    is_shape_settled_ = true;
    if (spec_.is_drained_root) return ok_status();
    // Below the root every record is merged now: a clause above that stops early still sees the clause done.
    while (true) {
        QM_ASSIGN_OR_RETURN(const std::optional<Record> in, next_input());
        if (!in) break;
        const std::size_t from = pending_.size();
        QM_TRY(merge_record(*in));
        for (std::size_t at = from; at < pending_.size(); ++at) QM_TRY(held_.grow_values(pending_[at]));
    }
    QM_TRY(finish_writes());
    // Each record is handed on as the store holds its entities after the last record's merge.
    for (std::size_t at = 0; at < pending_.size(); ++at) {
        QM_ASSIGN_OR_RETURN(pending_since_[at], refresh_.refresh(conn_, pending_[at], pending_since_[at]));
    }
    current_as_of_ = writes_.epoch();
    return ok_status();
}

Status Merge::finish_writes() {
    if (!creator_) return ok_status();
    QM_TRY(write_held());
    return creator_->flush();
}

RowStep Merge::next_input() {
    if (streams_) return input_->next();
    if (next_input_ == inputs_.size()) {
        inputs_.clear();
        next_input_ = 0;
        return std::optional<Record>();
    }
    Record& in = inputs_[next_input_++];
    held_.shrink_values(in);
    // The record was read before the merges of the records before it, which it reads as they left the store.
    QM_TRY(input_refresh_.refresh(conn_, in, inputs_since_));
    return std::optional<Record>(std::move(in));
}

bool Merge::changes_relationships_only() const {
    const std::vector<ast::PatternElement>& elements = spec_.pattern->elements;
    if (elements.size() != 3) return false;
    const auto* first = elements[0].get_if<ast::NodePattern>();
    const auto* rel = elements[1].get_if<ast::RelPattern>();
    const auto* last = elements[2].get_if<ast::NodePattern>();
    if (first == nullptr || rel == nullptr || last == nullptr) return false;
    const auto is_bound = [this](const std::optional<std::string>& variable) {
        return variable && input_->schema().find(*variable).has_value();
    };
    if (!is_bound(first->variable) || !is_bound(last->variable)) return false;
    if (!rel->variable) return on_create_.empty() && on_match_.empty();
    return on_create_.changes_properties_of(*rel->variable) && on_match_.changes_properties_of(*rel->variable);
}

Status Merge::settle_shape() {
    const std::vector<ast::PatternElement>& elements = spec_.pattern->elements;
    const auto bind_properties = [this](const ast::PropertyMap& properties, BoundProperties& bound) {
        for (const auto& [key, expression] : properties) bound.emplace_back(key, BoundExpr(expression, input_->schema()));
    };
    const auto slots_of = [this](const std::optional<std::string>& variable) {
        return variable ? std::optional<EntitySlots>(std::in_place, schema_, *variable) : std::nullopt;
    };
    if (elements.size() == 1) {
        first_ = elements.front().get_if<ast::NodePattern>();
        if (first_ == nullptr) {
            if (spec_.merges_first_match) unreachable_shape();
            return executor::messages::merge_expected_node_pattern();
        }
        bind_properties(first_->properties, properties_[0]);
        first_slots_ = slots_of(first_->variable);
        is_create_folded_ = first_->variable && on_create_.sets_properties_from_record(*first_->variable);
        if (spec_.is_drained_root) {
            creator_.emplace(conn_);
            const bool is_pattern_local =
                std::all_of(first_->properties.begin(), first_->properties.end(),
                            [](const auto& entry) { return is_record_local(entry.second, {}); });
            const bool are_matches_local =
                on_match_.empty() || (first_->variable && on_match_.sets_properties_locally(*first_->variable));
            may_hold_ = is_pattern_local && (on_create_.empty() || is_create_folded_) && are_matches_local;
        }
        return ok_status();
    }
    if (elements.size() != 3) {
        if (spec_.merges_first_match) unreachable_shape();
        return executor::messages::merge_pattern_shape();
    }
    first_ = elements[0].get_if<ast::NodePattern>();
    rel_ = elements[1].get_if<ast::RelPattern>();
    last_ = elements[2].get_if<ast::NodePattern>();
    if (spec_.merges_first_match) {
        if (first_ == nullptr || rel_ == nullptr || last_ == nullptr) unreachable_shape();
        if (rel_->rel_types.size() != 1 || rel_->var_length) unreachable_shape();
    } else {
        if (first_ == nullptr) return executor::messages::merge_expected_node_pattern();
        if (rel_ == nullptr) return executor::messages::merge_expected_relationship_pattern();
        if (last_ == nullptr) return executor::messages::merge_expected_node_pattern();
        if (!first_->variable) return executor::messages::merge_source_without_variable();
        if (!last_->variable) return executor::messages::merge_target_without_variable();
        first_in_ = record::variable_layout(input_->schema(), *first_->variable);
        last_in_ = record::variable_layout(input_->schema(), *last_->variable);
    }
    bind_properties(first_->properties, properties_[0]);
    bind_properties(rel_->properties, properties_[1]);
    bind_properties(last_->properties, properties_[2]);
    first_slots_ = slots_of(first_->variable);
    last_slots_ = slots_of(last_->variable);
    rel_slots_ = slots_of(rel_->variable);
    return ok_status();
}

void Merge::rewind() {
    is_started_ = false;
    current_as_of_.reset();
    inputs_.clear();
    next_input_ = 0;
    pending_.clear();
    pending_since_.clear();
    next_pending_ = 0;
    held_.reset();
    input_->rewind();
}

RowStep Merge::next() {
    if (!is_started_) {
        is_started_ = true;
        QM_TRY(start());
    }
    while (true) {
        if (next_pending_ < pending_.size()) return std::optional<Record>(std::move(pending_[next_pending_++]));
        pending_.clear();
        pending_since_.clear();
        next_pending_ = 0;
        if (!spec_.is_drained_root) {
            // Every record was merged at the start and has been handed on.
            held_.reset();
            return std::optional<Record>{};
        }
        QM_ASSIGN_OR_RETURN(const std::optional<Record> in, next_input());
        if (!in) {
            QM_TRY(finish_writes());
            return std::optional<Record>{};
        }
        QM_TRY(merge_record(*in));
        // At the root of a writing plan the records are dropped unread: one empty record per input record keeps
        // the pulls, and what polls between them, as many as the input.
        if (pending_.empty()) return std::optional<Record>(Record());
    }
}

Status Merge::merge_record(const Record& in) {
    return rel_ == nullptr ? merge_node(in) : merge_relationship(in);
}

void Merge::push_pending(Record record) {
    pending_.push_back(std::move(record));
    pending_since_.push_back(writes_.epoch());
}

Result<types::PropertyMap> Merge::evaluate(std::size_t element, const Record& in) {
    BoundProperties& properties = properties_[element];
    std::vector<Value>& values = evaluated_[element];
    values.clear();
    types::PropertyMap out;
    out.reserve(properties.size());
    for (auto& [key, expression] : properties) {
        QM_ASSIGN_OR_RETURN(Value value, expression.evaluate(in, ectx_));
        if (value.is_null()) return executor::messages::merge_null_property();
        values.push_back(value);
        out.insert_or_assign(key, std::move(value));
    }
    return out;
}

Result<MergeSearch*> Merge::open_search(const Record& in, bool is_wide) {
    std::unique_ptr<MergeSearch>& search = is_wide ? wide_search_ : search_;
    if (!search) {
        const physical::SubplanPlan* planned = is_wide ? spec_.wide_match : spec_.match;
        // The planner gives a pattern whose maps may hold such values its wide search.
        if (planned == nullptr) throw InternalError("MERGE's search for values `=` cannot find was not planned");
        if (planned->logical->error) return *planned->logical->error;
        if (planned->pipeline == nullptr) unreachable_shape();
        search = std::make_unique<MergeSearch>();
        search->planned = planned;
        const record::RecordSchema& schema = planned->argument->schema;
        const record::RecordSchema& input = input_->schema();
        for (std::size_t slot = 0; slot < input.size(); ++slot) {
            if (const std::optional<record::SlotId> to = schema.find(input.names()[slot])) {
                search->copies.emplace_back(record::to_slot_id(slot), *to);
            }
        }
        for (std::size_t element = 0; element < properties_.size(); ++element) {
            for (std::size_t position = 0; position < properties_[element].size(); ++position) {
                const std::string name = planner::subplans::merge_key_variable(element, position);
                if (const std::optional<record::SlotId> slot = schema.find(name)) {
                    search->keys.push_back(MergeSearch::Key{element, position, *slot});
                }
            }
        }
        search->record = schema.fresh_record();
        search->argument = std::make_unique<sources::ApplyArgument>(schema);
        search->argument->rebound = planned->argument->rebound;
    }
    for (const auto& [from, to] : search->copies) search->record[to] = in[from];
    for (const MergeSearch::Key& key : search->keys) {
        // An element the record binds is not evaluated; its key slot is never read then.
        const std::vector<Value>& values = evaluated_[key.element];
        search->record[key.slot] = key.position < values.size() ? values[key.position] : Value();
    }
    search->argument->current = &search->record;
    if (search->tree) {
        search->tree->rewind();
        return search.get();
    }
    QM_ASSIGN_OR_RETURN(search->tree, build_pipeline(conn_, *search->planned->pipeline, ctx_, state_,
                                                     search->argument.get()));
    searches_built.fetch_add(1, std::memory_order_relaxed);
    // The layouts the plan worked out for the tree's records, where it holds them.
    const std::shared_ptr<const record::VariableLayouts>& layouts = search->planned->pipeline->ops.back().layouts;
    const record::RecordSchema& found = search->tree->schema();
    const auto slots_of = [&](const auto* element, std::size_t at) -> std::optional<record::SlotId> {
        if (element == nullptr) return std::nullopt;
        const std::string name = element->variable
                                     ? *element->variable
                                     : std::string(planner::subplans::kMergeElement) + std::to_string(at);
        if (input_->schema().find(name)) return std::nullopt;
        return layouts ? layouts->of(name).entity : record::variable_layout(found, name).entity;
    };
    search->first = slots_of(first_, 0);
    search->rel = slots_of(rel_, 1);
    search->last = slots_of(last_, 2);
    if (rel_ == nullptr) {
        const std::string name = first_->variable ? *first_->variable : std::string(planner::subplans::kMergeElement) + "0";
        search->indexed_key = index_key_of(*search->planned->logical->plan, name);
    }
    return search.get();
}

Result<std::vector<types::Node>> Merge::find_nodes(const Record& in, const types::PropertyMap& properties) {
    const bool is_first = search_ == nullptr;
    QM_ASSIGN_OR_RETURN(MergeSearch* const search, open_search(in, !is_found_by_equality(properties)));
    if (is_first && search == search_.get() && may_hold_ && search->indexed_key &&
        properties.find(*search->indexed_key) != nullptr) {
        creator_->hold_rows();
        creator_->hold_entries();
        is_holding_ = true;
    }
    if (!held_keys_.empty()) {
        if (search != search_.get()) {
            // The search without the property maps may meet any held node.
            QM_TRY(write_held());
        } else {
            // The search reads the entries from the encoded value up to its bound, or all from it when it has none.
            prefix_.clear();
            QM_TRY(storage::encoding::encode_value(*properties.find(*search_->indexed_key), prefix_));
            if (range_meets(held_keys_, prefix_)) QM_TRY(write_held());
        }
    }
    std::vector<types::Node> found;
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> row, search->tree->next());
        if (!row) break;
        types::Node node = found_node(*row, search->first);
        // The search compares as `=` does; MERGE finds only the very values (1 is not 1.0).
        if (node_matches(node, first_->labels, properties)) found.push_back(std::move(node));
    }
    std::sort(found.begin(), found.end(), [](const types::Node& a, const types::Node& b) { return a.id < b.id; });
    return found;
}

Result<std::vector<PatternMatch>> Merge::find_relationships(
    const Record& in, std::optional<types::NodeId> first_bound, std::optional<types::NodeId> last_bound,
    const PatternProperties& properties) {
    // Each map on its own: the ends and the relationship may share a key.
    const bool is_wide = !is_found_by_equality(properties.first) || !is_found_by_equality(properties.rel) ||
                         !is_found_by_equality(properties.last);
    QM_ASSIGN_OR_RETURN(MergeSearch* const search, open_search(in, is_wide));
    const bool is_loop = is_loop_pattern(*first_, *last_);
    std::vector<PatternMatch> matches;
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> row, search->tree->next());
        if (!row) break;
        auto edge = found_edge(*row, search->rel);
        if (!holds_every_pair(edge.second, properties.rel)) continue;
        PatternMatch match{types::NodeId(0), types::NodeId(0), std::move(edge.first)};
        if (first_bound) {
            match.first = *first_bound;
        } else {
            const types::Node node = found_node(*row, search->first);
            if (!node_matches(node, first_->labels, properties.first)) continue;
            match.first = node.id;
        }
        if (is_loop) {
            match.last = match.first;
        } else if (last_bound) {
            match.last = *last_bound;
        } else {
            const types::Node node = found_node(*row, search->last);
            if (!node_matches(node, last_->labels, properties.last)) continue;
            match.last = node.id;
        }
        matches.push_back(std::move(match));
    }
    // One order whichever node the search starts from, which a first clause's choice of its first match and the
    // records follow: by the ends in written order, then a relationship leaving the first end before one reaching
    // it, then as stored.
    std::sort(matches.begin(), matches.end(), [](const PatternMatch& a, const PatternMatch& b) {
        return std::tuple(a.first, a.last, a.edge.src != a.first, a.edge.seq) <
               std::tuple(b.first, b.last, b.edge.src != b.first, b.edge.seq);
    });
    return matches;
}

Result<types::Node> Merge::create_node(types::PropertyMap properties) {
    if (!creator_) return create_indexed_node(conn_, first_->labels, std::move(properties));
    QM_ASSIGN_OR_RETURN(types::Node node, creator_->create(first_->labels, std::move(properties)));
    if (is_holding_) {
        if (const Value* value = node.properties.find(*search_->indexed_key)) {
            prefix_.clear();
            QM_TRY(storage::encoding::encode_value(*value, prefix_));
            const kv::Be64 id_bytes = kv::encode_be64(node.id.value);
            prefix_.insert(prefix_.end(), id_bytes.begin(), id_bytes.end());
            held_keys_.emplace(as_chars(prefix_));
        }
        if (creator_->held_rows() == storage::node::NodeCreator::kHeldRows) QM_TRY(write_held());
    }
    return node;
}

Status Merge::write_held() {
    if (creator_) QM_TRY(creator_->write_held());
    held_keys_.clear();
    return ok_status();
}

Result<types::Node> Merge::bind_stored_node(types::NodeId id, std::optional<types::Node>& known,
                                            const std::optional<EntitySlots>& slots, Record& record) {
    types::Node node;
    if (known && known->id == id) {
        node = std::move(*known);
    } else {
        QM_ASSIGN_OR_RETURN(node, storage::node::get_node(conn_, id));
    }
    if (slots) slots->bind_node(node, record);
    return node;
}

Status Merge::merge_node(const Record& in) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, evaluate(0, in));
    QM_ASSIGN_OR_RETURN(std::vector<types::Node> matches, find_nodes(in, properties));
    const bool was_created = matches.empty();
    // The items of every match of the record work on one record, so a later match's items see earlier writes.
    Record work = schema_.fresh_record();
    copy_mapped(in, input_map_, work);
    ItemWrites item_writes{writes_, memory_, refresh_, writes_.epoch()};
    const bool is_folded = was_created && is_create_folded_;
    if (is_folded) {
        // The names the creation checks come first, as when the items run on the stored node.
        for (const std::string& label : first_->labels) QM_TRY(storage::validate_name(label));
        for (const auto& entry : properties) QM_TRY(storage::validate_name(entry.first));
        QM_TRY(on_create_.apply_to_properties(properties, work, ectx_));
    }
    if (was_created) {
        QM_ASSIGN_OR_RETURN(types::Node created, create_node(std::move(properties)));
        matches.push_back(std::move(created));
    } else if (spec_.merges_first_match) {
        matches.resize(1);  // the lowest id
    }
    const std::string_view variable =
        first_->variable ? std::string_view(*first_->variable) : kDefaultVariable;
    MergeItems& items = was_created ? on_create_ : on_match_;
    const bool runs_items = !is_folded && !items.empty();
    for (std::size_t at = 0; at < matches.size(); ++at) {
        types::Node& match = matches[at];
        const types::NodeId id = match.id;
        // At the root of a writing plan the records are dropped unread: the node is bound for the items alone.
        if (first_slots_ && (runs_items || !spec_.is_drained_root)) first_slots_->bind_node(match, work);
        std::optional<types::Node> known(std::move(match));
        if (runs_items) QM_TRY(items.apply(conn_, MergedTarget{variable, id}, known, work, ectx_, item_writes));
        if (spec_.is_drained_root) continue;
        // The last match's record is the working one itself.
        Record out = at + 1 == matches.size() ? std::move(work) : work;
        QM_ASSIGN_OR_RETURN(types::Node now, bind_stored_node(id, known, first_slots_, out));
        if (path_slot_) out[*path_slot_] = Value(types::PathValue::single(std::move(now)));
        push_pending(std::move(out));
    }
    return ok_status();
}

Status Merge::merge_relationship(const Record& in) {
    std::optional<types::NodeId> first_bound;
    std::optional<types::NodeId> last_bound;
    if (!spec_.merges_first_match) {
        // Each end the record binds is a node, or null, which leaves the record out (OPTIONAL MATCH bound nothing)
        // and writes nothing for it; an end it does not bind is searched for or created; any other value fails.
        QM_ASSIGN_OR_RETURN(const RowNode first_end, resolve_pattern_node(input_layout_, first_in_, in));
        QM_ASSIGN_OR_RETURN(const RowNode last_end, resolve_pattern_node(input_layout_, last_in_, in));
        using State = RowNode::State;
        if (first_end.state == State::Null || last_end.state == State::Null) return ok_status();
        first_bound = bound_id(first_end);
        last_bound = bound_id(last_end);
    }
    const bool is_loop = is_loop_pattern(*first_, *last_);
    // Every map is evaluated (a null value refused) before anything is read or written; a bound end's is not.
    PatternProperties properties;
    if (!first_bound) {
        QM_ASSIGN_OR_RETURN(properties.first, evaluate(0, in));
    }
    if (!last_bound && !(is_loop && first_bound)) {
        QM_ASSIGN_OR_RETURN(properties.last, evaluate(2, in));
    }
    QM_ASSIGN_OR_RETURN(properties.rel, evaluate(1, in));
    struct {
        std::vector<PatternMatch> matches;
        bool was_created = false;
    } merged;
    QM_ASSIGN_OR_RETURN(merged.matches, find_relationships(in, first_bound, last_bound, properties));
    if (merged.matches.empty()) {
        merged.was_created = true;
        QM_ASSIGN_OR_RETURN(PatternMatch created,
                            create_relationship_pattern(conn_, *first_, *rel_, *last_, first_bound, last_bound,
                                                        std::move(properties)));
        merged.matches.push_back(std::move(created));
    } else if (spec_.merges_first_match) {
        merged.matches.resize(1);  // of several matches the first is the one merged
    }
    MergeItems& items = merged.was_created ? on_create_ : on_match_;
    const std::optional<std::string_view> variable =
        rel_->variable ? std::optional<std::string_view>(*rel_->variable) : std::nullopt;
    Record work = schema_.fresh_record();
    copy_mapped(in, input_map_, work);
    ItemWrites item_writes{writes_, memory_, refresh_, writes_.epoch()};
    for (std::size_t at = 0; at < merged.matches.size(); ++at) {
        const PatternMatch& match = merged.matches[at];
        // The ends the record did not bind are the ones this match found or created.
        std::optional<types::Node> known;
        if (!first_bound) QM_TRY(bind_stored_node(match.first, known, first_slots_, work));
        if (!last_bound && !is_loop) QM_TRY(bind_stored_node(match.last, known, last_slots_, work));
        // The items keep `work` current, so the next match's items and the later clauses see their writes.
        QM_TRY(items.apply(conn_, MergedTarget{variable, match.edge}, known, work, ectx_, item_writes));
        Record out = at + 1 == merged.matches.size() ? std::move(work) : work;
        QM_ASSIGN_OR_RETURN(types::Node first_now, storage::node::get_node(conn_, match.first));
        QM_ASSIGN_OR_RETURN(types::Node last_now, storage::node::get_node(conn_, match.last));
        const EdgeAddress& edge = match.edge;
        QM_ASSIGN_OR_RETURN(types::PropertyMap edge_properties,
                            storage::edge::get_edge_properties_at(conn_, edge.src, edge.dst, edge.type, edge.seq));
        types::Edge now{edge.src, edge.dst, edge.type, std::move(edge_properties), static_cast<std::int64_t>(edge.seq)};
        if (rel_slots_) rel_slots_->bind_edge(now, out);
        if (path_slot_) {
            types::PathValue path;
            path.nodes = {std::move(first_now), std::move(last_now)};
            path.edges.push_back(std::move(now));
            out[*path_slot_] = Value(std::move(path));
        }
        push_pending(std::move(out));
    }
    return ok_status();
}

}  // namespace quillmere::cypher::executor::writes
