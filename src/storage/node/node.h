// Node storage: one row of the `nodes` table per node, keyed by the 8-byte big-endian id, with the labels
// joined by ":" in the `label` column (for label scans) and the stored node record (labels and properties)
// as its value. Every change is a read-modify-write of the whole row inside the caller's transaction; label
// counters follow creation and added labels. Property and full-text indexes are not kept here: the caller
// runs their upkeep around each change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/kv/kv.h"
#include "storage/node/label_members.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/row_memory.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::node {

using sqlite::Connection;

// The 8-byte key of a node row.
using NodeKey = std::span<const std::uint8_t, 8>;

// Creates a node: checks every label and then every property key with the name rule (nothing is allocated
// or written when one fails), draws a new id, stores the labels sorted by bytes (a repeated label stays
// repeated) and raises each stored label's counter by one. Returns the new id.
[[nodiscard]] Result<types::NodeId> create_node(Connection& conn, std::span<const std::string> labels,
                                                types::PropertyMap properties);

// Creates nodes as create_node does, for one operator that creates many: the id counter is read and raised at the
// first creation and the label counters are counted in memory, then both are written by flush(), leaving them as
// the same calls of create_node would. Between the first creation and flush() nothing else may draw node ids on
// the connection (flush() treats ids drawn meanwhile as an internal fault), and the label counters read there
// lack what is not yet flushed. A failure leaves the counters as they are for the caller's rollback. It must not
// outlive the connection.
//
// After hold_rows() the new rows are held too, until write_held_rows() or flush() writes them in creation order,
// kHeldRows to a statement. Until then no read of the node table sees a held row: the caller writes them before
// any read that could meet one. A failure leaves rows unwritten, also for the caller's rollback.
class NodeCreator {
  public:
    // The rows one statement writes.
    static constexpr std::size_t kHeldRows = 64;

    // What it holds is charged to the budget of the statement `conn` runs (sqlite::HeldRowBytes), until written.
    explicit NodeCreator(Connection& conn) : conn_(&conn), held_charge_(conn) {}
    // Both point at the connection and at counts not yet written, which a copy would write twice.
    NodeCreator(const NodeCreator&) = delete;
    NodeCreator& operator=(const NodeCreator&) = delete;

    // Holds the rows of the creations from now on.
    void hold_rows() { holds_rows_ = true; }
    // Checks the labels alone from now on: the property keys are stored as given (a batch, whose keys are not
    // checked against the name rule).
    void skip_key_checks() { checks_keys_ = false; }
    std::size_t held_rows() const { return held_.size(); }

    // What create_node does (the same checks first, the same row), the counters aside. Several labels are
    // checked before the keys (when they are checked).
    [[nodiscard]] Result<types::NodeId> create(std::span<const std::string> labels, const types::PropertyMap& properties);
    // Writes the rows held, in creation order.
    [[nodiscard]] Status write_held_rows();
    // Writes the rows held, then the counters of the creations since the last flush; nothing when there were none.
    [[nodiscard]] Status flush();

  private:
    // A row not yet written: its id, and its label column and record at offsets of `held_bytes_`.
    struct HeldRow {
        std::uint64_t id;
        std::size_t label_at, label_size, record_at, record_size;
    };

    // The room of held_bytes_ kept once its rows are written; a larger buffer (a large row's) is freed.
    static constexpr std::size_t kKeptRoom = std::size_t{1} << 20;

    Connection* conn_;
    sqlite::HeldRowBytes held_charge_;  // the rows held, and SQLite's records of them as they are written
    std::uint64_t first_id_ = 0;  // the first id drawn since the last flush
    std::uint64_t drawn_ = 0;     // the ids drawn since the last flush
    std::vector<std::pair<std::string, std::uint64_t>> label_counts_;  // each label's gain since the last flush
    bool holds_rows_ = false;
    bool checks_keys_ = true;
    std::vector<HeldRow> held_;
    std::vector<std::uint8_t> held_bytes_;
    std::vector<std::string> sorted_labels_;  // the labels of the creation at hand, kept for its capacity
    std::vector<CreatedNode> created_;         // the rows just written, told of; kept for its capacity
};

// Adds a label (not checked against the name rule) unless the node already has it byte for byte, in which
// case nothing is written. Labels stay sorted; the label's counter rises by one. `NodeNotFound` for no row.
[[nodiscard]] Status add_node_label(Connection& conn, types::NodeId id, std::string_view label);

// Sets a property, or removes it when `value` is null; the row is rewritten in every case. The key is checked
// with the name rule before the node is read.
[[nodiscard]] Status set_node_property(Connection& conn, types::NodeId id, std::string_view key, types::Value value);

// Removes a property when present (the key is not checked); the row is rewritten in every case.
[[nodiscard]] Status remove_node_property(Connection& conn, types::NodeId id, std::string_view key);

// The node with its labels in stored order and its properties. `NodeNotFound` when there is no row.
[[nodiscard]] Result<types::Node> get_node(Connection& conn, types::NodeId id);

