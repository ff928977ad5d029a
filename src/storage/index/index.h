// Secondary property indexes on nodes. An index belongs to one label and an ordered list of properties and is
// a WITHOUT ROWID table of its own, "node_idx$" + label + "$" + the properties joined with "$" (files may also
// hold single-property tables of the older form "node_idx_" + label + "_" + property, which are read and kept
// but never created). Each row's key is the stored encoding of the node's values, in index order, followed by
// the node id as 8 big-endian bytes, so equality on all or on a leading run of the properties is a key range.
// Every operation runs inside the caller's transaction; the caller runs the upkeep around node changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/catalogue/index_info.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::index {

using sqlite::Connection;
// The description of an index lives below this module, with the schema memo that keeps it.
using catalogue::IndexInfo;
using KeyBytes = std::vector<std::uint8_t>;

// The current-form table name. Refuses an empty list ("property list cannot be empty"), a label or property
// that breaks the name rule (`InvalidName`), and a property named twice ("duplicate property in composite
// index: {}"), in that order.
[[nodiscard]] Result<std::string> composite_index_table_name(std::string_view label,
                                                             std::span<const std::string> properties);

// True when a table of exactly this name exists.
[[nodiscard]] Result<bool> table_exists(Connection& conn, std::string_view table);

// The table holding the index: the current form when it exists; for one property the older form when only
// that exists; otherwise the current form, which does not exist.
[[nodiscard]] Result<std::string> resolve_index_table(Connection& conn, std::string_view label,
                                                      std::span<const std::string> properties);

// Creates the index table and fills it from the label's nodes that hold every listed property. `IndexExists`
// when the index exists (for one property also in the older form). On failure the table and the entries
// written so far stay for the caller's rollback.
[[nodiscard]] Status create_composite_index(Connection& conn, std::string_view label,
                                            std::span<const std::string> properties);

// Drops the index table (either form). `IndexNotFound` when there is none.
[[nodiscard]] Status drop_composite_index(Connection& conn, std::string_view label,
                                          std::span<const std::string> properties);

// Every index of the file, in the order of the schema table.
[[nodiscard]] Result<std::vector<IndexInfo>> list_all_indexes(Connection& conn);

// The indexes of one label (compared byte for byte); empty for a label that breaks the name rule.
[[nodiscard]] Result<std::vector<IndexInfo>> list_indexes_for_label(Connection& conn, std::string_view label);

// Ids of the entries whose leading values equal `values` (at most as many as properties; no values give every
// entry), in the order SQLite returns them. More values than properties is refused with "prefix length
// exceeds index width" before anything is read.
[[nodiscard]] Result<std::vector<types::NodeId>> composite_index_prefix_lookup(
    Connection& conn, std::string_view label, std::span<const std::string> properties,
    std::span<const types::Value> values);

// The key of an entry: each value's stored encoding in order, then the id as 8 big-endian bytes.
[[nodiscard]] Result<KeyBytes> composite_index_key(std::span<const types::Value> values, types::NodeId id);

// Moves the node's entries in every index of its labels: the entry of the old values (when `old_properties`
// is given and holds every indexed property) is deleted, the entry of the new values stored. Pass no old map
// for a new node and after adding a label.
[[nodiscard]] Status update_indexes_for_node(Connection& conn, types::NodeId id, std::span<const std::string> labels,
                                             const types::PropertyMap* old_properties,
                                             const types::PropertyMap& new_properties);

// The entries of new nodes of one label, for a batch: the label's indexes are looked up once, at open, where
// one whose table cannot be resolved fails. Each add writes what update_indexes_for_node writes for a new node
// of that label alone with an empty old map. Must not outlive the connection; the label's indexes must not
// change while it lives.
//
// After hold_entries() the entries are held until write_held_entries() writes each index's in key order (which
// keeps SQLite's inserts on the rightmost pages of the index's tree), kHeldEntries to a statement. Until then no
// read of an index sees a held entry: the caller writes them before any read that could meet one. A failure
// leaves entries unwritten, also for the caller's rollback.
class NewNodeIndexer {
  public:
    // The entries one statement writes.
    static constexpr std::size_t kHeldEntries = 64;

    [[nodiscard]] static Result<NewNodeIndexer> open(Connection& conn, std::string_view label);
    // An indexer of the one index stored in `table` over `properties`, holding its entries: for the fill of a
    // new index.
    [[nodiscard]] static NewNodeIndexer for_table(Connection& conn, std::string table,
                                                  std::vector<std::string> properties);

    void hold_entries() { holds_entries_ = true; }

    [[nodiscard]] Status add(types::NodeId id, const types::PropertyMap& properties);
    // Writes the entries held.
    [[nodiscard]] Status write_held_entries();

  private:
    struct Target {
        std::string table;
        std::vector<std::string> properties;
        std::string held_sql;            // the statement writing kHeldEntries entries, once made
        std::vector<std::size_t> held;   // the end of each held key in `held_keys`
        KeyBytes held_keys;              // the held keys, one after another
    };
    NewNodeIndexer(Connection& conn, std::vector<Target> targets) : conn_(&conn), targets_(std::move(targets)) {}
    static Target target_of(std::string table, std::vector<std::string> properties);
    [[nodiscard]] Status write_held(Target& target);

    Connection* conn_;
    std::vector<Target> targets_;
    KeyBytes key_;  // the entry being built, kept for its capacity
    bool holds_entries_ = false;
};

// Deletes the node's entries from every index of `label` (call before the label or the node goes).
[[nodiscard]] Status remove_indexes_for_label(Connection& conn, types::NodeId id, std::string_view label,
                                              const types::PropertyMap& properties);

}  // namespace quillmere::storage::index
