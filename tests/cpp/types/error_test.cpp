// The display texts of every error kind, the hint line, query-error forms and the codes' implied kinds.
#include <gtest/gtest.h>

#include "types/error.h"
#include "types/result.h"

namespace quillmere::types {
namespace {

// Fixes the texts and kinds of GraphError and the way Result and Status pass errors on. The first
// table builds an error of each kind through its factory and compares the complete display text.
// The QueryError tests cover the location part of the text and the kind that each code implies.
// The small functions near the end chain the propagation macros, so that an error made in the
// innermost one can be followed to the outermost caller.
struct TextCase {
    GraphError error;
    ErrorKind kind;
    std::string text;
};

TEST(GraphError, DisplayTextOfEveryKind) {
    // A storage error shows SQLite's message if there is one, and otherwise the code with its
    // standard description. 261 is an extended code whose low byte is the primary code, 261 - 256
    // = 5, hence the same description as for 5. A hint goes on its own indented line after the
    // text, and an empty serialization context still leaves its parentheses.
    const TextCase cases[] = {
        {GraphError::storage(SqliteFailure::sqlite(1, "no such table: nodes")), ErrorKind::Storage,
         "storage error: no such table: nodes"},
        {GraphError::storage(SqliteFailure::sqlite(5, std::nullopt)), ErrorKind::Storage,
         "storage error: Error code 5: The database file is locked"},
        {GraphError::storage(SqliteFailure::sqlite(261, std::nullopt)), ErrorKind::Storage,
         "storage error: Error code 261: The database file is locked"},
        {GraphError::storage(SqliteFailure::sqlite(26, "file is not a database"), "check the path"),
         ErrorKind::Storage, "storage error: file is not a database\n  hint: check the path"},
        {GraphError::serialization("", "invalid date: 2024-13-01"), ErrorKind::Serialization,
         "serialization error (): invalid date: 2024-13-01"},
        {GraphError::serialization("node 1", "depth limit exceeded"), ErrorKind::Serialization,
         "serialization error (node 1): depth limit exceeded"},
        {GraphError::node_not_found(NodeId(7)), ErrorKind::NodeNotFound, "node not found: NodeId(7)"},
        {GraphError::edge_not_found(NodeId(1), NodeId(2), "KNOWS"), ErrorKind::EdgeNotFound,
         "edge not found: NodeId(1) -[:KNOWS]-> NodeId(2)"},
        {GraphError::node_has_edges(NodeId(3)), ErrorKind::NodeHasEdges,
         "cannot delete node NodeId(3) because it still has edges; use DETACH DELETE to remove edges too"},
        {GraphError::transaction("no transaction is active", "call begin_write first"), ErrorKind::Transaction,
         "transaction error: no transaction is active\n  hint: call begin_write first"},
        {GraphError::index_exists("L", {"a", "b"}), ErrorKind::IndexExists, "index already exists: :L(a, b)"},
        {GraphError::index_exists("L", {"a"}), ErrorKind::IndexExists, "index already exists: :L(a)"},
        {GraphError::index_not_found("Person", {"name"}), ErrorKind::IndexNotFound,
         "index not found: :Person(name)"},
        {GraphError::invalid_index("no properties given"), ErrorKind::InvalidIndex,
         "invalid index definition: no properties given"},
        {GraphError::invalid_name("bad-name"), ErrorKind::InvalidName,
         "invalid name 'bad-name': must contain only ASCII letters, digits, or underscores"},
        {GraphError::limit_exceeded_bytes("Cypher query", 1048577, 1048576,
                                          "split the query into smaller statements"),
         ErrorKind::LimitExceeded,
         "Cypher query (1048577 bytes) exceeds maximum of 1048576 bytes\n  hint: split the query into smaller "
         "statements"},
        {GraphError::limit_exceeded("bracket nesting depth", 257, 256,
                                    "simplify the query or split it into multiple statements"),
         ErrorKind::LimitExceeded,
         "bracket nesting depth (257) exceeds maximum of 256\n  hint: simplify the query or split it into "
         "multiple statements"},
        {GraphError::schema_version_mismatch(4, 3), ErrorKind::SchemaVersionMismatch,
         "schema version mismatch: database is v4, this library supports up to v3"},
        {GraphError::syntax("missing RETURN clause"), ErrorKind::Query,
         "SyntaxError(Other) at parse: missing RETURN clause"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.kind(), c.kind);
        // The whole text is compared, so a change of wording, spacing or hint layout in any
        // factory of the table shows up here.
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(QueryError, LocationIsTheSpanElseThePhase) {
    QueryError with_span{QueryErrorKind::SyntaxError, QueryErrorCode::UnknownFunction, QueryPhase::Runtime, "M",
                         std::nullopt, Span{7, 9, 1, 8}};
    EXPECT_EQ(GraphError::query_error(with_span).message(), "SyntaxError(UnknownFunction) at line 1:8: M");

    QueryError without_span = with_span;
    without_span.span.reset();
    EXPECT_EQ(GraphError::query_error(without_span).message(), "SyntaxError(UnknownFunction) at runtime: M");

    without_span.hint = "check the spelling";
    GraphError hinted = GraphError::query_error(without_span);
    EXPECT_EQ(hinted.message(), "SyntaxError(UnknownFunction) at runtime: M\n  hint: check the spelling");
    // The hint can be read on its own as well as in the message, so callers need not cut it out of
    // the text.
    EXPECT_EQ(hinted.hint(), std::optional<std::string>("check the spelling"));

    EXPECT_EQ(GraphError::semantic("x").message(), "SemanticError(Other) at semantic analysis: x");
}

TEST(QueryError, QueryBuilderTakesTheImpliedKind) {
    using C = QueryErrorCode;
    using K = QueryErrorKind;
    // The rows must follow the declaration order of QueryErrorCode, because the loop compares each
    // code's numeric value with its row index.
    const std::pair<C, K> expected[] = {
        {C::Other, K::SemanticError},
        {C::AmbiguousAggregationExpression, K::SemanticError},
        {C::CreatingVarLength, K::SemanticError},
        {C::DeleteConnectedNode, K::ConstraintViolation},
        {C::DeletedEntityAccess, K::TypeError},
        {C::DifferentColumnsInUnion, K::SemanticError},
        {C::InvalidAggregation, K::SemanticError},
        {C::InvalidArgumentPassingMode, K::SemanticError},
        {C::InvalidArgumentType, K::TypeError},
        {C::InvalidArgumentValue, K::SemanticError},
        {C::InvalidClauseComposition, K::SyntaxError},
        {C::InvalidDelete, K::SemanticError},
        {C::InvalidNumberOfArguments, K::SemanticError},
        {C::InvalidPropertyType, K::TypeError},
        {C::InvalidUnicodeLiteral, K::SyntaxError},
        {C::MapElementAccessByNonString, K::TypeError},
        {C::MergeReadOwnWrites, K::ConstraintViolation},
        {C::MissingParameter, K::ArgumentError},
        {C::NegativeIntegerArgument, K::SemanticError},
        {C::NoExpressionAlias, K::SemanticError},
        {C::NoSingleRelationshipType, K::SemanticError},
        {C::NonConstantExpression, K::SemanticError},
        {C::NumberOutOfRange, K::ArithmeticError},
        {C::ProcedureNotFound, K::ProcedureError},
        {C::RequiresDirectedRelationship, K::SemanticError},
        {C::UndefinedVariable, K::SemanticError},
        {C::UnknownFunction, K::SyntaxError},
        {C::UnexpectedSyntax, K::SyntaxError},
        {C::VariableAlreadyBound, K::SemanticError},
        {C::VariableTypeConflict, K::SemanticError},
    };
    // A code added to the count without a row here stops the build. Together with the index check
    // in the loop this means that each value from 0 up to the count appears exactly once.
    static_assert(std::size(expected) == kQueryErrorCodeCount);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto [code, kind] = expected[i];
        SCOPED_TRACE(std::string(name_of(code)));
        EXPECT_EQ(static_cast<std::size_t>(code), i) << "declaration order";
        // No kind is passed in, so the one found below must have been derived from the code.
        GraphError error = GraphError::query(QueryPhase::Parse, code, "m");
        const QueryError* q = error.query_error();
        // A null pointer has to end the test here, because the lines below read through it.
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->kind, kind);
        EXPECT_EQ(q->code, code);
        EXPECT_EQ(q->phase, QueryPhase::Parse);
        // The builder takes only phase, code and message; hint and span stay empty until someone
        // sets them.
        EXPECT_FALSE(q->hint.has_value());
        EXPECT_FALSE(q->span.has_value());
    }
    // `syntax` keeps SyntaxError although Other implies SemanticError.
    EXPECT_EQ(GraphError::syntax("m").query_error()->kind, K::SyntaxError);
    EXPECT_EQ(GraphError::syntax("m").query_error()->code, C::Other);
}

// Zero counts as not positive. The refused number becomes part of the error text, which lets a
// caller's check recognise which value failed.
Result<int> parse_positive(int v) {
    if (v <= 0) return GraphError::invalid_name(std::to_string(v));
    return v;
}

Result<int> doubled(int v) {
    // On an error the macro returns from `doubled` at once, so the multiplication sees only
    // checked values: 4 gives 8, while -1 leaves with the error of parse_positive.
    QM_ASSIGN_OR_RETURN(int checked, parse_positive(v));
    return checked * 2;
}

Status check(int v) {
    // Only the error matters here: the checked number is dropped, and the failure crosses from a
    // Result<int> into a Status.
    QM_TRY(parse_positive(v));
    return ok_status();
}

TEST(Result, PropagatesTheFirstError) {
    EXPECT_EQ(doubled(4).value(), 8);
    Result<int> failed = doubled(-1);
    ASSERT_FALSE(failed.ok());
    // The kind is still the one parse_positive chose, so passing through `doubled` did not wrap or
    // replace the error.
    EXPECT_EQ(failed.error().kind(), ErrorKind::InvalidName);
    EXPECT_TRUE(check(1).ok());
    EXPECT_EQ(check(0).error().message(),
              "invalid name '0': must contain only ASCII letters, digits, or underscores");
    // Reading the value of an error is a programming error, raised as the internal exception.
    EXPECT_THROW((void)failed.value(), InternalError);
}

TEST(GraphError, CopiesAreIndependent) {
    GraphError a = GraphError::index_exists("L", {"a"});
    GraphError b = a;
    EXPECT_EQ(a, b);
    // The copy gets another kind and text; if the two shared their contents, the message of `a`
    // would change with it.
    b = GraphError::invalid_index("x");
    EXPECT_EQ(a.message(), "index already exists: :L(a)");
}

}  // namespace
}  // namespace quillmere::types
