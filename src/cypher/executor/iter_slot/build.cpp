// The builder of slot-iterator trees.
#include "cypher/executor/iter_slot/build.h"

#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/iter_slot/argument.h"
#include "cypher/executor/iter_slot/call.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/iter_slot/cross_product.h"
#include "cypher/executor/iter_slot/eager.h"
#include "cypher/executor/iter_slot/expand.h"
#include "cypher/executor/iter_slot/index_lookup.h"
#include "cypher/executor/iter_slot/join.h"
#include "cypher/executor/iter_slot/lookup.h"
#include "cypher/executor/iter_slot/merge_iter.h"
#include "cypher/executor/iter_slot/path_count.h"
#include "cypher/executor/iter_slot/paths.h"
#include "cypher/executor/iter_slot/reach.h"
#include "cypher/executor/iter_slot/scan.h"
#include "cypher/executor/iter_slot/union.h"
#include "cypher/executor/iter_slot/write_create.h"
#include "cypher/executor/iter_slot/write_update.h"
#include "cypher/executor/iter_slot/interrupt_poll.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::RecordSchema;

// Turns a logical plan into nested slot iterators. build_slot_iter_inner follows streamed_input
// from the root down to the source, has build_source open it, and then wraps the iterator once per
// operator on the way up, through build_over or a single path-count iterator for several
// operators. It must go upwards because an operator's schema is derived from that of the iterator
// beneath it. Joins, unions, products and writes start further subtrees from build_source, some
// with an argument row that seeds the sources.
[[noreturn]] void unsupported(const ir::LogicalOp& op) {
    throw InternalError("internal error: entered unreachable code: build_slot_iter called on unsupported op `" +
                        std::string(op.op_name()) + "`");
}

// The single input of an operator the engine streams over an input it builds, or null for any other kind.
const ir::LogicalOp* streamed_input(const ir::LogicalOp& op) {
    // Each kind listed here needs a case in build_over, which throws for a kind it does not know.
    switch (op.kind()) {
        case ir::OpKind::Expand:
        case ir::OpKind::Filter:
        case ir::OpKind::Project:
        case ir::OpKind::Aggregate:
        case ir::OpKind::Sort:
        case ir::OpKind::Distinct:
        case ir::OpKind::Eager:
        case ir::OpKind::Skip:
        case ir::OpKind::Limit:
        case ir::OpKind::Unwind:
        case ir::OpKind::Call:
        case ir::OpKind::MaterializePath:
        case ir::OpKind::ShortestPath:
            return op.inputs().front();
        default:
            // Writes over an input, such as MatchCreate and MatchMerge, also give null:
            // build_source builds their input itself.
            return nullptr;
    }
}

// The schema `op` gives over the schema of its built input.
// A cached plan's memo (ctx.plan_memo) answers for the plan's operators.
RecordSchema schema_over(const ir::LogicalOp& op, const RecordSchema& input, const schema_infer::PropertyRefs& refs,
                         const executor::ExecContext& ctx) {
    // The operator may take no schema input, in which case the span is cut to length 0. The array
    // holds one schema, so an operator with two schema inputs must not come here.
    const std::size_t input_count = schema_infer::schema_inputs(op).size();
    const RecordSchema* const given[] = {&input};
    return schema_infer::infer_over_inputs(ctx.plan_memo, op, std::span<const RecordSchema* const>(given, input_count),
                                           refs);
}

// The schema of a write over `input`, its input built already: from the input's schema and, for a MatchCreate, the
// schemas of its ops, which are leaves. Inferring it from the operator alone would infer the whole input again:
// once per clause of a chain of writing clauses, each clause over all those below it.
RecordSchema write_schema_over(const ir::LogicalOp& op, const RecordSchema& input,
                               const schema_infer::PropertyRefs& refs, const executor::ExecContext& ctx) {
    const std::vector<const ir::LogicalOp*> inputs = schema_infer::schema_inputs(op);
    // Without this check the subtraction in the reserve below would wrap round to a huge number.
    if (inputs.empty()) throw InternalError("a write over an input without a schema input");
    std::vector<RecordSchema> leaves;
    leaves.reserve(inputs.size() - 1);
    // Starts at 1 because input 0 is the one already built, whose schema was passed in. With three
    // schema inputs, two are inferred here.
    for (std::size_t at = 1; at < inputs.size(); ++at) {
        leaves.push_back(schema_infer::infer_with_props(ctx.plan_memo, *inputs[at], refs));
    }
    std::vector<const RecordSchema*> given{&input};
    // Pointers into `leaves` are taken only once it is complete, since growing it could move its
    // elements. The order of `given` follows that of `inputs`.
    for (const RecordSchema& leaf : leaves) given.push_back(&leaf);
    return schema_infer::infer_over_inputs(ctx.plan_memo, op, given, refs);
}

