// Atoms of the expression builder and their postfix forms (property keys, indexes, slices), unary minus,
// function calls and CASE.
#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/expr.h"
#include "cypher/parser/expr_internal.h"

namespace quillmere::cypher::parser::expr::detail {
namespace {

Built leaf(ast::ExprKind kind, Span span) { return Built{ast::Expr(std::move(kind), span), 1}; }

// Builds every `expr` child of `node`, in order, and the depth of the deepest.
[[gnu::noinline]] Result<std::pair<std::vector<ast::Expr>, std::size_t>> build_expr_children(BuildContext& ctx, ParseNode node) {
    std::vector<ast::Expr> items;
    std::size_t deepest = 0;
    for (ParseNode child : node.children()) {
        if (child.rule() != Rule::expr) continue;
        QM_ASSIGN_OR_RETURN(Built item, build_node(ctx, child));
        deepest = std::max(deepest, item.depth);
        items.push_back(std::move(item.expr));
    }
    return std::pair{std::move(items), deepest};
}

[[gnu::noinline]] Result<Built> build_list(BuildContext& ctx, ParseNode node) {
    QM_ASSIGN_OR_RETURN(auto items, build_expr_children(ctx, node));
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(items.second));
    return Built{ast::Expr(ast::ExprKind::List{std::move(items.first)}, ctx.span_of(node)), depth};
}

[[gnu::noinline]] Result<Built> build_map(BuildContext& ctx, ParseNode node) {
    std::vector<std::pair<std::string, ast::Expr>> entries;
    std::size_t deepest = 0;
    for (ParseNode pair : node.children()) {
        if (pair.rule() != Rule::map_pair) continue;
        std::string key = unquote_name(nth_child(pair, 0).text());
        QM_ASSIGN_OR_RETURN(Built value, build_node(ctx, nth_child(pair, 1)));
        deepest = std::max(deepest, value.depth);
        entries.emplace_back(std::move(key), std::move(value.expr));
    }
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
    return Built{ast::Expr(ast::ExprKind::MapLiteral{std::move(entries)}, ctx.span_of(node)), depth};
}

Built build_has_label(BuildContext& ctx, ParseNode node) {
    std::vector<std::string> labels;
    for (ParseNode label : nth_child(node, 1).children()) {
        if (label.rule() == Rule::symbolic_name) labels.emplace_back(label.text());
    }
    return leaf(ast::ExprKind::HasLabel{unquote_name(nth_child(node, 0).text()), std::move(labels)},
                ctx.span_of(node));
}

// atom postfix*: the atom, then each postfix applied in order.
[[gnu::noinline]] Result<Built> build_postfix_chain(BuildContext& ctx, ParseNode node) {
    auto children = node.children();
    auto it = children.begin();
    if (it == children.end()) throw InternalError("atom_expr without an atom");
    QM_ASSIGN_OR_RETURN(Built current, build_atom(ctx, *it));
    for (++it; it != children.end(); ++it) {
        ParseNode postfix = *it;
        if (postfix.rule() == Rule::subscript) {
            QM_ASSIGN_OR_RETURN(current, build_subscript(ctx, std::move(current), postfix));
        } else if (postfix.rule() == Rule::dot_access) {
            QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(current.depth));
            Span span = combine_spans(current.expr.span, ctx.span_of(postfix));
            std::string key = unquote_name(nth_child(postfix, 0).text());
            current = Built{ast::Expr(ast::ExprKind::DotAccess{std::move(current.expr), std::move(key)}, span), depth};
        }
    }
    return current;
}

// A run of unary minus signs, built without recursing per sign: each sign becomes 0 - operand.
[[gnu::noinline]] Result<Built> build_unary_minus(BuildContext& ctx, ParseNode node) {
    std::vector<ParseNode> signs{node};
    ParseNode operand = nth_child(node, 0);  // atom_expr
    // An atom_expr that is only another unary minus continues the run.
    while (operand.child_count() == 1 && nth_child(operand, 0).rule() == Rule::unary_minus_expr) {
        signs.push_back(nth_child(operand, 0));
        operand = nth_child(signs.back(), 0);
    }
    if (signs.size() >= ast::kMaxExprDepth) return tree_too_deep();
    QM_ASSIGN_OR_RETURN(Built built, build_postfix_chain(ctx, operand));
    for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign) {
        Span span = ctx.span_of(*sign);
        Built zero = leaf(ast::ExprKind::Literal{ast::LiteralValue(ast::LiteralValue::I64{0})}, span);
        QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(built.depth));
        built = Built{ast::Expr(ast::ExprKind::BinaryOp{std::move(zero.expr), ast::BinOp::Sub, std::move(built.expr)},
                                span),
                      depth};
    }
    return built;
}

}  // namespace

