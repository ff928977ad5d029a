// The read operators: label scans, the id, index and full-text lookups (each answering exactly as the filter it
// replaces), filters, UNWIND and cross products.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/graph_test_util.h"
#include "common/hex.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/equal_forms.h"
#include "cypher/executor/run.h"
#include "cypher/executor/sources/id_and_fulltext_lookup.h"
#include "cypher/executor/sources/index_lookup.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/schema_infer/schema_infer.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::executor::testing {
namespace {

using ast::Expr;
using ast::ExprKind;
using types::PropertyMap;
using types::Value;

Expr integer(std::int64_t value) { return Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::I64{value}}}); }

class ReadTest : public EntryTest {
  protected:
    // The plan of `query` as the planner makes it now, in EXPLAIN's text.
    std::string explain(const std::string& query) {
        Result<Rows> rows = run("EXPLAIN " + query);
        EXPECT_TRUE(rows.ok()) << error_text(rows);
        if (!rows.ok() || rows->empty() || (*rows)[0].get("plan") == nullptr) return "";
        const std::string* text = (*rows)[0].get("plan")->if_string();
        return text != nullptr ? *text : "";
    }
    // Index changes made below the handle retire its cached plans the way the handle's own index calls do.
    void index(std::string label, std::string property) {
        const std::string properties[] = {std::move(property)};
        quillmere::testing::must(storage::index::create_composite_index(conn(), label, properties));
        db_.index_generation().raise_for_index_change();
    }
    void fulltext(std::string label, std::string property, storage::fts::FtsTokenizerKind kind) {
        quillmere::testing::must(storage::fts::create_fulltext_index_impl(conn(), label, property, kind));
        db_.index_generation().raise_for_index_change();
    }
};

// ---- scans and filters ----

TEST_F(ReadTest, ScansAndFiltersKeepIdOrder) {
    node({"Thing"}, props({{"name", "Cup"}}));
    node({}, props({{"name", "Loose"}}));
    struct Case {
        const char* query;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"MATCH (n) RETURN n.name AS v", {"Ann", "Bob", "Cup", "Loose"}},
        {"MATCH (n:Thing) RETURN n.name AS v", {"Cup"}},
        {"MATCH (n:Nothing) RETURN n.name AS v", {}},
        {"MATCH (n) WHERE n.age > 26 RETURN n.name AS v", {"Ann"}},
        // Only the Boolean true keeps a row: null and other values drop it without an error.
        {"MATCH (n) WHERE n.age > 20 OR n.name = 'Cup' RETURN n.name AS v", {"Ann", "Bob", "Cup"}},
        {"MATCH (n) WHERE n.age RETURN n.name AS v", {}},
        {"MATCH (n) WHERE null RETURN n.name AS v", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(column(c.query, "v"), c.want);
    }
}

// ---- id lookups ----

// id(n) = x finds what the filter would: an integer, or a float holding a whole number, names that node.
TEST_F(ReadTest, IdLookupAnswersAsTheIdFilter) {
    struct Case {
        const char* key;  // the right side of id(n) = ...
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"1", {"Ann"}},
        {"2", {"Bob"}},
        {"1.0", {"Ann"}},
        {"$whole", {"Bob"}},
        {"$negative_zero", {}},  // id 0 is never given out
        {"1.5", {}},
        {"-1", {}},
        {"99", {}},
        {"$huge", {}},
        {"$nan", {}},
        {"$nothing", {}},
        {"'1'", {}},
    };
    const PropertyMap params = props({{"whole", 2.0},
                                      {"negative_zero", -0.0},
                                      {"huge", 1e300},
                                      {"nan", std::nan("")},
                                      {"nothing", Value()}});
    for (const Case& c : kCases) {
        const std::string query = std::string("MATCH (n) WHERE id(n) = ") + c.key + " RETURN n.name AS v";
        SCOPED_TRACE(query);
        EXPECT_NE(explain(query).find("IdLookup"), std::string::npos) << explain(query);
        EXPECT_EQ(column(query, "v", &params), c.want);
    }
}

