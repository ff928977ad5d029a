// The operator trees a handle keeps from its last reading statements: a run that reuses it with other parameters,
// after a failed run, a run stopped by the row cap or a run of another statement answers as a fresh handle
// answers, and the tree is built again once the data it read may have changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/db_test_util.h"
#include "cypher/executor/build.h"
#include "db/database.h"
#include "types/text.h"

namespace quillmere::db {
namespace {

using testing::TempDir;
using testing::take;
using types::PropertyMap;
using types::Value;

// A result as text: the columns, then each row's values, or the error's message.
std::string text_of(const Result<cypher::record::ResultTable>& result) {
    if (!result.ok()) return "error: " + result.error().message();
    std::string text;
    for (const std::string& column : result->columns()) text += column + " ";
    for (std::size_t row = 0; row < result->size(); ++row) {
        text += "|";
        for (const Value& value : result->row(row)) text += " " + types::debug_string(value);
    }
    return text;
}

Config capped_at(std::uint64_t rows) {
    Config config;
    config.max_result_rows = rows;
    return config;
}

// Ten :P nodes, id 0..9 (indexed), v = id % 3, name "n<id>", and a KNOWS from each to the next.
void make_graph(Database& db) {
    testing::must(db.begin_write());
    testing::must(db.create_index("P", "id"));
    testing::must(db.commit());
    const Result<cypher::record::ResultTable> made = db.execute_with_params(
        "UNWIND range(0, 9) AS i CREATE (:P {id: i, v: i % 3, name: 'n' + toString(i)})", nullptr);
    ASSERT_TRUE(made.ok()) << text_of(made);
    const Result<cypher::record::ResultTable> linked = db.execute_with_params(
        "MATCH (a:P), (b:P) WHERE b.id = a.id + 1 CREATE (a)-[:KNOWS]->(b)", nullptr);
    ASSERT_TRUE(linked.ok()) << text_of(linked);
}

// Each statement runs on one handle with its parameter maps in turn, failures among them, and every answer must
// be the one a handle opened for that run alone gives. Each shape of tree is there: an index lookup, a sort and
// top-N, an aggregate, an optional match (an Apply), an UNWIND of a parameter list with DISTINCT, an EXISTS
// subquery reading a parameter, an error part way through the rows, and the row cap stopping the rows.
TEST(KeptTree, RerunsAnswerAsAFreshHandle) {
    struct Case {
        const char* query;
        std::vector<PropertyMap> params;
        std::uint64_t row_cap = 100000;
    };
    const Case kCases[] = {
        {"MATCH (p:P {id: $id}) RETURN p.name AS name, p.v AS v",
         {{{"id", Value(3)}}, {{"id", Value(7)}}, {{"id", Value(42)}}, {{"id", Value("3")}}, {{"id", Value(3)}}}},
        {"MATCH (p:P) WHERE p.v = $v RETURN p.id AS id ORDER BY id DESC LIMIT 2",
         {{{"v", Value(0)}}, {{"v", Value(2)}}, {{"v", Value(5)}}, {{"v", Value(1)}}}},
        {"MATCH (p:P) WHERE p.id < $n RETURN p.v AS v, count(*) AS c, collect(p.id) AS ids ORDER BY v",
         {{{"n", Value(10)}}, {{"n", Value(2)}}, {{"n", Value(0)}}, {{"n", Value(5)}}}},
        {"MATCH (p:P {id: $id}) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.id AS id, q.id AS next",
         {{{"id", Value(9)}}, {{"id", Value(4)}}, {{"id", Value(9)}}}},
        {"UNWIND $ks AS k MATCH (p:P {id: k}) RETURN DISTINCT p.v AS v ORDER BY v",
         {{{"ks", Value(types::List{Value(1), Value(4), Value(2)})}},
          {{"ks", Value(types::List{})}},
          {{"ks", Value(types::List{Value(3), Value(6), Value(9)})}}}},
        {"MATCH (p:P) WHERE p.id >= $from AND EXISTS { MATCH (p)-[:KNOWS]->(q:P) WHERE q.v = $v } "
         "RETURN p.id AS id ORDER BY id",
         {{{"from", Value(0)}, {"v", Value(1)}}, {{"from", Value(5)}, {"v", Value(0)}}, {{"from", Value(9)}, {"v", Value(1)}}}},
        // Division by zero at the row whose id is $k; $k past the ids passes.
        {"MATCH (p:P) RETURN p.id AS id, 100 / (p.id - $k) AS q ORDER BY id",
         {{{"k", Value(5)}}, {{"k", Value(100)}}, {{"k", Value(0)}}, {{"k", Value(-1)}}}},
        {"MATCH (p:P) WHERE p.id < $n RETURN p.id AS id",
         {{{"n", Value(8)}}, {{"n", Value(3)}}, {{"n", Value(10)}}, {{"n", Value(2)}}},
         4},
    };
    TempDir dir;
    const std::string path = dir.file("g.db");
    {
        Database maker = take(Database::open_with_config(path, Config{}));
        make_graph(maker);
    }
    // The answers first, each from a handle opened for it: opening a handle writes to the file, which would
    // have the kept trees built again.
    const auto fresh_answer = [&path](const Case& c, const PropertyMap& params) {
        Database fresh = take(Database::open_with_config(path, capped_at(c.row_cap)));
        return text_of(fresh.execute_with_params(c.query, &params));
    };
    std::vector<std::vector<std::string>> wants;
    for (const Case& c : kCases) {
        wants.emplace_back();
        for (const PropertyMap& params : c.params) wants.back().push_back(fresh_answer(c, params));
    }
    Database capped = take(Database::open_with_config(path, capped_at(4)));
    Database uncapped = take(Database::open_with_config(path, Config{}));
    for (std::size_t at = 0; at < std::size(kCases); ++at) {
        const Case& c = kCases[at];
        SCOPED_TRACE(c.query);
        Database& kept = c.row_cap == 4 ? capped : uncapped;
        for (std::size_t run = 0; run < c.params.size(); ++run) {
            SCOPED_TRACE(types::debug_string(Value(c.params[run])));
            EXPECT_EQ(text_of(kept.execute_with_params(c.query, &c.params[run])), wants[at][run]);
        }
    }
    // One handle runs every statement in turn, twice over: a run of another statement between two runs of one.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t at = 0; at < std::size(kCases); ++at) {
            const Case& c = kCases[at];
            SCOPED_TRACE(c.query);
            Database& kept = c.row_cap == 4 ? capped : uncapped;
            EXPECT_EQ(text_of(kept.execute_with_params(c.query, &c.params.back())), wants[at].back());
        }
    }
}

