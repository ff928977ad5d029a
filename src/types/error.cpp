// Texts of the error kinds, query-error codes and phases, and the display of errors.
#include "types/error.h"

#include <array>

#include <fmt/format.h>

namespace quillmere::types {
namespace {

// Turns error values into text and builds them. A GraphError owns one heap Rep holding a variant
// payload and a hint; the factories fill it, kind() reads the variant's index, and message()
// visits the payload with KindText and adds the hint. Query errors carry their hint inside the
// payload instead, so hint() and message() treat them apart. The name tables are indexed by enum
// value, so their order must follow the enums; this one must also follow the order of the
// payload's alternatives, because kind() casts that index.
constexpr std::array<std::string_view, 14> kErrorKindNames = {
    "Storage",      "Serialization", "Query",         "NodeNotFound",  "EdgeNotFound",
    "NodeHasEdges", "Transaction",   "IndexExists",   "IndexNotFound", "InvalidIndex",
    "InvalidName",  "LimitExceeded", "SchemaVersionMismatch", "Interrupted",
};

// Indexed by QueryErrorKind. A missing name still compiles and leaves an empty text at the end,
// while a name out of place shifts those after it.
constexpr std::array<std::string_view, 8> kQueryErrorKindNames = {
    "SyntaxError",     "TypeError",       "SemanticError",       "EntityNotFound",
    "ArgumentError",   "ArithmeticError", "ConstraintViolation", "ProcedureError",
};

struct CodeEntry {
    std::string_view name;
    QueryErrorKind implied;
};

using K = QueryErrorKind;
// Indexed by QueryErrorCode, giving both the printed name and the kind that GraphError::query
// assigns. The kind does not always follow from the name: InvalidArgumentValue implies
// SemanticError, while MissingParameter implies ArgumentError. A row left out would still compile,
// with an empty name in the last slot and the later codes reading their neighbour's row.
constexpr std::array<CodeEntry, kQueryErrorCodeCount> kCodes = {{
    {"Other", K::SemanticError},
    {"AmbiguousAggregationExpression", K::SemanticError},
    {"CreatingVarLength", K::SemanticError},
    {"DeleteConnectedNode", K::ConstraintViolation},
    {"DeletedEntityAccess", K::TypeError},
    {"DifferentColumnsInUnion", K::SemanticError},
    {"InvalidAggregation", K::SemanticError},
    {"InvalidArgumentPassingMode", K::SemanticError},
    {"InvalidArgumentType", K::TypeError},
    {"InvalidArgumentValue", K::SemanticError},
    {"InvalidClauseComposition", K::SyntaxError},
    {"InvalidDelete", K::SemanticError},
    {"InvalidNumberOfArguments", K::SemanticError},
    {"InvalidPropertyType", K::TypeError},
    {"InvalidUnicodeLiteral", K::SyntaxError},
    {"MapElementAccessByNonString", K::TypeError},
    {"MergeReadOwnWrites", K::ConstraintViolation},
    {"MissingParameter", K::ArgumentError},
    {"NegativeIntegerArgument", K::SemanticError},
    {"NoExpressionAlias", K::SemanticError},
    {"NoSingleRelationshipType", K::SemanticError},
    {"NonConstantExpression", K::SemanticError},
    {"NumberOutOfRange", K::ArithmeticError},
    {"ProcedureNotFound", K::ProcedureError},
    {"RequiresDirectedRelationship", K::SemanticError},
    {"UndefinedVariable", K::SemanticError},
    {"UnknownFunction", K::SyntaxError},
    {"UnexpectedSyntax", K::SyntaxError},
    {"VariableAlreadyBound", K::SemanticError},
    {"VariableTypeConflict", K::SemanticError},
}};

// Starts with the line break, so the hint stands on a line of its own below the message; without a
// hint `out` is unchanged.
void append_hint(std::string& out, const std::optional<std::string>& hint) {
    if (hint) {
        out += "\n  hint: ";
        out += *hint;
    }
}

// Puts the separator before each part but the first: "name" and "age" with ", " give "name, age",
// one part stands alone, and no parts give an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// The text of each kind, without the hint line.
struct KindText {
    // std::visit needs an overload for every alternative of the payload, so a new error kind
    // without one here fails to compile.
    std::string operator()(const errors::Storage& e) const { return "storage error: " + e.source.text(); }
    std::string operator()(const errors::Serialization& e) const {
        return fmt::format("serialization error ({}): {}", e.context, e.message);
    }
    // The one text that already includes its hint, which is why GraphError::message adds none for
    // this kind.
    std::string operator()(const QueryError& e) const { return e.display(); }
    std::string operator()(const errors::NodeNotFound& e) const { return "node not found: " + to_string(e.id); }
    std::string operator()(const errors::EdgeNotFound& e) const {
        return fmt::format("edge not found: {} -[:{}]-> {}", to_string(e.src), e.label, to_string(e.dst));
    }
    std::string operator()(const errors::NodeHasEdges& e) const {
        return fmt::format("cannot delete node {} because it still has edges; use DETACH DELETE to remove edges too",
                           to_string(e.id));
    }
    std::string operator()(const errors::Transaction& e) const { return "transaction error: " + e.message; }
    std::string operator()(const errors::IndexExists& e) const {
        // Label Person with properties name and age reads ":Person(name, age)".
        return fmt::format("index already exists: :{}({})", e.label, join(e.properties, ", "));
    }
    std::string operator()(const errors::IndexNotFound& e) const {
        return fmt::format("index not found: :{}({})", e.label, join(e.properties, ", "));
    }
    std::string operator()(const errors::InvalidIndex& e) const { return "invalid index definition: " + e.message; }
    std::string operator()(const errors::InvalidName& e) const {
        return fmt::format("invalid name '{}': must contain only ASCII letters, digits, or underscores", e.name);
    }
    std::string operator()(const errors::LimitExceeded& e) const {
        // The unit appears on both numbers: 2048 against a limit of 1024 gives "(2048 bytes)
        // exceeds maximum of 1024 bytes", and without in_bytes "(2048) exceeds maximum of 1024".
        if (e.in_bytes) return fmt::format("{} ({} bytes) exceeds maximum of {} bytes", e.what, e.actual, e.limit);
        return fmt::format("{} ({}) exceeds maximum of {}", e.what, e.actual, e.limit);
    }
    std::string operator()(const errors::SchemaVersionMismatch& e) const {
        return fmt::format("schema version mismatch: database is v{}, this library supports up to v{}", e.found,
                           e.supported);
    }
    std::string operator()(const errors::Interrupted&) const { return "statement interrupted"; }
};

}  // namespace

// This lookup and the two below index without a range check, so the value must be a real
// enumerator, not a number cast from elsewhere.
std::string_view name_of(ErrorKind kind) { return kErrorKindNames[static_cast<std::size_t>(kind)]; }
std::string_view name_of(QueryErrorKind kind) { return kQueryErrorKindNames[static_cast<std::size_t>(kind)]; }
std::string_view name_of(QueryErrorCode code) { return kCodes[static_cast<std::size_t>(code)].name; }
std::string_view name_of(QueryPhase phase) {
    switch (phase) {
        case QueryPhase::Parse: return "parse";
        case QueryPhase::SemanticAnalysis: return "semantic analysis";
        case QueryPhase::Runtime: return "runtime";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler can warn when a new phase is not handled.
    return "runtime";
}

QueryErrorKind implied_kind(QueryErrorCode code) { return kCodes[static_cast<std::size_t>(code)].implied; }

std::string QueryError::display() const {
    std::string location =
        span ? fmt::format("line {}:{}", span->line, span->col) : std::string(name_of(phase));
    std::string out = fmt::format("{}({}) at {}: {}", name_of(kind), name_of(code), location, message);
    append_hint(out, hint);
    return out;
}

SqliteFailure SqliteFailure::sqlite(int extended_code, std::optional<std::string> message) {
    // SQLite keeps the primary code in the low byte of an extended one: 2067 is 8 * 256 + 19, so
    // `code` becomes 19, a constraint violation, while extended_code keeps 2067.
    return SqliteFailure{Origin::Sqlite, extended_code & 0xff, extended_code, std::move(message)};
}

// For failures that carry no SQLite code. Both codes are 0, which would read as "Successful
// result", but the message is set here, so text() returns it and does not look the code up.
SqliteFailure SqliteFailure::statement_layer(std::string message) {
    return SqliteFailure{Origin::StatementLayer, 0, 0, std::move(message)};
}

// A message is returned as it stands, without the code. Otherwise the number shown is the extended
// code and the words come from the primary one: "Error code 2067: Abort due to constraint
// violation".
std::string SqliteFailure::text() const {
    if (message) return *message;
    return fmt::format("Error code {}: {}", extended_code, sqlite_code_description(code));
}

// Expects a primary code. An extended one such as 2067 is past the table and gives "Unknown error
// code", so callers mask it first, as SqliteFailure::sqlite does.
std::string_view sqlite_code_description(int code) {
    // Primary result codes 0 to 28 in order; the two step codes stand apart.
    static constexpr std::string_view kPrimary[] = {
        "Successful result",
        "SQL error or missing database",
        "Internal logic error in SQLite",
        "Access permission denied",
        "Callback routine requested an abort",
        "The database file is locked",
        "A table in the database is locked",
        "A malloc() failed",
        "Attempt to write a readonly database",
        "Operation terminated by sqlite3_interrupt()",
        "Some kind of disk I/O error occurred",
        "The database disk image is malformed",
        "Unknown opcode in sqlite3_file_control()",
        "Insertion failed because database is full",
        "Unable to open the database file",
        "Database lock protocol error",
        "Database is empty",
        "The database schema changed",
        "String or BLOB exceeds size limit",
        "Abort due to constraint violation",
        "Data type mismatch",
        "Library used incorrectly",
        "Uses OS features not supported on host",
        "Authorization denied",
        "Auxiliary database format error",
        "Bind parameter out of range",
        "File opened that is not a database file",
        "Notifications from sqlite3_log()",
        "Warnings from sqlite3_log()",
    };
    // The position in the table is the code itself, so rows may not be reordered or skipped. The
    // test for negative values must come before the indexing; 29 to 99 fall through to the last
    // return.
    if (code >= 0 && code < static_cast<int>(std::size(kPrimary))) return kPrimary[code];
    if (code == 100) return "sqlite3_step() has another row ready";
    if (code == 101) return "sqlite3_step() has finished executing";
    return "Unknown error code";
}

GraphError::GraphError(Payload payload, std::optional<std::string> hint)
    : rep_(std::make_unique<Rep>(Rep{std::move(payload), std::move(hint)})) {}

// Copies the whole Rep, so the two errors share nothing afterwards. `other` must still hold its
// Rep, as the pointer is dereferenced unchecked.
GraphError::GraphError(const GraphError& other) : rep_(std::make_unique<Rep>(*other.rep_)) {}

GraphError& GraphError::operator=(const GraphError& other) {
    // The new Rep is complete before the old one is freed, so if copying throws, this error keeps
    // its former content.
    if (this != &other) rep_ = std::make_unique<Rep>(*other.rep_);
    return *this;
}

GraphError::~GraphError() = default;

GraphError GraphError::storage(SqliteFailure source, std::optional<std::string> hint) {
    return GraphError(errors::Storage{std::move(source)}, std::move(hint));
}
GraphError GraphError::serialization(std::string context, std::string message, std::optional<std::string> hint) {
    return GraphError(errors::Serialization{std::move(context), std::move(message)}, std::move(hint));
}
// The outer hint stays empty because a QueryError brings its own, and that is the one hint()
// returns and display() prints.
GraphError GraphError::query_error(QueryError error) { return GraphError(std::move(error), std::nullopt); }
GraphError GraphError::node_not_found(NodeId id, std::optional<std::string> hint) {
    return GraphError(errors::NodeNotFound{id}, std::move(hint));
}
GraphError GraphError::edge_not_found(NodeId src, NodeId dst, std::string label, std::optional<std::string> hint) {
    return GraphError(errors::EdgeNotFound{src, dst, std::move(label)}, std::move(hint));
}
GraphError GraphError::node_has_edges(NodeId id, std::optional<std::string> hint) {
    return GraphError(errors::NodeHasEdges{id}, std::move(hint));
}
GraphError GraphError::transaction(std::string message, std::optional<std::string> hint) {
    return GraphError(errors::Transaction{std::move(message)}, std::move(hint));
}
GraphError GraphError::index_exists(std::string label, std::vector<std::string> properties,
                                    std::optional<std::string> hint) {
    return GraphError(errors::IndexExists{std::move(label), std::move(properties)}, std::move(hint));
}
GraphError GraphError::index_not_found(std::string label, std::vector<std::string> properties,
                                       std::optional<std::string> hint) {
    return GraphError(errors::IndexNotFound{std::move(label), std::move(properties)}, std::move(hint));
}
GraphError GraphError::invalid_index(std::string message, std::optional<std::string> hint) {
    return GraphError(errors::InvalidIndex{std::move(message)}, std::move(hint));
}
GraphError GraphError::invalid_name(std::string name, std::optional<std::string> hint) {
    return GraphError(errors::InvalidName{std::move(name)}, std::move(hint));
}
GraphError GraphError::schema_version_mismatch(std::uint64_t found, std::uint64_t supported,
                                               std::optional<std::string> hint) {
    return GraphError(errors::SchemaVersionMismatch{found, supported}, std::move(hint));
}
GraphError GraphError::interrupted() { return GraphError(errors::Interrupted{}, std::nullopt); }
// Differs from limit_exceeded only in the flag, which makes the text name bytes; use it for sizes
// and the other for plain counts.
GraphError GraphError::limit_exceeded_bytes(std::string what, std::uint64_t actual, std::uint64_t limit,
                                            std::optional<std::string> hint) {
    return GraphError(errors::LimitExceeded{std::move(what), actual, limit, true}, std::move(hint));
}
GraphError GraphError::limit_exceeded(std::string what, std::uint64_t actual, std::uint64_t limit,
                                      std::optional<std::string> hint) {
    return GraphError(errors::LimitExceeded{std::move(what), actual, limit, false}, std::move(hint));
}

// The kind is looked up from the code, so a caller cannot pair them wrongly: NumberOutOfRange
// always comes out as ArithmeticError. The error starts without span or hint.
GraphError GraphError::query(QueryPhase phase, QueryErrorCode code, std::string message) {
    return query_error(QueryError{implied_kind(code), code, phase, std::move(message), std::nullopt, std::nullopt});
}
// Names its kind directly instead of going through query(), since the code Other implies
// SemanticError in kCodes and would mislabel a syntax error.
GraphError GraphError::syntax(std::string message) {
    return query_error(QueryError{QueryErrorKind::SyntaxError, QueryErrorCode::Other, QueryPhase::Parse,
                                  std::move(message), std::nullopt, std::nullopt});
}
GraphError GraphError::semantic(std::string message) {
    return query_error(QueryError{QueryErrorKind::SemanticError, QueryErrorCode::Other, QueryPhase::SemanticAnalysis,
                                  std::move(message), std::nullopt, std::nullopt});
}

// The variant's index is the kind, so ErrorKind must list its enumerators in the order of the
// payload's alternatives. Inserting a kind in the middle means the same change in the enum, the
// variant and kErrorKindNames.
ErrorKind GraphError::kind() const { return static_cast<ErrorKind>(rep_->payload.index()); }

// The reference points into this error's Rep and ends with it, or when the error is assigned to;
// copy the hint to keep it longer.
const std::optional<std::string>& GraphError::hint() const {
    if (const QueryError* q = query_error()) return q->hint;
    return rep_->hint;
}

std::string GraphError::message() const {
    std::string out = std::visit(KindText{}, rep_->payload);
    // For a query error the visit above has already printed the hint, through QueryError::display.
    if (kind() != ErrorKind::Query) append_hint(out, rep_->hint);
    return out;
}

// Compares contents, not Rep addresses, so a copy equals its source. Payloads of different kinds
// are unequal, and two errors that differ only in their hint are unequal too.
bool operator==(const GraphError& a, const GraphError& b) {
    return a.rep_->payload == b.rep_->payload && a.rep_->hint == b.rep_->hint;
}

}  // namespace quillmere::types
