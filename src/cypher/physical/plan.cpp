// The physical planning step: walks the logical plan as its operators will be built, infers each one's records
// and takes every choice that depends on the operators around it.
#include "cypher/physical/plan.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/physical/expand_into.h"
#include "cypher/planner/subplans.h"
#include "cypher/record/reserved_keys.h"
#include "types/internal_error.h"
#include "types/stack_room.h"

namespace quillmere::cypher::physical {

namespace {

using record::RecordSchema;

std::atomic<std::uint64_t> pipelines_planned_count{0};

// The single input of an operator that streams over an input of its pipeline, or null for a source.
const ir::LogicalOp* streamed_input(const ir::LogicalOp& op) {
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
            return nullptr;
    }
}

// How many first records a Sort must give, from the operators above it (nearest first): projections pass every
// record through one for one, then an optional SKIP and a LIMIT bound it. Nothing when no LIMIT bounds it.
std::optional<std::uint64_t> rows_wanted_above(std::span<const ir::LogicalOp* const> above) {
    std::size_t at = 0;
    while (at < above.size() && above[at]->kind() == ir::OpKind::Project) ++at;
    std::uint64_t skipped = 0;
    if (at < above.size() && above[at]->kind() == ir::OpKind::Skip) skipped = above[at++]->get_if<ir::Skip>()->count;
    if (at == above.size() || above[at]->kind() != ir::OpKind::Limit) return std::nullopt;
    const std::uint64_t limit = above[at]->get_if<ir::Limit>()->count;
    if (limit > std::numeric_limits<std::uint64_t>::max() - skipped) return std::nullopt;
    return skipped + limit;
}



// The variable a node source binds.
const std::string& source_variable(const ir::LogicalOp& op) {
    if (const auto* scan = op.get_if<ir::Scan>()) return scan->variable;
    if (const auto* lookup = op.get_if<ir::IdLookup>()) return lookup->variable;
    if (const auto* lookup = op.get_if<ir::IndexLookup>()) return lookup->variable;
    if (const auto* lookup = op.get_if<ir::FullTextLookup>()) return lookup->variable;
    throw InternalError("a seeded source planned from `" + std::string(op.op_name()) + "`");
}

// ---- Apply ----

const ir::LogicalOp& right_of(const ir::LogicalOp& op) {
    if (const auto* join = op.get_if<ir::CorrelatedJoin>()) return *join->right;
    if (const auto* join = op.get_if<ir::LeftOuterJoin>()) return *join->right;
    throw InternalError("a correlated join planned from `" + std::string(op.op_name()) + "`");
}

const ir::LogicalOp& left_of(const ir::LogicalOp& op) {
    if (const auto* join = op.get_if<ir::CorrelatedJoin>()) return *join->left;
    if (const auto* join = op.get_if<ir::LeftOuterJoin>()) return *join->left;
    throw InternalError("a correlated join planned from `" + std::string(op.op_name()) + "`");
}

// The planner names the unnamed ends of a shortest path by their place, so an earlier clause's pattern may hold
// the same names: the left record's bindings of them are not the right side's.
constexpr std::string_view kUnnamedEnds[] = {"_sp_src", "_sp_dst"};

bool is_positional(std::string_view name) {
    return std::any_of(std::begin(kUnnamedEnds), std::end(kUnnamedEnds), [name](std::string_view end) {
        return name.starts_with(end) && (name.size() == end.size() || name[end.size()] == '.');
    });
}

// The argument the right side sees: the left record's columns but the positional names'. Without those it is the
// left's layout itself, shared: building it afresh would cost each join of a chain the width of everything below.
RecordSchema argument_schema(const RecordSchema& left) {
    const bool has_positional = std::any_of(std::begin(kUnnamedEnds), std::end(kUnnamedEnds), [&left](std::string_view end) {
        return left.contains(end) || !left.field_slots(end).empty();
    });
    if (!has_positional) return left;
    RecordSchema schema;
    for (const std::string& name : left.names()) {
        if (!is_positional(name)) schema.add(name);
    }
    return schema;
}

// The relationship variables of `argument` that the expansions of `right` name again: the right side's patterns
// bind them to what the argument holds, so each is one of their relationships like any they find.
std::vector<std::string> rebound_relationships(const ir::LogicalOp& right, const RecordSchema& argument) {
    std::vector<std::string> rebound;
    ir::for_each_operator(right, [&](const ir::LogicalOp& op) {
        if (const auto* expand = op.get_if<ir::Expand>()) {
            const std::optional<std::string>& variable = expand->rel_variable;
            if (variable && argument.contains(*variable) &&
                std::find(rebound.begin(), rebound.end(), *variable) == rebound.end()) {
                rebound.push_back(*variable);
            }
        }
    });
    return rebound;
}

// The hop a LeftOuterJoin's right side is when it can run straight over the left records (OptionalHop).
const ir::Expand* optional_hop(const ir::LogicalOp& op, const RecordSchema& left) {
    const auto* join = op.get_if<ir::LeftOuterJoin>();
    if (join == nullptr) return nullptr;
    const auto* expand = join->right->get_if<ir::Expand>();
    if (expand == nullptr || expand->var_length || !expand->rel_properties.empty()) return nullptr;
    const auto* scan = expand->input->get_if<ir::Scan>();
    if (scan == nullptr || scan->variable != expand->src || !scan->label.empty()) return nullptr;
    if (!left.contains(expand->src) || left.contains(expand->dst) || is_positional(expand->src) ||
        is_positional(expand->dst)) {
        return nullptr;
    }
    if (expand->rel_variable && (left.contains(*expand->rel_variable) || is_positional(*expand->rel_variable))) {
        return nullptr;
    }
    return expand;
}

// The variables MERGE's search `plan` binds: its node sources' and expansions' (named or positional).
std::vector<std::string> merge_found_variables(const ir::LogicalOp& plan) {
    std::vector<std::string> found;
    ir::for_each_operator(plan, [&found](const ir::LogicalOp& op) {
        if (const auto* expand = op.get_if<ir::Expand>()) {
            found.push_back(expand->dst);
            if (expand->rel_variable) found.push_back(*expand->rel_variable);
        } else if (op.inputs().empty() && op.kind() != ir::OpKind::SingleRow) {
            found.push_back(source_variable(op));
        }
    });
    return found;
}

// `first` with the names of `then` it lacks appended. Where `like` (null: none) holds just those names, it is
// returned, sharing its layout: a source on a join's right side widens the join's argument by its own columns
// into what the join's records are, and a fresh copy per join would cost a chain of joins the square of its width.
RecordSchema widened(const RecordSchema& first, const RecordSchema& then, const RecordSchema* like = nullptr) {
    if (like != nullptr && like->starts_with(first)) {
        const std::span<const std::string> liked = like->names();
        std::size_t at = first.size();
        bool same = true;
        for (const std::string& name : then.names()) {
            if (first.contains(name)) continue;
            if (at == liked.size() || liked[at] != name) {
                same = false;
                break;
            }
            ++at;
        }
        if (same && at == liked.size()) return *like;
    }
    RecordSchema schema = first;
    for (const std::string& name : then.names()) schema.add(name);
    return schema;
}

class Planner {
  public:
    Planner(const schema_infer::PlanMemo* memo, const schema_infer::PropertyRefs& refs) : memo_(memo), refs_(refs) {}

