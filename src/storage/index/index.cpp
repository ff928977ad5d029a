// Property and composite indexes: table names, the catalogue read back from the schema table, creation with
// backfill, lookups and the upkeep of one node's entries.
#include "storage/index/index.h"

#include <algorithm>

#include "storage/catalogue/schema_memo.h"
#include "storage/encoding/value_codec.h"
#include "storage/index/entry_cursor.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/names.h"
#include "storage/node/node.h"
#include "storage/sqlite/statement.h"

namespace quillmere::storage::index {
namespace {

using catalogue::LabelIndex;
using catalogue::schema_memo;
using catalogue::SchemaMemo;
using types::GraphError;
using types::NodeId;
using types::PropertyMap;
using types::Value;

constexpr std::string_view kCurrentPrefix = "node_idx$";
constexpr std::string_view kOlderPrefix = "node_idx_";

// In LIKE a bare underscore matches any one character, so the one that ends the older prefix is
// escaped. The match is still looser than the two prefixes: the underscore inside "node_idx" is a
// wildcard and ASCII case is ignored. The parsers below therefore compare the prefix again, byte
// for byte.
constexpr const char* kAllIndexesSql =
    "SELECT name FROM sqlite_master WHERE type='table' AND (name LIKE 'node_idx\\_%' ESCAPE '\\' OR name LIKE "
    "'node_idx$%')";

// Puts the table name between double quotes, since a "$" form name cannot stand bare in SQL.
// Nothing inside `table` is escaped, so it must hold no double quote. The 2 in the reserve is for
// the two quotes.
std::string quoted(std::string_view head, std::string_view table, std::string_view tail) {
    std::string sql;
    sql.reserve(head.size() + table.size() + tail.size() + 2);
    sql.append(head).append("\"").append(table).append("\"").append(tail);
    return sql;
}

// Does no checks of its own: callers run composite_index_table_name on the same label and property
// first. Label Person with property age gives "node_idx_Person_age".
std::string older_table_name(std::string_view label, std::string_view property) {
    std::string name(kOlderPrefix);
    name.append(label).append("_").append(property);
    return name;
}

// Keeps empty parts, so n separators give n + 1 parts and the result is never empty:
// "Person$age$name" gives three parts, and an empty text gives one empty part.
std::vector<std::string> split_all(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The index an all-indexes row names, or none for a name of no index form.
std::optional<IndexInfo> parse_any_index_name(std::string_view name) {
    // "node_idx" is 8 characters. Requiring a ninth makes both name[8] and substr(9) valid; for a
    // name of exactly 9 the rest is empty.
    if (name.size() <= 8 || !name.starts_with("node_idx")) return std::nullopt;
    const std::string_view rest = name.substr(9);
    if (name[8] == '$') {
        std::vector<std::string> parts = split_all(rest, '$');
        // A label and at least one property are needed. "node_idx$Person$age$name" gives label
        // Person with age and name in index order, while "node_idx$Person" names no index.
        if (parts.size() < 2) return std::nullopt;
        IndexInfo info;
        info.label = std::move(parts.front());
        info.properties.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
        return info;
    }
    if (name[8] == '_') {
        // The first underscore ends the label and later ones stay in the property:
        // "node_idx_Person_first_name" gives label Person and property first_name.
        const std::size_t at = rest.find('_');
        if (at == std::string_view::npos) return std::nullopt;
        IndexInfo info;
        info.label = std::string(rest.substr(0, at));
        info.properties.emplace_back(rest.substr(at + 1));
        return info;
    }
    return std::nullopt;
}

// The index of `label` a table name stands for, compared byte for byte; none for a table of another label.
std::optional<IndexInfo> parse_label_index_name(std::string_view name, std::string_view label) {
    // Returns what follows prefix, label and separator. The length test comes first so that
    // reading the separator's position stays in range. Testing the separator keeps label Per from
    // matching "node_idx$Person$age".
    const auto after = [&](std::string_view prefix, char separator) -> std::optional<std::string_view> {
        if (name.size() < prefix.size() + label.size() + 1 || !name.starts_with(prefix)) return std::nullopt;
        if (name.substr(prefix.size(), label.size()) != label || name[prefix.size() + label.size()] != separator) {
            return std::nullopt;
        }
        return name.substr(prefix.size() + label.size() + 1);
    };
    if (const std::optional<std::string_view> rest = after(kCurrentPrefix, '$')) {
        return IndexInfo{std::string(label), split_all(*rest, '$')};
    }
    // The older form holds one property, so the whole rest is that property and its underscores do
    // not split it.
    if (const std::optional<std::string_view> rest = after(kOlderPrefix, '_')) {
        return IndexInfo{std::string(label), {std::string(*rest)}};
    }
    return std::nullopt;
}

// Runs the query once per filled memo and then answers from it. The returned pointer points into
// the memo, so it lasts no longer than the memo's current contents. Names gather in a local list
// first: if a step fails, the memo stays unset and the next call asks again.
Result<const std::vector<std::string>*> index_tables(Connection& conn, SchemaMemo& memo) {
    if (!memo.index_tables) {
        std::vector<std::string> names;
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kAllIndexesSql));
        while (true) {
            QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
            if (!has_row) break;
            QM_ASSIGN_OR_RETURN(const std::string_view name, stmt->column_text(0));
            // The name is copied because SQLite's column text is only valid until the next step.
            names.emplace_back(name);
        }
        memo.index_tables = std::move(names);
    }
    return &*memo.index_tables;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Resolution against the remembered names: the all-indexes query returns every table of either form, so
// membership there is the same test as `table_exists`.
Result<std::string> resolve_in(const std::vector<std::string>& tables, std::string_view label,
                               std::span<const std::string> properties) {
    // Besides building the name, this refuses an empty property list, which makes
    // properties.front() below valid.
    QM_ASSIGN_OR_RETURN(std::string current, composite_index_table_name(label, properties));
    // With several properties there is no older form to look for, so the current name is returned
    // whether or not its table exists. Callers that need the table must check for it.
    if (contains(tables, current) || properties.size() > 1) return current;
    std::string older = older_table_name(label, properties.front());
    if (contains(tables, older)) return older;
    return current;
}

// The indexes of `label` with their tables, remembered in `memo`. The pointer is valid until the memo is next
// asked for or another label is looked up.
Result<const std::vector<LabelIndex>*> label_indexes(Connection& conn, SchemaMemo* memo, std::string_view label) {
    if (auto found = memo->label_indexes.find(label); found != memo->label_indexes.end()) return &found->second;
    std::vector<LabelIndex> indexes;
    // A label that breaks the name rule is no error here: it gets an empty list, which is
    // remembered like any other.
    if (validate_name(label).ok()) {
        QM_ASSIGN_OR_RETURN(const std::vector<std::string>* tables, index_tables(conn, *memo));
        for (const std::string& name : *tables) {
            std::optional<IndexInfo> info = parse_label_index_name(name, label);
            if (!info) continue;
            // A table name can parse and still be refused: "node_idx$Person$age$age" yields age
            // twice. The error is kept in the entry rather than returned, so the label can still
            // be listed, while upkeep that would write to its indexes fails with it.
            Result<std::string> table = resolve_in(*tables, label, info->properties);
            if (table.ok()) {
                indexes.push_back(LabelIndex{std::move(*info), std::move(table).value(), std::nullopt});
            } else {
                indexes.push_back(LabelIndex{std::move(*info), std::string(), std::move(table).error()});
            }
        }
    }
    // The map is bounded by emptying it whole before the insert. That ends the lists returned for
    // other labels, so a caller must finish with one label's list before asking for the next.
    if (memo->label_indexes.size() >= SchemaMemo::kMaxRememberedLabels) memo->label_indexes.clear();
    return &memo->label_indexes.emplace(std::string(label), std::move(indexes)).first->second;
}

// Big-endian bytes sort as the numbers do, so entries with equal values lie in ascending id order.
// Id 258 ends the key with 01 02 and comes before id 259, ending in 01 03.
void append_id(KeyBytes& key, NodeId id) {
    const kv::Be64 bytes = kv::encode_be64(id.value);
    key.insert(key.end(), bytes.begin(), bytes.end());
}

// Builds in `key` (cleared first) the entry key of a node for the listed properties; false when the map lacks
// one of them, `key` then holding a part.
Result<bool> build_key(const PropertyMap& properties, std::span<const std::string> names, NodeId id,
                       KeyBytes& key) {
    // Clearing keeps the capacity, so a caller that reuses one buffer for many nodes soon stops
    // allocating.
    key.clear();
    for (const std::string& name : names) {
        const Value* value = properties.find(name);
        if (value == nullptr) return false;
        QM_TRY(encoding::encode_value(*value, key));
    }
    append_id(key, id);
    return true;
}

// The entry key of a node for the listed properties; none when the map lacks one of them.
Result<std::optional<KeyBytes>> key_from_map(const PropertyMap& properties, std::span<const std::string> names,
                                             NodeId id) {
    KeyBytes key;
    // Only a size hint, 16 bytes a value plus 8 for the id, so 40 for two properties; longer
    // values make the key grow.
    key.reserve(16 * names.size() + 8);
    QM_ASSIGN_OR_RETURN(const bool is_complete, build_key(properties, names, id, key));
    if (!is_complete) return std::optional<KeyBytes>{};
    return std::optional<KeyBytes>(std::move(key));
}

std::vector<std::string> copy_of(std::span<const std::string> names) { return {names.begin(), names.end()}; }

}  // namespace

Result<std::string> composite_index_table_name(std::string_view label, std::span<const std::string> properties) {
    if (properties.empty()) return GraphError::invalid_index("property list cannot be empty");
    QM_TRY(validate_name(label));
    for (std::size_t i = 0; i < properties.size(); ++i) {
        QM_TRY(validate_name(properties[i]));
        // Searches only the properties before position i; getting that position back means no
        // earlier match. For age, name, age the third finds the first and is refused.
        if (std::find(properties.begin(), properties.begin() + static_cast<std::ptrdiff_t>(i), properties[i]) !=
            properties.begin() + static_cast<std::ptrdiff_t>(i)) {
            return GraphError::invalid_index("duplicate property in composite index: " + properties[i]);
        }
    }
    std::string name(kCurrentPrefix);
    name.append(label);
    // The order of the properties is part of the name, so (age, name) and (name, age) are two
    // separate indexes with two tables.
    for (const std::string& property : properties) name.append("$").append(property);
    return name;
}

// Asks the schema table directly instead of the memo. COUNT gives a row even when nothing matches,
// so the answer lies in the column's value and not in whether a row came.
Result<bool> table_exists(Connection& conn, std::string_view table) {
    QM_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        conn.prepare("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name=?1"));
    QM_TRY(stmt.bind_text(1, table));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
    if (!has_row) return false;
    QM_ASSIGN_OR_RETURN(const std::int64_t exists, stmt.column_int64(0));
    return exists != 0;
}

