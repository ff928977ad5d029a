// The statement builder: dispatch of a single statement by its rule, EXPLAIN, and every statement form
// (RETURN, CALL, index statements, CREATE, MERGE, MATCH ... MERGE, DELETE, SET, REMOVE, multi-clause chains,
// MATCH, WITH and MATCH ... CREATE), and the parts that several forms share: MATCH parts, OPTIONAL MATCH groups,
// SET items, REMOVE items and YIELD.
#include "cypher/parser/statement.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "cypher/parser/clause.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/peg/blanks.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser::statement {

namespace {

using clause::ReturnTail;

// Moves the tail into `body`. A body whose RETURN is required fails when none was written.
template <class Body>
Status move_tail(ReturnTail& tail, Body& body) {
    // The branch is picked at compile time from the declared type of the body's field. A plain
    // ReturnClause has no way to say "none", so an empty tail must fail here; any other type takes
    // the tail's optional as it is, empty or not.
    if constexpr (std::is_same_v<decltype(body.return_clause), ast::ReturnClause>) {
        if (!tail.return_clause) return types::GraphError::syntax("missing RETURN clause");
        body.return_clause = std::move(*tail.return_clause);
    } else {
        body.return_clause = std::move(tail.return_clause);
    }
    body.order_by = std::move(tail.order_by);
    body.skip = std::move(tail.skip);
    body.limit = std::move(tail.limit);
    return ok_status();
}

// Adds to `out` instead of replacing it, so patterns from several lists gather in written order.
// The first pattern that fails ends the loop with its error, leaving the earlier ones in `out`;
// callers pass the error on and drop the half-filled body.
Status append_create_patterns(BuildContext& ctx, ParseNode list, std::vector<ast::Pattern>& out) {
    for (ParseNode item : list.children()) {
        if (item.rule() != Rule::create_pattern) continue;
        QM_ASSIGN_OR_RETURN(ast::Pattern built, pattern::parse_pattern_inner(ctx, item));
        out.push_back(std::move(built));
    }
    return ok_status();
}

// The items of the assignment_list inside an on_create_clause or on_match_clause; each list replaces `out`.
Status fold_on_clause(BuildContext& ctx, ParseNode node, std::vector<ast::SetItem>& out) {
    // Other children of the clause are passed over. With no assignment_list among them `out` keeps
    // what it held, which is an empty list for the callers here.
    for (ParseNode child : node.children()) {
        if (child.rule() != Rule::assignment_list) continue;
        QM_ASSIGN_OR_RETURN(out, parse_set_item_list(ctx, child));
    }
    return ok_status();
}

// Whether a CALL passes its arguments implicitly: no "(" follows the procedure name, white space and
// comments skipped. Only the call node's own text is read.
bool has_implicit_args(const BuildContext& ctx, ParseNode call) {
    // The text has to decide this, because `CALL p` and `CALL p()` both leave the argument list
    // empty. A call without a name node counts as implicit.
    std::optional<ParseNode> name = call.find_child(Rule::procedure_name);
    if (!name) return true;
    // Node offsets count from the start of the whole query, so the length is a difference of two
    // ends. For `CALL p ()` at offset 0 the name ends at 6 and the call at 9: the rest is " ()",
    // one blank is skipped, a "(" is found and the result is false.
    const std::string_view rest = ctx.text().substr(name->end(), call.end() - name->end());
    return !rest.substr(peg::skip_blanks_and_comments(rest, 0)).starts_with('(');
}

// The fields that a CALL statement and a CALL clause share.
struct CallHead {
    std::string procedure_name;
    std::vector<ast::Expr> args;
    // fold never sets this, since no child node carries the information; both users fill it from
    // has_implicit_args before they fold the children.
    bool implicit_args = true;
    std::optional<ast::YieldItems> yield_items;
    bool yield_star = false;

