// The shared planning helpers: the variable at the end of an operator chain.
#include "cypher/planner/helpers.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cypher/ast/ast_builders.h"
#include "plan_support.h"

namespace quillmere::cypher::planner::helpers {
namespace {

using namespace ast::testing;
using ir::testing::build;
using ir::testing::sample;
using ir::testing::scan;

// The predicate is a bare variable because only the operator's shape matters here; taking the
// input by value and returning an OpPtr lets calls nest into a chain.
ir::OpPtr filter(ir::OpPtr input) { return build(ir::Filter{std::move(input), var("ok")}); }

// Expected names come from a scan, an index lookup or an expand, reached directly or through
// filters; the other plans here, and no plan, give the placeholder `_unknown`.
TEST(GetLastAlias, Chains) {
    struct Case {
        std::string label;
        ir::OpPtr plan;  // null: no plan
        std::string want;
    };
    std::vector<Case> cases;
    cases.push_back({"no plan", nullptr, "_unknown"});
    cases.push_back({"scan", scan("Person", "n"), "n"});
    cases.push_back({"unlabelled scan", scan("", "m"), "m"});
    cases.push_back({"index lookup", sample(ir::OpKind::IndexLookup), "n"});
    cases.push_back({"expand: its destination", sample(ir::OpKind::Expand), "b"});
    // Three filters show that the descent repeats: each is passed until the Expand answers with
    // `b`.
    cases.push_back({"filters over an expand", filter(filter(filter(sample(ir::OpKind::Expand)))), "b"});
    cases.push_back({"filter over a scan", filter(scan("Person", "x")), "x"});
    cases.push_back({"filter over a projection", filter(sample(ir::OpKind::Project)), "_unknown"});
    // A join yields no name even with a scan as its right input.
    cases.push_back({"join with a scan on the right", sample(ir::OpKind::CrossProduct), "_unknown"});
    cases.push_back({"id lookup", sample(ir::OpKind::IdLookup), "_unknown"});
    cases.push_back({"full-text lookup", filter(sample(ir::OpKind::FullTextLookup)), "_unknown"});
    // Unlike a Filter, a MaterializePath is not looked through, so the Expand's `b` stays hidden.
    cases.push_back({"path over an expand", sample(ir::OpKind::MaterializePath), "_unknown"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(get_last_alias(c.plan.get()), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner::helpers
