// The correlated Expand: the interpreter's per-row expansion with the outer row's destination as a seed, plus
// the two cases it follows without a search: a single hop over a relationship the outer row binds, and a
// variable-length hop over a bound relationship list.
#include "cypher/executor/correlated_expand.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/executor/read.h"
#include "cypher/executor/util.h"
#include "cypher/record/key_buffer.h"

namespace quillmere::cypher::executor::correlated {

namespace {

using storage::sqlite::Connection;
using types::NodeId;
using types::Value;

NodeId id_from(std::int64_t stored) { return NodeId(static_cast<std::uint64_t>(stored)); }
Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

std::string key_of(std::string_view variable, std::string_view key) {
    const record::KeyBuffer name(variable, key);
    return std::string(name.view());
}

// A single-hop relationship the outer row binds through its flattened keys.
struct FlatRelationship {
    NodeId src;
    NodeId dst;
    std::string type;
    std::int64_t seq = 0;  // 0 when the outer row holds no sequence number
};

// The relationship `variable` binds in `row` through its flattened keys, or as a relationship value (an element
// of an unwound relationship list).
std::optional<FlatRelationship> flat_relationship(const record::NamedRecord& row, std::string_view variable) {
    record::KeyBuffer key;
    const Value* src = row.get(key.set(variable, "__src"));
    const Value* dst = row.get(key.set(variable, "__dst"));
    const Value* type = row.get(key.set(variable, "__type"));
    if (src == nullptr || dst == nullptr || type == nullptr || src->if_i64() == nullptr ||
        dst->if_i64() == nullptr || type->if_string() == nullptr) {
        const Value* held = row.get(variable);
        const types::Edge* edge = held != nullptr ? held->if_edge() : nullptr;
        if (edge == nullptr) return std::nullopt;
        return FlatRelationship{edge->src, edge->dst, edge->label, edge->seq.value_or(0)};
    }
    FlatRelationship bound{id_from(*src->if_i64()), id_from(*dst->if_i64()), *type->if_string(), 0};
    if (const Value* seq = row.get(key.set(variable, "__edge_seq")); seq != nullptr && seq->if_i64() != nullptr) {
        bound.seq = *seq->if_i64();
    }
    return bound;
}

// The far end of `edge` walked from `from` in `direction`; none when the edge does not leave `from` that way.
std::optional<NodeId> far_end(NodeId edge_src, NodeId edge_dst, NodeId from, ast::RelDirection direction) {
    switch (direction) {
        case ast::RelDirection::Outgoing:
            if (edge_src == from) return edge_dst;
            return std::nullopt;
        case ast::RelDirection::Incoming:
            if (edge_dst == from) return edge_src;
            return std::nullopt;
        case ast::RelDirection::Undirected:
            if (edge_src == from) return edge_dst;
            if (edge_dst == from) return edge_src;
            return std::nullopt;
    }
    return std::nullopt;
}

// A relationship list of at least one relationship and nothing else: the walk a variable-length hop follows.
const types::List* bound_walk(const Value* value) {
    if (value == nullptr) return nullptr;
    const types::List* list = value->if_list();
    if (list == nullptr || list->empty()) return nullptr;
    const bool all_edges =
        std::all_of(list->begin(), list->end(), [](const Value& item) { return item.if_edge() != nullptr; });
    return all_edges ? list : nullptr;
}

// The planner names an unnamed relationship of a pattern with a path variable by its position in the pattern,
// so an earlier clause's pattern may hold the same name: the outer row's binding of it is not this pattern's.
constexpr std::string_view kPositionalRelPrefix = "_path_rel_";

class CorrelatedExpand {
  public:
    CorrelatedExpand(Connection& conn, const ir::Expand& op, const record::NamedRecord& outer, const ExecContext& ctx)
        : conn_(conn), op_(op), outer_(outer), ctx_(ctx) {
        seeds_.destination = util::node_binding(outer, op.dst);
        seeds_.outer = &outer;
        outer_binds_relationship_ = op.rel_variable && !op.rel_variable->starts_with(kPositionalRelPrefix);
        if (outer_binds_relationship_) {
            // An earlier OPTIONAL MATCH that found nothing: a relationship bound to null matches nothing.
            const Value* held = outer.get(*op.rel_variable);
            matches_nothing_ = held != nullptr && held->is_null();
            if (!op.var_length) outer_relationship_ = flat_relationship(outer, *op.rel_variable);
        }
    }

