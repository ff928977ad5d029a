// What the operators above a streamed operator read of what it binds: the slots an expansion fills and whether a
// named path's value is assembled. Worked out from the logical operators above, once per plan.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/physical/hop_read.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

// What the operators above an expansion read of what it binds beyond the destination's id, which is always
// written, and of what its input rows hold.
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
    // `rebound` names (borrowed from the Apply), which the expansion's own pattern names again. Set by the
    // physical step from the argument the expansion's pipeline runs over; null elsewhere.
    const record::RecordSchema* argument = nullptr;
    std::span<const std::string> rebound;
    // Whether how many times a row comes is read. Not under an existence test (existence_reader) reached through
    // operators that keep whether a row comes whatever the count of its copies.
    bool row_count = true;
    // The read a single hop may use (hop_read.h), chosen by the physical step from these needs; the cursor unless
    // chosen.
    HopRead read = HopRead::Cursor;
    // Expand-into (expand_into.h): the input variable holding the node the hop must end at (empty: anywhere), and
    // whether a single incoming hop is read from that node outward. Chosen by the physical step.
    std::string into;
    bool from_far_end = false;
};

// The reader standing beyond a pipeline whose rows are only tested for whether one comes (an EXISTS, a pattern
// predicate): it reads none of their slots. A projection of nothing that never runs.
const ir::LogicalOp& existence_reader();

// Whether `hop` must take another relationship than the one bound to `earlier` before it in its chain: it avoids
// every relationship bound before it, or names `earlier` among those it avoids (ir::Expand::distinct_from).
bool must_differ(const ir::Expand& hop, std::string_view earlier);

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

// Whether the operators above (nearest first, the root last) read `variable`: up to the first projection or
// aggregation, any expression naming it (but inside id(variable) when `apart_from_id`: a node's id is held without
// the node) or holding a pattern or subquery does, and so does reaching the root, a `*` item or any other
// operator; the bare variable as the whole argument of a count() without DISTINCT does not, since it counts only
// whether the variable is null, nor with `apart_from_id` that of a count(DISTINCT), which counts nodes by their ids.
bool read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above, bool apart_from_id);

// Whether the operators above (nearest first, the root last) read anything of node `variable` but its id, by
// read_above's rules, but for the hops over it: a hop starting at the node reads only its id, and hands it on.
bool node_read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above);

// Whether `expr` reads the labels of node `variable`: the bare variable, a label test on it, one of its "v.__"
// keys (the planner's label tests read "v.__labels"), or a pattern subquery (which may bind it again).
bool reads_labels(const ast::Expr& expr, std::string_view variable);
// Whether the operators above (nearest first, the root last) read the labels of node `variable` (its "v.__label"
// and "v.__labels" slots), by read_above's rules (apart from its id) with reads_labels for "names".
bool labels_read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above);

// Whether the operators above a MaterializePath (nearest first, the root last) read its path's value: up to the
// first projection or aggregation, any expression naming the path variable (or holding a subquery) does, and so
// does reaching the root or any other operator; the bare variable as the whole argument of a count() without
// DISTINCT does not, since it counts only whether the path is null.
bool path_value_needed(const ir::MaterializePath& op, std::span<const ir::LogicalOp* const> above);

}  // namespace quillmere::cypher::physical
