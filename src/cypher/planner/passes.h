// The passes over a built logical plan: one ordered list (passes.cpp), each pass stated on what the plan means and
// kept in a file of its own, each switchable by name so that a test can plan with one of them left out. A pass
// changes operators in place, leaves what it does not recognise alone and never fails: a condition that does not
// hold, a missing index or a failing catalogue read leaves the plan as it was, which still answers the same rows.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>

#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::planner::passes {

// Every pass, in the order the list runs them.
enum class Pass : std::uint8_t {
    PredicateNormalForm,  // one spelling per predicate: the property on the left, `IN [e]` as `=`, ...
    AggregateNormalForm,  // size(collect(DISTINCT x)) as count(DISTINCT x), count(v) of a never-null v as count(*)
    IdSeek,               // id(v) = e over a scan of v as a lookup by id
    FullTextSeek,         // text comparisons over a labelled scan as full-text lookups
    CorrelatedHop,        // a correlated join that is one hop from a node its left binds, as that hop over the left
};
inline constexpr std::size_t kPassCount = 5;
inline constexpr std::array<std::string_view, kPassCount> kPassNames = {
    "predicate_normal_form", "aggregate_normal_form", "id_seek", "fulltext_seek", "correlated_hop",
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
};

// Runs the passes `switches` leaves on over `plan`, in list order.
void run_passes(const PassContext& context, ir::LogicalOp& plan, const PassSwitches& switches = {});

// The passes, each in its own file (pass_<name>.cpp, or rewrite.cpp for the two seeks).
void predicate_normal_form(ir::LogicalOp& plan);
// The rules of predicate_normal_form applied to one predicate, in place: what pattern planning reads a WHERE by
// before the plan exists. Iterative: the same stack at any depth.
void normalize_predicate(ast::Expr& predicate);
// Whether `expr` gives a Boolean (or null) by its kind alone: a comparison, a label or null test, a Boolean
// operator, a quantifier or a pattern test.
bool is_boolean_kind(const ast::Expr& expr);
void aggregate_normal_form(ir::LogicalOp& plan);
void correlated_hop(ir::LogicalOp& plan);

}  // namespace quillmere::cypher::planner::passes
