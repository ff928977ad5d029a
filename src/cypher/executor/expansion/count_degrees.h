// Counts grouped by one end of a hop (`MATCH (a:A)-[:T]->(b:B) RETURN b.key, count(a)`) read as that end's degrees
// over the type, in place of a scan, an expansion and an aggregation over every relationship.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/physical/degree_count.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::expansion {

// The Aggregate's records (of `out`) over the rows the replaced scan, hop and label filters would make: each node of
// the grouped end that carries its labels contributes its degree in `count.direction` over the type, counting only
// relationships whose other end carries the other end's labels (storage::edge::read_kept_degrees; the labels' members
// from the label index, kept on the connection by storage::node::kept_label_members, not read where every stored node
// carries the label). A node with no such relationship gives no row. The keys are evaluated once per grouped node on
// its stored record, bound to `counted` (the Aggregate's input schema as the replaced operators give it, laid out by
// `layouts`); where the one key is a property of the grouped node and one of its labels has an index of that property
// alone, the keys are read in one pass over that index instead (visit_indexed_keys), unless the index holds entries the
// rows may not agree with, checked as it is read. Groups come in the order the Aggregate would see their first rows: by
// the scanned node of that row (ascending id, as the scan gives them: the grouped node itself, or the least other end
// it counts), then by the grouped node (its place in that node's adjacency list, which is ascending). Where a TopN is
// folded in (`count.top`) it gives only the records that TopN would give of those, in its order, making no record of
// any other group; `out_layouts` (of `out`) bind its items where their keys may sort intransitively and every record is
// made and sorted as the TopN sorts them. The plan's `count`, `layouts`, `out_layouts`, `conn`, `ctx` and `state` are
// borrowed and must outlive it. The label sets, degrees and groups are charged to the query's memory budget. Errors:
// storage reads, an interrupt, the keys' evaluation, LimitExceeded for the budget or a count past the largest integer,
// NodeNotFound for a reached grouped node without a node row.
OperatorPtr make_degree_count(const physical::DegreeCount& count, record::RecordSchema counted, record::RecordSchema out,
                              const record::VariableLayouts& layouts, const record::VariableLayouts& out_layouts,
                              storage::sqlite::Connection& conn, const ExecContext& ctx, QueryState& state);

}  // namespace quillmere::cypher::executor::expansion
