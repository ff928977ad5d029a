// The logical plan: operator names, deep copies that share nothing, plan heights and their cap, plans far deeper
// than the cap dropped and copied on a small stack, and the column names of aggregates.
#include "cypher/planner/ir.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/ast/ast_builders.h"
#include "plan_support.h"

namespace quillmere::cypher::ir {
namespace {

using namespace ast::testing;
using testing::build;
using testing::sample;
using testing::scan;
using test_support::run_with_stack;

// 512 KiB, the stack size handed to run_with_stack by the two tests with the tallest plans. Code
// that recursed once per operator would be at risk of exhausting it.
constexpr std::size_t kSmallStack = 512 * 1024;

struct NameCase {
    OpKind kind;
    std::string_view name;
};

// Row order matters: NamesOfEveryKindInOrder compares each row's index with the numeric value of
// its kind. The clone test walks the same table, so a kind listed here is also tested for copying.
const NameCase kNames[] = {
    {OpKind::SingleRow, "SingleRow"},         {OpKind::Scan, "Scan"},
    {OpKind::IdLookup, "IdLookup"},           {OpKind::IndexLookup, "IndexLookup"},
    {OpKind::FullTextLookup, "FullTextLookup"}, {OpKind::Expand, "Expand"},
    {OpKind::CrossProduct, "CrossProduct"},   {OpKind::Filter, "Filter"},
    {OpKind::Project, "Project"},             {OpKind::Aggregate, "Aggregate"},
    {OpKind::Sort, "Sort"},                   {OpKind::Distinct, "Distinct"},
    {OpKind::Skip, "Skip"},                   {OpKind::Limit, "Limit"},
    {OpKind::CreateNode, "CreateNode"},       {OpKind::CreateEdge, "CreateEdge"},
    {OpKind::Create, "Create"},               {OpKind::Delete, "Delete"},
    {OpKind::SetProperty, "SetProperty"},     {OpKind::SetLabel, "SetLabel"},
    {OpKind::SetProperties, "SetProperties"}, {OpKind::Remove, "Remove"},
    {OpKind::Merge, "Merge"},                 {OpKind::MaterializePath, "MaterializePath"},
    {OpKind::CorrelatedJoin, "CorrelatedJoin"}, {OpKind::LeftOuterJoin, "LeftOuterJoin"},
    {OpKind::Unwind, "Unwind"},               {OpKind::Call, "Call"},
    {OpKind::ShortestPath, "ShortestPath"},   {OpKind::Union, "Union"},
    {OpKind::CreateIndex, "CreateIndex"},     {OpKind::DropIndex, "DropIndex"},
    {OpKind::Eager, "Eager"},
};
// A kind added to the enum without a row here stops the build, so neither test that loops over the
// table can silently miss it.
static_assert(std::size(kNames) == kOpKindCount);

// Checks each row against its position, then both ways of reading a name: the free op_name on the
// kind and the member on a built operator. Scan, for example, stands at index 1 and must have the
// enum value 1.
TEST(LogicalOp, NamesOfEveryKindInOrder) {
    for (std::size_t position = 0; position < std::size(kNames); ++position) {
        const NameCase& c = kNames[position];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<std::size_t>(c.kind), position);
        EXPECT_EQ(op_name(c.kind), c.name);
        OpPtr op = sample(c.kind);
        EXPECT_EQ(op->kind(), c.kind);
        EXPECT_EQ(op->op_name(), c.name);
    }
}

// Every operator of the tree, a Create's ops included.
std::vector<const LogicalOp*> all_operators(const LogicalOp& root) {
    // The returned pointers are borrowed from the tree under root and are good only while that
    // tree lives. The callers need just the number of operators and their addresses, so the order,
    // last pushed first, is of no importance.
    std::vector<const LogicalOp*> out;
    // An explicit list of pending operators replaces recursion, so the walk's call depth does not
    // grow with the height of the plan.
    std::vector<const LogicalOp*> pending{&root};
    while (!pending.empty()) {
        const LogicalOp* op = pending.back();
        pending.pop_back();
        out.push_back(op);
        for (const LogicalOp* input : op->inputs()) pending.push_back(input);
        // inputs() leaves out the operators a Create makes, so they are pushed separately. Without
        // this step a copy that shared them with its source would go unnoticed.
        if (const auto* create = op->get_if<Create>()) {
            for (const OpPtr& created : create->ops) pending.push_back(created.get());
        }
    }
    return out;
}

TEST(LogicalOp, CloneOfEveryKindIsEqualAndSharesNoOperator) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        OpPtr source = sample(c.kind);
        OpPtr copy = source->clone();
        // Fatal, because the lines below dereference the copy.
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(*copy == *source);
        EXPECT_EQ(copy->height(), source->height());
        std::vector<const LogicalOp*> source_ops = all_operators(*source);
        std::vector<const LogicalOp*> copy_ops = all_operators(*copy);
        // The address check below would also pass for a copy that had lost operators, so the
        // counts have to match too.
        EXPECT_EQ(copy_ops.size(), source_ops.size());
        // Addresses of the source's operators. Both trees are alive at this point, so an address
        // found in both lists can only mean a shared operator.
        std::set<const LogicalOp*> seen(source_ops.begin(), source_ops.end());
        for (const LogicalOp* op : copy_ops) EXPECT_EQ(seen.count(op), 0u);
    }
}

