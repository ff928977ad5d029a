// A filter's predicate bound to the slots of its input schema when the operator is built: the common shapes
// (comparisons, list membership and Boolean connectives over literals, parameters and flattened properties
// such as `n.age < 50` or `'Person' IN n.__labels`) are then tested on a record by slot number, with no name
// lookups. The general evaluator stays the judge: a record on which the bound form could differ from it is
// handed back for a full evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/slot_record.h"
#include "types/value.h"

namespace quillmere::cypher::iter_slot {

class BoundPredicate {
  public:
    // Binds `predicate` (borrowed; it must outlive this object) to `schema`'s slots. A predicate of another
    // shape, or naming a property the schema does not hold, binds to nothing: test() then always declines.
    BoundPredicate(const ast::Expr& predicate, const record_v2::RecordSchema& schema);

    // Whether the predicate is the Boolean true on `record` (a record of the schema), exactly as
    // eval::eval_predicate finds it; nothing when this record needs the general evaluator: a property slot holds
    // null, its variable's slot holds null, the variable is marked deleted, or an operator fails. The literals
    // and parameters are evaluated at the first call, in `ectx`.
    std::optional<bool> test(const record_v2::Record& record, eval::EvalContext& ectx);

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

}  // namespace quillmere::cypher::iter_slot