    Status expand(const record::NamedRecord& row) {
        if (matches_nothing_) return ok_status();
        const std::optional<NodeId> source = util::node_binding(row, op_.src);
        if (!source) return ok_status();
        const std::optional<NodeId> destination =
            seeds_.destination ? seeds_.destination : util::node_binding(row, op_.dst);
        if (outer_relationship_) return follow_relationship(row, *source, destination);
        if (op_.var_length && op_.rel_variable) {
            const Value* held = outer_binds_relationship_ ? outer_.get(*op_.rel_variable) : nullptr;
            if (held == nullptr) held = row.get(*op_.rel_variable);
            if (const types::List* walk = bound_walk(held)) return follow_walk(row, *source, destination, *walk);
        }
        QM_ASSIGN_OR_RETURN(Rows rows,
                            read::expand_record(conn_, op_, row, std::nullopt, ctx_, seeds_));
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        return ok_status();
    }

    Result<Rows> finish() { return std::move(rows_); }

  private:
    // The relationship the outer row binds, taken as it is: no adjacency is read, only the far-end node.
    Status follow_relationship(const record::NamedRecord& row, NodeId source, std::optional<NodeId> destination) {
        const FlatRelationship& bound = *outer_relationship_;
        if (!op_.rel_types.empty() &&
            std::find(op_.rel_types.begin(), op_.rel_types.end(), bound.type) == op_.rel_types.end()) {
            return ok_status();
        }
        const std::optional<NodeId> end = far_end(bound.src, bound.dst, source, op_.direction);
        if (!end || (destination && *destination != *end)) return ok_status();
        record::NamedRecord out = row;
        QM_TRY(util::fetch_and_populate(conn_, out, *end, op_.dst));
        const std::string& name = *op_.rel_variable;
        out.set(name, Value(bound.type));
        out.set(key_of(name, "__src"), id_value(bound.src));
        out.set(key_of(name, "__dst"), id_value(bound.dst));
        out.set(key_of(name, "__type"), Value(bound.type));
        out.set(key_of(name, "__edge_seq"), Value(bound.seq));
        rows_.push_back(std::move(out));
        return ok_status();
    }

    // A bound relationship list, followed edge by edge from the source; hop range, types and stored edges are
    // not consulted.
    Status follow_walk(const record::NamedRecord& row, NodeId source, std::optional<NodeId> destination,
                       const types::List& walk) {
        NodeId at = source;
        for (const Value& item : walk) {
            const types::Edge& edge = *item.if_edge();
            const std::optional<NodeId> next = far_end(edge.src, edge.dst, at, op_.direction);
            if (!next) return ok_status();
            at = *next;
        }
        if (destination && *destination != at) return ok_status();
        record::NamedRecord out = row;
        QM_TRY(util::fetch_and_populate(conn_, out, at, op_.dst));
        out.set(*op_.rel_variable, Value(walk));
        rows_.push_back(std::move(out));
        return ok_status();
    }

    Connection& conn_;
    const ir::Expand& op_;
    const record::NamedRecord& outer_;
    const ExecContext& ctx_;
    read::ExpandSeeds seeds_;
    bool outer_binds_relationship_ = false;
    bool matches_nothing_ = false;
    std::optional<FlatRelationship> outer_relationship_;
    Rows rows_;
};

}  // namespace

Result<Rows> expand_correlated(Connection& conn, const ir::Expand& op, const Rows& input,
                               const record::NamedRecord& outer, const ExecContext& ctx) {
    CorrelatedExpand run(conn, op, outer, ctx);
    for (const record::NamedRecord& row : input) QM_TRY(run.expand(row));
    return run.finish();
}

}  // namespace quillmere::cypher::executor::correlated