    // Builds `child` into its field when it is a procedure_name, expr or yield_clause node.
    Result<bool> fold(BuildContext& ctx, ParseNode child) {
        // The result tells the caller whether the child was used. build_call hands a refused child
        // on to the return tail, while build_call_clause drops it, having no tail. Arguments are
        // appended in the order their nodes come, so the children must be folded in input order.
        switch (child.rule()) {
            case Rule::procedure_name: procedure_name = std::string(child.text()); return true;
            case Rule::expr: {
                QM_ASSIGN_OR_RETURN(ast::Expr arg, expr::parse_expr(ctx, child));
                args.push_back(std::move(arg));
                return true;
            }
            case Rule::yield_clause: {
                YieldSelection selection = parse_yield_clause(child);
                yield_items = std::move(selection.items);
                yield_star = selection.star;
                return true;
            }
            default: return false;
        }
    }
};

// Each child is offered to the call head first and to the tail only when the head refuses it, so
// an expr directly under the call node is always an argument. The tail's RETURN is moved over as
// an optional, so a CALL without one is accepted here.
Result<ast::Statement> build_call(BuildContext& ctx, ParseNode node) {
    CallHead head;
    head.implicit_args = has_implicit_args(ctx, node);
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        QM_ASSIGN_OR_RETURN(bool taken, head.fold(ctx, child));
        if (!taken) QM_TRY(tail.fold(ctx, child));
    }
    ast::Statement::Call call{std::move(head.procedure_name), std::move(head.args), head.implicit_args,
                              std::move(head.yield_items), head.yield_star, std::move(tail.return_clause),
                              std::move(tail.order_by), std::nullopt, std::nullopt};
    // Call keeps SKIP and LIMIT in a Box while the tail holds plain expressions, which is why this
    // form wraps them by hand instead of using move_tail. They start as nullopt above and stay so
    // when not written.
    if (tail.skip) call.skip = ast::Box<ast::Expr>(std::move(*tail.skip));
    if (tail.limit) call.limit = ast::Box<ast::Expr>(std::move(*tail.limit));
    return ast::Statement(std::move(call));
}

// CREATE INDEX and DROP INDEX: the label, then the property names (unquoted, like every other name).
template <class Index>
Result<ast::Statement> build_index(ParseNode node, std::string_view verb) {
    // The position of a child decides its meaning: the first is the label, the rest are
    // properties. Children L, a, b give label L with properties a and b; L alone reaches the
    // second error below. `verb` only goes into the messages.
    if (!node.has_children()) return types::GraphError::syntax(fmt::format("{} INDEX missing label", verb));
    Index index;
    bool is_label = true;
    for (ParseNode child : node.children()) {
        if (is_label) {
            index.label = std::string(child.text());
            is_label = false;
        } else {
            index.properties.push_back(unquote_name(child.text()));
        }
    }
    if (index.properties.empty()) {
        return types::GraphError::syntax(fmt::format("{} INDEX requires at least one property", verb));
    }
    return ast::Statement(std::move(index));
}

Result<ast::ReturnStatement> build_return_stmt(BuildContext& ctx, ParseNode node) {
    ReturnTail tail;
    for (ParseNode child : node.children()) QM_TRY(tail.fold(ctx, child));
    // The empty ReturnClause is a placeholder needed to initialise the aggregate. move_tail either
    // overwrites it or fails, so it never leaves this method.
    ast::ReturnStatement built{ast::ReturnClause{}, {}, std::nullopt, std::nullopt};
    QM_TRY(move_tail(tail, built));
    return built;
}

// Pattern lists go to the body and every other child goes to the tail, which reports its own
// errors. The tail is moved in only after the loop, once all its parts have been collected.
Result<ast::CreateStatement> build_create(BuildContext& ctx, ParseNode node) {
    ast::CreateStatement built;
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::create_pattern_list) {
            QM_TRY(append_create_patterns(ctx, child, built.patterns));
        } else {
            QM_TRY(tail.fold(ctx, child));
        }
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

// MERGE and MATCH ... MERGE. `match` receives the MATCH patterns and WHERE; null for a plain MERGE, which
// does not look at those children.
struct MergeParts {
    std::optional<ast::Pattern> pattern;
    std::vector<ast::SetItem> on_create;
    std::vector<ast::SetItem> on_match;
    ReturnTail tail;
};

