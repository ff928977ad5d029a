// Clause builders: projections (RETURN, WITH, ORDER BY, SKIP, LIMIT), WHERE and UNWIND.
#include "cypher/parser/clause.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/ascii.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/messages.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/statement.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser {

namespace {

ParseNode required_child(ParseNode node, Rule rule) {
    std::optional<ParseNode> child = node.find_child(rule);
    // A missing child means the tree does not have the shape the builders rely on, so this throws
    // instead of returning an error result. Faults that are reported as query errors go through
    // the msg functions.
    if (!child) throw InternalError(fmt::format("{} without {}", node.rule(), rule));
    return *child;
}

// The builders below can be reached once per nesting level (a RETURN or WITH inside an EXISTS subquery inside
// a WHERE ...), so the frames that stay on the stack while an expression is built are kept small: the value
// under construction lives with the caller or on the heap, and assembling it happens out of line.

// Appends `Out{built value, rest...}`, or passes the error of `built` on.
template <class Out, class T, class... Rest>
[[gnu::noinline]] Status append_built(Result<T>& built, std::vector<Out>& out, Rest&&... rest) {
    // On an error `out` is left as it was, so a failed element never shows up half built.
    if (!built.ok()) return std::move(built).error();
    // Brace initialization fills the fields of Out in declaration order: the built value first,
    // then `rest`. Reordering the fields of ast::ReturnItem or ast::SortItem would therefore
    // change what this line means.
    out.push_back(Out{std::move(built).value(), std::forward<Rest>(rest)...});
    return ok_status();
}

// The expression node and the alias (unquoted) of a `return_item` node.
struct ItemParts {
    std::optional<ParseNode> expr;
    std::optional<std::string> alias;
};

// Only gathers nodes and the alias text and builds no expression, so the locals of these loops are
// gone before build_item descends into parse_expr. An item without an alias leaves `alias` empty.
[[gnu::noinline]] ItemParts item_parts(ParseNode item) {
    ItemParts parts;
    for (ParseNode child : item.children()) {
        if (child.rule() == Rule::expr) {
            parts.expr = child;
        } else if (child.rule() == Rule::alias) {
            // The name sits one level below the alias node, under one of three rules; the other
            // children of the alias node are passed over.
            for (ParseNode name : child.children()) {
                Rule rule = name.rule();
                if (rule == Rule::backtick_ident || rule == Rule::symbolic_name || rule == Rule::ident) {
                    parts.alias = unquote_name(name.text());
                }
            }
        }
    }
    if (!parts.expr) throw InternalError("return_item without expr");
    return parts;
}

// One `return_item` node: its expression and its alias, appended to `items`.
[[gnu::noinline]] Status build_item(BuildContext& ctx, ParseNode item, std::vector<ast::ReturnItem>& items) {
    ItemParts parts = item_parts(item);
    // The item is appended only after its expression is complete. Items of a RETURN nested inside
    // that expression go into a vector of their own, so the two lists never mix.
    Result<ast::Expr> expr = expr::parse_expr(ctx, *parts.expr);
    return append_built(expr, items, std::move(parts.alias));
}

// Appends in source order and stops at the first item that fails, leaving the earlier items in
// `items`. The vector is not cleared here; a caller that may pass a used one has to clear it
// first.
Status build_items(BuildContext& ctx, ParseNode node, std::vector<ast::ReturnItem>& items) {
    for (ParseNode item : node.children()) {
        if (item.rule() == Rule::return_item) QM_TRY(build_item(ctx, item, items));
    }
    return ok_status();
}

// Walks the children once and sorts them into three groups: created patterns, intermediate clauses
// and the RETURN tail. RETURN is optional in this body, so unlike build_return_body there is no
// check for it after the loop.
Result<ast::UnwindBody> build_create_body(BuildContext& ctx, ParseNode node) {
    ast::UnwindBody::Create body;
    clause::ReturnTail tail;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::create_pattern_list) {
            for (ParseNode item : child.children()) {
                if (item.rule() != Rule::create_pattern) continue;
                QM_ASSIGN_OR_RETURN(ast::Pattern pattern, pattern::parse_pattern_inner(ctx, item));
                body.patterns.push_back(std::move(pattern));
            }
            continue;
        }
        // Each child is offered to fold_intermediate first and to the tail second. A child that
        // neither takes is skipped, because the bool that tail.fold returns is not looked at.
        QM_ASSIGN_OR_RETURN(bool taken, clause::fold_intermediate(ctx, child, body.intermediate_clauses));
        if (taken) continue;
        QM_TRY(tail.fold(ctx, child));
    }
    body.return_clause = std::move(tail.return_clause);
    body.order_by = std::move(tail.order_by);
    body.skip = std::move(tail.skip);
    body.limit = std::move(tail.limit);
    return ast::UnwindBody(std::move(body));
}