Result<std::string> resolve_index_table(Connection& conn, std::string_view label,
                                        std::span<const std::string> properties) {
    QM_TRY(composite_index_table_name(label, properties));  // the name checks come before any SQL
    QM_ASSIGN_OR_RETURN(SchemaMemo* memo, schema_memo(conn));
    QM_ASSIGN_OR_RETURN(const std::vector<std::string>* tables, index_tables(conn, *memo));
    return resolve_in(*tables, label, properties);
}

Status create_composite_index(Connection& conn, std::string_view label, std::span<const std::string> properties) {
    QM_ASSIGN_OR_RETURN(const std::string table, composite_index_table_name(label, properties));
    QM_ASSIGN_OR_RETURN(bool exists, table_exists(conn, table));
    // Older tables hold a single property, so only then can one already serve as this index under
    // another name.
    if (!exists && properties.size() == 1) {
        QM_ASSIGN_OR_RETURN(exists, table_exists(conn, older_table_name(label, properties.front())));
    }
    if (exists) return GraphError::index_exists(std::string(label), copy_of(properties));
    QM_TRY(conn.execute_batch(
        quoted("CREATE TABLE ", table, " (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID")));
    // Every entry is built from the rows as they are read, then all are written in key order.
    NewNodeIndexer entries = NewNodeIndexer::for_table(conn, table, copy_of(properties));
    // The record is decoded within the callback and only its key is kept. A node that lacks one of
    // the properties adds no entry.
    QM_TRY(node::visit_node_rows_by_label(conn, label, [&entries](NodeId id, std::span<const std::uint8_t> record) -> Status {
        QM_ASSIGN_OR_RETURN(const types::Node stored, node::decode_node(id, record));
        return entries.add(id, stored.properties);
    }));
    // The new table stays empty until this call. Until then the keys of all the label's matching
    // nodes are in memory, so the memory needed grows with the label.
    return entries.write_held_entries();
}

