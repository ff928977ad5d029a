// The passes over a built logical plan: one ordered list (passes.cpp), each pass stated on what the plan means and
// kept in a file of its own, each switchable by name so that a test can plan with one of them left out. A pass
// changes operators in place, leaves what it does not recognise alone and never fails: a condition that does not
// hold, a missing index or a failing catalogue read leaves the plan as it was, which still answers the same rows.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::planner::passes {

// Every pass, in the order the list runs them.
enum class Pass : std::uint8_t {
    PredicateNormalForm,  // one spelling per predicate: the property on the left, `IN [e]` as `=`, ...
    OptionalAsAntiJoin,   // an OPTIONAL MATCH only tested for a match as a (NOT) pattern test of its patterns
    OptionalAsMatch,      // an OPTIONAL MATCH whose rows a filter above keeps only where it matched as a MATCH
    ComprehensionSizeAsCount,  // size([(pattern) | e]) as the count of the pattern's matches, = 0 as NOT EXISTS
    MembershipAsPatternTest,   // x IN [(pattern) | y] of nodes as the pattern test with y bound to x
    UnwoundComprehensionAsMatch,  // UNWIND [(pattern) | e] AS v as the pattern matched per row
    UnwoundCollectAsRows,  // collect(e) only read by an UNWIND straight over it as the rows giving its elements
    EntityEquality,       // a = b of two nodes as one node where one is only read, else as id(a) = id(b)
    AggregateNormalForm,  // size(collect(DISTINCT x)) as count(DISTINCT x), count(v) of a never-null v as count(*)
    SlicedCollectAsLimit,  // collect(e) only read through its first k elements over the first k rows giving one
    RedundantDistinct,     // a DISTINCT (or bare grouping) over rows holding a node a scan binds once per row dropped
    SortBelowProjection,   // an ordering over a projection that reads nothing that can fail, under it
    FilterPushdown,       // each conjunct of a filter down to the operator that binds the last name it reads
    HopTypeTest,          // type(r) = 'T' right over the single hop binding r as the hop's type
    PatternTestAsMatch,   // a scanned node kept where a pattern test through it holds as that pattern's far ends
    IdSeek,               // id(v) = e over a scan of v as a lookup by id
    IndexSeek,            // v.k = e or v.k IN e over a labelled scan of v as an index lookup
    FullTextSeek,         // text comparisons over a labelled scan as full-text lookups
    ChainStart,           // a chain of hops walked again from the node its filters make cheapest to start at
    CorrelatedHop,        // a correlated join that is a chain from a node its left binds, as that chain over the left
    PassThroughProjection,  // a projection whose dropped names and unread values nothing after it reads, renames undone
};
inline constexpr std::size_t kPassCount = 21;
inline constexpr std::array<std::string_view, kPassCount> kPassNames = {
    "predicate_normal_form", "optional_as_anti_join", "optional_as_match", "comprehension_size_as_count",
    "membership_as_pattern_test", "unwound_comprehension_as_match", "unwound_collect_as_rows", "entity_equality",
    "aggregate_normal_form", "sliced_collect_as_limit", "redundant_distinct", "sort_below_projection",
    "filter_pushdown", "hop_type_test", "pattern_test_as_match", "id_seek", "index_seek", "fulltext_seek",
    "chain_start", "correlated_hop", "pass_through_projection",
};

// The pass of that name; none for any other name.
std::optional<Pass> pass_named(std::string_view name);

// Which passes run: every one unless switched off.
class PassSwitches {
  public:
    bool is_on(Pass pass) const { return !off_.test(static_cast<std::size_t>(pass)); }
    void turn_off(Pass pass) { off_.set(static_cast<std::size_t>(pass)); }

  private:
    std::bitset<kPassCount> off_;
};

// What a pass may read besides the plan. The connection is only read (index catalogues, counts).
struct PassContext {
    storage::sqlite::Connection& conn;
    bool scores_read = true;  // the statement may read a full-text score (FullTextSeek ranks its lookups then)
    // The names the rows of an enclosing query bind, for the plan of a subquery (null: none): a scan of one of
    // them reads the node the enclosing row holds, and IndexSeek leaves it a scan.
    const std::set<std::string, std::less<>>* bound_outside = nullptr;
};

// Runs the passes `switches` leaves on over `plan`, in list order.
void run_passes(const PassContext& context, ir::LogicalOp& plan, const PassSwitches& switches = {});

