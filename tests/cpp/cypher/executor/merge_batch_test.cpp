// MERGE over many rows in one statement against the same rows merged one statement each on the general path:
// every table of the file (node rows, index entries, full-text rows, id and label counters) ends byte for byte
// the same, whichever way the statement creates its nodes and applies its ON CREATE items; a failed statement
// leaves every table as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "db/database.h"
#include "storage/fts/fts.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor {
namespace {

using quillmere::testing::expect_error;
using quillmere::testing::must;
using quillmere::testing::take;
using storage::sqlite::Statement;
using types::PropertyMap;
using types::Value;

// Every table of the file but SQLite's own, each row as the SQL literals of its columns, in order.
std::string dump_tables(storage::sqlite::Connection& conn) {
    std::vector<std::string> tables;
    Statement names = take(conn.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    while (take(names.step())) tables.emplace_back(take(names.column_text(0)));
    std::string out;
    for (const std::string& table : tables) {
        Statement columns = take(conn.prepare("SELECT name FROM pragma_table_info(?1)"));
        must(columns.bind_text(1, table));
        std::string row_text;
        while (take(columns.step())) {
            if (!row_text.empty()) row_text += " || ',' || ";
            row_text += "quote(\"" + std::string(take(columns.column_text(0))) + "\")";
        }
        out += table + ":\n";
        Statement rows = take(conn.prepare("SELECT " + row_text + " FROM \"" + table + "\" ORDER BY 1"));
        while (take(rows.step())) out += "  " + std::string(take(rows.column_text(0))) + "\n";
    }
    return out;
}

// A file with persons 1..6 (c = 0), an index on :Person(id) and a full-text index on :Person(name).
db::Database seeded() {
    db::Database db = take(db::Database::open_memory());
    take(db.execute_with_params("UNWIND range(1, 6) AS i CREATE (:Person {id: i, c: 0, name: 'p' + toString(i)})",
                                nullptr));
    must(db.begin_write());
    must(db.create_index("Person", "id"));
    must(storage::fts::create_fulltext_index_impl(db.conn(), "Person", "name",
                                                  storage::fts::FtsTokenizerKind::Trigram));
    must(db.commit());
    return db;
}

// Existing and new ids, a new one twice (its second row finds what the first created), shuffled.
constexpr std::int64_t kIds[] = {5, 7, 2, 7, 9, 5, 8, 1};

PropertyMap row_params(std::int64_t id) {
    PropertyMap params;
    params.insert_or_assign("id", Value(id));
    params.insert_or_assign("name", Value(std::string("n").append(std::to_string(id))));
    return params;
}

PropertyMap batch_params() {
    types::List rows;
    for (const std::int64_t id : kIds) rows.emplace_back(row_params(id));
    PropertyMap params;
    params.insert_or_assign("rows", Value(std::move(rows)));
    return params;
}

TEST(MergeBatch, ManyRowsInOneStatementLeaveTheTablesRowByRowStatementsLeave) {
    // The reference: one statement per row, returning its node, with ON CREATE items that read the node.
    db::Database reference = seeded();
    for (const std::int64_t id : kIds) {
        const PropertyMap params = row_params(id);
        take(reference.execute_with_params("MERGE (p:Person {id: $id}) ON CREATE SET p.c = coalesce(p.c, 0) + 1, "
                                           "p.name = $name ON MATCH SET p.c = p.c + 1 RETURN p.id",
                                           &params));
    }
    const std::string expected = dump_tables(reference.conn());
    // Later statements draw the ids that follow.
    constexpr const char* kLater = "CREATE (:Person {id: 100})";
    take(reference.execute_with_params(kLater, nullptr));
    const std::string expected_later = dump_tables(reference.conn());

    struct Case {
        const char* query;
    };
    const Case cases[] = {
        // Nothing above the MERGE, ON CREATE items computed from the row alone.
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1"},
        // The same items with rows read above the MERGE.
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1 RETURN count(p) AS n"},
        // Nothing above the MERGE, ON CREATE items reading the new node.
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = coalesce(p.c, 0) + 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1"},
        // A key set to null and set again, in item order.
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.name = null, p.c = 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1"},
    };
    const PropertyMap params = batch_params();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        db::Database db = seeded();
        take(db.execute_with_params(c.query, &params));
        EXPECT_EQ(dump_tables(db.conn()), expected);
        take(db.execute_with_params(kLater, nullptr));
        EXPECT_EQ(dump_tables(db.conn()), expected_later);
    }
}

TEST(MergeBatch, FailedStatementLeavesEveryTableAsItWas) {
    struct Case {
        const char* query;
    };
    // Each fails at its last row, after creating nodes for the rows before it.
    const Case cases[] = {
        {"UNWIND $rows + [{id: null}] AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = 1 "
         "ON MATCH SET p.c = p.c + 1"},
        {"UNWIND $rows + [{id: null}] AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = coalesce(p.c, 0) + 1 "
         "ON MATCH SET p.c = p.c + 1"},
    };
    const PropertyMap params = batch_params();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        db::Database db = seeded();
        const std::string before = dump_tables(db.conn());
        expect_error(db.execute_with_params(c.query, &params), types::ErrorKind::Query,
                     "SemanticError(MergeReadOwnWrites) at semantic analysis: MERGE with null property value");
        EXPECT_EQ(dump_tables(db.conn()), before);
    }
}

