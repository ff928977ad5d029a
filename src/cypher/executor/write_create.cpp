// The CREATE operators. Each element of a CREATE pattern (a node or a relationship, in pattern order) is written
// through storage and, when it has a variable, bound into the output row in the same key form the read operators
// use, so that later clauses see created entities exactly as matched ones.
#include "cypher/executor/write.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "cypher/record/reserved_keys.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "types/flat_map.h"

namespace quillmere::cypher::executor::write {

namespace {

using storage::sqlite::Connection;

// A node a relationship of the pattern may start or end at. Nodes created by this run are stored; a node taken
// from the input row may have been deleted since it was bound, until it has been read once. A variable the row
// holds as null binds no node: a relationship cannot end there.
struct BoundNode {
    types::NodeId id;
    bool is_known_stored = false;
    bool is_null = false;
};

// Variable name -> node, private to one CreateSequence run or to one input row of MatchCreate. A later entry for
// a name replaces the earlier one.
using BoundNodes = types::FlatMap<BoundNode>;

std::int64_t id_value(types::NodeId id) { return static_cast<std::int64_t>(id.value); }

std::string row_key(std::string_view variable, std::string_view key) {
    std::string out;
    out.reserve(variable.size() + 1 + key.size());
    out.append(variable).append(".").append(key);
    return out;
}

// Creates one node with its index and full-text entries; when the element has a variable, binds the node into
// `out` (in the read operators' key order, so a property named like a reserved key cannot displace the id) and
// into `bound`.
Status create_node_element(Connection& conn, const ir::CreateNode& op, const record_view::RecordView& eval_row,
                           eval::EvalContext& ectx, record::NamedRecord& out, BoundNodes* bound) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_new_properties(op.properties, eval_row, ectx));
    QM_ASSIGN_OR_RETURN(types::Node node, create_indexed_node(conn, op.labels, std::move(properties)));
    if (!op.variable) return ok_status();
    const types::NodeId id = node.id;
    util::populate_node_bindings(out, node, *op.variable);
    if (bound != nullptr) bound->insert_or_assign(*op.variable, BoundNode{id, true});
    return ok_status();
}

// The node a relationship end names; one the input row handed in is read once, so a node deleted since it was
// bound fails with NodeNotFound instead of leaving a relationship to nowhere.
Result<types::NodeId> resolve_end(Connection& conn, BoundNodes& bound, std::string_view variable) {
    BoundNode* node = bound.find(variable);
    if (node == nullptr || node->is_null) return messages::unbound_variable(variable);
    if (!node->is_known_stored) {
        QM_TRY(storage::node::get_node(conn, node->id));
        node->is_known_stored = true;
    }
    return node->id;
}

// Creates one relationship between two bound nodes; when the element has a variable, binds it into `out`:
// the variable (its type), the properties, then the reserved keys (ends, type, sequence number), which a
// property cannot displace.
Status create_edge_element(Connection& conn, const ir::CreateEdge& op, const record_view::RecordView& eval_row,
                           eval::EvalContext& ectx, record::NamedRecord& out, BoundNodes& bound) {
    if (bound.find(op.src) == nullptr) return messages::unbound_variable(op.src);
    if (bound.find(op.dst) == nullptr) return messages::unbound_variable(op.dst);
    QM_ASSIGN_OR_RETURN(const types::NodeId src, resolve_end(conn, bound, op.src));
    QM_ASSIGN_OR_RETURN(const types::NodeId dst, resolve_end(conn, bound, op.dst));
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_new_properties(op.properties, eval_row, ectx));
    if (!op.variable) {
        QM_TRY(storage::edge::create_edge(conn, src, dst, op.rel_type, std::move(properties)));
        return ok_status();
    }
    QM_ASSIGN_OR_RETURN(const std::int64_t seq, storage::edge::create_edge(conn, src, dst, op.rel_type, properties));
    bind_relationship(out, *op.variable, src, dst, op.rel_type, seq, std::move(properties));
    return ok_status();
}

// Runs the elements of one CREATE pattern in order against `eval_row`, writing into `out`. With `skip_bound`,
// a node element whose variable `bound` already holds names a node of the input row and is passed over.
Status run_elements(Connection& conn, const std::vector<ir::OpPtr>& ops, const record_view::RecordView* eval_row,
                    eval::EvalContext& ectx, record::NamedRecord& out, BoundNodes& bound, bool skip_bound) {
    for (const ir::OpPtr& element : ops) {
        // A CreateSequence evaluates against its own growing row, so later elements see earlier ones.
        const record_view::RecordView& row = eval_row != nullptr ? *eval_row : out;
        if (const auto* node = element->get_if<ir::CreateNode>()) {
            if (skip_bound && node->variable && bound.contains(*node->variable)) continue;
            QM_TRY(create_node_element(conn, *node, row, ectx, out, &bound));
        } else if (const auto* edge = element->get_if<ir::CreateEdge>()) {
            QM_TRY(create_edge_element(conn, *edge, row, ectx, out, bound));
        }
    }
    return ok_status();
}

