// SET and REMOVE run as whole statements: what storage holds afterwards (records, edge rows, label counters, index
// entries), what the rows show to later clauses, the refusals, and which one relationship of several parallel
// ones a statement changes.
#include "cypher/executor/writes/storage_writes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "common/graph_test_util.h"
#include "common/index_ids.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "row_support.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "update_fixture.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::Rows;
namespace {

using quillmere::testing::must;
using types::List;
using types::NodeId;
using types::PropertyMap;
using types::Value;

// The same full text is matched in two ways: against error_text of a whole statement, and against
// the message of the Status that validate_property_value returns. The category and the "at
// runtime" phase are therefore part of what both places must produce.
constexpr const char* kUnstorable =
    "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be stored as properties";
// Expected where the right side of = or += is a literal that is no map, as in SET n = 5. The phase
// is semantic analysis, unlike the runtime refusal above.
constexpr const char* kNeedsMap = "SemanticError(Other) at semantic analysis: SET properties requires a map value";

class SetTest : public UpdateTest {
  protected:
    // Bound to the label Person: a check on an index of another label has to call index_ids
    // itself, as the Alpha check does.
    std::vector<NodeId> lookup(std::string_view property, const Value& value) {
        return take(quillmere::testing::index_ids(conn(), "Person", property, value));
    }
    // A failed ASSERT returns from this helper alone, so the calling test runs on to its next
    // statement. The query in the message tells which statement of a sequence failed.
    void ok(std::string_view query) {
        Result<Rows> rows = run(query);
        ASSERT_TRUE(rows.ok()) << query << ": " << error_text(rows);
    }
};

// The graph is not reset between cases, so each one also relies on the earlier refusals having
// left nothing behind.
TEST_F(SetTest, RefusedValuesLeaveStorageAlone) {
    struct Case {
        const char* query;
        const char* error;
    };
    // The bad value sits at different depths: directly, inside a nested list, or inside a map. In
    // the += case a storable entry, since: 1, stands next to the bad list, so a refusal that came
    // after part of the map was written would show up as a changed since.
    const Case kCases[] = {
        {"MATCH (n {name: 'Ann'}) SET n.p = {a: 1}", kUnstorable},
        {"MATCH (n {name: 'Ann'}) SET n.p = [1, [2, {a: 1}]]", kUnstorable},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Bob'}) SET n.p = [m]", kUnstorable},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r.p = [[r]]", kUnstorable},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r = {a: {b: 1}}", kUnstorable},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r += {since: 1, a: [{b: 1}]}", kUnstorable},
        {"MATCH (n {name: 'Ann'}) SET n = 5", kNeedsMap},
        {"MATCH (n {name: 'Ann'}) SET n += 'x'", kNeedsMap},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r = [1]", kNeedsMap},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(error_text(run(c.query)), c.error);
        EXPECT_EQ(stored(ann_).properties, props({{"name", "Ann"}, {"age", 30}}));
        EXPECT_EQ(likes().size(), 0u);
        // Still 2020 after the += case that offered since: 1, and without p, a or b: a refused map
        // is refused as a whole.
        EXPECT_EQ(take(storage::edge::get_edge_properties(conn(), ann_, bob_, "KNOWS")), props({{"since", 2020}}));
    }
}

// The statements build on one another without a reset, so the expectations describe the sum of
// them all and their order matters.
TEST_F(SetTest, EachFormChangesTheStoredNodeAndItsIndexEntries) {
    // Both indexes exist before the first change, so the entries checked below have to come from
    // the SET statements keeping them up to date, not from building an index over finished data.
    const std::string name_index[] = {"name"};
    const std::string c_index[] = {"c"};
    must(storage::index::create_composite_index(conn(), "Person", name_index));
    must(storage::index::create_composite_index(conn(), "Alpha", c_index));

    ok("MATCH (n {name: 'Ann'}) SET n.p = [1, [2, 3]]");
    // The null takes age away, while c is stored on a node that does not carry Alpha yet. The
    // index on Alpha.c can therefore gain no entry for Ann until the next statement adds the
    // label.
    ok("MATCH (n {name: 'Ann'}) SET n += {age: null, c: 2}");
    // Adding Alpha has to index the c = 2 that is already stored; the index_ids check further down
    // looks for exactly that entry.
    ok("MATCH (n {name: 'Ann'}) SET n:Zed:Alpha");
    // The second item reads what the first has just stored: a becomes 1, so b becomes 1 + 1 = 2.
    ok("MATCH (n {name: 'Ann'}) SET n.a = 1, n.b = n.a + 1");
    ok("MATCH (n {name: 'Ann'}) SET n:Zed");  // held already: not counted again
    const types::Node ann = stored(ann_);
    // The labels come back in sorted order, although the statement named Zed before Alpha.
    EXPECT_EQ(ann.labels, (std::vector<std::string>{"Alpha", "Person", "Zed"}));
    EXPECT_EQ(ann.properties, props({{"name", "Ann"},
                                     {"p", List{Value(1), Value(List{Value(2), Value(3)})}},
                                     {"c", 2},
                                     {"a", 1},
                                     {"b", 2}}));
    EXPECT_EQ(label_count("Alpha"), 1u);
    EXPECT_EQ(label_count("Zed"), 1u);
    EXPECT_EQ(label_count("Person"), 2u);
    EXPECT_EQ(take(quillmere::testing::index_ids(conn(), "Alpha", "c", Value(2))), std::vector<NodeId>{ann_});

    // Replacing a node's map stores nested maps as they are, and moves the name entry.
    ok("MATCH (n {name: 'Bob'}) SET n = {name: 'Rob', m: {k: 1}}");
    // Bob's age is gone because = replaces the whole map. The nested map m is accepted here,
    // whereas the same form on a relationship is refused in RefusedValuesLeaveStorageAlone.
    EXPECT_EQ(stored(bob_).properties, props({{"name", "Rob"}, {"m", PropertyMap{{"k", 1}}}}));
    EXPECT_EQ(lookup("name", "Bob"), std::vector<NodeId>{});
    EXPECT_EQ(lookup("name", "Rob"), std::vector<NodeId>{bob_});
    // Assigning null removes the property, and its index entry has to go with it; m, which the
    // statement does not name, stays.
    ok("MATCH (n {name: 'Rob'}) SET n.name = null");
    EXPECT_EQ(lookup("name", "Rob"), std::vector<NodeId>{});
    EXPECT_EQ(stored(bob_).properties, props({{"m", PropertyMap{{"k", 1}}}}));
}

TEST_F(SetTest, LaterClausesReadTheChangedRow) {
    struct Case {
        const char* query;
        Value want;
    };
    // The two map forms differ in what they leave: += {age: null, c: 2} keeps the name, so the row
    // shows [null, 2, 'Ann'], while = {c: 2} drops it and shows [null, 2, null]. Removing the last
    // label gives an empty list, not null.
    const Case kCases[] = {
        {"MATCH (n {name: 'Ann'}) SET n.age = 31 RETURN n.age AS v", Value(31)},
        {"MATCH (n {name: 'Ann'}) SET n.age = null RETURN n.age AS v", Value()},
        {"MATCH (n {name: 'Ann'}) SET n += {age: null, c: 2} RETURN [n.age, n.c, n.name] AS v",
         Value(List{Value(), Value(2), Value("Ann")})},
        {"MATCH (n {name: 'Ann'}) SET n = {c: 2} RETURN [n.age, n.c, n.name] AS v",
         Value(List{Value(), Value(2), Value()})},
        {"MATCH (n {name: 'Ann'}) SET n:B:A RETURN labels(n) AS v",
         Value(List{Value("A"), Value("B"), Value("Person")})},
        {"MATCH (n {name: 'Ann'}) REMOVE n:Person, n.age RETURN [labels(n), n.age] AS v",
         Value(List{Value(List{}), Value()})},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r.w = 2 RETURN [r.w, r.since] AS v",
         Value(List{Value(2), Value(2020)})},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r = {w: 3} RETURN [r.w, r.since] AS v",
         Value(List{Value(3), Value()})},
        {"MATCH (n {name: 'Ann'})-[r:KNOWS]->() REMOVE r.since RETURN r.since AS v", Value()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        // Needed between cases: SET n = {c: 2} takes Ann's name away, so without a reset the next
        // MATCH on that name would find no row.
        fresh();
        const std::vector<Value> got = column(c.query, "v");
        // Stops the case before got[0] is read from an empty result.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want);
    }
}