Result<ast::UnwindBody> build_return_body(BuildContext& ctx, ParseNode node) {
    std::optional<ast::Expr> where;
    std::vector<ast::IntermediateClause> intermediate;
    clause::ReturnTail tail;
    for (ParseNode child : node.children()) {
        // This is the WHERE that is a direct child of the body; one that belongs to a WITH is
        // inside the with_clause node and is built by fill_with. Neither fold function takes a
        // where_clause, so without this branch the condition would be dropped silently.
        if (child.rule() == Rule::where_clause) {
            QM_ASSIGN_OR_RETURN(where, clause::parse_where(ctx, child));
            continue;
        }
        QM_ASSIGN_OR_RETURN(bool taken, clause::fold_intermediate(ctx, child, intermediate));
        if (taken) continue;
        QM_TRY(tail.fold(ctx, child));
    }
    // ReturnTail treats RETURN as optional, so this form has to insist on it. The check also
    // guards the dereference of `tail.return_clause` below.
    if (!tail.return_clause) return msg::missing_return_in_unwind();
    return ast::UnwindBody(ast::UnwindBody::Return{std::move(where), std::move(intermediate),
                                                   std::move(*tail.return_clause), std::move(tail.order_by),
                                                   std::move(tail.skip), std::move(tail.limit)});
}

}  // namespace

