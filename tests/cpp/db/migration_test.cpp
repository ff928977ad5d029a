// Schema versions 1 and 2 brought to version 3, and migrations that fail leaving the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "common/db_test_util.h"
#include "common/hex.h"
#include "schema/schema.h"
#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "types/value.h"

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
    // Ids are padded to 16 hex digits, so each fills eight bytes with the high byte first. The
    // arguments must not be negative, since a minus sign would break the blob literal built from
    // this text.
    std::string hex = fmt::format("{:016x}{:016x}", src, dst);
    for (const unsigned char c : type) hex += fmt::format("{:02x}", c);
    // The zero byte ends the type name, whose length is not stored. A KNOWS key is 8 + 8 + 5 + 1 +
    // 8 = 30 bytes, and an empty type gives the shortest key, 25 bytes.
    return hex + fmt::format("00{:016x}", seq);
}

// Writes the version-2 tables to a new file at `path`, then runs `rows_sql` on it.
void write_v2_file(const std::string& path, const std::string& rows_sql) {
    // kV2Tables holds no schema_version row, so rows_sql has to insert the one its test wants. The
    // connection is local and gone on return, before the caller opens the file as a database.
    storage::sqlite::Connection conn = raw_open(path);
    testing::must(conn.execute_batch(kV2Tables));
    testing::must(conn.execute_batch(rows_sql));
}

// Reads the counter through the stats module rather than comparing metadata blobs, so the
// migration has to write it in the form that module reads.
std::uint64_t edge_type_count(storage::sqlite::Connection& conn, const std::string& type) {
    return take(stats::get_edge_type_count(conn, type));
}

TEST(Migration, Version2GainsEdgeTypeCounters) {
    TempDir dir;
    const std::string path = dir.file("v2.db");
    // KNOWS starts with a stale count of 0x63 = 99 but has two edge rows, so a migration that
    // added to it would give 101. LIKES has a row and no counter, GONE a counter and no row.
    write_v2_file(path, fmt::format(
        "INSERT INTO metadata VALUES ('schema_version', x'0000000000000002');"
        "INSERT INTO metadata VALUES ('stats:edge_type_count:GONE', x'0000000000000009');"
        "INSERT INTO metadata VALUES ('stats:edge_type_count:KNOWS', x'0000000000000063');"
        "INSERT INTO edge_props VALUES (x'{}', x'80'), (x'{}', x'80'), (x'{}', x'80');",
        edge_key_hex(1, 2, "KNOWS", 0), edge_key_hex(1, 2, "KNOWS", 1), edge_key_hex(2, 3, "LIKES", 2)));
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    EXPECT_EQ(read_schema_version(db.conn()), 3u);
    EXPECT_EQ(edge_type_count(db.conn(), "KNOWS"), 2u);  // replaced, not added to
    EXPECT_EQ(edge_type_count(db.conn(), "LIKES"), 1u);
    EXPECT_EQ(edge_type_count(db.conn(), "GONE"), 9u);   // a type without rows keeps its counter
    // The node id counter is not derived from the edges and must come through with its old value,
    // 4.
    EXPECT_EQ(query_int(db.conn(), "SELECT count(*) FROM metadata WHERE key = 'next_node_id' AND value = x'0000000000000004'"), 1);
}

TEST(Migration, VersionOfWrongLengthCountsAsZero) {
    TempDir dir;
    const std::string path = dir.file("short.db");
    // The version blob is two bytes instead of eight. Were it read as 3, the migration would be
    // skipped and the empty type would have no counter. The tables already have the version-2
    // layout, so the steps run from zero must also cope with tables that exist.
    write_v2_file(path, fmt::format(
        "INSERT INTO metadata VALUES ('schema_version', x'0003');"
        "INSERT INTO edge_props VALUES (x'{}', x'80');", edge_key_hex(5, 6, "", 0)));
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    EXPECT_EQ(read_schema_version(db.conn()), 3u);
    EXPECT_EQ(edge_type_count(db.conn(), ""), 1u);  // an empty type is still a type
}

