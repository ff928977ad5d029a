// The test that decides which engine runs a plan: the streaming engine takes a plan when every operator on the
// path of single-input operators from the root is one it runs, no expression there holds a correlated
// sub-pattern and no projection has `*` as an item. Bare variables stream: a variable used whole is read from
// its "v.__entity" slot.
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::iter_slot {

// True when `plan` can run on slot iterators. Distinct, Skip and Limit are looked through; cross products and
// unions accept whatever lies beneath them (each side or branch runs on slot iterators when it is accepted itself,
// else on the interpreter), as do joins, writes and index statements (the interpreter runs those subtrees); the
// input is examined before the operator's own expressions. No effects.
bool is_slot_supported(const ir::LogicalOp& plan);

// True when `expr` holds a Variable or Star, or a pattern comprehension, EXISTS or pattern predicate, anywhere
// the engine's walk reaches (comprehension and quantifier bodies included).
bool expr_has_bare_variable(const ast::Expr& expr);
// True when `expr` holds a pattern comprehension, EXISTS (either form) or pattern predicate.
bool expr_has_pattern_subquery(const ast::Expr& expr);

}  // namespace quillmere::cypher::iter_slot