// Shared by the plain MERGE statement, MATCH ... MERGE and the MERGE clause of a chain. The
// pattern to merge comes from a pattern_item child, the MATCH patterns from a pattern_list, so the
// two cannot be mixed up. MATCH data is written straight into `match`; the rest is returned for
// the caller to move.
Result<MergeParts> build_merge_parts(BuildContext& ctx, ParseNode node, ast::MatchMergeStatement* match) {
    MergeParts parts;
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::pattern_list:
                // The case ends with a break even when `match` is null, so a pattern_list is never
                // handed to the tail. The same holds for where_clause below.
                if (match != nullptr) {
                    QM_ASSIGN_OR_RETURN(match->patterns, pattern::parse_pattern_list(ctx, child));
                }
                break;
            case Rule::where_clause:
                if (match != nullptr) {
                    QM_ASSIGN_OR_RETURN(match->where_clause, clause::parse_where(ctx, child));
                }
                break;
            case Rule::pattern_item: {
                QM_ASSIGN_OR_RETURN(parts.pattern, pattern::parse_pattern_item(ctx, child));
                break;
            }
            case Rule::on_create_clause: QM_TRY(fold_on_clause(ctx, child, parts.on_create)); break;
            case Rule::on_match_clause: QM_TRY(fold_on_clause(ctx, child, parts.on_match)); break;
            default: QM_TRY(parts.tail.fold(ctx, child)); break;
        }
    }
    // Callers dereference `pattern` without testing it, so a successful result must hold one.
    if (!parts.pattern) return types::GraphError::syntax("missing MERGE pattern");
    return parts;
}

Result<ast::Statement> build_merge(BuildContext& ctx, ParseNode node) {
    QM_ASSIGN_OR_RETURN(MergeParts parts, build_merge_parts(ctx, node, nullptr));
    // The RETURN field starts as nullopt, so move_tail takes its optional branch and a MERGE that
    // returns nothing is valid.
    ast::MergeStatement built{std::move(*parts.pattern), std::move(parts.on_create), std::move(parts.on_match),
                              std::nullopt, {}, std::nullopt, std::nullopt};
    QM_TRY(move_tail(parts.tail, built));
    return ast::Statement(std::move(built));
}

Result<ast::Statement> build_match_merge(BuildContext& ctx, ParseNode node) {
    ast::MatchMergeStatement built;
    // `built` is filled from two sides: its patterns and WHERE during this call, through the
    // pointer, and its merge parts from the result afterwards. On an error the half-filled `built`
    // is simply dropped.
    QM_ASSIGN_OR_RETURN(MergeParts parts, build_merge_parts(ctx, node, &built));
    built.merge_pattern = std::move(*parts.pattern);
    built.on_create = std::move(parts.on_create);
    built.on_match = std::move(parts.on_match);
    QM_TRY(move_tail(parts.tail, built));
    return ast::Statement(std::move(built));
}

// A MATCH part, and the leading MATCH part of DELETE, SET and REMOVE: patterns, OPTIONAL MATCH groups and
// WHERE. Returns false for a child of any other rule.
template <class Body>
Result<bool> fold_leading_match(BuildContext& ctx, ParseNode child, Body& body) {
    // A pattern_list or where_clause replaces what the body had, while each OPTIONAL MATCH group
    // is appended. Callers that may see later clauses must therefore stop calling this in time, as
    // build_set does. OPTIONAL MATCH groups come back here through parse_optional_match_clause and
    // parse_match_part, with an IntermediateMatch as the body.
    switch (child.rule()) {
        case Rule::pattern_list: {
            QM_ASSIGN_OR_RETURN(body.patterns, pattern::parse_pattern_list(ctx, child));
            return true;
        }
        case Rule::optional_match_clause: {
            QM_ASSIGN_OR_RETURN(ast::OptionalMatch group, parse_optional_match_clause(ctx, child));
            body.optional_patterns.push_back(std::move(group));
            return true;
        }
        case Rule::where_clause: {
            QM_ASSIGN_OR_RETURN(body.where_clause, clause::parse_where(ctx, child));
            return true;
        }
        default: return false;
    }
}

// Children that are not expr nodes are passed over, and the expressions keep their written order.
// Used for the targets of DELETE both as a statement and as a clause.
Status append_exprs(BuildContext& ctx, ParseNode list, std::vector<ast::Expr>& out) {
    for (ParseNode child : list.children()) {
        if (child.rule() != Rule::expr) continue;
        QM_ASSIGN_OR_RETURN(ast::Expr built, expr::parse_expr(ctx, child));
        out.push_back(std::move(built));
    }
    return ok_status();
}

