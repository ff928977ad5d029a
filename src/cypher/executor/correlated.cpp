// The correlated run: dispatch over the operator kinds, the seeded node sources, the joins that pass each left row
// on as the outer row of their right side, and the row operators run over correlated input. The slot engine's
// joins, which call it per left record, are in iter_slot/join.cpp. The correlated
// expansion and the path assembly are the path code's (correlated_expand.h, paths.h).
#include "cypher/executor/correlated.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/comparison.h"
#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/correlated_expand.h"
#include "cypher/executor/order.h"
#include "cypher/executor/paths.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::correlated {

namespace {

using storage::sqlite::Connection;
using types::Value;

// What the outer row holds under a plan variable: a node, null, or anything else (a missing key included).
struct Seed {
    enum class Kind : std::uint8_t { Node, Null, None };
    Kind kind = Kind::None;
    types::NodeId node{0};
};

Seed seed_of(const record::NamedRecord& outer, std::string_view variable) {
    const Value* value = outer.get(variable);
    if (value == nullptr) return {};
    if (value->is_null()) return {Seed::Kind::Null, types::NodeId(0)};
    if (std::optional<types::NodeId> node = util::node_binding(outer, variable)) return {Seed::Kind::Node, *node};
    return {};
}

bool has_label(const types::Node& node, std::string_view label) {
    return label.empty() || std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

// Whether the query's `=` holds between the two values (1 = 1.0; null and NaN hold for nothing).
bool query_equal(const Value& left, const Value& right) {
    const Value equal = eval::comparison::values_equal(left, right);
    const bool* truth = equal.if_bool();
    return truth != nullptr && *truth;
}

Rows one_row(record::NamedRecord row) {
    Rows rows;
    rows.push_back(std::move(row));
    return rows;
}

// ---- seeded node sources ----

Result<Rows> seeded_scan(Connection& conn, const ir::Scan& op, const record::NamedRecord& outer,
                         const ExecContext& ctx) {
    const Seed seed = seed_of(outer, op.variable);
    if (seed.kind == Seed::Kind::Null) return Rows{};
    if (seed.kind == Seed::Kind::None) return read::exec_scan(conn, op, ctx);
    QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn, seed.node));
    if (!has_label(node, op.label)) return Rows{};
    return one_row(util::node_to_record(node, op.variable));
}

// The bound node is the answer only when the id expression, evaluated against the outer row, names it under `=`:
// the lookup stands for the filter id(v) = expr, which the bound node need not pass.
Result<Rows> seeded_id_lookup(Connection& conn, const ir::IdLookup& op, const record::NamedRecord& outer,
                              const ExecContext& ctx) {
    const Seed seed = seed_of(outer, op.variable);
    if (seed.kind == Seed::Kind::Null) return Rows{};
    if (seed.kind == Seed::Kind::None) return read::exec_id_lookup(conn, op, outer, ctx);
    QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn, seed.node));
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    QM_ASSIGN_OR_RETURN(const Value wanted, eval::eval_expr(op.id_expr, outer, ectx));
    if (!query_equal(Value(static_cast<std::int64_t>(node.id.value)), wanted)) return Rows{};
    return one_row(util::node_to_record(node, op.variable));
}

// The bound node when it carries the label, holds every key under `=` and passes the residual (seen against the
// node's row alone). A null binding finds nothing, as the filter the lookup stands for would.
Result<Rows> seeded_index_lookup(Connection& conn, const ir::IndexLookup& op, const record::NamedRecord& outer,
                                 const ExecContext& ctx) {
    const Seed seed = seed_of(outer, op.variable);
    if (seed.kind == Seed::Kind::Null) return Rows{};
    if (seed.kind == Seed::Kind::None) return read::exec_index_lookup(conn, op, outer, ctx);
    QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn, seed.node));
    if (!has_label(node, op.label)) return Rows{};
    eval::EvalContext key_ectx = subquery::make_eval_context(conn, ctx);
    for (const auto& [property, key] : op.keys) {
        QM_ASSIGN_OR_RETURN(const Value wanted, util::resolve_lookup_key(key, &outer, key_ectx));
        const Value* stored = node.properties.find(property);
        if (stored == nullptr || !query_equal(*stored, wanted)) return Rows{};
    }
    record::NamedRecord row = util::node_to_record(node, op.variable);
    if (op.residual) {
        eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
        QM_ASSIGN_OR_RETURN(const bool keep, eval::eval_predicate(*op.residual, row, ectx));
        if (!keep) return Rows{};
    }
    return one_row(std::move(row));
}