namespace clause {

// There are three outcomes: true when the child was built into its field, false when its rule is
// not a tail rule, and an error when building it failed. Callers can thus tell a child to pass on
// from one that is broken.
Result<bool> ReturnTail::fold(BuildContext& ctx, ParseNode child) {
    switch (child.rule()) {
        case Rule::return_clause: {
            QM_ASSIGN_OR_RETURN(return_clause, parse_return(ctx, child));
            return true;
        }
        case Rule::order_by_clause: {
            QM_ASSIGN_OR_RETURN(order_by, parse_order_by(ctx, child));
            return true;
        }
        case Rule::skip_clause: {
            QM_ASSIGN_OR_RETURN(skip, parse_skip(ctx, child));
            return true;
        }
        case Rule::limit_clause: {
            QM_ASSIGN_OR_RETURN(limit, parse_limit(ctx, child));
            return true;
        }
        default: return false;
    }
}

namespace {

// The clauses that fold_intermediate appends, each built by a helper of its own so that only the clause being
// built occupies the stack; a WITH clause, the largest, is assembled on the heap.

[[gnu::noinline]] Status append_match_part(BuildContext& ctx, ParseNode node,
                                           std::vector<ast::IntermediateClause>& out) {
    // The result stays in this frame, not in that of fold_intermediate, and append_built wraps the
    // match in an ast::IntermediateClause.
    Result<ast::IntermediateMatch> part = statement::parse_match_part(ctx, node);
    return append_built(part, out);
}

[[gnu::noinline]] Status append_with(BuildContext& ctx, ParseNode node, std::vector<ast::IntermediateClause>& out) {
    // While fill_with descends into nested expressions, this frame holds only a pointer to the
    // clause. If fill_with fails, the partly filled clause is freed on return and `out` is
    // unchanged.
    auto with = std::make_unique<ast::WithClause>();
    QM_TRY(fill_with(ctx, node, *with));
    out.emplace_back(std::move(*with));
    return ok_status();
}

[[gnu::noinline]] Status append_unwind(BuildContext& ctx, ParseNode node,
                                       std::vector<ast::IntermediateClause>& out) {
    Result<ast::UnwindClause> unwind = parse_unwind_clause(ctx, node);
    return append_built(unwind, out);
}

}  // namespace

// Clauses land in `out` in the order the caller passes its children, so walking them in source
// order keeps the order of the chain.
Result<bool> fold_intermediate(BuildContext& ctx, ParseNode child, std::vector<ast::IntermediateClause>& out) {
    switch (child.rule()) {
        case Rule::match_part: QM_TRY(append_match_part(ctx, child, out)); return true;
        case Rule::with_clause: QM_TRY(append_with(ctx, child, out)); return true;
        case Rule::unwind_clause: QM_TRY(append_unwind(ctx, child, out)); return true;
        default: return false;
    }
}

Result<ast::ReturnClause> parse_return(BuildContext& ctx, ParseNode node) {
    ast::ReturnClause built;
    // DISTINCT is recorded by the mere presence of its keyword node. ORDER BY, SKIP and LIMIT are
    // not looked for here, since ReturnTail receives them as separate children; a WITH holds them
    // inside its own node.
    built.distinct = node.find_child(Rule::distinct_keyword).has_value();
    QM_TRY(build_items(ctx, required_child(node, Rule::return_items), built.items));
    return built;
}

Result<ast::WithClause> parse_with(BuildContext& ctx, ParseNode node) {
    ast::WithClause built;
    QM_TRY(fill_with(ctx, node, built));
    return built;
}

// Fills the clause in place, so that append_with can keep it on the heap while parse_with uses a
// local. The children may come in any order, since each one sets its own field.
Status fill_with(BuildContext& ctx, ParseNode node, ast::WithClause& built) {
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::distinct_keyword: built.distinct = true; break;
            case Rule::return_items: {
                // build_items appends, so the list is emptied first. A second return_items node
                // then replaces the first, as a repeated child does for the other fields.
                built.items.clear();
                QM_TRY(build_items(ctx, child, built.items));
                break;
            }
            case Rule::order_by_clause: {
                QM_ASSIGN_OR_RETURN(built.order_by, parse_order_by(ctx, child));
                break;
            }
            case Rule::skip_clause: {
                QM_ASSIGN_OR_RETURN(built.skip, parse_skip(ctx, child));
                break;
            }
            case Rule::limit_clause: {
                QM_ASSIGN_OR_RETURN(built.limit, parse_limit(ctx, child));
                break;
            }
            case Rule::where_clause: {
                QM_ASSIGN_OR_RETURN(built.where_clause, parse_where(ctx, child));
                break;
            }
            // Children that carry no content for the clause are ignored, not reported.
            default: break;
        }
    }
    return ok_status();
}

namespace {

// Compares the whole text of the direction node, ignoring ASCII case, so "desc" and "Descending"
// both match. Any other text, such as "ASC", counts as ascending.
bool is_descending(std::string_view direction) {
    return equals_ignoring_ascii_case(direction, "DESC") || equals_ignoring_ascii_case(direction, "DESCENDING");
}

// One `sort_item` node: its key and direction, appended to `items`.
[[gnu::noinline]] Status build_sort_item(BuildContext& ctx, ParseNode item, std::vector<ast::SortItem>& items) {
    std::optional<ParseNode> key_node;
    // Ascending is the default and stays in force when the item has no sort_direction child.
    bool descending = false;
    for (ParseNode child : item.children()) {
        if (child.rule() == Rule::sort_direction) descending = is_descending(child.text());
        if (child.rule() == Rule::expr) key_node = child;
    }
    if (!key_node) throw InternalError("sort_item without expr");
    // The key is built after the loop, once the direction is known, so only the node and a flag
    // are kept during the recursion.
    Result<ast::Expr> key = expr::parse_expr(ctx, *key_node);
    return append_built(key, items, descending);
}

}  // namespace

