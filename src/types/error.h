// GraphError: the error of every fallible engine operation (13 kinds), and QueryError, the payload of the
// Query kind (kind, detail code, phase, message, hint, source position). Every text lives in error.cpp;
// errors are built only through the named builders below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/node_id.h"
#include "types/span.h"

namespace quillmere::types {

enum class ErrorKind : std::uint8_t {
    Storage,
    Serialization,
    Query,
    NodeNotFound,
    EdgeNotFound,
    NodeHasEdges,
    Transaction,
    IndexExists,
    IndexNotFound,
    InvalidIndex,
    InvalidName,
    LimitExceeded,
    SchemaVersionMismatch,
    Interrupted,
};

enum class QueryErrorKind : std::uint8_t {
    SyntaxError,
    TypeError,
    SemanticError,
    EntityNotFound,
    ArgumentError,
    ArithmeticError,
    ConstraintViolation,
    ProcedureError,
};

enum class QueryErrorCode : std::uint8_t {
    Other,
    AmbiguousAggregationExpression,
    CreatingVarLength,
    DeleteConnectedNode,
    DeletedEntityAccess,
    DifferentColumnsInUnion,
    InvalidAggregation,
    InvalidArgumentPassingMode,
    InvalidArgumentType,
    InvalidArgumentValue,
    InvalidClauseComposition,
    InvalidDelete,
    InvalidNumberOfArguments,
    InvalidPropertyType,
    InvalidUnicodeLiteral,
    MapElementAccessByNonString,
    MergeReadOwnWrites,
    MissingParameter,
    NegativeIntegerArgument,
    NoExpressionAlias,
    NoSingleRelationshipType,
    NonConstantExpression,
    NumberOutOfRange,
    ProcedureNotFound,
    RequiresDirectedRelationship,
    UndefinedVariable,
    UnknownFunction,
    UnexpectedSyntax,
    VariableAlreadyBound,
    VariableTypeConflict,
};
inline constexpr std::size_t kQueryErrorCodeCount = 30;

enum class QueryPhase : std::uint8_t { Parse, SemanticAnalysis, Runtime };

std::string_view name_of(ErrorKind kind);
std::string_view name_of(QueryErrorKind kind);
std::string_view name_of(QueryErrorCode code);
std::string_view name_of(QueryPhase phase);  // "parse", "semantic analysis", "runtime"

// The kind a detail code implies when an error is built by GraphError::query.
QueryErrorKind implied_kind(QueryErrorCode code);

struct QueryError {
    QueryErrorKind kind = QueryErrorKind::SemanticError;
    QueryErrorCode code = QueryErrorCode::Other;
    QueryPhase phase = QueryPhase::Parse;
    std::string message;
    std::optional<std::string> hint;
    std::optional<Span> span;

    // "{kind}({code}) at {line L:C | phase}: {message}" and, with a hint, "\n  hint: {hint}".
    std::string display() const;

    friend bool operator==(const QueryError&, const QueryError&) = default;
};

// The failure reported by the SQLite layer: an SQLite result (primary and extended codes, optional message)
// or one of the statement layer's own failures, which always carry their text.
struct SqliteFailure {
    enum class Origin : std::uint8_t { Sqlite, StatementLayer };
    Origin origin = Origin::Sqlite;
    int code = 0;           // primary result code (SQLITE_*), 0 for a statement-layer failure
    int extended_code = 0;  // extended result code
    std::optional<std::string> message;

    static SqliteFailure sqlite(int extended_code, std::optional<std::string> message);
    static SqliteFailure statement_layer(std::string message);

    // The message when there is one, else "Error code {extended}: {description of the primary code}".
    std::string text() const;

