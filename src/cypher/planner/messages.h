// The error texts of the query planner, one named builder each, so every text lives in this one place. Planner
// modules append their builders here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cypher/parser/depth_guard.h"
#include "types/error.h"
#include "types/span.h"

namespace quillmere::cypher::planner::messages {

inline constexpr std::string_view kPlanDepth = "query plan depth";

// LimitExceeded "query plan depth ({height}) exceeds maximum of {limit}", with the parser's nesting hint.
inline types::GraphError plan_too_deep(std::uint64_t height, std::uint64_t limit) {
    return types::GraphError::limit_exceeded(std::string(kPlanDepth), height, limit, parser::kNestingHint);
}

// True for an error plan_too_deep built.
inline bool is_plan_too_deep(const types::GraphError& error) {
    const auto* limit = error.get_if<types::errors::LimitExceeded>();
    return limit != nullptr && limit->what == kPlanDepth;
}

// LimitExceeded "expression nesting depth ({depth}) exceeds maximum of {limit}" for a predicate the planner would
// build deeper than the tree builder lets a written expression be, with the parser's nesting hint.
inline types::GraphError predicate_too_deep(std::uint64_t depth, std::uint64_t limit) {
    return types::GraphError::limit_exceeded("expression nesting depth", depth, limit, parser::kNestingHint);
}

// A query error with an explicit kind, code and phase, no hint and no source position.
inline types::GraphError query(types::QueryErrorKind kind, types::QueryErrorCode code, types::QueryPhase phase,
                               std::string message) {
    return types::GraphError::query_error(types::QueryError{kind, code, phase, std::move(message), std::nullopt,
                                                            std::nullopt});
}

// A SyntaxError of the parse phase, no hint and no source position.
inline types::GraphError syntax(types::QueryErrorCode code, std::string message) {
    return query(types::QueryErrorKind::SyntaxError, code, types::QueryPhase::Parse, std::move(message));
}

// ---- the RETURN tail: aggregation split and SKIP / LIMIT counts ----

inline types::GraphError nested_aggregation() {
    return syntax(types::QueryErrorCode::Other, "Can not use an aggregation in an aggregation");
}

inline types::GraphError nondeterministic_in_aggregate() {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::NonConstantExpression,
                 types::QueryPhase::SemanticAnalysis, "non-deterministic function inside aggregate");
}

inline types::GraphError mixed_aggregation() {
    return syntax(types::QueryErrorCode::AmbiguousAggregationExpression,
                  "expression mixes aggregate and non-aggregate sub-expressions");
}

inline types::GraphError skip_limit_negative() {
    return syntax(types::QueryErrorCode::NegativeIntegerArgument, "SKIP/LIMIT must be a non-negative integer");
}

// A SKIP or LIMIT count that reads a variable: the count is fixed when the statement is planned, before any row
// exists, so such an expression has no value to give.
inline types::GraphError skip_limit_not_constant(std::string_view variable) {
    return syntax(types::QueryErrorCode::NonConstantExpression,
                  fmt::format("SKIP/LIMIT must be a constant expression, but it reads the variable `{}`", variable));
}

inline types::GraphError skip_limit_float() {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::Runtime, "SKIP/LIMIT does not accept a floating point value");
}

inline types::GraphError skip_limit_null() {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::Runtime, "SKIP/LIMIT does not accept NULL");
}

inline types::GraphError skip_limit_not_integer() {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::Runtime, "SKIP/LIMIT must evaluate to an integer");
}

// ---- pattern planning: SemanticError / Other / semantic analysis ----

inline types::GraphError relationship_without_node() {
    return types::GraphError::semantic("relationship must be followed by a node pattern");
}

// An ordinary pattern that opens with a relationship (the tree builder never makes one).
inline types::GraphError pattern_without_start_node() {
    return types::GraphError::semantic("pattern must start with a node pattern");
}

inline types::GraphError empty_pattern() { return types::GraphError::semantic("empty pattern"); }

inline types::GraphError shortest_path_shape() {
    return types::GraphError::semantic("shortestPath pattern must be (a)-[*..N]->(b)");
}

inline types::GraphError shortest_path_start() {
    return types::GraphError::semantic("shortestPath pattern must start with a node");
}

inline types::GraphError shortest_path_relationship() {
    return types::GraphError::semantic("shortestPath pattern must have a relationship");
}

inline types::GraphError shortest_path_end() {
    return types::GraphError::semantic("shortestPath pattern must end with a node");
}

