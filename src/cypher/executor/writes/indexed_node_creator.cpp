// Node creation with index upkeep: the row through storage's creator, then each stored label's property-index
// and full-text entries, a label held twice upkept once.
#include "cypher/executor/writes/indexed_node_creator.h"

#include <algorithm>
#include <utility>

namespace quillmere::cypher::executor::writes {

// Switches the labels already opened, while the flag makes upkeep_of() switch those opened later,
// so one creator never mixes held and direct property-index entries across labels.
void IndexedNodeCreator::hold_entries() {
    holds_entries_ = true;
    for (LabelUpkeep& upkeep : upkeep_) upkeep.indexes.hold_entries();
}

// The pointer is into `upkeep_` and holds only until the next call that adds a label, since
// push_back may move the elements.
Result<IndexedNodeCreator::LabelUpkeep*> IndexedNodeCreator::upkeep_of(const std::string& label) {
    for (LabelUpkeep& upkeep : upkeep_) {
        if (upkeep.label == label) return &upkeep;
    }
    // Both writers are opened before anything is kept, so a failure leaves no half-made entry for
    // the label.
    QM_ASSIGN_OR_RETURN(storage::index::NewNodeIndexer indexes, storage::index::NewNodeIndexer::open(*conn_, label));
    if (holds_entries_) indexes.hold_entries();
    QM_ASSIGN_OR_RETURN(storage::fts::NewNodeFtsWriter full_text, storage::fts::NewNodeFtsWriter::open(*conn_, label));
    upkeep_.push_back(LabelUpkeep{label, std::move(indexes), std::move(full_text)});
    return &upkeep_.back();
}

Result<types::NodeId> IndexedNodeCreator::create_id(std::span<const std::string> labels,
                                                    const types::PropertyMap& properties) {
    QM_ASSIGN_OR_RETURN(const types::NodeId id, nodes_.create(labels, properties));
    stored_.assign(labels.begin(), labels.end());
    // Sorting puts equal labels side by side, so comparing neighbours finds each repeat: B, A, B
    // becomes A, B, B and the last B is skipped.
    std::stable_sort(stored_.begin(), stored_.end());
    for (std::size_t at = 0; at < stored_.size(); ++at) {
        // A label held twice names the same entries, which are written once.
        if (at > 0 && stored_[at] == stored_[at - 1]) continue;
        QM_ASSIGN_OR_RETURN(LabelUpkeep* const upkeep, upkeep_of(stored_[at]));
        QM_TRY(upkeep->indexes.add(id, properties));
        QM_TRY(upkeep->full_text.add(id, properties));
    }
    return id;
}

Result<types::Node> IndexedNodeCreator::create(std::span<const std::string> labels, types::PropertyMap properties) {
    // create_id() only borrows the properties, which are moved into the result once the index
    // entries have been made from them.
    QM_ASSIGN_OR_RETURN(const types::NodeId id, create_id(labels, properties));
    // Storage keeps labels in byte order; the caller sees them as stored.
    return types::Node{id, stored_, std::move(properties)};
}

Status IndexedNodeCreator::write_held() {
    // Only rows and property-index entries are held; full-text entries go to their writer in
    // create_id().
    QM_TRY(nodes_.write_held_rows());
    for (LabelUpkeep& upkeep : upkeep_) QM_TRY(upkeep.indexes.write_held_entries());
    return ok_status();
}

Status IndexedNodeCreator::flush() {
    // A failure here returns before the counters are written.
    QM_TRY(write_held());
    return nodes_.flush();
}

Result<types::Node> create_indexed_node(storage::sqlite::Connection& conn, std::span<const std::string> labels,
                                        types::PropertyMap properties) {
    IndexedNodeCreator creator(conn);
    QM_ASSIGN_OR_RETURN(types::Node node, creator.create(labels, std::move(properties)));
    // The creator ends with this call, so its counters must be written now.
    QM_TRY(creator.flush());
    return node;
}

}  // namespace quillmere::cypher::executor::writes