    friend bool operator==(const SqliteFailure&, const SqliteFailure&) = default;
};

// A short description of an SQLite primary result code, e.g. "The database file is locked" for SQLITE_BUSY.
std::string_view sqlite_code_description(int code);

// The payloads of the kinds, in kind order.
namespace errors {
struct Storage { SqliteFailure source; friend bool operator==(const Storage&, const Storage&) = default; };
struct Serialization { std::string context; std::string message; friend bool operator==(const Serialization&, const Serialization&) = default; };
struct NodeNotFound { NodeId id; friend bool operator==(const NodeNotFound&, const NodeNotFound&) = default; };
struct EdgeNotFound { NodeId src; NodeId dst; std::string label; friend bool operator==(const EdgeNotFound&, const EdgeNotFound&) = default; };
struct NodeHasEdges { NodeId id; friend bool operator==(const NodeHasEdges&, const NodeHasEdges&) = default; };
struct Transaction { std::string message; friend bool operator==(const Transaction&, const Transaction&) = default; };
struct IndexExists { std::string label; std::vector<std::string> properties; friend bool operator==(const IndexExists&, const IndexExists&) = default; };
struct IndexNotFound { std::string label; std::vector<std::string> properties; friend bool operator==(const IndexNotFound&, const IndexNotFound&) = default; };
struct InvalidIndex { std::string message; friend bool operator==(const InvalidIndex&, const InvalidIndex&) = default; };
struct InvalidName { std::string name; friend bool operator==(const InvalidName&, const InvalidName&) = default; };
// `in_bytes` selects the text "{what} ({actual} bytes) exceeds maximum of {limit} bytes" (the query size)
// over "{what} ({actual}) exceeds maximum of {limit}" (nesting depths, traversal work).
struct LimitExceeded { std::string what; std::uint64_t actual = 0; std::uint64_t limit = 0; bool in_bytes = false; friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default; };
struct SchemaVersionMismatch { std::uint64_t found = 0; std::uint64_t supported = 0; friend bool operator==(const SchemaVersionMismatch&, const SchemaVersionMismatch&) = default; };
// The host asked the running statement to stop (its interrupt check said so).
struct Interrupted { friend bool operator==(const Interrupted&, const Interrupted&) = default; };
}  // namespace errors

class GraphError {
  public:
    using Payload = std::variant<errors::Storage, errors::Serialization, QueryError, errors::NodeNotFound,
                                 errors::EdgeNotFound, errors::NodeHasEdges, errors::Transaction, errors::IndexExists,
                                 errors::IndexNotFound, errors::InvalidIndex, errors::InvalidName,
                                 errors::LimitExceeded, errors::SchemaVersionMismatch, errors::Interrupted>;

    // Builders, one per kind; the hint is the optional trailing argument.
    static GraphError storage(SqliteFailure source, std::optional<std::string> hint = std::nullopt);
    static GraphError serialization(std::string context, std::string message,
                                    std::optional<std::string> hint = std::nullopt);
    static GraphError query_error(QueryError error);
    static GraphError node_not_found(NodeId id, std::optional<std::string> hint = std::nullopt);
    static GraphError edge_not_found(NodeId src, NodeId dst, std::string label,
                                     std::optional<std::string> hint = std::nullopt);
    static GraphError node_has_edges(NodeId id, std::optional<std::string> hint = std::nullopt);
    static GraphError transaction(std::string message, std::optional<std::string> hint = std::nullopt);
    static GraphError index_exists(std::string label, std::vector<std::string> properties,
                                   std::optional<std::string> hint = std::nullopt);
    static GraphError index_not_found(std::string label, std::vector<std::string> properties,
                                      std::optional<std::string> hint = std::nullopt);
    static GraphError invalid_index(std::string message, std::optional<std::string> hint = std::nullopt);
    static GraphError invalid_name(std::string name, std::optional<std::string> hint = std::nullopt);
    static GraphError schema_version_mismatch(std::uint64_t found, std::uint64_t supported,
                                              std::optional<std::string> hint = std::nullopt);
    // "statement interrupted": the host's interrupt check stopped the statement.
    static GraphError interrupted();
    // A byte-count limit (the query text size): "{what} ({actual} bytes) exceeds maximum of {limit} bytes".
    static GraphError limit_exceeded_bytes(std::string what, std::uint64_t actual, std::uint64_t limit,
                                           std::optional<std::string> hint = std::nullopt);
    // Any other limit: "{what} ({actual}) exceeds maximum of {limit}".
    static GraphError limit_exceeded(std::string what, std::uint64_t actual, std::uint64_t limit,
                                     std::optional<std::string> hint = std::nullopt);

    // Query errors. `query` takes the kind the code implies; `syntax` is SyntaxError/Other/Parse;
    // `semantic` is SemanticError/Other/SemanticAnalysis. None has a hint or a span.
    static GraphError query(QueryPhase phase, QueryErrorCode code, std::string message);
    static GraphError syntax(std::string message);
    static GraphError semantic(std::string message);

    GraphError(const GraphError& other);
    GraphError& operator=(const GraphError& other);
    GraphError(GraphError&&) noexcept = default;
    GraphError& operator=(GraphError&&) noexcept = default;
    ~GraphError();

    ErrorKind kind() const;
    const Payload& payload() const { return rep_->payload; }
    template <class P>
    const P* get_if() const { return std::get_if<P>(&rep_->payload); }
    // The QueryError of a Query error, nullptr for every other kind.
    const QueryError* query_error() const { return get_if<QueryError>(); }
    // The hint: for Query errors the QueryError's own.
    const std::optional<std::string>& hint() const;

    // The display text: the kind's text and, with a hint, "\n  hint: {hint}".
    std::string message() const;

    friend bool operator==(const GraphError& a, const GraphError& b);

  private:
    struct Rep {
        Payload payload;
        std::optional<std::string> hint;  // unused for Query errors
    };
    explicit GraphError(Payload payload, std::optional<std::string> hint);

    std::unique_ptr<Rep> rep_;  // one pointer, so that Result<T> stays small; never null
};

}  // namespace quillmere::types