inline types::GraphError shortest_path_min_hops() {
    return types::GraphError::semantic("shortestPath minimum hop count must be 0 or 1");
}

inline types::GraphError shortest_path_rel_properties() {
    return types::GraphError::semantic("shortestPath does not support relationship properties");
}

// ---- statement dispatch ----

inline types::GraphError union_columns_differ() {
    return syntax(types::QueryErrorCode::DifferentColumnsInUnion,
                  "all sub queries in a UNION must have the same column names");
}

inline types::GraphError unknown_procedure(std::string_view name) {
    return query(types::QueryErrorKind::ProcedureError, types::QueryErrorCode::ProcedureNotFound,
                 types::QueryPhase::SemanticAnalysis, fmt::format("unknown procedure `{}`", name));
}

// ---- CREATE planning ----

inline types::GraphError create_variable_already_bound(std::string_view name) {
    return syntax(types::QueryErrorCode::VariableAlreadyBound, fmt::format("variable `{}` already bound", name));
}

inline types::GraphError create_var_length() {
    return syntax(types::QueryErrorCode::CreatingVarLength, "variable-length relationships are not allowed in CREATE");
}

inline types::GraphError create_relationship_without_node() {
    return types::GraphError::semantic("relationship must be followed by a node");
}

inline types::GraphError create_edge_without_source() {
    return types::GraphError::semantic("edge without source node");
}

// ---- write planning: DELETE, SET, REMOVE and MERGE ----

inline types::GraphError merge_pattern_start_node() {
    return types::GraphError::semantic("MERGE pattern must start with a node");
}

inline types::GraphError merge_relationship_shape() {
    return types::GraphError::semantic("MERGE relationship pattern must be (node)-[rel]->(node)");
}

inline types::GraphError merge_pattern_length() {
    return types::GraphError::semantic("MERGE only supports single node or (node)-[rel]->(node) patterns");
}

inline types::GraphError merge_var_length() {
    return syntax(types::QueryErrorCode::CreatingVarLength, "variable-length relationships are not allowed in MERGE");
}

// A write clause with nothing before it to write to: `clause` is "SET", "REMOVE" or "DELETE".
inline types::GraphError write_without_match(std::string_view clause) {
    return types::GraphError::semantic(fmt::format("{} requires preceding MATCH", clause));
}

// ---- WITH and MATCH statement planning ----

inline types::GraphError with_expression_needs_alias() {
    return syntax(types::QueryErrorCode::NoExpressionAlias, "expression in WITH must be aliased (use AS)");
}

inline types::GraphError aggregate_in_order_by_without_aggregation() {
    return syntax(types::QueryErrorCode::InvalidAggregation,
                  "aggregation functions are not allowed in ORDER BY when there is no aggregation in the "
                  "preceding WITH/RETURN");
}

inline types::GraphError order_by_aggregate_not_projected() {
    return syntax(types::QueryErrorCode::UndefinedVariable,
                  "ORDER BY contains an aggregation that is not projected in WITH");
}

// A later MATCH naming a path that is already bound.
inline types::GraphError path_variable_already_defined(std::string_view name) {
    return syntax(types::QueryErrorCode::VariableAlreadyBound, fmt::format("variable `{}` already defined", name));
}

inline types::GraphError aggregate_in_where() {
    return syntax(types::QueryErrorCode::InvalidAggregation, "aggregation functions are not allowed in WHERE");
}

// WHERE n, where n is a node or relationship variable.
inline types::GraphError single_node_predicate() {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::SemanticAnalysis, "a single node pattern is not a valid predicate");
}

// A later MATCH using, as a node or relationship, a name that a WITH bound to a plain value.
inline types::GraphError variable_is_scalar(std::string_view name) {
    return syntax(types::QueryErrorCode::VariableTypeConflict,
                  fmt::format("variable `{}` already defined as a scalar value", name));
}

// ---- multi-clause statements ----

inline types::GraphError with_order_by_not_in_scope() {
    return syntax(types::QueryErrorCode::UndefinedVariable, "ORDER BY references a variable not in scope");
}

// A CALL output name bound before the CALL, or produced twice by one YIELD.
inline types::GraphError yield_already_declared(std::string_view name) {
    return syntax(types::QueryErrorCode::VariableAlreadyBound, fmt::format("variable `{}` already declared", name));
}

inline types::GraphError yield_with_implicit_args() {
    return syntax(types::QueryErrorCode::InvalidArgumentPassingMode,
                  "implicit argument passing is not allowed with YIELD");
}