// The iterator of an operator without a built input: a one-row seed, a node source, an operator that opens
// whole subtrees itself, or a write.
Result<SlotIterPtr> build_source(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                 const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs,
                                 const ApplyArgument* argument, std::span<const ir::LogicalOp* const> above) {
    // The captures are references, so the connection, context and property references must outlive
    // any iterator that opens a subtree later.
    const OpenSubtree open = [&conn, &ctx, &refs](const ir::LogicalOp& subtree) {
        return build_subtree(conn, subtree, ctx, refs);
    };
    // Keeps the argument pointer, so a subtree opened through this one is seeded from the same
    // argument row; that argument must also live as long as the opener is used.
    const OpenSubtree open_over_argument = [&conn, &ctx, &refs, argument](const ir::LogicalOp& subtree) {
        return build_slot_iter_inner(conn, subtree, ctx, refs, argument);
    };
    // A cached plan's memo (ctx.plan_memo) answers for the plan's operators.
    const auto own_schema = [&op, &ctx, &refs] { return schema_infer::infer_with_props(ctx.plan_memo, op, refs); };
    // With an argument, seeds and node sources start from its row instead of from nothing. Kinds
    // without a case here go on to the ordinary switch below.
    if (argument != nullptr) {
        switch (op.kind()) {
            case ir::OpKind::SingleRow:
            case ir::OpKind::EmptyRow:
                return SlotIterPtr(std::make_unique<ArgumentSlotIter>(*argument));
            case ir::OpKind::Scan:
            case ir::OpKind::IdLookup:
            case ir::OpKind::IndexLookup:
            case ir::OpKind::FullTextLookup:
                return make_seeded_source(conn, op, *argument, own_schema(), ctx);
            case ir::OpKind::CrossProduct: {
                const auto& cross = *op.get_if<ir::CrossProduct>();
                // Only the left side is built now. The right side is handed over as a plan
                // together with its opener, so the iterator can build it when it needs it.
                QM_ASSIGN_OR_RETURN(SlotIterPtr left, build_slot_iter_inner(conn, *cross.left, ctx, refs, argument));
                // The argument's columns come first and the product's own names are added to them,
                // so the records carry both.
                record_v2::RecordSchema schema = argument->schema;
                const record_v2::RecordSchema own = own_schema();
                for (const std::string& name : own.names()) schema.add(name);
                return SlotIterPtr(std::make_unique<CrossProductSlotIter>(std::move(left), *cross.right,
                                                                          open_over_argument, cross.unique_rels,
                                                                          std::move(schema), &argument->schema,
                                                                          argument->rebound));
            }
            default:
                break;
        }
    }
    switch (op.kind()) {
        case ir::OpKind::SingleRow:
        case ir::OpKind::EmptyRow:
            return SlotIterPtr(std::make_unique<EmptyRowSlotIter>());
        case ir::OpKind::Scan:
            return SlotIterPtr(std::make_unique<ScanSlotIter>(conn, *op.get_if<ir::Scan>(),
                                                              own_schema()));
        case ir::OpKind::IndexLookup:
            return build_index_lookup(conn, *op.get_if<ir::IndexLookup>(), own_schema(), ctx, &ctx.memory);
        case ir::OpKind::IdLookup:
            return build_id_lookup(conn, *op.get_if<ir::IdLookup>(), own_schema(), ctx);
        case ir::OpKind::FullTextLookup:
            return build_fulltext_lookup(conn, *op.get_if<ir::FullTextLookup>(), own_schema(), ctx, &ctx.memory);
        case ir::OpKind::CrossProduct: {
            const auto& cross = *op.get_if<ir::CrossProduct>();
            // No argument applies here, so the left side is built as an independent subtree; the
            // right side is again left to the opener.
            QM_ASSIGN_OR_RETURN(SlotIterPtr left, build_subtree(conn, *cross.left, ctx, refs));
            return SlotIterPtr(std::make_unique<CrossProductSlotIter>(std::move(left), *cross.right, open,
                                                                      cross.unique_rels,
                                                                      own_schema()));
        }
        case ir::OpKind::Union: {
            const auto& united = *op.get_if<ir::Union>();
            // No branch is built here: the iterator receives the branch plans and opens them
            // itself.
            return SlotIterPtr(std::make_unique<UnionSlotIter>(united.branches, open, united.all,
                                                               own_schema(), &ctx.memory));
        }
        case ir::OpKind::CorrelatedJoin:
        case ir::OpKind::LeftOuterJoin:
            // Joins are the one source that is told which operators lie above it, and the one in
            // this switch that still receives the argument.
            return build_correlated_join(conn, op, ctx, refs, argument, above);
        case ir::OpKind::Merge:
            // A Merge without an input is given a one-row seed, so build_merge receives an input
            // iterator for both merge kinds.
            return build_merge(conn, op, std::make_unique<EmptyRowSlotIter>(), own_schema(), ctx);
        case ir::OpKind::MatchMerge: {
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, build_subtree(conn, *op.get_if<ir::MatchMerge>()->input, ctx, refs));
            // The schema must be read while `input` still owns its iterator; the next statement
            // gives it away.
            RecordSchema schema = write_schema_over(op, input->schema(), refs, ctx);
            return build_merge(conn, op, std::move(input), std::move(schema), ctx);
        }
        default:
            // Writes are recognised by these two predicates and not by cases of their own, so a
            // new write kind has to be known to one of them or it ends in unsupported.
            if (is_update_kind(op.kind())) {
                QM_ASSIGN_OR_RETURN(SlotIterPtr input, build_subtree(conn, *op.inputs().front(), ctx, refs));
                RecordSchema schema = write_schema_over(op, input->schema(), refs, ctx);
                return build_update(conn, op, std::move(input), std::move(schema), ctx);
            }
            if (is_create_kind(op.kind())) {
                // Among the create kinds only MatchCreate runs over an input. The others pass an
                // empty pointer in its place, and their schema comes from the operator alone.
                if (const auto* match_create = op.get_if<ir::MatchCreate>()) {
                    QM_ASSIGN_OR_RETURN(SlotIterPtr input, build_subtree(conn, *match_create->input, ctx, refs));
                    RecordSchema schema = write_schema_over(op, input->schema(), refs, ctx);
                    return build_create(conn, op, std::move(input), std::move(schema), ctx);
                }
                return build_create(conn, op, SlotIterPtr(), own_schema(), ctx);
            }
            unsupported(op);
    }
}