    // The pipeline of `root` and what streams under it, over `argument` when given. `beyond` (nearest first) are
    // the operators outside the pipeline that read its records joined one for one to the argument record they came
    // from: those over a correlated join whose right side it is. They take part only in choosing a distinct-ends
    // walk, whose ends per argument record are what they would read, and in what an expansion fills (needs.h).
    Pipeline pipeline(const ir::LogicalOp& root, const ArgumentLayout* argument,
                      std::span<const ir::LogicalOp* const> beyond = {}) {
        // A write's input, a join's sides and a union's branches are pipelines of their own, planned from within
        // the one over them: a plan of nested pipelines recurses once per level.
        return types::with_stack_room([&] { return pipeline_in_place(root, argument, beyond); });
    }

    Pipeline pipeline_in_place(const ir::LogicalOp& root, const ArgumentLayout* argument,
                               std::span<const ir::LogicalOp* const> beyond) {
        pipelines_planned_count.fetch_add(1, std::memory_order_relaxed);
        // Walk down to the first operator with no streamed input, then plan upwards: no stack per plan level.
        std::vector<const ir::LogicalOp*> chain;
        const ir::LogicalOp* source = &root;
        while (const ir::LogicalOp* input = streamed_input(*source)) {
            chain.push_back(source);
            source = input;
        }
        // Nearest the source first, so the operators above downward[i] are downward[i+1] ..
        const std::vector<const ir::LogicalOp*> downward(chain.rbegin(), chain.rend());
        // Every reader of the records of downward[i], the pipeline's own and then those beyond it.
        std::vector<const ir::LogicalOp*> readers = downward;
        readers.insert(readers.end(), beyond.begin(), beyond.end());
        const auto readers_above = [&readers](std::size_t at) {
            return std::span<const ir::LogicalOp* const>(readers.data() + at + 1, readers.size() - at - 1);
        };
        Pipeline out;
        out.over_argument = argument != nullptr;
        std::size_t first = 0;
        if (std::optional<std::pair<Op, std::size_t>> counted = counting_source(*source, argument, downward)) {
            out.ops.push_back(std::move(counted->first));
            first = counted->second;
        } else {
            out.ops.push_back(source_op(*source, argument, downward, readers));
            // A source that runs operators streamed over it (a FullTextCount its Aggregate) has taken them in.
            first = out.ops.back().covered.size();
        }
        // A source's expressions see its own records: a CREATE's values see the record as its elements fill it.
        attach_subplans(out.ops.back(), out.ops.back().schema);
        std::vector<const ir::LogicalOp*> pair_heads;
        for (std::size_t at = first; at < downward.size(); ++at) {
            const ir::LogicalOp& op = *downward[at];
            const std::span<const ir::LogicalOp* const> above(downward.data() + at + 1, downward.size() - at - 1);
            const RecordSchema& input = out.ops.back().schema;
            std::optional<std::pair<CountedChain, std::size_t>> counted = counted_chain(op, input, above);
            if (counted && is_one_hop_degree(counted->first) && out.ops.front().kind != OpKind::Scan) {
                counted.reset();  // each node's degree: the hop's read and the Aggregate
            }
            if (counted) {
                const std::span<const ir::LogicalOp* const> ops(downward.data() + at, counted->second + 1);
                RecordSchema over = input;
                out.ops.push_back(counting_op(OpKind::CountPaths, input, ops));
                out.ops.back().chain = std::move(counted->first);
                // Over a Scan and filters of its own, the count by middle node stands in for them all.
                std::vector<const ir::LogicalOp*> before;
                for (std::size_t op_at = 0; op_at + 1 < out.ops.size(); ++op_at) {
                    before.push_back(out.ops[op_at].logical);
                }
                if (argument == nullptr && counts_by_middle(*out.ops.back().chain, before)) {
                    Op middle = std::move(out.ops.back());
                    middle.kind = OpKind::TwoHopCount;
                    middle.covered.insert(middle.covered.begin(), before.begin(), before.end());
                    out.ops.clear();
                    out.ops.push_back(std::move(middle));
                }
                attach_subplans(out.ops.back(), over);
                at += ops.size() - 1;
                continue;
            }
            // The first hop of a searched pair runs as no operator: the walk over it searches both.
            if (is_reach_pair_head(op, input, readers_above(at))) {
                pair_heads.push_back(&op);
                continue;
            }
            Op next = streamed_op(op, input, above, readers_above(at));
            read_argument(next, argument);
            next.covered = std::move(pair_heads);
            pair_heads.clear();
            // A walk that tests its ends' labels runs the Filter of them over it.
            if (next.kind == OpKind::DistinctEndsWalk && !next.reach->end_labels.empty()) {
                next.covered.push_back(above.front());
                ++at;
            }
            attach_subplans(next, input);
            out.ops.push_back(std::move(next));
        }
        lay_out(out, argument);
        return out;
    }

