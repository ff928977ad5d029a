// The slot expansion: what the operators above need, the bindings an input record already holds, and the two
// walks (one hop per cursor entry; a depth-first walk whose stack holds (node, step) pairs, one node's
// relationships read at a time).
#include "cypher/executor/expansion/expand.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/bound_node.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/bound_relationships.h"
#include "cypher/executor/expansion/hop_reader.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/node_cache.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/executor/subquery.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/step_arena.h"
#include "storage/edge/traversal.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using ast::ExprKind;
using record::Record;
using record::RecordSchema;
using record::SlotId;
using storage::edge::AdjacencyCursor;
using storage::edge::AdjacentEdge;
using storage::edge::EdgeListing;
using storage::edge::kNoStep;
using storage::edge::Step;
using sources::BoundRelationship;
using sources::walk_binding;
using types::NodeId;
using types::Value;

// ---- bindings the input holds ----

Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

const Value* slot_value(const Record& record, std::optional<SlotId> slot) {
    return slot ? &record[*slot] : nullptr;
}

// The layout of a variable the records do not hold.
const record::VariableLayout& no_layout() {
    static const record::VariableLayout none;
    return none;
}


}  // namespace

struct Expand::State {
    State(const RecordSchema& in, const record::VariableLayouts& in_layouts, const record::VariableLayouts& out_layouts,
          const ir::Expand& expand, storage::sqlite::Connection& c, const executor::ExecContext& ctx,
          executor::QueryState& state, ExpandNeeds wanted)
        : op(expand), conn(c), work(state.work_budget()), needs(std::move(wanted)),
          src_in(in, in_layouts.of(expand.src)),
          dst_in(in, in_layouts.of(needs.into.empty() ? expand.dst : needs.into)),
          dst_out(out_layouts.of(expand.dst)), ectx(executor::make_eval_context(c, ctx, state)),
          taken(in, in_layouts, expand.rel_variable ? std::string_view(*expand.rel_variable) : std::string_view(),
                needs.argument, needs.rebound, expand.distinct_from ? &*expand.distinct_from : nullptr),
          hop(c, needs.read, expand.rel_variable ? EdgeListing::EachWay : EdgeListing::Neighbours),
          cursor(c, EdgeListing::Joined) {
        dst_id_in = in_layouts.of(op.dst).id;
        dst_cache.start_over_with(&state.runs);
        // The schema may name the destination's label slots although nothing above reads them.
        if (!needs.node_labels) dst_out.leave_label_slots();
        reads_node = needs.node_labels || dst_out.names_properties();
        if (op.rel_variable) {
            rel_in = &in_layouts.of(*op.rel_variable);
            rel_out = &out_layouts.of(*op.rel_variable);
            if (needs.hop_relationship && (!rel_out->properties.empty() || rel_out->entity)) hop.carry_properties();
        }
        if (!needs.reads_every_input) choose_handed_on(in);
        for (const std::string& type : op.rel_types) given_type_ids.push_back(intern(type));
        // The input reaches the same sources many times over (the middle node of a two-hop pattern).
        if (op.var_length) {
            cursor.keep_rows();
        } else {
            hop.keep_rows();
        }
    }

    // The input slots the operators above read, in `handed_on`: those named, or whose variable is, and every
    // slot of the destination and the relationship.
    void choose_handed_on(const RecordSchema& in) {
        is_handing_on_all = false;
        const auto is_read = [&](std::string_view name) {
            return name == op.dst || (op.rel_variable && name == *op.rel_variable) ||
                   std::find(needs.read_names.begin(), needs.read_names.end(), name) != needs.read_names.end();
        };
        const std::span<const std::string> names = in.names();
        for (std::size_t position = 0; position < names.size(); ++position) {
            const std::string_view name = names[position];
            if (is_read(name) || is_read(name.substr(0, name.find('.')))) {
                handed_on.push_back(record::to_slot_id(position));
            }
        }
    }

    std::uint32_t intern(std::string_view type) {
        const auto found = type_ids.find(type);
        if (found != type_ids.end()) return found->second;
        const auto number = static_cast<std::uint32_t>(type_names.size());
        type_names.emplace_back(type);
        type_ids.emplace(std::string(type), number);
        return number;
    }

