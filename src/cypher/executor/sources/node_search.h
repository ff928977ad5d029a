// What the node sources and expansions share: the nodes an id lookup finds, the ids an index lookup (and MERGE's
// node search) finds, pulled one at a time, and the relationships a row already binds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/equal_forms.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "storage/index/entry_cursor.h"
#include "storage/node/label_cursor.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/data_stamp.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::sources {

// ---- node sources ----
// The nodes IdLookup finds for its id expression's value `id`: the node of every id that `=` holds equal to it (an
// integer, or each integer a whole float equals), ascending; absent ids are passed over and any other value finds
// nothing. Errors: the node reads'.
[[nodiscard]] Result<std::vector<types::Node>> id_lookup_nodes(storage::sqlite::Connection& conn,
                                                               const types::Value& id);
// The one search of nodes by label: the label's nodes (every node for the empty label) in ascending id order,
// each with its stored row, pulled one at a time from a label cursor, behind the label scan, the index lookup
// without a usable index and the full-text lookup's scan. The cursor moves on at the pull after the one that gave
// its node, so a consumer that stops pulling leaves the next page unread. `conn` is borrowed and must outlive it;
// what a write between two pulls does is what storage::node::NodeLabelCursor says.
class LabelNodeStream {
  public:
    // With `reads_records` false the stream gives ids alone (row() is then empty), reading no stored record.
    LabelNodeStream(storage::sqlite::Connection& conn, std::string_view label, bool reads_records = true)
        : cursor_(conn, label, reads_records) {}

    // The next pull gives the first node again.
    void restart() { is_started_ = false; }

    // Moves to the next node: true when there is one (id() and row() give it until the next pull or restart),
    // false at the end. Errors: storage's, the cursor's (storage::node::NodeLabelCursor::status).
    [[nodiscard]] Result<bool> next() {
        if (!is_started_) {
            is_started_ = true;
            cursor_.seek_to_first();
        } else if (cursor_.valid()) {
            cursor_.next();
        }
        if (cursor_.valid()) return true;
        if (!cursor_.status().ok()) return cursor_.status().error();
        return false;
    }

    types::NodeId id() const { return cursor_.id(); }
    std::span<const std::uint8_t> row() const { return cursor_.record(); }
    // The node's label column, for a stream that reads no records.
    std::string_view label_column() const { return cursor_.label_column(); }

  private:
    storage::node::NodeLabelCursor cursor_;
    bool is_started_ = false;
};

// The one search of nodes by property values, behind the index lookup and MERGE: the ids of the label's nodes
// whose properties are `=` to every key's value, as the equality filter the lookup stands for would find them,
// pulled one at a time. A null or NaN key finds nothing. With a key for every index property: one probe per stored
// form the keys may take (integer 1 and float 1.0; 0, 0.0 and -0.0; a form whose first value is of another kind
// than the key's only where the index holds a first value of that kind), in the index's order for a single probe
// and merged in id order for several, each entry read a page at a time together with its node's stored row; keys
// whose forms cannot be listed (lists, maps) re-test every entry of the index, and only they hold their matches,
// ids sorted before the first is given, charged to `budget` (null: counted nowhere) as sizeof(NodeId) each. With
// keys for only a leading part of the index, which leaves out nodes lacking a later property, and with no index at
// all (no index properties), the label's nodes are tested instead (every node for the empty label), as
// LabelNodeStream gives them (id order), each with its stored row. `conn` and `budget` are borrowed and must
// outlive it; what a write between two pulls does is what the cursors say (storage::index::IndexEntryCursor,
// storage::node::NodeLabelCursor). One stream serves every opening of its lookup, keeping its cursors, statement
// texts and buffers.
//
// With KeyMatch::SameValue the stream finds the nodes holding the very values instead (equal variant and content,
// as MERGE matches: 1 is not 1.0, a NaN is the NaN of the same bits), through one probe of the values' own
// encoding, or by testing the label's nodes.
class IndexIdStream {
  public:
    enum class KeyMatch : std::uint8_t { Equal, SameValue };

    IndexIdStream(storage::sqlite::Connection& conn, std::string label, std::vector<std::string> index_properties,
                  std::vector<std::string> key_properties, types::MemoryBudget* budget,
                  KeyMatch match = KeyMatch::Equal);
    // It owns cursors that hold their own positions.
    IndexIdStream(const IndexIdStream&) = delete;
    IndexIdStream& operator=(const IndexIdStream&) = delete;

