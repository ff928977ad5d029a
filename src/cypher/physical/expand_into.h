// Expand-into: a hop whose far end is a node the row already holds tests the relationships between two known
// nodes instead of listing every neighbour and filtering the rows made. The far end is known where the pattern
// names a node bound before (`(p)-[:T]->(f)-[:T]->(p)`), or where a filter right over the hop says its destination
// is that node (`id(g) = id(p)`, which `g = p` of two nodes becomes): then only the relationships reaching that
// node make rows. A single incoming hop between two known nodes is read from the far end outward, where the
// relationships leaving a node come in one range over its property-row keys rather than one probe per neighbour.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

struct ExpandInto {
    std::string node;          // the variable of `input` holding the node the hop must end at
    bool from_far_end = false;  // a single incoming hop read from that node, outgoing, back to the source
};

// The node the hop `hop`, over records of `input`, must end at, with the operators streamed over it `above`
// (nearest first); none where the hop may end anywhere. Its destination bound in `input`, or else the first of
// `above` a Filter with a conjunct `id(d) = id(v)` (either way round), d the destination and v a variable `input`
// holds that the plan below binds to a node (passes::binding_of; null on an optional side, which ends the hop
// nowhere, as the comparison with null keeps no row). The filter stays: it tests what the hop already ensured.
std::optional<ExpandInto> expand_into(const ir::Expand& hop, const record::RecordSchema& input,
                                      std::span<const ir::LogicalOp* const> above);

}  // namespace quillmere::cypher::physical
