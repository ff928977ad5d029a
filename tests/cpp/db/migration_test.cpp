// Schema versions 1 and 2 brought to version 3, and migrations that fail leaving the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db_test_util.h"
#include "schema/schema.h"
#include "stats/stats.h"

namespace quillmere::schema {
namespace {

using testing::TempDir;
using testing::query_int;
using testing::query_text;
using testing::raw_open;
using testing::take;

// Version-2 tables as the creation script makes them, metadata at version 2.
constexpr const char* kV2Tables = R"(
    CREATE TABLE nodes (key BLOB PRIMARY KEY, label TEXT NOT NULL DEFAULT '', value BLOB NOT NULL) WITHOUT ROWID;
    CREATE INDEX idx_nodes_label ON nodes(label);
    CREATE TABLE adj_out (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
    CREATE TABLE adj_in (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
    CREATE TABLE edge_props (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
    CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
    INSERT INTO metadata VALUES ('next_node_id', x'0000000000000004');
    INSERT INTO metadata VALUES ('next_edge_seq', x'0000000000000003');
)";

// An edge_props key: source, destination, type, zero byte, sequence number.
std::string edge_key_hex(int src, int dst, const std::string& type, int seq) {
    std::string hex = fmt::format("{:016x}{:016x}", src, dst);
    for (const unsigned char c : type) hex += fmt::format("{:02x}", c);
    return hex + fmt::format("00{:016x}", seq);
}

std::uint64_t edge_type_count(storage::sqlite::Connection& conn, const std::string& type) {
    return take(stats::get_edge_type_count(conn, type));
}

TEST(Migration, Version2GainsEdgeTypeCounters) {
    TempDir dir;
    const std::string path = dir.file("v2.db");
    {
        storage::sqlite::Connection conn = raw_open(path);
        testing::must(conn.execute_batch(kV2Tables));
        testing::must(conn.execute_batch(fmt::format(
            "INSERT INTO metadata VALUES ('schema_version', x'0000000000000002');"
            "INSERT INTO metadata VALUES ('stats:edge_type_count:GONE', x'0000000000000009');"
            "INSERT INTO metadata VALUES ('stats:edge_type_count:KNOWS', x'0000000000000063');"
            "INSERT INTO edge_props VALUES (x'{}', x'80'), (x'{}', x'80'), (x'{}', x'80');",
            edge_key_hex(1, 2, "KNOWS", 0), edge_key_hex(1, 2, "KNOWS", 1), edge_key_hex(2, 3, "LIKES", 2))));
    }
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    EXPECT_EQ(read_schema_version(db.conn()), 3u);
    EXPECT_EQ(edge_type_count(db.conn(), "KNOWS"), 2u);  // replaced, not added to
    EXPECT_EQ(edge_type_count(db.conn(), "LIKES"), 1u);
    EXPECT_EQ(edge_type_count(db.conn(), "GONE"), 9u);   // a type without rows keeps its counter
    EXPECT_EQ(query_int(db.conn(), "SELECT count(*) FROM metadata WHERE key = 'next_node_id' AND value = x'0000000000000004'"), 1);
}

TEST(Migration, VersionOfWrongLengthCountsAsZero) {
    TempDir dir;
    const std::string path = dir.file("short.db");
    {
        storage::sqlite::Connection conn = raw_open(path);
        testing::must(conn.execute_batch(kV2Tables));
        testing::must(conn.execute_batch(fmt::format(
            "INSERT INTO metadata VALUES ('schema_version', x'0003');"
            "INSERT INTO edge_props VALUES (x'{}', x'80');", edge_key_hex(5, 6, "", 0))));
    }
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    EXPECT_EQ(read_schema_version(db.conn()), 3u);
    EXPECT_EQ(edge_type_count(db.conn(), ""), 1u);  // an empty type is still a type
}

TEST(Migration, MalformedEdgeKeyFailsAndLeavesTheFileAsItWas) {
    struct Case { std::string key_hex; std::string message; };
    const Case cases[] = {
        {"00000000000000010000000000000002", "serialization error (migrate_v2_to_v3): malformed edge_props key (len=16)"},
        {"000000000000000100000000000000024b4e4f5753", "serialization error (migrate_v2_to_v3): malformed edge_props key (len=21)"},
        {"00000000000000010000000000000002ff00", "serialization error (migrate_v2_to_v3): malformed edge_props key (len=18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_hex);
        TempDir dir;
        const std::string path = dir.file("bad.db");
        {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch(kV2Tables));
            testing::must(conn.execute_batch(fmt::format(
                "INSERT INTO metadata VALUES ('schema_version', x'0000000000000002');"
                "INSERT INTO edge_props VALUES (x'{}', x'80'), (x'{}', x'80');",
                edge_key_hex(1, 2, "A", 0), c.key_hex)));
        }
        Result<db::Database> opened = db::Database::open_with_config(path, Config{});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), c.message);

        storage::sqlite::Connection conn = raw_open(path);
        EXPECT_EQ(read_schema_version(conn), 2u);
        EXPECT_EQ(query_int(conn, "PRAGMA application_id"), 0);  // the header stamp rolled back too
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata WHERE key LIKE 'stats:%'"), 0);
    }
}

// Version-1 rows are read through a label reader; the stored-record decoder is the real one, this double
// reads "labels:A,B" values and nothing else.
std::optional<std::vector<std::string>> read_test_labels(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const std::string prefix = "labels:";
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    std::vector<std::string> labels;
    std::string rest = text.substr(prefix.size());
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        labels.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return labels;
}

std::string hex_of(const std::string& text) {
    std::string hex;
    for (const unsigned char c : text) hex += fmt::format("{:02x}", c);
    return hex;
}

TEST(Migration, Version1RowsGetTheirLabelColumn) {
    for (const bool leftover_copy : {false, true}) {
        SCOPED_TRACE(leftover_copy ? "with a half-filled nodes_v2 left by an interrupted copy" : "plain");
        TempDir dir;
        const std::string path = dir.file("v1.db");
        storage::sqlite::Connection conn = raw_open(path);
        testing::must(conn.execute_batch(fmt::format(R"(
            CREATE TABLE nodes (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
            CREATE TABLE edge_props (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
            CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
            INSERT INTO metadata VALUES ('schema_version', x'0000000000000001');
            INSERT INTO nodes VALUES (x'0000000000000002', x'{}'), (x'0000000000000001', x'{}'),
                                     (x'0000000000000003', x'{}');
            INSERT INTO edge_props VALUES (x'{}', x'80');)",
            hex_of("labels:A,B"), hex_of("undecodable"), hex_of("labels:"), edge_key_hex(1, 2, "KNOWS", 0))));
        if (leftover_copy) {
            testing::must(conn.execute_batch(
                "CREATE TABLE nodes_v2 (key BLOB PRIMARY KEY, label TEXT NOT NULL DEFAULT '', value BLOB NOT NULL) "
                "WITHOUT ROWID; INSERT INTO nodes_v2 VALUES (x'0000000000000001', 'stale', x'00');"));
        }

        testing::must(conn.execute_batch("BEGIN IMMEDIATE"));
        testing::must(init_schema(conn, read_test_labels));
        testing::must(conn.execute_batch("COMMIT"));

        EXPECT_EQ(read_schema_version(conn), 3u);
        EXPECT_EQ(take(stats::get_edge_type_count(conn, "KNOWS")), 1u);
        struct Row { std::string key_hex; std::string label; std::string value; };
        const Row want[] = {
            {"0000000000000001", "", "undecodable"},
            {"0000000000000002", "A:B", "labels:A,B"},
            {"0000000000000003", "", "labels:"},
        };
        storage::sqlite::Statement rows = take(conn.prepare("SELECT hex(key), label, value FROM nodes ORDER BY key"));
        for (const Row& row : want) {
            ASSERT_TRUE(take(rows.step()));
            EXPECT_EQ(take(rows.column_text(0)), row.key_hex);
            EXPECT_EQ(take(rows.column_text(1)), row.label);
            const storage::sqlite::Bytes value = take(rows.column_blob(2));
            EXPECT_EQ(std::string(value.begin(), value.end()), row.value);
        }
        EXPECT_FALSE(take(rows.step()));
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_nodes_label'"), 1);
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'nodes_v2'"), 0);
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata WHERE key IN ('next_node_id', 'next_edge_seq')"), 2);
    }
}

}  // namespace
}  // namespace quillmere::schema
