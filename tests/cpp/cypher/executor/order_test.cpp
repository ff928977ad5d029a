// The sort order of values, and the Sort and Distinct operators run through whole queries: null placement,
// ranks across kinds, temporal instants, stability, failing keys, keys that are no strict order, and the sameness
// of DISTINCT and UNION (1 and 1.0 differ, 0.0 and -0.0 do not, entity ids count).
#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/executor/util.h"
#include "entry_fixture.h"
#include "temporal/types.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

Value list(std::vector<Value> items) { return Value(types::List(std::move(items))); }
// Each text carries its own UTC offset, so two values can differ in clock time and still mean the
// same moment: 12:00+01:00 and 11:00Z are both 11:00 at UTC.
Value time_of(const char* text) { return Value(take(temporal::CypherTime::from_iso_string(text))); }
Value date_time(const char* text) { return Value(take(temporal::CypherDateTime::from_iso_string(text))); }
// The argument ends up as the value under key a, so two maps made here differ only in content.
// That is how the cases show that maps tie whatever they hold.
Value map_of(std::int64_t a) { return Value(props({{"a", a}})); }

// Gives the order as text, so that a failed expectation prints a readable word. A weak ordering
// has no unordered state, so whatever is neither less nor greater must be equal.
const char* name_of(std::weak_ordering order) {
    if (order < 0) return "less";
    if (order > 0) return "greater";
    return "equal";
}

