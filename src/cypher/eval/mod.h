// The evaluation entries: the value of one expression against one row, and the filter test built on it.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

// The value of `expr` against `row`. Values read from the row are copied into the result; the row, the
// expression and the context's borrowed pieces are only read. Unknown variables, absent properties and
// out-of-range subscripts give null; errors carry the phase "runtime" and are returned from the first failing
// sub-expression. Operators, NOT, IS NULL, CASE, lists, maps, subscripts, slices and dot access run on the
// context's heap work lists, so their depth (up to ast::kMaxExprDepth for operator chains) costs no stack:
// 4096-deep chains and 256-deep brackets evaluate in 256 KiB of stack under AddressSanitizer. Only function
// arms and the sub-query kinds re-enter eval_expr, once per nesting level (at most 256).
[[nodiscard]] Result<types::Value> eval_expr(const ast::Expr& expr, const record::RecordView& row,
                                             EvalContext& context);

// The value of `expr` where it already exists — a row's column or stored property, a parameter in the
// statement's map, a list or map literal made of literals alone (built once per context) — or else computed into
// `scratch`. For arguments only read: the pointer is valid while the row, the context, its parameter map and
// `scratch` are unchanged. Results and errors as eval_expr.
[[nodiscard]] Result<const types::Value*> eval_expr_ref(const ast::Expr& expr, const record::RecordView& row,
                                                        EvalContext& context, types::Value& scratch);

// The same with a context of its own for this one call (no sub-query evaluator).
[[nodiscard]] Result<types::Value> eval_expr(const ast::Expr& expr, const record::RecordView& row,
                                             storage::sqlite::Connection* conn, const types::PropertyMap* params);

// Property `key` of a node or relationship value where the value leaves it out: a name beginning with "__" that is
// not a row's own bookkeeping (record::is_reserved_property), which entity values never carry. Read from storage by
// the node's id, or by the relationship's ends, type and sequence number (without one, the first such relationship
// between its ends); null when the entity has no such property. Nothing for any other key or value, without a
// connection, or when the read fails (the entity is gone).
std::optional<types::Value> hidden_entity_property(const types::Value& entity, std::string_view key,
                                                   EvalContext& context);

// The node a row's "v.__id" names, read from storage. Nothing when `id` is absent or no integer, and when the read
// fails (the node is gone, no connection): a miss, on which the caller goes on with its next rule.
std::optional<types::Node> node_by_id(const types::Value* id, EvalContext& context);

// A node's labels as a list of strings, in the node's order.
types::Value label_list(const types::Node& node);

// True only when `expr` evaluates to the Boolean true; null, false and every other value give false. An
// evaluation error is returned unchanged.
[[nodiscard]] Result<bool> eval_predicate(const ast::Expr& expr, const record::RecordView& row,
                                          EvalContext& context);

}  // namespace quillmere::cypher::eval
