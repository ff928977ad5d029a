// The executor's error texts, one named builder each; executor modules append their own here so every text lives
// in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "types/error.h"

namespace quillmere::cypher::executor::messages {

// A query error with an explicit kind, code and phase, no hint and no position.
inline types::GraphError query_error(types::QueryErrorKind kind, types::QueryErrorCode code, types::QueryPhase phase,
                                     std::string message) {
    return types::GraphError::query_error(
        types::QueryError{kind, code, phase, std::move(message), std::nullopt, std::nullopt});
}

// An operator whose execution a later piece of work brings. The query fails; nothing is made up.
inline types::GraphError not_built(std::string_view what) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::Other,
                                    fmt::format("internal error: execution of {} is not built yet", what));
}

// ---- the engine, its shared helpers and the query entry ----

// An index lookup key naming a parameter that the running query was not given.
inline types::GraphError missing_lookup_parameter(std::string_view name) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::MissingParameter,
                                    fmt::format("missing parameter: ${}", name));
}

// A statement would return more rows than the configured maximum.
inline types::GraphError result_rows_exceeded(std::uint64_t max_rows) {
    return query_error(types::QueryErrorKind::ConstraintViolation, types::QueryErrorCode::Other,
                       types::QueryPhase::Runtime, fmt::format("result set exceeded maximum of {} rows", max_rows));
}

// A hop bound above the configured traversal depth, refused before the plan runs.
inline types::GraphError var_length_too_deep(std::uint32_t hops, std::uint32_t limit) {
    return types::GraphError::query(
        types::QueryPhase::SemanticAnalysis, types::QueryErrorCode::NumberOutOfRange,
        fmt::format("var-length hop count `{}` exceeds the configured max traversal depth of `{}`", hops, limit));
}
inline types::GraphError shortest_path_too_deep(std::uint32_t hops, std::uint32_t limit) {
    return types::GraphError::query(
        types::QueryPhase::SemanticAnalysis, types::QueryErrorCode::NumberOutOfRange,
        fmt::format("shortestPath hop count `{}` exceeds the configured max traversal depth of `{}`", hops, limit));
}

// A path built from node ids whose consecutive nodes no relationship of the searched types joins: the search
// that listed them and the read that follows disagree.
inline types::GraphError path_hop_without_relationship(std::uint64_t from, std::uint64_t to) {
    return types::GraphError::query(
        types::QueryPhase::Runtime, types::QueryErrorCode::Other,
        fmt::format("internal error: no relationship joins nodes {} and {} of a found path", from, to));
}

// A writing plan in a read transaction.
inline types::GraphError write_in_read_transaction() {
    return types::GraphError::transaction(
        "write operations are not permitted inside a read transaction",
        "run it with `db.execute(text)` or in a write transaction from `db.begin_write()`, or remove the "
        "CREATE/SET/DELETE/MERGE/REMOVE clause");
}

// CREATE: a relationship end that neither the input row nor an earlier element of the pattern binds.
inline types::GraphError unbound_variable(std::string_view name) {
    return types::GraphError::semantic(fmt::format("unbound variable: {}", name));
}

// ---- SET, REMOVE, DELETE, and the pattern ends of CREATE and MERGE ----

// An updating clause acting on a variable that holds neither a node, a relationship nor null; `type_name` as the
// evaluator names value types ("Integer", "String", ...).
inline types::GraphError update_target_not_entity(std::string_view variable, std::string_view type_name) {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                       types::QueryPhase::Runtime,
                       fmt::format("Type mismatch: expected Node or Relationship for `{}` but was {}", variable,
                                   type_name));
}

// DELETE of a value that is neither a node, a relationship, a path, null nor a list of those.
inline types::GraphError delete_not_entity(std::string_view type_name) {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                       types::QueryPhase::Runtime,
                       fmt::format("Type mismatch: DELETE expected a Node, Relationship or Path but was {}",
                                   type_name));
}

