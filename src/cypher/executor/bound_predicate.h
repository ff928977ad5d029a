// Expressions bound to the slots of their input schema when the operator is built. Every variable, property and
// label test an expression reads is resolved to slot numbers once; literals and parameters are evaluated once;
// operators, NOT, IS NULL and list literals apply to their bound operands. Filters, projections, sort keys,
// UNWIND, CALL arguments, aggregation keys and arguments all evaluate this way, so no record is read by name.
// The kinds the bound form does not take apart (function calls, CASE, maps, subscripts, comprehensions and
// subqueries) are handed to the general evaluator as one piece each. The general evaluator stays the judge of
// errors: a record on which any part fails is evaluated again in full, which gives its error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "types/reclaimer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// An expression bound to the slots of its input schema. Gives exactly what eval::eval_expr gives over a SlotView
// of the same schema and record: the same value, or the same error.
class BoundExpr {
  public:
    // Binds `expr` to `schema`'s slots, its variables' slots taken from `layouts` (the plan's, of `schema`). All
    // three are borrowed and must outlive this object (an iterator binds to its input's schema, which lives as
    // long as the input it owns, and to the layouts of the plan it was built from).
    BoundExpr(const ast::Expr& expr, const record::RecordSchema& schema, const record::VariableLayouts& layouts);
    // The same for a schema no plan laid out: the layouts of the variables the expression names are worked out
    // here.
    BoundExpr(const ast::Expr& expr, const record::RecordSchema& schema);
    BoundExpr(BoundExpr&&) noexcept = default;
    BoundExpr& operator=(BoundExpr&&) noexcept = default;
    // Constants once evaluated stay for the expression's life: a long constant list (range(1, 10000000)) goes to
    // the reclaimer of the evaluation that made it.
    ~BoundExpr();

    // The value of the expression on `record` (a record of the schema), in place in the record or in `scratch`,
    // or the general evaluator's error. The literals are evaluated at the first call, in `ectx`; parameters are
    // read from `ectx` at every call.
    // The pointer stays valid while `record` and `scratch` are unchanged.
    [[nodiscard]] Result<const types::Value*> evaluate_ref(const record::Record& record, types::Value& scratch,
                                                           eval::EvalContext& ectx);
    // The same as a value of its own.
    [[nodiscard]] Result<types::Value> evaluate(const record::Record& record, eval::EvalContext& ectx);

    // Whether the expression reads of its variables nothing but their stored properties (no label test, no whole
    // variable, no bookkeeping key, no part handed to the general evaluator): a record whose label and entity
    // slots are left empty then gives the same value as one with them filled.
    bool reads_only_properties() const;

  private:
    struct Node {
        enum class Kind : std::uint8_t {
            Constant,   // a literal, evaluated once
            Parameter,  // read from the context's parameters at each evaluation, so a tree run again takes new ones
            Property, Variable, HasLabel, Binary, Not, IsNull, IsNotNull, List,
            General,  // any other kind: the general evaluator, given the record
        };
        Kind kind = Kind::Constant;
        ast::BinOp op = ast::BinOp::And;      // Binary
        std::uint32_t left = 0, right = 0;    // Binary: operand nodes; Not, IsNull, IsNotNull: `left`
        std::uint32_t variable = 0;           // Property, Variable, HasLabel: index into variables_
        const ast::Expr* expr = nullptr;      // the expression the node stands for
        std::optional<record::SlotId> stored;  // Property: the slot of "v.key"
        std::vector<std::uint32_t> items;     // List: the item nodes
    };

    // Appends the nodes of `expr`; the index of its root.
    std::uint32_t bind(const ast::Expr& expr, int depth);
    std::uint32_t push(Node node);
    // The index of `name`'s layout in variables_: the plan's, or worked out at first use where there is none.
    std::uint32_t variable_slots(std::string_view name);

    // The value of node `at`: in place or in `scratch`; nullptr where it fails.
    const types::Value* value_of(std::uint32_t at, const record::Record& record, types::Value& scratch,
                                 eval::EvalContext& ectx);
    const types::Value* property_of(const Node& node, const record::Record& record, types::Value& scratch,
                                    eval::EvalContext& ectx) const;
    const types::Value* variable_of(const record::VariableLayout& slots, const record::Record& record,
                                    types::Value& scratch) const;
    const types::Value* labels_test(const Node& node, const record::Record& record, types::Value& scratch,
                                    eval::EvalContext& ectx) const;
    bool evaluate_constants(eval::EvalContext& ectx);

    const ast::Expr* expr_;
    const record::RecordSchema* schema_;
    std::vector<Node> nodes_;  // operands before the operators that read them; the root last
    const record::VariableLayouts* layouts_ = nullptr;  // the plan's (borrowed); null: none
    std::vector<std::unique_ptr<record::VariableLayout>> own_layouts_;  // those worked out here, without a plan
    std::vector<const record::VariableLayout*> variables_;  // into layouts_ or own_layouts_
    std::vector<types::Value> constants_;  // by node index, once evaluated
    types::Reclaimer* reclaimer_ = nullptr;  // the evaluation's that made the constants (borrowed; null: none)
    enum class Constants : std::uint8_t { Pending, Ready, Failed } constants_state_ = Constants::Pending;
};

// Whether every test of `tests` is the Boolean true on `record` (of the schema the tests are bound to), evaluated
// in order up to the first that is not; `scratch` as evaluate_ref takes it. Fails with the first test's error.
[[nodiscard]] Result<bool> passes(std::span<BoundExpr> tests, const record::Record& record, types::Value& scratch,
                                  eval::EvalContext& ectx);

// A filter's predicate as a bound expression.
class BoundPredicate {
  public:
    // As BoundExpr's constructor.
    BoundPredicate(const ast::Expr& predicate, const record::RecordSchema& schema,
                   const record::VariableLayouts& layouts)
        : expr_(predicate, schema, layouts) {}
    BoundPredicate(const ast::Expr& predicate, const record::RecordSchema& schema) : expr_(predicate, schema) {}

    // Whether the predicate is the Boolean true on `record`, exactly as eval::eval_predicate finds it, error
    // included.
    [[nodiscard]] Result<bool> test_full(const record::Record& record, eval::EvalContext& ectx);

  private:
    BoundExpr expr_;
};

}  // namespace quillmere::cypher::executor
