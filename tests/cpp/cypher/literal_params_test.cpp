// Literals lifted into hidden parameters: which tokens the scan finds, that statements differing only in lifted
// literals are planned once, and that every answer and error stays what the statement gives unlifted.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/graph_test_util.h"
#include "cypher/entry/execute.h"
#include "cypher/executor/row_support.h"
#include "cypher/literal_params.h"
#include "cypher/planner/mod.h"

namespace quillmere::cypher {
namespace {

using executor::testing::rows_text;
using quillmere::testing::take;

// The tokens of a text as "written" pieces joined by "|", and its shape with the markers shown as < and >.
std::string tokens_text(std::string_view text, const literal_params::Scanned& scanned) {
    std::string out;
    for (const literal_params::LiteralToken& token : scanned.tokens) {
        if (!out.empty()) out += '|';
        out.append(text.substr(token.start, token.end - token.start));
    }
    return out;
}

std::string shape_text(std::string_view shape) {
    std::string out;
    for (char c : shape) out += c == '\x01' ? '<' : c == '\x02' ? '>' : c;
    return out;
}

struct ScanCase {
    std::string_view text;
    std::string_view tokens;  // "-": the scan gives up
    std::string_view shape;
};

TEST(LiteralScan, TokensAndShapes) {
    const ScanCase cases[] = {
        {"MATCH (p {id: 42}) RETURN p", "42", "MATCH (p {id: <d>}) RETURN p"},
        // Names with digits, parameters and back-quoted names hold no literal.
        {"MATCH (p1 {x2: $3, `a 4`: $b5}) RETURN p1.`6`", "", "MATCH (p1 {x2: $3, `a 4`: $b5}) RETURN p1.`6`"},
        // The sign stays in the text; floats, hex and octal keep their form with the digits collapsed.
        {"RETURN -1.5e-3, .25, 7E2, 0x1fA, 0o17, 0x, 1e", "1.5e-3|.25|7E2|0x1fA|0o17|0|1",
         "RETURN -<d.de-d>, <.d>, <dEd>, <0xh>, <0od>, <d>x, <d>e"},
        {"RETURN 'it\\'s', \"say \\\"hi\\\"\", '// no comment'", "'it\\'s'|\"say \\\"hi\\\"\"|'// no comment'",
         "RETURN <'>, <\">, <'>"},
        {"MATCH (a)-[*1..3]->(b) RETURN b // 9 ' not a string\n LIMIT 2", "1|.3|2",
         "MATCH (a)-[*<d>.<.d>]->(b) RETURN b // 9 ' not a string\n LIMIT <d>"},
        {"RETURN 'open", "-", ""},
        {"RETURN `open", "-", ""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<literal_params::Scanned> scanned = literal_params::scan(c.text);
        if (c.tokens == "-") {
            EXPECT_FALSE(scanned.has_value());
            continue;
        }
        ASSERT_TRUE(scanned.has_value());
        EXPECT_EQ(tokens_text(c.text, *scanned), c.tokens);
        EXPECT_EQ(shape_text(scanned->shape), c.shape);
    }
}

// Stands for "an error, the one the statement gives unlifted".
constexpr std::string_view kItsError = "error";

struct PairCase {
    std::string_view first;
    std::string_view second;  // run after `first`: planned once more, or not at all
    std::uint64_t plans_for_second;
    std::string_view want_second;  // also what the second gives unlifted
    bool without_params = false;   // both run with no parameter map
};

// People 1..4 (names a..d, scores), an index on Person(id), and KNOWS relationships with a year.
class LiftedLiterals : public quillmere::testing::GraphTest {
  protected:
    void SetUp() override {
        run("CREATE (a:Person {id: 1, name: 'a', score: -1.5}), (b:Person {id: 2, name: 'b\\'s', score: 2.5}), "
            "(c:Person {id: 3, name: 'c', score: 2.5}), (d:Person {id: -4, name: 'd', score: 0.0}), "
            "(a)-[:KNOWS {since: 2001}]->(b), (a)-[:KNOWS {since: 2002}]->(c), (b)-[:KNOWS {since: 2001}]->(d)");
        run("CREATE INDEX ON :Person(id)");
    }
    void run(std::string_view query) {
        ASSERT_EQ(rows_text(db_.execute_with_params(query, nullptr)).substr(0, 200), "");
    }

    // The statement's answer through the handle (its caches, so lifted) and without any cache (as written).
    std::string cached(std::string_view query, const types::PropertyMap* params) {
        return rows_text(db_.execute_with_params(query, params));
    }
    std::string unlifted(std::string_view query, const types::PropertyMap* params) {
        return rows_text(execute_cypher(conn(), query, params, executor::ExecContext{}, QueryCaches{}));
    }

    // Each pair runs on a fresh handle: the first statement fills the caches, the second is counted.
    void expect_pairs(std::span<const PairCase> cases) {
        const types::PropertyMap given{{"n", types::Value("x")}};
        for (const PairCase& c : cases) {
            SCOPED_TRACE(c.second);
            db_ = take(db::Database::open_memory());
            SetUp();
            const types::PropertyMap* params = c.without_params ? nullptr : &given;
            const std::string want = unlifted(c.second, params);
            if (c.want_second == kItsError) {
                EXPECT_EQ(want.rfind("error", 0), 0u) << want;
            } else {
                EXPECT_EQ(want, c.want_second);
            }
            (void)cached(c.first, params);
            const std::uint64_t before = planner::plans_made();
            EXPECT_EQ(cached(c.second, params), want);
            EXPECT_EQ(planner::plans_made() - before, c.plans_for_second);
        }
    }
};

TEST_F(LiftedLiterals, ALiteralOfAPatternMapIsPlannedOnceElseAsWritten) {
    const PairCase cases[] = {
        {"MATCH (p:Person {id: 1}) RETURN p.name", "MATCH (p:Person {id: 2}) RETURN p.name", 0,
         "p.name=String(\"b's\")\n"},
        {"MATCH (p:Person {id: -1}) RETURN p.name", "MATCH (p:Person {id: -4}) RETURN p.name", 0,
         "p.name=String(\"d\")\n"},
        {"MATCH (p:Person {id: 1}) RETURN p.name", "MATCH (p:Person {id: 0x3}) RETURN p.name", 1,
         "p.name=String(\"c\")\n"},
        {"MATCH (p:Person {name: 'a'}) RETURN p.id", "MATCH (p:Person {name: 'b\\'s'}) RETURN p.id", 0,
         "p.id=I64(2)\n"},
        {"MATCH (p:Person {score: 1.0}) RETURN p.id ORDER BY p.id",
         "MATCH (p:Person {score: 2.5}) RETURN p.id ORDER BY p.id", 0, "p.id=I64(2)\np.id=I64(3)\n"},
        {"MATCH (a:Person)-[:KNOWS {since: 2002}]->(b) RETURN b.id ORDER BY b.id",
         "MATCH (a:Person)-[:KNOWS {since: 2001}]->(b) RETURN b.id ORDER BY b.id", 0, "b.id=I64(-4)\nb.id=I64(2)\n"},
        {"MATCH (p:Person {id: 1}) SET p.seen = 1 RETURN p.name",
         "MATCH (p:Person {id: 3}) SET p.seen = 1 RETURN p.name", 0, "p.name=String(\"c\")\n"},
        {"MATCH (p:Person {id: 1}) WHERE p.name <> $n RETURN p.name",
         "MATCH (p:Person {id: 3}) WHERE p.name <> $n RETURN p.name", 0, "p.name=String(\"c\")\n"},
        // A literal's kind is part of the key: '1' matches no integer id.
        {"MATCH (p:Person {id: 1}) RETURN p.name", "MATCH (p:Person {id: '1'}) RETURN p.name", 1, ""},
        // Equal literals stay one value to the planner, and unequal ones two.
        {"MATCH (a:Person {id: 1}), (b:Person {id: 2}) RETURN a.name, b.name",
         "MATCH (a:Person {id: 1}), (b:Person {id: 1}) RETURN a.name, b.name", 1,
         "a.name=String(\"a\"), b.name=String(\"a\")\n"},
        {"MATCH (a:Person {id: 1}), (a {id: 1}) RETURN a.name",
         "MATCH (a:Person {id: 2}), (a {id: 2}) RETURN a.name", 0, "a.name=String(\"b's\")\n"},
        {"MATCH (a:Person {id: 1}), (a {id: 1}) RETURN a.name",
         "MATCH (a:Person {id: 2}), (a {id: 3}) RETURN a.name", 1, ""},
        // Positions the plan or the column names are made from keep their literals.
        {"MATCH (p:Person {id: 1}) RETURN p.name, 1 + 2", "MATCH (p:Person {id: 2}) RETURN p.name, 3 + 4", 1,
         "p.name=String(\"b's\"), 3 + 4=I64(7)\n"},
        {"MATCH (p:Person) RETURN p.id ORDER BY p.id LIMIT 1",
         "MATCH (p:Person) RETURN p.id ORDER BY p.id LIMIT 2", 1, "p.id=I64(-4)\np.id=I64(1)\n"},
        // A text operator's literal is read by the full-text seek, and a literal under arithmetic is no value
        // compared with a property: both keep their literals.
        {"MATCH (p:Person) WHERE p.id + 0 = 1 RETURN p.name", "MATCH (p:Person) WHERE p.id + 0 = 2 RETURN p.name", 1,
         "p.name=String(\"b's\")\n"},
        {"MATCH (p:Person) WHERE p.name STARTS WITH 'a' RETURN p.id",
         "MATCH (p:Person) WHERE p.name STARTS WITH 'b' RETURN p.id", 1, "p.id=I64(2)\n"},
        {"MATCH (p:Person {id: 1}) RETURN p.name", "EXPLAIN MATCH (p:Person {id: 2}) RETURN p.name", 1,
         "plan=String(\"Project (est. 1 rows)\\n  IndexLookup :Person.(id = I64(2)) AS p (est. 1 rows)\")\n"},
        // A literal that fails to read fails as the parse fails, also when its shape is cached; a parameter left
        // out is named as written, never a hidden one.
        {"MATCH (p:Person {id: 7}) RETURN p.name", "MATCH (p:Person {id: 99999999999999999999}) RETURN p.name", 0,
         kItsError},
        {"MATCH (p:Person {id: -7}) RETURN p.name", "MATCH (p:Person {id: -9223372036854775809}) RETURN p.name", 0,
         kItsError},
        {"MATCH (p:Person {id: 7.5e9}) RETURN p.name", "MATCH (p:Person {id: 1.5e999}) RETURN p.name", 0, kItsError},
        {"MATCH (p:Person {name: 'y'}) RETURN p.name", "MATCH (p:Person {name: 'x\\u12G4'}) RETURN p.name", 0,
         kItsError},
        {"MATCH (p:Person {id: 7}) WHERE p.name = $missing RETURN p.name",
         "MATCH (p:Person {id: 1}) WHERE p.name = $missing RETURN p.name", 0, kItsError},
        {"MATCH (p:Person {id: 7}) WHERE p.name = $missing RETURN p.name",
         "MATCH (p:Person {id: 1}) WHERE p.name = $missing RETURN p.name", 0, kItsError, true},
    };
    expect_pairs(cases);
}

// Literals a MATCH's WHERE compares with a property: the same shape with other values reuses the plan (an index
// seek, a filter, a membership seek per element), with the answers and errors the statement gives unlifted.
TEST_F(LiftedLiterals, ALiteralComparedInWhereIsPlannedOnceElseAsWritten) {
    const PairCase cases[] = {
        {"MATCH (p:Person) WHERE p.id = 1 RETURN p.name", "MATCH (p:Person) WHERE p.id = 2 RETURN p.name", 0,
         "p.name=String(\"b's\")\n"},
        {"MATCH (p:Person) WHERE p.id = -1 RETURN p.name", "MATCH (p:Person) WHERE p.id = -4 RETURN p.name", 0,
         "p.name=String(\"d\")\n"},
        {"MATCH (p:Person) WHERE 1 = p.id RETURN p.name", "MATCH (p:Person) WHERE 3 = p.id RETURN p.name", 0,
         "p.name=String(\"c\")\n"},
        {"MATCH (p:Person) WHERE p.id > -1 AND p.name <> 'b\\'s' RETURN p.name",
         "MATCH (p:Person) WHERE p.id > -9 AND p.name <> 'a' RETURN p.name", 0,
         "p.name=String(\"b's\")\np.name=String(\"c\")\np.name=String(\"d\")\n"},
        {"MATCH (p:Person) WHERE 2.0 <= p.score RETURN p.id ORDER BY p.id",
         "MATCH (p:Person) WHERE 0.0 <= p.score RETURN p.id ORDER BY p.id", 0,
         "p.id=I64(-4)\np.id=I64(2)\np.id=I64(3)\n"},
        {"MATCH (p:Person) WHERE NOT (p.id = 1 OR p.id >= 3) RETURN p.name ORDER BY p.name",
         "MATCH (p:Person) WHERE NOT (p.id = 2 OR p.id >= 0) RETURN p.name ORDER BY p.name", 0,
         "p.name=String(\"d\")\n"},
        {"MATCH (p:Person) WHERE p.id IN [1, -2] RETURN p.name ORDER BY p.name",
         "MATCH (p:Person) WHERE p.id IN [3, -4] RETURN p.name ORDER BY p.name", 0,
         "p.name=String(\"c\")\np.name=String(\"d\")\n"},
        {"MATCH (a:Person {id: 1})-[k:KNOWS]->(b) WHERE k.since = 2001 RETURN b.name",
         "MATCH (a:Person {id: 1})-[k:KNOWS]->(b) WHERE k.since = 2002 RETURN b.name", 0, "b.name=String(\"c\")\n"},
        {"MATCH (a:Person {id: 2}) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.id = -1 RETURN a.id, b.id",
         "MATCH (a:Person {id: 2}) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.id = -4 RETURN a.id, b.id", 0,
         "a.id=I64(2), b.id=I64(-4)\n"},
        {"MATCH (p:Person) WHERE p.id = 1 SET p.seen = 1 RETURN p.name",
         "MATCH (p:Person) WHERE p.id = 3 SET p.seen = 1 RETURN p.name", 0, "p.name=String(\"c\")\n"},
        {"MATCH (p:Person) WITH p MATCH (p)-[:KNOWS]->(q) WHERE q.id = -2 RETURN p.name",
         "MATCH (p:Person) WITH p MATCH (p)-[:KNOWS]->(q) WHERE q.id = -4 RETURN p.name", 0,
         "p.name=String(\"b's\")\n"},
        // Equal values are one parameter: a pair of equal literals and a pair of unequal ones plan apart.
        {"MATCH (p:Person) WHERE p.id = 2 AND p.score > 2 RETURN p.name",
         "MATCH (p:Person) WHERE p.id = 3 AND p.score > 3 RETURN p.name", 0, ""},
        {"MATCH (p:Person) WHERE p.id = 2 AND p.id = 2 RETURN p.name",
         "MATCH (p:Person) WHERE p.id = 2 AND p.id = 3 RETURN p.name", 1, ""},
        {"MATCH (p:Person {id: 1}) WHERE p.id = 1 RETURN p.name",
         "MATCH (p:Person {id: 2}) WHERE p.id = 3 RETURN p.name", 1, ""},
        // One element is planned as `=`, two as a membership: the length is part of the key, and so is a kind.
        {"MATCH (p:Person) WHERE p.id IN [1, 2] RETURN p.name", "MATCH (p:Person) WHERE p.id IN [3] RETURN p.name",
         1, "p.name=String(\"c\")\n"},
        {"MATCH (p:Person) WHERE p.id = 1 RETURN p.name", "MATCH (p:Person) WHERE p.id = '1' RETURN p.name", 1, ""},
        {"MATCH (p:Person) WHERE p.id = 1 RETURN p.name", "MATCH (p:Person) WHERE p.id = 1.0 RETURN p.name", 1,
         "p.name=String(\"a\")\n"},
        {"MATCH (p:Person) WHERE p.id = 1 RETURN p.name", "MATCH (p:Person) WHERE p.id = 99999999999999999999 "
         "RETURN p.name", 0, kItsError},
        {"MATCH (p:Person) WHERE p.id IN [1, 2] RETURN p.name",
         "MATCH (p:Person) WHERE p.id IN [3, 1e999] RETURN p.name", 0, kItsError},
    };
    expect_pairs(cases);
}

}  // namespace
}  // namespace quillmere::cypher
