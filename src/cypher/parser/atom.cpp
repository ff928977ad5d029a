// Atoms of the expression builder and their postfix forms (property keys, indexes, slices), unary minus,
// function calls and CASE.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/messages.h"
#include "cypher/parser/expr_internal.h"

namespace quillmere::cypher::parser::expr::detail {
namespace {

// Turns the parse nodes of atoms into AST expressions, each held in a Built together with its
// depth. build_atom picks a builder by the node's rule, and composite builders call build_node for
// their sub-expressions, which leads the recursion through the tree. A composite takes its depth
// from parent_depth of its deepest part, and a failure there or in a part ends the build through
// the returned Status. Postfix and minus builders use the same Built as input and result: they
// read its depth and span first, then move the expression out and set the wrapped one.
void set_leaf(Built& out, ast::ExprKind kind, Span span) { out.set(ast::Expr(std::move(kind), span), 1); }

// Builds every `expr` child of `node`, in order, into `items`; `deepest` is the depth of the deepest.
[[gnu::noinline]] Status build_expr_children(BuildContext& ctx, ParseNode node, std::vector<ast::Expr>& items,
                                             std::size_t& deepest) {
    // One slot serves all children: each depth is read before take() moves the expression out, and
    // the next child then fills the slot again.
    Built item;
    for (ParseNode child : node.children()) {
        if (child.rule() != Rule::expr) continue;
        QM_TRY(build_node(ctx, child, item));
        // Only ever raised, never reset, so a caller may seed it: build_subscript passes in the
        // base's depth, and build_call carries one maximum across its arguments.
        deepest = std::max(deepest, item.depth);
        items.push_back(item.take());
    }
    return ok_status();
}

// For [a, b] the two variables are leaves of depth 1, so the list gets depth 2. An empty list
// hands parent_depth a 0.
[[gnu::noinline]] Status build_list(BuildContext& ctx, ParseNode node, Built& out) {
    std::vector<ast::Expr> items;
    std::size_t deepest = 0;
    QM_TRY(build_expr_children(ctx, node, items, deepest));
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
    out.set(ast::Expr(ast::ExprKind::List{std::move(items)}, ctx.span_of(node)), depth);
    return ok_status();
}

// Entries keep text order, and a key written twice gives two entries, since nothing here merges
// them. Keys add nothing to the depth; only values do.
[[gnu::noinline]] Status build_map(BuildContext& ctx, ParseNode node, Built& out) {
    std::vector<std::pair<std::string, ast::Expr>> entries;
    std::size_t deepest = 0;
    Built value;
    for (ParseNode pair : node.children()) {
        if (pair.rule() != Rule::map_pair) continue;
        std::string key = unquote_name(nth_child(pair, 0).text());
        QM_TRY(build_node(ctx, nth_child(pair, 1), value));
        deepest = std::max(deepest, value.depth);
        entries.emplace_back(std::move(key), value.take());
    }
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
    out.set(ast::Expr(ast::ExprKind::MapLiteral{std::move(entries)}, ctx.span_of(node)), depth);
    return ok_status();
}

// The atoms without sub-expressions: variable, parameter, property access, label test and star.
[[gnu::noinline]] void build_leaf(BuildContext& ctx, ParseNode node, Built& out) {
    Span span = ctx.span_of(node);
    switch (node.rule()) {
        case Rule::variable:
            set_leaf(out, ast::ExprKind::Variable{unquote_name(nth_child(node, 0).text())}, span);
            return;
        case Rule::parameter:
            set_leaf(out, ast::ExprKind::Parameter{std::string(nth_child(node, 0).text())}, span);
            return;
        case Rule::property_access:
            set_leaf(out,
                     ast::ExprKind::Property{unquote_name(nth_child(node, 0).text()),
                                             unquote_name(nth_child(node, 1).text())},
                     span);
            return;
        case Rule::has_label_expr: {
            std::vector<std::string> labels;
            for (ParseNode label : nth_child(node, 1).children()) {
                if (label.rule() == Rule::symbolic_name) labels.emplace_back(label.text());
            }
            set_leaf(out, ast::ExprKind::HasLabel{unquote_name(nth_child(node, 0).text()), std::move(labels)}, span);
            return;
        }
        // build_atom sends just five rules here and four have their own case, so what reaches the
        // default is a star. A new leaf rule added there needs a case here too, or it would be
        // built as a star.
        default: set_leaf(out, ast::ExprKind::Star{}, span); return;
    }
}

[[gnu::noinline]] Status apply_dot_access(BuildContext& ctx, ParseNode postfix, Built& out) {
    // Depth and span must be read while `out` still holds the base, because take() below moves it
    // away. When the depth is refused, `out` keeps the base unchanged.
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(out.depth));
    Span span = combine_spans(out.expr->span, ctx.span_of(postfix));
    std::string key = unquote_name(nth_child(postfix, 0).text());
    out.set(ast::Expr(ast::ExprKind::DotAccess{out.take(), std::move(key)}, span), depth);
    return ok_status();
}

// Wraps `out` in one 0 - operand per sign, innermost (last) sign first.
[[gnu::noinline]] Status apply_minus_signs(BuildContext& ctx, const std::vector<ParseNode>& signs, Built& out) {
    // For --a the operand has depth 1, the last sign makes 0 - a with depth 2, and the first sign
    // makes 0 - (0 - a) with depth 3. The zero is a leaf, so it never decides the depth.
    for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign) {
        Span span = ctx.span_of(*sign);
        QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(out.depth));
        ast::Expr zero(ast::ExprKind::Literal{ast::LiteralValue(ast::LiteralValue::I64{0})}, span);
        out.set(ast::Expr(ast::ExprKind::BinaryOp{std::move(zero), ast::BinOp::Sub, out.take()}, span), depth);
    }
    return ok_status();
}