TEST(Migration, MalformedEdgeKeyFailsAndLeavesTheFileAsItWas) {
    struct Case { std::string key_hex; std::string message; };
    // Each key breaks off at a different place: after the two ids (16 bytes), after the type with
    // no zero byte (16 + 5 = 21), and after the zero byte with no sequence number (16 + 1 + 1 =
    // 18).
    const Case cases[] = {
        {"00000000000000010000000000000002", "serialization error (migrate_v2_to_v3): malformed edge_props key (len=16)"},
        {"000000000000000100000000000000024b4e4f5753", "serialization error (migrate_v2_to_v3): malformed edge_props key (len=21)"},
        {"00000000000000010000000000000002ff00", "serialization error (migrate_v2_to_v3): malformed edge_props key (len=18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_hex);
        TempDir dir;
        const std::string path = dir.file("bad.db");
        // A well-formed key of type A sits beside the bad one. In the last two cases it sorts
        // first, as 41 is below 4b and ff, so a scan in key order meets a countable edge before it
        // fails.
        write_v2_file(path, fmt::format(
            "INSERT INTO metadata VALUES ('schema_version', x'0000000000000002');"
            "INSERT INTO edge_props VALUES (x'{}', x'80'), (x'{}', x'80');",
            edge_key_hex(1, 2, "A", 0), c.key_hex));
        Result<db::Database> opened = db::Database::open_with_config(path, Config{});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), c.message);

        // Looks at the file through a raw connection, because opening it as a database would start
        // the migration again.
        storage::sqlite::Connection conn = raw_open(path);
        EXPECT_EQ(read_schema_version(conn), 2u);
        EXPECT_EQ(query_int(conn, "PRAGMA application_id"), 0);  // the header stamp rolled back too
        // No counter may remain, not even for the well-formed A edge.
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata WHERE key LIKE 'stats:%'"), 0);
    }
}

// The copy into nodes_v2 and the table swap happen before the edge keys are read: a failure there must take
// the whole version-1 migration back, leaving no half-filled nodes_v2 and the old nodes table in place.
TEST(Migration, FailedVersion1MigrationLeavesTheOldTables) {
    TempDir dir;
    const std::string path = dir.file("v1-bad.db");
    {
        storage::sqlite::Connection conn = raw_open(path);
        // The version-1 layout: nodes has no label column, and the adjacency tables and id
        // counters do not exist yet. The edge key stops after its two ids, so it passes the node
        // copy and fails in the later step.
        testing::must(conn.execute_batch(R"(
            CREATE TABLE nodes (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
            CREATE TABLE edge_props (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
            CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
            INSERT INTO metadata VALUES ('schema_version', x'0000000000000001');
            INSERT INTO nodes VALUES (x'0000000000000001', x'80');
            INSERT INTO edge_props VALUES (x'00000000000000010000000000000002', x'80');)"));
    }
    Result<db::Database> opened = db::Database::open_with_config(path, Config{});
    ASSERT_FALSE(opened.ok());
    // The error names the step from 2 to 3 although the file began at version 1, which shows that
    // the first step had already run.
    EXPECT_EQ(opened.error().message(), "serialization error (migrate_v2_to_v3): malformed edge_props key (len=16)");

    storage::sqlite::Connection conn = raw_open(path);
    // Still 1, not 2: both steps are undone together, so the file does not stop at the version
    // between them.
    EXPECT_EQ(read_schema_version(conn), 1u);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM pragma_table_info('nodes') WHERE name = 'label'"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM nodes"), 1);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name IN ('nodes_v2', 'idx_nodes_label', "
                              "'adj_out', 'adj_in')"), 0);
    // The one row is schema_version; id counters or edge counts written on the way would raise the
    // number.
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata"), 1);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 0);
}

using test_support::hex;