Status drop_composite_index(Connection& conn, std::string_view label, std::span<const std::string> properties) {
    QM_ASSIGN_OR_RETURN(const std::string table, resolve_index_table(conn, label, properties));
    // The resolved name may be that of a table that does not exist. Without this check a missing
    // index would surface as an SQLite error from DROP TABLE instead of index_not_found.
    QM_ASSIGN_OR_RETURN(const bool exists, table_exists(conn, table));
    if (!exists) return GraphError::index_not_found(std::string(label), copy_of(properties));
    return conn.execute_batch(quoted("DROP TABLE ", table, ""));
}

Result<std::vector<IndexInfo>> list_all_indexes(Connection& conn) {
    QM_ASSIGN_OR_RETURN(SchemaMemo* memo, schema_memo(conn));
    QM_ASSIGN_OR_RETURN(const std::vector<std::string>* tables, index_tables(conn, *memo));
    std::vector<IndexInfo> infos;
    for (const std::string& name : *tables) {
        // Names the query matched but that have no index form, such as "node_idx_Person", are
        // skipped. The name rule is not applied here.
        if (std::optional<IndexInfo> info = parse_any_index_name(name)) infos.push_back(std::move(*info));
    }
    return infos;
}

Result<std::vector<IndexInfo>> list_indexes_for_label(Connection& conn, std::string_view label) {
    QM_ASSIGN_OR_RETURN(SchemaMemo* memo, schema_memo(conn));
    QM_ASSIGN_OR_RETURN(const std::vector<LabelIndex>* indexes, label_indexes(conn, memo, label));
    std::vector<IndexInfo> infos;
    infos.reserve(indexes->size());
    // Copies the descriptions out, so the result does not depend on the memo. Indexes whose table
    // could not be resolved are listed too.
    for (const LabelIndex& index : *indexes) infos.push_back(index.info);
    return infos;
}

