// Hand-built expressions, schemas and plans for the slot-engine tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::slot_testing {

using ast::ExprKind;

// Columns are added in list order, so a record's values must follow the same order: {"q", "p"}
// puts p second.
inline record::RecordSchema schema_of(std::initializer_list<std::string_view> names) {
    record::RecordSchema schema;
    for (std::string_view name : names) schema.add(name);
    return schema;
}

// The base is a variable's name, not an expression, so this cannot build a property read on a
// call's result.
inline ast::Expr prop(std::string variable, std::string key) {
    return ast::Expr(ExprKind(ExprKind::Property{std::move(variable), std::move(key)}));
}
inline ast::Expr var(std::string name) { return ast::Expr(ExprKind(ExprKind::Variable{std::move(name)})); }
inline ast::Expr star() { return ast::Expr(ExprKind(ExprKind::Star{})); }
inline ast::Expr int_lit(std::int64_t value) {
    return ast::Expr(ExprKind(ExprKind::Literal{ast::LiteralValue(ast::LiteralValue::I64{value})}));
}
// A real expression node holding the Null literal, unlike an absent optional expression.
inline ast::Expr null_lit() {
    return ast::Expr(ExprKind(ExprKind::Literal{ast::LiteralValue(ast::LiteralValue::Null{})}));
}
inline ast::Expr param(std::string name) { return ast::Expr(ExprKind(ExprKind::Parameter{std::move(name)})); }
// Operands are taken by value and moved in, so calls nest into a tree that owns its parts.
inline ast::Expr binary(ast::Expr left, ast::BinOp op, ast::Expr right) {
    return ast::Expr(ExprKind(ExprKind::BinaryOp{std::move(left), op, std::move(right)}));
}
inline ast::Expr call(std::string name, std::vector<ast::Expr> args) {
    return ast::Expr(ExprKind(ExprKind::FunctionCall{std::move(name), std::move(args), false, std::nullopt}));
}
// Pushes the argument because a braced list's elements are const and would be copied, not moved.
inline ast::Expr call1(std::string name, ast::Expr arg) {
    std::vector<ast::Expr> args;
    args.push_back(std::move(arg));
    return call(std::move(name), std::move(args));
}

// The function and the name are stored as given, with no check that they agree, so the caller must
// pass a matching pair.
inline ir::AggregateExpr aggregate(ir::AggregateFunction function, std::string name, ast::Expr arg,
                                   std::optional<std::string> alias = std::nullopt,
                                   std::optional<ast::Expr> second_arg = std::nullopt) {
    // Filled by position, in an order unlike the parameters': the argument comes first and the
    // function last.
    return ir::AggregateExpr{std::move(arg), std::move(alias), std::move(second_arg), std::move(name), std::nullopt,
                             false, function};
}

// The operator, throwing (failing the test) when it cannot be built.
inline ir::OpPtr make_op(ir::LogicalOp::Payload payload) {
    // The result is tested before its value is taken, so a rejected payload surfaces as an
    // exception carrying the error's message.
    Result<ir::OpPtr> op = ir::LogicalOp::make(std::move(payload));
    if (!op.ok()) throw std::runtime_error(op.error().message());
    return std::move(op).value();
}
inline ir::OpPtr scan(std::string label, std::string variable) {
    return make_op(ir::Scan{std::move(label), std::move(variable)});
}

}  // namespace quillmere::cypher::slot_testing
