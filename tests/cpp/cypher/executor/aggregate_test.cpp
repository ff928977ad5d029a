// Aggregation through whole queries: the values and kinds of the aggregate functions, their errors (the integer
// sum that leaves the 64-bit range, count over a failing argument, the percentile checks), and grouping (keys by
// Value equality in first-appearance order with the two zeros one key, failing keys, global aggregates over no
// rows, a node key carried whole).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

class AggregateTest : public EntryTest {};

TEST_F(AggregateTest, FunctionsGiveTheirValueAndKind) {
    struct Case {
        const char* query;
        Value want;
    };
    const Case kCases[] = {
        {"UNWIND [1, 2.5] AS x RETURN sum(x) AS v", Value(3.5)},
        {"UNWIND [1, 2] AS x RETURN sum(x) AS v", Value(3)},
        {"UNWIND [] AS x RETURN sum(x) AS v", Value(0)},
        {"UNWIND ['a', null, true] AS x RETURN sum(x) AS v", Value(0)},
        // A float anywhere gives the float total, even after the integers left the 64-bit range.
        {"UNWIND [9223372036854775807, 1, 0.5] AS x RETURN sum(x) AS v", Value(9223372036854775808.0 + 0.5)},
        {"UNWIND [-9223372036854775807, -1] AS x RETURN sum(x) AS v", Value(INT64_MIN)},
        {"UNWIND [1, 2] AS x RETURN avg(x) AS v", Value(1.5)},
        {"UNWIND ['a', null] AS x RETURN avg(x) AS v", Value()},
        {"UNWIND [] AS x RETURN avg(x) AS v", Value()},
        {"UNWIND [3, 'a', null] AS x RETURN min(x) AS v", Value("a")},
        {"UNWIND [3, 'a', null] AS x RETURN max(x) AS v", Value(3)},
        {"UNWIND [2, 1, 3, 1.0] AS x RETURN min(x) AS v", Value(1)},
        {"UNWIND [1.0, 3, 1, 3.0] AS x RETURN max(x) AS v", Value(3)},
        {"UNWIND [null] AS x RETURN max(x) AS v", Value()},
        {"UNWIND [1, 1, null, 2] AS x RETURN count(DISTINCT x) AS v", Value(2)},
        {"UNWIND [null, null] AS x RETURN count(x) AS v", Value(0)},
        {"UNWIND [null, null] AS x RETURN count(*) AS v", Value(2)},
        {"UNWIND [1, 1.0, 1] AS x RETURN collect(DISTINCT x) AS v", Value(types::List{Value(1), Value(1.0)})},
        {"UNWIND [null, 2, null, 1] AS x RETURN collect(x) AS v", Value(types::List{Value(2), Value(1)})},
        {"UNWIND [] AS x RETURN collect(x) AS v", Value(types::List{})},
        {"UNWIND [2, 4] AS x RETURN stDev(x) AS v", Value(std::sqrt(2.0))},
        {"UNWIND [2, 4] AS x RETURN stDevP(x) AS v", Value(1.0)},
        {"UNWIND [7] AS x RETURN stDev(x) AS v", Value(0.0)},
        {"UNWIND [7] AS x RETURN stDevP(x) AS v", Value(0.0)},
        {"UNWIND ['a'] AS x RETURN stDevP(x) AS v", Value(0.0)},
        {"UNWIND range(1, 6) AS x RETURN percentileDisc(x, 0.5) AS v", Value(4.0)},
        {"UNWIND [30, 10, 20] AS x RETURN percentileCont(x, 0.4) AS v", Value(18.0)},
        {"UNWIND [30, 10, 20] AS x RETURN percentileCont(x, 1) AS v", Value(30.0)},
        {"UNWIND [30, 10, 20] AS x RETURN percentileDisc(x, 0) AS v", Value(10.0)},
        {"UNWIND ['a', null] AS x RETURN percentileDisc(x, 0.5) AS v", Value()},
        // NaN orders equal to every number: it takes part without sending the sort out of range.
        {"UNWIND [3, 0.0 / 0.0, 1, 2] AS x RETURN percentileDisc(x, 0) AS v", Value(1.0)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const std::vector<Value> got = column(c.query, "v");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want);
    }
}