    // Splits a walk's inline properties into the literal ones, fixed for the run, and those evaluated per row.
    Status prepare_filter() {
        is_prepared = true;
        if (!op.var_length) return ok_status();
        for (const auto& [key, expr] : op.rel_properties) {
            if (expr.kind.get_if<ExprKind::Literal>() == nullptr) {
                per_row_filter.emplace_back(key, &expr);
                continue;
            }
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(expr, no_bindings(), ectx));
            if (value.is_null()) matches_nothing = true;
            literal_filter.insert_or_assign(key, std::move(value));
        }
        return ok_status();
    }

    BoundRelationship bound_hop(const Record& record) const {
        if (!rel_in->own) return BoundRelationship{};
        return sources::bound_single_hop(&record[*rel_in->own], slot_value(record, rel_in->src),
                                         slot_value(record, rel_in->dst), slot_value(record, rel_in->type),
                                         slot_value(record, rel_in->seq));
    }

    BoundRelationship bound_walk(const Record& record) const {
        if (!rel_in->own) return BoundRelationship{};
        return sources::bound_walk(&record[*rel_in->own]);
    }

    bool is_taken(std::string_view type, NodeId src, NodeId dst, std::uint64_t seq) const {
        return taken.contains(type, src, dst, static_cast<std::int64_t>(seq));
    }

    // Takes an input record; false when it expands to nothing.
    Result<bool> start_row(Record record) {
        // A source or destination bound to null names no node to start or end at; one bound to anything but a
        // node fails the read.
        if (!src_in.is_bound()) return false;
        QM_ASSIGN_OR_RETURN(const std::optional<NodeId> start, src_in.read(record));
        if (!start) return false;
        source = *start;
        bound_dst.reset();
        if (dst_in.is_bound()) {
            QM_ASSIGN_OR_RETURN(bound_dst, dst_in.read(record));
            if (!bound_dst) return false;
        }
        // A destination bound by id with its slots written keeps them: they hold this very node.
        is_dst_written = bound_dst && dst_id_in && record[*dst_id_in].if_i64() != nullptr;
        current = std::move(record);
        bound = BoundRelationship{};
        if (op.rel_variable) {
            bound = op.var_length ? bound_walk(*current) : bound_hop(*current);
            if (bound.names_nothing) {
                // Null matches nothing; any other value that is not what the hop or walk binds is a wrong type.
                if ((*current)[*rel_in->own].is_null()) return false;
                return executor::messages::pattern_relationship_mismatch(
                    *op.rel_variable, op.var_length ? "List<Relationship>" : "Relationship",
                    bound_type_name(*input_schema, *current, *op.rel_variable));
            }
        }
        if (op.rel_variable || op.var_length) taken.collect(*current);
        if (!op.var_length) {
            // Read from the far end, the hop goes out of it and back to the source.
            if (needs.from_far_end && bound_dst) {
                hop.seek(*bound_dst, op.rel_types, storage::edge::RelDirection::Outgoing,
                         bound.is_bound || !taken.empty());
            } else {
                hop.seek(source, op.rel_types, op.direction, bound.is_bound || !taken.empty());
            }
            return true;
        }
        return start_walk();
    }

    Result<bool> start_walk() {
        if (matches_nothing) return false;
        filter = literal_filter;
        if (!per_row_filter.empty()) {
            const record::SlotView view(*input_schema, *current);
            for (const auto& [key, expr] : per_row_filter) {
                QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(*expr, view, ectx));
                // A property equal to null matches nothing, even on an edge that stored a null.
                if (value.is_null()) return false;
                filter.insert_or_assign(key, std::move(value));
            }
        }
        arena.clear();
        stack.clear();
        is_expanding = false;
        is_start_pending = op.min_hops == 0;
        if (op.max_hops > 0) stack.push_back(Entry{source, kNoStep});
        return true;
    }

    // Writes the destination's slots: from its node row when something above reads more than its id.
    // A node reached again is written from what its first read kept.
    Status fill_destination(NodeId id, Record& out) {
        if (is_dst_written) return ok_status();
        if (!reads_node) {
            dst_out.fill_id(id, out);
            return ok_status();
        }
        return dst_cache.fill(id, out);
    }

    // The input record as wide as the output schema: in the room of a record handed back, else in one
    // allocation.
    Record widened() {
        Record out = spare.take(out_size);
        if (!is_handing_on_all) {
            for (const SlotId slot : handed_on) out[slot] = (*current)[slot];
            return out;
        }
        std::copy_n(current->begin(), std::min(current->size(), out_size), out.begin());
        return out;
    }

    // ---- single hop ----

    Result<std::optional<Record>> next_hop() {
        while (hop.valid()) {
            AdjacentEdge edge = hop.edge();
            const std::string_view type = hop.type();
            const types::PropertyMap* carried = hop.properties();
            hop.next();
            if (needs.from_far_end && bound_dst) {
                // Listed from the far end: the relationship's own ends are as stored, its neighbour is the source.
                if (edge.neighbour != source) continue;
                edge.neighbour = *bound_dst;
            }
            if (bound_dst && *bound_dst != edge.neighbour) continue;
            if (op.rel_variable) {
                const auto seq = static_cast<std::int64_t>(edge.seq);
                if (bound.is_bound && !bound.edges.front().names(type, edge.src, edge.dst, seq)) continue;
                if (is_taken(type, edge.src, edge.dst, edge.seq)) continue;
            }
            Record out = widened();
            QM_TRY(fill_destination(edge.neighbour, out));
            if (op.rel_variable && needs.hop_relationship) QM_TRY(fill_hop_relationship(edge, type, carried, out));
            return std::optional<Record>(std::move(out));
        }
        QM_TRY(hop.status());
        return std::optional<Record>();
    }

    // `carried`: the relationship's properties as the hop's read gave them (null: read them here).
    Status fill_hop_relationship(const AdjacentEdge& edge, std::string_view type, const types::PropertyMap* carried,
                                 Record& out) const {
        if (rel_out->own) out[*rel_out->own] = Value(std::string(type));
        if (rel_out->src) out[*rel_out->src] = id_value(edge.src);
        if (rel_out->dst) out[*rel_out->dst] = id_value(edge.dst);
        if (rel_out->type) out[*rel_out->type] = Value(std::string(type));
        if (rel_out->seq) out[*rel_out->seq] = Value(static_cast<std::int64_t>(edge.seq));
        if (rel_out->properties.empty() && !rel_out->entity) return ok_status();
        types::PropertyMap properties;
        if (carried != nullptr) {
            properties = *carried;
        } else {
            QM_ASSIGN_OR_RETURN(properties, storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, type,
                                                                                edge.seq));
        }
        for (const auto& [key, slot] : rel_out->properties) {
            if (const Value* value = properties.find(key)) out[slot] = *value;
        }
        if (rel_out->entity) {
            types::Edge whole;
            whole.src = edge.src;
            whole.dst = edge.dst;
            whole.label = std::string(type);
            whole.properties = std::move(properties);
            out[*rel_out->entity] = edge_entity(whole, static_cast<std::int64_t>(edge.seq));
        }
        return ok_status();
    }

    // ---- variable length ----

    std::uint32_t cursor_type_id() {
        if (!op.rel_types.empty()) return given_type_ids[cursor.type_index()];
        if (cursor.type_index() != interned_block) {
            interned_block = cursor.type_index();
            interned_type = intern(cursor.type());
        }
        return interned_type;
    }

    Result<bool> passes_filter(const AdjacentEdge& edge, std::uint32_t type) const {
        QM_ASSIGN_OR_RETURN(const types::PropertyMap properties,
                            storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, type_names[type], edge.seq));
        return std::all_of(filter.begin(), filter.end(), [&](const types::PropertyMap::Entry& wanted) {
            const Value* held = properties.find(wanted.first);
            return held != nullptr && *held == wanted.second;
        });
    }

    // Takes `units` from the query's work count; fails once they would pass its cap.
    Status spend(std::uint64_t units) { return work.spend(units); }

    Result<std::optional<Record>> next_walk() {
        if (is_start_pending) {
            is_start_pending = false;
            QM_ASSIGN_OR_RETURN(std::optional<Record> out, emit_walk(source, nullptr));
            if (out) return out;
        }
        while (true) {
            if (is_expanding) {
                while (cursor.valid()) {
                    const AdjacentEdge edge = cursor.edge();
                    const std::uint32_t type = cursor_type_id();
                    cursor.next();
                    // Every candidate costs one unit, before any test.
                    QM_TRY(spend(1));
                    if (arena.uses(entry.step, edge.src, edge.dst, type, edge.seq)) continue;
                    if (!filter.empty()) {
                        QM_ASSIGN_OR_RETURN(const bool passes, passes_filter(edge, type));
                        if (!passes) continue;
                    }
                    const Step step{edge.src, edge.dst, edge.neighbour, edge.seq, type, depth + 1, entry.step, 0};
                    if (step.depth < op.max_hops) stack.push_back(Entry{edge.neighbour, arena.add(step)});
                    if (step.depth >= op.min_hops) {
                        // A path found costs one unit more per step before its last, so the budget bounds what
                        // walks hand on, not only the candidates they test.
                        QM_TRY(spend(step.depth - 1));
                        QM_ASSIGN_OR_RETURN(std::optional<Record> out, emit_walk(edge.neighbour, &step));
                        if (out) return out;
                    }
                }
                QM_TRY(cursor.status());
                is_expanding = false;
                if (entry.step != kNoStep) arena.release(entry.step);
            }
            if (stack.empty()) return std::optional<Record>();
            entry = stack.back();
            stack.pop_back();
            depth = entry.step == kNoStep ? 0 : arena.at(entry.step).depth;
            if (depth < op.max_hops) {
                cursor.seek(entry.node, op.rel_types, op.direction);
                interned_block = kNoBlock;
                is_expanding = true;
            } else if (entry.step != kNoStep) {
                arena.release(entry.step);
            }
        }
    }

    // The path that `last` (none: the start alone) ends, into `path`, first step first.
    void gather_path(const Step* last) {
        path.clear();
        if (last == nullptr) return;
        path.push_back(*last);
        for (std::size_t index = last->parent; index != kNoStep; index = arena.at(index).parent) {
            path.push_back(arena.at(index));
        }
        std::reverse(path.begin(), path.end());
    }

    bool walk_matches() const {
        if (bound.edges.size() != path.size()) return false;
        for (std::size_t at = 0; at < path.size(); ++at) {
            const Step& step = path[at];
            if (!bound.edges[at].names(type_names[step.type], step.src, step.dst,
                                       static_cast<std::int64_t>(step.seq))) {
                return false;
            }
        }
        return true;
    }

    bool walk_uses_taken() const {
        return std::any_of(path.begin(), path.end(), [&](const Step& step) {
            return is_taken(type_names[step.type], step.src, step.dst, step.seq);
        });
    }

    // The record of one walk ending at `end`, or none when the row's bindings rule it out.
    Result<std::optional<Record>> emit_walk(NodeId end, const Step* last) {
        if (bound_dst && *bound_dst != end) return std::optional<Record>();
        const bool lists_edges = op.rel_variable && needs.walk_edges;
        if (bound.is_bound || !taken.empty() || lists_edges) {
            gather_path(last);
            if (bound.is_bound && !walk_matches()) return std::optional<Record>();
            if (!taken.empty() && walk_uses_taken()) return std::optional<Record>();
        }
        Record out = widened();
        QM_TRY(fill_destination(end, out));
        if (lists_edges && rel_out->own) {
            types::List edges;
            edges.reserve(path.size());
            for (const Step& step : path) {
                types::Edge edge;
                edge.src = step.src;
                edge.dst = step.dst;
                edge.label = type_names[step.type];
                if (needs.walk_edge_properties) {
                    // A damaged row fails the walk like any other read: an edge shown without its properties
                    // would be a wrong answer given as a right one.
                    QM_ASSIGN_OR_RETURN(edge.properties, storage::edge::get_edge_properties_at(
                                                             conn, step.src, step.dst, edge.label, step.seq));
                }
                edge.seq = static_cast<std::int64_t>(step.seq);
                edges.emplace_back(std::move(edge));
            }
            out[*rel_out->own] = Value(std::move(edges));
        }
        return std::optional<Record>(std::move(out));
    }

    struct Entry {
        NodeId node;
        std::size_t step = kNoStep;  // the step that reached `node`, kNoStep at the start
    };
    static constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();

    const ir::Expand& op;
    storage::sqlite::Connection& conn;
    storage::edge::WorkBudget work;
    ExpandNeeds needs;
    const RecordSchema* input_schema = nullptr;
    std::size_t out_size = 0;
    record::SpareRecord spare;  // a record handed back, for the next one handed on
    bool is_handing_on_all = true;
    std::vector<SlotId> handed_on;  // the input slots handed on, when not all are

    // Slots of the input schema.
    BoundNodeSlots src_in, dst_in;
    std::optional<SlotId> dst_id_in;
    const record::VariableLayout* rel_in = &no_layout();  // the relationship variable's, when the hop names one
    // Slots of the output schema.
    NodeSlots dst_out;
    NodeSlotCache dst_cache{conn, dst_out};
    bool reads_node = true;
    const record::VariableLayout* rel_out = &no_layout();

    // Types met, each numbered once, so that steps compare types by number.
    std::vector<std::string> type_names;
    std::map<std::string, std::uint32_t, std::less<>> type_ids;
    std::vector<std::uint32_t> given_type_ids;  // the number of each of op.rel_types
    std::size_t interned_block = kNoBlock;
    std::uint32_t interned_type = 0;

    // A walk's inline properties.
    bool is_prepared = false;
    types::PropertyMap literal_filter;
    bool matches_nothing = false;
    std::vector<std::pair<std::string, const ast::Expr*>> per_row_filter;
    eval::EvalContext ectx;

    // The input record being expanded and what it binds.
    std::optional<Record> current;
    NodeId source;
    std::optional<NodeId> bound_dst;
    bool is_dst_written = false;
    BoundRelationship bound;
    BoundRelationships taken;  // the relationships the input record binds, the operator's own left out

    HopReader hop;          // a single hop's
    AdjacencyCursor cursor;  // a walk's

    // The walk of the current record.
    types::PropertyMap filter;
    storage::edge::StepArena arena;
    std::vector<Entry> stack;
    Entry entry;
    std::uint32_t depth = 0;
    bool is_expanding = false;
    bool is_start_pending = false;
    std::vector<Step> path;
};