    // Starts the search over for `values`, one per key property in order. Nothing is read but the name of the
    // index's table, at the first opening that probes it (its error ends the opening).
    [[nodiscard]] Status open(std::span<const types::Value> values);

    // A node's stored row as read with its id: none where it was not read with it (the caller reads it by key)
    // or is no longer current; the bytes are none where the node had no row. Valid until the next pull or opening.
    struct NodeRow {
        bool is_read = false;
        std::optional<std::span<const std::uint8_t>> bytes;
    };
    // The next id, or none at the end, with its node's row in `row`. Errors: storage's, the record reader's, the
    // budget's LimitExceeded.
    [[nodiscard]] Result<std::optional<types::NodeId>> next(NodeRow& row);

  private:
    enum class Source : std::uint8_t { Nothing, Probes, Label, Held };
    // Prepares the probes of the values' forms; false where there are too many or some cannot be listed.
    Result<bool> open_probes();
    // Encodes combination `at` of the keys' forms into its prefix.
    Status encode_prefix(std::size_t at);
    Result<std::optional<types::NodeId>> next_probed(NodeRow& row);
    Result<std::optional<types::NodeId>> next_in_label(NodeRow& row);
    Status hold_rechecked();

    storage::sqlite::Connection* conn_;
    std::string label_;
    std::vector<std::string> index_properties_;
    std::vector<std::string> key_properties_;
    KeyMatch match_;
    Source source_ = Source::Nothing;
    bool is_started_ = false;
    std::vector<types::Value> values_;  // the keys' values of this opening
    std::vector<equal_forms::Probe> probes_of_keys_;  // one per value, made by open
    // The probes: one cursor per combination of the keys' forms, over the index table resolved once.
    std::optional<std::string> table_;
    std::optional<storage::index::FirstValueKinds> kinds_;  // what the table holds, for forms of another kind
    std::vector<std::vector<std::uint8_t>> prefixes_;  // the combinations' encodings; the first probes_ in use
    std::vector<types::Value::Kind> first_kinds_;      // the kind of each combination's first form
    std::vector<bool> is_probed_;  // per combination: false when the table holds no first value of its kind
                                   // (known at the opening, or asked at the first pull)
    // Per combination: its prefix is encoded (kEncoded); what the table holds of its first kind was known at the
    // opening (kDecided), marked `opened_at_`.
    static constexpr std::uint8_t kEncoded = 1;
    static constexpr std::uint8_t kDecided = 2;
    std::vector<std::uint8_t> combination_flags_;
    storage::sqlite::WriteMark opened_at_;
    std::size_t probes_ = 0;
    std::vector<storage::index::IndexEntryCursor> cursors_;
    std::optional<types::NodeId> last_;
    LabelNodeStream label_nodes_;
    std::vector<types::NodeId> held_;
    std::size_t held_at_ = 0;
    types::HeldMemory held_memory_;
};

// ---- relationships a row already binds ----

// One stored edge as a query names it; without a sequence number it names each parallel edge of its ends.
struct NamedEdge {
    std::string type;
    types::NodeId src;
    types::NodeId dst;
    std::optional<std::int64_t> seq;

    bool names(std::string_view edge_type, types::NodeId edge_src, types::NodeId edge_dst,
               std::int64_t edge_seq) const {
        return type == edge_type && src == edge_src && dst == edge_dst && (!seq || *seq == edge_seq);
    }
};

// What a relationship variable that the input row already binds allows: nothing when its value names no
// relationship (null after an OPTIONAL MATCH, a number), otherwise the one edge (single hop) or the exact walk
// (variable length) it names. Not bound when the row has no value for the variable.
struct BoundRelationship {
    bool is_bound = false;
    bool names_nothing = false;
    std::vector<NamedEdge> edges;
};

// A single hop's binding from the variable's own value and its "v.__src", "v.__dst", "v.__type" and
// "v.__edge_seq" values; each is null where the row lacks it.
BoundRelationship bound_single_hop(const types::Value* own, const types::Value* src, const types::Value* dst,
                                   const types::Value* type, const types::Value* seq);

// A walk's binding from the variable's own value (null where the row lacks it): a list of relationships.
BoundRelationship bound_walk(const types::Value* own);

// The relationships of a walk's binding: a non-empty list of relationship values and nothing else, or null.
const types::List* walk_binding(const types::Value& value);

}  // namespace quillmere::cypher::executor::sources
