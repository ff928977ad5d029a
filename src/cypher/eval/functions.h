// The call frame every function call goes through: name resolution, the deleted-entity check of keys, labels
// and properties, the read-back of aggregates computed by the executor, and the shared argument helpers.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/record/record_view.h"
#include "types/error.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval::functions {

// The value of one FunctionCall node. In order: the empty name gives null; keys/labels/properties of a plain
// variable whose "v.__deleted" is true fail (EntityNotFound); an aggregate name reads its column back from the
// row (the call's column name, then its original text) or gives null; a known function runs its arm; any other
// name gives null. Arguments are evaluated only by the arm that reads them.
[[nodiscard]] Result<types::Value> eval_function_call(const ast::ExprKindCases::FunctionCall& call,
                                                      const record::RecordView& row, EvalContext& context);

// The value of the first argument, null when there is none; later arguments are not evaluated.
[[nodiscard]] Result<types::Value> eval_single_arg(std::span<const ast::Expr> args,
                                                   const record::RecordView& row, EvalContext& context);

// The values of the first N arguments: the first always (null when absent), each later one only when the call
// has it; later arguments are never evaluated. The first failing evaluation ends the call.
template <std::size_t N>
[[nodiscard]] Result<std::array<types::Value, N>> read_args(std::span<const ast::Expr> args,
                                                            const record::RecordView& row, EvalContext& context) {
    std::array<types::Value, N> values;
    QM_ASSIGN_OR_RETURN(values[0], eval_single_arg(args, row, context));
    for (std::size_t index = 1; index < N && index < args.size(); ++index) {
        QM_ASSIGN_OR_RETURN(values[index], eval_expr(args[index], row, context));
    }
    return values;
}

// Whether a call of the function `name` (any letter case) may read the store: the entity functions, which read
// nodes by id. Every other function reads its arguments alone (and the temporal ones the clock).
bool may_read_store(std::string_view name);

// TypeError/Other at runtime: "{label}: invalid argument type {type name of value}", label such as "toString()".
types::GraphError invalid_argument_type(std::string_view label, const types::Value& value);

}  // namespace quillmere::cypher::eval::functions