TEST(SortOrder, ComparesByContentThenByKindRank) {
    struct Case {
        const char* what;
        Value left;
        Value right;
        // The answer for left against right; the loop below derives the answer for the swapped
        // call from it.
        const char* expected;
    };
    // Negating it changes only the sign bit, so the case of two NaNs compares different bit
    // patterns.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 9007199254740993 is 2^53 + 1, which no double can hold. As a double it becomes
    // 9007199254740992, so it ties with that float, yet it is greater than the integer
    // 9007199254740992. Time 00:30+01:00 is 23:30 of the previous day at UTC; with the day
    // dropped, 23:30 still sorts after 23:00. A date-time keeps its day: 2020-01-01T01:00+01:00 is
    // midnight at UTC, so it sorts before 00:30Z.
    const std::vector<Case> cases = {
        {"false before true", Value(false), Value(true), "less"},
        {"integer against float", Value(1), Value(1.0), "equal"},
        {"integer against a larger float", Value(2), Value(2.5), "less"},
        {"integer rounded to the nearest float", Value(std::int64_t{9007199254740993}), Value(9007199254740992.0),
         "equal"},
        {"integers beyond float precision", Value(std::int64_t{9007199254740993}),
         Value(std::int64_t{9007199254740992}), "greater"},
        {"NaN after a number", Value(nan), Value(1), "greater"},
        {"NaN after infinity", Value(nan), Value(std::numeric_limits<double>::infinity()), "greater"},
        {"NaN equals NaN", Value(nan), Value(-nan), "equal"},
        {"-0.0 equals 0.0", Value(-0.0), Value(0.0), "equal"},
        {"upper case before lower", Value("B"), Value("a"), "less"},
        {"prefix first", Value("ab"), Value("abc"), "less"},
        {"UTF-8 bytes unsigned", Value("\xC3\xA9"), Value("z"), "greater"},
        {"list element decides", list({1, 3, 0}), list({1, 2}), "greater"},
        {"shorter list first", list({1, 2}), list({1, 2, 0}), "less"},
        {"number element after string element", list({1}), list({"a"}), "greater"},
        {"nested lists", list({list({1, list({2})}), 5}), list({list({1, list({3})}), 0}), "less"},
        {"equal nested head, longer tail later", list({list({1}), 0}), list({list({1})}), "greater"},
        {"map first", map_of(1), list({}), "less"},
        {"two maps equal", map_of(1), map_of(2), "equal"},
        {"list before string", list({}), Value("a"), "less"},
        {"string before boolean", Value("z"), Value(false), "less"},
        {"boolean before number", Value(true), Value(-5), "less"},
        {"null last", Value(), Value(5), "greater"},
        {"two nulls equal", Value(), Value(), "equal"},
        {"number and temporal share a rank", Value(1), Value(temporal::CypherDate{2020, 1, 1}), "equal"},
        {"date in calendar order", Value(temporal::CypherDate{2020, 2, 1}), Value(temporal::CypherDate{2020, 1, 31}),
         "greater"},
        {"date before the epoch", Value(temporal::CypherDate{-5, 12, 31}), Value(temporal::CypherDate{1970, 1, 1}),
         "less"},
        {"time at UTC", time_of("12:00+01:00"), time_of("11:00Z"), "equal"},
        {"time day carry dropped", time_of("00:30+01:00"), time_of("23:00Z"), "greater"},
        {"time nanoseconds last", time_of("11:00:00.5Z"), time_of("12:00:00.25+01:00"), "greater"},
        {"date-time by instant", date_time("2020-01-01T01:00+01:00"), date_time("2020-01-01T00:30Z"), "less"},
        {"date-time across the day", date_time("2020-01-02T00:30+02:00"), date_time("2020-01-01T23:00Z"), "less"},
        {"date-time at the calendar's ends", Value(temporal::CypherDateTime{{{262142, 12, 31}, {86399, 999999999}}, -18 * 3600, std::nullopt}),
         Value(temporal::CypherDateTime{{{-262143, 1, 1}, {0, 0}}, 18 * 3600, std::nullopt}), "greater"},
        {"duration field by field", Value(temporal::CypherDuration{1, 0, 0, 0}),
         Value(temporal::CypherDuration{0, 40, 0, 0}), "greater"},
        {"duration nanoseconds last", Value(temporal::CypherDuration{0, 0, 1, -5}),
         Value(temporal::CypherDuration{0, 0, 1, 0}), "less"},
        {"different temporal kinds equal", Value(temporal::CypherDate{2020, 1, 1}),
         Value(temporal::CypherDuration{1, 0, 0, 0}), "equal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(name_of(executor::compare_values_for_sort(c.left, c.right)), c.expected);
        // Swapping the sides reverses the answer.
        const char* reversed = std::string(c.expected) == "less"      ? "greater"
                               : std::string(c.expected) == "greater" ? "less"
                                                                      : "equal";
        // The swapped call catches a comparison that handles a kind, such as null or NaN, on one
        // side only.
        EXPECT_STREQ(name_of(executor::compare_values_for_sort(c.right, c.left)), reversed);
    }
}

// Lists nested far deeper than any stack frame budget compare on a small stack.
TEST(SortOrder, DeeplyNestedListsUseNoStack) {
    // 20000 levels on the 65536 bytes of stack used below leave about three bytes for each level,
    // far less than one call frame needs.
    constexpr int kDepth = 20000;
    // The two values differ only in their innermost element, so the comparison has to go through
    // every level before 1 against 2 can decide.
    Value left = list({1});
    Value right = list({2});
    for (int level = 0; level < kDepth; ++level) {
        for (Value* value : {&left, &right}) {
            types::List wrapper;
            // The list is filled by push_back because the elements of a braced initializer list
            // are const and could only be copied, not moved. The moved-from value is given its new
            // content on the next line.
            wrapper.push_back(std::move(*value));
            *value = Value(std::move(wrapper));
        }
    }
    // Starts as equivalent, so the expectation of "less" fails if the comparison never stores a
    // result.
    std::weak_ordering order = std::weak_ordering::equivalent;
    // Only the comparison runs on the small stack; the lists are built and taken apart outside it.
    test_support::run_with_stack(64 * 1024, [&] { order = executor::compare_values_for_sort(left, right); });
    EXPECT_STREQ(name_of(order), "less");
    // Take the lists apart one level at a time, so their destruction does not recurse either.
    for (Value* value : {&left, &right}) {
        // Ends at the innermost number, where if_list gives null. The check for an empty list
        // keeps front() valid.
        while (value->if_list() != nullptr && !value->if_list()->empty()) {
            // The element must first move into a local: it lives inside the list that the
            // assignment replaces, so assigning it directly would destroy the source while it is
            // being read.
            Value inner = std::move(value->mutable_list()->front());
            *value = std::move(inner);
        }
    }
}

// Adds nothing to EntryTest. It gives the tests that run whole queries a suite name of their own,
// apart from SortOrder, whose tests call the comparison directly.
class OrderTest : public EntryTest {};

TEST_F(OrderTest, OrderByPlacesValuesInTheOneOrder) {
    struct Case {
        const char* query;
        std::vector<Value> expected;
        // Cases that return another column, such as p or y, name it; the others leave this
        // default.
        const char* column = "x";
    };
    // DESC turns the order around, nulls included, but leaves ties in input order: 1.0 before 1
    // stays so. For the input 0, 5, null, 1 the keys 10 / x are null, 2, null, 10. Ascending gives
    // 5, 1, 0, null; descending puts the two null keys first, still as 0 then null, followed by 1
    // and 5. The last case sorts by x although only y is returned.
    const std::vector<Case> cases = {
        {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x", {1, 2, Value()}},
        {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC", {Value(), 2, 1}},
        {"UNWIND ['b', 'B', 'a'] AS x RETURN x ORDER BY x", {"B", "a", "b"}},
        {"UNWIND [[1, 3, 0], [1, 2], [1, 3]] AS x RETURN x ORDER BY x",
         {list({1, 2}), list({1, 3}), list({1, 3, 0})}},
        // Kinds by rank; 1 and 1.0 compare equal and keep their input order (and their types).
        {"UNWIND [1, true, 'a', 1.0, [1]] AS x RETURN x ORDER BY x", {list({1}), "a", true, 1, 1.0}},
        {"UNWIND [1.0, 1] AS x RETURN x ORDER BY x DESC", {1.0, 1}},
        {"UNWIND [duration('P40D'), duration('P1M')] AS x RETURN x ORDER BY x",
         {Value(temporal::CypherDuration{0, 40, 0, 0}), Value(temporal::CypherDuration{1, 0, 0, 0})}},
        // Later keys break ties of earlier ones; each key has its own direction.
        {"UNWIND [[1, 'b'], [2, 'a'], [1, 'a']] AS p RETURN p ORDER BY p[0] DESC, p[1]",
         {list({2, "a"}), list({1, "a"}), list({1, "b"})}, "p"},
        // Null keys (an integer divided by zero or by null) sort last, in input order among themselves.
        {"UNWIND [0, 5, null, 1] AS x RETURN x ORDER BY 10 / x", {5, 1, 0, Value()}},
        {"UNWIND [0, 5, null, 1] AS x RETURN x ORDER BY 10 / x DESC", {0, Value(), 1, 5}},
        {"UNWIND [3, 1, 2] AS x RETURN x * 2 AS y ORDER BY x", {2, 4, 6}, "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The whole column is compared at once, so a lost, repeated or misplaced row fails the
        // case.
        EXPECT_EQ(column(c.query, c.column), c.expected);
    }
}

// Equal keys keep input order through every merge pass, at sizes that are and are not powers of two.
TEST_F(OrderTest, SortIsStable) {
    // 257 is one more than 256, so runs that double in length leave a single row over until the
    // last merge.
    for (int count : {2, 3, 64, 100, 257}) {
        SCOPED_TRACE(count);
        // Both ends of range are included, so count - 1 as the upper end gives exactly count rows.
        const std::string query = "UNWIND range(0, " + std::to_string(count - 1) +
                                  ") AS i RETURN i ORDER BY i % 3 DESC, i % 2";
        std::vector<Value> expected;
        // Builds the expected order without sorting. The outer loops visit the key groups in
        // sorted order, remainder descending and then parity ascending, and the inner loop adds
        // each group's rows in input order. For 100 rows the result starts 2, 8, 14.
        for (int rest : {2, 1, 0}) {
            for (int parity : {0, 1}) {
                for (int i = 0; i < count; ++i) {
                    if (i % 3 == rest && i % 2 == parity) expected.emplace_back(i);
                }
            }
        }
        EXPECT_EQ(column(query, "i"), expected);
    }
}

// Keys that are no strict weak order (numbers and temporal values mix) or random still give every row once.
TEST_F(OrderTest, KeysWithoutAStrictOrderStillPermuteTheRows) {
    // In the second query i = 1 and i = 2 have the keys 199 and 198, and i = 3 has a date. The
    // date ties with both numbers, yet they do not tie with each other, so equality is not
    // transitive. std::sort has undefined behaviour with such a comparison.
    const std::vector<const char*> queries = {
        "UNWIND range(1, 200) AS i RETURN i ORDER BY rand()",
        "UNWIND range(1, 200) AS i RETURN i ORDER BY CASE WHEN i % 3 = 0 THEN date('2020-01-01') + "
        "duration({days: i}) ELSE 200 - i END",
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        std::vector<Value> got = column(query, "i");
        std::vector<std::int64_t> ids;
        for (const Value& value : got) {
            // Must stop the test here, since the next line dereferences the pointer.
            ASSERT_NE(value.if_i64(), nullptr);
            ids.push_back(*value.if_i64());
        }
        // The row order cannot be predicted, so only the set of ids is checked. Once sorted, they
        // must be exactly 1 to 200, which exposes both a lost and a duplicated row.
        std::sort(ids.begin(), ids.end());
        std::vector<std::int64_t> expected(200);
        for (std::int64_t i = 0; i < 200; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
        EXPECT_EQ(ids, expected);
    }
}

TEST_F(OrderTest, DistinctAndUnionKeepFirstOccurrencesByValueEquality) {
    // The two nodes share label and property and differ only in id: DISTINCT on n.k must give one
    // row, DISTINCT on n two.
    node({"Twin"}, props({{"k", 1}}));
    node({"Twin"}, props({{"k", 1}}));
    struct Case {
        const char* query;
        const char* column;
        std::vector<Value> expected;
    };
    // Expected values stand in order of first appearance. Sameness covers the whole row: the pairs
    // (1, 2), (1, 2), (2, 1), (1, 3) leave three rows, although a is 1 in two of them. The queries
    // obtain negative zero by computing 0.0 * -1. UNION ALL removes nothing, so both zeros remain
    // there.
    const std::vector<Case> cases = {
        {"UNWIND [1, 1.0, 1] AS x RETURN DISTINCT x", "x", {1, 1.0}},
        {"UNWIND [1, 1.0, 1] AS x WITH DISTINCT x RETURN x", "x", {1, 1.0}},
        {"UNWIND [null, [1], null, [1], [1.0]] AS x RETURN DISTINCT x", "x", {Value(), list({1}), list({1.0})}},
        {"UNWIND [[1, 2], [1, 2], [2, 1], [1, 3]] AS p RETURN DISTINCT p[0] AS a, p[1] AS b", "b", {2, 1, 3}},
        {"MATCH (n:Twin) RETURN DISTINCT n.k AS k", "k", {1}},
        // The two zeros are one value, as 0.0 = -0.0 holds; the first seen is the one kept (bit for bit).
        {"UNWIND [0.0 * -1, 1, 0.0] AS x RETURN DISTINCT x", "x", {-0.0, 1}},
        {"UNWIND [0.0, 0.0 * -1] AS x WITH DISTINCT x RETURN x", "x", {0.0}},
        {"UNWIND [[0.0 * -1], [0.0], {a: 0.0}, {a: 0.0 * -1}] AS x RETURN DISTINCT x", "x",
         {list({-0.0}), Value(types::PropertyMap{{"a", 0.0}})}},
        {"RETURN 0.0 * -1 AS x UNION RETURN 0.0 AS x", "x", {-0.0}},
        {"RETURN [0.0] AS x UNION RETURN [0.0 * -1] AS x", "x", {list({0.0})}},
        {"RETURN 0.0 * -1 AS x UNION ALL RETURN 0.0 AS x", "x", {-0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(column(c.query, c.column), c.expected);
    }
    // Two nodes alike in all but their id are two rows.
    Result<Rows> twins = run("MATCH (n:Twin) RETURN DISTINCT n");
    // Stops the test on failure, because the next line reads rows that a failed result does not
    // have.
    ASSERT_TRUE(twins.ok()) << error_text(twins);
    EXPECT_EQ(twins->size(), 2u);
    // Both rows carry the same k, so a count of two shows that DISTINCT compared the nodes before
    // k was projected.
    Result<Rows> carried = run("MATCH (n:Twin) WITH DISTINCT n RETURN n.k AS k");
    ASSERT_TRUE(carried.ok()) << error_text(carried);
    EXPECT_EQ(carried->size(), 2u);
}

// A sort key that fails is the query's error, as the same expression is in a projection: on every row count,
// in WITH, and on the correlated path of an EXISTS subquery.
TEST_F(OrderTest, KeyErrorsFailTheQuery) {
    struct Case {
        const char* query;
        const char* error;
    };
    const char* const kDivideMismatch =
        "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String";
    // A row with x = 0 gives a null key and no error, so only 'x' can fail the query. A single row
    // needs no comparison, yet its key must still be evaluated. The same goes for the second key
    // after x, although 1 and 2 already differ on the first. 9223372036854775807 is the largest
    // 64-bit integer, so adding 1 overflows.
    const Case kCases[] = {
        {"UNWIND [0, 'x', 5, 1] AS x RETURN x ORDER BY 10 / x", kDivideMismatch},
        {"UNWIND [0, 'x', 5, 1] AS x RETURN x ORDER BY 10 / x DESC", kDivideMismatch},
        {"UNWIND ['x'] AS x RETURN x ORDER BY 10 / x", kDivideMismatch},
        {"UNWIND [5, 'x'] AS x WITH x ORDER BY 10 / x RETURN x", kDivideMismatch},
        {"UNWIND [1, 2] AS x RETURN x ORDER BY x, 10 / 'x'", kDivideMismatch},
        {"UNWIND [1, 9223372036854775807] AS x RETURN x ORDER BY x + 1",
         "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"},
        {"MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) RETURN f ORDER BY f.name + 1 } RETURN p.name AS v",
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to String and Integer"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(error_text(run(c.query)), c.error);
    }
}

// Here the failure arises in the projection that feeds Sort or Distinct, not in a key. The first
// row, 1 / 1, succeeds, so the error comes after a good row.
TEST_F(OrderTest, InputErrorsPassThroughUnchanged) {
    for (const char* query : {"UNWIND [1, 'a'] AS x WITH 1 / x AS y RETURN y ORDER BY y",
                              "UNWIND [1, 'a'] AS x RETURN DISTINCT 1 / x AS y"}) {
        SCOPED_TRACE(query);
        Result<Rows> rows = run(query);
        ASSERT_FALSE(rows.ok());
        // Comparing the full message catches an operator that adds text of its own to the error.
        EXPECT_EQ(rows.error().message(), "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String");
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
