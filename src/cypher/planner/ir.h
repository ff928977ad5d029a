// The logical plan: `LogicalOp`, a strict tree of 36 operator kinds that the planners build, the rewrites reshape,
// EXPLAIN estimates and prints, the plan cache copies and the executor runs; with the small types that live in
// plans (`LookupKey`, `AggregateFunction`, `AggregateExpr`). Copy and equality walk each operator's members (see
// `members`), so neither can miss a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/ast.h"
#include "types/error.h"
#include "types/result.h"

namespace quillmere::cypher::ir {

class LogicalOp;
// The one owner of an operator: every input of every operator, and every plan handed around, is held this way.
using OpPtr = std::unique_ptr<LogicalOp>;

// The tallest plan (in operators from the root to the deepest leaf, a lone leaf counting 1) that an operator may
// head. Building an operator over inputs that would make it taller fails (see LogicalOp::make), so every walk
// over a plan that recurses per level (row estimates, rendering, the executor's operator build) is bounded by
// it. Copying and dropping a plan use heap work lists and no stack per level.
inline constexpr std::uint32_t kMaxPlanDepth = 4096;

// ---- the members of the plain structs of a plan ----

namespace detail {

// Stands in for a value of any type, to count the members an aggregate can be initialised with.
struct AnyValue {
    template <class U>
    operator U() const;  // never called: only named in unevaluated checks
};

template <class T, std::size_t... I>
constexpr bool initialisable_with(std::index_sequence<I...>) {
    return requires { T{(static_cast<void>(I), AnyValue{})...}; };
}

// The number of members of the aggregate T: the most initialisers, up to kMost, it takes. Counted downwards, as
// fewer initialisers than members fail where a member left out has no default.
template <class T, std::size_t kMost = 12>
constexpr std::size_t member_count() {
    if constexpr (kMost == 0 || initialisable_with<T>(std::make_index_sequence<kMost>{})) {
        return kMost;
    } else {
        return member_count<T, kMost - 1>();
    }
}

}  // namespace detail

// References to every member of an operator's payload (or of an AggregateExpr), in declared order: copy,
// equality and the walks over a plan's expressions visit these, so none of them can miss a member. T is an
// aggregate of at most 11 public members, none of them a base class.
template <class T>
constexpr auto members(T& value) {
    constexpr std::size_t kCount = detail::member_count<std::remove_const_t<T>>();
    static_assert(kCount <= 11, "members: a plan struct of more than 11 members");
    if constexpr (kCount == 0) {
        return std::tie();
    } else if constexpr (kCount == 1) {
        auto& [m0] = value;
        return std::tie(m0);
    } else if constexpr (kCount == 2) {
        auto& [m0, m1] = value;
        return std::tie(m0, m1);
    } else if constexpr (kCount == 3) {
        auto& [m0, m1, m2] = value;
        return std::tie(m0, m1, m2);
    } else if constexpr (kCount == 4) {
        auto& [m0, m1, m2, m3] = value;
        return std::tie(m0, m1, m2, m3);
    } else if constexpr (kCount == 5) {
        auto& [m0, m1, m2, m3, m4] = value;
        return std::tie(m0, m1, m2, m3, m4);
    } else if constexpr (kCount == 6) {
        auto& [m0, m1, m2, m3, m4, m5] = value;
        return std::tie(m0, m1, m2, m3, m4, m5);
    } else if constexpr (kCount == 7) {
        auto& [m0, m1, m2, m3, m4, m5, m6] = value;
        return std::tie(m0, m1, m2, m3, m4, m5, m6);
    } else if constexpr (kCount == 8) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7] = value;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7);
    } else if constexpr (kCount == 9) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = value;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8);
    } else if constexpr (kCount == 10) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = value;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9);
    } else {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = value;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
    }
}

// ---- keys of an index lookup ----

// The value an IndexLookup key must equal: a literal of the query text, a parameter name (without "$") resolved
// when the lookup runs, or an expression evaluated once per run of the lookup against the row it runs for (on the
// right side of a CorrelatedJoin: the left row). The planner makes an expression key only of an expression that
// reads nothing but parameters, literals and variables bound outside the lookup's own patterns.
struct LookupKey {
    struct Literal {
        ast::LiteralValue value;
    };
    struct Param {
        std::string name;
    };
    struct Expression {
        ast::Expr expr;
    };
    std::variant<Literal, Param, Expression> value;

