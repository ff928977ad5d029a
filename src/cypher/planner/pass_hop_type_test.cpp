// A test of a hop's relationship type written in a WHERE is the hop's own type list: `type(r) = 'T'` (either way
// round) or `type(r) IN ['T', 'U']` over the Expand that binds r by a single hop reads only relationships of those
// types, and the hop reads them straight from the adjacency of each type instead of reading every relationship and
// testing it. type() of a relationship is never null and cannot fail, so the row set is the same. A hop that
// already names types keeps those the test names too; a test naming none of them stays a filter (it drops every
// row). The filter_pushdown pass has put each conjunct right over the operator binding the last name it reads.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;

const std::string* string_literal(const Expr& expr) {
    const auto* literal = expr.kind.get_if<ExprKind::Literal>();
    const auto* text = literal != nullptr ? literal->value.get_if<ast::LiteralValue::String>() : nullptr;
    return text != nullptr ? &text->value : nullptr;
}

bool is_type_of(const Expr& expr, const std::string& relationship) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 ||
        !parser::equals_ignoring_ascii_case(call->name, "type")) {
        return false;
    }
    const std::string* variable = bare_variable(call->args.front());
    return variable != nullptr && *variable == relationship;
}

// The types `conjunct` allows `relationship` to have, when it is a type test of it.
std::optional<std::vector<std::string>> tested_types(const Expr& conjunct, const std::string& relationship) {
    const auto* binary = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return std::nullopt;
    if (binary->op == BinOp::Eq) {
        for (const auto& [call, value] : {std::pair(&*binary->left, &*binary->right),
                                          std::pair(&*binary->right, &*binary->left)}) {
            const std::string* type = string_literal(*value);
            if (type != nullptr && is_type_of(*call, relationship)) return std::vector<std::string>{*type};
        }
        return std::nullopt;
    }
    const auto* list = binary->op == BinOp::In ? binary->right->kind.get_if<ExprKind::List>() : nullptr;
    if (list == nullptr || list->items.empty() || !is_type_of(*binary->left, relationship)) return std::nullopt;
    std::vector<std::string> types;
    for (const Expr& item : list->items) {
        const std::string* type = string_literal(item);
        if (type == nullptr) return std::nullopt;
        if (std::find(types.begin(), types.end(), *type) == types.end()) types.push_back(*type);
    }
    return types;
}

// The hop's types narrowed to `allowed`; none where nothing is left (the test stays and drops every row).
std::optional<std::vector<std::string>> narrowed(const std::vector<std::string>& hop_types,
                                                 const std::vector<std::string>& allowed) {
    if (hop_types.empty()) return allowed;
    std::vector<std::string> kept;
    for (const std::string& type : hop_types) {
        if (std::find(allowed.begin(), allowed.end(), type) != allowed.end()) kept.push_back(type);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

void fold_type_tests(ir::LogicalOp& op) {
    auto* filter = op.get_if<ir::Filter>();
    auto* hop = filter != nullptr ? filter->input->get_if<ir::Expand>() : nullptr;
    if (hop == nullptr || hop->var_length || !hop->rel_variable) return;
    std::vector<Expr> conjuncts = helpers::decompose_conjuncts(filter->predicate);
    std::vector<Expr> kept;
    bool folded = false;
    for (Expr& conjunct : conjuncts) {
        const std::optional<std::vector<std::string>> allowed = tested_types(conjunct, *hop->rel_variable);
        std::optional<std::vector<std::string>> types =
            allowed ? narrowed(hop->rel_types, *allowed) : std::nullopt;
        if (!types) {
            kept.push_back(std::move(conjunct));
            continue;
        }
        hop->rel_types = std::move(*types);
        folded = true;
    }
    if (!folded) return;
    if (kept.empty()) {
        ir::OpPtr input = std::move(filter->input);
        op.payload() = std::move(input->payload());
        return;
    }
    // Shorter than the conjunction it replaces, so the depth limit cannot refuse it.
    Result<std::optional<Expr>> rebuilt = helpers::rebuild_conjunction(std::move(kept));
    if (rebuilt.ok() && rebuilt->has_value()) filter->predicate = std::move(**rebuilt);
}

}  // namespace

void hop_type_test(ir::LogicalOp& plan) { post_order(plan, fold_type_tests); }

}  // namespace quillmere::cypher::planner::passes