// An id lookup on a cross product's right side runs again for every record on the left, its node read afresh:
// the same row each time, and what the statement wrote between two runs shows.
TEST_F(ReadTest, IdLookupUnderACrossProductRunsAgainPerLeftRecord) {
    const PropertyMap params = props({{"bob", static_cast<std::int64_t>(bob_.value)}});
    const std::string read = "MATCH (m:Person), (n) WHERE id(n) = $bob RETURN m.name AS m, n.name AS v";
    EXPECT_NE(explain(read).find("IdLookup"), std::string::npos) << explain(read);
    EXPECT_EQ(column(read, "v", &params), (std::vector<Value>{"Bob", "Bob"}));
    EXPECT_EQ(column(read, "m", &params), (std::vector<Value>{"Ann", "Bob"}));
    // Bob's age, 25, raised once per person.
    column("MATCH (m:Person), (n) WHERE id(n) = $bob SET n.age = n.age + 1", "v", &params);
    EXPECT_EQ(column("MATCH (n) WHERE id(n) = $bob RETURN n.age AS v", "v", &params), (std::vector<Value>{27}));
}

// ---- index lookups ----

// One table, run over a filtered scan and again through an index on :N(x): `=` is numeric (integer 1 equals
// float 1.0, 0 equals 0.0 and -0.0, NaN equals nothing), so the lookup probes every stored form of the key and
// gives the rows the filter gives, in the filter's (id) order.
TEST_F(ReadTest, IndexLookupAnswersAsTheEqualityFilter) {
    const std::int64_t two_pow_53 = std::int64_t{1} << 53;
    node({"N"}, props({{"tag", "int 1"}, {"x", 1}}));
    node({"N"}, props({{"tag", "float 1"}, {"x", 1.0}}));
    node({"N"}, props({{"tag", "int 0"}, {"x", 0}}));
    node({"N"}, props({{"tag", "float 0"}, {"x", 0.0}}));
    node({"N"}, props({{"tag", "float -0"}, {"x", -0.0}}));
    node({"N"}, props({{"tag", "nan"}, {"x", std::nan("")}}));
    node({"N"}, props({{"tag", "text 1"}, {"x", "1"}}));
    node({"N"}, props({{"tag", "int 2^53+1"}, {"x", two_pow_53 + 1}}));
    node({"N"}, props({{"tag", "list"}, {"x", types::List{Value(1.0), Value("a")}}}));
    node({"M"}, props({{"tag", "other label"}, {"x", 1}}));
    node({"N"}, props({{"tag", "int 1 again"}, {"x", 1}}));
    struct Case {
        const char* key;  // the right side of n.x = ...
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"1", {"int 1", "float 1", "int 1 again"}},
        {"1.0", {"int 1", "float 1", "int 1 again"}},
        {"$one", {"int 1", "float 1", "int 1 again"}},
        {"$one_float", {"int 1", "float 1", "int 1 again"}},
        {"0", {"int 0", "float 0", "float -0"}},
        {"0.0", {"int 0", "float 0", "float -0"}},
        {"-0.0", {"int 0", "float 0", "float -0"}},
        {"$negative_zero", {"int 0", "float 0", "float -0"}},
        {"$nan", {}},
        {"'1'", {"text 1"}},
        {"2", {}},
        {"1.5", {}},
        {"$nothing", {}},
        // 2^53 + 1 becomes the float 2^53 when compared with one.
        {"9007199254740992.0", {"int 2^53+1"}},
        {"9007199254740993", {"int 2^53+1"}},
        // A list compares element by element, numerically as well.
        {"$list", {"list"}},
        {"$list_with_null", {}},
    };
    const PropertyMap params = props({{"one", 1},
                                      {"one_float", 1.0},
                                      {"negative_zero", -0.0},
                                      {"nan", std::nan("")},
                                      {"nothing", Value()},
                                      {"list", types::List{Value(1), Value("a")}},
                                      {"list_with_null", types::List{Value(1), Value()}}});
    for (bool indexed : {false, true}) {
        if (indexed) index("N", "x");
        for (const Case& c : kCases) {
            const std::string query = std::string("MATCH (n:N) WHERE n.x = ") + c.key + " RETURN n.tag AS v";
            SCOPED_TRACE(query);
            SCOPED_TRACE(indexed ? "through the index" : "filtered scan");
            if (indexed && c.key[0] == '$') {
                EXPECT_NE(explain(query).find("IndexLookup"), std::string::npos) << explain(query);
            }
            EXPECT_EQ(column(query, "v", &params), c.want);
        }
    }
}