Result<std::vector<NodeId>> composite_index_prefix_lookup(Connection& conn, std::string_view label,
                                                          std::span<const std::string> properties,
                                                          std::span<const Value> values) {
    QM_ASSIGN_OR_RETURN(IndexEntryCursor cursor, open_prefix_cursor(conn, label, properties, values));
    std::vector<NodeId> ids;
    for (cursor.seek_to_first(); cursor.valid(); cursor.next()) ids.push_back(cursor.id());
    // The loop reports no error itself, so the status is asked afterwards; otherwise a read that
    // failed partway would pass for a shorter list.
    QM_TRY(cursor.status());
    return ids;
}

// Must lay out the bytes exactly as build_key does, or keys made here would not match stored
// entries. The values are taken by position, so the caller gives them in index order.
Result<KeyBytes> composite_index_key(std::span<const Value> values, NodeId id) {
    KeyBytes key;
    key.reserve(16 * values.size() + 8);
    for (const Value& value : values) QM_TRY(encoding::encode_value(value, key));
    append_id(key, id);
    return key;
}

Status update_indexes_for_node(Connection& conn, NodeId id, std::span<const std::string> labels,
                               const PropertyMap* old_properties, const PropertyMap& new_properties) {
    // A node without labels has no entries, so not even the memo is asked for.
    if (labels.empty()) return ok_status();
    QM_ASSIGN_OR_RETURN(SchemaMemo* memo, schema_memo(conn));
    for (const std::string& label : labels) {
        QM_ASSIGN_OR_RETURN(const std::vector<LabelIndex>* indexes, label_indexes(conn, memo, label));
        for (const LabelIndex& index : *indexes) {
            // Stops the whole update. Entries already moved in earlier indexes stay moved, for the
            // caller's rollback.
            if (index.unresolved) return *index.unresolved;
            const std::vector<std::string>& names = index.info.properties;
            std::optional<KeyBytes> old_key;
            if (old_properties != nullptr) {
                QM_ASSIGN_OR_RETURN(old_key, key_from_map(*old_properties, names, id));
            }
            // Either key may be absent. If age goes from 30 to 31 the keys differ, so the old
            // entry goes and the new one is stored. If age is dropped, the old entry goes and
            // nothing is stored. If only an unindexed property changes, the keys are equal.
            QM_ASSIGN_OR_RETURN(const std::optional<KeyBytes> new_key, key_from_map(new_properties, names, id));
            // An unchanged entry is only written again, never deleted first.
            if (old_key && old_key != new_key) QM_TRY(kv::remove(conn, index.table, *old_key));
            if (new_key) QM_TRY(kv::put(conn, index.table, *new_key, {}));
        }
    }
    return ok_status();
}