    LookupKey clone() const;
    friend bool operator==(const LookupKey& a, const LookupKey& b);
};

// ---- aggregates ----

enum class AggregateFunction : std::uint8_t {
    Count, Sum, Avg, Min, Max, Collect, PercentileDisc, PercentileCont, StDev, StDevP,
};
inline constexpr std::size_t kAggregateFunctionCount = 10;

// "Count", "Sum", ... "StDevP".
std::string_view debug_name(AggregateFunction function);
// The call name an aggregate without a written name is presented under: "count", "sum", ... "stDevP".
std::string_view column_text(AggregateFunction function);

// One aggregate of an Aggregate operator.
struct AggregateExpr {
    ast::Expr arg;                            // the call's first argument (a Star for count(*))
    std::optional<std::string> alias;         // the item's AS name
    std::optional<ast::Expr> second_arg;      // the percentile of percentileDisc and percentileCont
    std::string function_name;                // as written, letter case kept; may be empty
    std::optional<std::string> original_text; // the call's text as written, when the tree builder kept it
    bool distinct = false;
    AggregateFunction function = AggregateFunction::Count;


    AggregateExpr clone() const;
    friend bool operator==(const AggregateExpr& a, const AggregateExpr& b);
};

// The column an aggregate's result is stored under and read back from: the alias when present, else the original
// text when present, else the default column name of the call rebuilt from `function_name` (or, when that is
// empty, column_text(function)), a copy of `arg` and `distinct` (the second argument takes no part). Never fails.
std::string agg_col_name(const AggregateExpr& aggregate);

// ---- operators ----

// The operator kinds; the number is the position in this list, the order of op_name and of every dispatch.
enum class OpKind : std::uint8_t {
    SingleRow, Scan, IdLookup, IndexLookup, FullTextLookup, Expand, CrossProduct, Filter, Project, Aggregate,
    Sort, Distinct, Skip, Limit, CreateNode, CreateEdge, Create, Delete, SetProperty, SetLabel, SetProperties,
    Remove, Merge, MaterializePath, CorrelatedJoin, LeftOuterJoin, Unwind, Call, ShortestPath, Union, CreateIndex,
    DropIndex, Eager,
};
inline constexpr std::size_t kOpKindCount = 33;

// The kinds that change what entities hold: SET, REMOVE and DELETE.
constexpr bool is_update_kind(OpKind kind) {
    switch (kind) {
        case OpKind::SetProperty:
        case OpKind::SetLabel:
        case OpKind::SetProperties:
        case OpKind::Remove:
        case OpKind::Delete:
            return true;
        default:
            return false;
    }
}

// The kinds that create: nodes, relationships and indexes (and drop an index).
constexpr bool is_create_kind(OpKind kind) {
    switch (kind) {
        case OpKind::CreateNode:
        case OpKind::CreateEdge:
        case OpKind::Create:
        case OpKind::CreateIndex:
        case OpKind::DropIndex:
            return true;
        default:
            return false;
    }
}

// The kinds that write (nodes, relationships, properties, labels or indexes).
constexpr bool is_writing_kind(OpKind kind) {
    return is_update_kind(kind) || is_create_kind(kind) || kind == OpKind::Merge;
}

// The kind's name as EXPLAIN and the executor's log print it ("SingleRow", "Scan", ...). Static text.
std::string_view op_name(OpKind kind);

// The payload of each kind. An `OpPtr` field is an input (never null in a built operator); text is UTF-8.
// Inline property maps (`ast::PropertyMap`) iterate in key order.

// One row without columns: the input of a statement's first clause when nothing comes before it.
struct SingleRow {};

// Every node of `label` (every node when empty), bound to `variable`.
struct Scan {
    std::string label;
    std::string variable;
};

// At most the one node whose id is the value of `id_expr`.
struct IdLookup {
    std::string variable;
    ast::Expr id_expr;
};