// How many first records a Sort must give, from the operators above it (nearest first): projections pass every
// record through one for one, then an optional SKIP and a LIMIT bound it. Nothing when no LIMIT bounds it.
std::optional<std::uint64_t> rows_wanted_above(std::span<const ir::LogicalOp* const> above) {
    // With Project, Skip 5 and Limit 10 above, the answer is 15; with Limit 10 alone it is 10. A
    // Filter before the Limit gives nothing, because it may drop records and the sort cannot tell
    // how many it must supply.
    std::size_t at = 0;
    while (at < above.size() && above[at]->kind() == ir::OpKind::Project) ++at;
    std::uint64_t skipped = 0;
    // Steps past at most one Skip; a second one fails the Limit test on the next line and gives no
    // bound.
    if (at < above.size() && above[at]->kind() == ir::OpKind::Skip) skipped = above[at++]->get_if<ir::Skip>()->count;
    if (at == above.size() || above[at]->kind() != ir::OpKind::Limit) return std::nullopt;
    const std::uint64_t limit = above[at]->get_if<ir::Limit>()->count;
    // Compares before adding, so the sum cannot overflow. A skip of the maximum less 5 with a
    // limit of 10 gives no bound instead of a small wrapped one.
    if (limit > std::numeric_limits<std::uint64_t>::max() - skipped) return std::nullopt;
    return skipped + limit;
}