// The kept tree is run again, built no more, while the data stays as its last run left it, and built afresh
// once the data may have changed: another connection's commit, this handle's own write in its transaction, a
// rollback, a statement whose work was undone (the tree was run after its write). Every answer is the current one.
TEST(KeptTree, BuiltAgainOnlyWhenTheDataMayHaveChanged) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, Config{}));
    make_graph(db);
    Database other = take(Database::open_with_config(path, Config{}));
    const char* const lookup = "MATCH (p:P {id: $id}) RETURN p.name AS name";
    enum class Step { Lookup, OtherCreates, BeginWrite, OwnCreate, UndoneRename, Rollback };
    struct Case {
        Step step;
        std::int64_t id = 0;
        std::string want;  // Lookup: the answer
        bool is_built = false;  // Lookup: whether its operators were built for it
    };
    const Case kCases[] = {
        {Step::Lookup, 1, "name | String(\"n1\")", true},
        {Step::Lookup, 2, "name | String(\"n2\")", false},
        {Step::Lookup, 10, "name ", false},
        {Step::OtherCreates, 0, "", false},
        {Step::Lookup, 10, "name | String(\"other\")", true},
        {Step::Lookup, 11, "name ", false},
        {Step::BeginWrite, 0, "", false},
        {Step::Lookup, 11, "name ", false},
        {Step::OwnCreate, 0, "", false},
        {Step::Lookup, 11, "name | String(\"own\")", true},
        {Step::Lookup, 10, "name | String(\"other\")", false},
        {Step::UndoneRename, 0, "", false},
        {Step::Lookup, 11, "name | String(\"own\")", true},
        {Step::Rollback, 0, "", false},
        {Step::Lookup, 11, "name ", true},
        {Step::Lookup, 3, "name | String(\"n3\")", false},
    };
    for (std::size_t at = 0; at < std::size(kCases); ++at) {
        const Case& c = kCases[at];
        SCOPED_TRACE("step " + std::to_string(at));
        switch (c.step) {
            case Step::Lookup: {
                const PropertyMap params{{"id", Value(c.id)}};
                const std::uint64_t built_before = cypher::executor::operators_built();
                EXPECT_EQ(text_of(db.execute_with_params(lookup, &params)), c.want);
                EXPECT_EQ(cypher::executor::operators_built() != built_before, c.is_built);
                break;
            }
            case Step::OtherCreates:
                ASSERT_TRUE(other.execute_with_params("CREATE (:P {id: 10, name: 'other'})", nullptr).ok());
                break;
            case Step::BeginWrite:
                testing::must(db.begin_write());
                break;
            case Step::OwnCreate:
                ASSERT_TRUE(db.execute_with_params("CREATE (:P {id: 11, name: 'own'})", nullptr).ok());
                break;
            case Step::UndoneRename: {
                // Renames node 11 and reads it in one statement of the transaction that then fails: its work,
                // and what was read after it, is undone.
                const Status failed = db.atomic_statement([&]() -> Status {
                    QM_TRY(testing::as_status(
                        db.execute_with_params("MATCH (p:P {id: 11}) SET p.name = 'undone'", nullptr)));
                    const PropertyMap params{{"id", Value(11)}};
                    EXPECT_EQ(text_of(db.execute_with_params(lookup, &params)), "name | String(\"undone\")");
                    return types::GraphError::node_not_found(types::NodeId(12345));
                });
                EXPECT_FALSE(failed.ok());
                break;
            }
            case Step::Rollback:
                testing::must(db.rollback());
                break;
        }
    }
}