// Nodes of `label` found through the index over exactly `index_properties`; `keys` cover its leading
// properties in index order; each node found must also pass `residual`.
struct IndexLookup {
    std::string label;
    std::string variable;
    std::vector<std::string> index_properties;
    std::vector<std::pair<std::string, LookupKey>> keys;
    std::optional<ast::Expr> residual;
    // Whether it finds the nodes holding the keys' very values (1 is not 1.0), as MERGE matches, through the one
    // probe of their own encoding, instead of every node `=` finds.
    bool finds_same_values = false;
    // Whether its one key gives a list (`v.k IN list`): one seek per element that is not null, each node found
    // once; a null list finds nothing and anything else but a list is the error IN gives.
    bool seeks_each_element = false;
};

// Nodes of `label` whose `property` the full-text index matches for the text of `query`. `mode`: 0 contains,
// 1 also starts with, 2 also ends with. `lowered`: the comparison was written with toLower on both sides.
// `ranked`: the statement may read the nodes' scores (score(v)), so each comes with its rank from the index;
// when false the executor is free to find the nodes without the index.
struct FullTextLookup {
    std::string label;
    std::string variable;
    std::string property;
    ast::Expr query;
    std::optional<ast::Expr> residual;
    std::uint8_t mode = 0;
    bool lowered = false;
    bool ranked = true;
};

// Relationships at the node bound to `src`; a single hop has min_hops = max_hops = 1, var_length false and
// empty rel_properties. `distinct_from`, when given, names every relationship variable (a walk's list counting
// as its relationships) whose relationships this one's must differ from: the others of its own MATCH clause bound
// before it, where a chain joins clauses (a relationship of one clause may be one of another's). None: every
// relationship its input binds, but those of an Apply's argument that its pattern does not name again.
struct Expand {
    OpPtr input;
    std::string src;
    std::string dst;
    std::optional<std::string> rel_variable;
    std::vector<std::string> rel_types;  // empty: any type
    ast::PropertyMap rel_properties;
    std::uint32_t min_hops = 1;
    std::uint32_t max_hops = 1;
    bool var_length = false;
    ast::RelDirection direction = ast::RelDirection::Outgoing;
    std::optional<std::vector<std::string>> distinct_from;
};

struct CrossProduct {
    OpPtr left;
    OpPtr right;
    bool unique_rels = false;
};

struct Filter {
    OpPtr input;
    ast::Expr predicate;
};

// `star_scope`, when not empty, holds the variables the query has in scope where a `*` item stands: a `*`
// shows only these, and leaves out the variables the planner named itself (anonymous nodes and relationships,
// a path's relationships, a shortest path's unnamed ends). Empty: a `*` shows every variable of the row.
struct Project {
    OpPtr input;
    std::vector<ast::ReturnItem> items;
    bool is_return = false;
    std::vector<std::string> star_scope = {};
};

struct Aggregate {
    OpPtr input;
    std::vector<ast::Expr> group_keys;
    std::vector<AggregateExpr> aggregates;
};

struct Sort {
    OpPtr input;
    std::vector<ast::SortItem> items;
};

struct Distinct {
    OpPtr input;
};

struct Skip {
    OpPtr input;
    std::uint64_t count = 0;
};

struct Limit {
    OpPtr input;
    std::uint64_t count = 0;
};

// A node and a relationship of a CREATE pattern: elements of a Create, never operators of their own.
struct CreateNode {
    std::vector<std::string> labels;
    std::optional<std::string> variable;
    ast::PropertyMap properties;
};

struct CreateEdge {
    std::string src;
    std::string dst;
    std::string rel_type;
    std::optional<std::string> variable;
    ast::PropertyMap properties;
};

// CREATE: the pattern's elements `ops` (CreateNode and CreateEdge) run in order for each input row, their values
// evaluated on the row as it grows, so an element reads what the ones before it made. `ops` are owned like inputs
// but are not visited as inputs. A statement's first CREATE runs over a SingleRow.
struct Create {
    OpPtr input;
    std::vector<OpPtr> ops;
    bool rows_dropped = false;
};

struct Delete {
    OpPtr input;
    std::vector<ast::Expr> exprs;
    bool detach = false;
    bool rows_dropped = false;
};

struct SetProperty {
    OpPtr input;
    std::vector<ast::Assignment> items;
    bool rows_dropped = false;
};

