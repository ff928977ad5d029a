// What a full-text lookup at the head of a pipeline reads: each candidate node (tested as the filter it stands
// for), or, where nothing above reads the nodes, only the index's ids, or only their number for a count directly
// over it. The physical plan has no connection, so the last two are a promise to read less where the index's
// answer is exact (storage/fts/substring_match.h); the executor tests each node where it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

enum class FullTextRead : std::uint8_t {
    Nodes,  // every candidate's node read and tested
    Ids,    // the index's ids as the nodes found where its answer is exact, no node read
    Count,  // the Aggregate above counted in the index where its answer is exact
};

// The read of `lookup` (at the head of a pipeline, over no argument, giving records of `own`) and how many of the
// operators `above` it (nearest first) it runs besides itself. Both Ids and Count need the lookup to be a CONTAINS
// of the property itself (not lowered, no STARTS WITH or ENDS WITH, no residual filter). Ids needs records that
// name no property of the node and no score it reads; Count records of nothing but the node's parts (what the
// Aggregate reads of them), no score it is ranked by. Count where the operator above is an Aggregate without keys
// whose aggregates are each count(*) or count(v) of the lookup's variable, count(v) also DISTINCT (the lookup
// gives each node once), directly or over projections that give one row per row without reading anything that can
// fail (variables, properties, literals, parameters; v under the name they hand it on as): the lookup runs that
// Aggregate and the projections under it.
// Ids where nothing above reads the node beyond its id (its labels, properties or value, up to the first
// projection or aggregation; id(v) and a count(v) read only the id). Nodes otherwise.
struct FullTextChoice {
    FullTextRead read = FullTextRead::Nodes;
    std::size_t covered = 0;
};
FullTextChoice fulltext_read(const ir::FullTextLookup& lookup, const record::RecordSchema& own,
                             std::span<const ir::LogicalOp* const> above);

}  // namespace quillmere::cypher::physical