Result<NewNodeIndexer> NewNodeIndexer::open(Connection& conn, std::string_view label) {
    QM_ASSIGN_OR_RETURN(SchemaMemo* memo, schema_memo(conn));
    QM_ASSIGN_OR_RETURN(const std::vector<LabelIndex>* indexes, label_indexes(conn, memo, label));
    std::vector<Target> targets;
    targets.reserve(indexes->size());
    for (const LabelIndex& index : *indexes) {
        if (index.unresolved) return *index.unresolved;
        // Table name and properties are copied, so the indexer does not rely on the memo keeping
        // this label's list.
        targets.push_back(target_of(index.table, index.info.properties));
    }
    return NewNodeIndexer(conn, std::move(targets));
}

// Neither looks up nor checks anything: the table must exist by the time entries are written.
// Naming the one table keeps the fill away from the label's other indexes.
NewNodeIndexer NewNodeIndexer::for_table(Connection& conn, std::string table, std::vector<std::string> properties) {
    std::vector<Target> targets;
    targets.push_back(target_of(std::move(table), std::move(properties)));
    NewNodeIndexer indexer(conn, std::move(targets));
    indexer.hold_entries();
    return indexer;
}

NewNodeIndexer::Target NewNodeIndexer::target_of(std::string table, std::vector<std::string> properties) {
    return Target{std::move(table), std::move(properties), {}, {}, {}};
}

Status NewNodeIndexer::add(NodeId id, const PropertyMap& properties) {
    for (Target& target : targets_) {
        // key_ is shared by all targets and rebuilt for each, so it must be written or copied
        // before the next round.
        QM_ASSIGN_OR_RETURN(const bool is_complete, build_key(properties, target.properties, id, key_));
        // A missing property leaves the node out of this index only; the remaining targets are
        // still tried.
        if (!is_complete) continue;
        if (!holds_entries_) {
            QM_TRY(kv::put(*conn_, target.table, key_, {}));
            continue;
        }
        // Keys lie end to end in one buffer and only their end offsets are recorded, which avoids
        // an allocation per key. Keys of 17 and 20 bytes give the offsets 17 and 37.
        target.held_keys.insert(target.held_keys.end(), key_.begin(), key_.end());
        target.held.push_back(target.held_keys.size());
    }
    return ok_status();
}

