// The parameter check. A statement is flattened into its top-level expressions in walk order; expressions are
// then walked with a heap stack, so no depth of nesting reaches the C++ stack.
#include "cypher/parser/resolve.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace quillmere::cypher::parser::resolve {

namespace {

using ast::Expr;
using Exprs = std::vector<const Expr*>;

types::GraphError missing_parameter(const std::string& name) {
    return types::GraphError::query_error(types::QueryError{
        types::QueryErrorKind::ArgumentError, types::QueryErrorCode::Other, types::QueryPhase::SemanticAnalysis,
        fmt::format("missing parameter: ${}", name), std::nullopt, std::nullopt});
}

}  // namespace

Status validate_params(const ast::Statement& statement, const types::PropertyMap& params) {
    return validate_param_names(parameter_names(statement), params);
}

std::vector<std::string> parameter_names(const ast::Statement& statement) {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;  // views into the statement, which outlives the walk
    Exprs children;
    ast::append_outer_exprs(statement, children);
    Exprs stack(children.rbegin(), children.rend());
    while (!stack.empty()) {
        const Expr* expr = stack.back();
        stack.pop_back();
        if (const auto* parameter = expr->kind.get_if<ast::ExprKind::Parameter>()) {
            if (seen.insert(parameter->name).second) names.push_back(parameter->name);
            continue;
        }
        children.clear();
        ast::append_outer_exprs(expr->kind, children);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return names;
}

Status validate_param_names(std::span<const std::string> names, const types::PropertyMap& params) {
    for (const std::string& name : names) {
        if (!params.contains(name)) return missing_parameter(name);
    }
    return ok_status();
}

}  // namespace quillmere::cypher::parser::resolve