// A MATCH, CREATE or MERGE pattern node whose variable the row binds to something other than a node or null.
inline types::GraphError pattern_node_not_node(std::string_view variable, std::string_view type_name) {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                       types::QueryPhase::Runtime,
                       fmt::format("Type mismatch: expected Node for `{}` but was {}", variable, type_name));
}

// A MATCH pattern relationship whose variable the row binds to something other than what the pattern matches
// (`expected`: "Relationship" for a single hop, "List<Relationship>" for a variable-length one) or null.
inline types::GraphError pattern_relationship_mismatch(std::string_view variable, std::string_view expected,
                                                       std::string_view type_name) {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidArgumentType,
                       types::QueryPhase::Runtime,
                       fmt::format("Type mismatch: expected {} for `{}` but was {}", expected, variable, type_name));
}

// CREATE of a relationship whose end variable the row holds as null (an OPTIONAL MATCH that bound nothing).
inline types::GraphError create_null_end(std::string_view variable) {
    return query_error(types::QueryErrorKind::SemanticError, types::QueryErrorCode::Other,
                       types::QueryPhase::Runtime,
                       fmt::format("Failed to create relationship: its end node `{}` is null", variable));
}

// SET of a property value that storage does not keep (a map, node, relationship or path, at any list depth).
inline types::GraphError invalid_property_type() {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::InvalidPropertyType,
                       types::QueryPhase::Runtime,
                       "maps, nodes, relationships, and paths cannot be stored as properties");
}

// SET v = x or SET v += x where x is neither null nor a map.
inline types::GraphError set_properties_requires_map() {
    return types::GraphError::semantic("SET properties requires a map value");
}

// DELETE without DETACH of a node that still has relationships; `node` is the id's "NodeId(n)" text.
inline types::GraphError delete_connected_node(std::string_view node) {
    return query_error(types::QueryErrorKind::ConstraintViolation, types::QueryErrorCode::DeleteConnectedNode,
                       types::QueryPhase::Runtime,
                       fmt::format("cannot delete node {} because it still has relationships. Use DETACH DELETE.",
                                   node));
}

// ---- aggregation ----

inline types::GraphError percentile_needs_second_argument() {
    return query_error(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::NumberOutOfRange,
                       types::QueryPhase::Runtime, "percentile function requires a second argument");
}
// `shown` is the value's debug text.
inline types::GraphError percentile_not_number(std::string_view shown) {
    return query_error(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::NumberOutOfRange,
                       types::QueryPhase::Runtime, fmt::format("expected number but got {}", shown));
}
// `shown` is the number's shortest round-trip text ("1.5", "2", "NaN", "inf").
inline types::GraphError percentile_out_of_range(std::string_view shown) {
    return query_error(types::QueryErrorKind::ArgumentError, types::QueryErrorCode::NumberOutOfRange,
                       types::QueryPhase::Runtime, fmt::format("percentile must be between 0.0 and 1.0, got {}", shown));
}
// An integer sum whose total left the 64-bit range: the total so far and the addend that overflowed it.
inline types::GraphError sum_overflow(std::int64_t total, std::int64_t addend) {
    return query_error(types::QueryErrorKind::ArithmeticError, types::QueryErrorCode::NumberOutOfRange,
                       types::QueryPhase::Runtime, fmt::format("integer overflow: {} + {}", total, addend));
}

// ---- read operators ----

// UNWIND of a value that is neither null nor a list; `shown` is the value's display text.
inline types::GraphError unwind_requires_list(std::string_view shown) {
    return types::GraphError::semantic(fmt::format("UNWIND requires a list, got: {}", shown));
}

// A full-text lookup whose term is not a string; `type_name` as the evaluator names value types.
inline types::GraphError fulltext_term_not_string(std::string_view property, std::string_view type_name) {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::Other, types::QueryPhase::Runtime,
                       fmt::format("fulltext predicate on '{}' requires a String term, got {}", property, type_name));
}

// ---- CALL and the built-in procedures ----

// A CALL of a name that is neither registered nor built in, met while running.
inline types::GraphError procedure_not_found(std::string_view name) {
    return query_error(types::QueryErrorKind::ProcedureError, types::QueryErrorCode::Other, types::QueryPhase::Runtime,
                       fmt::format("ProcedureNotFound: unknown procedure `{}`", name));
}

