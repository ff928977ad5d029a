// One CREATE pattern made ready for the records it fills: its variables numbered, each element's output slots
// found once, so running it for a record costs its storage writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/new_edges.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::writes {

// A node a relationship of the pattern may start or end at, by variable number. Nodes created by this row are
// stored; a node taken from the input record may have been deleted since it was bound, until it has been read
// once. A variable the record holds as null binds no node: a relationship cannot end there.
struct BoundNode {
    bool is_bound = false;
    types::NodeId id;
    bool is_known_stored = false;
    bool is_null = false;
};

// One element of the pattern, with what it reads and fills.
struct Element {
    const ir::CreateNode* node = nullptr;
    const ir::CreateEdge* edge = nullptr;
    std::optional<std::size_t> variable;      // the node's or the relationship's variable number
    std::size_t src = 0;                      // a relationship's ends, by variable number
    std::size_t dst = 0;
    std::optional<NodeSlots> node_slots;      // a node with a variable: its output slots
    std::optional<record::VariableLayout> edge_slots;  // a relationship with a variable: its output slots
};

// The relationships one CREATE makes, held and written together (storage/edge/new_edges.h),
// and the input's relationship ends that name no stored node, found together before the first record runs.
struct HeldEdges {
    // What it holds is charged to the budget of the statement `conn` runs.
    explicit HeldEdges(storage::sqlite::Connection& conn) : edges(conn) {}

    storage::edge::NewEdges edges;
    storage::edge::SeqRun seqs;
    std::vector<std::uint64_t> missing_ends;  // ascending

    Status write(storage::sqlite::Connection& conn) {
        QM_TRY(seqs.settle(conn));
        return edges.write(conn);
    }
};

// An input variable that binds a pattern node: its slots in the input and whether it is a relationship's end.
struct RowTake {
    std::size_t variable;
    record::VariableLayout slots;
    bool is_end;
};

// One CREATE pattern made ready for a schema of output records and one of input records.
class CreatePattern {
  public:
    // `ops` holds pointers to the pattern's entries (CreateNode and CreateEdge), in pattern order.
    template <class Ops>
    CreatePattern(const Ops& ops, const record::RecordSchema& out, const record::RecordSchema& in) {
        for (const auto& op : ops) add(*op, out, in);
        reads_relationships_ = finds_relationship_reads();
    }

    // True when a value of the pattern may read relationships (a pattern, EXISTS or a subquery): what it reads
    // must include the relationships made before it, for the records before and by the elements before.
    bool reads_relationships() const { return reads_relationships_; }

    // Appends the ids of the nodes `in` binds as relationship ends (a value take_row_nodes refuses is passed
    // over: that record fails when it runs).
    void collect_end_ids(const WriteLayout& in_layout, const record::Record& in, std::vector<std::uint64_t>& out) const;

    // The slots of `schema` that belong to a variable an element creates (a relationship's, or a node's that the
    // input does not bind): the variable's own and its fields.
    std::vector<record::SlotId> created_slots(const record::RecordSchema& schema) const;

    // The pattern nodes the input record binds: a node or null. Checked for the whole pattern before anything is
    // written: any other value fails with its TypeError, a relationship end held as null with create_null_end.
    Status take_row_nodes(const WriteLayout& in_layout, const record::Record& in, std::vector<BoundNode>& bound) const;

    // Runs the elements in order, filling `out`, the input record grown to the output schema. Values are
    // evaluated on `out` as it grows (seen through `out_layout`), so an element reads the input's columns and what
    // the elements before it made. A node whose variable is bound is passed over. Relationships are held in `held`
    // instead of written (where a value reads relationships, each is written once made), and the ends the input
    // binds are checked against its missing ends.
    Status run(storage::sqlite::Connection& conn, const WriteLayout& out_layout, eval::EvalContext& ectx,
               record::Record& out, std::vector<BoundNode>& bound, HeldEdges& held) const;

  private:
    void add(const ir::LogicalOp& op, const record::RecordSchema& out, const record::RecordSchema& in);

    std::size_t number(std::string_view name);

    bool finds_relationship_reads() const;

    static Status create_node(storage::sqlite::Connection& conn, const Element& element, const record::RecordView& row,
                              eval::EvalContext& ectx, record::Record& out, std::vector<BoundNode>& bound);

    // The node a relationship end names; one the input record handed in is checked against the ends `held` found
    // missing, so a node deleted since it was bound fails with NodeNotFound instead of leaving a relationship to
    // nowhere.
    Result<types::NodeId> end_node(std::vector<BoundNode>& bound, std::size_t variable, const HeldEdges& held) const;

    Status create_edge(storage::sqlite::Connection& conn, const Element& element, const record::RecordView& row,
                       eval::EvalContext& ectx, record::Record& out, std::vector<BoundNode>& bound,
                       HeldEdges& held) const;

    std::vector<std::string> names_;  // by variable number
    std::vector<Element> elements_;
    std::vector<RowTake> takes_;  // in the order the pattern names them
    bool reads_relationships_ = false;
};

}  // namespace quillmere::cypher::executor::writes
