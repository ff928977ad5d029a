// Table creation, the version check and the two migrations.
#include "schema/schema.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/be64.h"
#include "types/utf8.h"

namespace quillmere::schema {
namespace {

using storage::sqlite::Connection;
using storage::sqlite::Statement;

// Creates and upgrades the tables of a database file. init_schema runs the creation scripts, whose
// IF NOT EXISTS clauses leave existing tables alone, then adds missing metadata rows, and only
// then reads the stored version to choose the migrations. Creation thus works on a new file and an
// old one alike, and a new file reads as current straight away. Each migration stores its version
// as its last step, and the one from version 1 must run before the one from version 2. is_current
// answers from the same two lists of objects and rows without writing.
constexpr const char* kCreateNodesSql = R"(
        CREATE TABLE IF NOT EXISTS nodes (
            key BLOB PRIMARY KEY,
            label TEXT NOT NULL DEFAULT '',
            value BLOB NOT NULL
        ) WITHOUT ROWID;
)";

// Kept apart from the table script because CREATE TABLE IF NOT EXISTS does not add columns to an
// existing `nodes`; on a table without `label` this statement would fail.
constexpr const char* kCreateLabelIndexSql = R"(
        CREATE INDEX IF NOT EXISTS idx_nodes_label ON nodes(label);
)";

// These tables have the same shape in the versions handled here, so they can be created before the
// version is known. `metadata` has a TEXT key where the others have BLOB keys; SQLite does not
// treat a BLOB as equal to a TEXT, so its keys must be bound as text.
constexpr const char* kCreateOtherTablesSql = R"(
        CREATE TABLE IF NOT EXISTS adj_out (
            key BLOB PRIMARY KEY,
            value BLOB NOT NULL
        ) WITHOUT ROWID;

        CREATE TABLE IF NOT EXISTS adj_in (
            key BLOB PRIMARY KEY,
            value BLOB NOT NULL
        ) WITHOUT ROWID;

        CREATE TABLE IF NOT EXISTS edge_props (
            key BLOB PRIMARY KEY,
            value BLOB NOT NULL
        ) WITHOUT ROWID;

        CREATE TABLE IF NOT EXISTS metadata (
            key TEXT PRIMARY KEY,
            value BLOB NOT NULL
        ) WITHOUT ROWID;
)";

// Replaces the row, unlike insert_initial_metadata, because a migrated file already holds its
// older version here.
Status write_schema_version(Connection& conn, std::uint64_t version) {
    QM_ASSIGN_OR_RETURN(Statement stmt,
                        conn.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES ('schema_version', ?1)"));
    QM_TRY(stmt.bind_blob(1, storage::kv::encode_be64(version)));
    return stmt.run();
}

// The rows a new file's `metadata` starts with: the schema version and the first ids to give out.
struct InitialRow {
    const char* key;
    std::uint64_t value;
};
// Serves both insert_initial_metadata and is_current: a row added here makes files that lack it
// count as not current until init_schema has run on them.
constexpr InitialRow kInitialMetadata[] = {
    {"schema_version", kSchemaVersion},
    {"next_node_id", 1},
    {"next_edge_seq", 0},
};

// The tables and indexes the creation scripts above make, as sqlite_master lists them.
struct SchemaObject {
    const char* type;
    const char* name;
};
// Must stay in step with the creation scripts: a name listed here that no script makes would keep
// is_current false for good.
constexpr SchemaObject kSchemaObjects[] = {
    {"table", "nodes"},  {"index", "idx_nodes_label"}, {"table", "adj_out"},
    {"table", "adj_in"}, {"table", "edge_props"},      {"table", "metadata"},
};

// OR IGNORE keeps rows that exist, so a version 2 file keeps its 2 and its id counters go on from
// where they were; only absent keys get the starting values.
Status insert_initial_metadata(Connection& conn) {
    QM_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("INSERT OR IGNORE INTO metadata (key, value) VALUES (?1, ?2)"));
    for (const InitialRow& row : kInitialMetadata) {
        QM_TRY(stmt.bind_text(1, row.key));
        QM_TRY(stmt.bind_blob(2, storage::kv::encode_be64(row.value)));
        QM_TRY(stmt.run());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next row needs this.
        stmt.reset();
    }
    return ok_status();
}

