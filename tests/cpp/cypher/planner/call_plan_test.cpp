// CALL statement planning: the checks in their order, the yielded columns, implicit arguments from the
// parameters, registered signatures, and the RETURN tail over the Call.
#include "cypher/planner/call_plan.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner {
namespace {

using testing::expr_text;
using testing::plan_text;
using types::Value;

// "name" or "name AS alias" per yielded column.
std::vector<std::string> yield_texts(const ir::Call& call) {
    std::vector<std::string> out;
    for (const auto& [column, alias] : call.yield_items) out.push_back(alias ? column + " AS " + *alias : column);
    return out;
}

// Runs a query text through the parser and plan_with_procedures on the fixture's connection. With
// the default empty registry the built-in procedures answer, and null params stand for a query run
// without parameters.
class CallPlanTest : public quillmere::testing::GraphTest {
  protected:
    Result<ir::OpPtr> plan(std::string_view query, const types::PropertyMap* params = nullptr,
                           const procedure::ProcedureRegistry& procedures = {}) {
        Result<ast::Statement> stmt = parser::parse(query);
        // A parse error is returned through the same Result as a planning error, so a test can
        // compare the message without knowing which stage refused the query.
        if (!stmt.ok()) return std::move(stmt).error();
        return plan_with_procedures(conn(), *stmt, procedures, params);
    }
    // The Call at the bottom of the plan of `query`, kept until the next call; fails the test when it does not plan.
    const ir::Call* call_of(std::string_view query, const types::PropertyMap* params = nullptr,
                            const procedure::ProcedureRegistry& procedures = {}) {
        kept_ = plan(query, params, procedures);
        const Result<ir::OpPtr>& planned = kept_;
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. The run goes
        // on after a failure, hence the null returned below and the ASSERT_NE on the pointer in
        // the callers.
        EXPECT_TRUE(planned.ok()) << (planned.ok() ? "" : planned.error().message());
        if (!planned.ok()) return nullptr;
        const ir::LogicalOp* op = planned->get();
        // Steps down through operators with one input until it meets the Call. An operator has one
        // kind, so at most one of the tests sets `input`; for any kind not listed it stays null
        // and the walk ends without a Call. Aggregate is not in the list, so a query that
        // aggregates cannot be examined through this helper.
        while (op != nullptr && op->get_if<ir::Call>() == nullptr) {
            const ir::OpPtr* input = nullptr;
            if (const auto* x = op->get_if<ir::Project>()) input = &x->input;
            if (const auto* x = op->get_if<ir::Sort>()) input = &x->input;
            if (const auto* x = op->get_if<ir::Distinct>()) input = &x->input;
            if (const auto* x = op->get_if<ir::Skip>()) input = &x->input;
            if (const auto* x = op->get_if<ir::Limit>()) input = &x->input;
            op = input != nullptr ? input->get() : nullptr;
        }
        EXPECT_NE(op, nullptr) << "no Call in the plan";
        return op != nullptr ? op->get_if<ir::Call>() : nullptr;
    }