  private:
    // Hands an expansion over an argument the argument's relationships, which belong to an earlier pattern.
    static void read_argument(Op& op, const ArgumentLayout* argument) {
        if (argument == nullptr) return;
        if (op.kind == OpKind::Expand) {
            op.needs.argument = &argument->schema;
            op.needs.rebound = argument->rebound;
        } else if (op.kind == OpKind::DistinctEndsWalk) {
            op.reach->argument = &argument->schema;
            op.reach->rebound = argument->rebound;
        }
    }

    // False for the writes: they take their slots from their schemas, never from a plan's layouts.
    static bool reads_own_layouts(OpKind kind) {
        return kind != OpKind::Merge && kind != OpKind::Update && kind != OpKind::Create;
    }

    // Works out the variable layouts of each operator's records, once for each run of operators whose records
    // are alike (a Filter's are its input's). A write's are worked out only for an operator streamed over it:
    // a chain of writing clauses plans a pipeline per clause, each a write alone over a record wider than the one
    // below it, and laying out every one of them would cost the chain the square of its width.
    static void lay_out(Pipeline& pipeline, const ArgumentLayout* argument) {
        const Op* previous = nullptr;
        for (Op& op : pipeline.ops) {
            if (previous != nullptr) {
                op.input_layouts = previous->layouts;
            } else if (argument != nullptr) {
                op.input_layouts = std::make_shared<const record::VariableLayouts>(argument->schema);
            }
            if (op.kind == OpKind::SeededSource || op.kind == OpKind::CountPaths || op.kind == OpKind::CountDegrees ||
                op.kind == OpKind::FullTextCount || op.kind == OpKind::TwoHopCount ||
                op.kind == OpKind::CountByKeys) {
                op.inner_layouts = std::make_shared<const record::VariableLayouts>(op.inner);
            }
            if (previous != nullptr && previous->schema == op.schema) {
                op.layouts = previous->layouts;
            } else if (reads_own_layouts(op.kind) || &op != &pipeline.ops.back()) {
                op.layouts = std::make_shared<const record::VariableLayouts>(op.schema);
            }
            previous = &op;
        }
    }