// True when `stmt`, bound to `texts` in order, finds a row; `stmt` is reset for its next use.
Result<bool> finds_row(Statement& stmt, std::initializer_list<std::string_view> texts) {
    int index = 1;
    for (const std::string_view text : texts) QM_TRY(stmt.bind_text(index++, text));
    // The answer is kept before the reset, which ends the read and lets the caller bind the next
    // texts.
    Result<bool> found = stmt.step();
    stmt.reset();
    return found;
}

// True when `nodes` has its `label` column (files of version 1 may lack it until they are migrated).
Result<bool> nodes_has_label_column(Connection& conn) {
    QM_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("SELECT 1 FROM pragma_table_info('nodes') WHERE name = 'label'"));
    return stmt.step();
}

// Labels "A" and "B" give "A:B"; an empty list gives the empty text.
std::string join_labels(const std::vector<std::string>& labels) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += ':';
        out += labels[i];
    }
    return out;
}

}  // namespace

std::uint64_t read_schema_version(Connection& conn) {
    Result<Statement> stmt = conn.prepare("SELECT value FROM metadata WHERE key = 'schema_version'");
    // Preparing fails when there is no `metadata` table, which is how a file without one comes to
    // read as 0.
    if (!stmt.ok()) return 0;
    Result<bool> has_row = stmt->step();
    if (!has_row.ok() || !*has_row) return 0;
    Result<storage::sqlite::Bytes> value = stmt->column_blob(0);
    if (!value.ok()) return 0;
    return storage::kv::decode_be64_exact(*value).value_or(0);
}

Status check_schema_version(Connection& conn) {
    const std::uint64_t version = read_schema_version(conn);
    // With kSchemaVersion at 3, a stored 4 is refused, while 1, 2 and the 0 of an absent version
    // pass.
    if (version > kSchemaVersion) return types::GraphError::schema_version_mismatch(version, kSchemaVersion);
    return ok_status();
}

Result<bool> is_current(Connection& conn) {
    QM_ASSIGN_OR_RETURN(Statement object, conn.prepare("SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2"));
    // The objects are checked before the `metadata` query is prepared: with that table missing,
    // preparing would fail and give an error in place of the answer false.
    for (const SchemaObject& wanted : kSchemaObjects) {
        QM_ASSIGN_OR_RETURN(const bool exists, finds_row(object, {wanted.type, wanted.name}));
        if (!exists) return false;
    }
    QM_ASSIGN_OR_RETURN(Statement row, conn.prepare("SELECT 1 FROM metadata WHERE key = ?1"));
    for (const InitialRow& wanted : kInitialMetadata) {
        QM_ASSIGN_OR_RETURN(const bool exists, finds_row(row, {wanted.key}));
        if (!exists) return false;
    }
    // The loop above shows only that the version row exists; its value is compared here, and an
    // older or a newer version both give false.
    return read_schema_version(conn) == kSchemaVersion;
}

Status init_schema(Connection& conn) {
    // The label index goes on `nodes` only once it has its label column; a version-1 table gets both from its
    // migration below.
    QM_TRY(conn.execute_batch(kCreateNodesSql));
    QM_ASSIGN_OR_RETURN(const bool has_label, nodes_has_label_column(conn));
    if (has_label) QM_TRY(conn.execute_batch(kCreateLabelIndexSql));
    QM_TRY(conn.execute_batch(kCreateOtherTablesSql));
    QM_TRY(insert_initial_metadata(conn));

    QM_TRY(check_schema_version(conn));
    const std::uint64_t version = read_schema_version(conn);
    // The version 2 step follows directly, as it fills the edge-type counters that the first
    // migration does not touch.
    if (version == 1) {
        QM_TRY(migrate_v1_to_v2(conn));
        return migrate_v2_to_v3(conn);
    }
    if (version == kSchemaVersion) return ok_status();
    return migrate_v2_to_v3(conn);
}