// A SET reads its input on the streaming engine: what the clauses above it read of a variable it leaves alone, and
// a value it stores that uses a variable whole, come from that input as read before the change.
TEST_F(SetTest, ReadsAroundTheChangeKeepTheWholeInput) {
    struct Case {
        const char* query;
        Value want;
    };
    // In the first case Ann's age stays 30 although Bob's changes in the same row. In the second,
    // the whole map of n is copied over Bob's, so his name becomes 'Ann' and his age 30. In the
    // third, no NONE relationship exists, so x is null and the stored value is true.
    const Case kCases[] = {
        {"MATCH (n {name: 'Ann'}), (m {name: 'Bob'}) SET m.age = 1 RETURN n.age AS v", Value(30)},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Bob'}) SET m += properties(n) RETURN [m.name, m.age] AS v",
         Value(List{Value("Ann"), Value(30)})},
        {"MATCH (n {name: 'Ann'}) OPTIONAL MATCH (n)-[:NONE]->(x) SET n.seen = x IS NULL RETURN n.seen AS v",
         Value(true)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        const std::vector<Value> got = column(c.query, "v");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want);
    }
}

// Every read after a change in the same statement sees it: the later items of the same SET, later rows (all read
// before the first change), another variable bound to the same entity, and the clauses after the change, for each
// form of SET and REMOVE, on nodes and relationships, and for MERGE's items. Ann is 30, Bob 25, KNOWS since 2020.
TEST_F(SetTest, ReadsAfterAChangeSeeIt) {
    struct Case {
        const char* query;
        // One value per returned row. Where UNWIND yields two rows over the same entity both
        // values are equal, since RETURN reads after the last change.
        std::vector<Value> want;
    };
    // Ann's complete map after SET n.x = 1, as the second variable bound to her must show it.
    const PropertyMap ann_x{{"name", "Ann"}, {"age", 30}, {"x", 1}};
    // Two rows over one entity add up: n.age + 1 goes 30, 31, 32, doubling goes 30, 60, 120, and
    // adding i goes 30, 31, 33. In the case with a and b, the first row sets a to 25 + 1 = 26 and
    // b to 26 + 1 = 27; the second sets a to 28 and b to 29. In the ON CREATE case a and x are
    // both Ann, so b.age reads the 50 just given to a.
    const Case kCases[] = {
        {"UNWIND [1, 1] AS i MATCH (n {name: 'Ann'}) SET n.age = n.age + 1 RETURN n.age AS v", {32, 32}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) SET n.age = 40 RETURN m.age AS v", {40}},
        {"UNWIND [1, 1] AS i MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) SET a.age = b.age + 1, b.age = a.age + 1 "
         "RETURN [a.age, b.age] AS v",
         {List{Value(28), Value(29)}, List{Value(28), Value(29)}}},
        {"UNWIND [1, 1] AS i MATCH (n {name: 'Ann'}) SET n = {name: 'Ann', age: n.age * 2} RETURN n.age AS v",
         {120, 120}},
        {"UNWIND [1, 2] AS i MATCH (n {name: 'Ann'}) SET n += {age: n.age + i} RETURN n.age AS v", {33, 33}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) SET n:Tag RETURN labels(m) AS v",
         {List{Value("Person"), Value("Tag")}}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) REMOVE n.age RETURN m.age AS v", {Value()}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) REMOVE n:Person RETURN labels(m) AS v", {List{}}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) SET n.x = 1 RETURN properties(m) AS v", {ann_x}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) SET n.age = 41 SET m.seen = m.age RETURN n.seen AS v", {41}},
        {"MATCH (n {name: 'Ann'}), (m {name: 'Ann'}) SET n.age = 42 WITH m RETURN m.age AS v", {42}},
        {"UNWIND [1, 1] AS i MATCH ()-[r:KNOWS]->() SET r.since = r.since + 1 RETURN r.since AS v", {2022, 2022}},
        {"MATCH ()-[r:KNOWS]->() MATCH ()-[s:KNOWS]->() SET r.since = 1 RETURN s.since AS v", {1}},
        {"MATCH ()-[r:KNOWS]->() MATCH ()-[s:KNOWS]->() SET r = {w: 1} RETURN properties(s) AS v", {PropertyMap{{"w", 1}}}},
        {"UNWIND [1, 1] AS i MATCH (a {name: 'Ann'}) MERGE (b:Person {name: 'Ann'}) ON MATCH SET b.age = a.age + 1 "
         "RETURN b.age AS v",
         {32, 32}},
        {"MATCH (a {name: 'Ann'}), (x {name: 'Ann'}) MERGE (b:Person {name: 'Cy'}) ON CREATE SET a.age = 50, "
         "b.age = x.age RETURN b.age AS v",
         {50}},
        {"UNWIND [1, 1] AS i MERGE (b:Person {name: 'Ann'}) ON MATCH SET b.age = b.age + 1 RETURN b.age AS v", {32, 32}},
        {"MATCH (a {name: 'Ann'}) MERGE (b:Person {name: 'Ann'}) ON MATCH SET b.age = 60 SET a.seen = a.age "
         "RETURN a.seen AS v",
         {60}},
        {"UNWIND [1, 1] AS i MATCH (a {name: 'Ann'}), (b {name: 'Bob'}), ()-[s:KNOWS]->() MERGE (a)-[r:KNOWS]->(b) "
         "ON MATCH SET r.since = s.since + 1 RETURN r.since AS v",
         {2022, 2022}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        // Comparing the whole vector also fixes the number of rows, so no separate size check is
        // needed.
        EXPECT_EQ(column(c.query, "v"), c.want);
    }
}

