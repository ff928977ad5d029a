// A variable renamed in the operators that read it: what a projection handing a variable on under a new name
// leaves behind when it goes, the operators above then reading the name it had below.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner::plan_rename {

// Each name read to the name it is read as from now on.
using NameMap = std::map<std::string, std::string, std::less<>>;

// Renames each read of a name of `names` in `expr` (a variable, a property or label read, a pattern variable of
// a pattern comprehension, EXISTS pattern or pattern predicate), except where a comprehension or quantifier body
// binds the name itself. False, with `expr` partly renamed, where a renamed read would stand in a body that binds
// its new name, or `expr` holds an EXISTS { } subquery (planned from its own text later).
bool rename_reads(ast::Expr& expr, const NameMap& names);

// Renames the names of `names` in the operators that read the rows of `from`: `above` holds its parent, that
// one's parent and so on up to the root, nearest first. The walk goes up to the first projection that names its
// own columns (a WITH or RETURN without `*`), which reads the new names and keeps its column names (an item whose
// name would change gets the old one as its alias), and into the side of a join that runs per row of the side
// holding `from`. An aggregation's keys and aggregates read the new names too, and above it its columns are read
// under the names they now have. False, and the plan untouched, where a renamed name would mean another value
// somewhere: an operator above binds one of `names` again (an UNWIND, a path, a `*` showing it in the result),
// a rename would be caught by a body binding its new name, an expression holds a subquery, an aggregation would
// give two columns one name, an operator writes or calls, or the walk meets no such projection.
bool rename_above(std::span<ir::LogicalOp* const> above, const ir::LogicalOp& from, const NameMap& names);

}  // namespace quillmere::cypher::planner::plan_rename
