// Property and composite indexes: names and refusals, backfill, lookups by value and by leading values,
// the older table form, listing, and the upkeep of entries through node changes.
#include <gtest/gtest.h>

#include "storage/index/index_test_util.h"

namespace quillmere::testing {
namespace {

using storage::index::IndexInfo;
using types::ErrorKind;

class PropertyIndex : public IndexTest {
  protected:
    // Single-property indexes go through the composite creation as well: a list of one gives a
    // table named node_idx$Label$property.
    void create_index(const std::string& label, const Names& properties) {
        must(storage::index::create_composite_index(conn(), label, properties));
    }
    std::int64_t entries(const std::string& table) { return rows("\"" + table + "\""); }
};

struct RefusalCase {
    std::string label;
    Names properties;
    ErrorKind kind;
    std::string text;
};

TEST_F(PropertyIndex, DefinitionsAreRefusedInOrderWithTheirTexts) {
    // Cases with two faults fix the order of the checks: an empty list is reported before the bad
    // label Per-son, the label before the property na-me, and the doubled "a b" as a bad name
    // rather than a duplicate. In name, age, name the repeat is found although the two are not
    // adjacent.
    const RefusalCase cases[] = {
        {"Person", {}, ErrorKind::InvalidIndex, "invalid index definition: property list cannot be empty"},
        {"Per-son", {}, ErrorKind::InvalidIndex, "invalid index definition: property list cannot be empty"},
        {"Per-son", {"na-me"}, ErrorKind::InvalidName,
         "invalid name 'Per-son': must contain only ASCII letters, digits, or underscores"},
        {"Person", {"na-me"}, ErrorKind::InvalidName,
         "invalid name 'na-me': must contain only ASCII letters, digits, or underscores"},
        {"Person", {"name", "name"}, ErrorKind::InvalidIndex,
         "invalid index definition: duplicate property in composite index: name"},
        {"Person", {"name", "age", "name"}, ErrorKind::InvalidIndex,
         "invalid index definition: duplicate property in composite index: name"},
        {"Person", {"name", "a b", "a b"}, ErrorKind::InvalidName,
         "invalid name 'a b': must contain only ASCII letters, digits, or underscores"},
        {"", {"name"}, ErrorKind::InvalidName,
         "invalid name '': must contain only ASCII letters, digits, or underscores"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.text);
        expect_error(storage::index::create_composite_index(conn(), c.label, c.properties), c.kind, c.text);
        EXPECT_EQ(rows("sqlite_master WHERE name LIKE 'node_idx%'"), 0);
    }
    // The name is worked out from the definition alone; no such table exists at this point.
    EXPECT_EQ(take(storage::index::composite_index_table_name("Person", Names{"name", "age"})),
              "node_idx$Person$name$age");
}

TEST_F(PropertyIndex, CreationBackfillsOnlyNodesHoldingEveryProperty) {
    // Four nodes serve two indexes: the name index takes Ann and Bob, 2 entries, and the pair
    // index takes only this node, 1 entry. The third node lacks a name, and the Robot has both
    // properties under the wrong label.
    const NodeId both = create({"Person"}, {{"name", "Ann"}, {"age", 30}});
    create({"Person"}, {{"name", "Bob"}});
    create({"Person"}, {{"age", 40}});
    create({"Robot"}, {{"name", "Ann"}, {"age", 30}});
    create_index("Person", {"name"});
    create_index("Person", {"name", "age"});

    EXPECT_EQ(query_text(conn(), "SELECT name FROM sqlite_master WHERE name LIKE 'node_idx$Person$name'"),
              "node_idx$Person$name");
    EXPECT_EQ(entries("node_idx$Person$name"), 2);
    EXPECT_EQ(entries("node_idx$Person$name$age"), 1);
    // Each key is the stored encodings of the values, then the id.
    std::vector<std::uint8_t> want = take(storage::index::composite_index_key(
        std::vector<Value>{Value("Ann"), Value(30)}, both));
    EXPECT_EQ(hex(blob("SELECT key FROM \"node_idx$Person$name$age\"")), hex(want));
    EXPECT_EQ(hex(blob("SELECT value FROM \"node_idx$Person$name$age\"")), "");

    expect_error(storage::index::create_composite_index(conn(), "Person", Names{"name", "age"}),
                 ErrorKind::IndexExists, "index already exists: :Person(name, age)");
    create_index("Person", {"age", "name"});  // another order is another index
    EXPECT_EQ(entries("node_idx$Person$age$name"), 1);
}

TEST_F(PropertyIndex, LookupsCompareVariantAndEncoding) {
    // Three forms of thirty get three different keys: the integer, the real and the text are not
    // equal for the index, so a lookup must use the variant that was stored.
    const NodeId integer = create({"P"}, {{"v", 30}});
    const NodeId real = create({"P"}, {{"v", 30.0}});
    const NodeId text = create({"P"}, {{"v", "30"}});
    const NodeId other = create({"P"}, {{"v", 31}});
    create_index("P", {"v"});
    EXPECT_EQ(lookup("P", "v", Value(30)), ids({integer}));
    EXPECT_EQ(lookup("P", "v", Value(30.0)), ids({real}));
    EXPECT_EQ(lookup("P", "v", Value("30")), ids({text}));
    EXPECT_EQ(lookup("P", "v", Value(31)), ids({other}));
    EXPECT_EQ(lookup("P", "v", Value(32)), ids({}));

    // The older single-property table form is read as well.
    raw("CREATE TABLE \"node_idx_Q_name\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    // The node has to come after the table, because a table made by raw SQL gets no backfill; its
    // entry is written by the upkeep in create.
    const NodeId ann = create({"Q"}, {{"name", "Ann"}});
    EXPECT_EQ(lookup("Q", "name", Value("Ann")), ids({ann}));

    expect_error(quillmere::testing::index_ids(conn(), "P", "w-x", Value(1)), ErrorKind::InvalidName,
                 "invalid name 'w-x': must contain only ASCII letters, digits, or underscores");
}

TEST_F(PropertyIndex, PrefixLookupsTakeLeadingValues) {
    // -1 is stored as a negative fixint, the single byte 0xFF: the prefix [-1] is all 0xFF and is scanned
    // without an upper bound, while [0, -1] (0x00 0xFF) is bounded by 0x01, which keeps x = 1 out. -2 (0xFE)
    // and 0 sort below -1.
    const NodeId a = create({"T"}, {{"x", -1}, {"y", "a"}});
    const NodeId b = create({"T"}, {{"x", -1}, {"y", "b"}});
    const NodeId c = create({"T"}, {{"x", -2}, {"y", "a"}});
    const NodeId d = create({"T"}, {{"x", 0}, {"y", "a"}});
    const NodeId e = create({"T"}, {{"x", 0}, {"y", -1}});
    const NodeId f = create({"T"}, {{"x", 1}, {"y", -1}});
    create_index("T", {"x", "y"});
    const Names props = {"x", "y"};
    // Results are sorted by id so that key order does not matter. By first byte the keys run 0x00,
    // 0x01, 0xFE, 0xFF, which puts d and e before f, then c, then a and b.
    const auto prefix = [&](std::vector<Value> values) {
        std::vector<NodeId> got = take(storage::index::composite_index_prefix_lookup(conn(), "T", props, values));
        std::sort(got.begin(), got.end());
        return got;
    };
    EXPECT_EQ(prefix({}), ids({a, b, c, d, e, f}));
    EXPECT_EQ(prefix({Value(-1)}), ids({a, b}));
    EXPECT_EQ(prefix({Value(-2)}), ids({c}));
    EXPECT_EQ(prefix({Value(0)}), ids({d, e}));
    EXPECT_EQ(prefix({Value(0), Value(-1)}), ids({e}));
    EXPECT_EQ(prefix({Value(-1), Value("b")}), ids({b}));
    // The value "b" occurs for y only where x is -1, so this shows that the two values are matched
    // together and not one by one.
    EXPECT_EQ(prefix({Value(0), Value("b")}), ids({}));
    EXPECT_EQ(prefix({Value(0.0)}), ids({}));  // another variant, another key
    expect_error(storage::index::composite_index_prefix_lookup(conn(), "T", props,
                                                               std::vector<Value>{Value(1), Value(2), Value(3)}),
                 ErrorKind::InvalidIndex, "invalid index definition: prefix length exceeds index width");
    // The Result is kept whole here, because kind and message are checked separately and the
    // message ends in SQLite's own text. The index exists for x, y; the reversed list names
    // another table, and even an empty prefix has to read it.
    const Result<std::vector<NodeId>> missing =
        storage::index::composite_index_prefix_lookup(conn(), "T", Names{"y", "x"}, std::vector<Value>{});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Storage);
    EXPECT_EQ(missing.error().message(), "storage error: no such table: node_idx$T$y$x");
}

TEST_F(PropertyIndex, UpkeepKeepsEntriesExactThroughNodeChanges) {
    create_index("Person", {"name"});
    create_index("Person", {"name", "age"});
    const Names composite = {"name", "age"};
    // Both values are given, so the prefix is the whole key apart from the id, and only nodes with
    // exactly this pair match.
    const auto by_pair = [&](const char* name, int age) {
        return take(storage::index::composite_index_prefix_lookup(conn(), "Person", composite,
                                                                  std::vector<Value>{Value(name), Value(age)}));
    };
    // A bystander with the same values shows that one node's upkeep never touches another's entries.
    const NodeId other = create({"Person"}, {{"name", "Bob"}, {"age", 31}});
    // The last two numbers count the rows of each table, the bystander's entry included. They
    // catch stale or doubled entries that a lookup by value could miss.
    const auto check = [&](std::vector<NodeId> by_ann, std::vector<NodeId> by_bob, std::vector<NodeId> by_bob_31,
                           std::int64_t single, std::int64_t pairs) {
        EXPECT_EQ(lookup("Person", "name", Value("Ann")), by_ann);
        EXPECT_EQ(lookup("Person", "name", Value("Bob")), by_bob);
        EXPECT_EQ(by_pair("Bob", 31), by_bob_31);
        EXPECT_EQ(entries("node_idx$Person$name"), single);
        EXPECT_EQ(entries("node_idx$Person$name$age"), pairs);
    };
    const NodeId n = create({"Person"}, {{"name", "Ann"}, {"age", 30}});
    check({n}, {other}, {other}, 2, 2);
    EXPECT_EQ(by_pair("Ann", 30), ids({n}));
    set(n, "name", Value("Ann"));  // the same value: one entry stays
    check({n}, {other}, {other}, 2, 2);
    set(n, "name", Value("Bob"));
    check({}, {other, n}, {other}, 2, 2);
    // Only the name changed, yet the pair entry has to move as well, from (Ann, 30) to (Bob, 30).
    EXPECT_EQ(by_pair("Bob", 30), ids({n}));
    // Without an age the node no longer holds every property of the pair index, so that entry goes
    // while the name entry stays: 2 and 1.
    remove_property(n, "age");
    check({}, {other, n}, {other}, 2, 1);
    remove_label(n, "Person");
    check({}, {other}, {other}, 1, 1);
    add_label(n, "Person");
    check({}, {other, n}, {other}, 2, 1);
    set(n, "age", Value(31));
    // This completes the pair again, now with the bystander's values: two entries for (Bob, 31)
    // that differ only in the id at the end of the key.
    check({}, {other, n}, {other, n}, 2, 2);
    add_label(n, "Extra");  // no old map: the entries are written again, not doubled
    check({}, {other, n}, {other, n}, 2, 2);
    remove(n);
    check({}, {other}, {other}, 1, 1);
}

TEST_F(PropertyIndex, OlderTablesAreFoundKeptAndDropped) {
    // A new-form table for this definition would be node_idx$Person$name, which SQLite sees as a
    // different name. The refusal below therefore depends on the creation looking for both forms,
    // not on a clash of table names.
    raw("CREATE TABLE \"node_idx_Person_name\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    expect_error(storage::index::create_composite_index(conn(), "Person", Names{"name"}), ErrorKind::IndexExists,
                 "index already exists: :Person(name)");
    EXPECT_EQ(take(storage::index::resolve_index_table(conn(), "Person", Names{"name"})), "node_idx_Person_name");
    const NodeId n = create({"Person"}, {{"name", "Ann"}});
    EXPECT_EQ(entries("node_idx_Person_name"), 1);
    EXPECT_EQ(lookup("Person", "name", Value("Ann")), ids({n}));
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "Person")),
              (std::vector<IndexInfo>{{"Person", {"name"}}}));
    must(storage::index::drop_composite_index(conn(), "Person", Names{"name"}));
    EXPECT_EQ(rows("sqlite_master WHERE name = 'node_idx_Person_name'"), 0);
    // The second drop fails, which shows that the first one left neither form behind.
    expect_error(storage::index::drop_composite_index(conn(), "Person", Names{"name"}), ErrorKind::IndexNotFound,
                 "index not found: :Person(name)");
}