// An fts.search argument (`what`: label, property or query) that is not a string.
inline types::GraphError fts_argument_not_string(std::string_view what) {
    return query_error(types::QueryErrorKind::TypeError, types::QueryErrorCode::Other, types::QueryPhase::Runtime,
                       fmt::format("fts.search: {} must be a string", what));
}

inline types::GraphError fts_star_ambiguous(std::string_view label) {
    return query_error(
        types::QueryErrorKind::ProcedureError, types::QueryErrorCode::Other, types::QueryPhase::Runtime,
        fmt::format("fts.search('*'): label `{}` has multiple FTS indexes; specify a property to disambiguate",
                    label));
}

inline types::GraphError fts_no_index_on_label(std::string_view label) {
    return types::GraphError::index_not_found(std::string(label), {"*"},
                                              fmt::format("no fulltext index on label `{}`", label));
}

inline types::GraphError fts_no_index_covers(std::string_view label, std::string_view property) {
    return types::GraphError::index_not_found(std::string(label), {std::string(property)},
                                              "no fulltext index covers this (label, property)");
}

// The steps of running the search statement whose SQLite failures are told apart.
enum class FtsStep : std::uint8_t { Prepare, Start, Iterate };

// A SQLite failure of the search statement, with its text; the hint repeats the caller's query.
inline types::GraphError fts_sqlite_failure(FtsStep step, std::string_view sqlite_text, std::string_view query) {
    std::string_view what = "failed to prepare fulltext query";
    if (step == FtsStep::Start) what = "invalid fulltext query syntax (fts5)";
    if (step == FtsStep::Iterate) what = "error iterating fulltext rows";
    return types::GraphError::query_error(types::QueryError{
        types::QueryErrorKind::ProcedureError, types::QueryErrorCode::Other, types::QueryPhase::Runtime,
        fmt::format("fts.search: {}: {}", what, sqlite_text), fmt::format("query was: {}", query), std::nullopt});
}

// A counter above the integer range (the stored count is 64 bits unsigned).
inline types::GraphError counter_out_of_range(std::string_view name, std::uint64_t count) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::NumberOutOfRange,
                                    fmt::format("counter of `{}` is out of the integer range: {}", name, count));
}

// ---- MERGE ----

// A pattern property of MERGE that evaluated to null: such a pattern can be neither found nor created.
inline types::GraphError merge_null_property() {
    return query_error(types::QueryErrorKind::SemanticError, types::QueryErrorCode::MergeReadOwnWrites,
                       types::QueryPhase::SemanticAnalysis, "MERGE with null property value");
}
// The shapes MERGE after other clauses refuses before it processes any row.
inline types::GraphError merge_pattern_shape() {
    return types::GraphError::semantic("MERGE pattern must be a single node or (node)-[rel]->(node)");
}
inline types::GraphError merge_expected_node_pattern() { return types::GraphError::semantic("expected node pattern"); }
inline types::GraphError merge_expected_relationship_pattern() {
    return types::GraphError::semantic("expected relationship pattern");
}
inline types::GraphError merge_source_without_variable() {
    return types::GraphError::semantic("MERGE relationship source must have a variable");
}
inline types::GraphError merge_target_without_variable() {
    return types::GraphError::semantic("MERGE relationship target must have a variable");
}

// ---- comprehensions, quantifiers and EXISTS ----

// A list comprehension or quantifier over a value that is neither a list nor null; raised while running but told
// as a semantic error, without a position.
inline types::GraphError comprehension_requires_list() {
    return types::GraphError::semantic("list comprehension requires a list input");
}
inline types::GraphError quantifier_requires_list() {
    return types::GraphError::semantic("quantifier requires a list input");
}
// A pattern sub-plan reached through an evaluation context that has no storage connection.
inline types::GraphError subquery_without_storage(std::string_view what) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::Other,
                                    fmt::format("internal error: {} needs a storage connection", what));
}

}  // namespace quillmere::cypher::executor::messages