Result<Built> build_atom(BuildContext& ctx, ParseNode node) {
    switch (node.rule()) {
        case Rule::atom_expr: return build_postfix_chain(ctx, node);
        case Rule::variable:
            return leaf(ast::ExprKind::Variable{unquote_name(nth_child(node, 0).text())}, ctx.span_of(node));
        case Rule::parameter:
            return leaf(ast::ExprKind::Parameter{std::string(nth_child(node, 0).text())}, ctx.span_of(node));
        case Rule::property_access:
            return leaf(ast::ExprKind::Property{unquote_name(nth_child(node, 0).text()),
                                                unquote_name(nth_child(node, 1).text())},
                        ctx.span_of(node));
        case Rule::has_label_expr: return build_has_label(ctx, node);
        case Rule::list_literal: return build_list(ctx, node);
        case Rule::map_literal: return build_map(ctx, node);
        case Rule::unary_minus_expr: return build_unary_minus(ctx, node);
        case Rule::star: return leaf(ast::ExprKind::Star{}, ctx.span_of(node));
        case Rule::literal: return build_literal(ctx, node);
        case Rule::function_call: return build_call(ctx, node, Rule::function_name, false);
        case Rule::dotted_function_call: return build_call(ctx, node, Rule::dotted_function_name, true);
        case Rule::unknown_function_call: return build_call(ctx, node, Rule::plain_ident, false);
        case Rule::case_expr: return build_case(ctx, node);
        case Rule::quantifier_expr:
        case Rule::list_comprehension:
        case Rule::pattern_comprehension: return build_pattern_form(ctx, node);
        case Rule::expr:
        case Rule::in_expr:
        case Rule::add_expr:
        case Rule::mul_expr:
        case Rule::exp_expr: return build_node(ctx, node);
        default: return unexpected("unexpected expr", node.rule());
    }
}

Result<Built> build_subscript(BuildContext& ctx, Built base, ParseNode node) {
    Span span = combine_spans(base.expr.span, ctx.span_of(node));
    ParseNode form = nth_child(nth_child(node, 0), 0);
    switch (form.rule()) {
        case Rule::expr: {
            QM_ASSIGN_OR_RETURN(Built index, build_node(ctx, form));
            QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(std::max(base.depth, index.depth)));
            return Built{ast::Expr(ast::ExprKind::Index{std::move(base.expr), std::move(index.expr)}, span), depth};
        }
        case Rule::slice_full:
        case Rule::slice_from:
        case Rule::slice_to: {
            QM_ASSIGN_OR_RETURN(auto bounds, build_expr_children(ctx, form));
            std::vector<ast::Expr>& exprs = bounds.first;
            if (exprs.size() != (form.rule() == Rule::slice_full ? 2u : 1u)) {
                missing_child(form, "its bounds");
            }
            QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(std::max(base.depth, bounds.second)));
            ast::ExprKind::Slice slice{std::move(base.expr), std::nullopt, std::nullopt};
            if (form.rule() != Rule::slice_to) slice.start = std::move(exprs.front());
            if (form.rule() != Rule::slice_from) slice.end = std::move(exprs.back());
            return Built{ast::Expr(std::move(slice), span), depth};
        }
        default: return unexpected("unexpected subscript", form.rule());
    }
}

Result<Built> build_call(BuildContext& ctx, ParseNode node, Rule name_rule, bool is_dotted) {
    ast::ExprKind::FunctionCall call;
    call.original_text = std::string(node.text());
    std::size_t deepest = 0;
    for (ParseNode child : node.children()) {
        if (child.rule() == name_rule) {
            call.name = std::string(child.text());
            // Dotted names come from a fixed ASCII list; folding stays ASCII, never a locale.
            if (is_dotted) {
                for (char& c : call.name) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
            }
            continue;
        }
        if (child.rule() != Rule::function_args) continue;
        for (ParseNode arg : child.children()) {
            switch (arg.rule()) {
                case Rule::distinct_keyword: call.distinct = call.distinct || !is_dotted; break;
                case Rule::star: call.args.emplace_back(ast::ExprKind::Star{}, ctx.span_of(arg)); break;
                case Rule::expr: {
                    QM_ASSIGN_OR_RETURN(Built built, build_node(ctx, arg));
                    deepest = std::max(deepest, built.depth);
                    call.args.push_back(std::move(built.expr));
                    break;
                }
                case Rule::expr_list: {
                    QM_ASSIGN_OR_RETURN(auto items, build_expr_children(ctx, arg));
                    deepest = std::max(deepest, items.second);
                    for (ast::Expr& item : items.first) call.args.push_back(std::move(item));
                    break;
                }
                default: break;
            }
        }
    }
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
    return Built{ast::Expr(std::move(call), ctx.span_of(node)), depth};
}

Result<Built> build_case(BuildContext& ctx, ParseNode node) {
    ast::ExprKind::Case built_case;
    std::size_t deepest = 0;
    auto build = [&](ParseNode expr_node) -> Result<ast::Expr> {
        QM_ASSIGN_OR_RETURN(Built built, build_node(ctx, expr_node));
        deepest = std::max(deepest, built.depth);
        return std::move(built.expr);
    };
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::case_operand: {
                QM_ASSIGN_OR_RETURN(ast::Expr operand, build(nth_child(child, 0)));
                built_case.operand = std::move(operand);
                break;
            }
            case Rule::case_when_clause: {
                QM_ASSIGN_OR_RETURN(ast::Expr when, build(nth_child(child, 0)));
                QM_ASSIGN_OR_RETURN(ast::Expr then, build(nth_child(child, 1)));
                built_case.alternatives.emplace_back(std::move(when), std::move(then));
                break;
            }
            case Rule::case_else_clause: {
                QM_ASSIGN_OR_RETURN(ast::Expr fallback, build(nth_child(child, 0)));
                built_case.default_expr = std::move(fallback);
                break;
            }
            default: break;
        }
    }
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
    return Built{ast::Expr(std::move(built_case), ctx.span_of(node)), depth};
}

}  // namespace quillmere::cypher::parser::expr::detail
