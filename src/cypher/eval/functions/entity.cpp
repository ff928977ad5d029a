// The entity functions: id, labels, type, properties, keys, startNode, endNode, nodes, relationships and score.
// A row holds an entity flattened under its variable's name, so most of them first try to answer from the row
// when their argument is a plain variable, and evaluate the argument only when the row cannot answer. Reads of
// storage made on those row shortcuts never fail the call: a failed read moves on to the next rule.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/built_size.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/polled_copy.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/variable_fields.h"
#include "storage/node/node.h"

namespace quillmere::cypher::eval::functions {

namespace {

using record::RecordView;
using types::Value;

// The name of the first argument when it is a plain variable.
std::optional<std::string_view> plain_variable(std::span<const ast::Expr> args) {
    if (args.empty()) return std::nullopt;
    const auto* variable = args.front().kind.get_if<ast::ExprKind::Variable>();
    if (variable == nullptr) return std::nullopt;
    return std::string_view(variable->name);
}

using Fields = record::VariableFields;

// Node ids travel through rows and values as integers; storage keys them unsigned.
types::NodeId node_id(std::int64_t id) { return types::NodeId(static_cast<std::uint64_t>(id)); }

// The node of an id, read from storage. Without a connection (constant folding) the read counts as failed.
Result<types::Node> read_node(std::int64_t id, EvalContext& context) {
    if (context.conn() == nullptr) return types::GraphError::node_not_found(node_id(id));
    return storage::node::get_node(*context.conn(), node_id(id));
}

// A property map's keys; the map keeps them in byte order already. A map given as a parameter may hold millions:
// the interrupt is polled every kPollEvery keys.
Result<Value> key_list(const types::PropertyMap& properties, const EvalContext& context) {
    types::List keys;
    keys.reserve(properties.size());
    for (const auto& [key, value] : properties) {
        if (keys.size() % kPollEvery == kPollEvery - 1) {
            if (Status polled = context.poll_interrupt(); !polled.ok()) {
                drop_list(std::move(keys), context);
                return std::move(polled).error();
            }
        }
        keys.emplace_back(key);
    }
    return Value(std::move(keys));
}

Result<Value> id_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (const std::optional<std::string_view> variable = plain_variable(args)) {
        const Value* id = Fields(row, *variable).get("__id");
        if (id != nullptr && id->if_i64() != nullptr) return *id;
    }
    QM_ASSIGN_OR_RETURN(Value value, eval_single_arg(args, row, context));
    if (value.if_i64() != nullptr) return value;
    // Ids above the signed range wrap like every id carried in a row.
    if (const types::Node* node = value.if_node()) return Value(static_cast<std::int64_t>(node->id.value));
    return Value();
}

Result<Value> labels_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (const std::optional<std::string_view> variable = plain_variable(args)) {
        Fields fields(row, *variable);
        if (const Value* labels = fields.get("__labels"); labels != nullptr && labels->if_list() != nullptr) {
            return *labels;
        }
        const Value* id = fields.get("__id");
        if (std::optional<types::Node> node = node_by_id(id != nullptr ? id : fields.own(), context)) {
            return label_list(*node);
        }
    }
    QM_ASSIGN_OR_RETURN(Value value, eval_single_arg(args, row, context));
    if (value.is_null()) return value;
    if (const types::Node* node = value.if_node()) return label_list(*node);
    return invalid_argument_type("labels()", value);
}

Result<Value> type_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (args.empty()) return Value();
    if (const std::optional<std::string_view> variable = plain_variable(args)) {
        Fields fields(row, *variable);
        if (const Value* type = fields.get("__type"); type != nullptr && type->if_string() != nullptr) return *type;
        if (const Value* own = fields.own()) {
            if (own->is_null()) return Value();
            // The bare key of a relationship variable holds its type.
            if (own->if_string() != nullptr && fields.get("__src") != nullptr) return *own;
        }
    }
    QM_ASSIGN_OR_RETURN(Value value, eval_expr(args.front(), row, context));
    if (value.is_null()) return value;
    if (const types::Edge* edge = value.if_edge()) return Value(edge->label);
    return invalid_argument_type("type()", value);
}