// The passes, each in its own file (pass_<name>.cpp, or rewrite.cpp for the two seeks).
void predicate_normal_form(ir::LogicalOp& plan);
// The rules of predicate_normal_form applied to one predicate, in place: what pattern planning reads a WHERE by
// before the plan exists, `rows` the operator whose rows it filters (null where that is not known yet: the rules
// that ask what the rows bind stay off). Iterative: the same stack at any depth.
void normalize_predicate(ast::Expr& predicate, const ir::LogicalOp* rows = nullptr);
// Whether `expr` gives a Boolean (or null) by its kind alone: a comparison, a label or null test, a Boolean
// operator, a quantifier or a pattern test.
bool is_boolean_kind(const ast::Expr& expr);
// Whether `conjunct` compares `operand` itself, as one side, with a literal, a parameter, a variable or a property
// read (=, <>, an order, a string test, a regular expression, or IN a written list of those): it is null whenever
// `operand` is, so a filter of it keeps no row where `operand` is null.
bool rejects_null_of(const ast::Expr& conjunct, const ast::Expr& operand);
void optional_as_anti_join(ir::LogicalOp& plan);
// A LeftOuterJoin under a filter that is never true on a row it pads with nulls (false or null when its new
// variables are null: `v IS NOT NULL`, `v.k > 1`, `v:L`, `(v)-->()`), found up through projections, filters,
// orderings, DISTINCT and joins' left sides that cannot fail, becomes the correlated join of its sides under a
// filter of its WHERE: the plan of the same patterns as a MATCH.
void optional_as_match(ir::LogicalOp& plan);
void comprehension_size_as_count(ir::LogicalOp& plan);
// `x IN [(pattern) WHERE c | y]`, y a node only the pattern binds and x a node every row binds, as
// `EXISTS { (pattern with y as x) WHERE c with y as x }`.
void membership_as_pattern_test(const PassContext& context, ir::LogicalOp& plan);
// `UNWIND [(pattern) WHERE c | e] AS v` as a correlated join of the rows with the pattern's chain (WHERE c over
// it), the pattern's own names made anonymous and v its mapping.
void unwound_comprehension_as_match(const PassContext& context, ir::LogicalOp& plan);
// `a = b` or `id(a) = id(b)` of two nodes where b is bound only by a read of its own (a scan or property lookup
// under tests of b alone) beside rows that bind a, or in the optional side of an OPTIONAL MATCH whose left binds
// a: the read goes, a is handed on as b too, and the read's label, keys and tests test it there. Every other
// such equality of two nodes as `id(a) = id(b)`.
void entity_equality(const PassContext& context, ir::LogicalOp& plan);
void aggregate_normal_form(ir::LogicalOp& plan);
// An ungrouped collect(e), its aggregation's one aggregate, whose list is read only as list[a..b] or list[i] with
// literal bounds, over a LIMIT of the rows it needs (after a filter `e IS NOT NULL` where e may be null).
void sliced_collect_as_limit(ir::LogicalOp& plan);
// `UNWIND list AS v` straight over an ungrouped aggregation whose one aggregate is collect(e) giving `list`, over
// rows that write nothing, where nothing else reads the list: the projection `e AS v` of the rows where e is not null.
void unwound_collect_as_rows(ir::LogicalOp& plan);
// A Distinct over a projection handing on a node variable that the rows below bind once per row, to a node no
// other row binds it to (a scan or a lookup by id, under filters, orderings, SKIP, LIMIT and projections), goes;
// an Aggregate without aggregates grouping by bare variables, one of them such a node, becomes their projection.
void redundant_distinct(ir::LogicalOp& plan);
// A Sort right over a projection whose items read nothing that can fail (variables, properties, literals,
// parameters) goes under it, its keys reading what the projection gives, so that a LIMIT above finds the ordering
// straight over the rows it orders.
void sort_below_projection(ir::LogicalOp& plan);
// Each conjunct of every Filter moved down to just above the operator that binds the last name it reads: past
// projections (reading the expressions they give for their names), expansions, unwinds, sorts and other filters,
// into the side of a join that binds what it reads. A conjunct reading both sides of a cross product goes to its
// right side, which then runs per left row (a CorrelatedJoin), only where it makes a seek there. Never past an
// aggregation, DISTINCT, SKIP, LIMIT, UNION, a write, a procedure call, a shortest path or into the optional side
// of an OPTIONAL MATCH; a conjunct holding a subquery stays where it is. Errors stay as they were: a conjunct moves
// only below operators whose own expressions cannot fail, and one that can fail moves alone (the others stay) and
// only where it meets every row it met (through projections and sorts, into a join's right side).
void filter_pushdown(const PassContext& context, ir::LogicalOp& plan);
// `type(r) = 'T'` (or `type(r) IN [...]` of written types) right over the single hop that binds r: the hop's own
// type list, narrowed to those types, in place of the test.
void hop_type_test(ir::LogicalOp& plan);
// A node bound by a scan of its own (under filters of it) beside rows binding some of a pattern's nodes, or alone,
// kept by a filter only where that pattern through it matches, as the pattern matched from what the rows bind, its
// far ends distinct per row, under the scan's label and filters; alone, only where the cost model rates the
// matches no more than the scanned nodes. Only where nothing the filter, the scan or the pattern evaluates can fail.
void pattern_test_as_match(const PassContext& context, ir::LogicalOp& plan);
// A Project that only hands variables on goes where no operator outside it (above it, or in another input of one
// above it) reads or binds a name it leaves out or a new name it gives one: the rows then read the same. Where
// the operators above read a new name it gives (`p AS q`), they read the name it renames instead
// (plan_rename::rename_above), as long as nothing outside reads a name it leaves out.
// In the plan of a subquery the names of the enclosing rows count as bound under every projection: one it leaves
// out is a new variable after it.
void pass_through_projection(const PassContext& context, ir::LogicalOp& plan);
// `expr`, which reads `reads`, as it reads under `project`: each name the projection gives replaced by the
// expression that gives it. None where it cannot pass (a RETURN, a name given by an expression that may give
// another value when evaluated again, a property or label read of a name given by anything but a variable, a name
// the projection drops that its input binds).
std::optional<ast::Expr> through_projection(const ir::Project& project, const ast::Expr& expr,
                                            const std::set<std::string, std::less<>>& reads);