// atom postfix*: the atom, then each postfix applied in order.
[[gnu::noinline]] Status build_postfix_chain(BuildContext& ctx, ParseNode node, Built& out) {
    auto children = node.children();
    auto it = children.begin();
    // The lines below dereference the iterator, so they rely on missing_child not returning.
    if (it == children.end()) missing_child(node, "an atom");
    QM_TRY(build_atom(ctx, *it, out));
    // Each postfix wraps what has been built so far, so in x[0][1] the second index applies to the
    // result of the first. An atom without postfixes passes through with its depth unchanged.
    for (++it; it != children.end(); ++it) {
        ParseNode postfix = *it;
        if (postfix.rule() == Rule::subscript) {
            QM_TRY(build_subscript(ctx, postfix, out));
        } else if (postfix.rule() == Rule::dot_access) {
            QM_TRY(apply_dot_access(ctx, postfix, out));
        }
    }
    return ok_status();
}

// A run of unary minus signs, built without recursing per sign: each sign becomes 0 - operand.
[[gnu::noinline]] Status build_unary_minus(BuildContext& ctx, ParseNode node, Built& out) {
    std::vector<ParseNode> signs{node};
    ParseNode operand = nth_child(node, 0);  // atom_expr
    // An atom_expr that is only another unary minus continues the run.
    while (operand.child_count() == 1 && nth_child(operand, 0).rule() == Rule::unary_minus_expr) {
        signs.push_back(nth_child(operand, 0));
        operand = nth_child(signs.back(), 0);
    }
    // Each sign adds one level above an operand of at least depth 1, so n signs need depth n + 1
    // or more. A run this long cannot fit, and it is refused before the operand is built.
    if (signs.size() >= ast::kMaxExprDepth) return tree_too_deep();
    // Postfixes go on before the signs, so -a[0] is built as 0 - (a[0]), not as an index into 0 -
    // a.
    QM_TRY(build_postfix_chain(ctx, operand, out));
    return apply_minus_signs(ctx, signs, out);
}

}  // namespace