TEST_F(PropertyIndex, ListingsParseTableNames) {
    create_index("A", {"x"});
    create_index("A", {"x", "y"});
    create_index("AB", {"x"});
    create_index("a", {"y"});  // SQLite table names ignore case: node_idx$a$x would clash with node_idx$A$x
    create_index("my_label", {"title"});
    // Only the first of these tables counts as an index. Of the others, node_idx$Lonely has a
    // label but no property, node_idxZ has no separator after the prefix, and NODE_IDX_q has an
    // upper-case prefix and no property either.
    raw("CREATE TABLE \"node_idx_my_label_x\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE \"node_idx$Lonely\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE \"node_idxZ\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE \"NODE_IDX_q\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");

    // AB and a stay out of this list: the label must match as a whole and in its case.
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "A")),
              (std::vector<IndexInfo>{{"A", {"x"}}, {"A", {"x", "y"}}}));
    // With the label known, node_idx_my_label_x can be cut after my_label, which leaves x. The
    // full listing lacks that hint and reads the same table as label my with property label_x. The
    // $ form has no such doubt, since a dollar sign is refused in names.
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "my_label")),
              (std::vector<IndexInfo>{{"my_label", {"title"}}, {"my_label", {"x"}}}));
    // A label with a forbidden character gives an empty listing, where creation would answer
    // InvalidName.
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "B-")), std::vector<IndexInfo>{});
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "None")), std::vector<IndexInfo>{});
    // The whole-file listing cuts an older name at its first "_" and skips what has no index form.
    EXPECT_EQ(take(storage::index::list_all_indexes(conn())),
              (std::vector<IndexInfo>{{"A", {"x"}},
                                      {"A", {"x", "y"}},
                                      {"AB", {"x"}},
                                      {"a", {"y"}},
                                      {"my_label", {"title"}},
                                      {"my", {"label_x"}}}));
}

