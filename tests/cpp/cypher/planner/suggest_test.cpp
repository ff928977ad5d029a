// Edit distances, the bounded search that the hints use, property references and the undefined-variable error.
#include "cypher/planner/suggest.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tail_support.h"

namespace quillmere::cypher::planner::helpers {
namespace {

TEST(Levenshtein, Distances) {
    struct Case {
        std::string a;
        std::string b;
        std::size_t want;
    };
    // flaw to lawn takes two edits, dropping the f and appending the n, where comparing position
    // by position would count four.
    const Case kCases[] = {
        {"abc", "", 3}, {"", "ab", 2}, {"kitten", "sitting", 3}, {"ab", "ab", 0}, {"", "", 0},
        {"flaw", "lawn", 2},
        // Bytes, not characters: é is two bytes.
        {"\xc3\xa9", "e", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(levenshtein_lc(c.a, c.b), c.want);
        // The distance is symmetric, so the swapped call must agree; it also puts the empty string
        // on the other side.
        EXPECT_EQ(levenshtein_lc(c.b, c.a), c.want);
    }
}

// The bounded distance agrees with the exact one wherever that is within the limit, and is empty elsewhere.
TEST(BoundedDistance, AgreesWithTheExactDistance) {
    const std::vector<std::string> kWords = {"",      "a",      "n",       "nn",     "ab",     "abc",   "person",
                                             "persn", "prsn",   "psn",     "kitten", "sitting", "name", "Name",
                                             "tolower", "tolowr", "toupper", "xyzxyz", "abcabcab", "bca"};
    for (const std::string& a : kWords) {
        for (const std::string& b : kWords) {
            // persn and person are one edit apart: limit 0 must give nothing, limits 1 to 3 must
            // give 1. At limit 0 only equal words have a distance.
            for (std::size_t limit = 0; limit <= 3; ++limit) {
                SCOPED_TRACE(a + " / " + b + " limit " + std::to_string(limit));
                const std::size_t exact = levenshtein_lc(a, b);
                const std::optional<std::size_t> bounded = bounded_distance(a, b, limit);
                if (exact <= limit) {
                    // An assertion that stops the test, since the next line dereferences the
                    // optional.
                    ASSERT_TRUE(bounded.has_value());
                    EXPECT_EQ(*bounded, exact);
                } else {
                    EXPECT_FALSE(bounded.has_value());
                }
            }
        }
    }
}

// Half a megabyte beside half a megabyte: answered in linear time, whether the names are near or far.
TEST(BoundedDistance, LongNamesAreQuick) {
    const std::string long_name(500'000, 'x');
    std::string one_off = long_name;
    // One changed byte in the middle: distance 1, with a quarter of a million equal bytes on
    // either side of it.
    one_off[250'000] = 'y';
    std::string far = long_name;
    // Every thousandth byte differs, 500 in all, and no z occurs in the other name, so the
    // distance is far above the limit of 2.
    for (std::size_t at = 0; at < far.size(); at += 1000) far[at] = 'z';
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bounded_distance(long_name, one_off, 2), std::optional<std::size_t>{1});
    EXPECT_EQ(bounded_distance(long_name, far, 2), std::nullopt);
    // The lengths alone differ by three, which is already more than the limit of 2.
    EXPECT_EQ(bounded_distance(long_name, long_name + "abc", 2), std::nullopt);
    // The same near pair through the error path: the long name is the only candidate in scope, one
    // edit away, so the hint must quote it in full.
    const validation::Scope scope{long_name};
    const types::GraphError error = undefined_variable_error_with_props(one_off, scope, {}, Span{});
    ASSERT_TRUE(error.query_error() != nullptr);
    EXPECT_EQ(error.query_error()->hint, "did you mean `" + long_name + "`?");
    // The quadratic search would take hours here; allow a generous margin for sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(UndefinedVariable, Suggestions) {
    struct Case {
        std::string name;
        validation::Scope scope;
        std::vector<PropertyRef> refs;
        std::string display;
    };
    // A default Span has no position to show, so these errors read "at parse"; the placed error at
    // the end of the test shows the other form.
    const std::string kPrefix = "SyntaxError(UndefinedVariable) at parse: ";
    // prsn is two edits from person and gets a hint, psn is three and gets none; nme is also two
    // from n, yet gets none. Property references are held to more: nme is one edit from n.name
    // without a hint, while name finds m.Name, which differs only in case. n.name is passed over
    // where n is not in scope. For the empty name the variable m, one edit away, wins over the
    // exactly matching property of m.
    const Case kCases[] = {
        {"nn", {"n"}, {}, kPrefix + "nn\n  hint: did you mean `n`?"},
        {"xyz", {"n"}, {}, kPrefix + "xyz"},
        {"N", {"n"}, {}, kPrefix + "N\n  hint: did you mean `n`?"},
        {"persn", {"person"}, {}, kPrefix + "persn\n  hint: did you mean `person`?"},
        {"prsn", {"person"}, {}, kPrefix + "prsn\n  hint: did you mean `person`?"},
        {"psn", {"person"}, {}, kPrefix + "psn"},
        {"nme", {"n"}, {{"n", "name"}}, kPrefix + "nme"},
        {"name", {"m"}, {{"n", "name"}, {"m", "Name"}}, kPrefix + "name\n  hint: did you mean `m.Name`?"},
        {"name", {}, {{"n", "name"}}, kPrefix + "name"},
        {"", {"m"}, {{"m", ""}}, kPrefix + "\n  hint: did you mean `m`?"},
        // At equal distance the byte-smallest scope name wins; a closer one later still replaces it.
        {"ab", {"Ab", "aa", "ac"}, {}, kPrefix + "ab\n  hint: did you mean `Ab`?"},
        {"abcd", {"abcx", "abxx"}, {}, kPrefix + "abcd\n  hint: did you mean `abcx`?"},
        {"abcd", {"abxx", "zbcd"}, {}, kPrefix + "abcd\n  hint: did you mean `zbcd`?"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const types::GraphError error = undefined_variable_error_with_props(c.name, c.scope, c.refs, Span{});
        ASSERT_TRUE(error.query_error() != nullptr);
        EXPECT_EQ(error.query_error()->display(), c.display);
    }
    // The text takes its position from line and col, 2:3, not from the offsets 4 and 5.
    const types::GraphError placed =
        undefined_variable_error_with_props("x", {}, {}, Span{.start = 4, .end = 5, .line = 2, .col = 3});
    EXPECT_EQ(placed.query_error()->display(), "SyntaxError(UndefinedVariable) at line 2:3: x");
}

TEST(SuggestFunction, RegistryOrderAndLimit) {
    struct Case {
        std::string name;
        std::optional<std::string_view> want;
    };
    // Two edits are near enough for coutn, whose swapped letters count as two, but not for sz,
    // which lacks two letters of size; siz lacks one and is answered. The empty name is one
    // insertion away from e.
    const Case kCases[] = {
        {"toLowr", "tolower"}, {"TOUPPER", "toupper"}, {"qqqqqqqq", std::nullopt}, {"sz", std::nullopt},
        {"siz", "size"}, {"", "e"}, {"coutn", "count"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(suggest_function(c.name), c.want);
    }
}

TEST(PropertyRefs, WalkOrder) {
    struct Case {
        std::string expr;
        std::vector<PropertyRef> want;
    };
    // References come out in the order written, and repeats are kept, so n.a is listed twice in
    // the first case. A CASE gives its operand, then WHEN, THEN and ELSE. Comprehensions and
    // quantifiers give the references of their source list but not those on the x they bind, and
    // nothing comes out of an EXISTS body.
    const Case kCases[] = {
        {"n.a + m.b > n.a", {{"n", "a"}, {"m", "b"}, {"n", "a"}}},
        {"CASE n.a WHEN m.b THEN m.c ELSE n.d END", {{"n", "a"}, {"m", "b"}, {"m", "c"}, {"n", "d"}}},
        {"[x IN n.list WHERE x.f > 0 | x.g]", {{"n", "list"}}},
        {"{k: n.a, j: [m.b]}[n.c]", {{"n", "a"}, {"m", "b"}, {"n", "c"}}},
        {"n.a[m.b..m.c]", {{"n", "a"}, {"m", "b"}, {"m", "c"}}},
        {"any(x IN n.a WHERE x.b)", {{"n", "a"}}},
        {"EXISTS { (n) WHERE n.a = 1 } OR n.b", {{"n", "b"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        std::vector<PropertyRef> got;
        collect_property_refs(cypher::planner::testing::parse_expr(c.expr), got);
        // Vector equality checks the order and the repeats as well as the names, so each case
        // collects into a vector of its own.
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner::helpers

namespace quillmere::cypher::planner::statement {
namespace {

TEST(ReturnVarsAfterCall, Cases) {
    struct Case {
        std::string expr;
        std::string display;  // empty: passes
    };
    const std::string kPrefix = "SyntaxError(UndefinedVariable) at parse: variable ";
    // a is the only name in scope. The first two cases reach the unknown name through a binary
    // operator and a call's argument, then through a list, NOT and IS NULL. The z in the CASE and
    // in the map is just as unknown, yet passes.
    const Case kCases[] = {
        {"a.x + size(b)", kPrefix + "`b` not defined"},
        {"[a, NOT c IS NULL]", kPrefix + "`c` not defined"},
        // Only the listed kinds are entered.
        {"CASE WHEN z THEN 1 END", ""},
        {"{k: z}", ""},
        {"a", ""},
    };
    const validation::Scope scope{"a"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        Result<void> got = check_return_vars_in_scope(cypher::planner::testing::parse_expr(c.expr), scope);
        if (c.display.empty()) {
            EXPECT_TRUE(got.ok());
        } else {
            // Stops here on an unexpected success, because the next line reads the error.
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().query_error()->display(), c.display);
        }
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner::statement