// A composite index probes every combination of the keys' forms and merges the hits by id. Keys for a part of
// the index also find the nodes the index leaves out for lacking a later property, as the filter does.
TEST_F(ReadTest, CompositeIndexLookupProbesEveryCombination) {
    node({"N"}, props({{"tag", "a"}, {"x", 1}, {"y", 0.0}}));
    node({"N"}, props({{"tag", "b"}, {"x", 1.0}, {"y", 0}}));
    node({"N"}, props({{"tag", "c"}, {"x", 1}, {"y", 1}}));
    node({"N"}, props({{"tag", "x only"}, {"x", 1.0}}));
    node({"N"}, props({{"tag", "d"}, {"x", 1.0}, {"y", -0.0}}));
    node({"N"}, props({{"tag", "other x"}, {"x", 2}}));
    const std::string properties[] = {"x", "y"};
    quillmere::testing::must(storage::index::create_composite_index(conn(), "N", properties));
    db_.index_generation().raise_for_index_change();
    const std::string query = "MATCH (n:N {x: $x, y: $y}) RETURN n.tag AS v";
    EXPECT_NE(explain(query).find("IndexLookup"), std::string::npos) << explain(query);
    const PropertyMap zero = props({{"x", 1}, {"y", 0}});
    EXPECT_EQ(column(query, "v", &zero), (std::vector<Value>{"a", "b", "d"}));
    const PropertyMap one = props({{"x", 1.0}, {"y", 1.0}});
    EXPECT_EQ(column(query, "v", &one), (std::vector<Value>{"c"}));

    const std::string prefix = "MATCH (n:N {x: $x}) RETURN n.tag AS v";
    EXPECT_NE(explain(prefix).find("IndexLookup"), std::string::npos) << explain(prefix);
    EXPECT_EQ(column(prefix, "v", &zero), (std::vector<Value>{"a", "b", "c", "x only", "d"}));
    const PropertyMap nan = props({{"x", std::nan("")}});
    EXPECT_EQ(column(prefix, "v", &nan), std::vector<Value>{});
}

// An index entry whose node lacks the label is skipped; one whose node is gone fails the query.
TEST_F(ReadTest, IndexEntriesAreCheckedAgainstTheNodes) {
    node({"N"}, props({{"tag", "kept"}, {"x", 5}}));
    index("N", "x");
    // Entries the storage layer's own upkeep would not have written.
    const std::string n_label[] = {"N"};
    auto add_entry = [&](types::NodeId id) {
        quillmere::testing::must(
            storage::index::update_indexes_for_node(conn(), id, n_label, nullptr, props({{"x", 5}})));
    };
    add_entry(node({"M"}, props({{"tag", "stray"}, {"x", 5}})));
    const std::string query = "MATCH (n:N {x: 5}) RETURN n.tag AS v";
    EXPECT_EQ(column(query, "v"), std::vector<Value>{"kept"});

    const types::NodeId gone = node({"N"}, props({{"tag", "gone"}, {"x", 5}}));
    add_entry(gone);
    quillmere::testing::must(conn().execute_batch("DELETE FROM nodes WHERE key = x'" +
                                                  test_support::hex(quillmere::testing::be64(gone.value)) + "'"));
    EXPECT_EQ(error_text(run(query)), "node not found: NodeId(" + std::to_string(gone.value) + ")");
}

