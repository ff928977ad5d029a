// A CREATE pattern run for one record (create_pattern.h).
#include "cypher/executor/writes/create_pattern.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/planner/expr_walk.h"
#include "storage/edge/edge.h"
#include "storage/edge/new_edges.h"
#include "storage/index/index.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::writes {


using record::Record;
using record::VariableLayout;
using record::RecordSchema;
using record::SlotId;
using storage::sqlite::Connection;
using types::Value;


void CreatePattern::add(const ir::LogicalOp& op, const RecordSchema& out, const RecordSchema& in) {
    Element element;
    if (const auto* node = op.get_if<ir::CreateNode>()) {
        element.node = node;
        if (node->variable) {
            element.variable = number(*node->variable);
            element.node_slots.emplace(out, *node->variable);
            takes_.push_back({*element.variable, record::variable_layout(in, *node->variable), false});
        }
    } else if (const auto* edge = op.get_if<ir::CreateEdge>()) {
        element.edge = edge;
        element.src = number(edge->src);
        element.dst = number(edge->dst);
        if (edge->variable) {
            element.variable = number(*edge->variable);
            element.edge_slots = record::variable_layout(out, *edge->variable);
        }
        takes_.push_back({element.src, record::variable_layout(in, edge->src), true});
        takes_.push_back({element.dst, record::variable_layout(in, edge->dst), true});
    } else {
        return;
    }
    elements_.push_back(std::move(element));
}

bool CreatePattern::finds_relationship_reads() const {
    const auto reads = [](const ast::Expr& at) {
        return at.kind.is<ast::ExprKind::PatternComprehension>() || at.kind.is<ast::ExprKind::Exists>() ||
               at.kind.is<ast::ExprKind::ExistsSubquery>() || at.kind.is<ast::ExprKind::PatternPredicate>();
    };
    for (const Element& element : elements_) {
        const ast::PropertyMap& properties =
            element.node != nullptr ? element.node->properties : element.edge->properties;
        for (const auto& [key, expression] : properties) {
            if (planner::expr_walk::any_expr(expression, reads)) return true;
        }
    }
    return false;
}

// Appends the ids of the nodes `in` binds as relationship ends (a value take_row_nodes refuses is passed
// over: that record fails when it runs).
void CreatePattern::collect_end_ids(const WriteLayout& in_layout, const Record& in, std::vector<std::uint64_t>& out) const {
    for (const RowTake& take : takes_) {
        if (!take.is_end) continue;
        const Result<RowNode> node = resolve_pattern_node(in_layout, take.slots, in);
        if (node.ok() && node.value().state == RowNode::State::Node) out.push_back(node.value().id.value);
    }
}

// The slots of `schema` that belong to a variable an element creates (a relationship's, or a node's that the
// input does not bind): the variable's own and its fields.
std::vector<SlotId> CreatePattern::created_slots(const RecordSchema& schema) const {
    // The variables the input binds, found once: a pattern of many elements costs its length, not its square.
    std::vector<bool> is_input_bound(names_.size(), false);
    for (const RowTake& take : takes_) {
        if (take.slots.own) is_input_bound[take.variable] = true;
    }
    std::vector<SlotId> slots;
    for (const Element& element : elements_) {
        if (!element.variable || (element.node != nullptr && is_input_bound[*element.variable])) continue;
        const std::string& variable = names_[*element.variable];
        if (const std::optional<SlotId> own = schema.find(variable)) slots.push_back(*own);
        const std::vector<SlotId> fields = schema.field_slots(variable);
        slots.insert(slots.end(), fields.begin(), fields.end());
    }
    return slots;
}

