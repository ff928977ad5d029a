// The one way a node is created with its property-index and full-text entries: CREATE one node at a time
// (create_indexed_node), MERGE's creations and the batch ingest through one creator each, which keeps the id and
// label counters, and each label's index upkeep, open from one creation to the next.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

// Creates nodes as storage::node::NodeCreator does (the same checks, rows, ids and counters, the counters written
// by flush()) and adds each node's entries to the property and full-text indexes of its labels, as the upkeep of
// a new node writes them. Each label's indexes are looked up at the first creation carrying it and kept: they must
// not change while the creator lives. Nothing else may draw node ids on the connection between the first
// creation and flush(). It must not outlive the connection; a failure leaves what is unwritten unwritten, for the
// caller's rollback.
class IndexedNodeCreator {
  public:
    explicit IndexedNodeCreator(storage::sqlite::Connection& conn) : conn_(&conn), nodes_(conn) {}
    // It holds counts, rows and entries not yet written, which a copy would write twice.
    IndexedNodeCreator(const IndexedNodeCreator&) = delete;
    IndexedNodeCreator& operator=(const IndexedNodeCreator&) = delete;

    // Holds the rows of the creations from now on (NodeCreator::hold_rows).
    void hold_rows() { nodes_.hold_rows(); }
    // Holds the index entries of the creations from now on (NewNodeIndexer::hold_entries); no read of an index
    // sees them until write_held() or flush().
    void hold_entries();
    // Stores the property keys as given from now on (NodeCreator::skip_key_checks).
    void skip_key_checks() { nodes_.skip_key_checks(); }
    std::size_t held_rows() const { return nodes_.held_rows(); }

    // Creates a node with `labels` (as written) and `properties`, with its index entries (held when asked).
    // Returns the node as stored (labels in storage's byte order). Errors: the name checks' (before anything is
    // written), storage's.
    [[nodiscard]] Result<types::Node> create(std::span<const std::string> labels, types::PropertyMap properties);
    // The same where the caller keeps the properties: the new node's id.
    [[nodiscard]] Result<types::NodeId> create_id(std::span<const std::string> labels,
                                                  const types::PropertyMap& properties);
    // Writes the rows and the index entries held.
    [[nodiscard]] Status write_held();
    // Writes what is held, then the id and label counters of the creations since the last flush.
    [[nodiscard]] Status flush();

  private:
    // One label's upkeep.
    struct LabelUpkeep {
        std::string label;
        storage::index::NewNodeIndexer indexes;
        storage::fts::NewNodeFtsWriter full_text;
    };

    [[nodiscard]] Result<LabelUpkeep*> upkeep_of(const std::string& label);

    storage::sqlite::Connection* conn_;
    storage::node::NodeCreator nodes_;
    std::vector<LabelUpkeep> upkeep_;
    std::vector<std::string> stored_;  // the labels of the creation at hand in stored order, kept for its capacity
    bool holds_entries_ = false;
};

// Creates one node with `labels` (as written) and `properties` and its index entries, every counter written:
// what IndexedNodeCreator does for a single creation. Returns the node as stored (labels in byte order).
[[nodiscard]] Result<types::Node> create_indexed_node(storage::sqlite::Connection& conn,
                                                      std::span<const std::string> labels,
                                                      types::PropertyMap properties);

}  // namespace quillmere::cypher::executor::writes
