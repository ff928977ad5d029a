// The CREATE operators. Each element of a CREATE pattern (a node or a relationship, in pattern order) is written
// through storage and, when it has a variable, bound into the output row in the same key form the read operators
// use, so that later clauses see created entities exactly as matched ones.
#include "cypher/executor/write.h"

#include <algorithm>
#include <cstdint>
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

// A node a relationship of the pattern may start or end at. Nodes created by this run are stored; an id taken
// from the input row is only a number until it has been read once.
struct BoundNode {
    types::NodeId id;
    bool is_known_stored = false;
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

// The stored property map of a new entity: every key whose expression gives a non-null value. Values are stored
// as they come (no storable-type check, unlike SET).
Result<types::PropertyMap> eval_properties(const ast::PropertyMap& expressions, const record_view::RecordView& row,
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

// Creates one node with its index and full-text entries; when the element has a variable, binds the node into
// `out` (in the read operators' key order, so a property named like a reserved key cannot displace the id) and
// into `bound`.
Status create_node_element(Connection& conn, const ir::CreateNode& op, const record_view::RecordView& eval_row,
                           eval::EvalContext& ectx, record::NamedRecord& out, BoundNodes* bound) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_properties(op.properties, eval_row, ectx));
    QM_ASSIGN_OR_RETURN(const types::NodeId id, storage::node::create_node(conn, op.labels, properties));
    // Storage keeps labels in byte order; the index upkeep and the row see them as stored.
    std::vector<std::string> labels = op.labels;
    std::stable_sort(labels.begin(), labels.end());
    QM_TRY(storage::index::update_indexes_for_node(conn, id, labels, nullptr, properties));
    QM_TRY(storage::fts::update_fts_for_node(conn, id, labels, nullptr, properties));
    if (!op.variable) return ok_status();
    util::populate_node_bindings(out, types::Node{id, std::move(labels), std::move(properties)}, *op.variable);
    if (bound != nullptr) bound->insert_or_assign(*op.variable, BoundNode{id, true});
    return ok_status();
}

// The node a relationship end names; one the input row handed in is read once, so an integer that names no
// stored node fails with NodeNotFound instead of leaving a relationship to nowhere.
Result<types::NodeId> resolve_end(Connection& conn, BoundNodes& bound, std::string_view variable) {
    BoundNode* node = bound.find(variable);
    if (node == nullptr) return messages::unbound_variable(variable);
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
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_properties(op.properties, eval_row, ectx));
    if (!op.variable) {
        QM_TRY(storage::edge::create_edge(conn, src, dst, op.rel_type, std::move(properties)));
        return ok_status();
    }
    QM_ASSIGN_OR_RETURN(const std::int64_t seq, storage::edge::create_edge(conn, src, dst, op.rel_type, properties));
    const std::string& variable = *op.variable;
    out.set(variable, types::Value(op.rel_type));
    for (auto& [key, value] : properties) {
        if (!record::is_reserved_property(key)) out.set(row_key(variable, key), std::move(value));
    }
    out.set(row_key(variable, "__src"), types::Value(id_value(src)));
    out.set(row_key(variable, "__dst"), types::Value(id_value(dst)));
    out.set(row_key(variable, "__type"), types::Value(op.rel_type));
    // Later clauses address this one relationship by its number, not whichever parallel edge comes first.
    out.set(row_key(variable, "__edge_seq"), types::Value(seq));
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

}  // namespace

Result<Rows> exec_create_node(Connection& conn, const ir::CreateNode& op, const ExecContext& /*ctx*/) {
    eval::EvalContext ectx = subquery::make_eval_context(conn);
    const record::NamedRecord empty;
    record::NamedRecord out;
    QM_TRY(create_node_element(conn, op, empty, ectx, out, nullptr));
    Rows rows;
    rows.push_back(std::move(out));
    return rows;
}

Result<Rows> exec_create_sequence(Connection& conn, const ir::CreateSequence& op, const ExecContext& /*ctx*/) {
    eval::EvalContext ectx = subquery::make_eval_context(conn);
    record::NamedRecord out;
    BoundNodes bound;
    QM_TRY(run_elements(conn, op.ops, nullptr, ectx, out, bound, false));
    Rows rows;
    rows.push_back(std::move(out));
    return rows;
}

Result<Rows> exec_match_create(Connection& conn, const ir::MatchCreate& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows input, exec(conn, *op.input, ctx));
    eval::EvalContext ectx = subquery::make_eval_context(conn);
    Rows rows;
    rows.reserve(input.size());
    for (const record::NamedRecord& in : input) {
        // Every bare integer of the row may be a node: node variables hold their id, relationship variables
        // their type. Ids that do not name a node are caught when a relationship end reads them.
        BoundNodes bound;
        for (const auto& [name, value] : in.fields()) {
            if (name.find('.') != std::string::npos) continue;
            if (const std::int64_t* id = value.if_i64()) {
                bound.insert_or_assign(name, BoundNode{types::NodeId(static_cast<std::uint64_t>(*id)), false});
            }
        }
        record::NamedRecord out = in;
        QM_TRY(run_elements(conn, op.ops, &in, ectx, out, bound, true));
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace quillmere::cypher::executor::write
