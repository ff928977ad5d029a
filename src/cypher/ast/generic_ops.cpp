// Copy, equality and debug text of every syntax-tree type, generated from their field and variant tables.
#include "cypher/ast/generic_ops.h"

#include <vector>

namespace quillmere::cypher::ast {

// Emits the clone, equality and debug-text bodies for the tree's types: the headers call TreeOps
// members whose definitions sit in generic_ops.h, so a type used that way elsewhere but not
// instantiated here can fail to link.
template struct TreeOps<Expr>;
template struct TreeOps<ExprKind>;
// Holds no expressions, so the work lists stay empty and the first shallow pass does everything.
template struct TreeOps<LiteralValue>;
template struct TreeOps<BinOp>;
template struct TreeOps<QuantifierKind>;
// Lists of 2 and 3 expressions compare unequal on size alone, before any element is queued.
template struct TreeOps<std::vector<Expr>>;
// {b: 1, a: 2} equals {a: 2, b: 1} here, whereas MapLiteral entries compare in written order.
template struct TreeOps<PropertyMap>;
template struct TreeOps<NodePattern>;
template struct TreeOps<RelPattern>;
template struct TreeOps<PatternElement>;
template struct TreeOps<Pattern>;
template struct TreeOps<RelDirection>;
template struct TreeOps<ShortestPathMode>;
template struct TreeOps<ReturnItem>;
template struct TreeOps<ReturnClause>;
template struct TreeOps<SortItem>;
template struct TreeOps<WithClause>;
template struct TreeOps<UnwindClause>;
template struct TreeOps<OptionalMatch>;
template struct TreeOps<IntermediateMatch>;
template struct TreeOps<IntermediateClause>;
template struct TreeOps<Assignment>;
template struct TreeOps<SetItem>;
template struct TreeOps<RemoveItem>;
template struct TreeOps<Clause>;
template struct TreeOps<MatchStatement>;
template struct TreeOps<CreateStatement>;
template struct TreeOps<MatchCreateStatement>;
template struct TreeOps<MatchMergeStatement>;
template struct TreeOps<DeleteStatement>;
template struct TreeOps<SetStatement>;
template struct TreeOps<RemoveStatement>;
template struct TreeOps<MergeStatement>;
template struct TreeOps<UnwindBody>;
template struct TreeOps<UnwindStatement>;
template struct TreeOps<ReturnStatement>;
template struct TreeOps<MultiClauseStatement>;
// An ExistsSubquery reaches its statement within one shallow pass, which stops at that statement's
// own expressions.
template struct TreeOps<Statement>;

}  // namespace quillmere::cypher::ast
