// The direct ingest path for batches: one random batch loaded both ways (directly and through the equivalent
// UNWIND queries) into two files that must then hold the same rows byte for byte; ids, counters and sequence
// numbers; a relationship whose end is missing, refused before anything is written; parallel relationships; the
// failure on a value that cannot be stored; and each adjacency row written once per batch.
#include "common/result_rows.h"
#include "db/batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/db_test_util.h"
#include "common/hex.h"
#include "db/database.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::db {

using quillmere::testing::copied_rows;
namespace {

using testing::TempDir;
using testing::must;
using testing::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;

Database open_file(const std::string& path) { return take(Database::open_with_config(path, Config{})); }

// Every row of every table of the file, as "table: column bytes | column bytes ...", sorted.
std::vector<std::string> all_rows(const std::string& path) {
    storage::sqlite::Connection conn = testing::raw_open(path);
    sqlite3* raw = conn.handle();
    std::vector<std::string> tables;
    {
        storage::sqlite::Statement list =
            take(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        while (take(list.step())) tables.emplace_back(take(list.column_text(0)));
    }
    std::vector<std::string> rows;
    for (const std::string& table : tables) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT * FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot read " << table;
            continue;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row = table + ":";
            for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
                const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
                const int size = sqlite3_column_bytes(stmt, col);
                row.append(" ").append(std::to_string(sqlite3_column_type(stmt, col))).append("/");
                row.append(test_support::hex(std::vector<std::uint8_t>(bytes, bytes + size)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

PropertyMap props(std::initializer_list<PropertyMap::Entry> entries) { return PropertyMap(entries); }

// Three people, one KNOWS between the first two; on Person a property index, a composite index, a full-text
// index and one over two properties; indexes of another label that the batch must leave alone.
void seed(Database& db) {
    take(db.execute_with_params(
        "CREATE (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}), (c:Person {name: 'Cy'}), "
        "(a)-[:KNOWS {since: 2020}]->(b)",
        nullptr));
    must(db.begin_write());
    must(db.create_index("Person", "age"));
    const std::string name_and_age[] = {"name", "age"};
    must(db.create_composite_index("Person", name_and_age));
    must(db.create_fulltext_index("Person", "name"));
    const std::string city_and_motto[] = {"city", "motto"};
    must(db.create_fulltext_index_word_multi("Person", city_and_motto));
    must(db.create_index("Robot", "name"));
    must(db.create_fulltext_index("Robot", "name"));
    must(db.commit());
}

// A random batch: node maps over name, age, tags and an odd key (some left out, some null), and relationships
// among the seeded and new nodes, self-loops, repeated pairs and one hub most of them reach.
struct RandomBatch {
    std::vector<PropertyMap> nodes;
    std::vector<EdgeRow> edges;
};

RandomBatch random_batch(std::uint32_t seed_value) {
    std::mt19937 rng(seed_value);
    const auto pick = [&rng](int below) { return static_cast<int>(rng() % static_cast<unsigned>(below)); };
    RandomBatch batch;
    for (int at = 0; at < 60; ++at) {
        PropertyMap node;
        node.insert_or_assign("name", Value(std::string("p").append(std::to_string(pick(1000))).append(pick(2) ? " graph" : "")));
        if (pick(3) > 0) node.insert_or_assign("age", pick(4) == 0 ? Value() : Value(std::int64_t{pick(90)}));
        if (pick(2) == 0) node.insert_or_assign("tags", Value(types::List{Value("x"), Value(pick(2) == 0)}));
        // SET n = p stores any key and any value, a map included.
        if (pick(10) == 0) node.insert_or_assign("odd key", Value(PropertyMap({{"m", Value(1)}})));
        // Either, both or neither of the two texts of the two-property full-text index; a number is no text.
        if (pick(2) == 0) node.insert_or_assign("city", Value("town " + std::to_string(pick(5))));
        if (pick(3) == 0) node.insert_or_assign("motto", pick(4) == 0 ? Value(std::int64_t{7}) : Value("carpe diem"));
        batch.nodes.push_back(std::move(node));
    }
    // Seeded ids are 1..3, the batch's 4..63.
    for (int at = 0; at < 400; ++at) {
        const auto any_id = [&]() -> std::uint64_t {
            return pick(3) == 0 ? 7 : static_cast<std::uint64_t>(1 + pick(63));  // 7 is the hub
        };
        EdgeRow edge{NodeId(any_id()), NodeId(any_id()), {}};
        if (pick(2) == 0) edge.properties.insert_or_assign("since", Value(std::int64_t{2000 + pick(25)}));
        if (pick(5) == 0) edge.properties.insert_or_assign("note", pick(2) == 0 ? Value() : Value("n"));
        batch.edges.push_back(std::move(edge));
    }
    return batch;
}

types::PropertyMap rows_param(types::List rows) {
    types::PropertyMap params;
    params.insert_or_assign("rows", Value(std::move(rows)));
    return params;
}

// The two queries the batch path stands for.
constexpr const char* kNodeQuery = "UNWIND $rows AS p CREATE (n:Person) SET n = p RETURN id(n) AS id";
constexpr const char* kEdgeQuery =
    "UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d "
    "CREATE (a)-[r:KNOWS]->(b) SET r = row.p";

// The new nodes' ids and the outcome of the relationships ("ok" or the error's text). The transaction is
// committed either way, so that what a failure leaves behind is compared too.
struct Loaded {
    std::vector<std::int64_t> ids;
    std::string edges_outcome;
};

std::string outcome(const Status& status) { return status.ok() ? "ok" : status.error().message(); }

Loaded load_by_query(Database& db, const RandomBatch& batch) {
    types::List node_rows;
    for (const PropertyMap& node : batch.nodes) node_rows.emplace_back(node);
    types::List edge_rows;
    for (const EdgeRow& edge : batch.edges) {
        PropertyMap row;
        row.insert_or_assign("s", Value(static_cast<std::int64_t>(edge.src.value)));
        row.insert_or_assign("d", Value(static_cast<std::int64_t>(edge.dst.value)));
        row.insert_or_assign("p", Value(edge.properties));
        edge_rows.emplace_back(std::move(row));
    }
    must(db.begin_write());
    const PropertyMap node_params = rows_param(std::move(node_rows));
    Loaded loaded;
    for (const quillmere::testing::Row& row : take(copied_rows(db.execute_with_params(kNodeQuery, &node_params)))) {
        loaded.ids.push_back(*row.get("id")->if_i64());
    }
    const PropertyMap edge_params = rows_param(std::move(edge_rows));
    const Result<std::vector<quillmere::testing::Row>> edges =
        copied_rows(db.execute_with_params(kEdgeQuery, &edge_params));
    loaded.edges_outcome = edges.ok() ? "ok" : edges.error().message();
    must(db.commit());
    return loaded;
}

Loaded load_directly(Database& db, const RandomBatch& batch) {
    must(db.begin_write());
    Loaded loaded;
    // As the binding runs them: each batch one atomic statement, as each query is.
    loaded.ids = take(db.atomic_statement([&] { return batch_create_nodes(db, "Person", batch.nodes); }));
    loaded.edges_outcome =
        outcome(db.atomic_statement([&] { return batch_create_edges(db, "KNOWS", batch.edges); }));
    must(db.commit());
    return loaded;
}

TEST(BatchIngest, StoresWhatTheQueriesStoreByteForByte) {
    struct Case {
        std::uint32_t seed;
        bool has_unstorable_value;  // one relationship's map holds a map: both ways fail alike, part-way
    };
    const Case cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        TempDir dir;
        const std::string by_query = dir.file("query.db");
        const std::string direct = dir.file("direct.db");
        RandomBatch batch = random_batch(c.seed);
        if (c.has_unstorable_value) {
            batch.edges[batch.edges.size() / 2] = {NodeId(1), NodeId(2), props({{"m", Value(props({}))}})};
        }
        Loaded want;
        Loaded got;
        {
            Database db = open_file(by_query);
            seed(db);
            want = load_by_query(db, batch);
        }
        {
            Database db = open_file(direct);
            seed(db);
            got = load_directly(db, batch);
        }
        EXPECT_EQ(got.ids, want.ids);
        ASSERT_EQ(got.ids.size(), batch.nodes.size());
        EXPECT_EQ(got.ids.front(), 4);
        EXPECT_EQ(got.edges_outcome, want.edges_outcome);
        EXPECT_EQ(got.edges_outcome == "ok", !c.has_unstorable_value);
        const std::vector<std::string> got_rows = all_rows(direct);
        EXPECT_EQ(got_rows, all_rows(by_query));
        // The comparison covers what it should: the hub's rows, the full-text and index tables.
        const auto has_row_of = [&](std::string_view table) {
            return std::any_of(got_rows.begin(), got_rows.end(),
                               [&](const std::string& row) { return row.starts_with(table); });
        };
        EXPECT_TRUE(has_row_of("adj_in:"));
        EXPECT_TRUE(has_row_of("edge_props:"));
        EXPECT_TRUE(has_row_of("node_idx$Person$age:"));
        EXPECT_TRUE(has_row_of("node_idx$Person$name$age:"));
        // Only the batch's nodes have a city or a motto.
        EXPECT_TRUE(std::any_of(got_rows.begin(), got_rows.end(), [](const std::string& row) {
            return row.starts_with("node_fts_multi_Person_") && row.find("_content:") != std::string::npos;
        }));
    }
}

// A seeded in-memory database inside an open write transaction.
Database seeded_in_write() {
    Database db = take(Database::open_memory());
    take(db.execute_with_params("CREATE (:Person {name: 'Ann'}), (:Person {name: 'Bob'})", nullptr));
    must(db.begin_write());
    return db;
}

TEST(BatchIngest, EdgesFollowTheRowsWithTheirOwnSequenceNumbers) {
    Database db = seeded_in_write();
    take(db.execute_with_params("MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) CREATE (a)-[:KNOWS {since: 2020}]->(b)",
                                nullptr));
    const std::vector<EdgeRow> rows{
        {NodeId(1), NodeId(2), props({{"since", Value(2021)}})},
        {NodeId(1), NodeId(2), props({{"since", Value(2022)}, {"gone", Value()}})},
        {NodeId(2), NodeId(2), {}},
    };
    must(batch_create_edges(db, "KNOWS", rows));
    const auto stored = take(storage::edge::get_all_edge_props(db.conn(), NodeId(1), NodeId(2), "KNOWS"));
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], (storage::edge::SequencedProperties{0, props({{"since", Value(2020)}})}));
    EXPECT_EQ(stored[1], (storage::edge::SequencedProperties{1, props({{"since", Value(2021)}})}));
    EXPECT_EQ(stored[2], (storage::edge::SequencedProperties{2, props({{"since", Value(2022)}})}));
    EXPECT_EQ(take(storage::edge::get_all_edge_props(db.conn(), NodeId(2), NodeId(2), "KNOWS")),
              (std::vector<storage::edge::SequencedProperties>{{3, {}}}));
    EXPECT_EQ(take(stats::get_edge_type_count(db.conn(), "KNOWS")), 4u);
    EXPECT_EQ(take(storage::edge::get_neighbors(db.conn(), NodeId(2), "KNOWS",
                                                storage::edge::RelDirection::Incoming)),
              (std::vector<NodeId>{NodeId(1), NodeId(2)}));
    // The next relationship made by a query takes the next number.
    take(db.execute_with_params("MATCH (a {name: 'Bob'}), (b {name: 'Ann'}) CREATE (a)-[:KNOWS]->(b)", nullptr));
    EXPECT_EQ(take(storage::edge::get_all_edge_props(db.conn(), NodeId(2), NodeId(1), "KNOWS")),
              (std::vector<storage::edge::SequencedProperties>{{4, {}}}));
}

TEST(BatchIngest, AMissingEndFailsBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<EdgeRow> rows;
        std::string error;
    };
    const std::string nothing = "; nothing of the batch was written";
    const Case cases[] = {
        {"missing source", {{NodeId(1), NodeId(2), {}}, {NodeId(999), NodeId(1), props({{"w", Value(1)}})}},
         "node not found: NodeId(999)\n  hint: the source of the relationship at index 1 of the batch" + nothing},
        {"missing destination, after a missing one further on",
         {{NodeId(2), NodeId(0), {}}, {NodeId(5), NodeId(1), {}}},
         "node not found: NodeId(0)\n  hint: the destination of the relationship at index 0 of the batch" + nothing},
        {"an id past the integer range", {{NodeId(1), NodeId(1), {}}, {NodeId(1), NodeId(1ULL << 63), {}}},
         "node not found: NodeId(9223372036854775808)\n  hint: the destination of the relationship at index 1 of "
         "the batch" + nothing},
        // the ends are looked up before the values are checked
        {"missing end and an unstorable value",
         {{NodeId(1), NodeId(2), props({{"m", Value(props({}))}})}, {NodeId(3), NodeId(4), {}}},
         "node not found: NodeId(4)\n  hint: the destination of the relationship at index 1 of the batch" + nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("graph.db");
        Database db = open_file(path);
        seed(db);
        const std::vector<std::string> before = all_rows(path);
        must(db.begin_write());
        const Status refused = batch_create_edges(db, "KNOWS", c.rows);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), types::ErrorKind::NodeNotFound);
        EXPECT_EQ(refused.error().message(), c.error);
        must(db.commit());
        EXPECT_EQ(all_rows(path), before);
    }
}