TEST_F(AggregateTest, FailuresNameTheirCause) {
    struct Case {
        const char* query;
        const char* error;
    };
    const Case kCases[] = {
        {"UNWIND [9223372036854775807, 1] AS x RETURN sum(x) AS v",
         "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"},
        // The first overflowing addition is named, not a later one.
        {"UNWIND [-9223372036854775807, -2, 5, -9] AS x RETURN sum(x) AS v",
         "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: -9223372036854775807 + -2"},
        {"UNWIND [1, 2] AS x RETURN percentileCont(x, 1.5) AS v",
         "ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got 1.5"},
        {"UNWIND [1, 2] AS x RETURN percentileDisc(x, 2) AS v",
         "ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got 2"},
        {"UNWIND [1, 2] AS x RETURN percentileDisc(x, 0.0 / 0.0) AS v",
         "ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got NaN"},
        {"UNWIND [1, 2] AS x RETURN percentileDisc(x, '0.5') AS v",
         "ArgumentError(NumberOutOfRange) at runtime: expected number but got String(\"0.5\")"},
        // The percentile is checked also over no rows.
        {"UNWIND [] AS x RETURN percentileCont(x, -1) AS v",
         "ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got -1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(error_text(run(c.query)), c.error);
    }
}

// count(expr) fails like every other aggregate when its argument fails, rather than counting the row.
TEST_F(AggregateTest, ArgumentErrorsEndEveryAggregate) {
    const Result<Rows> failing = run("UNWIND [1, 'a'] AS x RETURN sum(1 - x) AS v");
    ASSERT_FALSE(failing.ok());
    for (const char* function : {"count", "collect", "avg", "stDev"}) {
        SCOPED_TRACE(function);
        const std::string query = std::string("UNWIND [1, 'a'] AS x RETURN ") + function + "(1 - x) AS v";
        EXPECT_EQ(error_text(run(query)), failing.error().message());
    }
    // The same argument over rows where it succeeds is counted.
    EXPECT_EQ(column("UNWIND [1, 2] AS x RETURN count(1 - x) AS v", "v"), std::vector<Value>{Value(2)});
}

TEST_F(AggregateTest, GroupsFollowValueEqualityInFirstAppearanceOrder) {
    const Result<Rows> rows = run("UNWIND [1, 1.0, 1] AS k RETURN k, count(*) AS c");
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(*(*rows)[0].get("k"), Value(1));
    EXPECT_EQ(*(*rows)[0].get("c"), Value(2));
    EXPECT_EQ(*(*rows)[1].get("k"), Value(1.0));
    EXPECT_EQ(*(*rows)[1].get("c"), Value(1));

    // Two keys: a group is the whole key list.
    EXPECT_EQ(column("UNWIND [[1, 'a'], [1, 'b'], [1, 'a'], [0, 'a']] AS p RETURN p[0] AS x, p[1] AS y, count(*) AS c",
                     "c"),
              (std::vector<Value>{Value(2), Value(1), Value(1)}));
}

// A grouping key that fails is the query's error, as the same expression is without aggregation; no null group
// stands in for it. The EXISTS case groups inside a subquery run for each outer row.
TEST_F(AggregateTest, KeyErrorsFailTheQuery) {
    struct Case {
        const char* query;
        const char* error;
    };
    const char* const kPlusMismatch =
        "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to String and Integer";
    const Case kCases[] = {
        {"UNWIND [1, 'a'] AS x RETURN x + 1 AS k, count(*) AS c", kPlusMismatch},
        {"UNWIND [1, 'a'] AS x WITH x + 1 AS k, count(*) AS c RETURN k, c", kPlusMismatch},
        {"UNWIND [1, 'a'] AS x RETURN x + 1 AS k, collect(x) AS l ORDER BY k", kPlusMismatch},
        {"UNWIND [[1, 'a'], [1, 'b']] AS p RETURN p[0] AS x, 1 - p[1] AS z, count(*) AS c",
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String"},
        {"UNWIND [1, 9223372036854775807] AS x RETURN x + 1 AS k, count(*) AS c",
         "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"},
        {"MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) RETURN f.name + 1 AS k, count(*) AS c } "
         "RETURN p.name AS v",
         kPlusMismatch},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(error_text(run(c.query)), c.error);
    }
}

// 0.0 = -0.0 holds, so the two zeros are one grouping key and one DISTINCT argument, also inside lists and maps;
// the value shown is the first one seen. (0.0 * -1 is the negative zero: a leading minus subtracts from 0.)
TEST_F(AggregateTest, ZeroIsOneKeyWhateverItsSign) {
    const Value negative_zero(-0.0);
    {
        const Result<Rows> rows = run("UNWIND [0.0 * -1, 1, 0.0] AS k RETURN k, count(*) AS c");
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 2u);
        EXPECT_EQ(*(*rows)[0].get("k"), negative_zero);  // bit for bit: the first zero seen
        EXPECT_EQ(*(*rows)[0].get("c"), Value(2));
    }
    struct Case {
        const char* query;
        Value want;
    };
    const Case kCases[] = {
        {"UNWIND [0.0, 0.0 * -1] AS x RETURN count(DISTINCT x) AS v", Value(1)},
        {"UNWIND [[0.0], [0.0 * -1], {a: 0.0 * -1}, {a: 0.0}] AS x RETURN count(DISTINCT x) AS v", Value(2)},
        {"UNWIND [0.0 * -1, 0.0] AS x RETURN collect(DISTINCT x) AS v", Value(types::List{negative_zero})},
        {"UNWIND [0.0, 0.0 * -1] AS x RETURN collect(DISTINCT x) AS v", Value(types::List{Value(0.0)})},
        {"UNWIND [[0.0 * -1, 1], [0.0, 1]] AS p WITH p[0] AS z, p[1] AS o, count(*) AS c RETURN collect(c) AS v",
         Value(types::List{Value(2)})},
        {"UNWIND [[0.0], [0.0 * -1]] AS x WITH x, count(*) AS c RETURN collect(c) AS v", Value(types::List{Value(2)})},
        // Still no numeric sameness beyond the zeros: 0 and 0.0 stay two keys.
        {"UNWIND [0, 0.0, 0.0 * -1] AS x RETURN count(DISTINCT x) AS v", Value(2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const std::vector<Value> got = column(c.query, "v");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want);
    }
}

TEST_F(AggregateTest, NoInputRows) {
    EXPECT_EQ(column("MATCH (n:Nope) RETURN count(*) AS c", "c"), std::vector<Value>{Value(0)});
    EXPECT_EQ(column("MATCH (n:Nope) RETURN sum(n.age) AS s, collect(n) AS l", "s"), std::vector<Value>{Value(0)});
    const Result<Rows> keyed = run("MATCH (n:Nope) RETURN n.name AS k, count(*) AS c");
    ASSERT_TRUE(keyed.ok()) << error_text(keyed);
    EXPECT_TRUE(keyed->empty());
}

// A bare-variable key carries the node's flattened columns, so RETURN rebuilds a node, not its id.
TEST_F(AggregateTest, NodeKeyReturnsTheNode) {
    const Result<Rows> rows = run("MATCH (n:Person)-[:KNOWS]-(m) RETURN n, count(m) AS c");
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (const quillmere::testing::Row& row : *rows) {
        const Value* n = row.get("n");
        ASSERT_NE(n, nullptr);
        ASSERT_NE(n->if_node(), nullptr) << "n came back as " << types::debug_string(*n);
        EXPECT_EQ(*row.get("c"), Value(1));
    }
    EXPECT_EQ(*(*rows)[0].get("n")->if_node()->properties.find("name"), Value("Ann"));
}

// Groups keep the order of their first rows and each collects its own rows' values in row order; a property key
// keeps its text as the column name.
TEST_F(AggregateTest, GroupsCollectTheirOwnRowsInOrder) {
    Result<Rows> rows = run("UNWIND [0, 1, 2] AS i WITH i, {name: ['b', 'a', 'b'][i]} AS n RETURN n.name, collect(i)");
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(*(*rows)[0].get("n.name"), Value("b"));
    EXPECT_EQ(*(*rows)[0].get("collect(i)"), Value(types::List{Value(0), Value(2)}));
    EXPECT_EQ(*(*rows)[1].get("n.name"), Value("a"));
    EXPECT_EQ(*(*rows)[1].get("collect(i)"), Value(types::List{Value(1)}));
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