struct SetLabel {
    OpPtr input;
    std::string variable;
    std::vector<std::string> labels;
    bool rows_dropped = false;
};

// `merge` false: SET v = map; true: SET v += map.
struct SetProperties {
    OpPtr input;
    std::string variable;
    ast::Expr value;
    bool merge = false;
    bool rows_dropped = false;
};

struct Remove {
    OpPtr input;
    std::vector<ast::RemoveItem> items;
    bool rows_dropped = false;
};

// MERGE: the pattern found or created for each input row. `merges_first_match` is set where the MERGE is its
// statement's first clause (its input a SingleRow): of several matches it merges the first alone, and its pattern's
// shape was checked when it was planned.
struct Merge {
    OpPtr input;
    ast::Pattern pattern;
    std::vector<ast::SetItem> on_create;
    std::vector<ast::SetItem> on_match;
    bool rows_dropped = false;
    bool merges_first_match = false;
};

// Binds `path_variable` to the path over the listed variables, in walk order.
struct MaterializePath {
    OpPtr input;
    std::string path_variable;
    std::vector<std::string> node_variables;
    std::vector<std::string> rel_variables;
};

// The right side runs once per left row, with that row's bindings.
struct CorrelatedJoin {
    OpPtr left;
    OpPtr right;
    bool unique_rels = false;
};

// `patterns` are the clause's patterns as written, from which `right` was planned: a pass that finds the join
// stands for a test of whether they match plans them again as a subquery of that test.
struct LeftOuterJoin {
    OpPtr left;
    OpPtr right;
    std::vector<std::string> optional_vars;
    std::optional<ast::Expr> predicate;
    std::vector<ast::Pattern> patterns = {};
};

struct Unwind {
    OpPtr input;
    ast::Expr expr;
    std::string variable;
};

struct Call {
    OpPtr input;
    std::string procedure;
    std::vector<ast::Expr> args;
    ast::YieldItems yield_items;  // (column, alias)
    bool yield_star = false;
};

// A shortest path (every shortest path with `all`) between the nodes bound to `src` and `dst`, of at most
// `max_hops` hops over relationships of any of `rel_types` (any type when empty).
struct ShortestPath {
    OpPtr input;
    std::string src;
    std::string dst;
    std::string path_variable;
    std::vector<std::string> rel_types;
    std::uint32_t max_hops = 0;
    bool all = false;
    ast::RelDirection direction = ast::RelDirection::Outgoing;
};

struct Union {
    std::vector<OpPtr> branches;
    bool all = false;
};

struct CreateIndex {
    std::string label;
    std::vector<std::string> properties;
};

struct DropIndex {
    std::string label;
    std::vector<std::string> properties;
};

// A subquery of an operator's expressions (EXISTS, a pattern predicate, a pattern comprehension), planned with
// the statement. The operator runs it per evaluation of the expression that holds it, as the right side of an
// apply whose argument row holds `arguments`: EXISTS and pattern predicates as a semi-apply (true at the first
// row), pattern comprehensions as a roll-up apply (the list of one value per row).
struct Subplan {
    // Match: MERGE's search for its pattern, run per input row; its rows hold the pattern's entities that the
    // row does not bind, each under its variable (planner::subplans names the unnamed ones). WideMatch: the same
    // search without the property maps, for the values `=` cannot find (a NaN, a list holding one or a null).
    enum class Form : std::uint8_t { SemiApply, RollUpApply, Match, WideMatch };

    std::uint32_t site = 0;  // the subquery's position among its operator's (planner::subplans::for_each_site)
    Form form = Form::SemiApply;
    // The outer variables the subquery reads, in byte order: their columns make up its argument row. Names a
    // comprehension or quantifier around the subquery binds are among them.
    std::vector<std::string> arguments;
    OpPtr plan;                             // null when planning failed: `error` then says why
    std::optional<types::GraphError> error;  // returned at the first evaluation, as planning there would

    Subplan clone() const;
    friend bool operator==(const Subplan& a, const Subplan& b);
};

// Its input's rows, read whole at the first pull and then handed on: what the operator above writes cannot change
// what its input reads. The planner places it under a write whose input reads what the write may change.
struct Eager {
    OpPtr input;
};

