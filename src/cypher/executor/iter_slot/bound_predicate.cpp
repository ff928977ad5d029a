// Bound expressions: binding walks the expression once; evaluating reads slots and applies eval_binop, the same
// operator functions the general evaluator applies.
#include "cypher/executor/iter_slot/bound_predicate.h"

#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::iter_slot {

namespace {

using ast::ExprKind;
using types::Value;

// Deeper predicates are left to the general evaluator, which runs them on a heap work list.
constexpr int kMaxDepth = 32;

// Evaluates simple expressions by slot number. The constructor has bind flatten the tree into
// nodes_, operands first; the first evaluate computes the constants, and value_of then works from
// the last node down to its operands. A null pointer means throughout that the general evaluator
// must decide, not that the value is null or false; BoundPredicate::test passes it on as an empty
// optional. An empty nodes_ marks an expression that is not bound.
bool holds_true(const Value& value) {
    const bool* flag = value.if_bool();
    return flag != nullptr && *flag;
}

}  // namespace

BoundExpr::BoundExpr(const ast::Expr& expr, const record_v2::RecordSchema& schema) {
    // A failed bind can leave nodes behind, for example those of a left operand whose right
    // sibling did not bind. Clearing them is what makes is_bound false.
    if (!bind(expr, schema, 0)) nodes_.clear();
    // Sized like nodes_ so that a node and its constant share an index; the entries of other node
    // kinds stay unused.
    constants_.resize(nodes_.size());
}

std::optional<std::uint32_t> BoundExpr::bind(const ast::Expr& expr, const record_v2::RecordSchema& schema,
                                                  int depth) {
    // The root has depth 0, so depths 0 to 32 bind and 33 declines. This also bounds the recursion
    // of value_of.
    if (depth > kMaxDepth) return std::nullopt;
    Node node;
    if (expr.kind.get_if<ExprKind::Literal>() != nullptr || expr.kind.get_if<ExprKind::Parameter>() != nullptr) {
        node.kind = Node::Kind::Constant;
        node.constant = &expr;
    } else if (const auto* property = expr.kind.get_if<ExprKind::Property>()) {
        // The whole-entity key is never read as a property.
        if (property->key == record::kEntityKey) return std::nullopt;
        // For `n.age` the buffer first forms "n.age" and is then reused for "n.__deleted", so each
        // lookup has to finish before the next set.
        record::KeyBuffer key;
        const std::optional<record_v2::SlotId> stored = schema.find(key.set(property->variable, property->key));
        if (!stored) return std::nullopt;
        node.kind = Node::Kind::Property;
        node.stored = *stored;
        // The slots for the variable and its deletion mark are optional; value_of skips the check
        // for one the schema does not hold.
        node.own = schema.find(property->variable);
        node.deleted = schema.find(key.set(property->variable, "__deleted"));
    } else if (const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>()) {
        const std::optional<std::uint32_t> left = bind(*binary->left, schema, depth + 1);
        if (!left) return std::nullopt;
        const std::optional<std::uint32_t> right = bind(*binary->right, schema, depth + 1);
        if (!right) return std::nullopt;
        node.kind = Node::Kind::Binary;
        node.op = binary->op;
        node.left = *left;
        node.right = *right;
    } else {
        return std::nullopt;
    }
    // Appended after its operands, so a parent has a higher index than its children. `n.age < 50`
    // gives the property at 0, the constant at 1 and the operator at 2 with left 0 and right 1.
    nodes_.push_back(node);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

bool BoundExpr::evaluate_constants(eval::EvalContext& ectx) {
    const record_v2::RecordSchema empty_schema;
    const record_v2::Record empty_record;
    // Literals and parameters read nothing from a record, so an empty one serves as their view.
    const record_view::SlotView empty(empty_schema, empty_record);
    for (std::size_t at = 0; at < nodes_.size(); ++at) {
        if (nodes_[at].kind != Node::Kind::Constant) continue;
        Result<Value> value = eval::eval_expr(*nodes_[at].constant, empty, ectx);
        // A parameter that is missing fails on every record: the general evaluator reports it.
        if (!value.ok()) return false;
        constants_[at] = std::move(value).value();
    }
    return true;
}

const Value* BoundExpr::value_of(std::uint32_t at, const record_v2::Record& record, Value& scratch) const {
    const Node& node = nodes_[at];
    switch (node.kind) {
        case Node::Kind::Constant: return &constants_[at];
        case Node::Kind::Property: {
            // The general reader's first rules: a deleted entity fails, a null variable gives null, a flattened
            // value that is not null is the answer. Anything else it decides itself.
            if (node.deleted && holds_true(record[*node.deleted])) return nullptr;
            if (node.own && record[*node.own].is_null()) return nullptr;
            const Value& stored = record[node.stored];
            return stored.is_null() ? nullptr : &stored;
        }
        case Node::Kind::Binary: {
            // Each operand needs its own scratch, since the left result must survive while the
            // right one is computed. Both die on return, so the operator's result is moved into
            // the caller's scratch.
            Value left_scratch;
            Value right_scratch;
            const Value* left = value_of(node.left, record, left_scratch);
            if (left == nullptr) return nullptr;
            const Value* right = value_of(node.right, record, right_scratch);
            // Both operands are evaluated before the operator, even for AND and OR: with a false
            // left side, an undecided right side still hands the record back.
            if (right == nullptr) return nullptr;
            Result<Value> value = eval::eval_binop(node.op, *left, *right);
            if (!value.ok()) return nullptr;
            scratch = std::move(value).value();
            return &scratch;
        }
    }
    return nullptr;
}

const Value* BoundExpr::evaluate(const record_v2::Record& record, Value& scratch, eval::EvalContext& ectx) {
    if (nodes_.empty()) return nullptr;
    // The constants are computed once and later calls do not consult `ectx` for them, so one
    // object serves one set of parameters.
    if (!are_constants_ready_) {
        if (!evaluate_constants(ectx)) {
            // Clearing is permanent: each later call declines at once and is_bound turns false.
            nodes_.clear();
            return nullptr;
        }
        are_constants_ready_ = true;
    }
    return value_of(static_cast<std::uint32_t>(nodes_.size() - 1), record, scratch);
}

std::optional<bool> BoundPredicate::test(const record_v2::Record& record, eval::EvalContext& ectx) {
    Value scratch;
    const Value* value = expr_.evaluate(record, scratch, ectx);
    if (value == nullptr) return std::nullopt;
    // A null or non-Boolean value counts as a decided false, which differs from the empty optional
    // above.
    return holds_true(*value);
}

}  // namespace quillmere::cypher::iter_slot