// An index lookup decides which forms of its key to probe as it opens, from what it already knows the index to
// hold; a write between the opening and the first pull is seen: the float form of an integer key is probed once
// the index holds a float, though it held none when the lookup was opened.
TEST_F(ReadTest, IndexLookupPulledAfterAWriteProbesTheFormsItStored) {
    const types::NodeId integer = node({"A"}, props({{"v", 1}}));
    index("A", "v");
    ir::IndexLookup op{"A", "n", {"v"}, {}, std::nullopt, false};
    op.keys.emplace_back("v", ir::LookupKey{ir::LookupKey::Literal{ast::LiteralValue{ast::LiteralValue::I64{1}}}});
    record::RecordSchema schema;
    const record::SlotId own = schema.add("n");
    const ExecContext ctx;
    QueryState state(ctx);
    const record::VariableLayouts layouts(schema);
    executor::sources::IndexLookup lookup(conn(), op, schema, layouts, ctx, state, nullptr);
    const auto found = [&] {
        std::vector<Value> ids;
        while (std::optional<record::Record> record = take(lookup.next())) ids.push_back((*record)[own]);
        return ids;
    };
    // The first run learns that the index holds no float.
    quillmere::testing::must(lookup.open(nullptr));
    EXPECT_EQ(found(), std::vector<Value>{Value(static_cast<std::int64_t>(integer.value))});
    quillmere::testing::must(lookup.open(nullptr));
    const types::NodeId real = node({"A"}, props({{"v", 1.0}}));
    const std::string labels[] = {"A"};
    quillmere::testing::must(
        storage::index::update_indexes_for_node(conn(), real, labels, nullptr, props({{"v", 1.0}})));
    EXPECT_EQ(found(), (std::vector<Value>{Value(static_cast<std::int64_t>(integer.value)),
                                           Value(static_cast<std::int64_t>(real.value))}));
}

// A lookup opened once per row (keyed by an UNWIND) answers each row as the equality filter does, and sees what
// the statement wrote before it: a node deleted earlier is not found, and a float stored earlier in an index of
// integers is found by an integer key. Each case starts from the same graph, run over a filtered scan and again
// through an index on :N(x).
TEST_F(ReadTest, LookupPerRowAnswersAsTheEqualityFilter) {
    struct Case {
        const char* query;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"UNWIND [1, 1.0, 2, null, [1], $nan, 3, 0.0] AS k MATCH (n:N {x: k}) RETURN n.tag AS v",
         {"int 1", "int 1 again", "int 1", "int 1 again", "int 2", "int 0"}},
        {"MATCH (d:N {tag: 'int 1'}) DETACH DELETE d WITH count(*) AS c UNWIND [1, 2] AS k MATCH (n:N {x: k}) "
         "RETURN n.tag AS v",
         {"int 1 again", "int 2"}},
        {"CREATE (:N {tag: 'float 2', x: 2.0}) WITH 1 AS c UNWIND [2, 1] AS k MATCH (n:N {x: k}) RETURN n.tag AS v",
         {"int 2", "float 2", "int 1", "int 1 again"}},
    };
    const PropertyMap params = props({{"nan", std::nan("")}});
    for (bool indexed : {false, true}) {
        if (indexed) index("N", "x");
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.query);
            SCOPED_TRACE(indexed ? "through the index" : "filtered scan");
            ASSERT_TRUE(run("MATCH (n) DETACH DELETE n").ok());
            node({"N"}, props({{"tag", "int 0"}, {"x", 0}}));
            node({"N"}, props({{"tag", "int 1"}, {"x", 1}}));
            node({"N"}, props({{"tag", "int 2"}, {"x", 2}}));
            node({"N"}, props({{"tag", "int 1 again"}, {"x", 1}}));
            if (indexed) {
                ASSERT_TRUE(run("DROP INDEX ON :N(x)").ok());
                ASSERT_TRUE(run("CREATE INDEX ON :N(x)").ok());
                EXPECT_NE(explain(c.query).find("IndexLookup"), std::string::npos) << explain(c.query);
            }
            EXPECT_EQ(column(c.query, "v", &params), c.want);
        }
    }
}

