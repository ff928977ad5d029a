// Counts answered from what the file counts, in place of listing the rows: the relationships of one type in all
// (the executor's CountRelationships), counts grouped by one end of a hop, each the end's degree over the type
// (the executor's CountDegrees), and the scanned nodes counted per key (the executor's CountByKeys). This file
// decides where they stand in; each is exact for every graph because the operators read only counts an expansion
// from every node (or the scan) would make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

// `MATCH ()-[r:T]->() RETURN count(r)`: the hop and its aggregation. Views the plan.
struct RelationshipCount {
    const ir::Expand* hop = nullptr;
    const ir::Aggregate* aggregate = nullptr;
};

// A TopN standing right over a count grouped by one end, folded into it: the count gives only the first
// `rows_wanted` groups in the order of the Sort's items, in that order, groups whose items compare equal in the
// order they would come in unsorted (their first rows'), as the TopN's stable sort keeps them. Each item reads
// one column of the count's records, by its slot: a key's (the slot is the key's position) or a count's.
struct TopGroups {
    const ir::Sort* sort = nullptr;    // views the plan
    std::vector<std::size_t> columns;  // by item
    std::uint64_t rows_wanted = 0;
    bool is_by_counts = false;  // every item reads a count: groups order by their count, then by their first rows
};

// `MATCH (a:A)-[:T]->(b:B) RETURN b.key, count(a)` or `.. WITH b, count(a) AS n`: counts grouped by one end of the
// hop. Views the plan.
struct DegreeCount {
    const ir::Expand* hop = nullptr;
    const ir::Aggregate* aggregate = nullptr;
    bool groups_source = false;       // the keys read the hop's source (the scanned node), else its destination
    ast::RelDirection direction = ast::RelDirection::Outgoing;  // of the grouped end's relationships: its degree's
    std::vector<std::string_view> grouped_labels;  // every label the grouped end must carry
    std::vector<std::string_view> other_labels;    // and the other end
    std::optional<TopGroups> top;                  // where a TopN is folded in
    bool is_per_node = false;  // a key is the grouped end itself: each node is a group of its own

    std::string_view grouped() const { return groups_source ? hop->src : hop->dst; }
    std::string_view other() const { return groups_source ? hop->dst : hop->src; }
};

// When the label scan `source` (the first operator of a pipeline over no argument) and the operators streamed
// over it, `above` (nearest first), begin with this run, the count it stands in for and how many operators of
// `above` it takes in (through the Aggregate); otherwise nothing. The run: a Scan without a label, one Expand
// from its node of one hop, one type, no inline properties, Outgoing or Incoming, then the Aggregate with no
// keys whose aggregates are all count(*) or count(v), v one of the hop's variables, not DISTINCT.
std::optional<std::pair<RelationshipCount, std::size_t>> relationship_count(
    const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above);

// The same for a count grouped by one end. The run: a Scan (a label or none), one Expand from its node as
// above to another node, Filters before and after it whose conjuncts are each a label test of one end (labels
// as storage names them: no ':'), then the Aggregate: at least one key, every key reading the same end and only
// it (the variable itself or what is read of it; no subquery, no random function), the aggregates as above.
std::optional<std::pair<DegreeCount, std::size_t>> degree_count(const ir::LogicalOp& source,
                                                                std::span<const ir::LogicalOp* const> above);

// Counts grouped by keys of the scanned node alone (`MATCH (p:Person) RETURN p.city, count(*)`): each node of the
// scan is one row of the aggregation, so the executor's CountByKeys counts the nodes per key in one pass over the
// node rows, decoding only what the keys read, in place of a record per node streamed into an Aggregate.
// Whether CountByKeys stands in for the label scan `source` (the first operator of a pipeline over no argument)
// and the first operator of `above` (the operators streamed over it, nearest first), which must be an Aggregate
// straight over the scan. The Aggregate: at least one key, every key reading the scanned node and nothing else (not
// the bare variable; no subquery, no random function), every aggregate count(*) or count(v) of the scanned node,
// count(v) also DISTINCT (the scan gives each node once).
bool counts_by_keys(const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above);

// The fold of `sort`, a TopN of `rows_wanted` rows standing right over `count`, whose records are of `out` (its
// keys' columns, then its aggregates'), into the count; none unless every item reads one column of `out` as it
// stands: a variable naming the column, or the property of a variable the records do not bind whose column
// ("v.key") a key fills.
std::optional<TopGroups> top_groups(const DegreeCount& count, const ir::Sort& sort, std::uint64_t rows_wanted,
                                    const record::RecordSchema& out);

}  // namespace quillmere::cypher::physical