inline types::GraphError aggregate_in_call_args() {
    return syntax(types::QueryErrorCode::InvalidAggregation, "aggregation functions are not allowed in CALL arguments");
}

// ---- CALL statements ----

// A YIELD of a name the procedure does not output; `outputs` lists the names it does, in YIELD order, already
// quoted and joined ("`kind`, `name`, `count`"), empty for a procedure without outputs.
inline types::GraphError yield_unknown_output(std::string_view procedure, std::string_view name,
                                              std::string_view outputs) {
    return syntax(types::QueryErrorCode::UndefinedVariable,
                  outputs.empty()
                      ? fmt::format("procedure `{}` has no output `{}`: it has no outputs", procedure, name)
                      : fmt::format("procedure `{}` has no output `{}`; its outputs are {}", procedure, name, outputs));
}

inline types::GraphError yield_star_with_return() {
    return syntax(types::QueryErrorCode::UnexpectedSyntax, "YIELD * is not allowed in an in-query CALL");
}

// CALL name without parentheses when a declared parameter has no query parameter of its name.
inline types::GraphError implicit_args_missing() {
    return syntax(types::QueryErrorCode::MissingParameter,
                  "implicit argument passing requires all procedure parameters to be provided");
}

inline types::GraphError call_argument_count(std::size_t declared, std::size_t given) {
    return syntax(types::QueryErrorCode::InvalidNumberOfArguments,
                  fmt::format("expected {} argument(s) but got {}", declared, given));
}

// A literal argument of a type the parameter does not take; `declared` as the signature writes it, `given` one
// of BOOLEAN, INTEGER, FLOAT, STRING.
inline types::GraphError call_argument_type(std::string_view declared, std::string_view given) {
    return syntax(types::QueryErrorCode::Other,
                  fmt::format("InvalidArgumentType: expected {} but got {}", declared, given));
}

// ---- clause validation: DELETE, SET, CREATE, MERGE and pattern predicates ----

inline types::GraphError delete_not_deletable() {
    return syntax(types::QueryErrorCode::InvalidArgumentType, "DELETE requires a node, relationship, or path");
}

inline types::GraphError delete_label_predicate() {
    return syntax(types::QueryErrorCode::InvalidDelete, "cannot delete a label predicate expression");
}

// An unbound variable met by a clause check or as the variable of a label test: the bare name, with no position
// and no hint.
inline types::GraphError clause_undefined_variable(std::string_view name) {
    return syntax(types::QueryErrorCode::UndefinedVariable, std::string(name));
}

inline types::GraphError create_relationship_type_count() {
    return syntax(types::QueryErrorCode::NoSingleRelationshipType,
                  "a relationship must have exactly one type in CREATE");
}

inline types::GraphError create_undirected_relationship() {
    return syntax(types::QueryErrorCode::RequiresDirectedRelationship,
                  "only directed relationships are supported in CREATE");
}

inline types::GraphError merge_relationship_type_count() {
    return syntax(types::QueryErrorCode::NoSingleRelationshipType,
                  "a relationship must have exactly one type in MERGE");
}

// A MERGE pattern declaring a bound variable again: the same text, kind and code as CREATE's.
inline types::GraphError merge_variable_already_bound(std::string_view name) {
    return create_variable_already_bound(name);
}

inline types::GraphError pattern_expression_not_allowed() {
    return syntax(types::QueryErrorCode::UnexpectedSyntax, "pattern expressions are not allowed here");
}

// ---- ORDER BY after a projection, and aggregates in comprehensions ----
// (The refusal of an aggregate in ORDER BY after a projection that aggregates nothing is
// aggregate_in_order_by_without_aggregation above.)

inline types::GraphError order_by_not_in_return_distinct() {
    return syntax(types::QueryErrorCode::UndefinedVariable, "ORDER BY references a variable not in RETURN DISTINCT");
}

inline types::GraphError order_by_not_in_return() {
    return syntax(types::QueryErrorCode::UndefinedVariable, "ORDER BY references a variable not in RETURN");
}

inline types::GraphError aggregate_in_list_comprehension() {
    return syntax(types::QueryErrorCode::InvalidAggregation,
                  "aggregation functions are not allowed in list comprehension");
}

// ---- names, scopes and expression types ----