// A table the system would not create is listed, and node writes to its label fail with the reason.
TEST_F(PropertyIndex, ForeignTableIsListedAndItsUpkeepRefused) {
    // The property a appears twice, which the creation call refuses, so the table is made by raw
    // SQL.
    raw("CREATE TABLE \"node_idx$Q$a$a\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "Q")),
              (std::vector<IndexInfo>{{"Q", {"a", "a"}}}));
    // Node storage is called directly because the fixture's create would already fail in its own
    // upkeep, before the refusal could be compared.
    const NodeId n = take(storage::node::create_node(conn(), Names{"Q"}, PropertyMap{{"a", 1}}));
    expect_error(storage::index::update_indexes_for_node(conn(), n, Names{"Q"}, nullptr, PropertyMap{{"a", 1}}),
                 ErrorKind::InvalidIndex, "invalid index definition: duplicate property in composite index: a");
    expect_error(storage::index::remove_indexes_for_label(conn(), n, "Q", PropertyMap{{"a", 1}}),
                 ErrorKind::InvalidIndex, "invalid index definition: duplicate property in composite index: a");
}

TEST_F(PropertyIndex, DroppingAMissingIndexChangesNothing) {
    create_index("P", {"x"});
    expect_error(storage::index::drop_composite_index(conn(), "P", Names{"y"}), ErrorKind::IndexNotFound,
                 "index not found: :P(y)");
    // An index on x alone does not answer for x, y: a drop needs the full property list, not just
    // its start.
    expect_error(storage::index::drop_composite_index(conn(), "P", Names{"x", "y"}), ErrorKind::IndexNotFound,
                 "index not found: :P(x, y)");
    EXPECT_EQ(take(storage::index::list_all_indexes(conn())).size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
