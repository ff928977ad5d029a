// CountByKeys: an Aggregate of node counts grouped by keys of the scanned node, straight over a label scan
// (`MATCH (p:Person) RETURN p.city, count(*)`), counted in one pass over the node rows without a record per node.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::sources {

// The Aggregate's records (of `out`) over the nodes the scan gives: each node of the scan's label (every node for
// none) counts once in the group of its key values, the keys evaluated on a probe record of `scanned` (the scan's
// own schema, laid out by `layouts`) filled from the node's stored record, which decodes only the properties the
// keys read. Keys group as the Aggregate groups them (grouping_key), each group holding the values its first node
// gave; groups come in the order of their first node in ascending id order, as the Aggregate sees them over the
// scan. Where the label is on a wide share of the nodes (storage::node::is_wide_label) or there is none, one read
// of every node row (visit_every_node_row), its label column tested; else the label's own rows. Counted at the
// first pull; a rewind counts again at the next. `scan`, `aggregate`, `layouts`, `conn`, `ctx` and `state` are borrowed and
// must outlive it; the groups are charged to the query's memory budget. Errors: storage reads and the record
// reader's, an interrupt, the first key evaluation error (after the pass, as the Aggregate reports it), and
// LimitExceeded for the budget or a count past the largest integer.
OperatorPtr make_count_by_keys(const ir::Scan& scan, const ir::Aggregate& aggregate, record::RecordSchema scanned,
                               record::RecordSchema out,
                               const record::VariableLayouts& layouts, storage::sqlite::Connection& conn,
                               const ExecContext& ctx, QueryState& state);

}  // namespace quillmere::cypher::executor::sources