// The pattern nodes the input record binds: a node or null. Checked for the whole pattern before anything is
// written: any other value fails with its TypeError, a relationship end held as null with create_null_end.
Status CreatePattern::take_row_nodes(const WriteLayout& in_layout, const Record& in, std::vector<BoundNode>& bound) const {
    bound.assign(names_.size(), BoundNode{});
    for (const RowTake& take : takes_) {
        QM_ASSIGN_OR_RETURN(const RowNode node, resolve_pattern_node(in_layout, take.slots, in));
        if (node.state == RowNode::State::Unbound) continue;
        const bool is_null = node.state == RowNode::State::Null;
        if (is_null && take.is_end) return executor::messages::create_null_end(names_[take.variable]);
        bound[take.variable] = BoundNode{true, node.id, false, is_null};
    }
    return ok_status();
}

Status CreatePattern::run(Connection& conn, const WriteLayout& out_layout, eval::EvalContext& ectx, Record& out,
                          std::vector<BoundNode>& bound, HeldEdges& held) const {
    const WriteRowView row(out_layout, out);
    for (const Element& element : elements_) {
        if (element.node != nullptr) {
            if (element.variable && bound[*element.variable].is_bound) continue;
            QM_TRY(create_node(conn, element, row, ectx, out, bound));
        } else {
            QM_TRY(create_edge(conn, element, row, ectx, out, bound, held));
            if (reads_relationships_) QM_TRY(held.write(conn));
        }
    }
    return ok_status();
}


std::size_t CreatePattern::number(std::string_view name) {
    for (std::size_t at = 0; at < names_.size(); ++at) {
        if (names_[at] == name) return at;
    }
    names_.emplace_back(name);
    return names_.size() - 1;
}



Status CreatePattern::create_node(Connection& conn, const Element& element, const record::RecordView& row,
                          eval::EvalContext& ectx, Record& out, std::vector<BoundNode>& bound) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                        eval_new_properties(element.node->properties, row, ectx));
    QM_ASSIGN_OR_RETURN(const types::Node node,
                        create_indexed_node(conn, element.node->labels, std::move(properties)));
    if (!element.variable) return ok_status();
    element.node_slots->fill_from_node(node, out);
    bound[*element.variable] = BoundNode{true, node.id, true, false};
    return ok_status();
}

// The node a relationship end names; one the input record handed in is checked against the ends `held` found
// missing, so a node deleted since it was bound fails with NodeNotFound instead of leaving a relationship to
// nowhere.
Result<types::NodeId> CreatePattern::end_node(std::vector<BoundNode>& bound, std::size_t variable,
                                              const HeldEdges& held) const {
    BoundNode& node = bound[variable];
    if (!node.is_bound || node.is_null) return executor::messages::unbound_variable(names_[variable]);
    if (!node.is_known_stored) {
        const std::vector<std::uint64_t>& missing = held.missing_ends;
        if (std::binary_search(missing.begin(), missing.end(), node.id.value)) {
            return types::GraphError::node_not_found(node.id);
        }
        node.is_known_stored = true;
    }
    return node.id;
}


Status CreatePattern::create_edge(Connection& conn, const Element& element, const record::RecordView& row,
                   eval::EvalContext& ectx, Record& out, std::vector<BoundNode>& bound, HeldEdges& held) const {
    const ir::CreateEdge& op = *element.edge;
    QM_ASSIGN_OR_RETURN(const types::NodeId src, end_node(bound, element.src, held));
    QM_ASSIGN_OR_RETURN(const types::NodeId dst, end_node(bound, element.dst, held));
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_new_properties(op.properties, row, ectx));
    QM_TRY(storage::edge::validate_new_edge(op.rel_type, properties));
    QM_ASSIGN_OR_RETURN(const std::uint64_t seq, held.seqs.draw(conn));
    QM_TRY(held.edges.add(src, dst, op.rel_type, seq, properties));
    if (element.edge_slots) {
        fill_edge_slots(*element.edge_slots, types::Edge{src, dst, op.rel_type, std::move(properties), std::nullopt},
                        static_cast<std::int64_t>(seq), out);
    }
    return ok_status();
}

}  // namespace quillmere::cypher::executor::writes