// A transaction remembers the ends its batches found stored; an end that a later statement deleted, or whose
// creation was undone with its statement, is missing all the same.
TEST(BatchIngest, AnEndGoneSinceAnEarlierBatchOfTheTransactionIsMissing) {
    const std::vector<EdgeRow> to_new_node{{NodeId(2), NodeId(3), {}}};
    constexpr const char* kCreateNode = "CREATE (:Person {name: 'Cy'})";  // node 3
    struct Case {
        const char* name;
        std::function<void(Database&)> come_and_go;  // node 3 is created, found by a batch, and gone
    };
    const Case cases[] = {
        {"deleted by a later statement",
         [&](Database& db) {
             take(db.execute_with_params(kCreateNode, nullptr));
             must(batch_create_edges(db, "KNOWS", to_new_node));
             take(db.execute_with_params("MATCH (n) WHERE id(n) = 3 DETACH DELETE n", nullptr));
         }},
        {"created by a statement that was undone",
         [&](Database& db) {
             const Status undone = db.atomic_statement([&]() -> Status {
                 QM_TRY(testing::as_status(db.execute_with_params(kCreateNode, nullptr)));
                 QM_TRY(batch_create_edges(db, "KNOWS", to_new_node));
                 return types::GraphError::transaction("the statement fails");
             });
             ASSERT_FALSE(undone.ok());
             EXPECT_EQ(undone.error().message(), "transaction error: the statement fails");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db = seeded_in_write();  // nodes 1 and 2
        c.come_and_go(db);
        const std::vector<EdgeRow> rows{{NodeId(1), NodeId(2), {}}, {NodeId(1), NodeId(3), {}}};
        const Status refused = batch_create_edges(db, "KNOWS", rows);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), types::ErrorKind::NodeNotFound);
        EXPECT_EQ(refused.error().message(),
                  "node not found: NodeId(3)\n  hint: the destination of the relationship at index 1 of the batch; "
                  "nothing of the batch was written");
        EXPECT_EQ(
            take(storage::edge::get_neighbors(db.conn(), NodeId(1), "KNOWS", cypher::ast::RelDirection::Outgoing)),
            std::vector<NodeId>{});
    }
}