    // Plans the subqueries of the logical operators `op` runs, whose expressions see records of `rows`: a
    // streamed operator's input, a source's own records. Each is planned over its argument layout
    // for those records, with the properties its own plan reads.
    void attach_subplans(Op& op, const RecordSchema& rows) {
        std::vector<const ir::LogicalOp*> logical{op.logical};
        logical.insert(logical.end(), op.covered.begin(), op.covered.end());
        if (const auto* create = op.logical->get_if<ir::Create>()) {
            for (const ir::OpPtr& each : create->ops) logical.push_back(each.get());
        }
        for (const ir::LogicalOp* holder : logical) {
            const std::vector<ir::Subplan>& subplans = holder->subplans();
            if (subplans.empty()) continue;
            std::size_t at = 0;
            planner::subplans::for_each_site(*holder, [&](const planner::subplans::Site& site) {
                if (at >= subplans.size()) throw InternalError("an operator with fewer subplans than subqueries");
                const std::vector<std::string> elements(site.bound.begin(), site.bound.end());
                op.subplans.push_back(subplan(subplans[at++], planner::subplans::site_key(site.expr), rows, elements));
            });
        }
    }

  public:
    // The subquery `logical` at `key` planned as the right side of an apply over its argument layout for records of
    // `rows` inside the comprehensions binding `elements`, with the properties its own plan reads (plan_subplan).
    SubplanPlan subplan(const ir::Subplan& logical, const void* key, const RecordSchema& rows,
                        std::span<const std::string> elements) {
        SubplanPlan planned;
        planned.key = key;
        planned.logical = &logical;
        if (logical.plan == nullptr) return planned;
        planned.refs = std::make_unique<schema_infer::PropertyRefs>();
        schema_infer::collect_property_refs(*logical.plan, *planned.refs);
        const SubplanReads reads{logical.form == ir::Subplan::Form::RollUpApply, logical.arguments,
                                 planned.refs.get()};
        planned.argument = std::make_unique<ArgumentLayout>();
        planned.argument->schema = subplan_argument(reads, rows, elements);
        Planner inner(memo_, *planned.refs);
        // An existence test reads whether a row comes, not what it holds nor how many times it comes.
        const ir::LogicalOp* const existence[] = {&existence_reader()};
        const std::span<const ir::LogicalOp* const> beyond =
            logical.form == ir::Subplan::Form::SemiApply ? existence : std::span<const ir::LogicalOp* const>{};
        planned.pipeline = std::make_unique<Pipeline>(inner.pipeline(*logical.plan, planned.argument.get(), beyond));
        return planned;
    }

  private:
    // Plans MERGE's searches (ir::Subplan::Form::Match and WideMatch) of `op`, whose input records are of `rows`.
    // Each runs as the right side of an apply over the argument records MERGE fills: the columns of `rows` whose
    // variable the search reads, in their order, then the key columns MERGE hands in
    // (planner::subplans::merge_key_variable). The search's rows carry each entity it finds whole
    // (its record::kEntityKey), which MERGE reads; it reads nothing else of them.
    void attach_merge_searches(Op& op, const RecordSchema& rows) {
        for (const ir::Subplan& logical : op.logical->subplans()) {
            if (logical.form != ir::Subplan::Form::Match && logical.form != ir::Subplan::Form::WideMatch) continue;
            SubplanPlan planned;
            planned.key = &logical;
            planned.logical = &logical;
            if (logical.plan == nullptr) {
                op.subplans.push_back(std::move(planned));
                continue;
            }
            planned.refs = std::make_unique<schema_infer::PropertyRefs>();
            schema_infer::collect_property_refs(*logical.plan, *planned.refs);
            planned.argument = std::make_unique<ArgumentLayout>();
            RecordSchema& argument = planned.argument->schema;
            const std::vector<std::string>& names = logical.arguments;
            for (const std::string& name : rows.names()) {
                if (std::binary_search(names.begin(), names.end(), variable_of(name))) argument.add(name);
            }
            for (const std::string& name : names) {
                if (!argument.contains(name)) argument.add(name);
            }
            for (const std::string& found : merge_found_variables(*logical.plan)) {
                if (!argument.contains(found)) (*planned.refs)[found].insert(std::string(record::kEntityKey));
            }
            Planner inner(memo_, *planned.refs);
            planned.pipeline = std::make_unique<Pipeline>(inner.pipeline(*logical.plan, planned.argument.get()));
            op.subplans.push_back(std::move(planned));
        }
    }

