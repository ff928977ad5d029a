// What the filter pushdown and the index seek share: the names a predicate reads, and whether a conjunct standing
// right over a scan would become a seek of it.
#pragma once

#include <optional>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::planner::passes {

// Every name `expr` reads: the variables, the owners of properties and of label tests, names that comprehensions
// and quantifiers inside bind included (a superset, so "reads none of these" is safe to act on). Nothing when it
// holds a subquery (EXISTS, a pattern predicate or comprehension), whose reads only its plan knows. Iterative.
std::optional<validation::Scope> names_read(const ast::Expr& expr);

// Whether `conjunct`, in a Filter right over `scan`, would turn the scan into a lookup: `id(v) = e`, or `v.k = e`
// or `v.k IN e` with an index of the scan's label led by k, for the scanned v and an `e` that reads no v and gives
// one value per row. A failing catalogue read counts as no index.
bool seeks_scan(storage::sqlite::Connection& conn, const ir::Scan& scan, const ast::Expr& conjunct);

}  // namespace quillmere::cypher::planner::passes
