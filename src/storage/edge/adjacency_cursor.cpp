// The adjacency cursor: a node's rows read type by type, each neighbour's relationships read when reached.
#include "storage/edge/adjacency_cursor.h"

#include <algorithm>
#include <unordered_set>

#include "storage/kv/be64.h"
#include "storage/kv/node_rows.h"

namespace quillmere::storage::edge {

namespace {

// What one kept (node, type) costs beyond its ids: the map's node, its key and the entry's vectors.
constexpr std::size_t kKeptEntryBytes = 128;

// Needs `ids` in ascending order, as a binary search does; load_neighbour asks it about both rows
// of an undirected block.
bool lists(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::binary_search(ids.begin(), ids.end(), id);
}

// `ids` made the values of `from` (none when null).
void assign_ids(std::vector<std::uint64_t>& ids, const std::vector<NodeId>* from) {
    // clear() leaves the capacity in place, so a block reused for another node seldom allocates.
    ids.clear();
    if (from == nullptr) return;
    for (const NodeId id : *from) ids.push_back(id.value);
}

}  // namespace

// Does not move the position: after a failure the way on is seek(), which resets the status and
// every position.
void AdjacencyCursor::fail(Status status) {
    status_ = std::move(status);
    is_valid_ = false;
}

void AdjacencyCursor::keep_rows() { is_keeping_ = true; }

// The mark says that something was written, not which row, so the whole map goes. Pointers handed
// out earlier by kept() dangle after this.
void AdjacencyCursor::drop_kept_if_stale() {
    // Every row the connection writes counts: each change of a relationship writes its property row.
    const sqlite::WriteMark now = sqlite::WriteMark::of(*conn_);
    if (now == kept_mark_) return;
    kept_.clear();
    kept_bytes_ = 0;
    kept_mark_ = now;
}

// The pointer holds until the next call of kept(), which may empty the map; inserting other
// entries does not move it.
AdjacencyCursor::Kept* AdjacencyCursor::kept(const std::string& type) {
    if (!is_keeping_) return nullptr;
    // Asked at every use, not only at a seek: the caller may write between two pulls.
    drop_kept_if_stale();
    // The node takes a fixed 8 bytes, so no two (node, type) pairs share a key: "KNOWS" gives 13
    // bytes. kept_key_ is a member so that its buffer is reused.
    const kv::Be64 node = kv::encode_be64(node_.value);
    kept_key_.assign(node.begin(), node.end());
    kept_key_ += type;
    // The limit is tested here, before an entry is handed out, and not where bytes are added:
    // load_row and append_leaving still hold a pointer into the map then. The total can therefore
    // pass the limit by what the last entry took in.
    if (kept_bytes_ > kMaxKeptBytes) {
        kept_.clear();
        kept_bytes_ = 0;
    }
    // An entry already there is left as it is; a new one starts with its has_ flags false. Its
    // fixed cost is counted once: 128 + 13 = 141 bytes for "KNOWS".
    const auto [at, is_new] = kept_.try_emplace(kept_key_);
    if (is_new) kept_bytes_ += kKeptEntryBytes + kept_key_.size();
    return &at->second;
}

// Leaves reads_, the kept rows and the buffers as they are. Both paths end in settle(), so on
// return the cursor is on the first relationship, at the end, or failed.
void AdjacencyCursor::seek(NodeId node, std::span<const std::string> types, RelDirection direction) {
    node_ = node;
    direction_ = direction;
    status_ = ok_status();
    is_valid_ = false;
    block_at_ = 0;
    is_block_loaded_ = false;
    neighbours_.clear();
    neighbour_at_ = 0;
    pending_.clear();
    pending_at_ = 0;
    is_typed_ = !types.empty();
    if (is_typed_) {
        // blocks_ grows but does not shrink; block_count_ says how many belong to this seek, and
        // load_block clears the ids left in them.
        if (blocks_.size() < types.size()) blocks_.resize(types.size());
        for (std::size_t at = 0; at < types.size(); ++at) blocks_[at].type.assign(types[at]);
        block_count_ = types.size();
        settle();
        return;
    }
    // Every type present: one prefix range per direction read, the rows kept for the blocks.
    std::vector<TypedNeighbors> outgoing;
    std::vector<TypedNeighbors> incoming;
    for (const RelDirection side : {RelDirection::Outgoing, RelDirection::Incoming}) {
        if (direction != RelDirection::Undirected && direction != side) continue;
        Result<std::vector<TypedNeighbors>> rows = read_adjacency_rows(*conn_, node, side);
        // Counted before the result is looked at, so a failed range counts as well.
        ++reads_;
        if (!rows.ok()) return fail(Status(rows.error()));
        (side == RelDirection::Outgoing ? outgoing : incoming) = std::move(rows).value();
    }
    block_count_ = 0;
    const auto add_block = [&](const std::string& type, const std::vector<NodeId>* out, const std::vector<NodeId>* in) {
        if (blocks_.size() <= block_count_) blocks_.resize(block_count_ + 1);
        // Taken after the resize, which may have moved the blocks.
        Block& block = blocks_[block_count_++];
        block.type = type;
        assign_ids(block.out, out);
        assign_ids(block.in, in);
    };
    // Both ranges come in ascending type order, so a type's incoming row is found by a search.
    const auto incoming_of = [&](const std::string& type) -> const std::vector<NodeId>* {
        const auto at = std::lower_bound(incoming.begin(), incoming.end(), type,
                                         [](const TypedNeighbors& row, const std::string& wanted) {
                                             return row.first < wanted;
                                         });
        // The search gives the first type not less than the wanted one, so the name still has to
        // be compared. Null leaves the block's incoming ids empty.
        return at != incoming.end() && at->first == type ? &at->second : nullptr;
    };
    // Outgoing types come first, then those found only incoming: outgoing {A, C} and incoming {B,
    // C} give the blocks A, C, B, with both rows in C. In a directed read one of the two lists is
    // empty.
    for (const TypedNeighbors& row : outgoing) add_block(row.first, &row.second, incoming_of(row.first));
    for (const TypedNeighbors& row : incoming) {
        const bool has_outgoing = std::any_of(outgoing.begin(), outgoing.end(),
                                              [&](const TypedNeighbors& out) { return out.first == row.first; });
        if (!has_outgoing) add_block(row.first, nullptr, &row.second);
    }
    is_block_loaded_ = false;
    settle();
}

void AdjacencyCursor::next() {
    ++pending_at_;
    settle();
}

Status AdjacencyCursor::read_row(const std::string& type, RelDirection direction, std::vector<std::uint64_t>& ids) {
    // A keeping cursor also looks at what the connection kept from earlier statements, and keeps what it reads
    // there for later ones.
    kv::KeptAdjacency* shared = is_keeping_ ? kv::KeptAdjacency::current(*conn_) : nullptr;
    const bool is_incoming = direction == RelDirection::Incoming;
    if (shared != nullptr) {
        if (const std::vector<std::uint64_t>* kept = shared->find(node_.value, type, is_incoming)) {
            // Copied into the caller's buffer, and returned before reads_ is raised: a row found
            // here is not counted as read.
            ids.assign(kept->begin(), kept->end());
            return ok_status();
        }
    }
    ++reads_;
    QM_TRY(read_adjacency_row(*conn_, node_, type, direction, ids));
    if (shared != nullptr) shared->keep(node_.value, type, is_incoming, ids);
    return ok_status();
}

Status AdjacencyCursor::load_row(const std::string& type, RelDirection direction, Kept* memo,
                                 std::vector<std::uint64_t>& ids) {
    const bool is_out = direction == RelDirection::Outgoing;
    // The flags, not the vectors, tell whether a row was read: a node without the row has an empty
    // list, which would otherwise be read again at each seek.
    if (memo != nullptr && (is_out ? memo->has_out : memo->has_in)) {
        ids = is_out ? memo->out : memo->in;
        return ok_status();
    }
    // A failure returns before a flag is set, so the memo never passes off an unread row as an
    // empty one.
    QM_TRY(read_row(type, direction, ids));
    if (memo != nullptr) {
        (is_out ? memo->out : memo->in) = ids;
        (is_out ? memo->has_out : memo->has_in) = true;
        // The type's length is counted again with each row; three ids of "KNOWS" add 5 + 24 = 29
        // bytes.
        kept_bytes_ += type.size() + ids.size() * sizeof(std::uint64_t);
    }
    return ok_status();
}

Status AdjacencyCursor::load_block(Block& block) {
    // Without given types, seek() has already filled both lists and this step is skipped.
    if (is_typed_) {
        block.out.clear();
        block.in.clear();
        // One lookup serves both rows: nothing between the two loads calls kept() again, so the
        // pointer stays good.
        Kept* memo = kept(block.type);
        if (direction_ != RelDirection::Incoming) QM_TRY(load_row(block.type, RelDirection::Outgoing, memo, block.out));
        if (direction_ != RelDirection::Outgoing) QM_TRY(load_row(block.type, RelDirection::Incoming, memo, block.in));
    }
    neighbours_.clear();
    neighbour_at_ = 0;
    is_leaving_loaded_ = false;
    switch (direction_) {
        case RelDirection::Outgoing: neighbours_ = block.out; break;
        case RelDirection::Incoming: neighbours_ = block.in; break;
        case RelDirection::Undirected: {
            // A damaged row that is unsorted or repeats an id still lists each id once, at its first place.
            neighbours_ = block.out;
            // With out {2, 5} and in {3, 5} the neighbours are 2, 5, 3: the 5 is already listed
            // when the incoming row is gone through.
            std::unordered_set<std::uint64_t> listed(block.out.begin(), block.out.end());
            for (const std::uint64_t id : block.in) {
                if (listed.insert(id).second) neighbours_.push_back(id);
            }
            break;
        }
    }
    return ok_status();
}

// The first call in a block reads all its leaving edges; later neighbours of the block are served
// by a search in leaving_.
Status AdjacencyCursor::append_leaving(NodeId neighbour, bool implicit_when_none) {
    if (!is_leaving_loaded_) {
        leaving_.clear();
        // Looked up afresh, not carried over from load_block: a write between two pulls may have
        // dropped that entry.
        Kept* memo = is_typed_ ? kept(blocks_[block_at_].type) : nullptr;
        if (memo != nullptr && memo->has_leaving) {
            leaving_ = memo->leaving;
        } else {
            ++reads_;
            QM_TRY(read_leaving_edge_seqs(*conn_, node_, blocks_[block_at_].type, leaving_));
            if (memo != nullptr) {
                memo->leaving = leaving_;
                memo->has_leaving = true;
                kept_bytes_ += leaving_.size() * sizeof(leaving_.front());
            }
        }
        is_leaving_loaded_ = true;
    }
    // Sequence number 0 makes this the least pair for the neighbour. With (4,1), (7,2), (7,9),
    // (8,3) and neighbour 7, the search lands on (7,2), and the loop takes 2 and 9 and stops at 8.
    const std::pair<std::uint64_t, std::uint64_t> first{neighbour.value, 0};
    auto at = std::lower_bound(leaving_.begin(), leaving_.end(), first);
    const std::size_t before = pending_.size();
    for (; at != leaving_.end() && at->first == neighbour.value; ++at) {
        pending_.push_back(AdjacentEdge{neighbour, node_, neighbour, at->second});
    }
    if (pending_.size() == before && implicit_when_none) {
        pending_.push_back(AdjacentEdge{neighbour, node_, neighbour, 0});
    }
    return ok_status();
}

Status AdjacencyCursor::append_arriving(NodeId neighbour, bool implicit_when_none) {
    // read_edge_seqs appends, so the previous neighbour's numbers must go first.
    seqs_.clear();
    ++reads_;
    QM_TRY(read_edge_seqs(*conn_, neighbour, node_, blocks_[block_at_].type, seqs_));
    if (seqs_.empty() && implicit_when_none) seqs_.push_back(0);
    for (const std::uint64_t seq : seqs_) pending_.push_back(AdjacentEdge{neighbour, neighbour, node_, seq});
    return ok_status();
}

Status AdjacencyCursor::load_neighbour(std::uint64_t id) {
    const Block& block = blocks_[block_at_];
    const NodeId neighbour(id);
    pending_.clear();
    pending_at_ = 0;
    const bool is_destination = direction_ == RelDirection::Outgoing ||
                                (direction_ == RelDirection::Undirected && lists(block.out, id));
    // A self-loop stands in both rows, and its leaving and arriving edges are the same property
    // rows. Taking it as a destination alone lists each of them once.
    const bool is_source = direction_ == RelDirection::Incoming ||
                           (direction_ == RelDirection::Undirected && lists(block.in, id) &&
                            !(is_destination && neighbour == node_));
    switch (listing_) {
        case EdgeListing::Neighbours:
            pending_.push_back(is_destination || !is_source ? AdjacentEdge{neighbour, node_, neighbour, 0}
                                                            : AdjacentEdge{neighbour, neighbour, node_, 0});
            return ok_status();
        case EdgeListing::EachWay:
            // Each way fills its own gap: a neighbour listed both ways with one stored edge
            // leaving, number 3, and none arriving gives 3 and then an implicit 0.
            if (is_destination) QM_TRY(append_leaving(neighbour, true));
            if (is_source) QM_TRY(append_arriving(neighbour, true));
            return ok_status();
        case EdgeListing::Joined:
            if (is_destination) QM_TRY(append_leaving(neighbour, false));
            if (is_source) QM_TRY(append_arriving(neighbour, false));
            // Decided after both ways were tried: the same neighbour gives just the 3 here, and a
            // 0 appears when neither way has a stored edge.
            if (pending_.empty()) {
                pending_.push_back(is_destination ? AdjacentEdge{neighbour, node_, neighbour, 0}
                                                  : AdjacentEdge{neighbour, neighbour, node_, 0});
            }
            return ok_status();
    }
    return ok_status();
}

void AdjacencyCursor::settle() {
    // A loop, since a block may have no neighbours. block_at_ moves on only when the block's
    // neighbours are used up, so type() fits the pending relationships.
    while (pending_at_ >= pending_.size()) {
        if (!is_block_loaded_) {
            if (block_at_ >= block_count_) {
                // status_ stays ok here, which is how a caller tells the end from a failed read.
                is_valid_ = false;
                return;
            }
            if (Status loaded = load_block(blocks_[block_at_]); !loaded.ok()) return fail(std::move(loaded));
            is_block_loaded_ = true;
        }
        if (neighbour_at_ >= neighbours_.size()) {
            ++block_at_;
            is_block_loaded_ = false;
            continue;
        }
        if (Status loaded = load_neighbour(neighbours_[neighbour_at_++]); !loaded.ok()) return fail(std::move(loaded));
    }
    is_valid_ = true;
}

}  // namespace quillmere::storage::edge