    RecordSchema schema_over(const ir::LogicalOp& op, const RecordSchema& input) const {
        const std::size_t input_count = schema_infer::schema_inputs(op).size();
        const RecordSchema* const given[] = {&input};
        return schema_infer::infer_over_inputs(memo_, op, std::span<const RecordSchema* const>(given, input_count),
                                               refs_);
    }

    // The schema of a write over `input`, planned already: from the input's schema and, for a Create, the
    // schemas of its ops, which are leaves. Inferring it from the operator alone would infer the whole input
    // again: once per clause of a chain of writing clauses, each clause over all those below it.
    RecordSchema write_schema_over(const ir::LogicalOp& op, const RecordSchema& input) {
        const std::vector<const ir::LogicalOp*> inputs = schema_infer::schema_inputs(op);
        if (inputs.empty()) throw InternalError("a write over an input without a schema input");
        std::vector<RecordSchema> leaves;
        leaves.reserve(inputs.size() - 1);
        for (std::size_t at = 1; at < inputs.size(); ++at) leaves.push_back(own_schema(*inputs[at]));
        std::vector<const RecordSchema*> given{&input};
        for (const RecordSchema& leaf : leaves) given.push_back(&leaf);
        return schema_infer::infer_over_inputs(memo_, op, given, refs_);
    }

    // What schema_infer::infer_with_props gives for `op`, each operator's schema inferred once per planner: the
    // joins of a chain of clauses each ask for the schema of everything below them, and inferring that afresh at
    // each join would cost the chain the square of its length. A schema is a pure function of the operator, its
    // inputs' schemas and the references, so a remembered one is the one inference gives.
    RecordSchema own_schema(const ir::LogicalOp& op) {
        const auto infer_one = [this](const ir::LogicalOp& current, std::span<const RecordSchema* const> inputs) {
            return schema_infer::infer_over_inputs(memo_, current, inputs, refs_);
        };
        return schema_infer::infer_below(op, own_schemas_, true, infer_one);
    }

    static Op make(OpKind kind, const ir::LogicalOp& logical, RecordSchema schema) {
        Op op;
        op.kind = kind;
        op.logical = &logical;
        op.schema = std::move(schema);
        return op;
    }

    // `readers` are `above` and then the readers beyond the pipeline (pipeline()).
    Op source_op(const ir::LogicalOp& op, const ArgumentLayout* argument, std::span<const ir::LogicalOp* const> above,
                 std::span<const ir::LogicalOp* const> readers) {
        if (argument != nullptr) {
            switch (op.kind()) {
                case ir::OpKind::SingleRow:
                    return make(OpKind::Argument, op, argument->schema);
                case ir::OpKind::Scan:
                case ir::OpKind::IdLookup:
                case ir::OpKind::IndexLookup:
                case ir::OpKind::FullTextLookup: {
                    RecordSchema own = own_schema(op);
                    Op seeded = make(OpKind::SeededSource, op, widened(argument->schema, own, &argument->joined));
                    seeded.inner = std::move(own);
                    seeded.is_seeded = argument->schema.contains(source_variable(op));
                    seeded.reads_seed = node_read_above(source_variable(op), readers);
                    return seeded;
                }
                case ir::OpKind::CrossProduct: {
                    const auto& cross = *op.get_if<ir::CrossProduct>();
                    Op product =
                        make(OpKind::CrossProduct, op, widened(argument->schema, own_schema(op), &argument->joined));
                    product.outer = argument;
                    product.inputs.push_back(pipeline(*cross.left, argument));
                    product.inputs.push_back(pipeline(*cross.right, argument));
                    return product;
                }
                default:
                    break;
            }
        }
        switch (op.kind()) {
            case ir::OpKind::SingleRow:
                return make(OpKind::SingleRow, op, RecordSchema());
            case ir::OpKind::Scan:
                return make(OpKind::Scan, op, own_schema(op));
            case ir::OpKind::IndexLookup: {
                const auto& lookup = *op.get_if<ir::IndexLookup>();
                Op planned = make(OpKind::IndexLookup, op, own_schema(op));
                planned.fills_labels = (lookup.residual && reads_labels(*lookup.residual, lookup.variable)) ||
                                       labels_read_above(lookup.variable, above);
                return planned;
            }
            case ir::OpKind::IdLookup:
                return make(OpKind::IdLookup, op, own_schema(op));
            case ir::OpKind::FullTextLookup:
                return fulltext_lookup(op, above);
            case ir::OpKind::CrossProduct: {
                const auto& cross = *op.get_if<ir::CrossProduct>();
                Op product = make(OpKind::CrossProduct, op, own_schema(op));
                product.inputs.push_back(pipeline(*cross.left, nullptr));
                product.inputs.push_back(pipeline(*cross.right, nullptr));
                return product;
            }
            case ir::OpKind::Union: {
                Op united = make(OpKind::Union, op, own_schema(op));
                for (const ir::OpPtr& branch : op.get_if<ir::Union>()->branches) {
                    united.inputs.push_back(pipeline(*branch, nullptr));
                }
                return united;
            }
            case ir::OpKind::CorrelatedJoin:
            case ir::OpKind::LeftOuterJoin:
                return apply(op, argument, above, readers);
            case ir::OpKind::Merge: {
                Op merge = write_over(OpKind::Merge, op, *op.get_if<ir::Merge>()->input);
                attach_merge_searches(merge, merge.inputs.front().schema());
                return merge;
            }
            case ir::OpKind::Create:
                return write_over(OpKind::Create, op, *op.get_if<ir::Create>()->input);
            case ir::OpKind::CreateIndex:
            case ir::OpKind::DropIndex:
                return make(OpKind::Create, op, own_schema(op));
            default:
                if (ir::is_update_kind(op.kind())) return write_over(OpKind::Update, op, *op.inputs().front());
                throw InternalError("internal error: entered unreachable code: no physical operator for `" +
                                    std::string(op.op_name()) + "`");
        }
    }

