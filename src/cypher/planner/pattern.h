// Pattern planning: the comma-separated patterns of a MATCH (also of OPTIONAL MATCH, a MATCH after WITH, EXISTS
// patterns and pattern comprehensions) into one operator tree. Each ordinary pattern is a chain from its first
// node (a label scan or an index lookup) through Expand and Filter operators; several are ordered by estimated
// rows and joined left-deep; shortest-path patterns stand on top; named paths end in MaterializePath.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/planner/graph_counts.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/validation.h"
#include "storage/catalogue/index_info.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::pattern {

// The plan of a comma-separated pattern list: SingleRow for none; one chain per ordinary pattern (patterns that
// meet end to end joined into one chain first, as plan_clause_chain joins them, their relationships all
// distinct), ordered by
// estimated rows (ties in written order) and joined left-deep (a CorrelatedJoin when the new chain shares an
// explicit variable with those before it, else a CrossProduct, both with unique_rels); then one ShortestPath per
// shortest-path pattern, in written order. An end of a shortest path that nothing below binds is scanned and
// joined in by a CrossProduct; a bound end with labels or inline properties is filtered by them.
// The connection is only read (label counts, the index catalogue). Errors (SemanticError / Other / semantic
// analysis): the texts of messages.h for malformed patterns; LimitExceeded "query plan depth" or "expression
// nesting depth" for plans or predicates too tall. Anonymous names take numbers from ANON_COUNTER.
// `outer`, when given, lists the names bound outside the patterns (the left side of the CorrelatedJoin the plan
// will be the right side of): an inline property whose value is an expression over those names (and parameters
// and literals; helpers::is_outer_key_expression) may then key the index lookup of a pattern's first node. A
// name the patterns themselves bind never keys one, even when `outer` lists it. Null: only literals and
// parameters key a lookup.
// `bound_before`, when given, lists every name bound before the patterns (none: an empty set; around a subquery
// or an OPTIONAL MATCH: the names its rows carry in); each chain then starts at its cheapest node (see "Where a
// chain starts" below). Null: the names bound before are not known, and every
// chain starts at its first written node.
[[nodiscard]] Result<ir::OpPtr> plan_patterns(storage::sqlite::Connection& conn,
                                              std::span<const ast::Pattern> patterns,
                                              const validation::Scope* outer = nullptr,
                                              const validation::Scope* bound_before = nullptr);

// Consecutive MATCH clauses (`clauses`, each one's patterns, in order) as one pattern graph: when their patterns
// meet end to end in one chain (a node named in two of them becomes one node pattern, with the labels and inline
// properties of both), that chain, walked from its cheapest node as one pattern is walked ("Where a chain starts")
// (`bound_before` as in plan_patterns), whose every relationship differs from those of its own clause and may be
// one of another clause's (ir::Expand::distinct_from, listed where that is not every relationship walked before
// it). Null when they do not make one chain (a pattern with a path variable or a shortest path, a pattern meeting
// another in its middle, two inline values of one key, an inline property reading a variable, patterns apart):
// the caller then plans them clause by clause. The WHERE clauses are the caller's. Errors as plan_patterns.
[[nodiscard]] Result<ir::OpPtr> plan_clause_chain(storage::sqlite::Connection& conn,
                                                  std::span<const std::span<const ast::Pattern>> clauses,
                                                  const validation::Scope* outer = nullptr,
                                                  const validation::Scope* bound_before = nullptr);

// Where a chain starts. The chain of one ordinary pattern is plan_node_scan of its start node, then per
// relationship an Expand and the Filters of the next node's labels and inline properties and of a single hop's
// inline properties; a MaterializePath on top when the pattern names its path (its nodes and relationships in
// written order). Iterative: a pattern of any length costs the same stack (a long one fails at the plan height cap).
// The start is the first written node, unless the names bound before are known and the pattern is a plain chain:
// then it is the node whose walk costs least by the counts the file keeps (cost::GraphCounts, read once per
// planning of the pattern list): the nodes the start reads (1 for a node bound before, a few for an index seek
// and for a label without nodes now; else its label's nodes, or every node's) and, per hop, the relationships
// read (rows times the fan-out of the node left, those read from their end node weighted dearer where the counts
// give the fan-out), the rows a hop gives kept by the next node's labels and inline properties, or divided among
// its label's nodes where it is bound already. Where the counts leave a hop's fan-out unknown (a relationship
// type without a count), the starts are compared by the nodes they read alone. The earliest written node wins
// among equals. A node a scan would start is a candidate only at an end of the chain, where the counting plans
// read it. A node named again in the pattern (a cycle) starts with the labels and inline properties of each of
// its places, so a cycle is walked from its cheapest end either way it is written. The chain goes on from the
// start in written order to the last node, then back to the first over relationships walked from their written
// end (an Expand of the opposite direction). The start never lies past a variable-length relationship that is
// named or on a named path, whose hop list must stay in written order. Anonymous names are taken in written
// order whichever node starts.

