// The operator ladder of the expression builder: OR, XOR, AND, NOT and comparisons, the predicate suffixes,
// and the additive, multiplicative and power chains. Chains fold to the left without recursion.
#include "cypher/parser/expr.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/depth_guard.h"
#include "cypher/parser/expr_internal.h"

namespace quillmere::cypher::parser {

std::string unquote_name(std::string_view text) {
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`') {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

}  // namespace quillmere::cypher::parser

namespace quillmere::cypher::parser::expr {
namespace detail {

types::GraphError tree_too_deep() {
    return types::GraphError::limit_exceeded("expression nesting depth", ast::kMaxExprDepth + 1, ast::kMaxExprDepth,
                                             kNestingHint);
}

types::GraphError unexpected(std::string_view what, std::string_view detail) {
    return types::GraphError::syntax(fmt::format("{}: {}", what, detail));
}

types::GraphError unexpected(std::string_view what, Rule rule) { return unexpected(what, rule_name(rule)); }

void missing_child(ParseNode node, std::string_view what) {
    throw InternalError(fmt::format("{} node without {}", node.rule(), what));
}

Result<std::size_t> parent_depth(std::size_t deepest_child) {
    if (deepest_child >= ast::kMaxExprDepth) return tree_too_deep();
    return deepest_child + 1;
}

[[gnu::noinline]] Result<Built> make_binary(Built left, ast::BinOp op, Built right) {
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(std::max(left.depth, right.depth)));
    Span span = combine_spans(left.expr.span, right.expr.span);
    ast::Expr node(ast::ExprKind::BinaryOp{std::move(left.expr), op, std::move(right.expr)}, span);
    return Built{std::move(node), depth};
}

ParseNode nth_child(ParseNode node, std::size_t index) {
    std::size_t position = 0;
    for (ParseNode child : node.children()) {
        if (position++ == index) return child;
    }
    missing_child(node, "one of its children");
}

namespace {

using OperandBuilder = Result<Built> (*)(BuildContext&, ParseNode);

// How a chain reads its operator children: by rule (the operator node has a rule of its own) or by text.
struct ChainOps {
    Rule op_rule;                                          // for rule-recognised chains
    ast::BinOp op;                                         //   and their one operator
    std::optional<ast::BinOp> (*from_text)(std::string_view);  // for text-recognised chains, else null
    std::string_view what;                                 // the error text before an unknown operator
};

std::optional<ast::BinOp> add_op(std::string_view text) {
    if (text == "+") return ast::BinOp::Add;
    if (text == "-") return ast::BinOp::Sub;
    return std::nullopt;
}

std::optional<ast::BinOp> mul_op(std::string_view text) {
    if (text == "*") return ast::BinOp::Mul;
    if (text == "/") return ast::BinOp::Div;
    if (text == "%") return ast::BinOp::Mod;
    return std::nullopt;
}

// operand (op operand)*, folded to the left.
[[gnu::noinline]] Result<Built> fold_chain(BuildContext& ctx, ParseNode node, const ChainOps& ops, OperandBuilder operand) {
    auto children = node.children();
    auto it = children.begin();
    if (it == children.end()) missing_child(node, "operands");
    QM_ASSIGN_OR_RETURN(Built acc, operand(ctx, *it));
    ++it;
    while (it != children.end()) {
        ParseNode op_node = *it;
        ++it;
        ast::BinOp op = ops.op;
        if (ops.from_text != nullptr) {
            std::optional<ast::BinOp> read = ops.from_text(op_node.text());
            if (!read) return unexpected(ops.what, op_node.text());
            op = *read;
        } else if (op_node.rule() != ops.op_rule) {
            continue;
        }
        if (it == children.end()) missing_child(node, "an operand after its operator");
        QM_ASSIGN_OR_RETURN(Built right, operand(ctx, *it));
        ++it;
        QM_ASSIGN_OR_RETURN(acc, make_binary(std::move(acc), op, std::move(right)));
    }
    return acc;
}

std::optional<ast::BinOp> comparison_op(std::string_view text) {
    static constexpr std::pair<std::string_view, ast::BinOp> kOps[] = {
        {"=", ast::BinOp::Eq},   {"<>", ast::BinOp::Neq}, {"<", ast::BinOp::Lt},
        {">", ast::BinOp::Gt},   {"<=", ast::BinOp::Lte}, {">=", ast::BinOp::Gte},
    };
    for (const auto& [op_text, op] : kOps) {
        if (op_text == text) return op;
    }
    return std::nullopt;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// predicate_expr (comp_op predicate_expr)*: one comparison, or the AND of neighbouring comparisons, each
// holding its own copy of the operand it shares with the next.
[[gnu::noinline]] Result<Built> build_comparisons(BuildContext& ctx, ParseNode cmp_or_value) {
    auto children = cmp_or_value.children();
    auto it = children.begin();
    if (it == children.end()) throw InternalError("cmp_or_value without operands");
    QM_ASSIGN_OR_RETURN(Built left, build_node(ctx, *it));
    ++it;
    std::optional<Built> result;
    while (it != children.end()) {
        ParseNode suffix = *it;
        ++it;
        std::string_view op_text = trim_space(nth_child(suffix, 0).text());
        std::optional<ast::BinOp> op = comparison_op(op_text);
        if (!op) return unexpected("unknown comparison operator", op_text);
        QM_ASSIGN_OR_RETURN(Built right, build_node(ctx, nth_child(suffix, 1)));
        std::optional<Built> shared;
        if (it != children.end()) shared = Built{right.expr.clone(), right.depth};
        QM_ASSIGN_OR_RETURN(Built comparison, make_binary(std::move(left), *op, std::move(right)));
        if (result) {
            QM_ASSIGN_OR_RETURN(result, make_binary(std::move(*result), ast::BinOp::And, std::move(comparison)));
        } else {
            result = std::move(comparison);
        }
        if (shared) left = std::move(*shared);
    }
    if (!result) return left;
    return std::move(*result);
}

[[gnu::noinline]] Result<Built> build_cmp_primary(BuildContext& ctx, ParseNode node) {
    switch (node.rule()) {
        case Rule::add_expr: return build_node(ctx, node);
        case Rule::pattern_predicate:
        case Rule::exists_subquery:
        case Rule::exists_full_subquery: return build_pattern_form(ctx, node);
        default: return unexpected("unexpected cmp_primary", node.rule());
    }
}

// Wraps `operand` in `Kind` with the given span, one level deeper.
template <class Kind>
Result<Built> wrap(Built operand, Span span) {
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(operand.depth));
    return Built{ast::Expr(Kind{std::move(operand.expr)}, span), depth};
}

[[gnu::noinline]] Result<Built> build_bool_factor(BuildContext& ctx, ParseNode node) {
    std::size_t negations = 0;
    std::optional<ParseNode> primary;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::not_op) ++negations;
        if (child.rule() == Rule::bool_primary) primary = child;
    }
    if (!primary) throw InternalError("bool_factor without bool_primary");
    ParseNode inner = nth_child(*primary, 0);
    if (inner.rule() != Rule::cmp_or_value) {
        return unexpected("unexpected bool primary", inner.rule());
    }
    if (negations >= ast::kMaxExprDepth) return tree_too_deep();
    QM_ASSIGN_OR_RETURN(Built built, build_comparisons(ctx, inner));
    Span span = ctx.span_of(node);
    for (std::size_t count = 0; count < negations; ++count) {
        QM_ASSIGN_OR_RETURN(built, wrap<ast::ExprKind::Not>(std::move(built), span));
    }
    return built;
}

[[gnu::noinline]] Result<Built> build_predicate_expr(BuildContext& ctx, ParseNode node) {
    QM_ASSIGN_OR_RETURN(Built primary, build_cmp_primary(ctx, nth_child(nth_child(node, 0), 0)));
    auto children = node.children();
    auto it = ++children.begin();
    if (it == children.end()) return primary;
    ParseNode suffix = *it;
    switch (suffix.rule()) {
        case Rule::is_null_suffix: return wrap<ast::ExprKind::IsNull>(std::move(primary), ctx.span_of(node));
        case Rule::is_not_null_suffix: return wrap<ast::ExprKind::IsNotNull>(std::move(primary), ctx.span_of(node));
        case Rule::in_suffix: {
            std::optional<ParseNode> list = suffix.find_child(Rule::add_expr);
            if (!list) throw InternalError("in_suffix without its operand");
            QM_ASSIGN_OR_RETURN(Built right, build_node(ctx, *list));
            return make_binary(std::move(primary), ast::BinOp::In, std::move(right));
        }
        case Rule::string_pred_suffix: {
            ParseNode op_node = nth_child(nth_child(suffix, 0), 0);
            ast::BinOp op;
            switch (op_node.rule()) {
                case Rule::starts_with_op: op = ast::BinOp::StartsWith; break;
                case Rule::ends_with_op: op = ast::BinOp::EndsWith; break;
                case Rule::contains_op: op = ast::BinOp::Contains; break;
                case Rule::regex_match_op: op = ast::BinOp::RegexMatch; break;
                default:
                    return unexpected("unexpected string pred op", op_node.rule());
            }
            QM_ASSIGN_OR_RETURN(Built right, build_node(ctx, nth_child(suffix, 1)));
            return make_binary(std::move(primary), op, std::move(right));
        }
        default: return unexpected("unexpected predicate_expr suffix", suffix.rule());
    }
}

[[gnu::noinline]] Result<Built> build_in_expr(BuildContext& ctx, ParseNode node) {
    auto children = node.children();
    auto it = children.begin();
    if (it == children.end()) throw InternalError("in_expr without operands");
    QM_ASSIGN_OR_RETURN(Built left, build_node(ctx, *it));
    if (++it == children.end()) return left;
    QM_ASSIGN_OR_RETURN(Built right, build_node(ctx, *it));
    return make_binary(std::move(left), ast::BinOp::In, std::move(right));
}

// The one operand a ladder node stands for, when it has nothing of its own to build.
std::optional<ParseNode> single_operand(ParseNode node) {
    switch (node.rule()) {
        case Rule::expr:
        case Rule::xor_term:
        case Rule::bool_term:
        case Rule::bool_factor:  // a lone bool_primary: no NOT
        case Rule::cmp_or_value:
        case Rule::predicate_expr:
        case Rule::add_expr:
        case Rule::mul_expr:
        case Rule::exp_expr:
        case Rule::in_expr:
        case Rule::atom_expr:
            if (node.child_count() == 1) return nth_child(node, 0);
            return std::nullopt;
        case Rule::bool_primary:
        case Rule::cmp_primary: {
            // Only the children these rules build; any other is reported by the rule's own builder.
            ParseNode child = nth_child(node, 0);
            Rule allowed = node.rule() == Rule::bool_primary ? Rule::cmp_or_value : Rule::add_expr;
            if (child.rule() == allowed) return child;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

[[gnu::noinline]] Result<Built> build_by_rule(BuildContext& ctx, ParseNode node) {
    switch (node.rule()) {
        case Rule::expr:
            return fold_chain(ctx, node, ChainOps{Rule::or_op, ast::BinOp::Or, nullptr, {}}, &build_node);
        case Rule::xor_term:
            return fold_chain(ctx, node, ChainOps{Rule::xor_op, ast::BinOp::Xor, nullptr, {}}, &build_node);
        case Rule::bool_term:
            return fold_chain(ctx, node, ChainOps{Rule::and_op, ast::BinOp::And, nullptr, {}}, &build_node);
        case Rule::bool_factor: return build_bool_factor(ctx, node);
        case Rule::bool_primary:
            return unexpected("unexpected bool primary", nth_child(node, 0).rule());
        case Rule::cmp_or_value: return build_comparisons(ctx, node);
        case Rule::predicate_expr: return build_predicate_expr(ctx, node);
        case Rule::cmp_primary: return build_cmp_primary(ctx, nth_child(node, 0));
        case Rule::add_expr:
            return fold_chain(ctx, node, ChainOps{Rule::add_op, ast::BinOp::Add, &add_op, "unexpected add op"}, &build_node);
        case Rule::mul_expr:
            return fold_chain(ctx, node, ChainOps{Rule::mul_op, ast::BinOp::Mul, &mul_op, "unexpected mul op"}, &build_node);
        case Rule::exp_expr:
            return fold_chain(ctx, node, ChainOps{Rule::exp_op, ast::BinOp::Pow, nullptr, {}}, &build_node);
        case Rule::in_expr: return build_in_expr(ctx, node);
        default: return build_atom(ctx, node);
    }
}

}  // namespace

Result<Built> build_node(BuildContext& ctx, ParseNode node) {
    std::vector<DepthGuard> guards;
    for (;;) {
        if (node.rule() == Rule::expr) {
            QM_ASSIGN_OR_RETURN(DepthGuard guard, DepthGuard::enter());
            guards.push_back(std::move(guard));
        }
        std::optional<ParseNode> operand = single_operand(node);
        if (!operand) break;
        node = *operand;
    }
    return build_by_rule(ctx, node);
}

Result<Built> build_pattern_form(BuildContext& ctx, ParseNode node) {
    std::size_t outer = ctx.exchange_inner_depth(0);
    Result<ast::Expr> built = ctx.build_pattern_expr(node);
    std::size_t inner = ctx.exchange_inner_depth(outer);
    if (!built.ok()) return std::move(built).error();
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(inner));
    return Built{std::move(built).value(), depth};
}

}  // namespace detail

namespace {

// The public face of a builder: the expression alone, its depth recorded for the pattern hook.
Result<ast::Expr> finish(BuildContext& ctx, Result<detail::Built> built) {
    if (!built.ok()) return std::move(built).error();
    ctx.note_inner_depth(built->depth);
    return std::move(built->expr);
}

}  // namespace

Result<ast::Expr> parse_expr(BuildContext& ctx, ParseNode node) { return finish(ctx, detail::build_node(ctx, node)); }
Result<ast::Expr> parse_bool_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, detail::nth_child(node, 0)));
}
Result<ast::Expr> parse_xor_term(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_bool_term(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_bool_factor(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_predicate_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_add_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_mul_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_exp_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_in_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_atom_expr(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_node(ctx, node));
}
Result<ast::Expr> parse_subscript(BuildContext& ctx, ast::Expr base, ParseNode node) {
    return finish(ctx, detail::build_subscript(ctx, detail::Built{std::move(base), 1}, node));
}
Result<ast::Expr> parse_literal(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_literal(ctx, node));
}
Result<ast::Expr> parse_function_call(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_call(ctx, node, Rule::function_name, false));
}
Result<ast::Expr> parse_dotted_function_call(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_call(ctx, node, Rule::dotted_function_name, true));
}
Result<ast::Expr> parse_unknown_function_call(BuildContext& ctx, ParseNode node) {
    return finish(ctx, detail::build_call(ctx, node, Rule::plain_ident, false));
}
Result<ast::Expr> parse_case_expr(BuildContext& ctx, ParseNode node) { return finish(ctx, detail::build_case(ctx, node)); }

Result<std::vector<std::pair<std::string, ast::Expr>>> parse_property_map(BuildContext& ctx, ParseNode node) {
    std::vector<std::pair<std::string, ast::Expr>> entries;
    for (ParseNode pair : node.children()) {
        if (pair.rule() != Rule::property_pair) continue;
        std::string key = unquote_name(detail::nth_child(pair, 0).text());
        QM_ASSIGN_OR_RETURN(ast::Expr value, parse_expr(ctx, detail::nth_child(pair, 1)));
        entries.emplace_back(std::move(key), std::move(value));
    }
    return entries;
}

}  // namespace quillmere::cypher::parser::expr