    // A FullTextLookup at the head of a pipeline, reading what fulltext_read chooses; a FullTextCount runs the
    // Aggregate above it too.
    Op fulltext_lookup(const ir::LogicalOp& op, std::span<const ir::LogicalOp* const> above) {
        RecordSchema own = own_schema(op);
        const FullTextChoice choice = fulltext_read(*op.get_if<ir::FullTextLookup>(), own, above);
        if (choice.read != FullTextRead::Count) {
            Op lookup = make(OpKind::FullTextLookup, op, std::move(own));
            lookup.fulltext_read = choice.read;
            return lookup;
        }
        const ir::LogicalOp& aggregate = *above[choice.covered - 1];
        Op count = make(OpKind::FullTextCount, op, schema_over(aggregate, own));
        count.fulltext_read = FullTextRead::Count;
        count.inner = std::move(own);
        count.covered.assign(above.begin(), above.begin() + static_cast<std::ptrdiff_t>(choice.covered));
        return count;
    }

    // A write over the records of `input`, which sees no argument.
    Op write_over(OpKind kind, const ir::LogicalOp& op, const ir::LogicalOp& input) {
        Pipeline over = pipeline(input, nullptr);
        Op write = make(kind, op, write_schema_over(op, over.schema()));
        write.inputs.push_back(std::move(over));
        return write;
    }

    // `readers` are `above` and then the readers beyond the Apply's pipeline (pipeline()).
    Op apply(const ir::LogicalOp& op, const ArgumentLayout* argument, std::span<const ir::LogicalOp* const> above,
             std::span<const ir::LogicalOp* const> readers) {
        Pipeline left = pipeline(left_of(op), argument);
        RecordSchema schema = own_schema(op);
        // On an outer Apply's right side the left records carry the outer argument's columns; so do the joined.
        if (argument != nullptr) schema = widened(widened(argument->schema, schema), left.schema());
        Op joined = make(OpKind::Apply, op, std::move(schema));
        joined.outer = argument;
        joined.argument = std::make_unique<ArgumentLayout>();
        joined.argument->schema = argument_schema(left.schema());
        joined.argument->joined = joined.schema;
        joined.argument->rebound = rebound_relationships(right_of(op), joined.argument->schema);
        if (const ir::Expand* hop = optional_hop(op, left.schema())) {
            const ir::LeftOuterJoin& outer = *op.get_if<ir::LeftOuterJoin>();
            RecordSchema hop_schema = schema_over(*outer.right, left.schema());
            // Only where the hop's records are the join's own: a right side reading more of the node than the
            // left holds (a property only it names) keeps the re-read.
            if (hop_schema == joined.schema) {
                joined.hop = optional_hop_over(*hop, outer, left.schema(), std::move(hop_schema), above);
            }
        }
        joined.inputs.push_back(std::move(left));
        // A correlated join hands on each right record joined to its argument record, one for one: what reads the
        // join's records reads the right side's. Not so for an outer join, whose null row stands in for none, nor
        // for one whose right side must avoid the left's relationships, a test of the right records' own.
        const auto* correlated = op.get_if<ir::CorrelatedJoin>();
        const bool hands_on = correlated != nullptr && !correlated->unique_rels;
        joined.inputs.push_back(
            pipeline(right_of(op), joined.argument.get(), hands_on ? readers : std::span<const ir::LogicalOp* const>{}));
        // Where the right side's records begin with the whole left record and hold no name the join lacks, they
        // are the join's records as they come: the join takes their layout, so that it hands each one on instead
        // of laying it out anew. A name of the join they leave out is one the right side was planned not to keep
        // for the same readers (the middle nodes of a walk no reader reads), null in every joined record before.
        if (hands_on && argument == nullptr) {
            const RecordSchema& left_schema = joined.inputs.front().schema();
            const RecordSchema& right_schema = joined.inputs.back().schema();
            const std::span<const std::string> names = right_schema.names();
            if (joined.argument->schema == left_schema && right_schema.starts_with(left_schema) &&
                std::all_of(names.begin(), names.end(),
                            [&joined](const std::string& name) { return joined.schema.contains(name); })) {
                joined.schema = right_schema;
            }
        }
        return joined;
    }

