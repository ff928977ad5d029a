// The error texts of the expression evaluator, one named builder each. Every evaluator error is a Query error
// of phase runtime; the kind is the one each message is raised with, which is not always the kind its code
// implies. Builders are appended here by every evaluator module; keep each text in this one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cypher/eval/comparison.h"
#include "types/error.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::eval::messages {

// A runtime query error with an explicit kind and code, no hint and no source position.
inline types::GraphError runtime(types::QueryErrorKind kind, types::QueryErrorCode code, std::string message) {
    return types::GraphError::query_error(
        types::QueryError{kind, code, types::QueryPhase::Runtime, std::move(message), std::nullopt, std::nullopt});
}

// The internal error of an arm that a later piece of work fills (temporal arithmetic, a function group, ...).
// It is never a made-up answer: a query that reaches it fails.
inline types::GraphError not_built(std::string_view what) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::Other,
                                    fmt::format("internal error: {} is not built yet", what));
}

// Operators. Messages name operand types by comparison::value_type_name ("Integer", "String", ...).

// An AND, OR or XOR operand that is neither a Boolean nor null.
inline types::GraphError boolean_type_error(const types::Value& operand) {
    return runtime(types::QueryErrorKind::SyntaxError, types::QueryErrorCode::Other,
                   fmt::format("Type mismatch: expected Boolean but was {}", comparison::value_type_name(operand)));
}
// IN with a right operand that is not a list.
inline types::GraphError in_requires_list(const types::Value& right) {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                   fmt::format("IN requires a list on the right side, got {}", comparison::value_type_name(right)));
}
// Operands of + - * / % ^ that the operator does not take.
inline types::GraphError operand_type_mismatch(std::string_view symbol, const types::Value& left,
                                               const types::Value& right) {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                   fmt::format("Type mismatch: cannot apply `{}` to {} and {}", symbol,
                               comparison::value_type_name(left), comparison::value_type_name(right)));
}
// A result that leaves the signed 64-bit range: integer + - * / %, and a scaled duration component. The
// operands are written in their text forms, left first.
inline types::GraphError integer_overflow(const types::Value& left, std::string_view symbol,
                                          const types::Value& right) {
    return runtime(types::QueryErrorKind::ArithmeticError, types::QueryErrorCode::NumberOutOfRange,
                   fmt::format("integer overflow: {} {} {}", types::to_string(left), symbol, types::to_string(right)));
}

// Temporal arithmetic and accessors.

// A date, local date-time or date-time plus or minus a duration whose months do not fit 32 bits; `months` is
// the month count being applied (negated for `-`).
inline types::GraphError duration_months_out_of_range(__int128 months) {
    return runtime(types::QueryErrorKind::ArithmeticError, types::QueryErrorCode::NumberOutOfRange,
                   fmt::format("duration months component `{}` is out of range (must fit in i32 to apply to a "
                               "date/datetime)",
                               months));
}
// A temporal value plus or minus a duration whose result lies outside the calendar (or whose day or second
// count leaves 64 bits on the way); the operands in their text forms, left first.
inline types::GraphError temporal_out_of_range(const types::Value& left, std::string_view symbol,
                                               const types::Value& right) {
    return runtime(types::QueryErrorKind::ArithmeticError, types::QueryErrorCode::NumberOutOfRange,
                   fmt::format("temporal arithmetic result out of range: {} {} {}", types::to_string(left), symbol,
                               types::to_string(right)));
}
// dur.milliseconds, dur.microseconds or dur.nanoseconds whose value leaves the signed 64-bit range.
inline types::GraphError duration_accessor_overflow(std::string_view accessor) {
    return runtime(types::QueryErrorKind::ArithmeticError, types::QueryErrorCode::NumberOutOfRange,
                   fmt::format("integer overflow: duration.{}", accessor));
}

// Expression evaluation and the call frame.