// The pattern nodes the input row binds: a node (bound by a match, or a node value from an expression) or null.
// Checked for the whole pattern before anything is written: any other value under a pattern node's variable
// fails with its TypeError, and a relationship end the row holds as null with create_null_end.
Result<BoundNodes> row_nodes(const std::vector<ir::OpPtr>& ops, const record::NamedRecord& in) {
    BoundNodes bound;
    const auto take = [&](std::string_view variable, bool is_end) -> Status {
        QM_ASSIGN_OR_RETURN(const RowNode node, resolve_pattern_node(in, variable));
        if (node.state == RowNode::State::Unbound) return ok_status();
        const bool is_null = node.state == RowNode::State::Null;
        if (is_null && is_end) return messages::create_null_end(variable);
        bound.insert_or_assign(std::string(variable), BoundNode{node.id, false, is_null});
        return ok_status();
    };
    for (const ir::OpPtr& element : ops) {
        if (const auto* node = element->get_if<ir::CreateNode>(); node != nullptr && node->variable) {
            QM_TRY(take(*node->variable, false));
        } else if (const auto* edge = element->get_if<ir::CreateEdge>()) {
            QM_TRY(take(edge->src, true));
            QM_TRY(take(edge->dst, true));
        }
    }
    return bound;
}

}  // namespace

Result<types::PropertyMap> eval_new_properties(const ast::PropertyMap& expressions, const record_view::RecordView& row,
                                               eval::EvalContext& ectx) {
    types::PropertyMap out;
    out.reserve(expressions.size());
    for (const auto& [key, expression] : expressions) {
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(expression, row, ectx));
        if (value.is_null()) continue;
        out.insert_or_assign(key, std::move(value));
    }
    return out;
}

Result<types::Node> create_indexed_node(Connection& conn, std::span<const std::string> labels,
                                        types::PropertyMap properties) {
    QM_ASSIGN_OR_RETURN(const types::NodeId id, storage::node::create_node(conn, labels, properties));
    // Storage keeps labels in byte order; the index upkeep and the caller see them as stored.
    std::vector<std::string> stored_labels(labels.begin(), labels.end());
    std::stable_sort(stored_labels.begin(), stored_labels.end());
    QM_TRY(storage::index::update_indexes_for_node(conn, id, stored_labels, nullptr, properties));
    QM_TRY(storage::fts::update_fts_for_node(conn, id, stored_labels, nullptr, properties));
    return types::Node{id, std::move(stored_labels), std::move(properties)};
}

void bind_relationship(record::NamedRecord& row, std::string_view variable, types::NodeId src, types::NodeId dst,
                       std::string_view type, std::int64_t seq, types::PropertyMap properties) {
    row.set(std::string(variable), types::Value(type));
    for (auto& [key, value] : properties) {
        if (!record::is_reserved_property(key)) row.set(row_key(variable, key), std::move(value));
    }
    row.set(row_key(variable, "__src"), types::Value(id_value(src)));
    row.set(row_key(variable, "__dst"), types::Value(id_value(dst)));
    row.set(row_key(variable, "__type"), types::Value(type));
    row.set(row_key(variable, "__edge_seq"), types::Value(seq));
}

Result<Rows> exec_create_node(Connection& conn, const ir::CreateNode& op, const ExecContext& ctx) {
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    const record::NamedRecord empty;
    record::NamedRecord out;
    QM_TRY(create_node_element(conn, op, empty, ectx, out, nullptr));
    Rows rows;
    rows.push_back(std::move(out));
    return rows;
}

Result<Rows> exec_create_sequence(Connection& conn, const ir::CreateSequence& op, const ExecContext& ctx) {
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    record::NamedRecord out;
    BoundNodes bound;
    QM_TRY(run_elements(conn, op.ops, nullptr, ectx, out, bound, false));
    Rows rows;
    rows.push_back(std::move(out));
    return rows;
}

Result<Rows> exec_match_create(Connection& conn, const ir::MatchCreate& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows input, run_subtree(conn, *op.input, ctx));
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    Rows rows;
    rows.reserve(input.size());
    for (const record::NamedRecord& in : input) {
        QM_TRY(conn.poll_interrupt());
        QM_ASSIGN_OR_RETURN(BoundNodes bound, row_nodes(op.ops, in));
        record::NamedRecord out = in;
        QM_TRY(run_elements(conn, op.ops, &in, ectx, out, bound, true));
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace quillmere::cypher::executor::write