Status migrate_v1_to_v2(Connection& conn) {
    // A `nodes_v2` left at version 1 can only be the remains of an interrupted copy; `nodes` still holds every row.
    QM_TRY(conn.execute_batch("DROP TABLE IF EXISTS nodes_v2;"));
    QM_TRY(conn.execute_batch(R"(
        CREATE TABLE IF NOT EXISTS nodes_v2 (
            key BLOB PRIMARY KEY,
            label TEXT NOT NULL DEFAULT '',
            value BLOB NOT NULL
        ) WITHOUT ROWID;
)"));

    // Owns copies of the bytes, since SQLite's column memory is good only until the statement is
    // stepped again or reset.
    struct Row {
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> value;
    };
    std::vector<Row> rows;
    {
        // The block ends this statement before `nodes` is dropped below; SQLite will not drop a
        // table that still has a read open on it. All rows are held in memory meanwhile.
        QM_ASSIGN_OR_RETURN(Statement select, conn.prepare("SELECT key, value FROM nodes ORDER BY key"));
        while (true) {
            QM_ASSIGN_OR_RETURN(const bool has_row, select.step());
            if (!has_row) break;
            QM_ASSIGN_OR_RETURN(const storage::sqlite::Bytes key, select.column_blob(0));
            QM_ASSIGN_OR_RETURN(const storage::sqlite::Bytes value, select.column_blob(1));
            rows.push_back(Row{{key.begin(), key.end()}, {value.begin(), value.end()}});
        }
    }

    QM_ASSIGN_OR_RETURN(Statement insert, conn.prepare("INSERT INTO nodes_v2 (key, label, value) VALUES (?1, ?2, ?3)"));
    for (const Row& row : rows) {
        // A row that does not decode is still copied, with no labels in its label column.
        Result<types::NodeRecord> record = storage::encoding::decode_node_record(row.value);
        QM_TRY(insert.bind_blob(1, row.key));
        QM_TRY(insert.bind_text(2, record.ok() ? join_labels(record->labels) : std::string()));
        QM_TRY(insert.bind_blob(3, row.value));
        QM_TRY(insert.run());
        insert.reset();
    }

    // Dropping `nodes` also drops its indexes, which frees the name idx_nodes_label for the plain
    // CREATE INDEX on the renamed table.
    QM_TRY(conn.execute_batch("DROP TABLE nodes;\n         ALTER TABLE nodes_v2 RENAME TO nodes;\n         "
                              "CREATE INDEX idx_nodes_label ON nodes(label);"));
    return write_schema_version(conn, 2);
}

Status migrate_v2_to_v3(Connection& conn) {
    // Totals are counted afresh from the keys and then written over existing counters, not added
    // to them, so rows counted earlier are not counted twice.
    std::map<std::string, std::uint64_t> counts;
    {
        QM_ASSIGN_OR_RETURN(Statement select, conn.prepare("SELECT key FROM edge_props"));
        while (true) {
            QM_ASSIGN_OR_RETURN(const bool has_row, select.step());
            if (!has_row) break;
            QM_ASSIGN_OR_RETURN(const storage::sqlite::Bytes key, select.column_blob(0));
            // Source and destination ids take 16 bytes; the type runs from there to the first zero byte.
            std::size_t end = 16;
            while (end < key.size() && key[end] != 0) ++end;
            // For 16 id bytes, "KNOWS" and a zero byte, `end` stops at 21 and the type is the 5
            // bytes from offset 16. The min keeps the pointer within a key shorter than 16 bytes,
            // which the next check refuses.
            const std::string_view type(reinterpret_cast<const char*>(key.data()) + std::min<std::size_t>(16, key.size()),
                                        end > 16 ? end - 16 : 0);
            // Refuses a key with nothing after the ids, one with no zero byte to end the type, and
            // one whose type is not UTF-8. One such key fails the whole migration before a counter
            // is written.
            if (key.size() <= 16 || end >= key.size() || types::validate_utf8(type).has_value()) {
                return types::GraphError::serialization("migrate_v2_to_v3",
                                                        fmt::format("malformed edge_props key (len={})", key.size()));
            }
            ++counts[std::string(type)];
        }
    }
    for (const auto& [type, count] : counts) {
        // Prepared anew for each type, so no reset is needed between rows.
        QM_ASSIGN_OR_RETURN(Statement write,
                            conn.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"));
        // The prefix comes from the stats module, so get_edge_type_count finds the row under the
        // same key.
        QM_TRY(write.bind_text(1, std::string(stats::kEdgeTypeCountPrefix) + type));
        QM_TRY(write.bind_blob(2, storage::kv::encode_be64(count)));
        QM_TRY(write.run());
    }
    return write_schema_version(conn, kSchemaVersion);
}

}  // namespace quillmere::schema