    // Starts as a successful result with a null plan. The pointer from call_of leads into this
    // member, so a test that compares two Calls must copy what it needs from the first before
    // asking for the second.
    Result<ir::OpPtr> kept_ = ir::OpPtr();
};

TEST_F(CallPlanTest, ChecksFailInTheirOrderWithTheirKinds) {
    // Holds two of the three parameters of fts.search and lacks `query`. It must be refused with
    // the same text as a run with no parameters at all.
    const types::PropertyMap no_query = [] {
        types::PropertyMap map;
        map.insert_or_assign("label", Value("L"));
        map.insert_or_assign("property", Value("p"));
        return map;
    }();
    struct Case {
        std::string query;
        const types::PropertyMap* params;
        std::string display;
    };
    // Most rows with several faults pin which check runs first. The first has a wrong name, two
    // surplus arguments and a YIELD *, and the name wins. db.counts(count(*)) has a wrong count,
    // an aggregate and a repeated column, and the count wins. fts.search('L', 1, count(*)) shows
    // the aggregate before the type of 1, and the 1.5 row shows types before the repeated column.
    // Moving a check in the planner changes which of these texts a user sees.
    const std::vector<Case> cases{
        // An unknown name is reported before everything else, names compared case-sensitively.
        {"CALL db.Counts(1, 2) YIELD * RETURN *", nullptr,
         "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `db.Counts`"},
        {"CALL db.counts(1) YIELD * RETURN *", nullptr,
         "SyntaxError(UnexpectedSyntax) at parse: YIELD * is not allowed in an in-query CALL"},
        {"CALL fts.search YIELD node", nullptr,
         "SyntaxError(InvalidArgumentPassingMode) at parse: implicit argument passing is not allowed with YIELD"},
        {"CALL fts.search", &no_query,
         "SyntaxError(MissingParameter) at parse: implicit argument passing requires all procedure parameters to be "
         "provided"},
        {"CALL fts.search", nullptr,
         "SyntaxError(MissingParameter) at parse: implicit argument passing requires all procedure parameters to be "
         "provided"},
        {"CALL db.counts(count(*)) YIELD kind, name AS kind", nullptr,
         "SyntaxError(InvalidNumberOfArguments) at parse: expected 0 argument(s) but got 1"},
        {"CALL fts.search('L', 1, count(*)) YIELD node, score AS node", nullptr,
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in CALL arguments"},
        {"CALL fts.search(1, 'p', 'q')", nullptr,
         "SyntaxError(Other) at parse: InvalidArgumentType: expected STRING? but got INTEGER"},
        {"CALL fts.search('L', true, 'q')", nullptr,
         "SyntaxError(Other) at parse: InvalidArgumentType: expected STRING? but got BOOLEAN"},
        {"CALL fts.search('L', 'p', 1.5) YIELD node, score AS node", nullptr,
         "SyntaxError(Other) at parse: InvalidArgumentType: expected STRING? but got FLOAT"},
        {"CALL db.counts() YIELD kind, name AS kind", nullptr,
         "SyntaxError(VariableAlreadyBound) at parse: variable `kind` already declared"},
        {"CALL db.counts() RETURN kind", nullptr, "SyntaxError(UndefinedVariable) at parse: variable `kind` not defined"},
        {"CALL db.counts() YIELD kind AS k RETURN kind", nullptr,
         "SyntaxError(UndefinedVariable) at parse: variable `kind` not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> planned = plan(c.query, c.params);
        ASSERT_FALSE(planned.ok());
        const types::QueryError* error = planned.error().query_error();
        ASSERT_NE(error, nullptr) << planned.error().message();
        EXPECT_EQ(error->display(), c.display);
        // The errors carry neither a hint nor a position in the query; giving one of them either
        // means changing this expectation too.
        EXPECT_EQ(error->hint, std::nullopt);
        EXPECT_EQ(error->span, std::nullopt);
    }
}

TEST_F(CallPlanTest, YieldedColumnsFollowYieldOrTheSignature) {
    struct Case {
        std::string query;
        std::vector<std::string> yields;
        bool yield_star;
    };
    // Without YIELD a lone CALL yields the whole signature, but once a RETURN follows it yields
    // nothing, which is why CALL db.counts() RETURN kind is refused as undefined. YIELD * lists
    // the same columns and also sets the flag. Named columns keep the order of the YIELD, so count
    // AS c comes before kind. A parameter and null both pass for a STRING? argument.
    const std::vector<Case> cases{
        {"CALL db.counts()", {"kind", "name", "count"}, false},
        {"CALL db.counts() YIELD *", {"kind", "name", "count"}, true},
        {"CALL db.indexes", {"label", "property", "kind"}, false},
        {"CALL db.counts() YIELD count AS c, kind", {"count AS c", "kind"}, false},
        {"CALL db.counts() RETURN 1 AS one", {}, false},
        {"CALL fts.search($l, null, 'q')", {"node", "score"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ir::Call* call = call_of(c.query);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(yield_texts(*call), c.yields);
        EXPECT_EQ(call->yield_star, c.yield_star);
        // A CALL that opens a query still has an input: SingleRow, the one row it is run for.
        ASSERT_NE(call->input, nullptr);
        EXPECT_EQ(call->input->kind(), ir::OpKind::SingleRow);
    }
}

TEST_F(CallPlanTest, ImplicitArgumentsComeFromTheParametersAsLiterals) {
    types::PropertyMap params;
    params.insert_or_assign("label", Value("Doc"));
    params.insert_or_assign("property", Value(types::List{Value("a")}));
    params.insert_or_assign("query", Value(2.5));
    // Names no parameter of fts.search, so it must be left out: three arguments come back, not
    // four.
    params.insert_or_assign("unused", Value(true));
    const ir::Call* call = call_of("CALL fts.search", &params);
    ASSERT_NE(call, nullptr);
    std::vector<std::string> args;
    for (const ast::Expr& arg : call->args) args.push_back(expr_text(arg));
    // A list is passed as null; a float literal is not type-checked on this path.
    EXPECT_EQ(args, (std::vector<std::string>{"'Doc'", "null", "2.5"}));
    // These literals are made by the planner and stand nowhere in the query text, so they carry
    // the empty span.
    for (const ast::Expr& arg : call->args) EXPECT_EQ(arg.span, quillmere::Span{});
}

TEST_F(CallPlanTest, RegisteredSignatureIsUsedWhenTheRegistryHoldsTheName) {
    procedure::ProcedureRegistry procedures;
    // Clashes on purpose with the built-in db.counts, which takes no arguments and yields kind,
    // name and count. One accepted argument and the single column `out` show that the registered
    // signature was taken.
    procedures.emplace("db.counts", procedure::ProcedureDef{"db.counts", {{"n", "integer?"}}, {{"out", "ANY"}}, {}});
    procedures.emplace("my.typed", procedure::ProcedureDef{"my.typed", {{"a", "Any"}, {"b", "number"}}, {}, {}});
    const ir::Call* call = call_of("CALL db.counts(3)", nullptr, procedures);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(yield_texts(*call), (std::vector<std::string>{"out"}));
    // `Any` takes a string as well as a boolean, and `number` an integer as well as a float. The
    // refusals below repeat the type as it was registered, "number" and "integer?", so the
    // spelling given here ends up in the message.
    EXPECT_TRUE(plan("CALL my.typed('x', 1)", nullptr, procedures).ok());
    EXPECT_TRUE(plan("CALL my.typed(false, 1.5)", nullptr, procedures).ok());
    Result<ir::OpPtr> refused = plan("CALL my.typed('x', 'y')", nullptr, procedures);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "SyntaxError(Other) at parse: InvalidArgumentType: expected number but got STRING");
    refused = plan("CALL db.counts(1.5)", nullptr, procedures);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "SyntaxError(Other) at parse: InvalidArgumentType: expected integer? but got FLOAT");
    // Built-ins still answer names the registry lacks.
    EXPECT_TRUE(plan("CALL db.indexes()", nullptr, procedures).ok());
}

TEST_F(CallPlanTest, ReturnTailStacksOverTheCall) {
    // The tail a MATCH gets: the Sort below the projection, so it orders the yielded rows.
    Result<ir::OpPtr> planned = plan("CALL db.counts() YIELD kind AS k RETURN DISTINCT k ORDER BY k SKIP 1 LIMIT 2");
    ASSERT_TRUE(planned.ok()) << planned.error().message();
    EXPECT_EQ(plan_text(**planned),
              "Limit 2\n  Skip 1\n    Distinct\n      Project return k\n        Sort k\n          Call\n"
              "            SingleRow");

    // With an aggregate the Sort stands above the Aggregate, because `total` exists only after
    // grouping. It stays below the Project, as in the plan without grouping.
    planned = plan("CALL db.counts() YIELD kind, count RETURN kind, sum(count) AS total ORDER BY total");
    ASSERT_TRUE(planned.ok()) << planned.error().message();
    EXPECT_EQ(plan_text(**planned),
              "Project return kind, sum(count) AS total\n  Sort total\n    Aggregate keys [kind] aggs [total]\n"
              "      Call\n        SingleRow");

    // RETURN * expands to the yielded names in YIELD order, with count under its alias c.
    planned = plan("CALL db.counts() YIELD kind, count AS c RETURN *");
    ASSERT_TRUE(planned.ok()) << planned.error().message();
    EXPECT_EQ(plan_text(**planned), "Project return kind, c\n  Call\n    SingleRow");
}

// EXPLAIN takes a CALL as it takes the other reading statements, and plans it as the CALL alone: one count over
// the yielded rows.
TEST_F(CallPlanTest, ExplainPlansTheCallAndItsAggregate) {
    const char* const query = "CALL fts.search('Doc', 'bio', 'ramen') YIELD node RETURN count(*) AS c";
    Result<ir::OpPtr> plain = plan(query);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    Result<ir::OpPtr> explained = plan(std::string("EXPLAIN ") + query);
    ASSERT_TRUE(explained.ok()) << explained.error().message();
    EXPECT_EQ(plan_text(**explained), "Project return count(*) AS c\n  Aggregate keys [] aggs [c]\n    Call\n      SingleRow");
    // Compares the trees themselves, as plan_text prints a bare "Call" and would not show a
    // difference in its arguments.
    EXPECT_TRUE(**explained == **plain);
}

}  // namespace
}  // namespace quillmere::cypher::planner