// Ids and names for a long statement: more rows than one write of held nodes takes, existing ids among them,
// every new one more than once (also far apart, so a row finds what rows long before it created), and strings of
// one letter repeated among the integers.
std::vector<Value> long_ids() {
    std::vector<Value> ids;
    for (std::int64_t row = 0; row < 300; ++row) {
        const std::int64_t id = (row * 37) % 140 + 1;
        if (row % 5 == 0) {
            ids.emplace_back(std::string(static_cast<std::size_t>(id % 4 + 1), 'k'));
        } else {
            ids.emplace_back(id);
        }
    }
    return ids;
}

PropertyMap long_params(const std::vector<Value>& ids, bool ends_with_null) {
    types::List rows;
    for (const Value& id : ids) {
        PropertyMap row;
        row.insert_or_assign("id", id);
        row.insert_or_assign("name", Value(std::string("n")));
        rows.emplace_back(std::move(row));
    }
    if (ends_with_null) {
        PropertyMap row;
        row.insert_or_assign("id", Value());
        rows.emplace_back(std::move(row));
    }
    PropertyMap params;
    params.insert_or_assign("rows", Value(std::move(rows)));
    return params;
}

TEST(MergeBatch, LongStatementFindsWhatItsEarlierRowsCreatedAndFailsWhole) {
    const std::vector<Value> ids = long_ids();
    db::Database reference = seeded();
    for (const Value& id : ids) {
        PropertyMap params;
        params.insert_or_assign("id", id);
        take(reference.execute_with_params(
            "MERGE (p:Person {id: $id}) ON CREATE SET p.c = 1, p.name = 'n' ON MATCH SET p.c = p.c + 1 RETURN p.id",
            &params));
    }
    const std::string expected = dump_tables(reference.conn());

    struct Case {
        const char* query;
    };
    const Case cases[] = {
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1"},
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = coalesce(p.c, 0) + 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1"},
        {"UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = 1, p.name = r.name "
         "ON MATCH SET p.c = p.c + 1 RETURN count(p) AS n"},
    };
    const PropertyMap params = long_params(ids, false);
    const PropertyMap failing = long_params(ids, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        db::Database db = seeded();
        const std::string before = dump_tables(db.conn());
        expect_error(db.execute_with_params(c.query, &failing), types::ErrorKind::Query,
                     "SemanticError(MergeReadOwnWrites) at semantic analysis: MERGE with null property value");
        EXPECT_EQ(dump_tables(db.conn()), before);
        take(db.execute_with_params(c.query, &params));
        EXPECT_EQ(dump_tables(db.conn()), expected);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