// A child is tried in three steps: DELETE's own parts, then the leading MATCH, then the tail. In
// `MATCH (n) DETACH DELETE n` the pattern list fills patterns, the keyword node sets detach by its
// mere presence, and the expression list adds n.
Result<ast::DeleteStatement> build_delete(BuildContext& ctx, ParseNode node) {
    ast::DeleteStatement built;
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::detach_keyword) {
            built.detach = true;
        } else if (child.rule() == Rule::delete_expr_list) {
            QM_TRY(append_exprs(ctx, child, built.exprs));
        } else {
            QM_ASSIGN_OR_RETURN(bool taken, fold_leading_match(ctx, child, built));
            if (!taken) QM_TRY(tail.fold(ctx, child));
        }
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

Result<ast::SetStatement> build_set(BuildContext& ctx, ParseNode node) {
    ast::SetStatement built;
    ReturnTail tail;
    // The statement's own patterns and WHERE come only from before SET; a MATCH after it is a clause.
    bool seen_items = false;
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::assignment_list: {
                QM_ASSIGN_OR_RETURN(built.items, parse_set_item_list(ctx, child));
                seen_items = true;
                break;
            }
            case Rule::with_clause:
            // These two rules become intermediate clauses wherever they stand, before or after the
            // SET items, so the flag is not consulted for them.
            case Rule::match_part: QM_TRY(clause::fold_intermediate(ctx, child, built.intermediate_clauses)); break;
            default:
                // fold_leading_match assigns the WHERE, so without this test a where_clause
                // following the items would overwrite the one that belongs to the statement. Once
                // the items have been seen, such a child goes to the tail instead.
                if (!seen_items) {
                    QM_ASSIGN_OR_RETURN(bool taken, fold_leading_match(ctx, child, built));
                    // This leaves the switch, not just the if, so a child that the leading MATCH
                    // took is not offered to the tail as well.
                    if (taken) break;
                }
                QM_TRY(tail.fold(ctx, child));
                break;
        }
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

// Gives the REMOVE statement and the REMOVE clause the same item handling. Items are appended in
// written order and the first failing one ends the list.
Status append_remove_items(BuildContext& ctx, ParseNode list, std::vector<ast::RemoveItem>& out) {
    for (ParseNode item : list.children()) {
        if (item.rule() != Rule::remove_item) continue;
        QM_ASSIGN_OR_RETURN(ast::RemoveItem removal, parse_remove_item(ctx, item));
        out.push_back(std::move(removal));
    }
    return ok_status();
}

// The item list is handled first and skips the rest of the loop body; any other child goes to the
// leading MATCH and, if refused there, to the tail.
Result<ast::RemoveStatement> build_remove(BuildContext& ctx, ParseNode node) {
    ast::RemoveStatement built;
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::remove_item_list) {
            QM_TRY(append_remove_items(ctx, child, built.items));
            continue;
        }
        QM_ASSIGN_OR_RETURN(bool taken, fold_leading_match(ctx, child, built));
        if (!taken) QM_TRY(tail.fold(ctx, child));
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

// Clause builders like this one have no return tail: in a chain the RETURN parts are children of
// the whole statement, and parse_multi_clause collects them.
Result<ast::Clause::Create> build_create_clause(BuildContext& ctx, ParseNode node) {
    ast::Clause::Create create;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::create_pattern_list) QM_TRY(append_create_patterns(ctx, child, create.patterns));
    }
    return create;
}

Result<ast::Clause::Call> build_call_clause(BuildContext& ctx, ParseNode node) {
    CallHead head;
    head.implicit_args = has_implicit_args(ctx, node);
    // QM_TRY passes on an error but discards the bool, so a child that the head does not know is
    // skipped without complaint.
    for (ParseNode child : node.children()) QM_TRY(head.fold(ctx, child));
    return ast::Clause::Call{std::move(head.procedure_name), std::move(head.args), head.implicit_args,
                             std::move(head.yield_items), head.yield_star};
}

Result<ast::Clause::Set> build_set_clause(BuildContext& ctx, ParseNode node) {
    ast::Clause::Set set;
    for (ParseNode child : node.children()) {
        if (child.rule() != Rule::assignment_list) continue;
        // The list is assigned, not appended, so with more than one assignment_list the last would
        // stand.
        QM_ASSIGN_OR_RETURN(set.items, parse_set_item_list(ctx, child));
    }
    return set;
}

