// Counts of the scanned nodes per key (CountByKeys) against the plain scan and aggregation: over small graphs
// whose keys mix 7, 7.0 and '7', lists, NaN, both float zeros and missing properties, with nodes of several
// labels, labels that hold the scanned label's name without being it, deleted nodes and writes not yet
// committed, each query gives exactly the rows, in the same order, of a twin query that passes the nodes through
// a projection first (which no counting choice covers), or the same error; and EXPLAIN shows the choice exactly
// for the shapes it covers. The label is read both ways the operator may: as a large share of the nodes (every
// node row read, its label column tested) and, beside many nodes of another label, as a small one (its own rows).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "storage/kv/be64.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {
namespace {

using quillmere::testing::must;


// Keys chosen so that grouping them is easy to get wrong: 7, 7.0 and '7' are three groups, [1, 2] and [1, 2.0]
// two, the two NaNs one, 0.0 and -0.0 one, and the nodes without a city one (null). Persons, XPerson and the
// unlabelled node hold the same cities without being Persons.
constexpr std::string_view kNodes =
    "CREATE (:Person {name: 'a', city: 'Oslo', age: 1}), (:Person {name: 'b', city: 7, age: 2}), "
    "(:Person:Admin {name: 'c', city: 7.0, age: 3}), (:Admin:Person {name: 'd', city: '7'}), "
    "(:Person {name: 'e', age: 5}), (:Person {name: 'f', city: [1, 2]}), (:Persons:XPerson {name: 'g', city: 'Bergen'}), "
    "(:Person {name: 'h', city: [1, 2.0], age: 2}), (:Person {name: 'i', city: 0.0 / 0.0}), "
    "(:Person {name: 'j', city: -1.0 * 0.0, age: 1}), (:Admin {name: 'k', city: 7}), ({name: 'l', city: 'Bergen'}), "
    "(:Person {name: 'm', city: [1, 2], age: 'x'}), (:Person {name: 'n', city: 0.0 / 0.0, age: 2}), "
    "(:Person {name: 'o', city: 0.0}), (:Person {name: 'p', city: 7, age: 3}), (:Person:Admin {name: 'q'}), "
    "(:Person {name: 'r', city: 'Oslo', age: 5}), (:XPerson {name: 's', city: 'Tromso'})";

struct GraphCase {
    std::string_view what;
    std::string_view before;  // run before kNodes ("" none)
    std::string_view after;   // run after them ("" none)
};

const GraphCase kGraphs[] = {
    {"labels of most nodes", "", ""},
    {"labels of a small share of the nodes", "UNWIND range(1, 60) AS i CREATE (:Other {city: i % 3})", ""},
    {"deleted nodes",
     "UNWIND range(1, 60) AS i CREATE (:Other {city: i % 3})",
     "MATCH (n) WHERE n.name IN ['a', 'f', 'o'] OR n.city = 1 DETACH DELETE n "
     "WITH count(*) AS gone CREATE (:Person {name: 't', city: 'Oslo'}), (:Person {name: 'u', city: 7.0})"},
};

struct QueryCase {
    std::string_view match;    // the MATCH clause, with its WHERE
    std::string_view returned; // the RETURN items and what follows them
    bool is_covered;           // whether CountByKeys answers it
    bool fails = false;        // whether it fails (on the Person whose age is a text)
};

const QueryCase kQueries[] = {
    {"MATCH (p:Person)", "p.city, count(*)", true},
    {"MATCH (p)", "p.city, count(p)", true},
    {"MATCH (p:Person)", "p.city AS c, p.age AS a, count(*) AS n, count(p) AS m", true},
    {"MATCH (p:Admin)", "p.city, count(*)", true},
    {"MATCH (p:XPerson)", "p.city AS c, count(*) AS n", true},
    {"MATCH (p:Person)", "coalesce(p.city, p.name) AS c, count(*) AS n", true},
    {"MATCH (p:Person)", "labels(p) AS l, p.age IS NULL AS ageless, count(*) AS n", true},
    {"MATCH (p:Person)", "p.city, count(*) ORDER BY count(*) DESC LIMIT 3", true},
    {"MATCH (p:Person)", "p.city AS c, p.city AS d, p.age AS a, count(*) AS n", true},
    // The first Person with a text age fails the key: the same error as the aggregation's.
    {"MATCH (p:Person)", "p.age - 1 AS younger, count(*)", true, true},
    // The scan gives each node once: its distinct nodes are its rows.
    {"MATCH (p:Person)", "p.city, count(DISTINCT p)", true},
    // Not covered: the bare node as a key, a DISTINCT count of another value, a count of a property, another
    // aggregate, no key, a filter between, an optional match, two labels, a key reading a random number.
    {"MATCH (p:Person)", "p, count(*)", false},
    {"MATCH (p:Person)", "p.city, count(DISTINCT p.name)", false},
    {"MATCH (p:Person)", "p.city, count(p.city)", false},
    {"MATCH (p:Person)", "p.city, collect(p.name) AS names", false},
    {"MATCH (p:Person)", "count(*)", false},
    {"MATCH (p:Person) WHERE p.age > 1", "p.city, count(*)", false},
    {"OPTIONAL MATCH (p:Person)", "p.city, count(*)", false},
    {"MATCH (p:Person:Admin)", "p.city, count(*)", false},
    {"MATCH (p:Person)", "p.city, rand() < 2.0 AS r, count(*)", false},
};

class Graph {
  public:
    // A Person node row whose record is `record`, written as given.
    void put_person(std::uint64_t id, std::span<const std::uint8_t> record) {
        const Status put = storage::node::put_node(conn(), storage::kv::encode_be64(id), "Person", record);
        if (!put.ok()) throw std::runtime_error(put.error().message());
    }

