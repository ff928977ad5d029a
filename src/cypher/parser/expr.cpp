// The operator ladder of the expression builder: OR, XOR, AND, NOT and comparisons, the predicate suffixes,
// and the additive, multiplicative and power chains. Chains fold to the left without recursion.
#include "cypher/parser/expr.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/depth_guard.h"
#include "cypher/parser/expr_internal.h"
#include "cypher/parser/peg/blanks.h"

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

[[gnu::noinline]] Status make_binary(Built& acc, ast::BinOp op, Built& right) {
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(std::max(acc.depth, right.depth)));
    Span span = combine_spans(acc.expr->span, right.expr->span);
    acc.set(ast::Expr(ast::ExprKind::BinaryOp{acc.take(), op, right.take()}, span), depth);
    return ok_status();
}

namespace {

// How a chain reads its operator children: by rule (the operator node has a rule of its own) or by text.
struct ChainOps {
    Rule op_rule;                                              // for rule-recognised chains
    ast::BinOp op;                                             //   and their one operator
    std::optional<ast::BinOp> (*from_text)(std::string_view);  // for text-recognised chains, else null
    std::string_view what;                                     // the error text before an unknown operator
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

constexpr ChainOps kOrChain{Rule::or_op, ast::BinOp::Or, nullptr, {}};
constexpr ChainOps kXorChain{Rule::xor_op, ast::BinOp::Xor, nullptr, {}};
constexpr ChainOps kAndChain{Rule::and_op, ast::BinOp::And, nullptr, {}};
constexpr ChainOps kAddChain{Rule::add_op, ast::BinOp::Add, &add_op, "unexpected add op"};
constexpr ChainOps kMulChain{Rule::mul_op, ast::BinOp::Mul, &mul_op, "unexpected mul op"};
constexpr ChainOps kPowChain{Rule::exp_op, ast::BinOp::Pow, nullptr, {}};

// operand (op operand)*, folded to the left.
[[gnu::noinline]] Status fold_chain(BuildContext& ctx, ParseNode node, const ChainOps& ops, Built& out) {
    auto children = node.children();
    auto it = children.begin();
    if (it == children.end()) missing_child(node, "operands");
    QM_TRY(build_node(ctx, *it, out));
    Built right;
    for (++it; it != children.end();) {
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
        QM_TRY(build_node(ctx, *it, right));
        ++it;
        QM_TRY(make_binary(out, op, right));
    }
    return ok_status();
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

// predicate_expr (comp_op predicate_expr)*: one comparison, or the AND of neighbouring comparisons, each
// holding its own copy of the operand it shares with the next.
[[gnu::noinline]] Status build_comparisons(BuildContext& ctx, ParseNode cmp_or_value, Built& out) {
    auto children = cmp_or_value.children();
    auto it = children.begin();
    if (it == children.end()) missing_child(cmp_or_value, "operands");
    Built left;
    QM_TRY(build_node(ctx, *it, left));
    Built right;
    bool has_result = false;
    for (++it; it != children.end();) {
        ParseNode suffix = *it;
        ++it;
        std::string_view op_text = peg::trim_blanks(nth_child(suffix, 0).text());
        std::optional<ast::BinOp> op = comparison_op(op_text);
        if (!op) return unexpected("unknown comparison operator", op_text);
        QM_TRY(build_node(ctx, nth_child(suffix, 1), right));
        Built next_left;
        if (it != children.end()) next_left.set(right.expr->clone(), right.depth);
        QM_TRY(make_binary(left, *op, right));  // left now holds the comparison
        if (has_result) {
            QM_TRY(make_binary(out, ast::BinOp::And, left));
        } else {
            out = std::move(left);
            has_result = true;
        }
        left = std::move(next_left);
    }
    if (!has_result) out = std::move(left);
    return ok_status();
}

[[gnu::noinline]] Status build_cmp_primary(BuildContext& ctx, ParseNode node, Built& out) {
    switch (node.rule()) {
        case Rule::add_expr: return build_node(ctx, node, out);
        case Rule::pattern_predicate:
        case Rule::exists_subquery:
        case Rule::exists_full_subquery: return build_pattern_form(ctx, node, out);
        default: return unexpected("unexpected cmp_primary", node.rule());
    }
}

// Wraps the expression in `inout` in `Kind` with the given span, one level deeper.
template <class Kind>
Status wrap(Built& inout, Span span) {
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(inout.depth));
    inout.set(ast::Expr(Kind{inout.take()}, span), depth);
    return ok_status();
}

[[gnu::noinline]] Status build_bool_factor(BuildContext& ctx, ParseNode node, Built& out) {
    std::size_t negations = 0;
    std::optional<ParseNode> primary;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::not_op) ++negations;
        if (child.rule() == Rule::bool_primary) primary = child;
    }
    if (!primary) missing_child(node, "bool_primary");
    ParseNode inner = nth_child(*primary, 0);
    if (inner.rule() != Rule::cmp_or_value) return unexpected("unexpected bool primary", inner.rule());
    if (negations >= ast::kMaxExprDepth) return tree_too_deep();
    QM_TRY(build_comparisons(ctx, inner, out));
    Span span = ctx.span_of(node);
    for (std::size_t count = 0; count < negations; ++count) QM_TRY(wrap<ast::ExprKind::Not>(out, span));
    return ok_status();
}