Result<ast::Clause::Remove> build_remove_clause(BuildContext& ctx, ParseNode node) {
    ast::Clause::Remove remove;
    for (ParseNode list : node.children()) {
        if (list.rule() == Rule::remove_item_list) QM_TRY(append_remove_items(ctx, list, remove.items));
    }
    return remove;
}

Result<ast::Clause::Delete> build_delete_clause(BuildContext& ctx, ParseNode node) {
    ast::Clause::Delete del;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::detach_keyword) del.detach = true;
        if (child.rule() == Rule::delete_expr_list) QM_TRY(append_exprs(ctx, child, del.exprs));
    }
    return del;
}

// Wraps a clause builder's body as a clause.
template <class Body>
Result<std::optional<ast::Clause>> as_clause(Result<Body> body) {
    // The error is handed over unchanged, so the message and details of the clause builder reach
    // the caller. Past this test value() is known to exist. The optional matches build_clause's
    // result type, where an empty one means "not a clause".
    if (!body.ok()) return std::move(body).error();
    return std::optional<ast::Clause>(ast::Clause(std::move(body).value()));
}

// One clause node of a multi-clause statement; nullopt for a node that is no clause (the RETURN tail).
Result<std::optional<ast::Clause>> build_clause(BuildContext& ctx, ParseNode node) {
    // An empty optional is not an error: it tells parse_multi_clause to give the node to the tail.
    // A new kind of clause needs a case here, or its nodes end up in the tail's fold.
    switch (node.rule()) {
        case Rule::multi_match_clause: {
            QM_ASSIGN_OR_RETURN(ast::IntermediateMatch part, parse_match_part(ctx, node));
            return ast::Clause(ast::Clause::Match{std::move(part.patterns), std::move(part.optional_patterns),
                                                  std::move(part.where_clause)});
        }
        case Rule::multi_create_clause: return as_clause(build_create_clause(ctx, node));
        case Rule::multi_merge_clause: {
            // No MATCH target is passed, because in a chain a preceding MATCH is a clause of its
            // own and has already been built as one. The returned tail is not used for the same
            // reason: RETURN belongs to the statement.
            QM_ASSIGN_OR_RETURN(MergeParts parts, build_merge_parts(ctx, node, nullptr));
            return ast::Clause(ast::Clause::Merge{std::move(*parts.pattern), std::move(parts.on_create),
                                                  std::move(parts.on_match)});
        }
        case Rule::multi_unwind_clause:
        case Rule::unwind_clause: {
            QM_ASSIGN_OR_RETURN(ast::UnwindClause unwind, clause::parse_unwind_clause(ctx, node));
            return ast::Clause(std::move(unwind));
        }
        case Rule::with_clause: {
            QM_ASSIGN_OR_RETURN(ast::WithClause with, clause::parse_with(ctx, node));
            return ast::Clause(std::move(with));
        }
        case Rule::multi_call_clause: return as_clause(build_call_clause(ctx, node));
        case Rule::multi_set_clause: return as_clause(build_set_clause(ctx, node));
        case Rule::multi_remove_clause: return as_clause(build_remove_clause(ctx, node));
        case Rule::multi_delete_clause: return as_clause(build_delete_clause(ctx, node));
        default: return std::optional<ast::Clause>{};
    }
}

Result<ast::Statement> wrap_explain(BuildContext& ctx, ParseNode node) {
    if (!node.has_children()) return types::GraphError::syntax("EXPLAIN requires a statement");
    ParseNode inner = *node.children().begin();
    // The form is checked before anything is built, so an unsupported statement gets this error
    // even if its contents have faults too. explain_stmt is not in the list, so EXPLAIN of an
    // EXPLAIN is refused and the call back into parse_single_stmt goes one level deep at most.
    switch (inner.rule()) {
        case Rule::multi_clause_stmt:
        case Rule::with_stmt:
        case Rule::match_stmt:
        case Rule::unwind_stmt:
        case Rule::match_create_stmt:
        case Rule::call_stmt: break;
        default: return types::GraphError::syntax(fmt::format("EXPLAIN not supported for {}", inner.rule()));
    }
    QM_ASSIGN_OR_RETURN(ast::Statement built, parse_single_stmt(ctx, inner));
    // The inner statement is boxed because Explain is itself one of the forms a Statement holds,
    // and a type cannot contain itself by value.
    return ast::Statement(ast::Statement::Explain{ast::Box<ast::Statement>(std::move(built))});
}

