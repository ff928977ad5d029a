// "Did you mean" hints: the edit distance of names, the bounded search for the closest variable or built-in
// function, the property references that feed the second kind of variable hint, and the undefined-variable error
// built from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/validation.h"
#include "types/error.h"
#include "types/result.h"
#include "types/span.h"

namespace quillmere::cypher::planner::helpers {

// The edit distance (unit insertions, deletions, substitutions) of two byte strings, compared byte for byte;
// callers lower-case the ASCII letters of both first. Exact for any lengths: time len(a) * len(b), memory
// len(b). Suggestion searches use bounded_distance instead.
std::size_t levenshtein_lc(std::string_view a, std::string_view b);

// levenshtein_lc(a, b) when it is at most `limit`, else nothing. Time (2 * limit + 3) * len(a) at most and
// nothing at all when the lengths differ by more than `limit`; memory independent of the lengths.
std::optional<std::size_t> bounded_distance(std::string_view a, std::string_view b, std::size_t limit);

// The largest distance a suggestion for `name` may have: 1 below 4 bytes, else 2.
std::size_t suggestion_limit(std::string_view name);

// The closest built-in function name to `name` (ASCII case ignored) within the limit, the earliest listed at
// equal distance; lower case, a view of static storage.
std::optional<std::string_view> suggest_function(std::string_view name);

// The scope name closest to `name` (ASCII case ignored) within the limit; at equal distance the first in scope
// order, which is byte order. The view points into `scope`.
std::optional<std::string_view> suggest_variable(std::string_view name, const validation::Scope& scope);

// A (variable, key) property reference of an expression.
struct PropertyRef {
    std::string variable;
    std::string key;
    friend bool operator==(const PropertyRef&, const PropertyRef&) = default;
};

// Appends the Property references of `expr` in walk order, repeats included. Descends through BinaryOp, Index,
// Not, IsNull, IsNotNull, FunctionCall arguments, Case parts, List elements, the list of a ListComprehension or
// Quantifier, DotAccess, MapLiteral values and Slice parts; nothing else is entered. Never fails; the stack used
// is the same at any depth.
void collect_property_refs(const ast::Expr& expr, std::vector<PropertyRef>& refs);

// SyntaxError(UndefinedVariable) at parse whose message is `name` itself, at `position` unless it is absent.
// Hint: suggest_variable's name; failing that the first reference whose variable is in scope and whose key,
// lower-cased, equals the lower-cased name; else none.
types::GraphError undefined_variable_error_with_props(std::string_view name, const validation::Scope& scope,
                                                      std::span<const PropertyRef> refs, Span position);

}  // namespace quillmere::cypher::planner::helpers

namespace quillmere::cypher::planner::statement {

// The scope check of RETURN items after CALL: looks through Property and Variable (the variable must be in
// scope), BinaryOp (left, then right), Not, IsNull, IsNotNull, FunctionCall arguments and List elements; every
// other kind passes unseen. The first name missing fails with SyntaxError(UndefinedVariable) "variable `{}` not
// defined", no position, no hint. The stack used is the same at any depth.
[[nodiscard]] Result<void> check_return_vars_in_scope(const ast::Expr& expr, const validation::Scope& scope);

}  // namespace quillmere::cypher::planner::statement
