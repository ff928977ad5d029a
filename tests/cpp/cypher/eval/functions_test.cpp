// The call frame: aggregate read-back by column name and by written text, the deleted-entity check of keys,
// labels and properties, unknown names, and the shared argument helpers.
#include <gtest/gtest.h>

#include "cypher/eval/eval_fixture.h"
#include "cypher/eval/functions.h"

namespace quillmere::testing {
namespace {

using types::Value;

struct Case {
    std::string_view text;
    Expected want;
};

class FrameTest : public EvalTest {};

TEST_F(FrameTest, AggregatesAreReadBackFromTheRow) {
    row_.set("count(*)", 7);
    row_.set("sum(n.age)", 42);
    row_.set("count(DISTINCT n.name)", 3);
    row_.set("COLLECT(x)", Value(types::List{5}));
    row_.set("Min(x )", 99);  // written text of a call whose column name differs
    const Case cases[] = {
        {"count(*)", 7},
        {"COUNT(*)", Value()},                 // neither "COUNT(*)" nor its text is a column here
        {"sum(n.age)", 42},
        {"count(DISTINCT n.name)", 3},         // only the written text names the DISTINCT column
        {"COLLECT(x)", types::List{5}},        // the name as written, in its letter case
        {"Min(x )", 99},                       // the rebuilt name "Min(x)" is absent; the written text is not
        {"avg(n.age)", Value()},               // no column: null, before any aggregation
        {"max(x.name)", Value()},              // arguments are never evaluated by the read-back
        {"stDevP(n.age)", Value()},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(FrameTest, WrittenTextIsTriedAfterTheColumnName) {
    row_.set("COUNT( * )", 4);
    expect("COUNT( * )", 4);   // the column name "COUNT(*)" is absent; the written text is a column
    expect("COUNT(*)", Value());
    row_.set("COUNT(*)", 1);
    expect("COUNT(*)", 1);
    expect("COUNT( * )", 1);   // the column name comes first
    row_.set("count(n.name)", 2);
    row_.set("count(DISTINCT n.name)", 3);
    expect("count(n.name)", 2);
    expect("count(DISTINCT n.name)", 2);  // the rebuilt call drops DISTINCT and is found first
}

// One context evaluates one call node against many rows: the memo keeps the name, never the value.
TEST_F(FrameTest, ReadBackFollowsEachRow) {
    ParsedExpr call("count(*)");
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    for (std::int64_t count = 0; count < 3; ++count) {
        quillmere::testing::Row row;
        row.set("count(*)", count);
        Result<Value> got = cypher::eval::eval_expr(call.expr(), row, context);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.value(), Value(count));
    }
    quillmere::testing::Row empty;
    Result<Value> got = cypher::eval::eval_expr(call.expr(), empty, context);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->is_null());
}

TEST_F(FrameTest, DeletedEntitiesAreRefusedByKeysLabelsAndProperties) {
    const Case cases[] = {
        {"keys(d)", Expected::fails("EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot call keys() on "
                                    "deleted entity `d`")},
        {"Labels(d)", Expected::fails("EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot call Labels() "
                                      "on deleted entity `d`")},
        {"PROPERTIES(d, x.name)", Expected::fails("EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot "
                                                  "call PROPERTIES() on deleted entity `d`")},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(FrameTest, UnknownNamesGiveNull) {
    expect("noSuchFunction(x.name)", Value());  // and its argument is never evaluated
    expect("to_lower('A')", Value());
    cypher::ast::ExprKindCases::FunctionCall empty_name;
    empty_name.args.emplace_back(cypher::ast::ExprKind(cypher::ast::ExprKindCases::Variable{"x"}));
    const cypher::ast::Expr call{cypher::ast::ExprKind(std::move(empty_name))};
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    Result<Value> got = cypher::eval::eval_expr(call, row_, context);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->is_null());
}

TEST_F(FrameTest, SingleArgumentReadsOnlyTheFirst) {
    ParsedExpr call("f(x, x.name)");
    const auto& args = call.expr().kind.get_if<cypher::ast::ExprKind::FunctionCall>()->args;
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    Result<Value> first = cypher::eval::functions::eval_single_arg(args, row_, context);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first.value(), Value(5));
    Result<Value> none = cypher::eval::functions::eval_single_arg({}, row_, context);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->is_null());
    Result<Value> failing =
        cypher::eval::functions::eval_single_arg(std::span<const cypher::ast::Expr>(args).subspan(1), row_, context);
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message(), "TypeError(InvalidArgumentType) at runtime: property access on Integer");
}

TEST(InvalidArgumentType, NamesTheLabelAndTheType) {
    struct TypeCase {
        std::string_view label;
        Value value;
        std::string_view text;
    };
    const TypeCase cases[] = {
        {"toString()", Value(1), "TypeError(Other) at runtime: toString(): invalid argument type Integer"},
        {"type()", Value(types::Node{}), "TypeError(Other) at runtime: type(): invalid argument type Node"},
        {"sqrt()", Value("x"), "TypeError(Other) at runtime: sqrt(): invalid argument type String"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cypher::eval::functions::invalid_argument_type(c.label, c.value).message(), c.text);
    }
}

}  // namespace
}  // namespace quillmere::testing
