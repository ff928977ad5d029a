// The builder of operator trees: one iterator per physical operator.
#include "cypher/executor/build.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "cypher/executor/breakers/aggregate.h"
#include "cypher/executor/breakers/distinct.h"
#include "cypher/executor/breakers/eager.h"
#include "cypher/executor/breakers/sort.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/count_degrees.h"
#include "cypher/executor/expansion/count_paths.h"
#include "cypher/executor/expansion/count_relationships.h"
#include "cypher/executor/expansion/distinct_ends_walk.h"
#include "cypher/executor/expansion/expand.h"
#include "cypher/executor/expansion/materialize_path.h"
#include "cypher/executor/expansion/shortest_path.h"
#include "cypher/executor/expansion/two_hop_count.h"
#include "cypher/executor/joins/apply.h"
#include "cypher/executor/joins/cross_product.h"
#include "cypher/executor/joins/union.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/argument.h"
#include "cypher/executor/sources/count_by_keys.h"
#include "cypher/executor/sources/fulltext_count.h"
#include "cypher/executor/sources/id_and_fulltext_lookup.h"
#include "cypher/executor/sources/index_lookup.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/sources/scan.h"
#include "cypher/executor/sources/seeded_source.h"
#include "cypher/executor/streaming/call.h"
#include "cypher/executor/streaming/filter.h"
#include "cypher/executor/streaming/interrupt_poll.h"
#include "cypher/executor/streaming/limit.h"
#include "cypher/executor/streaming/project.h"
#include "cypher/executor/streaming/skip.h"
#include "cypher/executor/streaming/stack_check.h"
#include "cypher/executor/streaming/unwind.h"
#include "cypher/executor/writes/create.h"
#include "cypher/executor/writes/merge.h"
#include "cypher/executor/writes/update.h"
#include "types/internal_error.h"
#include "types/stack_room.h"