[[gnu::noinline]] Status build_predicate_expr(BuildContext& ctx, ParseNode node, Built& out) {
    QM_TRY(build_cmp_primary(ctx, nth_child(nth_child(node, 0), 0), out));
    auto children = node.children();
    auto it = ++children.begin();
    if (it == children.end()) return ok_status();
    ParseNode suffix = *it;
    ast::BinOp op = ast::BinOp::In;
    switch (suffix.rule()) {
        case Rule::is_null_suffix: return wrap<ast::ExprKind::IsNull>(out, ctx.span_of(node));
        case Rule::is_not_null_suffix: return wrap<ast::ExprKind::IsNotNull>(out, ctx.span_of(node));
        case Rule::in_suffix: break;
        case Rule::string_pred_suffix: {
            ParseNode op_node = nth_child(nth_child(suffix, 0), 0);
            switch (op_node.rule()) {
                case Rule::starts_with_op: op = ast::BinOp::StartsWith; break;
                case Rule::ends_with_op: op = ast::BinOp::EndsWith; break;
                case Rule::contains_op: op = ast::BinOp::Contains; break;
                case Rule::regex_match_op: op = ast::BinOp::RegexMatch; break;
                default: return unexpected("unexpected string pred op", op_node.rule());
            }
            break;
        }
        default: return unexpected("unexpected predicate_expr suffix", suffix.rule());
    }
    // IN and the string predicates: the suffix's add_expr (past the keyword of IN) is the right operand.
    std::optional<ParseNode> operand = suffix.find_child(Rule::add_expr);
    if (!operand) missing_child(suffix, "its operand");
    Built right;
    QM_TRY(build_node(ctx, *operand, right));
    return make_binary(out, op, right);
}

[[gnu::noinline]] Status build_in_expr(BuildContext& ctx, ParseNode node, Built& out) {
    auto children = node.children();
    auto it = children.begin();
    if (it == children.end()) missing_child(node, "operands");
    QM_TRY(build_node(ctx, *it, out));
    if (++it == children.end()) return ok_status();
    Built right;
    QM_TRY(build_node(ctx, *it, right));
    return make_binary(out, ast::BinOp::In, right);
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

[[gnu::noinline]] Status build_by_rule(BuildContext& ctx, ParseNode node, Built& out) {
    switch (node.rule()) {
        case Rule::expr: return fold_chain(ctx, node, kOrChain, out);
        case Rule::xor_term: return fold_chain(ctx, node, kXorChain, out);
        case Rule::bool_term: return fold_chain(ctx, node, kAndChain, out);
        case Rule::bool_factor: return build_bool_factor(ctx, node, out);
        case Rule::bool_primary: return unexpected("unexpected bool primary", nth_child(node, 0).rule());
        case Rule::cmp_or_value: return build_comparisons(ctx, node, out);
        case Rule::predicate_expr: return build_predicate_expr(ctx, node, out);
        case Rule::cmp_primary: return build_cmp_primary(ctx, nth_child(node, 0), out);
        case Rule::add_expr: return fold_chain(ctx, node, kAddChain, out);
        case Rule::mul_expr: return fold_chain(ctx, node, kMulChain, out);
        case Rule::exp_expr: return fold_chain(ctx, node, kPowChain, out);
        case Rule::in_expr: return build_in_expr(ctx, node, out);
        default: return build_atom(ctx, node, out);
    }
}

}  // namespace

