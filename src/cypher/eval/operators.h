// The 20 binary operators applied to two evaluated operands: three-valued logic, comparisons, string
// predicates, regular-expression match, list membership, and checked arithmetic on numbers, strings, lists
// and durations. Nothing short-circuits: the caller evaluates both operands first.
#pragma once

#include "cypher/ast/ast.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

namespace regex_cache {
class RegexCache;
}

class EvalContext;

// Applies `op` to `left` and `right` within a run. Errors (kind, code, message) come from messages.h: a
// non-Boolean operand of AND/OR/XOR, IN on a non-list, operand types an arithmetic operator does not take, integer
// overflow (also of scaled duration components), and an invalid `=~` pattern. Division or remainder by an
// integer zero gives null. `=~` compiles through the context's pattern cache (EvalContext::regexes), or through a
// cache of its own for this one match when it has none. `+` and `-` hand temporal pairs (a duration with a date,
// time, date-time or duration) to temporal_ops::eval_temporal_add / eval_temporal_sub first, with their range and
// overflow errors. A null operand of an arithmetic operator gives null, also beside a list (`[1] + null` is null).
// A `+` that builds a string or a list first counts the size of what it builds in the context's built values
// (EvalContext::charge_built), failing with the budget's LimitExceeded "query memory" before it allocates; a long
// copy polls the interrupt (Interrupted).
[[nodiscard]] Result<types::Value> eval_binop(ast::BinOp op, const types::Value& left, const types::Value& right,
                                              const EvalContext& context);

// The same outside a run: nothing is counted and nothing polled; `=~` compiles through `regexes` (borrowed) or,
// when it is null, through a cache of its own for this one match.
[[nodiscard]] Result<types::Value> eval_binop(ast::BinOp op, const types::Value& left, const types::Value& right,
                                              regex_cache::RegexCache* regexes = nullptr);

}  // namespace quillmere::cypher::eval