// Edits a copy in three places that a shallow copy would share: a field of an input, an expression
// in a branch, and a list in a created operator. Each time the source must keep its value and the
// trees must compare unequal.
TEST(LogicalOp, ChangingACopyLeavesTheSource) {
    // MaterializePath over Expand over Scan: the Expand sits one level down in both trees.
    OpPtr source = sample(OpKind::MaterializePath);
    OpPtr copy = source->clone();
    auto& copied_expand = *copy->get_if<MaterializePath>()->input->get_if<Expand>();
    copied_expand.max_hops = 99;
    const auto& source_expand = *source->get_if<MaterializePath>()->input->get_if<Expand>();
    // 5 is the value the sample was built with; 99 here would mean both trees hold the same
    // Expand.
    EXPECT_EQ(source_expand.max_hops, 5u);
    EXPECT_FALSE(*copy == *source);
    // Putting the old value back makes the trees equal again, which shows that max_hops was their
    // sole difference.
    copied_expand.max_hops = 5;
    EXPECT_TRUE(*copy == *source);

    // An expression in a branch of a Union: Union -> Filter whose predicate is n.age > 30.
    OpPtr union_source = sample(OpKind::Union);
    OpPtr union_copy = union_source->clone();
    auto& copied_filter = *union_copy->get_if<Union>()->branches.at(1)->get_if<Filter>();
    copied_filter.predicate = bin(prop("n", "age"), ast::BinOp::Gt, i64(31));
    const auto& source_filter = *union_source->get_if<Union>()->branches.at(1)->get_if<Filter>();
    // The source is compared with a freshly built n.age > 30, not with the copy, so a change that
    // reached both trees would show.
    EXPECT_TRUE(source_filter.predicate == bin(prop("n", "age"), ast::BinOp::Gt, i64(30)));
    EXPECT_FALSE(*union_copy == *union_source);

    // A created operator inside a Create's ops, which are not inputs but are owned and copied.
    OpPtr create = sample(OpKind::Create);
    OpPtr create_copy = create->clone();
    create_copy->get_if<Create>()->ops.at(0)->get_if<CreateNode>()->labels.push_back("Extra");
    // The sample's CreateNode has two labels. The copy now has three, and a shared list would give
    // 3 here.
    EXPECT_EQ(create->get_if<Create>()->ops.at(0)->get_if<CreateNode>()->labels.size(), 2u);
    EXPECT_FALSE(*create_copy == *create);
}

