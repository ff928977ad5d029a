// The physical plan: the operators that run a logical plan, with every choice made before the first one is built.
// Each logical operator becomes one physical operator, but where the planning step stands one operator in for
// another (a distinct-ends walk for an expansion, a counted path for hops and their count, top-N for a sort, a
// seeded source on an Apply's right side) or for several (a counted path runs its hops, filters and aggregation).
// Every operator carries the decisions its builder needs and the layout of the records it gives, so the operator
// builder is a one-to-one switch that looks at no neighbour. Built once per cached plan and kept with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/physical/counted_path.h"
#include "cypher/physical/degree_count.h"
#include "cypher/physical/distinct_ends.h"
#include "cypher/physical/fulltext_reads.h"
#include "cypher/physical/needs.h"
#include "cypher/physical/subplan_argument.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "cypher/schema_infer/plan_memo.h"
#include "cypher/schema_infer/schema_infer.h"

namespace quillmere::cypher::physical {

enum class OpKind : std::uint8_t {
    // Sources: the first operator of a pipeline.
    SingleRow,       // one record with no values
    Argument,        // the one-row seed on an Apply's right side: the Apply's argument record
    Scan,
    IndexLookup,
    IdLookup,
    FullTextLookup,  // reading `fulltext_read`
    FullTextCount,   // a FullTextLookup counted in the index: runs the Aggregate last in `covered`; `inner` the lookup's
    SeededSource,    // a node source on an Apply's right side: the node the argument binds, else its own rows
    CountRelationships,  // `relationships`; runs the Scan and Expand in `covered` and its Aggregate
    CountDegrees,        // `degrees`; runs the Scan, Expand and Filters in `covered` and its Aggregate, and a
                         // TopN over it where `degrees->top` says so (its Sort last in `covered`)
    TwoHopCount,     // a Scan and the CountPaths of two hops over it, counted as a sum over the middle node
    CountByKeys,     // a Scan (in `covered`) and its Aggregate (`logical`): the scanned nodes counted per key
    CrossProduct,    // inputs: left, right
    Union,           // inputs: the branches
    Apply,           // a CorrelatedJoin or LeftOuterJoin; inputs: left, right (over `argument`)
    Merge,           // inputs: what it merges for
    Update,          // SET, REMOVE, DELETE; inputs: what it updates
    Create,          // a CREATE; inputs: what it creates for. CreateIndex and DropIndex: none
    // Streamed: each over the operator before it in its pipeline.
    Expand,
    DistinctEndsWalk,  // `reach`
    CountPaths,        // `chain`, over `counted`; runs the operators in `covered` and its Aggregate
    Filter,
    Project,
    Aggregate,
    Sort,
    TopN,              // a sort of which only the first `rows_wanted` records are read
    Distinct,
    Eager,             // its input read whole at the first pull
    Skip,
    Limit,             // `runs_writing_input`
    Unwind,
    Call,
    MaterializePath,   // `builds_path_value`
    ShortestPath,
};

struct Pipeline;

// What an Apply hands its right side: the layout of its argument records (the left records' columns but the
// positional names' an earlier pattern used), and the relationship variables of it that the right side's
// patterns name again (they are those patterns' own, so the right side must not match them a second time).
// `joined` is the layout of the Apply's own records (empty for an argument of no Apply): a right side whose
// records come out alike shares it.
struct ArgumentLayout {
    record::RecordSchema schema;
    std::vector<std::string> rebound;
    record::RecordSchema joined;
};

// The hop an OPTIONAL MATCH runs straight over its left records in place of a re-read of the node: one hop (no
// inline properties) from a node the left record binds, through a Scan of that node without a label, to a
// destination and relationship the left record does not hold, when its records are the join's own.
// The hop runs over the left records as its argument (`argument`, at a fixed address, as `needs` reads it: the
// left's relationships belong to earlier patterns), giving records of `schema`; `layouts` and `input_layouts`
// are the variable layouts of the two.
struct OptionalHop {
    const ir::Expand* expand = nullptr;
    ExpandNeeds needs;
    record::RecordSchema schema;
    std::unique_ptr<ArgumentLayout> argument;
    std::shared_ptr<const record::VariableLayouts> layouts;
    std::shared_ptr<const record::VariableLayouts> input_layouts;
};

// A subquery of an operator's expressions (ir::Subplan) planned as the right side of an apply over the argument
// records its evaluations fill from the operator's rows (subplan_argument.h); not planned (no ops) when its
// planning failed.
struct SubplanPlan {
    const void* key = nullptr;                 // planner::subplans::site_key of its expression
    const ir::Subplan* logical = nullptr;      // views the plan
    std::unique_ptr<schema_infer::PropertyRefs> refs;  // what its plan reads, at a fixed address
    std::unique_ptr<ArgumentLayout> argument;  // at a fixed address, as its pipeline's plan reads it
    std::unique_ptr<Pipeline> pipeline;
};

struct Op {
    OpKind kind = OpKind::SingleRow;
    // The logical operator it runs (views the plan): for a CountPaths its Aggregate, for a DistinctEndsWalk of a
    // pair of hops the second.
    const ir::LogicalOp* logical = nullptr;
    record::RecordSchema schema;       // the records it gives
    // The layouts of the variables of its records and of its input's (for a source, of the argument its pipeline
    // runs over; else null), shared by neighbours whose records are alike, and of `inner` where it has one. The
    // operator takes its slots from them when built. A write's own are null unless an operator streams over it.
    std::shared_ptr<const record::VariableLayouts> layouts;
    std::shared_ptr<const record::VariableLayouts> input_layouts;
    std::shared_ptr<const record::VariableLayouts> inner_layouts;
    ExpandNeeds needs;                    // Expand: what it fills
    std::optional<ReachPlan> reach;       // DistinctEndsWalk
    std::optional<CountedChain> chain;    // CountPaths, TwoHopCount
    std::optional<RelationshipCount> relationships;  // CountRelationships
    std::optional<DegreeCount> degrees;              // CountDegrees
    // CountPaths, CountDegrees, TwoHopCount, CountByKeys: the records its Aggregate counts; SeededSource: its own;
    // FullTextCount: the lookup's
    record::RecordSchema inner;
    std::uint64_t rows_wanted = 0;        // TopN
    bool builds_path_value = true;        // MaterializePath: whether anything above reads the path's value
    bool fills_labels = true;             // IndexLookup: whether it or anything above reads the node's labels
    bool is_seeded = false;               // SeededSource: the argument binds its variable
    bool reads_seed = true;               // SeededSource: whether anything above reads its node beyond its id
    bool runs_writing_input = false;      // Limit 0: its input writes, so it is pulled once for those writes
    FullTextRead fulltext_read = FullTextRead::Nodes;  // FullTextLookup (Count: FullTextCount)
    std::vector<schema_infer::StarColumn> star;  // Project with a `*` item: the columns it gives
    // The logical operators it runs besides `logical`; for a source, the first of those streamed over it.
    std::vector<const ir::LogicalOp*> covered;
    std::unique_ptr<ArgumentLayout> argument;   // Apply: at a fixed address, as its right side's plan reads it
    // Apply, CrossProduct: the argument their pipeline runs over (borrowed from the operator or subplan that owns
    // it; null: none). Its relationships belong to an earlier pattern but for those the right side names again.
    const ArgumentLayout* outer = nullptr;
    std::optional<OptionalHop> hop;             // Apply
    std::vector<Pipeline> inputs;               // the pipelines it opens itself
    std::vector<SubplanPlan> subplans;          // the subqueries of the logical operators it runs
};

// Operators that stream one into the next: `ops[0]` is a source, each later one runs over the one before. On an
// Apply's right side (or under one) the pipeline runs over that Apply's argument.
struct Pipeline {
    bool over_argument = false;
    std::vector<Op> ops;

