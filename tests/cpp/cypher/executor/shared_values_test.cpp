// Rows share the payload of a value they carry on (a list, a map, a long text) rather than copy it: a change one
// row makes (a concatenation, a SET, an aggregate, a function that rebuilds its argument) must show in that row's
// result alone, and never in the parameters or in the constants a cached plan keeps for the next run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {
namespace {

std::vector<std::string> texts(const std::vector<types::Value>& values) {
    std::vector<std::string> out;
    for (const types::Value& value : values) out.push_back(types::to_string(value));
    return out;
}

TEST_F(EntryTest, AChangeToACarriedValueShowsInItsOwnRowAlone) {
    struct Case {
        std::string query;
        std::vector<std::string> carried;  // column "l", row by row
        std::vector<std::string> changed;  // column "m", row by row
    };
    const std::string text(100, 'x');
    const std::string quoted = '"' + text + '"';
    const Case kCases[] = {
        {"WITH [1, 2] AS l UNWIND [3, 4] AS x WITH l, l + [x] AS m RETURN l, m", {"[1, 2]", "[1, 2]"},
         {"[1, 2, 3]", "[1, 2, 4]"}},
        {"WITH [1, 2, 3] AS l UNWIND [1, 2] AS x RETURN l, CASE x WHEN 1 THEN reverse(l) ELSE tail(l) END AS m",
         {"[1, 2, 3]", "[1, 2, 3]"}, {"[3, 2, 1]", "[2, 3]"}},
        {"WITH [[1], [2]] AS l UNWIND [5, 6] AS x RETURN l, [e IN l | e + [x]] AS m", {"[[1], [2]]", "[[1], [2]]"},
         {"[[1, 5], [2, 5]]", "[[1, 6], [2, 6]]"}},
        {"WITH [1] AS l UNWIND [2, 3] AS x WITH l, collect(l + [x]) AS m RETURN l, m", {"[1]"},
         {"[[1, 2], [1, 3]]"}},
        {"WITH '" + text + "' AS l UNWIND ['a', 'b'] AS x RETURN l, size(l + x) AS m", {quoted, quoted},
         {"101", "101"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        // Twice: the second run takes the plan, and its constants, from the cache.
        for (int run_at = 0; run_at < 2; ++run_at) {
            EXPECT_EQ(texts(column(c.query, "l")), c.carried);
            EXPECT_EQ(texts(column(c.query, "m")), c.changed);
        }
    }
}

TEST_F(EntryTest, ASetFromACarriedListLeavesTheListAndTheParameterAsTheyWere) {
    node({"P"}, props({{"k", 1}}));
    node({"P"}, props({{"k", 2}}));
    types::PropertyMap params = props({{"base", types::Value(types::List{types::Value(0)})}});
    const types::PropertyMap before = params;
    const std::string query =
        "WITH $base AS l MATCH (n:P) SET n.p = l + [n.k] WITH l, n SET n.q = reverse(l + [n.k]) "
        "RETURN l, n.p AS p, n.q AS q ORDER BY n.k";
    EXPECT_EQ(texts(column(query, "l", &params)), (std::vector<std::string>{"[0]", "[0]"}));
    EXPECT_EQ(texts(column("MATCH (n:P) RETURN n.p AS p ORDER BY n.k", "p")),
              (std::vector<std::string>{"[0, 1]", "[0, 2]"}));
    EXPECT_EQ(texts(column("MATCH (n:P) RETURN n.q AS q ORDER BY n.k", "q")),
              (std::vector<std::string>{"[1, 0]", "[2, 0]"}));
    EXPECT_EQ(params, before);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