// Wraps a builder's body as a statement.
template <class Body>
Result<ast::Statement> as_statement(Result<Body> body) {
    // Lets builders return their concrete body type, which keeps them usable on their own, while
    // parse_single_stmt yields one common type. Builders that already return a Statement are
    // called there without this wrapper.
    if (!body.ok()) return std::move(body).error();
    return ast::Statement(std::move(body).value());
}

// The labels are copied into strings, since a node's text is only a view into the query. Order and
// repeated labels are kept as written.
std::vector<std::string> labels_of(ParseNode label_spec) {
    std::vector<std::string> labels;
    for (ParseNode label : label_spec.children()) labels.emplace_back(label.text());
    return labels;
}

// The node has two children, target and value, and the target again has two, the object and the
// key. `n.age = 3` gives the variable n, the key age and the value 3.
Result<ast::SetItem> build_assignment(BuildContext& ctx, ParseNode node) {
    ParseNode target = nth_child(node, 0);
    // The value first: its error wins over a bad target.
    QM_ASSIGN_OR_RETURN(ast::Expr value, expr::parse_expr(ctx, nth_child(node, 1)));
    std::string key = unquote_name(nth_child(target, 1).text());
    if (target.rule() == Rule::expr_property_access) {
        // In this form the object is a full expression, so it is parsed first and then required to
        // be a variable; a function call in that place, for example, is refused. `variable` points
        // into `object`, which must stay alive until the name has been moved out.
        QM_ASSIGN_OR_RETURN(ast::Expr object, expr::parse_expr(ctx, nth_child(target, 0)));
        auto* variable = object.kind.get_if<ast::ExprKind::Variable>();
        if (variable == nullptr) return types::GraphError::syntax("SET target expression must be a variable");
        return ast::SetItem(ast::Assignment{std::move(variable->name), std::move(key), std::move(value)});
    }
    // Any other target rule has a bare name as its first child, which needs no expression parse,
    // only unquoting.
    return ast::SetItem(ast::Assignment{unquote_name(nth_child(target, 0).text()), std::move(key), std::move(value)});
}

// set_map and set_map_merge: a variable and a value.
template <class Item>
Result<ast::SetItem> build_map_item(BuildContext& ctx, ParseNode node) {
    std::string variable;
    std::optional<ast::Expr> value;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::ident) {
            variable = unquote_name(child.text());
        } else if (child.rule() == Rule::expr) {
            QM_ASSIGN_OR_RETURN(value, expr::parse_expr(ctx, child));
        }
    }
    // A missing value means the parse tree does not have the expected shape, not that the query is
    // wrong, so it throws instead of returning a syntax error.
    if (!value) throw InternalError(fmt::format("{} without expr", node.rule()));
    return ast::SetItem(Item{std::move(variable), std::move(*value)});
}

// Only the first child is read, and its rule selects the form. An item without children throws
// InternalError, whereas a form with no case here is returned as a syntax error.
Result<ast::SetItem> build_set_item(BuildContext& ctx, ParseNode node) {
    if (!node.has_children()) throw InternalError("set_item without children");
    ParseNode form = *node.children().begin();
    switch (form.rule()) {
        case Rule::set_label: {
            ast::SetItem::Label item;
            for (ParseNode child : form.children()) {
                if (child.rule() == Rule::ident) item.variable = unquote_name(child.text());
                if (child.rule() == Rule::label_spec) item.labels = labels_of(child);
            }
            return ast::SetItem(std::move(item));
        }
        case Rule::set_map_merge: return build_map_item<ast::SetItem::MapMerge>(ctx, form);
        case Rule::set_map: return build_map_item<ast::SetItem::MapOverwrite>(ctx, form);
        case Rule::assignment: return build_assignment(ctx, form);
        default: return types::GraphError::syntax(fmt::format("unexpected set item: {}", form.rule()));
    }
}

}  // namespace