// The rows a top-level SET or REMOVE hands on (the query entry drops them): the label keys are rewritten in place,
// sorted, without repeats, a non-string entry sorting as the empty text.
TEST_F(SetTest, LabelKeysOfTheRowFollowTheChange) {
    struct Case {
        const char* query;
        List labels;
        const char* joined;
    };
    // Person is already held in the first case and must appear once. In the second, Nope is not
    // held and is passed over, and taking the last label leaves an empty list and an empty text
    // rather than missing keys. The third adds B before it removes Person, and both clauses show
    // in the one row.
    const Case kCases[] = {
        {"MATCH (n {name: 'Ann'}) SET n:Zed:Alpha:Person", List{Value("Alpha"), Value("Person"), Value("Zed")},
         "Alpha:Person:Zed"},
        {"MATCH (n {name: 'Ann'}) REMOVE n:Person:Nope", List{}, ""},
        {"MATCH (n {name: 'Ann'}) SET n:B REMOVE n:Person", List{Value("B")}, "B"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        // Parsing, planning and running are done by hand so that the rows come straight from the
        // root operator, with their label keys still in them. The empty procedure registry is
        // enough because no case calls a procedure.
        Result<ast::Statement> statement = parser::parse(c.query);
        ASSERT_TRUE(statement.ok()) << error_text(statement);
        Result<ir::OpPtr> plan = planner::plan_with_procedures(conn(), *statement, procedure::ProcedureRegistry{}, nullptr);
        ASSERT_TRUE(plan.ok()) << error_text(plan);
        Result<Rows> rows = testing::run_operator(conn(), **plan, ExecContext{});
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1u);
        const quillmere::testing::Row& row = rows->front();
        // get returns a pointer, so a missing key has to end the case here, before the pointer is
        // dereferenced.
        ASSERT_NE(row.get("n.__labels"), nullptr);
        EXPECT_EQ(*row.get("n.__labels"), Value(c.labels));
        ASSERT_NE(row.get("n.__label"), nullptr);
        EXPECT_EQ(*row.get("n.__label"), Value(c.joined));
        // Ties the row to storage by the number of labels; the names themselves are checked on the
        // row alone.
        EXPECT_EQ(stored(ann_).labels.size(), c.labels.size());
    }
}

