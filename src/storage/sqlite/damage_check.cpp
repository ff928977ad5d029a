// The bounded check of a file's first pages at open (see damage_check.h).
#include "storage/sqlite/damage_check.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/sqlite/error.h"
#include "storage/sqlite/statement.h"

namespace quillmere::storage::sqlite {
namespace {

constexpr const char* kDamagedHint = "the file was left as it was; restore it from a backup";

// A b-tree the schema table lists: a table (its own b-tree) or an index of `table`.
struct Tree {
    bool is_index = false;
    std::string name;
    std::string table;
};

std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Result<std::vector<Tree>> list_trees(Connection& conn) {
    // Views, triggers and virtual tables have no b-tree of their own (root page 0).
    QM_ASSIGN_OR_RETURN(Statement stmt,
                        conn.prepare("SELECT type = 'index', name, tbl_name FROM main.sqlite_master "
                                     "WHERE type IN ('table', 'index') AND rootpage > 0"));
    std::vector<Tree> trees;
    for (;;) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
        if (!has_row) return trees;
        Tree tree;
        QM_ASSIGN_OR_RETURN(const std::int64_t is_index, stmt.column_int64(0));
        tree.is_index = is_index != 0;
        QM_ASSIGN_OR_RETURN(const std::string_view name, stmt.column_text(1));
        tree.name = std::string(name);
        QM_ASSIGN_OR_RETURN(const std::string_view table, stmt.column_text(2));
        tree.table = std::string(table);
        trees.push_back(std::move(tree));
    }
}

// Reads the first entry of one b-tree. A whole row of a table is read from the table's own b-tree (no index
// of the engine's holds every column); INDEXED BY makes a scan read the index. An index that no query can be
// made to scan on its own (a partial index) is passed over: its table was read all the same.
Status read_first_entry(Connection& conn, const Tree& tree) {
    const std::string sql =
        tree.is_index ? fmt::format("SELECT 1 FROM main.{} INDEXED BY {} LIMIT 1", quoted(tree.table), quoted(tree.name))
                      : fmt::format("SELECT * FROM main.{} LIMIT 1", quoted(tree.name));
    Result<Statement> stmt = conn.prepare(sql);
    if (!stmt.ok()) {
        if (tree.is_index && !is_damage(stmt.error())) return ok_status();
        return stmt.error();
    }
    Result<bool> stepped = stmt.value().step();
    if (!stepped.ok()) return stepped.error();
    return ok_status();
}

Status read_first_entries(Connection& conn) {
    // Listing the b-trees reads the schema table and parses the schema: damage there names no b-tree.
    Result<std::vector<Tree>> listed = list_trees(conn);
    if (!listed.ok()) return is_damage(listed.error()) ? damaged_file_error(listed.error(), "") : listed.error();
    const std::vector<Tree> trees = std::move(listed).value();
    for (const Tree& tree : trees) {
        Status read = read_first_entry(conn, tree);
        if (read.ok()) continue;
        if (!is_damage(read.error())) return read;
        return damaged_file_error(read.error(), fmt::format("{} '{}'", tree.is_index ? "index" : "table", tree.name));
    }
    return ok_status();
}

Result<bool> cell_size_check(Connection& conn) {
    QM_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("PRAGMA cell_size_check"));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
    if (!has_row) return false;
    QM_ASSIGN_OR_RETURN(const std::int64_t on, stmt.column_int64(0));
    return on != 0;
}

}  // namespace

bool is_damage(const types::GraphError& error) {
    const types::errors::Storage* storage = error.get_if<types::errors::Storage>();
    return storage != nullptr && storage->source.origin == types::SqliteFailure::Origin::Sqlite &&
           (storage->source.code & 0xff) == SQLITE_CORRUPT;
}

types::GraphError damaged_file_error(const types::GraphError& cause, std::string_view where) {
    const types::errors::Storage* storage = cause.get_if<types::errors::Storage>();
    std::string message = "database file is damaged";
    if (storage != nullptr) message += ": " + storage->source.text();
    if (!where.empty()) message += fmt::format(" (in the {})", where);
    return own_error(SQLITE_CORRUPT, std::move(message), kDamagedHint);
}

Status check_first_pages(Connection& conn) {
    // With the cell size check on, each page read is checked cell by cell as it is loaded, so damage anywhere
    // on a page read is found, not only in the cells a query happens to decode.
    QM_ASSIGN_OR_RETURN(const bool was_on, cell_size_check(conn));
    if (!was_on) QM_TRY(conn.execute_batch("PRAGMA cell_size_check=ON"));
    Status checked = read_first_entries(conn);
    if (!was_on) {
        const Status restored = conn.execute_batch("PRAGMA cell_size_check=OFF");
        if (checked.ok()) checked = restored;
    }
    return checked;
}

}  // namespace quillmere::storage::sqlite
