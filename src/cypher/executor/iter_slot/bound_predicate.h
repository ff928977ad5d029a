// Expressions bound to the slots of their input schema when the operator is built: the common shapes
// (comparisons, list membership and Boolean connectives over literals, parameters and flattened properties
// such as `n.age < 50` or `'Person' IN n.__labels`, or a bare `p.id`) are then evaluated on a record by slot
// number, with no name lookups. Filters test predicates this way; aggregation reads its keys and arguments.
// The general evaluator stays the judge: a record on which the bound form could differ from it is handed back
// for a full evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/slot_record.h"
#include "types/value.h"

namespace quillmere::cypher::iter_slot {

// An expression bound to the slots of its input schema: literals, parameters, flattened properties `v.k` and
// binary operators over them. Evaluating it on a record reads slots by number; a record where the result could
// differ from the general evaluator's gets nothing back, and the caller evaluates it in full.
class BoundExpr {
  public:
    // Binds `expr` (borrowed; it must outlive this object) to `schema`'s slots. An expression of another shape,
    // or naming a property the schema does not hold, binds to nothing: evaluate() then always declines.
    BoundExpr(const ast::Expr& expr, const record_v2::RecordSchema& schema);

    // The value of the expression on `record` (a record of the schema), exactly as eval::eval_expr gives it, in
    // place in the record or in `scratch`; nullptr when this record needs the general evaluator: a property
    // slot holds null, its variable's slot holds null, the variable is marked deleted, or an operator fails.
    // The literals and parameters are evaluated at the first call, in `ectx`. The pointer stays valid while
    // `record` and `scratch` are unchanged.
    const types::Value* evaluate(const record_v2::Record& record, types::Value& scratch, eval::EvalContext& ectx);

    bool is_bound() const { return !nodes_.empty(); }

  private:
    struct Node {
        enum class Kind : std::uint8_t { Constant, Property, Binary };
        Kind kind = Kind::Constant;
        ast::BinOp op = ast::BinOp::And;      // Binary
        std::uint32_t left = 0, right = 0;    // Binary: operand nodes
        const ast::Expr* constant = nullptr;  // Constant: its expression, evaluated once
        record_v2::SlotId stored = 0;         // Property: the slot of "v.key"
        std::optional<record_v2::SlotId> own;      // Property: the slot of "v"
        std::optional<record_v2::SlotId> deleted;  // Property: the slot of "v.__deleted"
    };

    // Appends the nodes of `expr` at `depth`; the index of its root, or nothing when it does not bind.
    std::optional<std::uint32_t> bind(const ast::Expr& expr, const record_v2::RecordSchema& schema, int depth);
    // The value of node `at` on `record`, in place or in `scratch`; null when the general evaluator must decide.
    const types::Value* value_of(std::uint32_t at, const record_v2::Record& record, types::Value& scratch) const;
    bool evaluate_constants(eval::EvalContext& ectx);

    std::vector<Node> nodes_;  // operands before the operators that read them; the root last
    std::vector<types::Value> constants_;  // by node index, once evaluated
    bool are_constants_ready_ = false;
};

// A filter's predicate as a bound expression.
class BoundPredicate {
  public:
    // As BoundExpr's constructor.
    BoundPredicate(const ast::Expr& predicate, const record_v2::RecordSchema& schema) : expr_(predicate, schema) {}

    // Whether the predicate is the Boolean true on `record` (a record of the schema), exactly as
    // eval::eval_predicate finds it; nothing when this record needs the general evaluator (BoundExpr::evaluate).
    std::optional<bool> test(const record_v2::Record& record, eval::EvalContext& ectx);

    bool is_bound() const { return expr_.is_bound(); }

  private:
    BoundExpr expr_;
};

}  // namespace quillmere::cypher::iter_slot
