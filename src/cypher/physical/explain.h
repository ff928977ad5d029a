// What EXPLAIN shows of the physical plan: a line for each operator the planning step chose in place of the
// logical one, and none for the logical operators another operator runs.
#pragma once

#include "cypher/physical/plan.h"
#include "cypher/planner/cost.h"

namespace quillmere::cypher::physical {

// The choices of `plan` by logical operator (cost::format_explain), every pipeline's, its subqueries' too: a DistinctEndsWalk
// ("DistinctEndsWalk (a)-[:T*1..3]->(b)", a pair of hops both, the first without a line of its own), a CountPaths
// ("CountPaths (a)-[:T*1..1]->(b) (keys=0, aggs=1)", its hops and filters without lines of their own), a TwoHopCount
// ("TwoHopCount (a:L)-[:T*1..1]->(b)-[:U*1..1]->(c) by (b) (aggs=1)", likewise, and the scan), a count of degrees
// with the TopN over it folded in ("CountDegrees ... top 3 by n DESC", the TopN without a line), a TopN
// ("TopN 10"), a source seeded by the node the argument binds ("SeededScan :L AS v"), the argument leaf
// ("Argument"), a path whose value nothing reads ("MaterializePath (value unread)"), an OPTIONAL MATCH hop run
// over the left records ("LeftOuterJoin (hop over left rows)"), an expansion that fills less than everything
// ("Expand (a)-[:T*1..1]->(b) (adjacency read, no labels, hands on a)": the read a single hop may use other than
// the cursor (hop_read.h), the destination's labels, a hop's relationship, a walk's
// list or its relationships' properties left unfilled, the input variables handed on when not all are), the same
// for the hop an OPTIONAL MATCH runs ("LeftOuterJoin (hop over left rows, no labels)"). Views `plan`'s logical
// plan.
cost::ExplainChoices explain_choices(const Plan& plan);

}  // namespace quillmere::cypher::physical
