// Row estimates of a plan and its EXPLAIN text. The estimate orders comma-separated patterns and stands on every
// line of EXPLAIN; the text is one line per operator, indented by depth, plus a hint line for each property a
// Filter over a label Scan compares by equality that no index of the label covers. Nothing here fails: storage
// reads that fail count as 1000 rows and as no index.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/graph_counts.h"
#include "cypher/planner/ir.h"
#include "cypher/record/result_table.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::cost {

using storage::sqlite::Connection;

// The rows `op` is expected to produce, by operator kind: a Scan its label's node count, a Scan of every node the
// sum of the label counters (either kUnknownLabelRows when it is 0 or cannot be read), an Expand its input times
// the hop's fan-out (GraphCounts::fan_out from the label the rows below give its source, summed over a walk's
// lengths; into a destination bound below, over the nodes of that one's label), an IndexLookup one node for each
// key it seeks (for `v.k IN list`, one per element: the elements of a written list but nulls and repeats, 10 for a
// list the plan does not show), Filter input × 0.3, joins left × right, and so on. Reads each counter at most once
// per call, and only those the estimate depends on (nothing under the right side of a LeftOuterJoin). The result may be infinite or NaN for absurd plans; it is never an error.
// Walks the plan on a heap work list: the same stack at any height.
// `counts`, when given, is read instead of counters of the call's own (the caller's planning shares them).
double estimate_rows(Connection& conn, const ir::LogicalOp& op, GraphCounts* counts = nullptr);

// The estimate as EXPLAIN prints it: rounded to the nearest integer, exact halves to the even neighbour
// (2.5 -> "2", 3.5 -> "4"), no fractional digits; "inf", "-inf" and "NaN" for the values that have no digits.
std::string format_estimate(double rows);

// Appends the lines of `op`'s subtree to `lines`, the operator's own at `depth` (two spaces per level) and its
// inputs one level deeper: left before right, the branches of a Union in order, only the input of a Create. A Filter over a labelled Scan is followed by its
// missing-index hints. Each estimate is computed once, each label counter and each label's index list read once
// per call. Never fails.
void format_plan_tree(Connection& conn, const ir::LogicalOp& op, std::size_t depth, std::vector<std::string>& lines);

// What the physical plan chose for one logical operator, as EXPLAIN shows it: the text of its line in place of
// op_text's, or, with `is_hidden`, no line of its own (it runs inside the operator above it, whose line says so;
// its inputs are shown at its level).
struct ExplainChoice {
    std::string text;
    bool is_hidden = false;
};
// By logical operator (borrowed from the plan); an operator absent runs as itself.
using ExplainChoices = std::unordered_map<const ir::LogicalOp*, ExplainChoice>;

// The text of `op`'s own line without its estimate: the kind's name and, for most kinds, what it reads or binds.
std::string op_text(const ir::LogicalOp& op);

// One hop as EXPLAIN writes it, from the node it leaves: "-[:T*1..3]->(b)", "<-[:T*1..1]-(b)" where it walks the
// relationships backwards, "-[:T*1..1]-(b)" either way.
std::string hop_text(const ir::Expand& hop);

// The table of an EXPLAIN: exactly one row, whose one column "plan" holds the lines of format_plan_tree at depth 0
// joined with "\n" (no break after the last line), each line as `choices` (borrowed; null: none) has it. Never
// fails.
record::ResultTable format_explain(Connection& conn, const ir::LogicalOp& plan,
                                   const ExplainChoices* choices = nullptr);

// Appends the keys `expr` compares by equality with a literal on `variable` (`variable.key = literal` or
// `literal = variable.key`), walking the operands of AND left first; OR, NOT and every other expression hide
// what is below them, and a comparison with a parameter or any other expression is no equality. Iterative.
void collect_eq_properties(const ast::Expr& expr, std::string_view variable, std::vector<std::string>& out);

}  // namespace quillmere::cypher::cost