TEST(BatchIngest, NodesTakeConsecutiveIdsKeepKeysAsGivenAndCountOnce) {
    Database db = seeded_in_write();
    const std::vector<PropertyMap> rows{props({{"name", Value("Cy")}, {"odd key", Value(1)}}),
                                        props({{"name", Value("Di")}, {"m", Value(props({{"a", Value(1)}}))}}),
                                        props({{"gone", Value()}})};
    EXPECT_EQ(take(batch_create_nodes(db, "Person", rows)), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(take(storage::node::get_node(db.conn(), NodeId(3))).properties,
              props({{"name", Value("Cy")}, {"odd key", Value(1)}}));
    EXPECT_EQ(take(storage::node::get_node(db.conn(), NodeId(4))).properties, rows[1]);
    EXPECT_EQ(take(storage::node::get_node(db.conn(), NodeId(5))).properties, PropertyMap{});
    EXPECT_EQ(take(stats::get_label_count(db.conn(), "Person")), 5u);
    EXPECT_EQ(take(batch_create_nodes(db, "Person", {})), std::vector<std::int64_t>{});
    const auto next = take(copied_rows(db.execute_with_params("CREATE (n:Person) RETURN id(n) AS id", nullptr)));
    EXPECT_EQ(*next.at(0).get("id"), Value(6));
}

TEST(BatchIngest, AValueThatCannotBeStoredFailsAfterEveryEdgeIsCreated) {
    Database db = seeded_in_write();
    const std::vector<EdgeRow> rows{
        {NodeId(1), NodeId(2), props({{"w", Value(1)}})},
        {NodeId(2), NodeId(1), props({{"w", Value(types::List{Value(types::List{Value(props({}))})})}})},
        {NodeId(1), NodeId(1), props({{"w", Value(3)}})},
    };
    const Status failed = batch_create_edges(db, "R", rows);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be stored as "
              "properties");
    ASSERT_NE(failed.error().query_error(), nullptr);
    EXPECT_EQ(failed.error().query_error()->code, types::QueryErrorCode::InvalidPropertyType);
    EXPECT_EQ(take(storage::edge::get_edge_properties(db.conn(), NodeId(1), NodeId(2), "R")), props({{"w", Value(1)}}));
    EXPECT_TRUE(take(storage::edge::edge_exists(db.conn(), NodeId(2), NodeId(1), "R")));
    EXPECT_EQ(take(storage::edge::get_edge_properties(db.conn(), NodeId(1), NodeId(1), "R")), PropertyMap{});
    EXPECT_EQ(take(stats::get_edge_type_count(db.conn(), "R")), 3u);
}