TEST(EqualForms, IntegersEqualToAFloat) {
    struct Case {
        const char* name;
        double value;
        std::optional<std::int64_t> first;  // none: no integer
        std::int64_t last;
    };
    const double two_pow_53 = 9007199254740992.0;
    const double two_pow_63 = 9223372036854775808.0;
    const Case kCases[] = {
        {"one", 1.0, 1, 1},
        {"negative zero", -0.0, 0, 0},
        {"negative", -7.0, -7, -7},
        {"fraction", 2.5, std::nullopt, 0},
        {"nan", std::nan(""), std::nullopt, 0},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt, 0},
        // From 2^53 on, neighbouring integers round to the same float (ties to even).
        {"2^53", two_pow_53, std::int64_t{1} << 53, (std::int64_t{1} << 53) + 1},
        {"2^53 + 2", two_pow_53 + 2.0, (std::int64_t{1} << 53) + 2, (std::int64_t{1} << 53) + 2},
        {"2^53 + 4", two_pow_53 + 4.0, (std::int64_t{1} << 53) + 3, (std::int64_t{1} << 53) + 5},
        {"2^63", two_pow_63, std::numeric_limits<std::int64_t>::max() - 511, std::numeric_limits<std::int64_t>::max()},
        {"-2^63", -two_pow_63, std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::min() + 512},
        {"beyond 2^63", two_pow_63 * 2, std::nullopt, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<equal_forms::IntRange> got = equal_forms::integers_equal_to(c.value);
        ASSERT_EQ(got.has_value(), c.first.has_value());
        if (!got) continue;
        EXPECT_EQ(got->first, *c.first);
        EXPECT_EQ(got->last, c.last);
        for (std::int64_t at : {got->first, got->last}) EXPECT_EQ(static_cast<double>(at), c.value);
        if (got->first != std::numeric_limits<std::int64_t>::min()) {
            EXPECT_NE(static_cast<double>(got->first - 1), c.value);
        }
        if (got->last != std::numeric_limits<std::int64_t>::max()) {
            EXPECT_NE(static_cast<double>(got->last + 1), c.value);
        }
    }
}

// ---- full-text lookups ----

class FullTextTest : public ReadTest {
  protected:
    void SetUp() override {
        ReadTest::SetUp();
        node({"Person"}, props({{"name", "ANNA"}, {"age", 40}}));
        node({"Person"}, props({{"name", "Joanne"}, {"age", 20}}));
        node({"Person"}, props({{"name", "ÀBEL"}, {"age", 50}}));
        node({"Person"}, props({{"name", 7}}));
    }
};

// A case-insensitive index offers candidates in any letter case; each is tested as the filter would test it:
// bytewise, or on lower-cased texts when both sides are lowered (where the filter itself is never used).
TEST_F(FullTextTest, EveryCandidateIsTestedAsTheFilterWould) {
    fulltext("Person", "name", storage::fts::FtsTokenizerKind::TrigramCi);
    struct Case {
        const char* predicate;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"n.name CONTAINS 'ann'", {"Joanne"}},
        {"n.name CONTAINS 'Ann'", {"Ann"}},
        {"n.name STARTS WITH 'ANN'", {"ANNA"}},
        {"n.name ENDS WITH 'nne'", {"Joanne"}},
        {"n.name CONTAINS 'nn'", {"Ann", "Joanne"}},  // too short for the index: the label is scanned
        {"toLower(n.name) STARTS WITH toLower('AN')", {"Ann", "ANNA"}},
        {"toLower(n.name) CONTAINS toLower('ANN')", {"Ann", "ANNA", "Joanne"}},
        {"toLower(n.name) ENDS WITH toLower('NNE')", {"Joanne"}},
        {"toLower(n.name) STARTS WITH toLower('àbe')", {"ÀBEL"}},
        {"toLower(n.name) STARTS WITH toLower('ÀB')", {"ÀBEL"}},
        {"n.name CONTAINS 'ann' AND n.age > 25", {}},
        {"toLower(n.name) CONTAINS toLower('ann') AND n.age > 25", {"Ann", "ANNA"}},
    };
    for (const Case& c : kCases) {
        const std::string query = std::string("MATCH (n:Person) WHERE ") + c.predicate + " RETURN n.name AS v";
        SCOPED_TRACE(query);
        EXPECT_NE(explain(query).find("FullTextLookup"), std::string::npos) << explain(query);
        EXPECT_EQ(column(query, "v"), c.want);
    }
}

TEST_F(FullTextTest, CaseSensitiveIndexGivesTheFiltersRows) {
    const char* const kPredicates[] = {"n.name CONTAINS 'ann'", "n.name STARTS WITH 'Jo'", "n.name ENDS WITH 'NNA'",
                                       "n.name CONTAINS 'o'", "n.name CONTAINS ''"};
    std::vector<std::vector<Value>> filtered;
    for (const char* predicate : kPredicates) {
        filtered.push_back(column(std::string("MATCH (n:Person) WHERE ") + predicate + " RETURN n.name AS v", "v"));
    }
    fulltext("Person", "name", storage::fts::FtsTokenizerKind::Trigram);
    for (std::size_t at = 0; at < std::size(kPredicates); ++at) {
        const std::string query = std::string("MATCH (n:Person) WHERE ") + kPredicates[at] + " RETURN n.name AS v";
        SCOPED_TRACE(query);
        EXPECT_NE(explain(query).find("FullTextLookup"), std::string::npos) << explain(query);
        EXPECT_EQ(column(query, "v"), filtered[at]);
    }
}

