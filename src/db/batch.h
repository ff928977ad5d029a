// The direct ingest path for batches of new nodes of one label and new relationships of one type. Each batch
// stores what the two fixed UNWIND queries below would store through execute_with_params (the same ids,
// sequence numbers, rows, index and full-text entries, counters and errors), but in one pass: ids and
// sequence numbers are drawn in memory and their counters written once, each label or type counter is written
// once, and the relationships' adjacency changes and property rows are handed to the transaction unsorted (see
// storage/kv/adjacency_delta.h: it holds them with those of every other call and writes them sorted, each row
// once, at commit, before a read that may meet them or when they outgrow its budget). An end the transaction has
// found stored before is not read again.
// Unlike the relationship query, which skips a row whose end is missing, the relationship batch refuses it.
//   nodes: UNWIND $rows AS p CREATE (n:<label>) SET n = p RETURN id(n) AS id
//   relationships: UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d
//                  CREATE (a)-[r:<type>]->(b) SET r = row.p
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::db {

// One relationship to create: its ends and its properties.
struct EdgeRow {
    types::NodeId src;
    types::NodeId dst;
    types::PropertyMap properties;
};

// Creates one node of `label` per map, in order, and returns their ids in the same order. A map's entries
// with null values are left out; its keys are stored as given (not checked against the name rule) and its
// values unchecked. The label is checked with the name rule when there is a map. Requires an open explicit
// write transaction ("batch_create_nodes" names the call in the refusal). On failure what was written stays
// in the transaction for the caller to roll back.
[[nodiscard]] Result<std::vector<std::int64_t>> batch_create_nodes(Database& db, std::string_view label,
                                                                   std::span<const types::PropertyMap> rows);

// Creates one relationship of `edge_type` per row, in row order. Every end must be a stored node: the first
// row (in order, its source before its destination) whose end is not fails with NodeNotFound for that id, and
// nothing of the batch is written. The type is checked with the name rule when there is a row.
// A row's null values are left out, its keys stored as given, and its values must be storable: a map, node,
// relationship or path at any depth of lists fails with the TypeError "maps, nodes, relationships, and paths
// cannot be stored as properties". As with the query, that failure comes after every relationship of the batch
// has been created, with the properties of the rows before the failing one set and the others empty, and all
// of it stays in the transaction for the caller to roll back.
// Requires an open explicit write transaction ("batch_create_edges" names the call in the refusal).
[[nodiscard]] Status batch_create_edges(Database& db, std::string_view edge_type, std::span<const EdgeRow> rows);

}  // namespace quillmere::db