// Encodes with the storage codec and copies the bytes into a plain vector, so that they can be
// both written as hex and compared with what is read back.
std::vector<std::uint8_t> encoded(const types::NodeRecord& record) {
    storage::encoding::Bytes out;
    testing::must(storage::encoding::encode_node_record(record, out));
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

TEST(Migration, Version1RowsGetTheirLabelColumn) {
    types::NodeRecord two_labels;
    two_labels.labels = {"A", "B"};
    two_labels.properties.insert_or_assign("name", types::Value(std::string("x")));
    // A record that spells out its field names. Its label must be found as well, while the stored
    // bytes stay in this form and are not encoded anew.
    const std::vector<std::uint8_t> map_form = {0x82, 0xA6, 'l', 'a', 'b', 'e', 'l', 's', 0x91, 0xA6, 'P', 'e', 'r',
                                                's', 'o', 'n', 0xAA, 'p', 'r', 'o', 'p', 'e', 'r', 't', 'i', 'e', 's',
                                                0x80};
    struct Row { std::string key_hex; std::vector<std::uint8_t> value; std::string label; };
    // Listed in ascending key order, because the check below walks this array in step with a query
    // ordered by key.
    const Row rows[] = {
        {"0000000000000001", {0xC1, 0x00}, ""},  // not a node record: copied with an empty label
        {"0000000000000002", encoded(two_labels), "A:B"},
        {"0000000000000003", encoded(types::NodeRecord{}), ""},
        {"0000000000000004", map_form, "Person"},
    };

    for (const bool leftover_copy : {false, true}) {
        SCOPED_TRACE(leftover_copy ? "with a half-filled nodes_v2 left by an interrupted copy" : "plain");
        TempDir dir;
        const std::string path = dir.file("v1.db");
        {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch(fmt::format(R"(
                CREATE TABLE nodes (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
                CREATE TABLE edge_props (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
                CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
                INSERT INTO metadata VALUES ('schema_version', x'0000000000000001');
                INSERT INTO edge_props VALUES (x'{}', x'80');)", edge_key_hex(1, 2, "KNOWS", 0))));
            for (const Row& row : rows) {
                testing::must(conn.execute_batch(
                    fmt::format("INSERT INTO nodes VALUES (x'{}', x'{}')", row.key_hex, hex(row.value))));
            }
            if (leftover_copy) {
                // The leftover row has the same key as the first node but another label and value.
                // If the migration kept the table, the copy would collide with that key or leave
                // the stale row in place.
                testing::must(conn.execute_batch(
                    "CREATE TABLE nodes_v2 (key BLOB PRIMARY KEY, label TEXT NOT NULL DEFAULT '', value BLOB NOT "
                    "NULL) WITHOUT ROWID; INSERT INTO nodes_v2 VALUES (x'0000000000000001', 'stale', x'00');"));
            }
        }

        db::Database db = take(db::Database::open_with_config(path, Config{}));
        storage::sqlite::Connection& conn = db.conn();
        EXPECT_EQ(read_schema_version(conn), 3u);
        EXPECT_EQ(take(stats::get_edge_type_count(conn, "KNOWS")), 1u);
        // SQLite's hex() writes capital letters. The keys above contain digits only, so they
        // compare equal as text; a key with a letter in it would have to be written in capitals.
        storage::sqlite::Statement stored = take(conn.prepare("SELECT hex(key), label, value FROM nodes ORDER BY key"));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.key_hex);
            ASSERT_TRUE(take(stored.step()));
            EXPECT_EQ(take(stored.column_text(0)), row.key_hex);
            EXPECT_EQ(take(stored.column_text(1)), row.label);
            const storage::sqlite::Bytes value = take(stored.column_blob(2));
            // Only the label column is new: the value must match byte for byte, even for the row
            // that is no node record.
            EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()), row.value);
        }
        // No row may follow the four expected ones.
        EXPECT_FALSE(take(stored.step()));
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_nodes_label'"), 1);
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'nodes_v2'"), 0);
        // The version-1 file had neither counter, so the migration must have added both.
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata WHERE key IN ('next_node_id', 'next_edge_seq')"), 2);
    }
}

}  // namespace
}  // namespace quillmere::schema
