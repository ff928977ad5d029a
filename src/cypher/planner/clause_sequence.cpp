// Statement forms as clause sequences: one function per form, each a copy of the clauses as written.
#include "cypher/planner/clause_sequence.h"

#include <span>
#include <utility>
#include <vector>

namespace quillmere::cypher::planner::multi {

namespace {

// Rewrites each supported statement form as a list of clauses plus a RETURN tail. The Statement
// overload of as_clause_sequence finds the form and hands it to that form's function, which
// appends clauses through the shared helpers for the leading MATCH, the clauses in between and the
// tail. Clause order is simply the order of the emplace_back calls, so moving one changes what the
// statement means. Everything is cloned, so the result shares no expression or pattern with the
// statement it came from.
std::optional<ast::Expr> copy_of(const std::optional<ast::Expr>& expr) {
    return expr ? std::optional<ast::Expr>(expr->clone()) : std::nullopt;
}

// A statement's leading MATCH part, when it has one: a statement that reads no pattern starts from its first
// later clause.
void add_leading_match(ast::MultiClauseStatement& out, std::span<const ast::Pattern> patterns,
                       std::span<const ast::OptionalMatch> optional_patterns,
                       const std::optional<ast::Expr>& where_clause) {
    if (patterns.empty() && optional_patterns.empty()) return;
    // The WHERE travels in the same clause as the patterns it filters. Optional groups without a
    // required pattern still make a Match clause.
    out.clauses.emplace_back(
        ast::Clause::Match{ast::clone_all(patterns), ast::clone_all(optional_patterns), copy_of(where_clause)});
}

// Appends exactly one clause for each one given, in order, which the reserve in the MATCH overload
// counts on. WITH and UNWIND are cloned whole; a MATCH is repacked field by field as a
// Clause::Match.
void add_intermediate(ast::MultiClauseStatement& out, std::span<const ast::IntermediateClause> clauses) {
    for (const ast::IntermediateClause& clause : clauses) {
        if (const auto* with = clause.get_if<ast::WithClause>()) {
            out.clauses.emplace_back(with->clone());
        } else if (const auto* unwind = clause.get_if<ast::UnwindClause>()) {
            out.clauses.emplace_back(unwind->clone());
        } else {
            // Taken without a test, as the one kind left over. Another kind of intermediate clause
            // would need its own branch above this one.
            const auto& match = clause.get<ast::IntermediateMatch>();
            out.clauses.emplace_back(ast::Clause::Match{ast::clone_all<ast::Pattern>(match.patterns),
                                                        ast::clone_all<ast::OptionalMatch>(match.optional_patterns),
                                                        copy_of(match.where_clause)});
        }
    }
}

// The RETURN tail of a form whose RETURN may be absent.
template <class Stmt>
void add_tail(ast::MultiClauseStatement& out, const Stmt& stmt) {
    // Without a RETURN the field stays unset, while ORDER BY, SKIP and LIMIT are copied either
    // way. A template, since the statement types passed in are distinct types that merely share
    // these field names.
    if (stmt.return_clause) out.return_clause = stmt.return_clause->clone();
    out.order_by = ast::clone_all<ast::SortItem>(stmt.order_by);
    out.skip = copy_of(stmt.skip);
    out.limit = copy_of(stmt.limit);
}

// The clause list stays empty and only the tail is filled. RETURN is mandatory in this form and
// not an optional, so it is cloned directly instead of through add_tail, which tests for its
// presence.
ClauseSequence of_return(const ast::ReturnStatement& stmt) {
    ClauseSequence out{{}, StatementForm::Reading};
    out.statement.return_clause = stmt.return_clause.clone();
    out.statement.order_by = ast::clone_all<ast::SortItem>(stmt.order_by);
    out.statement.skip = copy_of(stmt.skip);
    out.statement.limit = copy_of(stmt.limit);
    return out;
}

// The UNWIND always comes first, followed by one of two bodies. UNWIND [1, 2] AS x WHERE x > 1
// WITH x RETURN x becomes Unwind, a Match holding only the filter, With, and the tail.
ClauseSequence of_unwind(const ast::UnwindStatement& stmt) {
    ClauseSequence out{{}, StatementForm::Fixed};
    ast::MultiClauseStatement& seq = out.statement;
    seq.clauses.emplace_back(ast::UnwindClause{stmt.expr.clone(), stmt.alias});
    if (const auto* create = stmt.body.get_if<ast::UnwindBody::Create>()) {
        seq.clauses.emplace_back(ast::Clause::Create{ast::clone_all<ast::Pattern>(create->patterns)});
        // These clauses were written after the CREATE, so they must be appended after it to see
        // what it binds.
        add_intermediate(seq, create->intermediate_clauses);
        add_tail(seq, *create);
        return out;
    }
    const auto& body = stmt.body.get<ast::UnwindBody::Return>();
    // A WHERE right after UNWIND filters its rows: a MATCH of no pattern says that.
    if (body.where_clause) seq.clauses.emplace_back(ast::Clause::Match{{}, {}, body.where_clause->clone()});
    add_intermediate(seq, body.intermediate_clauses);
    seq.return_clause = body.return_clause.clone();
    seq.order_by = ast::clone_all<ast::SortItem>(body.order_by);
    seq.skip = copy_of(body.skip);
    seq.limit = copy_of(body.limit);
    return out;
}

// The form is left at the struct's default, Fixed, here and in the writing forms below.
ClauseSequence of_create(const ast::CreateStatement& stmt) {
    ClauseSequence out;
    out.statement.clauses.emplace_back(ast::Clause::Create{ast::clone_all<ast::Pattern>(stmt.patterns)});
    add_tail(out.statement, stmt);
    return out;
}

ClauseSequence of_match_create(const ast::MatchCreateStatement& stmt) {
    ClauseSequence out;
    // `patterns` are the ones to read and `create_patterns` the ones to write. The Match goes
    // first so that the CREATE can use the variables it binds. The empty braces mean no OPTIONAL
    // MATCH groups.
    add_leading_match(out.statement, stmt.patterns, {}, stmt.where_clause);
    out.statement.clauses.emplace_back(ast::Clause::Create{ast::clone_all<ast::Pattern>(stmt.create_patterns)});
    add_tail(out.statement, stmt);
    return out;
}

ClauseSequence of_merge(const ast::MergeStatement& stmt) {
    ClauseSequence out;
    // The ON CREATE and ON MATCH lists have the same type and are told apart by position alone:
    // swapping them would still compile but run each in the other's case.
    out.statement.clauses.emplace_back(ast::Clause::Merge{stmt.pattern.clone(), ast::clone_all<ast::SetItem>(stmt.on_create),
                                                          ast::clone_all<ast::SetItem>(stmt.on_match)});
    add_tail(out.statement, stmt);
    return out;
}

ClauseSequence of_match_merge(const ast::MatchMergeStatement& stmt) {
    ClauseSequence out;
    add_leading_match(out.statement, stmt.patterns, {}, stmt.where_clause);
    // The pattern to merge is `merge_pattern`; `patterns` went into the Match clause above.
    out.statement.clauses.emplace_back(ast::Clause::Merge{stmt.merge_pattern.clone(),
                                                          ast::clone_all<ast::SetItem>(stmt.on_create),
                                                          ast::clone_all<ast::SetItem>(stmt.on_match)});
    add_tail(out.statement, stmt);
    return out;
}

ClauseSequence of_delete(const ast::DeleteStatement& stmt) {
    ClauseSequence out;
    add_leading_match(out.statement, stmt.patterns, stmt.optional_patterns, stmt.where_clause);
    // `detach` must be carried along, as it is what separates DETACH DELETE from a plain DELETE.
    out.statement.clauses.emplace_back(ast::Clause::Delete{ast::clone_all<ast::Expr>(stmt.exprs), stmt.detach});
    add_tail(out.statement, stmt);
    return out;
}

ClauseSequence of_set(const ast::SetStatement& stmt) {
    ClauseSequence out;
    add_leading_match(out.statement, stmt.patterns, stmt.optional_patterns, stmt.where_clause);
    out.statement.clauses.emplace_back(ast::Clause::Set{ast::clone_all<ast::SetItem>(stmt.items)});
    // MATCH (n) SET n.a = 1 WITH n RETURN n becomes Match, Set, With and the tail, so later
    // clauses come after the write.
    add_intermediate(out.statement, stmt.intermediate_clauses);
    add_tail(out.statement, stmt);
    return out;
}

ClauseSequence of_remove(const ast::RemoveStatement& stmt) {
    ClauseSequence out;
    add_leading_match(out.statement, stmt.patterns, stmt.optional_patterns, stmt.where_clause);
    // The same shape as of_delete: optional leading Match, one writing clause, then the tail, with
    // no clauses in between.
    out.statement.clauses.emplace_back(ast::Clause::Remove{ast::clone_all<ast::RemoveItem>(stmt.items)});
    add_tail(out.statement, stmt);
    return out;
}

}  // namespace

ast::MultiClauseStatement as_clause_sequence(const ast::MatchStatement& stmt) {
    ast::MultiClauseStatement out;
    // One slot for the leading Match and one for each later clause: two later clauses reserve
    // three. Without a leading pattern one slot stays unused.
    out.clauses.reserve(stmt.intermediate_clauses.size() + 1);
    add_leading_match(out, stmt.patterns, stmt.optional_patterns, stmt.where_clause);
    add_intermediate(out, stmt.intermediate_clauses);
    out.return_clause = stmt.return_clause.clone();
    out.order_by = ast::clone_all<ast::SortItem>(stmt.order_by);
    out.skip = copy_of(stmt.skip);
    out.limit = copy_of(stmt.limit);
    return out;
}

std::optional<ClauseSequence> as_clause_sequence(const ast::Statement& stmt) {
    if (const auto* x = stmt.get_if<ast::MatchStatement>()) {
        // `*x` is a MatchStatement, so this picks the other overload and does not recurse. That
        // overload returns the bare statement, and the form is added here.
        return ClauseSequence{as_clause_sequence(*x), StatementForm::Reading};
    }
    if (const auto* x = stmt.get_if<ast::ReturnStatement>()) return of_return(*x);
    if (const auto* x = stmt.get_if<ast::UnwindStatement>()) return of_unwind(*x);
    if (const auto* x = stmt.get_if<ast::CreateStatement>()) return of_create(*x);
    if (const auto* x = stmt.get_if<ast::MatchCreateStatement>()) return of_match_create(*x);
    if (const auto* x = stmt.get_if<ast::MergeStatement>()) return of_merge(*x);
    if (const auto* x = stmt.get_if<ast::MatchMergeStatement>()) return of_match_merge(*x);
    if (const auto* x = stmt.get_if<ast::DeleteStatement>()) return of_delete(*x);
    if (const auto* x = stmt.get_if<ast::SetStatement>()) return of_set(*x);
    if (const auto* x = stmt.get_if<ast::RemoveStatement>()) return of_remove(*x);
    // A statement kind without a line above ends up here with no error, so the caller has to
    // handle an empty result.
    return std::nullopt;
}

}  // namespace quillmere::cypher::planner::multi