Result<std::vector<ast::SortItem>> parse_order_by(BuildContext& ctx, ParseNode node) {
    std::vector<ast::SortItem> items;
    // The items sit one level down, in the sort_items node. Their order is kept, so the first key
    // written is the first in the result.
    for (ParseNode item : required_child(node, Rule::sort_items).children()) {
        if (item.rule() == Rule::sort_item) QM_TRY(build_sort_item(ctx, item, items));
    }
    return items;
}

Result<ast::Expr> parse_skip(BuildContext& ctx, ParseNode node) {
    // Nothing here tests whether the expression is a number or is negative; code that uses the
    // value has to deal with that.
    return expr::parse_expr(ctx, required_child(node, Rule::expr));
}

Result<ast::Expr> parse_limit(BuildContext& ctx, ParseNode node) {
    return expr::parse_expr(ctx, required_child(node, Rule::expr));
}

Result<ast::Expr> parse_where(BuildContext& ctx, ParseNode node) {
    // The condition hangs under bool_expr, not expr, and needs parse_bool_expr. Looking for an
    // expr child, as parse_skip does, would throw if the node has only the bool_expr.
    return expr::parse_bool_expr(ctx, required_child(node, Rule::bool_expr));
}

namespace {

// Runs after the list expression has been built, so the assembled clause takes no stack during the
// recursion. An error in the list is reported ahead of a missing alias, and value() is reached
// only once the result is known to be ok.
[[gnu::noinline]] Result<ast::UnwindClause> finish_unwind_clause(Result<ast::Expr>& list,
                                                                 std::optional<std::string>& alias) {
    if (!list.ok()) return std::move(list).error();
    if (!alias) return msg::missing_unwind_alias();
    return ast::UnwindClause{std::move(list).value(), std::move(*alias)};
}

}  // namespace

// The loop only notes the list node and the alias; the expression is built afterwards. A missing
// list is therefore reported at once, while a missing alias shows up only if the list itself
// builds.
Result<ast::UnwindClause> parse_unwind_clause(BuildContext& ctx, ParseNode node) {
    std::optional<ParseNode> list_node;
    std::optional<std::string> alias;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::expr) list_node = child;
        if (child.rule() == Rule::ident) alias = unquote_name(child.text());
    }
    if (!list_node) return msg::missing_unwind_expression();
    Result<ast::Expr> list = expr::parse_expr(ctx, *list_node);
    return finish_unwind_clause(list, alias);
}

// Builds each part as its child comes up, so an error inside the list or the body is returned
// before the checks for missing parts run.
Result<ast::UnwindStatement> parse_unwind(BuildContext& ctx, ParseNode node) {
    std::optional<ast::Expr> list;
    std::optional<std::string> alias;
    std::optional<ast::UnwindBody> body;
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::expr: {
                QM_ASSIGN_OR_RETURN(list, expr::parse_expr(ctx, child));
                break;
            }
            case Rule::ident: alias = unquote_name(child.text()); break;
            // Both body forms end up in the same `body`; which of the two it is stays recorded in
            // the ast::UnwindBody value.
            case Rule::unwind_create: {
                QM_ASSIGN_OR_RETURN(body, build_create_body(ctx, child));
                break;
            }
            case Rule::unwind_return: {
                QM_ASSIGN_OR_RETURN(body, build_return_body(ctx, child));
                break;
            }
            default: break;
        }
    }
    // With several parts missing, the expression is reported first, then the alias, then the body.
    // These checks also make the three dereferences in the final return valid.
    if (!list) return msg::missing_unwind_expression();
    if (!alias) return msg::missing_unwind_alias();
    if (!body) return msg::missing_unwind_body();
    return ast::UnwindStatement{std::move(*list), std::move(*alias), std::move(*body)};
}

}  // namespace clause

}  // namespace quillmere::cypher::parser