    // The hop `hop` of the join `outer` run straight over its left records, of `left`, giving records of
    // `schema`, the join's own.
    static OptionalHop optional_hop_over(const ir::Expand& hop, const ir::LeftOuterJoin& outer,
                                         const RecordSchema& left, RecordSchema schema,
                                         std::span<const ir::LogicalOp* const> above) {
        OptionalHop planned;
        planned.expand = &hop;
        planned.needs = expand_needs(hop, above);
        if (outer.predicate) note_read(*outer.predicate, hop, planned.needs);
        planned.needs.read = choose_hop_read(hop, planned.needs.hop_relationship, planned.needs.row_count);
        planned.schema = std::move(schema);
        planned.argument = std::make_unique<ArgumentLayout>();
        planned.argument->schema = left;
        planned.needs.argument = &planned.argument->schema;
        planned.layouts = std::make_shared<const record::VariableLayouts>(planned.schema);
        planned.input_layouts = std::make_shared<const record::VariableLayouts>(left);
        return planned;
    }

    // `readers` are `above` and then the readers beyond the pipeline (pipeline()).
    Op streamed_op(const ir::LogicalOp& op, const RecordSchema& input, std::span<const ir::LogicalOp* const> above,
                   std::span<const ir::LogicalOp* const> readers) {
        switch (op.kind()) {
            case ir::OpKind::Expand: {
                if (std::optional<ReachPlan> reach = reach_plan(op, input, readers, above.size())) {
                    Op walk = make(OpKind::DistinctEndsWalk, op, schema_over(op, input));
                    walk.reach = reach;
                    return walk;
                }
                const ir::Expand& hop = *op.get_if<ir::Expand>();
                Op expand = make(OpKind::Expand, op, schema_over(op, input));
                expand.needs = expand_needs(hop, readers);
                if (std::optional<ExpandInto> into = expand_into(hop, input, above)) {
                    expand.needs.into = std::move(into->node);
                    expand.needs.from_far_end = into->from_far_end;
                }
                expand.needs.read = choose_hop_read(hop, expand.needs.hop_relationship, expand.needs.row_count,
                                                    expand.needs.from_far_end);
                return expand;
            }
            case ir::OpKind::Filter:
                return make(OpKind::Filter, op, input);
            case ir::OpKind::Project: {
                Op project = make(OpKind::Project, op, schema_over(op, input));
                const ir::Project& items = *op.get_if<ir::Project>();
                const bool has_star =
                    std::any_of(items.items.begin(), items.items.end(),
                                [](const ast::ReturnItem& item) { return item.expr.kind.is<ast::ExprKind::Star>(); });
                if (has_star) project.star = schema_infer::star_columns(input, items.is_return, items.star_scope);
                return project;
            }
            case ir::OpKind::Aggregate:
                return make(OpKind::Aggregate, op, schema_over(op, input));
            case ir::OpKind::Sort: {
                const std::optional<std::uint64_t> wanted = rows_wanted_above(above);
                Op sort = make(wanted ? OpKind::TopN : OpKind::Sort, op, input);
                sort.rows_wanted = wanted.value_or(0);
                return sort;
            }
            case ir::OpKind::Distinct:
                return make(OpKind::Distinct, op, input);
            case ir::OpKind::Eager:
                return make(OpKind::Eager, op, input);
            case ir::OpKind::Skip:
                return make(OpKind::Skip, op, input);
            case ir::OpKind::Limit: {
                // A LIMIT bounds the rows handed on, never the writes of the clauses before it: a count of 0 skips
                // its input only where nothing there writes.
                Op limit = make(OpKind::Limit, op, input);
                limit.runs_writing_input =
                    op.get_if<ir::Limit>()->count == 0 && !ir::is_read_only(*op.inputs().front());
                return limit;
            }
            case ir::OpKind::Unwind:
                return make(OpKind::Unwind, op, schema_over(op, input));
            case ir::OpKind::Call:
                return make(OpKind::Call, op, schema_over(op, input));
            case ir::OpKind::MaterializePath: {
                Op path = make(OpKind::MaterializePath, op, schema_over(op, input));
                path.builds_path_value = path_value_needed(*op.get_if<ir::MaterializePath>(), above);
                return path;
            }
            case ir::OpKind::ShortestPath:
                return make(OpKind::ShortestPath, op, schema_over(op, input));
            default:
                throw InternalError("internal error: entered unreachable code: no streamed operator for `" +
                                    std::string(op.op_name()) + "`");
        }
    }