// The label column of node `id` (its labels joined by ':' in stored order), none when it has no row. A seek by
// key compares the keys of the rows it passes, and SQLite reads such a row whole where it overflows its page: a
// reader of many nodes' columns uses LabelColumnReader.
[[nodiscard]] Result<std::optional<std::string>> read_label_column(Connection& conn, types::NodeId id);

// The distinct label columns in ascending order, the empty one (nodes without labels) included, one probe of the
// label index each, up to `max_columns`: none past that (false), else every one (true).
[[nodiscard]] Result<bool> list_label_columns(Connection& conn, std::size_t max_columns,
                                              std::vector<std::string>& columns);

// Reads the label columns of many nodes, as read_label_column gives them, without reading their records: where
// the file holds a few distinct label columns, a node's column is the one whose entry in the label index holds
// its key, found by probing the index with each column (listed at the first read). A node no probe finds (none
// stored, or a column written since the listing) and every node of a file of more columns are read by key.
class LabelColumnReader {
  public:
    explicit LabelColumnReader(Connection& conn) : conn_(&conn) {}

    [[nodiscard]] Result<std::optional<std::string>> read(types::NodeId id);

  private:
    Connection* conn_;
    bool is_listed_ = false;
    std::vector<std::string> columns_;  // the columns probed; none: every node read by key
};

// Calls `visit` with the id and label column of every node from `from` up to `to` (not included; none: to the
// last), in ascending id order, the column a view valid during the call only. Reads none of the records; a key
// that is no 8-byte id is passed over. An error `visit` returns ends the read with it.
using LabelColumnVisit = std::function<Status(types::NodeId id, std::string_view column)>;
[[nodiscard]] Status visit_label_columns(Connection& conn, types::NodeId from, std::optional<types::NodeId> to,
                                         const LabelColumnVisit& visit);

// The node `id` whose row holds the encoded record `record`, as get_node gives it; an undecodable record fails as
// it does there.
[[nodiscard]] Result<types::Node> decode_node(types::NodeId id, std::span<const std::uint8_t> record);

// Inserts or replaces a node row as given: the label column and the encoded record are trusted. Every node
// row written goes through here or, when only the properties change, through rewrite_node_record; the query
// executor calls them when it rewrites a record itself.
[[nodiscard]] Status put_node(Connection& conn, NodeKey key, std::string_view label_column,
                              std::span<const std::uint8_t> value);

// Replaces the encoded record of an existing row whose labels are unchanged (trusted), leaving its label column
// and the label index as they are: cheaper than put_node, which replaces the row. `NodeNotFound` when there is no
// row.
[[nodiscard]] Status rewrite_node_record(Connection& conn, types::NodeId id, std::span<const std::uint8_t> value);

// put_node and rewrite_node_record for a record given as labels (stored order, trusted) and properties: the record
// is measured, and what the write holds (sqlite::HeldRowBytes) charged to the budget of the statement `conn` runs,
// before it is encoded once, into the bytes SQLite binds. Errors: the budget's (nothing written), the coder's,
// storage's.
[[nodiscard]] Status put_node_record(Connection& conn, types::NodeId id, const std::vector<std::string>& labels,
                                     const types::PropertyMap& properties);
[[nodiscard]] Status rewrite_node_properties(Connection& conn, types::NodeId id,
                                             const std::vector<std::string>& labels,
                                             const types::PropertyMap& properties);

// Every node carrying `label` as one whole element of its label column, compared byte for byte (Person is
// not person, A_B is not AxB), or every node when `label` is empty; in ascending id order. The rows are all
// read before any is decoded; an undecodable record or a key shorter than 8 bytes fails the whole scan.
[[nodiscard]] Result<std::vector<types::Node>> find_nodes_by_label(Connection& conn, std::string_view label);

// The rows find_nodes_by_label would decode, as they are stored: (8-byte key, encoded node record), in the same
// order and selected by the same label rule; nothing is decoded, so a reader can take only the fields it needs.
[[nodiscard]] Result<std::vector<kv::Row>> find_node_rows_by_label(Connection& conn, std::string_view label);

// Calls `visit` with the id and the encoded record of each row find_node_rows_by_label would give, in the same
// order, as the rows are read: nothing is copied, and the bytes are valid during the call only. A key shorter
// than 8 bytes fails the scan at its row; an error `visit` returns ends the scan with that error.
using NodeRowVisit = std::function<Status(types::NodeId id, std::span<const std::uint8_t> record)>;
[[nodiscard]] Status visit_node_rows_by_label(Connection& conn, std::string_view label, const NodeRowVisit& visit);

// Deletes a node with every edge it has (outgoing ones first, so a self-loop is deleted once), its row and its
// share of the label counters (a label held twice is lowered twice). `NodeNotFound` when there is no row, and
// nothing is deleted then. Property-index and full-text entries are the caller's to remove first.
[[nodiscard]] Status delete_node(Connection& conn, types::NodeId id);

}  // namespace quillmere::storage::node
