// Pattern-holding forms nested as deep as the bracket limit allows build, and pass the parameter check, on a
// thread stack of a few MiB.
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "builder_support.h"
#include "common/deep_input_support.h"
#include "cypher/parser/resolve.h"

namespace quillmere::cypher::parser::testing {
namespace {

using test_support::repeat;
using test_support::run_with_stack;

TEST(DeepForms, NestedPatternFormsBuildAndAreChecked) {
    struct DeepCase {
        std::string_view name;
        std::string query;
    };
    // Three brackets per level: 85 levels stay within the 256 open brackets the driver allows.
    const DeepCase cases[] = {
        {"EXISTS subqueries in property maps",
         "RETURN " + repeat("EXISTS { MATCH (a {p: ", 85) + "$p" + repeat("}) }", 85)},
        {"pattern comprehensions in property maps", "RETURN " + repeat("[(a {p: ", 85) + "$p" + repeat("}) | 1]", 85)},
        {"quantifiers over lists", "RETURN " + repeat("all(x IN [", 127) + "$p" + repeat("] WHERE x)", 127)},
        {"pattern predicates", "MATCH (n) WHERE " + repeat("(n)-->({p: [", 85) + "$p" + repeat("]})", 85) + " RETURN n"},
    };
    std::size_t stack = 4096 * 1024;
    if (const char* env = std::getenv("QM_STACK_KB")) stack = std::stoul(env) * 1024;
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        run_with_stack(stack, [&] {
            Result<ast::Statement> built = build(c.query);
            if (!built.ok()) {
                outcome = describe(built.error());
                return;
            }
            Status checked = resolve::validate_params(*built, types::PropertyMap());
            outcome = checked.ok() ? "ok" : describe(checked.error());
        });
        EXPECT_EQ(outcome, "ArgumentError/Other/semantic analysis: missing parameter: $p");
    }
}

}  // namespace
}  // namespace quillmere::cypher::parser::testing