    // A count of relationships, of degrees or of nodes per key standing in for the pipeline's source `source`
    // (over no argument) and the first operators of `above`, with how many of those it runs; none where none fits.
    std::optional<std::pair<Op, std::size_t>> counting_source(const ir::LogicalOp& source,
                                                              const ArgumentLayout* argument,
                                                              std::span<const ir::LogicalOp* const> above) {
        if (argument != nullptr) return std::nullopt;
        const auto over_source = [&](OpKind kind, std::size_t used) {
            return counting_op(kind, own_schema(source), above.first(used), &source);
        };
        if (auto counted = relationship_count(source, above)) {
            Op count = over_source(OpKind::CountRelationships, counted->second);
            count.relationships = counted->first;
            return std::pair{std::move(count), counted->second};
        }
        if (auto counted = degree_count(source, above)) {
            Op count = over_source(OpKind::CountDegrees, counted->second);
            count.degrees = std::move(counted->first);
            const std::size_t used = counted->second + (fold_top(count, above.subspan(counted->second)) ? 1 : 0);
            return std::pair{std::move(count), used};
        }
        if (counts_by_keys(source, above)) {
            return std::pair{over_source(OpKind::CountByKeys, 1), std::size_t{1}};
        }
        return std::nullopt;
    }

    // Folds into the CountDegrees `count` a TopN standing right over it, the first of `above` (the operators over
    // its Aggregate, nearest first), where degree_count.h's top_groups allows; whether it did.
    static bool fold_top(Op& count, std::span<const ir::LogicalOp* const> above) {
        if (above.empty()) return false;
        const auto* sort = above.front()->get_if<ir::Sort>();
        if (sort == nullptr) return false;
        const std::optional<std::uint64_t> wanted = rows_wanted_above(above.subspan(1));
        if (!wanted) return false;
        std::optional<TopGroups> top = top_groups(*count.degrees, *sort, *wanted, count.schema);
        if (!top) return false;
        count.degrees->top = std::move(top);
        count.covered.push_back(above.front());
        return true;
    }

    // One counting operator of `kind` running `ops` (the operators it counts over records of `counted`, then the
    // Aggregate, its `logical`), `source` first where it stands in for the pipeline's source too.
    Op counting_op(OpKind kind, RecordSchema counted, std::span<const ir::LogicalOp* const> ops,
                   const ir::LogicalOp* source = nullptr) {
        for (const ir::LogicalOp* counted_op : ops.first(ops.size() - 1)) counted = schema_over(*counted_op, counted);
        Op count = make(kind, *ops.back(), schema_over(*ops.back(), counted));
        count.inner = std::move(counted);
        if (source != nullptr) count.covered.push_back(source);
        count.covered.insert(count.covered.end(), ops.begin(), ops.end() - 1);
        return count;
    }

    const schema_infer::PlanMemo* memo_;
    const schema_infer::PropertyRefs& refs_;
    // own_schema's schemas by operator (of the plan this planner plans, which outlives it).
    schema_infer::SchemasByOp own_schemas_;
};

}  // namespace

Plan plan_physical(const ir::LogicalOp& logical, const schema_infer::PlanMemo* memo,
                   const schema_infer::PropertyRefs& refs, const ArgumentLayout* argument) {
    Planner planner(memo, refs);
    return Plan(logical, refs, planner.pipeline(logical, argument));
}

SubplanPlan plan_subplan(const ir::Subplan& logical, const void* key, const record::RecordSchema& rows,
                         std::span<const std::string> elements) {
    static const schema_infer::PropertyRefs kNoRefs;
    Planner planner(nullptr, kNoRefs);
    return planner.subplan(logical, key, rows, elements);
}

std::uint64_t pipelines_planned() { return pipelines_planned_count.load(std::memory_order_relaxed); }

}  // namespace quillmere::cypher::physical
