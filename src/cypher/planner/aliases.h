// Aliases of a projection read back in an expression written after it: the ORDER BY of RETURN and WITH, sorted
// below the projection. The walker rewrites the aliases of every expression kind, except inside the parts of a
// comprehension or quantifier that rebind the name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::planner::helpers {

// One alias in force: `name` stands for `target`, or, when `target` is null, names a column of the input rows
// (the alias of an aggregate call, which the Aggregate below produces) and is left as written. Both borrow: they
// must outlive the call they are handed to.
struct AliasEntry {
    std::string_view name;
    const ast::Expr* target = nullptr;
};

// A copy of `expr` with the aliases replaced; where several entries share a name the first one counts.
// - A Variable naming an alias becomes a copy of the target (with the target's spans).
// - `alias.k` becomes `v.k` when the target is the bare variable v, else a key access `target.k`.
// - `alias:L` becomes `v:L` when the target is the bare variable v, else stays.
// - Pattern variables of pattern comprehensions, EXISTS patterns and pattern predicates are renamed when the
//   alias's target is a bare variable; their inline property values and WHERE parts are rewritten.
// - A comprehension's or quantifier's filter, mapping and predicate do not see an alias its variable rebinds,
//   nor does a pattern comprehension's body see an alias its path variable rebinds.
// - EXISTS { statement } subqueries are copied unchanged.
// New nodes (replaced accesses and label tests) carry an all-zero span; the other nodes keep theirs. An alias
// whose name the walk does not meet leaves `expr` equal to its copy. Never fails; the walk runs on a heap work
// list, so any depth costs the same stack.
ast::Expr replace_aliases(const ast::Expr& expr, std::span<const AliasEntry> aliases);

// An ORDER BY expression of RETURN or WITH in terms of what the projection's input holds: each alias becomes
// the expression of the first item it names, except the alias of an item that is an aggregate call, which
// stays a reference to the Aggregate's column (an item computed over aggregates resolves to its expression).
// Entries borrow from `items`. Never fails.
ast::Expr resolve_sort_aliases(const ast::Expr& expr, std::span<const ast::ReturnItem> items);

}  // namespace quillmere::cypher::planner::helpers