// Stops at the first failing target: those before it are written and emptied, and those after it
// still hold their entries. With nothing held it writes nothing.
Status NewNodeIndexer::write_held_entries() {
    for (Target& target : targets_) QM_TRY(write_held(target));
    return ok_status();
}

Status NewNodeIndexer::write_held(Target& target) {
    using Key = std::span<const std::uint8_t>;
    // These spans point into held_keys, so that buffer must not change until the last write is
    // done. Sorting moves the spans and not the bytes.
    std::vector<Key> keys;
    keys.reserve(target.held.size());
    // Each key starts where the one before ended. With offsets 17 and 37, the first spans 0 to 17;
    // the step then sets begin to 17 and entry to 1, giving the second 37 - 17 = 20 bytes.
    for (std::size_t entry = 0, begin = 0; entry < target.held.size(); begin = target.held[entry++]) {
        keys.emplace_back(target.held_keys.data() + begin, target.held[entry] - begin);
    }
    // Byte order, shorter first on a tie: SQLite's order of blobs. Keys end in distinct ids, so none repeats.
    std::sort(keys.begin(), keys.end(),
              [](Key a, Key b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()); });
    std::size_t next = 0;
    if (keys.size() >= kHeldEntries) {
        if (target.held_sql.empty()) {
            // What kv::put runs for one entry of an empty value, that many times over; made at its first use,
            // since an indexer of a single creation never writes so many.
            target.held_sql = quoted("INSERT OR REPLACE INTO ", target.table, " (key, value) VALUES (?, x'')");
            // Starts at 1 because the text already holds the first row; the finished statement has
            // kHeldEntries rows with one parameter each.
            for (std::size_t entry = 1; entry < kHeldEntries; ++entry) target.held_sql += ", (?, x'')";
        }
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_->cached(target.held_sql));
        // Writes full groups only. With 150 keys it runs for 0 to 63 and 64 to 127, then stops at
        // next = 128 with 22 left.
        for (; keys.size() - next >= kHeldEntries; next += kHeldEntries) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so this
            // comes before the binds in each round.
            stmt->reset();
            for (std::size_t entry = 0; entry < kHeldEntries; ++entry) {
                // SQLite numbers parameters from 1, hence the + 1.
                QM_TRY(stmt->bind_blob(static_cast<int>(entry) + 1, keys[next + entry]));
            }
            QM_TRY(stmt->run());
        }
    }
    // Writes what is left after the full groups, or all keys when there were fewer than
    // kHeldEntries.
    for (; next < keys.size(); ++next) QM_TRY(kv::put(*conn_, target.table, keys[next], {}));
    // Reached only when every write succeeded; a failure returns earlier with all keys still held.
    // The buffers keep their capacity, and held_sql stays for the next round.
    target.held.clear();
    target.held_keys.clear();
    return ok_status();
}

// Rebuilds each key from `properties`, so these must be the values the entries were stored with;
// other values would give keys that miss them.
Status remove_indexes_for_label(Connection& conn, NodeId id, std::string_view label, const PropertyMap& properties) {
    QM_ASSIGN_OR_RETURN(SchemaMemo* memo, schema_memo(conn));
    QM_ASSIGN_OR_RETURN(const std::vector<LabelIndex>* indexes, label_indexes(conn, memo, label));
    for (const LabelIndex& index : *indexes) {
        if (index.unresolved) return *index.unresolved;
        QM_ASSIGN_OR_RETURN(const std::optional<KeyBytes> key, key_from_map(properties, index.info.properties, id));
        // No key means the node lacks an indexed property and so has no entry to delete.
        if (key) QM_TRY(kv::remove(conn, index.table, *key));
    }
    return ok_status();
}

}  // namespace quillmere::storage::index