Expand::Expand(OperatorPtr input, const ir::Expand& op, RecordSchema schema, const record::VariableLayouts& layouts,
               const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn,
               const executor::ExecContext& ctx, executor::QueryState& state, ExpandNeeds needs)
    : input_(std::move(input)), schema_(std::move(schema)),
      state_(std::make_unique<State>(input_->schema(), input_layouts, layouts, op, conn, ctx, state,
                                     std::move(needs))) {
    state_->input_schema = &input_->schema();
    state_->out_size = schema_.size();
}

Expand::~Expand() = default;

void Expand::rewind() {
    // Each input record starts its hop or walk afresh (start_row); only the record being expanded is dropped.
    state_->current.reset();
    input_->rewind();
}

RowStep Expand::next() {
    State& state = *state_;
    if (!state.is_prepared) QM_TRY(state.prepare_filter());
    while (true) {
        if (!state.current) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) return record;
            QM_ASSIGN_OR_RETURN(const bool is_started, state.start_row(std::move(*record)));
            if (!is_started) {
                state.current.reset();
                continue;
            }
        }
        QM_ASSIGN_OR_RETURN(std::optional<Record> out,
                            state.op.var_length ? state.next_walk() : state.next_hop());
        if (out) return out;
        input_->take_back(*state.current);
        state.current.reset();
    }
}

void Expand::take_back(record::Record& spent) {
    state_->spare.keep(spent, state_->out_size, state_->ectx.reclaimer());
}

}  // namespace quillmere::cypher::executor::expansion