namespace quillmere::cypher::executor {

namespace {

using physical::OpKind;

// Shared by every thread that builds a tree, hence atomic. Relaxed order is enough because no
// other data is published through it: only the sum matters, and concurrent additions are never
// lost.
std::atomic<std::uint64_t> operators_built_count{0};

// Both switches end here for a kind that can't stand where the plan put it, and so does a leaf
// that lacks its argument. It throws instead of returning an error Result, as this is a broken
// plan and not a failure of the query. Being noreturn, it lets callers that return a value end on
// it without a return statement.
[[noreturn]] void misplaced(const physical::Op& op) {
    throw InternalError("internal error: entered unreachable code: build_pipeline called on misplaced op `" +
                        std::string(op.logical->op_name()) + "`");
}

// Turns the nullable argument into a reference for the leaves that can't work without one. A
// pipeline built with a null argument that still holds such a leaf ends in the internal error
// here, at build time, and not in a null read at the first pull. The result is still borrowed from
// the Apply.
const sources::ApplyArgument& argument_of(const physical::Op& op, const sources::ApplyArgument* argument) {
    if (argument == nullptr) misplaced(op);
    return *argument;
}

// The iterator of a pipeline's first operator; `argument` is the one the pipeline runs over (null: none).
Result<OperatorPtr> build_source(storage::sqlite::Connection& conn, const physical::Op& op,
                                 const executor::ExecContext& ctx, executor::QueryState& state,
                                 const sources::ApplyArgument* argument) {
    // Operators keep copies of this and call them after build_source has returned. That works
    // because the reference captures name the caller's connection, context and state, not locals
    // of this call, while the argument pointer is a parameter and so must be captured by value.
    // Each subtree opened through it runs over the same argument as this pipeline.
    const OpenSubtree open = [&conn, &ctx, &state, argument](const physical::Pipeline& pipeline) {
        return build_pipeline(conn, pipeline, ctx, state, argument);
    };
    // The cases below dereference get_if without a check, so the payload held here must be the one
    // that op.kind implies. A new kind needs its payload type matched in its case, or the
    // dereference is of a null pointer.
    const ir::LogicalOp& logical = *op.logical;
    switch (op.kind) {
        case OpKind::SingleRow:
            return sources::empty_row();
        case OpKind::Argument:
            return OperatorPtr(std::make_unique<sources::Argument>(argument_of(op, argument)));
        // Unlike the plain scan, this source needs the argument, so it fails as misplaced outside
        // an Apply. It is given two sets of schemas and layouts, the operator's own and the inner
        // ones, and their order inside the braces has to be kept.
        case OpKind::SeededSource:
            return sources::make_seeded_source(conn, logical, argument_of(op, argument), {op.schema, op.inner},
                                               {*op.input_layouts, *op.layouts, *op.inner_layouts}, ctx, state,
                                               op.reads_seed);
        case OpKind::Scan: {
            const auto& scan = *logical.get_if<ir::Scan>();
            return OperatorPtr(
                std::make_unique<sources::Scan>(conn, scan, op.schema, op.layouts->of(scan.variable)));
        }
        case OpKind::IndexLookup:
            return sources::build_index_lookup(conn, *logical.get_if<ir::IndexLookup>(), op.schema, *op.layouts, ctx,
                                               state, &state.memory, op.fills_labels);
        case OpKind::IdLookup: {
            const auto& lookup = *logical.get_if<ir::IdLookup>();
            return sources::build_id_lookup(conn, lookup, op.schema, op.layouts->of(lookup.variable), ctx, state);
        }
        case OpKind::FullTextLookup:
            return sources::build_fulltext_lookup(conn, *logical.get_if<ir::FullTextLookup>(), op.schema, *op.layouts,
                                                  ctx, state, &state.memory, no_bindings(),
                                                  op.fulltext_read == physical::FullTextRead::Ids);
        // One source stands in for several logical operators: the operator's own payload is the
        // full-text lookup, and the aggregate is the last of the covered ones. The list must
        // therefore not be empty, and its order matters.
        case OpKind::FullTextCount:
            return sources::make_fulltext_count(conn, *logical.get_if<ir::FullTextLookup>(),
                                                *op.covered.back()->get_if<ir::Aggregate>(), op.inner,
                                                *op.inner_layouts, op.schema, ctx, state, &state.memory);
        case OpKind::CountRelationships:
            return expansion::make_relationship_count(*op.relationships, op.schema, conn);
        case OpKind::CountDegrees:
            return expansion::make_degree_count(*op.degrees, op.inner, op.schema, *op.inner_layouts, *op.layouts, conn,
                                                ctx, state);
        case OpKind::TwoHopCount:
            return expansion::make_two_hop_count(*op.chain, *op.covered.front()->get_if<ir::Scan>(), op.inner,
                                                 op.schema, *op.inner_layouts, conn, ctx, state);
        // The roles are the reverse of the full-text count's: here the operator's own payload is
        // the aggregate, and the scan it replaces is the first covered operator.
        case OpKind::CountByKeys:
            return sources::make_count_by_keys(*op.covered.front()->get_if<ir::Scan>(), *logical.get_if<ir::Aggregate>(),
                                               op.inner, op.schema, *op.inner_layouts, conn, ctx, state);
        // Only the left side is built now, so its build errors come back from this call. The
        // operator gets `op` and a copy of `open` to build the rest itself, and errors from there
        // surface when it is pulled.
        case OpKind::CrossProduct: {
            QM_ASSIGN_OR_RETURN(OperatorPtr left, open(op.inputs[0]));
            return OperatorPtr(std::make_unique<joins::CrossProduct>(std::move(left), op, open));
        }
        // No branch is built here: the operator gets the branch pipelines and `open`. A branch
        // that fails to build therefore fails a pull and not this call.
        case OpKind::Union:
            return OperatorPtr(std::make_unique<joins::Union>(op.inputs, open, logical.get_if<ir::Union>()->all,
                                                              op.schema, &state.memory));
        // The left side is built through `open` and so sees the enclosing argument. `open` is not
        // handed on, because it is tied to that outer argument while the right side runs over this
        // operator's own left records; the operator gets the connection, context and state to
        // build with instead.
        case OpKind::Apply: {
            QM_ASSIGN_OR_RETURN(OperatorPtr left, open(op.inputs[0]));
            return OperatorPtr(std::make_unique<joins::Apply>(std::move(left), op, conn, ctx, state));
        }
        case OpKind::Merge: {
            QM_ASSIGN_OR_RETURN(OperatorPtr input, open(op.inputs[0]));
            return writes::build_merge(conn, op, std::move(input), ctx, state);
        }
        case OpKind::Update: {
            QM_ASSIGN_OR_RETURN(OperatorPtr input, open(op.inputs[0]));
            return writes::build_update(conn, logical, std::move(input), op.schema, ctx, state);
        }
        // CREATE may start a statement, and then it has no input pipeline: a null operator pointer
        // tells build_create so. The test has to come first, since inputs[0] of an empty list is
        // out of range.
        case OpKind::Create: {
            if (op.inputs.empty()) return writes::build_create(conn, logical, OperatorPtr(), op.schema, ctx, state);
            QM_ASSIGN_OR_RETURN(OperatorPtr input, open(op.inputs[0]));
            return writes::build_create(conn, logical, std::move(input), op.schema, ctx, state);
        }
        // Kinds that need an input, such as Filter or Sort, land here when a plan puts them first
        // in a pipeline.
        default:
            misplaced(op);
    }
}

// `op`'s iterator over its built input.
OperatorPtr build_over(storage::sqlite::Connection& conn, const physical::Op& op, OperatorPtr input,
                       const executor::ExecContext& ctx, executor::QueryState& state) {
    // The same pairing of kind and payload holds here as in build_source. This function returns a
    // bare pointer, so it has no way to report a query error: whatever can fail has to wait for
    // the first pull.
    const ir::LogicalOp& logical = *op.logical;
    switch (op.kind) {
        case OpKind::Expand:
            return std::make_unique<expansion::Expand>(std::move(input), *logical.get_if<ir::Expand>(), op.schema,
                                                       *op.layouts, *op.input_layouts, conn, ctx, state, op.needs);
        // The budget is a small value that points at the run's single work count, so this walk and
        // the run's other walks spend from one allowance and not one each.
        case OpKind::DistinctEndsWalk:
            return std::make_unique<expansion::DistinctEndsWalk>(std::move(input), *op.reach, op.schema, *op.layouts,
                                                                 *op.input_layouts, conn, state.work_budget());
        case OpKind::CountPaths:
            return expansion::make_path_count(std::move(input), *op.chain, op.inner, op.schema,
                                              {*op.input_layouts, *op.inner_layouts}, conn, ctx, state);
        case OpKind::Filter:
            return std::make_unique<streaming::Filter>(std::move(input), logical.get_if<ir::Filter>()->predicate,
                                                       *op.input_layouts, conn, ctx, state);
        case OpKind::Project: {
            const auto& project = *logical.get_if<ir::Project>();
            return std::make_unique<streaming::Project>(std::move(input), project.items, op.schema, *op.input_layouts,
                                                        conn, ctx, state, project.is_return, op.star);
        }
        // Operators that gather rows before yielding are lent the run's one memory budget. What an
        // aggregate, a sort and a distinct hold at the same time adds up against a single cap.
        case OpKind::Aggregate: {
            const auto& aggregate = *logical.get_if<ir::Aggregate>();
            return std::make_unique<breakers::Aggregate>(std::move(input), aggregate.group_keys, aggregate.aggregates,
                                                         op.schema, *op.input_layouts, conn, ctx, state,
                                                         &state.memory);
        }
        case OpKind::Sort:
            return std::make_unique<breakers::Sort>(std::move(input), logical.get_if<ir::Sort>()->items,
                                                    *op.input_layouts, conn, ctx, state, std::nullopt, &state.memory);
        // The same class and the same ir::Sort payload as a full sort; only the row count differs.
        // SKIP 5 LIMIT 10 above it wants 15 rows, so it holds at most 30 records at once, while
        // the nullopt of the plain Sort makes it keep them all. Skip and Limit still have to cut
        // the result, as it may yield more than the count.
        case OpKind::TopN:
            return std::make_unique<breakers::Sort>(std::move(input), logical.get_if<ir::Sort>()->items,
                                                    *op.input_layouts, conn, ctx, state, op.rows_wanted, &state.memory);
        case OpKind::Distinct:
            return std::make_unique<breakers::Distinct>(std::move(input), &state.memory);
        case OpKind::Eager:
            return std::make_unique<breakers::Eager>(std::move(input), &state.memory);
        case OpKind::Skip:
            return std::make_unique<streaming::Skip>(std::move(input), logical.get_if<ir::Skip>()->count);
        case OpKind::Limit:
            return std::make_unique<streaming::Limit>(std::move(input), logical.get_if<ir::Limit>()->count,
                                                      op.runs_writing_input);
        case OpKind::Unwind: {
            const auto& unwind = *logical.get_if<ir::Unwind>();
            return std::make_unique<streaming::Unwind>(std::move(input), unwind.variable, unwind.expr, op.schema,
                                                       *op.layouts, *op.input_layouts, conn, ctx, state);
        }
        case OpKind::Call:
            return std::make_unique<streaming::Call>(std::move(input), *logical.get_if<ir::Call>(), op.schema,
                                                     *op.input_layouts, conn, ctx, state);
        case OpKind::MaterializePath:
            return std::make_unique<expansion::MaterializePath>(std::move(input), *logical.get_if<ir::MaterializePath>(),
                                                                op.schema, *op.input_layouts, conn, ctx, state,
                                                                op.builds_path_value);
        case OpKind::ShortestPath:
            return std::make_unique<expansion::ShortestPath>(std::move(input), *logical.get_if<ir::ShortestPath>(),
                                                             op.schema, conn, &state.memory);
        // The source kinds land here when they appear after the first position, since they would
        // have no use for the input already built.
        default:
            misplaced(op);
    }
}

}  // namespace

// Builds from the inside out: the operators Scan, Filter, Limit become a Limit that owns a Filter
// that owns a Scan, so pulling the returned root draws rows up through the chain. The pipeline
// must hold at least one operator, as front() is read without a check.
Result<OperatorPtr> build_pipeline(storage::sqlite::Connection& conn, const physical::Pipeline& pipeline,
                                   const executor::ExecContext& ctx, executor::QueryState& state,
                                   const sources::ApplyArgument* argument) {
    // A pipeline's subtrees (a cross product's sides, an Apply's right side, a union's branches) are built from
    // here, so a plan of nested pipelines recurses once per level.
    return types::with_stack_room([&]() -> Result<OperatorPtr> {
        // Adds the whole pipeline before anything is built, so a build that then fails has still
        // been counted. The poll and stack-check wrappers are not counted, and nested pipelines
        // add their own operators when they come through here.
        operators_built_count.fetch_add(pipeline.ops.size(), std::memory_order_relaxed);
        // An error here returns at once from the lambda, before any operator is stacked on top.
        QM_ASSIGN_OR_RETURN(OperatorPtr iter, build_source(conn, pipeline.ops.front(), ctx, state, argument));
        // Under an interrupt check every operator's pulls poll it, so a draining aggregate or sort stops too.
        if (ctx.interrupt != nullptr) iter = streaming::with_interrupt_poll(std::move(iter), conn);
        // Starts at 1 because the source already took position 0. Ownership of the tree built so
        // far moves into each new operator, so dropping the root drops them all. With a
        // stack-check interval of 4, a pipeline of ten operators gets checks above positions 4 and
        // 8, and one more at the root.
        for (std::size_t at = 1; at < pipeline.ops.size(); ++at) {
            iter = build_over(conn, pipeline.ops[at], std::move(iter), ctx, state);
            if (ctx.interrupt != nullptr) iter = streaming::with_interrupt_poll(std::move(iter), conn);
            // Pulls, rewinds and the drop of a tall tree recurse once per operator: every so many levels, and
            // at the pipeline's root (pipelines nest), they ask for stack room.
            if (at % streaming::kOperatorsPerStackCheck == 0) iter = streaming::with_stack_check(std::move(iter));
        }
        // The root is wrapped whatever the pipeline's length, because short pipelines nested in
        // each other would otherwise add up to a deep recursion without a single check.
        return streaming::with_stack_check(std::move(iter));
    });
}

// A test should compare the values before and after a statement, since the count covers the whole
// process and is never reset here.
std::uint64_t operators_built() { return operators_built_count.load(std::memory_order_relaxed); }

}  // namespace quillmere::cypher::executor