// A Filter right over a labelled Scan of v holding `v.k = e` or `v.k IN e`, where an index of the label is led by
// k and e reads no v, becomes an IndexLookup (one seek per element for IN); the other conjuncts that read only v
// become its residual, the rest stay in the Filter above it.
void index_seek(const PassContext& context, ir::LogicalOp& plan);
// A chain of single hops from a Scan, with Filters between them that neither fail nor hold subqueries, walked
// again from the node pattern::cheaper_start rates cheaper to start at by what the filters say of each node (its
// labels, equalities whose values are read before the chain, id(v) = e) and the names bound around it: the hops
// from that node in the pattern planner's walk order, each with its direction, relationship types and names,
// every conjunct at the operator that binds the last name it reads, and the new start (and a far node a hop
// seeks) made a lookup by the seek passes. Chains holding a variable-length hop, a hop whose uniqueness is
// listed (a chain joining clauses), a cycle, or a name bound twice are left as they are.
void chain_start(const PassContext& context, ir::LogicalOp& plan);

// A CorrelatedJoin whose right side is a chain_over_left of its left side becomes that chain.
void correlated_hop(ir::LogicalOp& plan);
// `chain`, the plan of a pattern from a read of a node `left`'s rows bind (a Scan of it under expansions and
// filters without subqueries, each expansion's relationship named), run straight over `left`: the read becomes
// `left` (under a test for the read's label), and each expansion differs from the relationships of those under it
// in the chain, as it did over the argument of a join, and from none of the left's. Returns the chain, `left`
// moved into it; null, with `chain` and `left` untouched, where the chain is not that or names a node the
// planner named by its place.
ir::OpPtr chain_over_left(ir::OpPtr& chain, ir::OpPtr& left);

// What the passes read of expressions and projections alike.
// Whether evaluating `expr` over the rows of `rows` may raise an error on some row. Conservative: only names (a
// `*` item too), literals, parameters, comparisons, null and label tests, Boolean operators over Booleans, IN over
// a written list, pattern tests without property maps and property reads that cannot fail (property_cannot_fail)
// are known not to.
bool can_fail(const ast::Expr& expr, const ir::LogicalOp& rows);
// Whether reading the property `property` over rows of `rows` cannot fail: a property of a node or relationship
// the rows bind (null where it is absent), or the column of a grouping key of an Aggregate `rows` is, which is read
// by its name. A property of any other value (an integer, a list) fails.
bool property_cannot_fail(const ast::Expr& property, const ir::LogicalOp& rows);
// Whether some operator of the tree at `root` may fail on some row: an expression of it that can, a subquery, a
// write, a call or a shortest-path search.
bool subtree_can_fail(const ir::LogicalOp& root);
// The name `expr` reads when it is a bare variable; null otherwise. Views `expr`.
const std::string* bare_variable(const ast::Expr& expr);
// The name a Project's input holds its column `name` under, when an item hands a bare variable on as `name` (or
// a `*` item hands every name on); null when no item is named so or the item computes its value. Views `project`.
const std::string* handed_on_as(const ir::Project& project, const std::string& name);

// What binds `name` in the rows of an operator, found down through the operators that hand their input's names
// on: filters, sorts, SKIP, LIMIT, DISTINCT, joins (the left side of an OPTIONAL MATCH first) and projections
// that hand a bare variable on, renamed or not.
enum class BoundAs : std::uint8_t {
    Node,          // a scan, a lookup or the end of a hop
    Relationship,  // a hop's relationship (or its list, for a walk)
    Path,          // a named path
    Other,         // anything else, or nothing
};
struct Binding {
    BoundAs as = BoundAs::Other;
    bool optional = false;  // bound under the optional side of an OPTIONAL MATCH: the row may hold null
    bool walk = false;      // a Relationship that is the list of a variable-length hop's relationships
};
Binding binding_of(const ir::LogicalOp& top, std::string name);

}  // namespace quillmere::cypher::planner::passes