TEST(LogicalOp, EqualityComparesKindsAndInputs) {
    // The roots differ in kind, although the right-hand tree contains an operator equal to the
    // left-hand one.
    EXPECT_FALSE(*build(SingleRow{}) == *build(Distinct{build(SingleRow{})}));
    // Both roots are Distinct over a Scan of A. They differ just in the scanned variable one level
    // down, so equality has to descend into the inputs.
    EXPECT_FALSE(*build(Distinct{scan("A", "a")}) == *build(Distinct{scan("A", "b")}));
    // The same literal text as an integer and as a float is not the same key.
    auto lookup = [](ast::LiteralValue value) {
        std::vector<std::pair<std::string, LookupKey>> keys;
        keys.emplace_back("a", LookupKey{LookupKey::Literal{std::move(value)}});
        return build(IndexLookup{"L", "n", {"a"}, std::move(keys), std::nullopt});
    };
    EXPECT_FALSE(*lookup(ast::LiteralValue::I64{1}) == *lookup(ast::LiteralValue::F64{1.0}));
    // The counterpart of the check above: two separately built lookups with equal keys are equal,
    // so the inequality there comes from the literal's type alone.
    EXPECT_TRUE(*lookup(ast::LiteralValue::I64{1}) == *lookup(ast::LiteralValue::I64{1}));
}

TEST(LogicalOp, InputsInVisitingOrder) {
    OpPtr join = sample(OpKind::LeftOuterJoin);
    // as_const picks the const overload of inputs(), which yields pointers to const operators. The
    // Create checks below go through the const and the non-const overload, which must agree.
    std::vector<const LogicalOp*> join_inputs = std::as_const(*join).inputs();
    ASSERT_EQ(join_inputs.size(), 2u);
    EXPECT_EQ(join_inputs[0]->kind(), OpKind::Scan);
    EXPECT_EQ(join_inputs[1]->kind(), OpKind::Expand);

    OpPtr create = sample(OpKind::Create);  // only `input`, not the two created operators
    ASSERT_EQ(std::as_const(*create).inputs().size(), 1u);
    EXPECT_EQ(std::as_const(*create).inputs()[0]->kind(), OpKind::Scan);
    ASSERT_EQ(create->inputs().size(), 1u);
    EXPECT_EQ(create->inputs()[0]->kind(), OpKind::Scan);
    EXPECT_TRUE(build(Scan{"A", "a"})->inputs().empty());
}

// `levels` Filters over a Scan, built through make.
Result<OpPtr> filter_chain(std::size_t levels) {
    // The Scan alone has height 1, so a finished chain has height levels + 1. Callers that want a
    // plan exactly at the cap therefore ask for kMaxPlanDepth - 1 levels.
    QM_ASSIGN_OR_RETURN(OpPtr plan, LogicalOp::make(Scan{"Person", "n"}));
    for (std::size_t level = 0; level < levels; ++level) {
        // Every level passes through make, so the first Filter to exceed the cap ends the loop and
        // its error is returned to the caller.
        QM_ASSIGN_OR_RETURN(plan, LogicalOp::make(Filter{std::move(plan), var("ok")}));
    }
    return plan;
}

// `height` is the height the refused plan would have had, not the cap. Both the fields of the
// error and its full text, hint included, are compared.
void expect_too_deep(const types::GraphError& error, std::uint64_t height) {
    const auto* limit = error.get_if<types::errors::LimitExceeded>();
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_NE(limit, nullptr) << error.message();
    EXPECT_EQ(limit->what, "query plan depth");
    EXPECT_EQ(limit->actual, height);
    EXPECT_EQ(limit->limit, kMaxPlanDepth);
    EXPECT_EQ(error.message(), "query plan depth (" + std::to_string(height) +
                                   ") exceeds maximum of " + std::to_string(kMaxPlanDepth) + "\n"
                                   "  hint: simplify the query or split it into multiple statements");
}

TEST(LogicalOp, HeightCountsTheTallestOwnedOperator) {
    EXPECT_EQ(sample(OpKind::Scan)->height(), 1u);
    EXPECT_EQ(sample(OpKind::Filter)->height(), 2u);
    EXPECT_EQ(sample(OpKind::MaterializePath)->height(), 3u);
    // filter_chain(4) is four Filters over a Scan, height 5, and the join adds one to make 6. The
    // mirrored plan below shows that the taller side counts whether it comes first or second.
    OpPtr tall_left = build(CrossProduct{filter_chain(4).value(), scan("B", "b"), false});
    OpPtr tall_right = build(CrossProduct{scan("B", "b"), filter_chain(4).value(), false});
    EXPECT_EQ(tall_left->height(), 6u);
    EXPECT_EQ(tall_right->height(), 6u);
    std::vector<OpPtr> created;
    created.push_back(filter_chain(2).value());
    // The created chain has height 3 and the input Scan height 1, so the Create stands at 3 + 1 =
    // 4. Created operators count towards height although inputs() does not list them.
    EXPECT_EQ(build(Create{scan("A", "a"), std::move(created)})->height(), 4u);
}

