// The seeded node sources of an Apply's right side: they carry the argument's columns and read the one node the
// argument binds to their variable instead of searching.
#pragma once

#include <cstdint>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/argument.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::sources {

// A node source (Scan, IdLookup, IndexLookup or FullTextLookup; anything else throws InternalError) on an
// Apply's right side, yielding records of the argument's schema extended by the source's own slots: the
// argument's values, then the node's over them. Where the argument binds the source's variable:
// - to null: no rows;
// - to a node (an integer id or a node value): that node is read (a missing node row fails with NodeNotFound)
//   and given when it passes the source's own test: the label; for an IdLookup its id expression, evaluated
//   against the argument, `=` to the id; for an IndexLookup each key `=` to the node's property and the residual
//   (seen against the node's slots alone); for a FullTextLookup the text test and residual
//   (fulltext_finds_node);
// - to any other value, and where it does not bind it: the source's own rows, each laid over the argument. An
//   IdLookup's id expression and a FullTextLookup's term are evaluated against the argument.
// With `reads_seed` false (nothing above reads the node it binds but its id), a Scan without a label takes the
// bound node as it is, its record not read: a hop from it then reads what a hop from the row's node would.
// Each opening reads afresh; nothing is read before the first pull. `op`, `argument`, `conn`, `ctx` and `state` are
// borrowed and must outlive the iterator.
// The variable layouts of a seeded source's three record layouts: the argument's, its records' (the argument's
// and its own) and its own source's. Borrowed from the plan; they must outlive the iterator.
struct SeededLayouts {
    const record::VariableLayouts& argument;
    const record::VariableLayouts& records;
    const record::VariableLayouts& own;
};

// The schemas of a seeded source's records (the argument's names, then the own names the argument lacks, as the
// plan lays them out, so the iterator copies no names) and of its own source's records.
struct SeededSchemas {
    const record::RecordSchema& records;
    const record::RecordSchema& own;
};

[[nodiscard]] OperatorPtr make_seeded_source(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                             const ApplyArgument& argument, const SeededSchemas& schemas,
                                             const SeededLayouts& layouts, const executor::ExecContext& ctx,
                                             executor::QueryState& state, bool reads_seed = true);

// The argument records seeded sources have copied to lay rows over, over the process (a count of work).
std::uint64_t seeded_argument_copies();

}  // namespace quillmere::cypher::executor::sources