// Needles the FTS5 query syntax would read as operators or quotes, a NUL byte, and texts too short for the
// index: through either trigram index the rows and counts are the filter's, on strings, non-strings and nodes
// without the property alike, for terms of every length.
TEST_F(FullTextTest, NeedlesOfEveryShapeGiveTheFiltersRows) {
    node({"Person"}, props({{"name", "say \"hi\" now"}}));
    node({"Person"}, props({{"name", "a*b AND c OR -d"}}));
    node({"Person"}, props({{"name", "x:y ^z (w) NEAR"}}));
    node({"Person"}, props({{"name", Value(std::string("nul\0byte", 8))}}));
    node({"Person"}, props({{"name", Value(types::List{Value("Joanne")})}}));
    node({"Person"}, props({{"other", "Joanne"}}));
    node({"Other"}, props({{"name", "Joanne"}}));
    const std::string needles[] = {"\"hi\"", "\"", "a*b", "AND", "OR -d", "^z", "(w)", "NEAR", "x:y",
                                   std::string("l\0b", 3), std::string("\0", 1), "nn", "ann", "ANN", "anne",
                                   "\xC3\x80" "BE", "\xC3\xA0" "be", "", "zzz"};
    const char* const kQueries[] = {
        "MATCH (n:Person) WHERE n.name CONTAINS $s RETURN n.name AS v",
        "MATCH (n:Person) WHERE n.name STARTS WITH $s RETURN n.name AS v",
        "MATCH (n:Person) WHERE n.name ENDS WITH $s RETURN n.name AS v",
        "MATCH (n:Person) WHERE n.name CONTAINS $s RETURN count(*) AS v",
        "MATCH (n:Person) WHERE n.name CONTAINS $s RETURN n.name AS v, score(n) >= 0 AS s",
    };
    std::vector<std::vector<Value>> filtered;
    for (const std::string& needle : needles) {
        const PropertyMap params = props({{"s", Value(needle)}});
        for (const char* query : kQueries) filtered.push_back(column(query, "v", &params));
    }
    for (const auto kind : {storage::fts::FtsTokenizerKind::Trigram, storage::fts::FtsTokenizerKind::TrigramCi}) {
        fulltext("Person", "name", kind);
        std::size_t at = 0;
        for (const std::string& needle : needles) {
            const PropertyMap params = props({{"s", Value(needle)}});
            for (const char* query : kQueries) {
                SCOPED_TRACE(std::string(query) + " with $s = '" + needle + "', case-sensitive index " +
                             (kind == storage::fts::FtsTokenizerKind::Trigram ? "yes" : "no"));
                EXPECT_NE(explain(query).find("FullTextLookup"), std::string::npos) << explain(query);
                EXPECT_EQ(column(query, "v", &params), filtered[at++]);
            }
        }
        quillmere::testing::must(storage::fts::drop_fulltext_index(conn(), "Person", "name"));
        db_.index_generation().raise_for_index_change();
    }
}

TEST_F(FullTextTest, TermsThatAreNotStrings) {
    fulltext("Person", "name", storage::fts::FtsTokenizerKind::Trigram);
    const PropertyMap null_term = props({{"p", Value()}});
    EXPECT_EQ(column("MATCH (n:Person) WHERE n.name CONTAINS $p RETURN n.name AS v", "v", &null_term),
              std::vector<Value>{});
    EXPECT_EQ(error_text(run("MATCH (n:Person) WHERE n.name CONTAINS 5 RETURN n.name AS v")),
              "TypeError(Other) at runtime: fulltext predicate on 'name' requires a String term, got Integer");
}