// One operator. It exclusively owns its inputs, so a plan is a strict tree that is copied and dropped whole.
// Neither copyable nor movable: operators live behind OpPtr and are built by `make`; `clone` is the deep copy.
// Not thread-safe: a plan is read or changed by one thread at a time.
class LogicalOp {
  public:
    // The payload's index is the kind (OpKind order).
    using Payload = std::variant<SingleRow, Scan, IdLookup, IndexLookup, FullTextLookup, Expand, CrossProduct, Filter,
                                 Project, Aggregate, Sort, Distinct, Skip, Limit, CreateNode, CreateEdge, Create,
                                 Delete, SetProperty, SetLabel, SetProperties, Remove, Merge, MaterializePath,
                                 CorrelatedJoin, LeftOuterJoin, Unwind, Call, ShortestPath, Union, CreateIndex,
                                 DropIndex, Eager>;

    // Wraps a payload, taking ownership of its inputs. Fails with LimitExceeded "query plan depth" (the height
    // it would have, of kMaxPlanDepth) and the hint "simplify the query or split it into multiple statements"
    // when the operator would stand more than kMaxPlanDepth operators tall; the payload, inputs included, is
    // dropped then. A null input is a programming error (InternalError).
    [[nodiscard]] static Result<OpPtr> make(Payload payload);

    LogicalOp(const LogicalOp&) = delete;
    LogicalOp& operator=(const LogicalOp&) = delete;
    LogicalOp(LogicalOp&&) = delete;
    LogicalOp& operator=(LogicalOp&&) = delete;
    // Drops the whole subtree with a heap work list: the stack used is the same at any height.
    ~LogicalOp();

    OpKind kind() const { return static_cast<OpKind>(payload_.index()); }
    std::string_view op_name() const { return ir::op_name(kind()); }

    // Operators from here to the deepest leaf, counting both (1 for a leaf); a Create's ops count as inputs
    // here. Fixed when the operator is built; see refresh_height.
    std::uint32_t height() const { return height_; }

    const Payload& payload() const { return payload_; }
    // Fields may be changed in place. An input replaced this way leaves height() stale until refresh_height.
    Payload& payload() { return payload_; }

    template <class T>
    const T* get_if() const { return std::get_if<T>(&payload_); }
    template <class T>
    T* get_if() { return std::get_if<T>(&payload_); }

    // The inputs in the order the rewrites visit them: left before right, `branches` of a Union in order, only
    // `input` of a Create. Pointers valid while the plan is unchanged;
    // an input moved out in place shows as null.
    std::vector<const LogicalOp*> inputs() const;
    std::vector<LogicalOp*> inputs();

    // Recomputes height() from the inputs after one was replaced in place; fails as `make` does (the operator
    // keeps its old height then). A null input is a programming error.
    [[nodiscard]] Result<void> refresh_height();

    // A deep copy of the whole tree: every input, text, list, expression and property map is copied, scalars as
    // they are. Shares nothing with the source. Iterative: the same stack at any height.
    OpPtr clone() const;

    // Field-by-field equality of two whole trees (expressions compared without their source spans), subplans
    // included.
    friend bool operator==(const LogicalOp& a, const LogicalOp& b);

    // The subqueries of this operator's own expressions, planned (planner::subplans::plan_subplans), in site
    // order; empty until then. Copied and compared with the operator; not inputs.
    const std::vector<Subplan>& subplans() const { return subplans_; }
    std::vector<Subplan>& subplans() { return subplans_; }

  private:
    // Only this class can name the key, so operators are built through `make` and `clone` alone.
    struct Key {
        explicit Key() = default;
    };

  public:
    LogicalOp(Key, Payload payload, std::uint32_t height) : payload_(std::move(payload)), height_(height) {}

  private:
    Payload payload_;
    std::uint32_t height_;
    std::vector<Subplan> subplans_;
};

static_assert(std::variant_size_v<LogicalOp::Payload> == kOpKindCount);

// True when no operator of the tree writes.
bool is_read_only(const LogicalOp& plan);

// Calls `visit` for every operator of `plan` (inputs and the writes' ops), not entering subplans. The stack used is
// the same at any height.
void for_each_operator(const LogicalOp& plan, const std::function<void(const LogicalOp& op)>& visit);

}  // namespace quillmere::cypher::ir