// The dispatcher for a whole statement, also re-entered by wrap_explain for the statement it
// explains. with_stmt and match_stmt both produce a MatchStatement. A rule without a case is
// reported by name as a syntax error.
Result<ast::Statement> parse_single_stmt(BuildContext& ctx, ParseNode node) {
    switch (node.rule()) {
        case Rule::explain_stmt: return wrap_explain(ctx, node);
        case Rule::multi_clause_stmt: return as_statement(parse_multi_clause(ctx, node));
        case Rule::return_stmt: return as_statement(build_return_stmt(ctx, node));
        case Rule::call_stmt: return build_call(ctx, node);
        case Rule::create_index_stmt: return build_index<ast::Statement::CreateIndex>(node, "CREATE");
        case Rule::drop_index_stmt: return build_index<ast::Statement::DropIndex>(node, "DROP");
        case Rule::with_stmt: return as_statement(parse_with_stmt(ctx, node));
        case Rule::match_stmt: return as_statement(parse_match(ctx, node));
        case Rule::unwind_stmt: return as_statement(clause::parse_unwind(ctx, node));
        case Rule::create_stmt: return as_statement(build_create(ctx, node));
        case Rule::match_create_stmt: return as_statement(parse_match_create(ctx, node));
        case Rule::match_merge_stmt: return build_match_merge(ctx, node);
        case Rule::delete_stmt: return as_statement(build_delete(ctx, node));
        case Rule::set_stmt: return as_statement(build_set(ctx, node));
        case Rule::remove_stmt: return as_statement(build_remove(ctx, node));
        case Rule::merge_stmt: return build_merge(ctx, node);
        default: return types::GraphError::syntax(fmt::format("unexpected rule: {}", node.rule()));
    }
}