Status build_atom(BuildContext& ctx, ParseNode node, Built& out) {
    switch (node.rule()) {
        case Rule::atom_expr: return build_postfix_chain(ctx, node, out);
        case Rule::variable:
        case Rule::parameter:
        case Rule::property_access:
        case Rule::has_label_expr:
        case Rule::star: build_leaf(ctx, node, out); return ok_status();
        case Rule::list_literal: return build_list(ctx, node, out);
        case Rule::map_literal: return build_map(ctx, node, out);
        case Rule::unary_minus_expr: return build_unary_minus(ctx, node, out);
        case Rule::literal: return build_literal(ctx, node, out);
        // The three call forms share one builder. They differ in the rule that holds the name and
        // in the dotted flag, which turns on case folding and turns off both DISTINCT and the
        // pattern count of size().
        case Rule::function_call: return build_call(ctx, node, Rule::function_name, false, out);
        case Rule::dotted_function_call: return build_call(ctx, node, Rule::dotted_function_name, true, out);
        case Rule::unknown_function_call: return build_call(ctx, node, Rule::plain_ident, false, out);
        case Rule::case_expr: return build_case(ctx, node, out);
        case Rule::quantifier_expr:
        case Rule::list_comprehension:
        case Rule::pattern_comprehension: return build_pattern_form(ctx, node, out);
        // Operator expressions standing in an atom's place go back to the general builder, and its
        // result is used without an added level.
        case Rule::expr:
        case Rule::in_expr:
        case Rule::add_expr:
        case Rule::mul_expr:
        case Rule::exp_expr: return build_node(ctx, node, out);
        default: return msg::unexpected_expr(node.rule());
    }
}

// `base` comes in as the subscripted expression and leaves as the Index or Slice around it.
// Everything that can fail runs before base.take(), so an error leaves the base in place.
Status build_subscript(BuildContext& ctx, ParseNode node, Built& base) {
    Span span = combine_spans(base.expr->span, ctx.span_of(node));
    ParseNode form = nth_child(nth_child(node, 0), 0);
    switch (form.rule()) {
        case Rule::expr: {
            Built index;
            QM_TRY(build_node(ctx, form, index));
            // Base and index are siblings under the new node, so the deeper one decides: a base of
            // depth 3 with an index of depth 1 gives 4.
            QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(std::max(base.depth, index.depth)));
            base.set(ast::Expr(ast::ExprKind::Index{base.take(), index.take()}, span), depth);
            return ok_status();
        }
        case Rule::slice_full:
        case Rule::slice_from:
        case Rule::slice_to: {
            std::vector<ast::Expr> bounds;
            std::size_t deepest = base.depth;
            QM_TRY(build_expr_children(ctx, form, bounds, deepest));
            // This check guards front() and back() below, which need at least one bound. A full
            // slice needs both, or start and end would be moved from the same element.
            if (bounds.size() != (form.rule() == Rule::slice_full ? 2u : 1u)) missing_child(form, "its bounds");
            QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
            ast::ExprKind::Slice slice{base.take(), std::nullopt, std::nullopt};
            // With both bounds, as in x[1..3], front is 1 and back is 3. With one bound front and
            // back are the same element, but the two conditions then let only one of the moves
            // run.
            if (form.rule() != Rule::slice_to) slice.start = std::move(bounds.front());
            if (form.rule() != Rule::slice_from) slice.end = std::move(bounds.back());
            base.set(ast::Expr(std::move(slice), span), depth);
            return ok_status();
        }
        default: return unexpected("unexpected subscript", form.rule());
    }
}

namespace {

// `out` becomes the expression `kind` spanning `node`, one level above its deepest part.
template <class Kind>
[[gnu::noinline]] Status set_built(BuildContext& ctx, ParseNode node, Kind kind, std::size_t deepest, Built& out) {
    // The depth is settled before `out` is written, so a tree that is too deep leaves `out` as it
    // was.
    QM_ASSIGN_OR_RETURN(std::size_t depth, parent_depth(deepest));
    out.set(ast::Expr(std::move(kind), ctx.span_of(node)), depth);
    return ok_status();
}

// size() of a pattern is the number of its matches: the size of the comprehension that lists one element per
// match, which plans and runs as every pattern comprehension does. The pattern alone would be the predicate,
// whose Boolean has no size. Whether the argument was rewritten; the comprehension is two levels deep at least.
[[gnu::noinline]] bool count_pattern_matches(ast::ExprKind::FunctionCall& call) {
    // The name is compared without regard to case because build_call folds dotted names only, so
    // SIZE arrives as it was written.
    if (call.args.size() != 1 || !equals_ignoring_ascii_case(call.name, "size")) return false;
    auto* predicate = call.args.front().kind.get_if<ast::ExprKind::PatternPredicate>();
    if (predicate == nullptr) return false;
    // The element has no source text: the all-zero span.
    ast::Expr one(ast::ExprKind::Literal{ast::LiteralValue::I64{1}});
    // size((a)-->(b)) becomes size([(a)-->(b) | 1]). `predicate` points into the argument that is
    // replaced below, so its pattern has to be moved out first. The new argument keeps the old
    // one's span.
    ast::ExprKind::PatternComprehension listed{std::nullopt, std::move(predicate->pattern), std::nullopt,
                                               ast::Box<ast::Expr>(std::move(one))};
    call.args.front() = ast::Expr(std::move(listed), call.args.front().span);
    return true;
}

}  // namespace