// `op`'s iterator over its built input; `above` are the operators the tree builds over it, nearest first.
Result<SlotIterPtr> build_over(storage::sqlite::Connection& conn, const ir::LogicalOp& op, SlotIterPtr input,
                               const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs,
                               std::span<const ir::LogicalOp* const> above, const ApplyArgument* argument) {
    // Each case takes over `input`, so whatever is read from its schema has to be read before the
    // iterator is constructed.
    switch (op.kind()) {
        case ir::OpKind::Expand: {
            // Streams: a LIMIT above stops the walk, which is what the operator's limit hint asks.
            const auto& expand = *op.get_if<ir::Expand>();
            // Where only distinct ends are read, a search over nodes (reach.h); the first hop of a searched pair
            // hands its input to the hop above.
            if (is_reach_pair_head(op, input->schema(), above)) return input;
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            // The search is tried first; the hop-by-hop walk below is built only when reach_plan
            // finds no match for this operator and those above it.
            if (const std::optional<ReachPlan> reach = reach_plan(op, input->schema(), above)) {
                return SlotIterPtr(std::make_unique<ReachSlotIter>(std::move(input), *reach, std::move(schema), conn,
                                                                   ctx.work_budget()));
            }
            // What the expansion has to deliver depends on the operators above, so `above` must
            // run from the nearest one to the root.
            ExpandNeeds needs = expand_needs(expand, above);
            if (argument != nullptr) {
                // Borrowed from the argument, which therefore has to outlive the expansion.
                needs.argument = &argument->schema;
                needs.rebound = argument->rebound;
            }
            return SlotIterPtr(std::make_unique<ExpandSlotIter>(std::move(input), expand, std::move(schema), conn,
                                                                ctx, std::move(needs)));
        }
        case ir::OpKind::Filter:
            // Filter, Sort, Distinct, Eager, Skip and Limit are given no schema, unlike the cases
            // that can change the columns.
            return SlotIterPtr(std::make_unique<FilterSlotIter>(std::move(input), op.get_if<ir::Filter>()->predicate, conn,
                                                                ctx));
        case ir::OpKind::Project: {
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            const auto& project = *op.get_if<ir::Project>();
            return SlotIterPtr(std::make_unique<ProjectSlotIter>(std::move(input), project.items, std::move(schema),
                                                                 conn, ctx, project.is_return, project.star_scope));
        }
        case ir::OpKind::Aggregate: {
            const auto& aggregate = *op.get_if<ir::Aggregate>();
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            return SlotIterPtr(std::make_unique<AggregateSlotIter>(std::move(input), aggregate.group_keys,
                                                                   aggregate.aggregates, std::move(schema), conn,
                                                                   ctx, &ctx.memory));
        }
        case ir::OpKind::Sort:
            // The bound lets the sort know how many first records are wanted; an empty one means
            // that all of them are.
            return SlotIterPtr(std::make_unique<SortSlotIter>(std::move(input), op.get_if<ir::Sort>()->items, conn, ctx,
                                                              rows_wanted_above(above), &ctx.memory));
        case ir::OpKind::Distinct:
            return SlotIterPtr(std::make_unique<DistinctSlotIter>(std::move(input), &ctx.memory));
        case ir::OpKind::Eager:
            return SlotIterPtr(std::make_unique<EagerSlotIter>(std::move(input), &ctx.memory));
        case ir::OpKind::Skip:
            return SlotIterPtr(std::make_unique<SkipSlotIter>(std::move(input), op.get_if<ir::Skip>()->count));
        case ir::OpKind::Limit:
            return SlotIterPtr(std::make_unique<LimitSlotIter>(std::move(input), op.get_if<ir::Limit>()->count));
        case ir::OpKind::Unwind: {
            const auto& unwind = *op.get_if<ir::Unwind>();
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            return SlotIterPtr(std::make_unique<UnwindSlotIter>(std::move(input), unwind.variable, unwind.expr,
                                                                std::move(schema), conn, ctx));
        }
        case ir::OpKind::Call: {
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            return SlotIterPtr(std::make_unique<CallSlotIter>(std::move(input), *op.get_if<ir::Call>(),
                                                              std::move(schema), conn, ctx));
        }
        case ir::OpKind::MaterializePath: {
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            const auto& path = *op.get_if<ir::MaterializePath>();
            // The last argument is worked out from the operators above, so that the iterator knows
            // whether the path value itself is needed.
            return SlotIterPtr(std::make_unique<MaterializePathSlotIter>(std::move(input), path, std::move(schema),
                                                                         conn, ctx, path_value_needed(path, above)));
        }
        case ir::OpKind::ShortestPath: {
            RecordSchema schema = schema_over(op, input->schema(), refs, ctx);
            return SlotIterPtr(std::make_unique<ShortestPathSlotIter>(std::move(input), *op.get_if<ir::ShortestPath>(),
                                                                      std::move(schema), conn, &ctx.memory));
        }
        default:
            unsupported(op);
    }
}

}  // namespace