Result<Value> properties_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (args.empty()) return Value();
    if (const std::optional<std::string_view> variable = plain_variable(args)) {
        if (std::optional<Value> bound = record::build_compound_binding(row, *variable)) {
            if (const types::Node* node = bound->if_node()) return Value(node->properties);
            if (const types::Edge* edge = bound->if_edge()) return Value(edge->properties);
            return Value();
        }
        if (const Value* own = row.get(*variable); own != nullptr && own->is_null()) return Value();
    }
    QM_ASSIGN_OR_RETURN(Value value, eval_expr(args.front(), row, context));
    if (value.is_null() || value.if_map() != nullptr) return value;
    if (const types::Node* node = value.if_node()) return Value(node->properties);
    if (const types::Edge* edge = value.if_edge()) return Value(edge->properties);
    return invalid_argument_type("properties()", value);
}

Result<Value> keys_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (args.empty()) return Value();
    if (const std::optional<std::string_view> variable = plain_variable(args)) {
        Fields fields(row, *variable);
        if (std::optional<types::Node> node = node_by_id(fields.get("__id"), context)) {
            return key_list(node->properties, context);
        }
        if (fields.get("__type") != nullptr && fields.get("__src") != nullptr) {
            if (std::optional<Value> bound = record::build_compound_binding(row, *variable)) {
                if (const types::Edge* edge = bound->if_edge()) return key_list(edge->properties, context);
            }
        }
        if (const Value* own = fields.own(); own != nullptr && own->if_map() != nullptr) {
            return key_list(*own->if_map(), context);
        }
    }
    QM_ASSIGN_OR_RETURN(Value value, eval_expr(args.front(), row, context));
    // An integer names a node; here a failed read is the caller's error.
    if (const std::int64_t* id = value.if_i64()) {
        QM_ASSIGN_OR_RETURN(types::Node node, read_node(*id, context));
        return key_list(node.properties, context);
    }
    if (const types::Node* node = value.if_node()) return key_list(node->properties, context);
    if (const types::Edge* edge = value.if_edge()) return key_list(edge->properties, context);
    if (const types::PropertyMap* map = value.if_map()) return key_list(*map, context);
    return Value();
}

enum class End : std::uint8_t { Start, Finish };

template <End end>
Result<Value> end_node_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (const std::optional<std::string_view> variable = plain_variable(args)) {
        const Value* id = Fields(row, *variable).get(end == End::Start ? "__src" : "__dst");
        if (std::optional<types::Node> node = node_by_id(id, context)) return Value(std::move(*node));
    }
    QM_ASSIGN_OR_RETURN(Value value, eval_single_arg(args, row, context));
    const types::Edge* edge = value.if_edge();
    if (edge == nullptr) return Value();
    const types::NodeId id = end == End::Start ? edge->src : edge->dst;
    Result<types::Node> node = read_node(static_cast<std::int64_t>(id.value), context);
    if (!node.ok()) return Value();
    return Value(std::move(node).value());
}

// A path's nodes (`parts` = &PathValue::nodes) or relationships as a list, in walk order.
template <auto parts>
Result<Value> path_parts_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (args.empty()) return Value();
    QM_ASSIGN_OR_RETURN(const Value value, eval_expr(args.front(), row, context));
    const types::PathValue* path = value.if_path();
    if (path == nullptr) return Value();
    types::List list;
    list.reserve((path->*parts).size());
    for (const auto& part : path->*parts) list.emplace_back(part);
    return Value(std::move(list));
}

// The score a full-text match stored for the variable; the argument is never evaluated.
Result<Value> score_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext&) {
    if (args.size() != 1) return Value();
    const std::optional<std::string_view> variable = plain_variable(args);
    if (!variable) return Value();
    const Value* score = Fields(row, *variable).get("__fts_score");
    return score != nullptr ? *score : Value();
}

constexpr NamedArm kArms[] = {
    {"id", id_arm},
    {"labels", labels_arm},
    {"type", type_arm},
    {"properties", properties_arm},
    {"keys", keys_arm},
    {"startnode", end_node_arm<End::Start>},
    {"endnode", end_node_arm<End::Finish>},
    {"nodes", path_parts_arm<&types::PathValue::nodes>},
    {"relationships", path_parts_arm<&types::PathValue::edges>},
    {"score", score_arm},
};

}  // namespace

std::span<const NamedArm> entity_arms() { return kArms; }

}  // namespace quillmere::cypher::eval::functions