// Trees of several statements are kept side by side, the least recently run one giving way past the bound, and a
// tree outlives a write transaction of the handle that was rolled back, but not one that was committed. Every
// answer is the current one.
TEST(KeptTree, KeptBesideOtherStatementsAndOverUndoneWrites) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, Config{}));
    make_graph(db);
    const char* const lookup = "MATCH (p:P {id: $id}) RETURN p.name AS name";
    const char* const others[] = {
        "MATCH (p:P) WHERE p.v = $id RETURN count(*) AS c",
        "MATCH (p:P) WHERE p.id < $id RETURN count(*) AS c",
        "MATCH (p:P {id: $id})-[:KNOWS]->(q) RETURN q.id AS c",
        "MATCH (p:P) WHERE p.id > $id RETURN count(*) AS c",
    };
    enum class Step { Lookup, Other, Write, WriteAndRead };
    struct Case {
        Step step;
        std::int64_t id = 0;       // Lookup, Other: the parameter; Other: also which statement; Write: 1 commits
        std::string want;          // Lookup, Other: the answer
        bool is_built = false;     // Lookup, Other: whether its operators were built for it
    };
    const Case kCases[] = {
        {Step::Lookup, 1, "name | String(\"n1\")", true},
        {Step::Other, 0, "c | I64(4)", true},
        {Step::Lookup, 2, "name | String(\"n2\")", false},
        {Step::Other, 1, "c | I64(1)", true},
        {Step::Other, 0, "c | I64(4)", false},
        {Step::Write, 0, "", false},  // rolled back
        {Step::Lookup, 10, "name ", false},
        {Step::Other, 1, "c | I64(1)", false},
        {Step::Write, 1, "", false},  // committed
        {Step::Lookup, 10, "name | String(\"own\")", true},
        {Step::Other, 1, "c | I64(1)", true},
        // Three more statements after the lookup: four trees are kept, the lookup's gave way.
        {Step::Other, 2, "c | I64(3)", true},
        {Step::Other, 3, "c | I64(7)", true},
        {Step::Other, 0, "c | I64(4)", true},
        {Step::Lookup, 3, "name | String(\"n3\")", true},
        // Two statements read over a transaction's own writes: the first takes the slot of the tree run least
        // recently (the second statement's), the second takes the first's rather than another kept tree's.
        {Step::WriteAndRead, 0, "", false},
        {Step::Lookup, 4, "name | String(\"n4\")", false},
        {Step::Other, 0, "c | I64(4)", false},
        {Step::Other, 3, "c | I64(7)", false},
        {Step::Other, 2, "c | I64(3)", true},
    };
    for (std::size_t at = 0; at < std::size(kCases); ++at) {
        const Case& c = kCases[at];
        SCOPED_TRACE("step " + std::to_string(at));
        const PropertyMap params{{"id", Value(c.id)}};
        const std::uint64_t built_before = cypher::executor::operators_built();
        switch (c.step) {
            case Step::Lookup:
                EXPECT_EQ(text_of(db.execute_with_params(lookup, &params)), c.want);
                break;
            case Step::Other:
                EXPECT_EQ(text_of(db.execute_with_params(others[c.id], &params)), c.want);
                break;
            case Step::Write: {
                testing::must(db.begin_write());
                const auto made = db.execute_with_params("CREATE (:P {id: 10, v: 1, name: 'own'})", nullptr);
                ASSERT_TRUE(made.ok()) << text_of(made);
                testing::must(c.id == 1 ? db.commit() : db.rollback());
                continue;
            }
            case Step::WriteAndRead: {
                testing::must(db.begin_write());
                const auto made = db.execute_with_params("CREATE (:P {id: 11, v: 1, name: 'own'})", nullptr);
                ASSERT_TRUE(made.ok()) << text_of(made);
                const PropertyMap own{{"id", Value(11)}};
                EXPECT_EQ(text_of(db.execute_with_params(others[1], &own)), "c | I64(11)");
                EXPECT_EQ(text_of(db.execute_with_params("MATCH (p:P) WHERE p.id >= $id RETURN count(*) AS c", &own)),
                          "c | I64(1)");
                testing::must(db.rollback());
                continue;
            }
        }
        EXPECT_EQ(cypher::executor::operators_built() != built_before, c.is_built);
    }
}