Result<SlotIterPtr> build_subtree(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                  const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs) {
    // A subtree opened this way has no argument, so its seeds are empty rows and its node sources
    // start unseeded.
    return build_slot_iter_inner(conn, op, ctx, refs);
}

Result<SlotIterPtr> build_slot_iter_inner(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                          const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs) {
    return build_slot_iter_inner(conn, op, ctx, refs, nullptr);
}

Result<SlotIterPtr> build_slot_iter_inner(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                          const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs,
                                          const ApplyArgument* argument) {
    // Every operator the engine streams has one input: walk down to the first that has none to build, then build
    // upwards, inputs first. No stack per plan level.
    std::vector<const ir::LogicalOp*> chain;
    const ir::LogicalOp* source = &op;
    // For Limit over Filter over Scan the chain becomes Limit, Filter and the source is Scan. If
    // `op` itself has no streamed input, the chain stays empty and only the source is built.
    while (const ir::LogicalOp* input = streamed_input(*source)) {
        chain.push_back(source);
        source = input;
    }
    // The chain runs from the root down, so the operators above chain[i] are chain[i-1] .. chain[0].
    const std::vector<const ir::LogicalOp*> downward(chain.rbegin(), chain.rend());
    // For the source, every operator of the chain lies above it, so the whole reversed list is
    // passed.
    QM_ASSIGN_OR_RETURN(SlotIterPtr iter, build_source(conn, *source, ctx, refs, argument, downward));
    // Under an interrupt check every operator's pulls poll it, so a draining aggregate or sort stops too.
    if (ctx.interrupt != nullptr) iter = with_interrupt_poll(std::move(iter), conn);
    for (std::size_t at = 0; at < downward.size(); ++at) {
        // With Filter, Project, Limit in `downward`, the Filter sees Project and Limit above it,
        // and the Limit at the end sees an empty span.
        const std::span<const ir::LogicalOp* const> above(downward.data() + at + 1, downward.size() - at - 1);
        // A count over a chain of single hops is counted by node weights (path_count.h): one iterator for the
        // expansions, their filters and the aggregation.
        if (const std::optional<std::size_t> span = path_count_span(*downward[at], iter->schema(), above)) {
            const std::span<const ir::LogicalOp* const> ops(downward.data() + at, *span);
            // A copy, because the loop below replaces it at each step and `iter` is moved from
            // later.
            RecordSchema counted = iter->schema();
            // No iterators are built for the operators inside the span, so their schemas are
            // chained by hand up to the last one, whose output schema is derived after the loop.
            for (const ir::LogicalOp* counted_op : ops.first(ops.size() - 1)) {
                counted = schema_over(*counted_op, counted, refs, ctx);
            }
            RecordSchema out = schema_over(*ops.back(), counted, refs, ctx);
            iter = make_path_count(std::move(iter), ops, std::move(counted), std::move(out), conn, ctx);
            // The loop's own increment adds the final step: a span of 4 at position 1 covers 1 to
            // 4, moves `at` to 4, and the next round starts at 5.
            at += ops.size() - 1;
        } else {
            // The old iterator is moved into the call and the result takes its place, so `iter` is
            // the top of the tree built so far after each round. An error leaves the function at
            // once.
            QM_ASSIGN_OR_RETURN(iter, build_over(conn, *downward[at], std::move(iter), ctx, refs, above, argument));
        }
        // Runs once per round, so a path count that stands for several operators gets a single
        // poll wrapper.
        if (ctx.interrupt != nullptr) iter = with_interrupt_poll(std::move(iter), conn);
    }
    return iter;
}

}  // namespace quillmere::cypher::iter_slot