// Where the case-sensitive trigram index alone answers (a CONTAINS of the property, a needle of three characters or
// more), a count and an id list take its matches and read no node: a node row removed behind the index's back shows
// which reads ran. It is counted and listed there; a test the index does not answer alone reads each candidate and
// finds the row missing.
TEST_F(FullTextTest, IndexAloneAnswersWithoutReadingNodes) {
    fulltext("Person", "name", storage::fts::FtsTokenizerKind::Trigram);
    const std::vector<Value> ids = column("MATCH (n:Person) WHERE n.name = 'Joanne' RETURN id(n) AS v", "v");
    ASSERT_EQ(ids.size(), 1U);
    const std::uint64_t id = static_cast<std::uint64_t>(*ids.front().if_i64());
    ASSERT_TRUE(take(storage::kv::remove(conn(), storage::kv::FixedTable::Nodes, storage::kv::encode_be64(id))));
    struct Case {
        const char* query;
        std::string plan_line;  // the lookup's line in EXPLAIN, without its estimate
        std::vector<Value> want;
        std::string error;
    };
    const Case kCases[] = {
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nne' RETURN count(*) AS v",
         "FullTextLookup :Person.name AS n (counted in the index, aggs=1)", {1}, ""},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nne' RETURN id(n) AS v", "FullTextLookup :Person.name AS n (ids only)",
         {static_cast<std::int64_t>(id)}, ""},
        {"MATCH (n:Person) WHERE n.name STARTS WITH 'Jo' RETURN count(*) AS v", "FullTextLookup :Person.name AS n", {},
         "node not found: NodeId(" + std::to_string(id) + ")"},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nne' RETURN n.age AS v", "FullTextLookup :Person.name AS n", {},
         "node not found: NodeId(" + std::to_string(id) + ")"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const std::string plan = explain(c.query);
        EXPECT_NE(plan.find(c.plan_line + " (est."), std::string::npos) << plan;
        if (c.error.empty()) {
            EXPECT_EQ(column(c.query, "v"), c.want);
        } else {
            quillmere::testing::expect_error(run(c.query), types::ErrorKind::NodeNotFound, c.error);
        }
    }
}

