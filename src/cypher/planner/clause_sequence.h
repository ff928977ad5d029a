// Every statement form as one clause sequence: the planner's entry turns a MATCH, RETURN, UNWIND, CREATE, MERGE,
// SET, REMOVE or DELETE statement into the ast::MultiClauseStatement that says the same, so one planner
// (multi::plan_multi_clause) plans them all and a MATCH plans alike whichever clause leads to it.
#pragma once

#include <optional>

#include "cypher/ast/ast.h"
#include "cypher/planner/multi_clause.h"

namespace quillmere::cypher::planner::multi {

// A statement as its clauses, with the form whose error texts and start row it keeps.
struct ClauseSequence {
    ast::MultiClauseStatement statement;
    StatementForm form = StatementForm::Fixed;
};

// `stmt` (EXPLAIN not looked through) as a clause sequence: a leading MATCH part (when it has patterns or OPTIONAL
// MATCH groups) as a Match clause, each later clause in written order, a WHERE written right after UNWIND as a
// Match clause without patterns (a filter over the rows so far), and the RETURN tail. Nothing for a clause sequence
// already (planned as written, in the Writing form) and for a UNION, CALL, EXPLAIN or index statement. `stmt` is
// only read; the result holds copies.
std::optional<ClauseSequence> as_clause_sequence(const ast::Statement& stmt);

// A MATCH statement's clause sequence (its form is Reading). Never fails.
ast::MultiClauseStatement as_clause_sequence(const ast::MatchStatement& stmt);

}  // namespace quillmere::cypher::planner::multi
