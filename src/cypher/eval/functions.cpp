// The call frame of function calls (name resolution, the deleted-entity check, aggregate read-back) and the
// argument helpers the function groups share.
#include "cypher/eval/functions.h"

#include <algorithm>
#include <span>
#include <string>

#include <fmt/format.h>

#include "cypher/eval/functions/arm.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/polled_copy.h"
#include "cypher/parser/ascii.h"
#include "cypher/record/key_buffer.h"

namespace quillmere::cypher::eval::functions {

namespace {

using types::Value;

// keys(v), labels(v), properties(v) where the row marks the plain variable v deleted.
std::optional<types::GraphError> deleted_entity_call(const ast::ExprKindCases::FunctionCall& call,
                                                     const record::RecordView& row) {
    if (call.args.empty()) return std::nullopt;
    const auto* variable = call.args.front().kind.get_if<ast::ExprKind::Variable>();
    if (variable == nullptr) return std::nullopt;
    const record::KeyBuffer key(variable->name, "__deleted");
    const Value* deleted = row.get(key.view());
    if (deleted == nullptr || deleted->if_bool() == nullptr || !*deleted->if_bool()) return std::nullopt;
    return messages::deleted_function_call(call.name, variable->name);
}

Value read_back(const ast::ExprKindCases::FunctionCall& call, const CallMemo& memo,
                const record::RecordView& row) {
    if (const Value* stored = row.get(memo.read_back_column)) return *stored;
    if (call.original_text) {
        if (const Value* stored = row.get(*call.original_text)) return *stored;
    }
    return Value();
}

}  // namespace

Result<Value> eval_function_call(const ast::ExprKindCases::FunctionCall& call, const record::RecordView& row,
                                 EvalContext& context) {
    const CallMemo& memo = context.call_memo(call);
    if (memo.checks_deleted) {
        if (std::optional<types::GraphError> refused = deleted_entity_call(call, row)) return std::move(*refused);
    }
    switch (memo.arm) {
        case CallMemo::Arm::Empty:
        case CallMemo::Arm::Unknown: return Value();
        case CallMemo::Arm::Aggregate: return read_back(call, memo, row);
        case CallMemo::Arm::Temporal:
        case CallMemo::Arm::Function: break;
    }
    if (memo.function == nullptr) {
        return messages::not_built(fmt::format("{} {}", memo.arm == CallMemo::Arm::Temporal ? "temporal function"
                                                                                            : "built-in function",
                                               memo.lowered));
    }
    // A function's result is a value it built (a copy at least): of what the call built, the arguments
    // included, only the result stays counted.
    const std::uint64_t mark = context.built();
    QM_ASSIGN_OR_RETURN(Value result, memo.function(call.args, row, context));
    if (Status kept = context.keep_built(mark, result); !kept.ok()) {
        // Stopped while the result was measured: a long list goes to the reclaimer, not freed here.
        hand_over_if_long(result, context);
        return std::move(kept).error();
    }
    return result;
}

Result<Value> eval_single_arg(std::span<const ast::Expr> args, const record::RecordView& row,
                              EvalContext& context) {
    if (args.empty()) return Value();
    return eval_expr(args.front(), row, context);
}

bool may_read_store(std::string_view name) {
    const std::string lowered = parser::ascii_lower(name);
    const std::span<const NamedArm> entity = entity_arms();
    return std::any_of(entity.begin(), entity.end(), [&lowered](const NamedArm& arm) { return arm.name == lowered; });
}

types::GraphError invalid_argument_type(std::string_view label, const Value& value) {
    return messages::invalid_argument_type(label, value);
}

}  // namespace quillmere::cypher::eval::functions
