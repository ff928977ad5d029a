// Counting the rows of a short chain of single hops without making them: an aggregation of counts over one or two
// single-hop expansions and filters on the chain's nodes is answered by dynamic programming over nodes. The
// weight of a node is the number of partial paths ending there; a hop adds each node's weight to the neighbours
// it reaches, once per relationship; each node's filters and keys are evaluated once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/physical/counted_path.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::expansion {

// The Aggregate's records over `input`, counted by nodes. `chain` is the chain the physical plan took apart
// (physical::counted_chain: the Expands and Filters, then the Aggregate); `counted` is the schema of the Aggregate's
// input as the operators it replaces would give it (filters and keys are bound to it), `out` the Aggregate's own. The
// rows, their order and their values are the Aggregate's over the operators it replaces. The node weights and the
// groups are charged to the query's memory budget; nothing is charged to the traversal-work budget, as single hops
// charge none. The plan `chain` views, `conn`, `ctx` and `state` are borrowed and must outlive the iterator. Errors:
// the input's, storage reads (a reached node whose filters or keys read it and which has no node row is NodeNotFound),
// the filters' and keys' evaluation where a row those operators make meets it (a failure on a node no such row
// holds is not one), the memory budget's LimitExceeded, an interrupt.
// The variable layouts of a path count's input records and of the records it counts (the plan's, borrowed; they
// must outlive the iterator).
struct CountLayouts {
    const record::VariableLayouts& input;
    const record::VariableLayouts& counted;
};

OperatorPtr make_path_count(OperatorPtr input, const physical::CountedChain& chain, record::RecordSchema counted,
                            record::RecordSchema out, const CountLayouts& layouts, storage::sqlite::Connection& conn,
                            const executor::ExecContext& ctx, executor::QueryState& state);

}  // namespace quillmere::cypher::executor::expansion