// Clauses are kept in the order written and whatever is no clause goes to the tail. `MATCH (a)
// CREATE (b) RETURN a` gives two clauses, with the RETURN moved into the body at the end. The
// first child that fails decides the error.
Result<ast::MultiClauseStatement> parse_multi_clause(BuildContext& ctx, ParseNode node) {
    ast::MultiClauseStatement built;
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        QM_ASSIGN_OR_RETURN(std::optional<ast::Clause> clause, build_clause(ctx, child));
        if (clause) {
            built.clauses.push_back(std::move(*clause));
        } else {
            QM_TRY(tail.fold(ctx, child));
        }
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

Result<ast::MatchStatement> parse_match(BuildContext& ctx, ParseNode node) {
    ast::MatchStatement built{{}, {}, std::nullopt, {}, ast::ReturnClause{}, {}, std::nullopt, std::nullopt};
    ReturnTail tail;
    bool first_match_pending = true;
    for (ParseNode child : node.children()) {
        // Only the first match_part fills the statement's own patterns, groups and WHERE. In
        // `MATCH (a) MATCH (b) RETURN a` the pattern a goes there, and b becomes an intermediate
        // clause because the flag is already down. Without the flag the second part would
        // overwrite the first.
        if (child.rule() == Rule::match_part && first_match_pending) {
            QM_ASSIGN_OR_RETURN(ast::IntermediateMatch part, parse_match_part(ctx, child));
            built.patterns = std::move(part.patterns);
            built.optional_patterns = std::move(part.optional_patterns);
            built.where_clause = std::move(part.where_clause);
            first_match_pending = false;
            continue;
        }
        QM_ASSIGN_OR_RETURN(bool taken, clause::fold_intermediate(ctx, child, built.intermediate_clauses));
        if (!taken) QM_TRY(tail.fold(ctx, child));
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

// Uses the same body type as parse_match but fills no patterns or WHERE of its own: even the first
// match_part is offered to fold_intermediate, so what precedes it keeps its place in the clause
// order.
Result<ast::MatchStatement> parse_with_stmt(BuildContext& ctx, ParseNode node) {
    ast::MatchStatement built{{}, {}, std::nullopt, {}, ast::ReturnClause{}, {}, std::nullopt, std::nullopt};
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        QM_ASSIGN_OR_RETURN(bool taken, clause::fold_intermediate(ctx, child, built.intermediate_clauses));
        if (!taken) QM_TRY(tail.fold(ctx, child));
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

// The two kinds of pattern are told apart by their list's rule: pattern_list holds what is matched
// and replaces the field, create_pattern_list holds what is created and is appended.
Result<ast::MatchCreateStatement> parse_match_create(BuildContext& ctx, ParseNode node) {
    ast::MatchCreateStatement built;
    ReturnTail tail;
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::pattern_list: {
                QM_ASSIGN_OR_RETURN(built.patterns, pattern::parse_pattern_list(ctx, child));
                break;
            }
            case Rule::where_clause: {
                QM_ASSIGN_OR_RETURN(built.where_clause, clause::parse_where(ctx, child));
                break;
            }
            case Rule::create_pattern_list: QM_TRY(append_create_patterns(ctx, child, built.create_patterns)); break;
            default: QM_TRY(tail.fold(ctx, child)); break;
        }
    }
    QM_TRY(move_tail(tail, built));
    return built;
}

// Serves match_part, multi_match_clause and optional_match_clause nodes alike, as it looks at the
// children and not at the node's own rule. The bool from the fold is discarded, so children of
// other rules are passed over.
Result<ast::IntermediateMatch> parse_match_part(BuildContext& ctx, ParseNode node) {
    ast::IntermediateMatch built;
    for (ParseNode child : node.children()) QM_TRY(fold_leading_match(ctx, child, built));
    return built;
}

// Builds the group as an ordinary MATCH part and keeps its patterns and WHERE, the two things an
// OptionalMatch is made from here.
Result<ast::OptionalMatch> parse_optional_match_clause(BuildContext& ctx, ParseNode node) {
    QM_ASSIGN_OR_RETURN(ast::IntermediateMatch part, parse_match_part(ctx, node));
    return ast::OptionalMatch{std::move(part.patterns), std::move(part.where_clause)};
}

// Returns a fresh list on each call, so callers that assign the result replace their earlier
// items. The items stay in written order, and one bad item fails the whole list.
Result<std::vector<ast::SetItem>> parse_set_item_list(BuildContext& ctx, ParseNode node) {
    std::vector<ast::SetItem> items;
    for (ParseNode child : node.children()) {
        if (child.rule() != Rule::set_item) continue;
        QM_ASSIGN_OR_RETURN(ast::SetItem item, build_set_item(ctx, child));
        items.push_back(std::move(item));
    }
    return items;
}

Result<ast::RemoveItem> parse_remove_item(BuildContext&, ParseNode node) {
    if (!node.has_children()) throw InternalError("remove_item without children");
    ParseNode form = *node.children().begin();
    if (form.rule() == Rule::remove_property) {
        // The property form wraps an access node whose two children are the variable and the key:
        // `n.age` gives Property with n and age. Both are read as names, with no expression
        // parsed, which is why the context parameter goes unused.
        ParseNode access = nth_child(form, 0);
        return ast::RemoveItem(ast::RemoveItem::Property{unquote_name(nth_child(access, 0).text()),
                                                         unquote_name(nth_child(access, 1).text())});
    }
    if (form.rule() == Rule::remove_label) {
        ast::RemoveItem::Label item;
        for (ParseNode child : form.children()) {
            if (child.rule() == Rule::ident) item.variable = unquote_name(child.text());
            if (child.rule() == Rule::label_spec) item.labels = labels_of(child);
        }
        return ast::RemoveItem(std::move(item));
    }
    return types::GraphError::syntax(fmt::format("unexpected remove item: {}", form.rule()));
}

// Returns a plain value, not a Result, because a tree of the wrong shape throws. After a star the
// items stay nullopt, so "everything" and a written list remain distinguishable; with neither
// child both fields keep their defaults.
YieldSelection parse_yield_clause(ParseNode node) {
    YieldSelection selection;
    for (ParseNode child : node.children()) {
        if (child.rule() == Rule::yield_star) {
            selection.star = true;
        } else if (child.rule() == Rule::yield_items) {
            ast::YieldItems items;
            for (ParseNode item : child.children()) {
                if (item.rule() != Rule::yield_item) continue;
                if (!item.has_children()) throw InternalError("yield_item must have ident");
                auto names = item.children().begin();
                std::string name = unquote_name((*names).text());
                std::optional<std::string> alias;
                // The second child, when there is one, is the alias. `YIELD a AS b, c` gives the
                // pairs (a, b) and (c, none): for c the step reaches the end and the alias stays
                // empty.
                if (++names != item.children().end()) alias = unquote_name((*names).text());
                items.emplace_back(std::move(name), std::move(alias));
            }
            selection.items = std::move(items);
        }
    }
    return selection;
}

}  // namespace quillmere::cypher::parser::statement
