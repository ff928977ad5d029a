// The two rewrites every finished plan passes, in this order: id filters into IdLookup, text filters into
// full-text lookups. Each changes operators in place, leaves what it
// does not recognise untouched, and never fails: a condition that does not hold, a missing index or a failing
// catalogue read leaves the operator as it was. Every walk keeps its work list on the heap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::planner {

// Bottom-up: a Filter with a top-level AND conjunct id(v) = E (either side, "id" in any letter case; the first
// such) over a Scan of v becomes IdLookup(v, E), under a Filter of the Scan's label when it has one, with the
// other conjuncts (in written order) in a Filter above; none left, no Filter. Over a CorrelatedJoin whose right
// side is such a Scan, the join stays with that lookup as its right side (E may then name variables of the left
// side). E must not depend on v anywhere in it (subscripts, maps, comprehensions and patterns included), since
// the lookup computes E before v is bound.
void rewrite_id_filter_to_lookup(ir::LogicalOp& plan);

// Bottom-up: a Filter over a labelled Scan whose predicate holds a text comparison on the scanned variable
// (CONTAINS, STARTS WITH, ENDS WITH on v.p, or toLower(v.p) against toLower(x)) becomes a FullTextLookup when a
// usable full-text index covers (label, p); a disjunction of such comparisons becomes a Union (not ALL) of
// lookups. Over a CorrelatedJoin with a labelled Scan on its right only the conjunction form is tried. An index
// is usable when its tokenizer is the case-insensitive trigram, or the case-sensitive trigram and the
// comparison is not lowered, and the compared text does not depend on v (it is computed before v is bound).
// Reads the full-text catalogue through `conn`; its errors count as no index. Each lookup is `ranked` unless
// `scores_read` is false (the statement calls score() nowhere).
void rewrite_text_filter_to_fts(storage::sqlite::Connection& conn, ir::LogicalOp& plan, bool scores_read = true);

// A text comparison found in a filter predicate.
struct FtsMatch {
    std::string property;
    ast::Expr query;  // a copy of the compared expression
    bool lowered = false;  // written as toLower(v.p) against toLower(query)
    std::uint8_t mode = 0;  // 0 CONTAINS, 1 STARTS WITH, 2 ENDS WITH
    std::optional<ast::Expr> residual;  // the other conjuncts, when the match came from a conjunction
};

// The match when `expr` alone is a text comparison on `variable`; no residual.
std::optional<FtsMatch> match_fts_binop(const ast::Expr& expr, std::string_view variable);

// The first AND operand of `predicate` that is a text comparison on `variable`, with the other operands as the
// residual (one alone, several joined left-deep by planner-built ANDs); none when no operand is one. The index is
// not consulted: the caller tries only this operand.
std::optional<FtsMatch> extract_fts_predicate(const ast::Expr& predicate, std::string_view variable);

// The operands of the top-level AND chain (OR chain) of `expr`, left before right; any other expression is one
// operand. The pointers refer into `expr`.
namespace flatten_top_level_and {
void walk(const ast::Expr& expr, std::vector<const ast::Expr*>& out);
}  // namespace flatten_top_level_and
namespace flatten_top_level_or {
void walk(const ast::Expr& expr, std::vector<const ast::Expr*>& out);
}  // namespace flatten_top_level_or

}  // namespace quillmere::cypher::planner
