// Pattern-holding forms nested as deep as the bracket limit or the nesting guard allows build, and pass the
// parameter check, on the 512 KiB stack of a small host thread (a few MiB under AddressSanitizer, whose red
// zones make every frame several times larger).
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/parser/builder_support.h"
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
        // One open bracket per level: the nesting guard's 256 levels are the bound.
        {"EXISTS subqueries in WHERE",
         "MATCH (a) WHERE " + repeat("EXISTS { MATCH (a) WHERE ", 255) + "$p" + repeat(" }", 255) + " RETURN a"},
        {"EXISTS patterns in WHERE",
         "MATCH (a) WHERE " + repeat("EXISTS { (a) WHERE ", 255) + "$p" + repeat(" }", 255) + " RETURN a"},
        {"pattern comprehensions in WHERE", "RETURN " + repeat("[(a) WHERE ", 255) + "$p" + repeat(" | 1]", 255)},
        {"quantifiers in WHERE", "RETURN " + repeat("all(x IN y WHERE ", 255) + "$p" + repeat(")", 255)},
        {"list comprehensions in WHERE", "RETURN " + repeat("[x IN y WHERE ", 255) + "$p" + repeat("]", 255)},
        // The same through each clause an EXISTS subquery may hold.
        {"EXISTS subqueries in RETURN",
         "MATCH (a) WHERE " + repeat("EXISTS { MATCH (a) RETURN ", 255) + "$p" + repeat(" }", 255) + " RETURN a"},
        {"EXISTS subqueries in WITH ... WHERE",
         "MATCH (a) WHERE " + repeat("EXISTS { MATCH (a) WITH a WHERE ", 255) + "$p" + repeat(" }", 255) +
             " RETURN a"},
        {"EXISTS subqueries in UNWIND",
         "MATCH (a) WHERE " + repeat("EXISTS { MATCH (a) UNWIND ", 255) + "$p" + repeat(" AS t }", 255) +
             " RETURN a"},
        {"EXISTS subqueries in ORDER BY",
         "MATCH (a) WHERE " + repeat("EXISTS { MATCH (a) RETURN 1 ORDER BY ", 255) + "$p" + repeat(" }", 255) +
             " RETURN a"},
    };
#if defined(__SANITIZE_ADDRESS__)
    std::size_t stack = 4096 * 1024;
#else
    std::size_t stack = 512 * 1024;
#endif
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