// Whether plan_node_scan would start `node` with an IndexLookup: its first label has an index whose first
// property an inline equality keys. A failing catalogue read counts as no index. Never fails.
bool has_index_seek(storage::sqlite::Connection& conn, const ast::NodePattern& node, const validation::Scope* outer);

// A start for the chain of `pattern` (a plain chain, at least one hop) that costs less than starting at its node
// `current` (by place among its nodes), by the cost "Where a chain starts" describes, with the names of `bound`
// bound before it and `outer` the names a key may read: the one plan_patterns would choose, with the hops that seek
// their far node (by relationship; empty: none). Nothing when that is `current` or costs no less than it.
struct StartChoice {
    std::size_t start = 0;
    std::vector<bool> seeks;
};
std::optional<StartChoice> cheaper_start(storage::sqlite::Connection& conn, cost::GraphCounts& counts,
                                         const ast::Pattern& pattern, std::size_t current,
                                         const validation::Scope& bound, const validation::Scope* outer);

// The operator producing the nodes of `node` under `variable`: an IndexLookup on the first label when an index of
// it fits the inline equalities (residual: the other inline properties), else a Scan of the first label (every
// node without a label) under one Filter of the inline properties; the second and later labels are tested by
// Filters, the second innermost. The catalogue is read only for a label with inline properties; a failing read
// counts as no index. Fails only for plans or predicates too tall (label runs, thousands of properties).
// `outer`: the names an expression key may read, as for plan_patterns.
[[nodiscard]] Result<ir::OpPtr> plan_node_scan(storage::sqlite::Connection& conn, const ast::NodePattern& node,
                                               std::string_view variable,
                                               const validation::Scope* outer = nullptr);

// The index chosen for a set of equalities, by its position in the list given to the chooser.
struct IndexChoice {
    std::size_t position = 0;  // in the index list
    std::size_t covered = 0;   // leading properties of the index that the equalities cover, at least 1
};

// Among the indexes of one label, the one whose leading properties the equalities cover furthest; ties go to
// fewer properties, then to the smaller comma-joined property list (byte order), then to the earlier index.
// Nothing when no index's first property is covered (or `keys` is empty). Never fails.
std::optional<IndexChoice> pick_index_for_equality_preds(std::span<const storage::catalogue::IndexInfo> indexes,
                                                         const helpers::PropertyKeys& keys);

// The key an index lookup reads for an equality with `value`: a literal or a parameter as such, and, with `outer`
// given, an expression over its names (helpers::is_outer_key_expression) evaluated per run. Nothing otherwise.
std::optional<ir::LookupKey> lookup_key_for(const ast::Expr& value, const validation::Scope* outer);

// The lookup of the nodes of `label`, bound to `variable`, through the index of that label whose leading
// properties `keys` cover furthest (pick_index_for_equality_preds): the covered keys in index order, taken out of
// `keys`, and no residual. Nothing, `keys` untouched, when no index fits; a failing catalogue read counts as none.
std::optional<ir::IndexLookup> index_lookup_for(storage::sqlite::Connection& conn, const std::string& label,
                                                std::string_view variable, helpers::PropertyKeys& keys);

// What an OPTIONAL MATCH clause gives the LeftOuterJoin its caller builds.
struct OptionalMatchPlan {
    std::vector<std::string> optional_vars;  // new explicit variables, each once, in written order
    ir::OpPtr plan;                          // the clause's patterns
    std::optional<ast::Expr> predicate;      // a copy of the clause's WHERE
    std::vector<ast::Pattern> patterns;      // a copy of the clause's patterns
};

// Plans one OPTIONAL MATCH clause against the variables bound before it: its patterns through plan_patterns
// (each chain from its cheapest node, `bound` as the names bound before; errors come back unchanged), the
// variables it introduces (per pattern its path variable, then its element variables; those in `bound` and
// repeats skipped; generated names never), and its WHERE, which stays with the join so that a failing row keeps
// its left side. The caller joins: LeftOuterJoin(left = plan so far, right = plan, optional_vars, predicate), then
// adds optional_vars to its bound set.
[[nodiscard]] Result<OptionalMatchPlan> plan_optional_match(storage::sqlite::Connection& conn,
                                                            const ast::OptionalMatch& clause,
                                                            const validation::Scope& bound);

}  // namespace quillmere::cypher::planner::pattern