    const record::RecordSchema& schema() const { return ops.back().schema; }
};

// The physical plan of one logical plan, which must outlive it.
class Plan {
  public:
    Plan(const ir::LogicalOp& logical, const schema_infer::PropertyRefs& refs, Pipeline root)
        : logical_(&logical), refs_(&refs), root_(std::move(root)) {}

    const ir::LogicalOp& logical() const { return *logical_; }
    // The property references it was planned under (borrowed).
    const schema_infer::PropertyRefs& refs() const { return *refs_; }
    const Pipeline& root() const { return root_; }

  private:
    const ir::LogicalOp* logical_;
    const schema_infer::PropertyRefs* refs_;
    Pipeline root_;
};

// The physical plan of `logical` under the statement's property references `refs` (both borrowed, kept by the
// plan), its schemas inferred through `memo` (null: inferred afresh). With `argument` (null: none) the plan is an
// Apply's right side whose records carry its columns. A plan deeper than ir::kMaxPlanDepth is never planned; an
// operator kind the step does not know throws InternalError (a programming error).
Plan plan_physical(const ir::LogicalOp& logical, const schema_infer::PlanMemo* memo,
                   const schema_infer::PropertyRefs& refs, const ArgumentLayout* argument = nullptr);

// The physical plan of the subquery `logical` (borrowed; it must outlive the result), whose expression
// planner::subplans::site_key gives `key`, over argument records filled from records of `rows` inside the
// comprehensions and quantifiers that bind `elements` (outermost first): what plan_physical makes for each subquery
// of an operator. For a subquery no statement's physical plan holds: one evaluated while a statement is planned
// (a SKIP or LIMIT count folded then), or against rows no plan describes. Its schemas are inferred afresh.
SubplanPlan plan_subplan(const ir::Subplan& logical, const void* key, const record::RecordSchema& rows,
                         std::span<const std::string> elements);

// How many pipelines the physical step has planned in this process, by every thread (the root, and each an
// operator opens or a subquery runs): a count for tests that check what a run plans. Never fails.
std::uint64_t pipelines_planned();

}  // namespace quillmere::cypher::physical
