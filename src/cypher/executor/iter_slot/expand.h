// Expansion over relationships on slot records: single hops and variable-length walks, read from storage through
// the adjacency cursor one relationship at a time, so an operator above that stops pulling stops the reading.
// The rows, their order and their values are those of the interpreter's Expand, except that slots nothing above
// reads are left as the input had them (see ExpandNeeds).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "storage/edge/traversal.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::iter_slot {

// What the operators above an expansion read of what it binds beyond the destination's id, which is always
// written, and of what its input rows hold; worked out when the tree is built.
struct ExpandNeeds {
    bool node_labels = true;         // the destination's "v.__label" and "v.__labels"
    bool walk_edges = true;          // a walk's relationship list (a later hop's uniqueness test, or its value)
    bool walk_edge_properties = true;  // the properties of the relationships in that list
    bool hop_relationship = true;    // a single hop's relationship slots (the variable, its ends, type, number)
    // With `reads_every_input` false, the variables and columns the operators above name: an input slot is
    // handed on only when its name, or the variable before its first '.', is among them (or is the expansion's
    // destination or relationship); the others are left Null.
    bool reads_every_input = true;
    std::vector<std::string> read_names;
    // On an Apply's right side, the schema of its argument records (borrowed from the Apply), whose columns the
    // input carries: relationships bound there belong to an earlier pattern and are not avoided, but for those
    // `rebound` names (borrowed from the Apply), which the expansion's own pattern names again. Null elsewhere.
    const record_v2::RecordSchema* argument = nullptr;
    std::span<const std::string> rebound;
};

// The needs of `op` given the streamed operators over it, nearest first (the root last). Each is looked at up to
// the first projection or aggregation, which hands on none of the expansion's slots unless an expression names
// them; rows that reach the root unprojected need everything, and so does a DISTINCT (it compares every slot).
// An expression naming a variable bare (or testing the destination's labels, or reading one of its "v.__" keys)
// needs that variable's value; the bare destination as the whole argument of count() does not, since ids count
// alike. A later expansion needs the walk's list and the hop's relationship for its uniqueness test; so does
// anything naming the relationship variable (bare, or a property or type test on it). Every variable an
// expression names (bare, by a property, by a label test) is among the read names; a later expansion or path,
// like any operator not named here, reads every input slot. A pattern subquery (which may bind any variable of
// the row again) and a `*` item (which hands every slot on) need everything.
ExpandNeeds expand_needs(const ir::Expand& op, std::span<const ir::LogicalOp* const> above);

// Adds to `needs` what `expr`, read over the expansion's records (a join's predicate), needs of them, as an
// expression of an operator above does.
void note_read(const ast::Expr& expr, const ir::Expand& op, ExpandNeeds& needs);

// The rows of `op` for each input record in turn, in the interpreter's order. The destination's property slots
// the schema names, and its labels when `needs` asks, come from its node row, or from the connection's kept
// decoding of it while the data has not changed (NodeSlotCache); with neither, the node is not read. A single
// hop's relationship slots are written only when `needs` asks, and its properties read only when the schema
// names one as well; a walk's only for an inline property test or when `needs` asks. A walk charges
// ctx.work_budget() one unit per candidate relationship examined and one per step before the last of each path it
// hands on; every input row's walk charges the same count. Inline properties are evaluated with ctx's parameters
// and pattern cache. `op`, `conn` and `ctx` are borrowed and must outlive the iterator. Errors: storage reads (a destination without a node row is NodeNotFound when it is
// read), the inline properties' evaluation, and the work budget's LimitExceeded.
class ExpandSlotIter final : public SlotRecordIter {
  public:
    ExpandSlotIter(SlotIterPtr input, const ir::Expand& op, record_v2::RecordSchema schema,
                   storage::sqlite::Connection& conn, const executor::ExecContext& ctx, ExpandNeeds needs);
    // The same outside a query: a count of its own, `work_budget` units for all this iterator's walks (0:
    // unlimited), and no parameters.
    ExpandSlotIter(SlotIterPtr input, const ir::Expand& op, record_v2::RecordSchema schema,
                   storage::sqlite::Connection& conn, std::uint64_t work_budget, ExpandNeeds needs);
    ~ExpandSlotIter() override;
    ExpandSlotIter(const ExpandSlotIter&) = delete;
    ExpandSlotIter& operator=(const ExpandSlotIter&) = delete;

    SlotStep next_slot() override;
    const record_v2::RecordSchema& schema() const override { return schema_; }
    bool rewind() override;

  private:
    struct State;

    SlotIterPtr input_;
    record_v2::RecordSchema schema_;
    std::unique_ptr<State> state_;
};

}  // namespace quillmere::cypher::iter_slot
