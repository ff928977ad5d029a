// The nodes carrying one label as a set of ids, for readers that test many ids against it (the other end of
// every relationship a count visits) rather than walk the label's nodes: read from the label index alone, no
// node record decoded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::storage::node {

// A set of node ids: every stored node, or the ids read.
class LabelMembers {
  public:
    // The set of every node.
    LabelMembers() = default;

    bool is_every() const { return is_every_; }
    // The bytes the set holds, as charged when it was read.
    std::uint64_t bytes() const { return members_.size() / 8 + sparse_.capacity() * sizeof(std::uint64_t); }
    // Whether node `id` is a member. A node of the "every" set is any id: the caller asks only of stored nodes.
    bool contains(std::uint64_t id) const {
        if (is_every_ || (id < members_.size() && members_[id])) return true;
        return !sparse_.empty() && std::binary_search(sparse_.begin(), sparse_.end(), id);
    }
    // Makes node `id`, past every id the set was read over or took in, a member of a set of the ids read. False,
    // the set unchanged, for an id not past them (a row the set may know, replaced), for the "every" set, and
    // where a bitmap would have to reach an id at or past 2^32.
    [[nodiscard]] bool take_in_new(std::uint64_t id);
    // Undoes take_in_new for the ids of `taken` this set took in, `taken` listing ids in the order they were
    // taken in since some point: they are members no more, and ids from the first of them on count as past the
    // set again, so that the same ids may be taken in anew.
    void give_back(std::span<const std::uint64_t> taken);

  private:
    friend class LabelMembersReader;
    bool is_every_ = true;
    std::vector<bool> members_;         // by id, where the ids stored are few enough for a bitmap
    std::vector<std::uint64_t> sparse_;  // ascending, otherwise
};

// The nodes carrying `label` (non-empty) as one whole element of their label column, byte for byte: the rule of
// find_nodes_by_label. The distinct label columns are listed first, one index probe each; then the keys of the
// columns that hold the label are read from the label index (or, past kMaxColumnProbes distinct columns, every
// entry of the index, its column tested), into a bitmap of one bit per id up to the largest stored (a sorted list
// of ids when the ids run past 2^32), charged to `held` (null: counted nowhere; the budget's LimitExceeded when it
// does not fit). Reads in the caller's transaction; the connection's interrupt check is polled along the way.
[[nodiscard]] Result<LabelMembers> read_label_members_listed(sqlite::Connection& conn, std::string_view label,
                                                             types::HeldMemory* held);

// What read_label_members_listed gives, kept on the connection from one statement to the next and read again only
// when it may have changed. Nodes this connection creates are taken in as note_created_nodes tells of them, and
// taken out again when their transaction rolls back. Everything is forgotten at any other write of a node row on
// this connection (a node replaced, relabelled or deleted: Connection::node_row_writes), when another
// connection's commit is seen, at the undoing of a statement savepoint over creations taken in, and at a
// rollback or undoing when it was read while this connection held uncommitted writes. Nothing is stored in the
// file. Outside a transaction nothing is kept: each read sees the file as it is at that read. The set is charged
// to `held` at each use (null: counted nowhere); it stays valid while the caller holds it, whatever changes
// since. Errors: those of read_label_members_listed, and of reading the data version.
[[nodiscard]] Result<std::shared_ptr<const LabelMembers>> kept_label_members_listed(sqlite::Connection& conn,
                                                                                   std::string_view label,
                                                                                   types::HeldMemory* held);

// The "every node" set where every label column holds `label` (told by the column probes, at each call: no
// more is read), else the members kept_label_members_listed keeps. For a caller that asks only of stored nodes:
// "every node" takes in any id, one without a node row too. Errors: those of the two.
[[nodiscard]] Result<std::shared_ptr<const LabelMembers>> kept_label_members(sqlite::Connection& conn,
                                                                            std::string_view label,
                                                                            types::HeldMemory* held);

// A node created on the connection: its id and its label column as written.
struct CreatedNode {
    std::uint64_t id = 0;
    std::string_view label_column;
};

// Tells the kept label members that the connection wrote the rows of `nodes`, new nodes each, in the node-row
// writes it counted from `writes_before` (Connection::node_row_writes before the first) to now. What is kept
// takes them in; a write between the last it followed and `writes_before` ends all of it instead.
void note_created_nodes(sqlite::Connection& conn, std::uint64_t writes_before, std::span<const CreatedNode> nodes);

}  // namespace quillmere::storage::node