// The score: the negated rank through the index, 0 for a term the index cannot take.
TEST_F(FullTextTest, ScoresComeFromTheIndexOnly) {
    fulltext("Person", "name", storage::fts::FtsTokenizerKind::Trigram);
    struct Case {
        const char* term;
        std::vector<Value> names;
        bool scored;
    };
    const Case kCases[] = {{"nn", {"Ann", "Joanne"}, false}, {"nne", {"Joanne"}, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.term);
        const ir::FullTextLookup op{"Person", "n", "name",
                                    Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::String{c.term}}}),
                                    std::nullopt, 0, false};
        record::RecordSchema schema;
        const record::SlotId name_slot = schema.add("n.name");
        const record::SlotId score_slot = schema.add("n.__fts_score");
        const ExecContext ctx;
        QueryState state(ctx);
        const record::VariableLayouts layouts(schema);
        executor::OperatorPtr lookup = take(executor::sources::build_fulltext_lookup(conn(), op, schema, layouts, ctx,
                                                                                     state, nullptr,
                                                                                     executor::no_bindings()));
        std::vector<Value> names;
        while (std::optional<record::Record> record = take(lookup->next())) {
            names.push_back((*record)[name_slot]);
            const double* score = (*record)[score_slot].if_f64();
            ASSERT_NE(score, nullptr);
            if (c.scored) {
                EXPECT_GT(*score, 0.0);
            } else {
                EXPECT_EQ(*score, 0.0);
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

// ---- UNWIND ----

TEST_F(ReadTest, UnwindCases) {
    struct Case {
        const char* query;
        std::vector<Value> want;  // column v
        std::string error;
    };
    const Case kCases[] = {
        {"UNWIND null AS x RETURN x AS v", {}, ""},
        {"UNWIND [] AS x RETURN x AS v", {}, ""},
        {"UNWIND [null] AS x RETURN x AS v", {Value()}, ""},
        {"UNWIND [1, 'a', [2]] AS x RETURN x AS v", {1, "a", types::List{Value(2)}}, ""},
        {"UNWIND [[1, 2], [], [3]] AS x UNWIND x AS y RETURN y AS v", {1, 2, 3}, ""},
        {"MATCH (n:Person) UNWIND [1, 2] AS x RETURN n.name AS v", {"Ann", "Ann", "Bob", "Bob"}, ""},
        {"UNWIND 5 AS x RETURN x AS v", {}, "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5"},
        {"UNWIND $text AS x RETURN x AS v", {},
         "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: \"abc\""},
    };
    const PropertyMap params = props({{"text", "abc"}});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        if (!c.error.empty()) {
            EXPECT_EQ(error_text(run(c.query, &params)), c.error);
            continue;
        }
        EXPECT_EQ(column(c.query, "v", &params), c.want);
    }
}

// Nodes and relationships unwound from a parameter are bound as the entities they are: their properties, labels
// and types read as stored, and a later pattern takes them as bound (a relationship without a sequence number
// names each parallel edge of its ends).
TEST_F(ReadTest, UnwindOfEntities) {
    const types::Node ann = take(storage::node::get_node(conn(), ann_));
    const types::Node bob = take(storage::node::get_node(conn(), bob_));
    const types::Edge knows{ann_, bob_, "KNOWS", props({{"since", 2020}})};
    const PropertyMap params = props({{"nodes", types::List{Value(ann), Value(bob)}}, {"rels", types::List{Value(knows)}}});
    struct Case {
        const char* query;
        std::vector<Value> want;  // column v
    };
    const Case kCases[] = {
        {"UNWIND $nodes AS m RETURN m.name AS v", {"Ann", "Bob"}},
        {"UNWIND $nodes AS m RETURN labels(m) AS v", {types::List{Value("Person")}, types::List{Value("Person")}}},
        {"UNWIND $nodes AS m RETURN id(m) AS v",
         {Value(static_cast<std::int64_t>(ann_.value)), Value(static_cast<std::int64_t>(bob_.value))}},
        {"UNWIND $nodes AS m MATCH (m)-[:KNOWS]->(x) RETURN x.name AS v", {"Bob"}},
        {"UNWIND $rels AS r RETURN r AS v", {Value(knows)}},
        {"UNWIND $rels AS r RETURN r.since AS v", {2020}},
        {"UNWIND $rels AS r RETURN type(r) AS v", {"KNOWS"}},
        {"UNWIND $rels AS r MATCH (a)-[r]->(b) RETURN b.name AS v", {"Bob"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(column(c.query, "v", &params), c.want);
    }
}

// ---- cross products ----

TEST_F(ReadTest, CrossProductIsLeftMajorAndHonoursRelationshipUniqueness) {
    struct Case {
        const char* query;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"MATCH (a:Person), (b:Person) RETURN a.name + b.name AS v", {"AnnAnn", "AnnBob", "BobAnn", "BobBob"}},
        {"MATCH (a:Person), (b:Nothing) RETURN a.name AS v", {}},
        {"MATCH (a:Nothing), (b:Person) RETURN b.name AS v", {}},
        // The one stored relationship cannot bind both relationship variables of one pattern list.
        {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN a.name AS v", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(column(c.query, "v"), c.want);
    }
}

// The right side runs once per left row and not at all for an empty left side; a column both sides bind takes
// the right side's value in the left row's place.
TEST_F(ReadTest, CrossProductRunsTheRightSidePerLeftRow) {
    auto failing_right = [] {
        return make(ir::Unwind{make(ir::SingleRow{}), integer(5), "x"});
    };
    const ir::OpPtr empty_left = make(ir::CrossProduct{make(ir::Scan{"Nothing", "n"}), failing_right(), false});
    Result<Rows> rows = testing::run_operator(conn(), *empty_left, ExecContext());
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    EXPECT_TRUE(rows->empty());
    const ir::OpPtr failing = make(ir::CrossProduct{make(ir::Scan{"Person", "n"}), failing_right(), false});
    EXPECT_EQ(error_text(testing::run_operator(conn(), *failing, ExecContext())),
              "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5");

    const types::NodeId cup = node({"Thing"}, props({{"name", "Cup"}}));
    const ir::OpPtr same = make(ir::CrossProduct{make(ir::Scan{"Person", "n"}), make(ir::Scan{"Thing", "n"}), false});
    const schema_infer::PropertyRefs name_ref{{"n", {"name"}}};
    rows = testing::run_operator(conn(), *same, ExecContext(), &name_ref);
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (const quillmere::testing::Row& row : *rows) {
        EXPECT_EQ(row.fields().front().first, "n");
        EXPECT_EQ(*row.get("n"), Value(static_cast<std::int64_t>(cup.value)));
        EXPECT_EQ(*row.get("n.name"), Value("Cup"));
        EXPECT_EQ(*row.get("n.__label"), Value("Thing"));
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