TEST(LogicalOp, PlansTallerThanTheCapAreRefused) {
    run_with_stack(kSmallStack, [] {
        // kMaxPlanDepth - 1 Filters plus the Scan reach exactly the cap, the tallest plan that
        // make accepts.
        Result<OpPtr> at_cap = filter_chain(kMaxPlanDepth - 1);
        ASSERT_TRUE(at_cap.ok());
        EXPECT_EQ(at_cap.value()->height(), kMaxPlanDepth);
        // This copy, itself at the cap, is moved into the join at the end of the test.
        OpPtr copy = at_cap.value()->clone();
        EXPECT_TRUE(*copy == *at_cap.value());

        // One Filter more than above: the last make would give kMaxPlanDepth + 1 and is refused.
        Result<OpPtr> over = filter_chain(kMaxPlanDepth);
        ASSERT_FALSE(over.ok());
        expect_too_deep(over.error(), kMaxPlanDepth + 1);

        // A second input that reaches the cap refuses a join as well.
        Result<OpPtr> join = LogicalOp::make(CrossProduct{scan("A", "a"), std::move(copy), false});
        ASSERT_FALSE(join.ok());
        expect_too_deep(join.error(), kMaxPlanDepth + 1);
    });
}

TEST(LogicalOp, RefreshHeightAfterAnInputIsReplaced) {
    OpPtr filter = build(Filter{scan("A", "a"), var("ok")});
    // A reference to the Filter's own input pointer. Assigning through it replaces the subtree but
    // not the Filter, so it can be used again further down.
    auto& slot = filter->get_if<Filter>()->input;
    slot = filter_chain(3).value();
    // The height is stored in the operator, not computed on each call, so it still reads 2 for the
    // Filter over the first Scan.
    EXPECT_EQ(filter->height(), 2u);  // stale until refreshed
    ASSERT_TRUE(filter->refresh_height().ok());
    // The new input is three Filters over a Scan, height 4, and the outer Filter makes 5.
    EXPECT_EQ(filter->height(), 5u);

    // The input alone is now at the cap, so refreshing the Filter above it comes to kMaxPlanDepth
    // + 1.
    slot = filter_chain(kMaxPlanDepth - 1).value();
    Result<void> refreshed = filter->refresh_height();
    ASSERT_FALSE(refreshed.ok());
    expect_too_deep(refreshed.error(), kMaxPlanDepth + 1);
    // A refused refresh leaves the stored height as it was, here the 5 from the last successful
    // one.
    EXPECT_EQ(filter->height(), 5u);
}

TEST(LogicalOp, DeepPlanDropsAndClonesOnASmallStack) {
    // Inputs put in place by hand pass no cap, so this chain is as deep as a plan can ever get by mistake; the
    // copy, the comparison and both drops must still use a flat stack.
    constexpr std::size_t kLevels = 100000;
    run_with_stack(kSmallStack, [] {
        OpPtr plan = scan("Person", "n");
        for (std::size_t level = 0; level < kLevels; ++level) {
            // The Filter is built over a throwaway Scan, which the next line replaces with the
            // chain so far. No height is refreshed, so the cap does not stop the loop.
            OpPtr filter = build(Filter{scan("Unused", "u"), bin(var("n"), ast::BinOp::Neq, i64(0))});
            filter->get_if<Filter>()->input = std::move(plan);
            plan = std::move(filter);
        }
        OpPtr copy = plan->clone();
        EXPECT_TRUE(*copy == *plan);
        std::size_t depth = 0;
        // Follows the first input down in a loop. It counts each Filter and the Scan at the
        // bottom, where inputs() is empty.
        for (const LogicalOp* op = copy.get(); op != nullptr;) {
            ++depth;
            std::vector<const LogicalOp*> inputs = op->inputs();
            op = inputs.empty() ? nullptr : inputs[0];
        }
        // kLevels needs no capture because the lambda uses it just as a constant value. Passed to
        // EXPECT_EQ by itself it would bind to a reference and would have to be captured.
        EXPECT_EQ(depth, kLevels + 1);
        // Both drops happen explicitly inside the lambda, on the small stack, and the copy goes
        // while the source still stands.
        copy.reset();
        plan.reset();
    });
}