// The state of a call or CASE being built lives on the heap: these builders recurse once per argument or
// branch, and their frames stay small.
Status build_call(BuildContext& ctx, ParseNode node, Rule name_rule, bool is_dotted, Built& out) {
    struct State {
        ast::ExprKind::FunctionCall call;
        Built arg;
        std::size_t deepest = 0;
    };
    auto state = std::make_unique<State>();
    ast::ExprKind::FunctionCall& call = state->call;
    call.original_text = std::string(node.text());
    for (ParseNode child : node.children()) {
        if (child.rule() == name_rule) {
            // Dotted names come from a fixed ASCII list; folding stays ASCII, never a locale.
            call.name = is_dotted ? ascii_lower(child.text()) : std::string(child.text());
            continue;
        }
        if (child.rule() != Rule::function_args) continue;
        for (ParseNode arg : child.children()) {
            switch (arg.rule()) {
                // The keyword sets the flag in plain calls only; a dotted call leaves it false.
                // Once set, it stays set.
                case Rule::distinct_keyword: call.distinct = call.distinct || !is_dotted; break;
                case Rule::star: call.args.emplace_back(ast::ExprKind::Star{}, ctx.span_of(arg)); break;
                case Rule::expr:
                    QM_TRY(build_node(ctx, arg, state->arg));
                    state->deepest = std::max(state->deepest, state->arg.depth);
                    call.args.push_back(state->arg.take());
                    break;
                // These arguments are appended behind those already collected, and the running
                // maximum is carried on.
                case Rule::expr_list: QM_TRY(build_expr_children(ctx, arg, call.args, state->deepest)); break;
                default: break;
            }
        }
    }
    // The rewritten argument is a comprehension around a literal, two levels that the builds above
    // did not count. The maximum keeps a deeper value if one was already found, and the call
    // itself then comes out at 3 or more.
    if (!is_dotted && count_pattern_matches(call)) state->deepest = std::max<std::size_t>(state->deepest, 2);
    return set_built(ctx, node, std::move(call), state->deepest, out);
}

// The depth is one above the deepest of operand, conditions, results and ELSE: CASE WHEN a THEN
// [b] END has parts of depth 1 and 2, so the whole gets 3.
Status build_case(BuildContext& ctx, ParseNode node, Built& out) {
    struct State {
        ast::ExprKind::Case built_case;
        Built when;
        Built then;
        std::size_t deepest = 0;
    };
    auto state = std::make_unique<State>();
    ast::ExprKind::Case& built_case = state->built_case;
    Built& when = state->when;
    Built& then = state->then;
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::case_operand:
                // The operand borrows the `when` slot, which is free again once take() has moved
                // the expression into built_case.
                QM_TRY(build_node(ctx, nth_child(child, 0), when));
                state->deepest = std::max(state->deepest, when.depth);
                built_case.operand = when.take();
                break;
            case Rule::case_when_clause:
                QM_TRY(build_node(ctx, nth_child(child, 0), when));
                // Condition and result are both held until the pair is stored, so they need
                // separate slots. Pairs are appended in text order.
                QM_TRY(build_node(ctx, nth_child(child, 1), then));
                state->deepest = std::max({state->deepest, when.depth, then.depth});
                built_case.alternatives.emplace_back(when.take(), then.take());
                break;
            // Without an ELSE clause this case does not run, and default_expr keeps its initial
            // state.
            case Rule::case_else_clause:
                QM_TRY(build_node(ctx, nth_child(child, 0), then));
                state->deepest = std::max(state->deepest, then.depth);
                built_case.default_expr = then.take();
                break;
            default: break;
        }
    }
    return set_built(ctx, node, std::move(built_case), state->deepest, out);
}

}  // namespace quillmere::cypher::parser::expr::detail