TEST(BatchIngest, RefusedOutsideAWriteTransaction) {
    struct Case {
        const char* name;
        Status (*run)(Database&);
        std::string error;
    };
    const Case cases[] = {
        {"nodes",
         [](Database& db) -> Status {
             Result<std::vector<std::int64_t>> ids = batch_create_nodes(db, "L", {});
             if (ids.ok()) return ok_status();
             return ids.error();
         },
         "transaction error: batch_create_nodes: requires an active write transaction (state: None)\n"
         "  hint: call begin_write before this operation"},
        {"edges", [](Database& db) { return batch_create_edges(db, "R", {}); },
         "transaction error: batch_create_edges: requires an active write transaction (state: None)\n"
         "  hint: call begin_write before this operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db = take(Database::open_memory());
        const Status refused = c.run(db);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), types::ErrorKind::Transaction);
        EXPECT_EQ(refused.error().message(), c.error);
    }
}

// Counts the writes to the adjacency tables.
class AdjacencyWrites {
  public:
    explicit AdjacencyWrites(storage::sqlite::Connection& conn) : db_(conn.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &AdjacencyWrites::on_done, this);
    }
    ~AdjacencyWrites() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    AdjacencyWrites(const AdjacencyWrites&) = delete;
    AdjacencyWrites& operator=(const AdjacencyWrites&) = delete;
    int count() const { return count_; }

  private:
    static int on_done(unsigned, void* self, void* stmt, void*) {
        const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql.starts_with("INSERT OR REPLACE INTO \"adj_")) ++static_cast<AdjacencyWrites*>(self)->count_;
        return 0;
    }
    sqlite3* db_;
    int count_ = 0;
};