// Two texts per function: the debug name and the spelling used in column names, which differ in
// the case of the first letter. As with kNames, rows follow the enum's order and the assertion on
// the count forces a row for each function.
TEST(AggregateFunction, DebugAndColumnTexts) {
    struct Case {
        AggregateFunction function;
        std::string_view debug;
        std::string_view column;
    };
    const Case kCases[] = {
        {AggregateFunction::Count, "Count", "count"},
        {AggregateFunction::Sum, "Sum", "sum"},
        {AggregateFunction::Avg, "Avg", "avg"},
        {AggregateFunction::Min, "Min", "min"},
        {AggregateFunction::Max, "Max", "max"},
        {AggregateFunction::Collect, "Collect", "collect"},
        {AggregateFunction::PercentileDisc, "PercentileDisc", "percentileDisc"},
        {AggregateFunction::PercentileCont, "PercentileCont", "percentileCont"},
        {AggregateFunction::StDev, "StDev", "stDev"},
        {AggregateFunction::StDevP, "StDevP", "stDevP"},
    };
    static_assert(std::size(kCases) == kAggregateFunctionCount);
    for (std::size_t position = 0; position < std::size(kCases); ++position) {
        const Case& c = kCases[position];
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(static_cast<std::size_t>(c.function), position);
        EXPECT_EQ(debug_name(c.function), c.debug);
        EXPECT_EQ(column_text(c.function), c.column);
    }
}

TEST(AggregateExpr, ColumnNames) {
    struct Case {
        std::string_view label;
        AggregateExpr aggregate;
        std::string_view want;
    };
    // Spares the cases from spelling out each member. The third one is nullopt throughout; the
    // percentile case assigns second_arg afterwards.
    auto make = [](ast::Expr arg, std::optional<std::string> alias, std::string function_name,
                   std::optional<std::string> original_text, bool distinct, AggregateFunction function) {
        return AggregateExpr{std::move(arg),  std::move(alias), std::nullopt, std::move(function_name),
                             std::move(original_text), distinct, function};
    };
    std::vector<Case> cases;
    // With neither alias nor original text the name is put together from the function name,
    // DISTINCT and the argument.
    cases.push_back({"distinct, no alias or text", make(var("n"), {}, "count", {}, true, AggregateFunction::Count),
                     "count(DISTINCT n)"});
    // Alias and original text are both set here, so the result shows which of them takes
    // precedence.
    cases.push_back({"alias wins", make(var("n"), "c", "count", "count(DISTINCT n)", true, AggregateFunction::Count),
                     "c"});
    // The original text is returned untouched, capitals and inner spaces included, not rebuilt
    // from the argument.
    cases.push_back({"text as written", make(var("n"), {}, "COUNT", "COUNT( n )", false, AggregateFunction::Count),
                     "COUNT( n )"});
    cases.push_back({"name as written, case kept", make(prop("n", "x"), {}, "Sum", {}, false, AggregateFunction::Sum),
                     "Sum(n.x)"});
    cases.push_back({"no name: the function's text", make(prop("n", "x"), {}, "", {}, false,
                                                            AggregateFunction::PercentileCont),
                     "percentileCont(n.x)"});
    cases.push_back({"star", make(ast::Expr(ast::ExprKind::Star{}), {}, "count", {}, false, AggregateFunction::Count),
                     "count(*)"});
    AggregateExpr with_percentile = make(prop("n", "x"), {}, "percentileDisc", {}, false,
                                         AggregateFunction::PercentileDisc);
    // Set to show that it leaves no trace in the name: the column is percentileDisc(n.x), without
    // 0.5.
    with_percentile.second_arg = f64(0.5);
    cases.push_back({"the percentile takes no part", std::move(with_percentile), "percentileDisc(n.x)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(agg_col_name(c.aggregate), c.want);
        // The clone has to carry over whatever the name is made from, so the name is computed
        // again from the copy.
        AggregateExpr copy = c.aggregate.clone();
        EXPECT_TRUE(copy == c.aggregate);
        EXPECT_EQ(agg_col_name(copy), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::ir
