// Queries that nest or chain as far as the limits allow, parsed whole on a thread with a 512 KiB stack (the stack of
// a small host thread): each must fail with a limit error or succeed, never exhaust the stack.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/parser/front.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/parser_support.h"

namespace quillmere::cypher::parser {
namespace {

using parser_test::error_text;
using test_support::repeat;
using test_support::run_with_stack;

constexpr std::size_t kSmallStack = 512 * 1024;

// The whole parse of a query, reduced to "ok" or the error's text.
std::string parse_outcome(const std::string& query) { return error_text(parse(query)); }

const std::string kTreeTooDeep =
    "expression nesting depth (4097) exceeds maximum of 4096\n"
    "  hint: simplify the query or split it into multiple statements";
const std::string kGrammarTooDeep =
    "expression nesting depth (1025) exceeds maximum of 1024\n"
    "  hint: simplify the query or split it into multiple statements";

struct DeepCase {
    std::string name;
    std::string query;
    std::string outcome;
};

// Long chains and runs: the builder folds them in loops, so they need no stack per term.
std::vector<DeepCase> chain_cases() {
    std::string long_sum = "RETURN 1";
    long_sum += repeat("+1", (kMaxQueryBytes - long_sum.size()) / 2);
    return {
        {"sum near 1 MiB", long_sum, kTreeTooDeep},
        {"100000 unary minus signs", "RETURN " + repeat("- ", 100000) + "1", kGrammarTooDeep},
        {"1000 unary minus signs", "RETURN " + repeat("- ", 1000) + "1", "ok"},
        {"NOT run at the limit", "RETURN " + repeat("NOT ", 4095) + "x", "ok"},
        {"NOT run past the limit", "RETURN " + repeat("NOT ", 4096) + "x", kTreeTooDeep},
        {"long NOT run", "RETURN " + repeat("NOT ", 200000) + "x", kTreeTooDeep},
        {"comparison chain", "RETURN 1" + repeat(" < 1", 200000), kTreeTooDeep},
        {"AND chain", "RETURN x" + repeat(" AND x", 150000), kTreeTooDeep},
        {"property chain", "RETURN x" + repeat(".a", 200000), kTreeTooDeep},
        {"index chain", "RETURN x" + repeat("[0]", 100000), kTreeTooDeep},
        {"sum at the limit", "RETURN 1" + repeat("+1", 4095), "ok"},
        {"parentheses at the limit", "RETURN " + repeat("(", 255) + "1" + repeat(")", 255), "ok"},
    };
}

// Nesting that the builder follows by recursion, bounded by the 256 open expression levels.
std::vector<DeepCase> nested_cases() {
    return {
        {"nested sums", "RETURN " + repeat("1 + (", 255) + "1" + repeat(")", 255), "ok"},
        {"nested lists", "RETURN " + repeat("[", 255) + repeat("]", 255), "ok"},
        {"nested calls", "RETURN " + repeat("f(1, ", 255) + "1" + repeat(")", 255), "ok"},
        {"nested CASE", "RETURN " + repeat("CASE WHEN x THEN ", 255) + "1" + repeat(" END", 255), "ok"},
        {"nested comparisons", "RETURN " + repeat("NOT 1 < (", 255) + "1" + repeat(")", 255), "ok"},
        {"nested minus and parentheses", "RETURN " + repeat("- (", 255) + "1" + repeat(")", 255), "ok"},
    };
}

void check_on_stack(const std::vector<DeepCase>& cases, std::size_t stack_size) {
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        run_with_stack(stack_size, [&] { outcome = parse_outcome(c.query); });
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(DeepInput, ChainsFailCleanlyOrBuildOnASmallStack) { check_on_stack(chain_cases(), kSmallStack); }

// Nesting recurses once per level; 255 levels of the heaviest forms take about 400 KiB in an optimised build.
// AddressSanitizer's red zones make every frame several times larger, so that build gets a larger stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kNestingStack = 4 * 1024 * 1024;
#else
constexpr std::size_t kNestingStack = kSmallStack;
#endif

TEST(DeepInput, NestingUpToTheLimitBuilds) { check_on_stack(nested_cases(), kNestingStack); }

}  // namespace
}  // namespace quillmere::cypher::parser