// A query error with an explicit kind, code and phase, an optional hint and the source position unless it is
// absent (all zero).
inline types::GraphError query_at(types::QueryErrorKind kind, types::QueryErrorCode code, types::QueryPhase phase,
                                  std::string message, std::optional<std::string> hint, Span position) {
    std::optional<Span> span;
    if (!position.is_absent()) span = position;
    return types::GraphError::query_error(
        types::QueryError{kind, code, phase, std::move(message), std::move(hint), span});
}

inline std::string did_you_mean(std::string_view name) { return fmt::format("did you mean `{}`?", name); }

inline std::string did_you_mean_property(std::string_view variable, std::string_view key) {
    return fmt::format("did you mean `{}.{}`?", variable, key);
}

inline std::string did_you_mean_function(std::string_view name) { return fmt::format("did you mean `{}()`?", name); }

// The message is the variable's name itself.
inline types::GraphError undefined_variable(std::string_view name, std::optional<std::string> hint, Span position) {
    return query_at(types::QueryErrorKind::SyntaxError, types::QueryErrorCode::UndefinedVariable,
                    types::QueryPhase::Parse, std::string(name), std::move(hint), position);
}

inline types::GraphError variable_not_defined(std::string_view name) {
    return syntax(types::QueryErrorCode::UndefinedVariable, fmt::format("variable `{}` not defined", name));
}

inline types::GraphError variable_kind_conflict(std::string_view name) {
    return query(types::QueryErrorKind::SyntaxError, types::QueryErrorCode::Other,
                 types::QueryPhase::SemanticAnalysis,
                 fmt::format("variable '{}' already defined with a different type", name));
}

inline types::GraphError relationship_reused(std::string_view name) {
    return syntax(types::QueryErrorCode::VariableAlreadyBound,
                  fmt::format("cannot use relationship variable '{}' more than once in a pattern", name));
}

inline types::GraphError property_on_path() {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::SemanticAnalysis, "property access on a path is not allowed");
}

// `expected` is "1" or "1 or 2"; `name` as written in the call.
inline types::GraphError wrong_argument_count(std::string_view name, std::string_view expected, std::size_t got,
                                              Span position) {
    return query_at(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::InvalidNumberOfArguments,
                    types::QueryPhase::SemanticAnalysis,
                    fmt::format("{}() expected {} argument(s) but got {}", name, expected, got), std::nullopt,
                    position);
}

// "type() requires a relationship" and its kin: a function given a variable of a kind it refuses.
inline types::GraphError argument_kind_refused(std::string_view message) {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::SemanticAnalysis, std::string(message));
}

inline types::GraphError cannot_convert(std::string_view name, std::string_view kind) {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentValue,
                 types::QueryPhase::SemanticAnalysis, fmt::format("{}() cannot convert a {}", name, kind));
}

inline types::GraphError score_argument_count(std::size_t got, Span position) {
    return query_at(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::InvalidArgumentValue,
                    types::QueryPhase::SemanticAnalysis,
                    fmt::format("score() requires exactly 1 argument, got {}", got), "usage: score(node_variable)",
                    position);
}

inline types::GraphError score_argument_not_variable(Span position) {
    return query_at(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::InvalidArgumentValue,
                    types::QueryPhase::SemanticAnalysis, "score() argument must be a variable",
                    "usage: score(n) where n is an FTS-matched node variable", position);
}

inline types::GraphError unknown_function(std::string_view name, std::optional<std::string> hint, Span position) {
    return query_at(types::QueryErrorKind::SyntaxError, types::QueryErrorCode::UnknownFunction,
                    types::QueryPhase::Parse, fmt::format("unknown function `{}`", name), std::move(hint), position);
}

// `type_name` is "String" or "Boolean".
inline types::GraphError arithmetic_on_quantified(std::string_view type_name) {
    return query(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                 types::QueryPhase::SemanticAnalysis,
                 fmt::format("{} is not a valid argument type for arithmetic operations", type_name));
}

inline types::GraphError return_star_without_variables() {
    return syntax(types::QueryErrorCode::Other, "RETURN * is not allowed when there are no variables in scope");
}

// Two items of one RETURN or WITH named alike, by alias or by their default column name (every comprehension,
// quantifier and EXISTS is named "_expr", every CASE "CASE"), with the hint to tell them apart with AS.
inline types::GraphError duplicate_column(std::string_view name) {
    return query_at(types::QueryErrorKind::SyntaxError, types::QueryErrorCode::Other, types::QueryPhase::Parse,
                    fmt::format("Multiple result columns with the same name are not supported: '{}'", name),
                    "give each column a name of its own with AS", Span{});
}

}  // namespace quillmere::cypher::planner::messages