TEST_F(SetTest, NullTargetsEvaluateNothing) {
    // The right-hand sides fail when evaluated, as the last case shows.
    struct Case {
        const char* query;
        const char* error;
    };
    // The sum is the largest 64-bit integer plus one, which fails as soon as it is evaluated, so
    // "ok" proves the right side was skipped. The skip is per item: with m null, m.x is passed
    // over but n.y = 1 is still written. SET n = null and SET n += null have a real node as target
    // and succeed too.
    const Case kCases[] = {
        {"MATCH (a {name: 'Ann'}) WITH null AS n SET n.x = 9223372036854775807 + 1", "ok"},
        {"MATCH (a {name: 'Ann'}) WITH null AS n SET n = 9223372036854775807 + 1", "ok"},
        {"MATCH (a {name: 'Ann'}) WITH null AS n SET n += 9223372036854775807 + 1", "ok"},
        {"MATCH (a {name: 'Ann'}) WITH null AS n SET n:L", "ok"},
        {"MATCH (a {name: 'Ann'}) WITH null AS n REMOVE n.x, n:Person", "ok"},
        {"MATCH (n {name: 'Ann'}) WITH n, null AS m SET m.x = 9223372036854775807 + 1, n.y = 1", "ok"},
        {"MATCH (n {name: 'Ann'}) SET n = null", "ok"},
        {"MATCH (n {name: 'Ann'}) SET n += null", "ok"},
        {"MATCH (n {name: 'Ann'}) SET n.x = 9223372036854775807 + 1",
         "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(error_text(run(c.query)), c.error);
    }
    // The cases share one graph, so this is what all of them left together. y is the one addition,
    // x is absent because the overflowing statement stored nothing, and name and age show that SET
    // n = null does not clear the map.
    EXPECT_EQ(stored(ann_).properties, props({{"name", "Ann"}, {"age", 30}, {"y", 1}}));
    EXPECT_EQ(label_count("L"), 0u);
    // REMOVE n:Person on a null target must not lower the counter.
    EXPECT_EQ(label_count("Person"), 2u);
}

TEST_F(SetTest, RemoveKeepsCountersAndIndexesRight) {
    const std::string name_index[] = {"name"};
    must(storage::index::create_composite_index(conn(), "Person", name_index));
    // Neither the label nor the property is on the node, so the counter must stay at zero instead
    // of being lowered for a label that was not there.
    ok("MATCH (n {name: 'Ann'}) REMOVE n:Missing, n.nope");
    EXPECT_EQ(label_count("Missing"), 0u);
    EXPECT_EQ(stored(ann_).properties, props({{"name", "Ann"}, {"age", 30}}));

    // Ann keeps her name, but the index covers Person nodes, so losing the label alone has to take
    // her entry out of it. Bob's entry must survive.
    ok("MATCH (n {name: 'Ann'}) REMOVE n:Person, n.age");
    const types::Node ann = stored(ann_);
    EXPECT_EQ(ann.labels, std::vector<std::string>{});
    EXPECT_EQ(ann.properties, props({{"name", "Ann"}}));
    EXPECT_EQ(label_count("Person"), 1u);
    EXPECT_EQ(lookup("name", "Ann"), std::vector<NodeId>{});
    EXPECT_EQ(lookup("name", "Bob"), std::vector<NodeId>{bob_});
}

// The full-text rows of Person.name follow each change that touches the name or the label.
TEST_F(SetTest, FullTextRowsFollowNameAndLabel) {
    struct Case {
        const char* query;
        std::vector<std::pair<const char*, std::vector<NodeId>>> hits;  // needle -> nodes found
    };
    // Cases that take Bob out of the index also search for Ann, to show that the other node's row
    // was left alone. In the last case the label goes and returns within one statement, and Bob
    // must be found again. Each needle is three characters long, one whole trigram.
    const Case kCases[] = {
        {"MATCH (n {name: 'Bob'}) SET n.name = 'Rob'", {{"Bob", {}}, {"Rob", {bob_}}}},
        {"MATCH (n {name: 'Bob'}) SET n = {name: 'Rob'}", {{"Bob", {}}, {"Rob", {bob_}}}},
        {"MATCH (n {name: 'Bob'}) SET n += {name: 'Rob'}", {{"Bob", {}}, {"Rob", {bob_}}}},
        {"MATCH (n {name: 'Bob'}) REMOVE n.name", {{"Bob", {}}, {"Ann", {ann_}}}},
        {"MATCH (n {name: 'Bob'}) REMOVE n:Person", {{"Bob", {}}, {"Ann", {ann_}}}},
        {"MATCH (n {name: 'Bob'}) REMOVE n:Person SET n:Person", {{"Bob", {bob_}}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        // Created before the statement runs, so the hits below show how the change was followed
        // rather than how a new index was filled.
        must(storage::fts::create_fulltext_index_impl(conn(), "Person", "name",
                                                      storage::fts::FtsTokenizerKind::Trigram));
        ok(c.query);
        for (const auto& [needle, want] : c.hits) {
            SCOPED_TRACE(needle);
            const std::optional<storage::fts::FtsHits> hits =
                take(storage::fts::fulltext_lookup(conn(), "Person", "name", needle));
            // An absent result differs from an empty one: a needle that should find nothing still
            // has to give a result, with no hits in it.
            ASSERT_TRUE(hits.has_value());
            std::vector<NodeId> found;
            // The rank is ignored. No case expects more than one node for a needle, so the order
            // of the hits does not matter either.
            for (const auto& [id, rank] : *hits) found.emplace_back(static_cast<std::uint64_t>(id));
            EXPECT_EQ(found, want);
        }
    }
}

// Three parallel LIKES edges from Ann to Bob: each statement changes the one it names.
TEST_F(SetTest, ParallelRelationshipsAreAddressedOneByOne) {
    struct Case {
        const char* query;
        // The property maps of the LIKES edges, in the order likes() gives them. An empty map
        // stands for an edge that still exists but has no properties left.
        std::vector<PropertyMap> want;
    };
    const Case kCases[] = {
        {"MATCH (:Person {name: 'Ann'})-[r:LIKES {since: 2}]->() SET r.w = 1",
         {props({{"since", 1}}), props({{"since", 2}, {"w", 1}}), props({{"since", 3}})}},
        {"MATCH ()-[r:LIKES {since: 3}]->() REMOVE r.since", {props({{"since", 1}}), props({{"since", 2}}), {}}},
        {"MATCH ()-[r:LIKES {since: 2}]->() SET r = {x: 1}",
         {props({{"since", 1}}), props({{"x", 1}}), props({{"since", 3}})}},
        {"MATCH ()-[r:LIKES {since: 2}]->() SET r += {since: null, x: 1}",
         {props({{"since", 1}}), props({{"x", 1}}), props({{"since", 3}})}},
        // A relationship made in the same statement is the one changed, not the lowest-numbered one.
        {"MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) CREATE (a)-[r:LIKES {since: 4}]->(b) SET r.w = 1",
         {props({{"since", 1}}), props({{"since", 2}}), props({{"since", 3}}), props({{"since", 4}, {"w", 1}})}},
        {"MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) CREATE (a)-[r:LIKES {since: 4}]->(b) REMOVE r.since",
         {props({{"since", 1}}), props({{"since", 2}}), props({{"since", 3}}), {}}},
        // Relationship values (a one-hop list) carry their number too.
        {"MATCH ()-[rs:LIKES*1]->() WHERE rs[0].since = 2 UNWIND rs AS r SET r.w = 1",
         {props({{"since", 1}}), props({{"since", 2}, {"w", 1}}), props({{"since", 3}})}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        // Clears the edges of the previous case, including the fourth one that the CREATE cases
        // add, so that each statement starts from exactly since 1, 2 and 3. Ann and Bob themselves
        // are not changed by any case and need no reset.
        must(storage::edge::delete_edge(conn(), ann_, bob_, "LIKES"));
        three_likes();
        Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        EXPECT_EQ(likes(), c.want);
    }
}

// A relationship deleted earlier in the statement is passed over: no property row comes back for it, and no
// other parallel relationship is changed in its place.
TEST_F(SetTest, DeletedRelationshipsAreNotWrittenBack) {
    three_likes();
    // Run one after another on the same graph: the first deletes the LIKES edge with since 2, the
    // second KNOWS, the third the LIKES edge with since 3. That leaves the edge with since 1,
    // which no statement names.
    const char* kQueries[] = {
        "MATCH ()-[r:LIKES {since: 2}]->() DELETE r SET r.w = 1",
        "MATCH ()-[r:KNOWS]->() DELETE r SET r += {w: 1}",
        "MATCH ()-[r:LIKES {since: 3}]->() DELETE r REMOVE r.since",
    };
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(error_text(run(query)), "ok");
    }
    EXPECT_EQ(likes(), (std::vector<PropertyMap>{props({{"since", 1}})}));
    // The one row belongs to the remaining LIKES edge. A SET that wrote properties for a deleted
    // relationship would raise this count even if no edge showed it.
    EXPECT_EQ(count_rows("edge_props"), 1);
    EXPECT_FALSE(take(storage::edge::edge_exists(conn(), ann_, bob_, "KNOWS")));
}

// Deeper than a 64 KiB stack could walk by recursion; the values are built and dropped on the main stack.
TEST(ValidatePropertyValue, DeepListsAreWalkedOnTheHeap) {
    // 64 KiB shared among 20000 levels is little more than three bytes each, so one stack frame
    // per level cannot fit.
    constexpr int kDepth = 20000;
    Value deep = Value(1);
    Value bad = Value(PropertyMap{{"a", 1}});
    // After the loop deep is the number 1 inside 20000 lists. bad has the form [2, [2, ... {a:
    // 1}]], with the map at the very bottom, so the walk has to pass a storable 2 on each level
    // and reach the last one before it can refuse.
    for (int level = 0; level < kDepth; ++level) {
        List wrapped;
        wrapped.push_back(std::move(deep));
        deep = Value(std::move(wrapped));
        List pair;
        pair.push_back(Value(2));
        pair.push_back(std::move(bad));
        bad = Value(std::move(pair));
    }
    // The lambda captures by reference, which keeps both values owned by the test body; a copy
    // made or destroyed inside would have to handle the full depth on the small stack.
    test_support::run_with_stack(64 * 1024, [&] {
        EXPECT_TRUE(executor::writes::validate_property_value(deep).ok());
        const Status refused = executor::writes::validate_property_value(bad);
        // error() is read below, so a value that was wrongly accepted has to end the check here.
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), kUnstorable);
    });
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