// A bound variable is tested rather than searched for: the search would offer every matching node, bound or not.
Result<Rows> seeded_fulltext_lookup(Connection& conn, const ir::FullTextLookup& op, const record::NamedRecord& outer,
                                    const ExecContext& ctx) {
    const Seed seed = seed_of(outer, op.variable);
    if (seed.kind == Seed::Kind::Null) return Rows{};
    if (seed.kind == Seed::Kind::None) return read::exec_fulltext_lookup(conn, op, outer, ctx);
    QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn, seed.node));
    QM_ASSIGN_OR_RETURN(std::optional<record::NamedRecord> row, read::fulltext_test_node(conn, op, outer, node, ctx));
    if (!row) return Rows{};
    return one_row(std::move(*row));
}

// ---- joins ----

enum class Shared : std::uint8_t { LeftWins, RightWins };

// A copy of `left` with the entries of `right` set into it: all of them (a shared name takes the right value in
// place), or only those whose names `left` lacks.
record::NamedRecord joined(const record::NamedRecord& left, const record::NamedRecord& right, Shared shared) {
    if (shared == Shared::LeftWins) return util::with_missing_entries(left, right);
    record::NamedRecord row = left;
    for (const auto& [name, value] : right.fields()) row.set(name, value);
    return row;
}

// `left` run under `outer`; each left row, laid over `outer`, is the outer row of `right`.
Result<Rows> correlated_product(Connection& conn, const ir::LogicalOp& left, const ir::LogicalOp& right,
                                bool unique_rels, Shared shared, const record::NamedRecord& outer,
                                const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows left_rows, exec_correlated(conn, left, outer, ctx));
    Rows rows;
    for (const record::NamedRecord& left_row : left_rows) {
        record::NamedRecord inner_outer = outer;
        for (const auto& [name, value] : left_row.fields()) inner_outer.set(name, value);
        QM_ASSIGN_OR_RETURN(const Rows right_rows, exec_correlated(conn, right, inner_outer, ctx));
        for (const record::NamedRecord& right_row : right_rows) {
            record::NamedRecord row = joined(left_row, right_row, shared);
            if (unique_rels && read::has_duplicate_relationships(row)) continue;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// ---- row operators over correlated input ----

Result<Rows> correlated_filter(Connection& conn, const ir::Filter& op, const record::NamedRecord& outer,
                               const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows input, exec_correlated(conn, *op.input, outer, ctx));
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    Rows rows;
    for (record::NamedRecord& row : input) {
        QM_ASSIGN_OR_RETURN(const Value verdict, eval::eval_expr(op.predicate, util::with_missing_entries(row, outer), ectx));
        const bool* truth = verdict.if_bool();
        if (truth != nullptr && *truth) rows.push_back(std::move(row));
    }
    return rows;
}

Result<Rows> correlated_project(Connection& conn, const ir::Project& op, const record::NamedRecord& outer,
                                const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return read::project_rows(conn, op.items, input,
                              op.is_return ? read::Packing::WholeRow : read::Packing::Flattened, op.star_scope,
                              ctx);
}

Result<Rows> correlated_aggregate(Connection& conn, const ir::Aggregate& op, const record::NamedRecord& outer,
                                  const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return aggregate::exec_aggregate_over_records(conn, input, op.group_keys, op.aggregates, ctx);
}

Result<Rows> correlated_sort(Connection& conn, const ir::Sort& op, const record::NamedRecord& outer,
                             const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return aggregate::sort_rows(conn, std::move(input), op.items, &outer, ctx);
}

Result<Rows> correlated_distinct(Connection& conn, const ir::Distinct& op, const record::NamedRecord& outer,
                                 const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return aggregate::distinct_rows(std::move(input));
}

Result<Rows> correlated_skip(Connection& conn, const ir::Skip& op, const record::NamedRecord& outer,
                             const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows rows, exec_correlated(conn, *op.input, outer, ctx));
    if (op.count >= rows.size()) return Rows{};
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(op.count));
    return rows;
}

Result<Rows> correlated_limit(Connection& conn, const ir::Limit& op, const record::NamedRecord& outer,
                              const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows rows, exec_correlated(conn, *op.input, outer, ctx));
    if (op.count < rows.size()) rows.resize(static_cast<std::size_t>(op.count));
    return rows;
}

Result<Rows> correlated_unwind(Connection& conn, const ir::Unwind& op, const record::NamedRecord& outer,
                               const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return read::unwind_rows(conn, op, input, &outer, ctx);
}

Result<Rows> correlated_expand(Connection& conn, const ir::Expand& op, const record::NamedRecord& outer,
                               const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return expand_correlated(conn, op, input, outer, ctx);
}

// Row bindings may come from the outer row here, so a row naming one relationship twice is dropped.
Result<Rows> correlated_paths(Connection& conn, const ir::MaterializePath& op, const record::NamedRecord& outer,
                              const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows input, exec_correlated(conn, *op.input, outer, ctx));
    return path::materialize_paths(conn, op, std::move(input), path::RepeatedRelationship::DropRow);
}