    explicit Graph(const GraphCase& graph) {
        if (!graph.before.empty()) exec(graph.before);
        exec(kNodes);
        if (!graph.after.empty()) exec(graph.after);
    }

    storage::sqlite::Connection& conn() { return db_.conn(); }
    db::Database& db() { return db_; }

    Result<Rows> run(std::string_view query) {
        return copied_rows(execute_cypher(conn(), query, nullptr, ExecContext{},
                                          {&db_.parse_cache(), &db_.plan_cache(), &db_.index_generation()}));
    }
    // Runs a write that must succeed.
    void exec(std::string_view query) {
        const Result<Rows> done = run(query);
        if (!done.ok()) throw std::runtime_error(std::string(query) + ": " + done.error().message());
    }

    std::string plan(std::string_view query) {
        Result<Rows> explained = run("EXPLAIN " + std::string(query));
        EXPECT_TRUE(explained.ok()) << query << ": " << error_text(explained);
        return explained.ok() ? *explained->front().get("plan")->if_string() : std::string();
    }

  private:
    db::Database db_ = take(db::Database::open_memory());
};

// Each query against its twin on `graph`: the same rows in the same order, or the same error; returns how many
// gave at least two rows (on every graph here all but the count without keys and the failing query), so queries
// that found nothing cannot pass unnoticed.
std::size_t compare_all(Graph& graph) {
    std::size_t grouped = 0;
    for (const QueryCase& query : kQueries) {
        const std::string text = std::string(query.match) + " RETURN " + std::string(query.returned);
        const std::string twin = std::string(query.match) + " WITH p, 0 AS z RETURN " + std::string(query.returned);
        SCOPED_TRACE(text);
        const Result<Rows> got = graph.run(text);
        const Result<Rows> want = graph.run(twin);
        EXPECT_EQ(got.ok(), !query.fails) << error_text(got);
        EXPECT_EQ(want.ok(), !query.fails) << error_text(want);
        if (got.ok() != want.ok()) continue;
        if (!got.ok()) {
            EXPECT_EQ(got.error().kind(), want.error().kind());
            EXPECT_EQ(got.error().message(), want.error().message());
        } else {
            EXPECT_EQ(*got, *want);
            grouped += got->size() >= 2 ? 1 : 0;
        }
        EXPECT_EQ(graph.plan(text).find("CountByKeys") != std::string::npos, query.is_covered) << graph.plan(text);
        EXPECT_EQ(graph.plan(twin).find("CountByKeys"), std::string::npos) << graph.plan(twin);
    }
    return grouped;
}

TEST(CountByKeys, GivesTheAggregationsRowsInItsOrder) {
    for (const GraphCase& graph_case : kGraphs) {
        SCOPED_TRACE(graph_case.what);
        Graph graph(graph_case);
        EXPECT_EQ(compare_all(graph), std::size(kQueries) - 2);
    }
}

// Inside a write transaction the counts see its own creations and deletions, and after its rollback they no
// longer do.
TEST(CountByKeys, SeesTheOpenTransactionsWrites) {
    Graph graph(kGraphs[1]);
    must(graph.db().begin_write());
    graph.exec("MATCH (n:Person) WHERE n.age = 2 DELETE n");
    graph.exec("CREATE (:Person {city: 7.0}), (:Person {city: 'Oslo'}), (:Person:Admin {city: 8})");
    const Result<Rows> open = graph.run("MATCH (p:Person) RETURN p.city AS c, count(*) AS n");
    ASSERT_TRUE(open.ok()) << error_text(open);
    EXPECT_EQ(compare_all(graph), std::size(kQueries) - 2);
    must(graph.db().rollback());
    const Result<Rows> closed = graph.run("MATCH (p:Person) RETURN p.city AS c, count(*) AS n");
    ASSERT_TRUE(closed.ok()) << error_text(closed);
    EXPECT_NE(*open, *closed);
    EXPECT_EQ(compare_all(graph), std::size(kQueries) - 2);
}

// The groups themselves, written out for the first graph: in the order of each group's first Person, 7 apart
// from 7.0 and '7', the two NaNs together, the float zeros together (as the first gave it), the missing cities as
// one null group; and the one EXPLAIN line in place of the scan and the aggregation.
TEST(CountByKeys, GroupsAsTheAggregationDoes) {
    Graph graph(kGraphs[0]);
    const std::string query = "MATCH (p:Person) RETURN p.city AS c, count(*) AS n";
    const Result<Rows> rows = graph.run(query);
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    std::vector<std::string> got;
    for (const quillmere::testing::Row& row : *rows) {
        got.push_back(types::debug_string(*row.get("c")) + " " + types::debug_string(*row.get("n")));
    }
    const std::vector<std::string> want = {
        "String(\"Oslo\") I64(2)", "I64(7) I64(2)", "F64(7.0) I64(1)", "String(\"7\") I64(1)", "Null I64(2)",
        "List([I64(1), I64(2)]) I64(2)", "List([I64(1), F64(2.0)]) I64(1)", "F64(NaN) I64(2)", "F64(-0.0) I64(2)"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(graph.plan(query), "Project (est. 8 rows)\n  CountByKeys (p:Person) (keys=1, aggs=1) (est. 8 rows)");
}

// Stored records written by hand, in the store's own form and in the others its reader takes (a key or a text as a
// bin, a variant by its position, a record as a map, labels as a list, a property stored twice), or damaged.
namespace raw {

using Bytes = std::vector<std::uint8_t>;

Bytes str(std::string_view text) {  // shorter than 32 bytes
    Bytes out{static_cast<std::uint8_t>(0xA0 | text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}
Bytes bin(std::string_view bytes) {
    Bytes out{0xC4, static_cast<std::uint8_t>(bytes.size())};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// The stored string value of `text`.
Bytes text(std::string_view text) { return cat({{0x81}, str("String"), str(text)}); }
// A record in the store's own form of a Person with a name and then `entries` (key and value, already written)
// of `count` entries more.
Bytes person(std::uint8_t count, const Bytes& entries) {
    return cat({{0x92}, str("Person"), {static_cast<std::uint8_t>(0x80 | (count + 1))}, str("name"), text("raw"),
                entries});
}

}  // namespace raw

// Persons whose records take every form the reader takes count in the groups the aggregation makes of them: a
// city read as a text in place and one read as a value are one group whichever came first (Lima: the text,
// Tromsø: the value), a text outside ASCII
// included, and a property stored twice counts by its later value.
TEST(CountByKeys, ReadsEveryStoredFormAsTheAggregationDoes) {
    using raw::cat;
    using raw::str;
    using raw::text;
    struct Case {
        std::string_view what;
        raw::Bytes record;
    };
    const std::string_view tromso = "Troms\xC3\xB8";
    const Case kRecords[] = {
        {"the store's own form", raw::person(1, cat({str("city"), text("Lima")}))},
        {"a key as a bin", raw::person(1, cat({raw::bin("city"), text("Lima")}))},
        {"the text as a bin", raw::person(1, cat({str("city"), {0x81}, str("String"), raw::bin("Lima")}))},
        {"the variant by its position", raw::person(1, cat({str("city"), {0x81, 0x04}, str("Lima")}))},
        {"stored twice", raw::person(2, cat({str("city"), {0x81}, str("I64"), {0x07}, str("city"), text("Lima")}))},
        {"the record as a map",
         cat({{0x82}, str("labels"), str("Person"), str("properties"), {0x81}, str("city"), text(tromso)})},
        {"labels as a list", cat({{0x92, 0x91}, str("Person"), {0x81}, str("city"), text(tromso)})},
        {"outside ASCII", raw::person(1, cat({str("city"), text(tromso)}))},
    };
    Graph graph(kGraphs[0]);
    std::uint64_t id = 1000;
    for (const Case& c : kRecords) graph.put_person(id++, c.record);
    EXPECT_EQ(compare_all(graph), std::size(kQueries) - 2);
    const Result<Rows> rows = graph.run("MATCH (p:Person) RETURN p.city AS c, count(*) AS n");
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    std::vector<std::string> got;
    for (const quillmere::testing::Row& row : *rows) {
        if (row.get("c")->if_string() != nullptr && row.get("c")->if_string()->size() > 1) {
            got.push_back(types::debug_string(*row.get("c")) + " " + types::debug_string(*row.get("n")));
        }
    }
    const std::vector<std::string> want = {"String(\"Oslo\") I64(2)", "String(\"Lima\") I64(5)",
                                           "String(\"Troms\xC3\xB8\") I64(3)"};
    EXPECT_EQ(got, want);
}

// A damaged record fails the count with the error the aggregation reports for it, wherever the damage sits: in a
// key or a text the keys read or not, or at the record's end, in a value read or passed over.
TEST(CountByKeys, ADamagedRecordFailsAsTheAggregationFails) {
    using raw::cat;
    using raw::str;
    using raw::text;
    struct Case {
        std::string_view what;
        raw::Bytes record;
        std::string_view error;
    };
    const raw::Bytes whole = raw::person(1, cat({str("city"), text("Lima")}));
    const Case kRecords[] = {
        {"a key not UTF-8", raw::person(1, cat({str("\xFF\xFE"), text("x")})),
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"a city not UTF-8", raw::person(1, cat({str("city"), {0x81}, str("String"), str("\xC3")})),
         "string found to be invalid utf8: incomplete utf-8 byte sequence from index 0"},
        {"an unknown variant", raw::person(1, cat({str("city"), {0x81}, str("Strung"), str("Lima")})),
         "unknown variant `Strung`"},
        {"cut short", raw::Bytes(whole.begin(), whole.end() - 2), "unexpected end of file"},
        {"cut short in a value passed over",
         raw::person(2, cat({str("city"), text("Lima"), str("age"), {0x81}, str("F64"), {0xCB, 0x40, 0x45, 0x00}})),
         "failed to fill whole buffer"},
    };
    for (const Case& c : kRecords) {
        SCOPED_TRACE(c.what);
        Graph graph(kGraphs[0]);
        graph.put_person(1000, c.record);
        const std::string_view query = "MATCH (p:Person) RETURN p.city AS c, count(*) AS n";
        const Result<Rows> got = graph.run(query);
        const Result<Rows> want = graph.run("MATCH (p:Person) WITH p, 0 AS z RETURN p.city AS c, count(*) AS n");
        ASSERT_FALSE(got.ok());
        ASSERT_FALSE(want.ok());
        EXPECT_EQ(got.error().kind(), types::ErrorKind::Serialization);
        EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
        EXPECT_EQ(got.error().message(), want.error().message());
    }
}

// A property nested about as deep as the record reader allows is read, or refused, as the aggregation reads or
// refuses it, whether the keys read it (each list a level) or pass over it (each list and each value's variant map
// a level).
TEST(CountByKeys, NestingAtTheReadersLimitAsTheAggregation) {
    struct Case {
        std::string_view key;
        std::size_t least;  // lists nested, from
        std::size_t most;   // to
    };
    const Case kCases[] = {{"city", 1018, 1026}, {"deep", 506, 514}};
    for (const Case& c : kCases) {
        std::size_t read = 0;
        std::size_t refused = 0;
        for (std::size_t lists = c.least; lists <= c.most; ++lists) {
            SCOPED_TRACE(std::string(c.key) + " nested " + std::to_string(lists));
            // [[...[]...]]: each list a value in the list around it.
            raw::Bytes value;
            for (std::size_t level = 0; level < lists; ++level) {
                value = raw::cat({{0x81}, raw::str("List"), level == 0 ? raw::Bytes{0x90} : raw::cat({{0x91}, value})});
            }
            Graph graph(kGraphs[0]);
            graph.put_person(1000, raw::person(1, raw::cat({raw::str(c.key), value})));
            const Result<Rows> got = graph.run("MATCH (p:Person) RETURN p.city AS c, count(*) AS n");
            const Result<Rows> want = graph.run("MATCH (p:Person) WITH p, 0 AS z RETURN p.city AS c, count(*) AS n");
            ASSERT_EQ(got.ok(), want.ok()) << error_text(got) << " / " << error_text(want);
            if (got.ok()) {
                EXPECT_EQ(*got, *want);
                ++read;
            } else {
                EXPECT_EQ(got.error().message(), want.error().message());
                EXPECT_NE(got.error().message().find("depth limit exceeded"), std::string::npos);
                ++refused;
            }
        }
        // Both sides of the limit.
        EXPECT_GE(read, 2U) << c.key;
        EXPECT_GE(refused, 2U) << c.key;
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