// An id lookup and a full-text lookup take their rows or their search term from the parameters as their operators
// are built: a statement led by one answers each run for its own parameters, run after run of one handle.
TEST(KeptTree, LookupsThatReadParametersAsBuiltAnswerEachRun) {
    TempDir dir;
    Database db = take(Database::open_with_config(dir.file("g.db"), Config{}));
    testing::must(db.begin_write());
    testing::must(db.create_fulltext_index("P", "name"));
    testing::must(db.commit());
    const auto made = db.execute_with_params(
        "CREATE (:P {name: 'alpha'}), (:P {name: 'alphabet'}), (:P {name: 'beta'})", nullptr);
    ASSERT_TRUE(made.ok()) << text_of(made);
    struct Case {
        const char* query;
        Value param;
        std::string want;
    };
    const Case kCases[] = {
        {"MATCH (p) WHERE id(p) = $s RETURN p.name AS name", Value(1), "name | String(\"alpha\")"},
        {"MATCH (p) WHERE id(p) = $s RETURN p.name AS name", Value(3), "name | String(\"beta\")"},
        {"MATCH (p) WHERE id(p) = $s RETURN p.name AS name", Value(3), "name | String(\"beta\")"},
        {"MATCH (p) WHERE id(p) = $s RETURN p.name AS name", Value(9), "name "},
        {"MATCH (p:P) WHERE p.name CONTAINS $s RETURN p.name AS name ORDER BY name", Value("zzzz"), "name "},
        {"MATCH (p:P) WHERE p.name CONTAINS $s RETURN p.name AS name ORDER BY name", Value("alph"),
         "name | String(\"alpha\")| String(\"alphabet\")"},
        {"MATCH (p:P) WHERE p.name CONTAINS $s RETURN p.name AS name ORDER BY name", Value("bet"),
         "name | String(\"alphabet\")| String(\"beta\")"},
        {"MATCH (p:P) WHERE p.name CONTAINS $s RETURN id(p) AS id ORDER BY id", Value("zzzz"), "id "},
        {"MATCH (p:P) WHERE p.name CONTAINS $s RETURN id(p) AS id ORDER BY id", Value("beta"), "id | I64(3)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.query) + " with " + types::debug_string(c.param));
        const PropertyMap params{{"s", c.param}};
        EXPECT_EQ(text_of(db.execute_with_params(c.query, &params)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::db