// v.key where the row marks v deleted ("v.__deleted" true); the key first, the variable second.
inline types::GraphError deleted_property_access(std::string_view key, std::string_view variable) {
    return runtime(types::QueryErrorKind::EntityNotFound, types::QueryErrorCode::Other,
                   fmt::format("DeletedEntityAccess: cannot access property `{}` on deleted entity `{}`", key, variable));
}
// keys(v), labels(v), properties(v) on a deleted entity; the function name as written.
inline types::GraphError deleted_function_call(std::string_view function, std::string_view variable) {
    return runtime(types::QueryErrorKind::EntityNotFound, types::QueryErrorCode::Other,
                   fmt::format("DeletedEntityAccess: cannot call {}() on deleted entity `{}`", function, variable));
}
// v.key on a Boolean, number, string or list.
inline types::GraphError property_access_type(const types::Value& value) {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                   fmt::format("property access on {}", comparison::value_type_name(value)));
}
// $name with no parameter map, an empty one, or one without the name.
inline types::GraphError missing_parameter(std::string_view name) {
    return types::GraphError::query_error(types::QueryError{
        types::QueryErrorKind::ArgumentError, types::QueryErrorCode::MissingParameter, types::QueryPhase::Runtime,
        fmt::format("unresolved parameter: ${}", name),
        fmt::format("pass `{0}` with the query's parameters, as in `db.query(text, {{\"{0}\": ...}})`", name),
        std::nullopt});
}
// list[i] with an index that is not an integer.
inline types::GraphError list_index_not_integer() {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                   "list index must be an integer");
}
// x[i] with an integer index on a value that is not a list.
inline types::GraphError index_on_non_list() {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                   "cannot index a non-list value");
}
// map[k], node[k] or relationship[k] with a key that is not a string.
inline types::GraphError map_index_not_string() {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::MapElementAccessByNonString,
                   "map index must be a string");
}
// A function argument of a type the function refuses; `label` as "toString()".
inline types::GraphError invalid_argument_type(std::string_view label, const types::Value& value) {
    return runtime(types::QueryErrorKind::TypeError, types::QueryErrorCode::Other,
                   fmt::format("{}: invalid argument type {}", label, comparison::value_type_name(value)));
}

// range().

// A range() argument that is neither null nor an integer; `which` is "start", "end" or "step".
inline types::GraphError range_argument_type(std::string_view which, const types::Value& value) {
    return runtime(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::Other,
                   fmt::format("InvalidArgumentType: range() {} argument must be an integer, got {}", which,
                               comparison::value_type_name(value)));
}
inline types::GraphError range_zero_step() {
    return runtime(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::Other,
                   "NumberOutOfRange: step argument to range() cannot be zero");
}
// A range() longer than its cap: the bounds, the step in effect, the element count it would have (up to 2^64)
// and the cap.
inline types::GraphError range_too_long(std::int64_t start, std::int64_t end, std::int64_t step,
                                        unsigned __int128 count, std::int64_t cap) {
    return runtime(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::NumberOutOfRange,
                   fmt::format("NumberOutOfRange: range({}, {}, {}) would produce {} elements, exceeding the "
                               "{}-element cap",
                               start, end, step, count, cap));
}

// Regular expressions.

// A `=~` pattern the regex engine refuses: the pattern as the query gave it, then the engine's reason.
inline types::GraphError invalid_regex_pattern(std::string_view pattern, std::string_view reason) {
    return runtime(types::QueryErrorKind::SemanticError, types::QueryErrorCode::InvalidArgumentValue,
                   fmt::format("invalid regex pattern `{}`: {}", pattern, reason));
}

// Math functions.

// abs() of the one integer whose magnitude has no signed 64-bit form.
inline types::GraphError abs_overflow(std::int64_t value) {
    return runtime(types::QueryErrorKind::ArithmeticError, types::QueryErrorCode::NumberOutOfRange,
                   fmt::format("integer overflow: abs({})", value));
}
// rand() when the operating system's random source cannot seed the thread's keys; `reason` as strerror gives it.
inline types::GraphError random_source_failed(std::string_view reason) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::Other,
                                    fmt::format("internal error: the random source failed: {}", reason));
}

// Temporal functions.

// datetime.truncate with a zone name that the zone table lacks or at whose local time the zone has no reading:
// the zone lookup's own text ("unknown timezone: {}", "ambiguous or invalid datetime in timezone: {}") as a
// semantic error, the one phase of a function error that is not runtime. Another kind of error is returned as
// it is.
inline types::GraphError zone_resolution_failed(types::GraphError lookup) {
    if (const auto* failure = lookup.get_if<types::errors::Serialization>()) {
        return types::GraphError::semantic(failure->message);
    }
    return lookup;
}

}  // namespace quillmere::cypher::eval::messages
