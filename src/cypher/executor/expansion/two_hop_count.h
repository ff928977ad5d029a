// Counting two-hop paths (a)-[:T1]-(b)-[:T2]-(c) from every node of a scan as a sum over the middle node: for each
// b passing its filters, the relationships into it from an a of the scan passing a's filters times the
// relationships out of it to a c passing c's, less the rows relationship uniqueness drops. Each node's filters
// are evaluated once, by one pass over the nodes; the relationships are read by one pass over each hop's
// adjacency table.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/physical/counted_path.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::expansion {

// The Aggregate's one record over the chain's rows from every node of `scan` (binding the chain's first node),
// its counts computed by middle node. `chain` is a chain physical::counts_by_middle accepts (two hops of one type
// each, no grouping keys); `counted` is the schema of the Aggregate's input as the operators it replaces would give
// it (every node's filters are bound to it, with `layouts`, its variable layouts), `out` the Aggregate's own. The
// count is the number of rows those operators would give, for every graph (parallel relationships, self-loops,
// adjacency entries without a property row). The node sets and per-node sums are charged to the query's memory
// budget. The plan `chain` and `scan` view, `conn`, `ctx`, `state` and `layouts` are borrowed and must outlive the
// iterator. Errors: storage reads, the filters' evaluation, the memory budget's LimitExceeded, a count past the
// largest integer (LimitExceeded), an interrupt.
OperatorPtr make_two_hop_count(const physical::CountedChain& chain, const ir::Scan& scan,
                               record::RecordSchema counted, record::RecordSchema out,
                               const record::VariableLayouts& layouts, storage::sqlite::Connection& conn,
                               const executor::ExecContext& ctx, executor::QueryState& state);

}  // namespace quillmere::cypher::executor::expansion