Result<Rows> correlated_shortest_path(Connection& conn, const ir::ShortestPath& op, const record::NamedRecord& outer,
                                      const ExecContext& ctx) {
    // Its ends come from its input, seeded like any other: run without `outer`, it would pair every node.
    const std::optional<record::NamedRecord> own_outer = path::outer_without_unnamed_ends(op, outer);
    QM_ASSIGN_OR_RETURN(const Rows input, exec_correlated(conn, *op.input, own_outer ? *own_outer : outer, ctx));
    return path::shortest_paths(conn, op, input);
}

Result<Rows> correlated_cross_product(Connection& conn, const ir::CrossProduct& op, const record::NamedRecord& outer,
                                      const ExecContext& ctx) {
    return correlated_product(conn, *op.left, *op.right, op.unique_rels, Shared::RightWins, outer, ctx);
}

Result<Rows> correlated_join(Connection& conn, const ir::CorrelatedJoin& op, const record::NamedRecord& outer,
                             const ExecContext& ctx) {
    return correlated_product(conn, *op.left, *op.right, op.unique_rels, Shared::LeftWins, outer, ctx);
}

// One runner per kind, in OpKind order, as in the interpreter: each unpacks its payload and calls the operator's
// function, so the frame exec_correlated adds per plan level stays one table call.
using Runner = Result<Rows> (*)(Connection&, const ir::LogicalOp&, const record::NamedRecord&, const ExecContext&);

template <class Payload, Result<Rows> (*run)(Connection&, const Payload&, const record::NamedRecord&,
                                             const ExecContext&)>
Result<Rows> run_payload(Connection& conn, const ir::LogicalOp& op, const record::NamedRecord& outer,
                         const ExecContext& ctx) {
    return run(conn, std::get<Payload>(op.payload()), outer, ctx);
}

// Writes, nested OPTIONAL MATCH, CALL, UNION and the one-row seeds run as they would at the top, without `outer`.
Result<Rows> run_uncorrelated(Connection& conn, const ir::LogicalOp& op, const record::NamedRecord&,
                              const ExecContext& ctx) {
    return run_subtree(conn, op, ctx);
}

constexpr Runner kRunners[] = {
    run_uncorrelated,                                                       // SingleRow
    run_payload<ir::Scan, seeded_scan>,                                     // Scan
    run_payload<ir::IdLookup, seeded_id_lookup>,                            // IdLookup
    run_payload<ir::IndexLookup, seeded_index_lookup>,                      // IndexLookup
    run_payload<ir::FullTextLookup, seeded_fulltext_lookup>,                // FullTextLookup
    run_payload<ir::Expand, correlated_expand>,                             // Expand
    run_payload<ir::CrossProduct, correlated_cross_product>,                // CrossProduct
    run_payload<ir::Filter, correlated_filter>,                             // Filter
    run_payload<ir::Project, correlated_project>,                           // Project
    run_payload<ir::Aggregate, correlated_aggregate>,                       // Aggregate
    run_payload<ir::Sort, correlated_sort>,                                 // Sort
    run_payload<ir::Distinct, correlated_distinct>,                         // Distinct
    run_payload<ir::Skip, correlated_skip>,                                 // Skip
    run_payload<ir::Limit, correlated_limit>,                               // Limit
    run_uncorrelated,                                                       // CreateNode
    run_uncorrelated,                                                       // CreateEdge
    run_uncorrelated,                                                       // CreateSequence
    run_uncorrelated,                                                       // MatchCreate
    run_uncorrelated,                                                       // Delete
    run_uncorrelated,                                                       // SetProperty
    run_uncorrelated,                                                       // SetLabel
    run_uncorrelated,                                                       // SetProperties
    run_uncorrelated,                                                       // Remove
    run_uncorrelated,                                                       // Merge
    run_uncorrelated,                                                       // MatchMerge
    run_payload<ir::MaterializePath, correlated_paths>,                     // MaterializePath
    run_payload<ir::CorrelatedJoin, correlated_join>,                       // CorrelatedJoin
    run_uncorrelated,                                                       // LeftOuterJoin
    run_payload<ir::Unwind, correlated_unwind>,                             // Unwind
    run_uncorrelated,                                                       // Call
    run_payload<ir::ShortestPath, correlated_shortest_path>,                // ShortestPath
    run_uncorrelated,                                                       // Union
    run_uncorrelated,                                                       // EmptyRow
    run_uncorrelated,                                                       // CreateIndex
    run_uncorrelated,                                                       // DropIndex
};
static_assert(std::size(kRunners) == ir::kOpKindCount);

}  // namespace

Result<Rows> exec_correlated(Connection& conn, const ir::LogicalOp& plan, const record::NamedRecord& outer,
                             const ExecContext& ctx) {
    return kRunners[static_cast<std::size_t>(plan.kind())](conn, plan, outer, ctx);
}

}  // namespace quillmere::cypher::executor::correlated