TEST(BatchIngest, WritesEachAdjacencyRowOncePerBatch) {
    Database db = take(Database::open_memory());
    must(db.begin_write());
    std::vector<PropertyMap> nodes(201);
    take(batch_create_nodes(db, "N", nodes));
    // 200 spokes into hub 1, plus 200 parallel ones: one adj_in row for the hub, one adj_out row per spoke.
    std::vector<EdgeRow> edges;
    for (std::uint64_t spoke = 2; spoke <= 201; ++spoke) {
        edges.push_back({NodeId(spoke), NodeId(1), {}});
        edges.push_back({NodeId(spoke), NodeId(1), {}});
    }
    // The transaction holds the rows' changes and writes each row at commit: counted through the commit.
    AdjacencyWrites writes(db.conn());
    must(batch_create_edges(db, "R", edges));
    must(db.commit());
    EXPECT_EQ(writes.count(), 201);
    const std::vector<NodeId> spokes =
        take(storage::edge::get_neighbors(db.conn(), NodeId(1), "R", storage::edge::RelDirection::Incoming));
    EXPECT_EQ(spokes.size(), 200u);
    EXPECT_EQ(take(stats::get_edge_type_count(db.conn(), "R")), 400u);
}

}  // namespace
}  // namespace quillmere::db