Status build_node(BuildContext& ctx, ParseNode node, Built& out) {
    // Most nodes pass one `expr` at most; only parentheses directly around parentheses need the list.
    std::optional<DepthGuard> first_guard;
    std::vector<DepthGuard> more_guards;
    for (;;) {
        if (node.rule() == Rule::expr) {
            QM_ASSIGN_OR_RETURN(DepthGuard guard, DepthGuard::enter(ctx.expr_depth()));
            if (first_guard) {
                more_guards.push_back(std::move(guard));
            } else {
                first_guard.emplace(std::move(guard));
            }
        }
        std::optional<ParseNode> operand = single_operand(node);
        if (!operand) break;
        node = *operand;
    }
    return build_by_rule(ctx, node, out);
}

namespace {

// The second half of build_pattern_form, kept out of its frame: that frame stays on the stack while the form's
// insides are built, which for nested forms is once per level.
[[gnu::noinline]] Status store_pattern_form(Result<ast::Expr>& built, std::size_t inner_depth, Built& out) {
    if (!built.ok()) return std::move(built).error();
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(inner_depth));
    out.set(std::move(built).value(), depth);
    return ok_status();
}

}  // namespace

Status build_pattern_form(BuildContext& ctx, ParseNode node, Built& out) {
    std::size_t outer = ctx.exchange_inner_depth(0);
    Result<ast::Expr> built = ctx.build_pattern_expr(node);
    std::size_t inner = ctx.exchange_inner_depth(outer);
    return store_pattern_form(built, inner, out);
}

}  // namespace detail

namespace {

using detail::Built;

// The public face of a builder: the expression alone, its depth recorded for the pattern hook. Out of line, so
// that build_public's frame, which stays on the stack while the expression is built, holds little more than
// the Built.
[[gnu::noinline]] Result<ast::Expr> finish(BuildContext& ctx, Status status, Built& built) {
    if (!status.ok()) return std::move(status).error();
    ctx.note_inner_depth(built.depth);
    return built.take();
}

Result<ast::Expr> build_public(BuildContext& ctx, ParseNode node) {
    Built built;
    Status status = detail::build_node(ctx, node, built);
    return finish(ctx, std::move(status), built);
}

}  // namespace

// Both builders below start at build_node, which dispatches on the node's rule.
Result<ast::Expr> parse_expr(BuildContext& ctx, ParseNode node) { return build_public(ctx, node); }
Result<ast::Expr> parse_bool_expr(BuildContext& ctx, ParseNode node) {
    return build_public(ctx, nth_child(node, 0));
}

Result<std::vector<std::pair<std::string, ast::Expr>>> parse_property_map(BuildContext& ctx, ParseNode node) {
    std::vector<std::pair<std::string, ast::Expr>> entries;
    for (ParseNode pair : node.children()) {
        if (pair.rule() != Rule::property_pair) continue;
        std::string key = unquote_name(nth_child(pair, 0).text());
        QM_ASSIGN_OR_RETURN(ast::Expr value, parse_expr(ctx, nth_child(pair, 1)));
        entries.emplace_back(std::move(key), std::move(value));
    }
    return entries;
}

}  // namespace quillmere::cypher::parser::expr
