// The materialising plan interpreter: dispatch over the operator kinds, the operators it runs itself (one-row
// seeds, SKIP, LIMIT, UNION, a lone CreateEdge), the hop-bound check, the write test and UNION's sameness.
#include "cypher/executor/exec.h"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/executor/aggregate.h"
#include "cypher/executor/call.h"
#include "cypher/executor/iter_slot/build.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/merge.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/order.h"
#include "cypher/executor/paths.h"
#include "cypher/executor/read.h"
#include "cypher/executor/util.h"
#include "cypher/executor/write.h"
#include "cypher/schema_infer/schema_infer.h"
#include "log/log.h"

namespace quillmere::cypher::executor {

namespace {

constexpr std::string_view kLogTarget = "quillmere::cypher::executor";

Rows one_empty_row() {
    Rows rows;
    rows.emplace_back();
    return rows;
}

Result<Rows> exec_skip(storage::sqlite::Connection& conn, const ir::Skip& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows rows, exec(conn, *op.input, ctx));
    if (op.count >= rows.size()) return Rows{};
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(op.count));
    return rows;
}

Result<Rows> exec_limit(storage::sqlite::Connection& conn, const ir::Limit& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows rows, exec(conn, *op.input, ctx));
    if (op.count < rows.size()) rows.resize(static_cast<std::size_t>(op.count));
    return rows;
}

// Every branch's rows in branch order; without ALL only the first occurrence of each row survives. Rows are
// bucketed by hash and confirmed with union_rows_equal, so the work grows with the number of rows, not its square.
Result<Rows> exec_union(storage::sqlite::Connection& conn, const ir::Union& op, const ExecContext& ctx) {
    Rows appended;
    for (const ir::OpPtr& branch : op.branches) {
        QM_ASSIGN_OR_RETURN(Rows rows, exec(conn, *branch, ctx));
        if (appended.empty()) {
            appended = std::move(rows);
        } else {
            appended.insert(appended.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        }
    }
    if (op.all) return appended;

    Rows kept;
    std::unordered_multimap<std::uint64_t, std::size_t> kept_by_hash;
    for (record::NamedRecord& row : appended) {
        // Consistent with union_rows_equal, which leaves the score columns out too.
        const std::uint64_t hash = util::row_hash(row, is_fts_score);
        bool seen = false;
        for (auto [at, end] = kept_by_hash.equal_range(hash); at != end && !seen; ++at) {
            seen = union_rows_equal(kept[at->second], row);
        }
        if (seen) continue;
        kept_by_hash.emplace(hash, kept.size());
        kept.push_back(std::move(row));
    }
    return kept;
}

// One runner per kind, in OpKind order: each unpacks its payload and calls the operator's function, so the
// interpreter's own frame per plan level stays one table call.
using Runner = Result<Rows> (*)(storage::sqlite::Connection&, const ir::LogicalOp&, const ExecContext&);

template <class Payload, Result<Rows> (*run)(storage::sqlite::Connection&, const Payload&, const ExecContext&)>
Result<Rows> run_payload(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    return run(conn, std::get<Payload>(op.payload()), ctx);
}

// IdLookup and FullTextLookup at the top of a plan see an empty outer row.
template <class Payload, Result<Rows> (*run)(storage::sqlite::Connection&, const Payload&, const record::NamedRecord&,
                                             const ExecContext&)>
Result<Rows> run_with_empty_outer(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    return run(conn, std::get<Payload>(op.payload()), record::NamedRecord(), ctx);
}

Result<Rows> run_one_empty_row(storage::sqlite::Connection&, const ir::LogicalOp&, const ExecContext&) {
    return one_empty_row();
}

// Relationships are made by the operators that list CreateEdge entries; reached alone it writes nothing.
Result<Rows> run_lone_create_edge(storage::sqlite::Connection&, const ir::LogicalOp&, const ExecContext&) {
    return Rows{};
}

Result<Rows> run_sort(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    const auto& sort = std::get<ir::Sort>(op.payload());
    return aggregate::exec_sort(conn, *sort.input, sort.items, ctx);
}

Result<Rows> run_distinct(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    return aggregate::exec_distinct(conn, *std::get<ir::Distinct>(op.payload()).input, ctx);
}

constexpr Runner kRunners[] = {
    run_one_empty_row,                                                        // SingleRow
    run_payload<ir::Scan, read::exec_scan>,                                   // Scan
    run_with_empty_outer<ir::IdLookup, read::exec_id_lookup>,                 // IdLookup
    run_payload<ir::IndexLookup, read::exec_index_lookup>,                    // IndexLookup
    run_with_empty_outer<ir::FullTextLookup, read::exec_fulltext_lookup>,     // FullTextLookup
    run_payload<ir::Expand, read::exec_expand>,                               // Expand
    run_payload<ir::CrossProduct, read::exec_cross_product>,                  // CrossProduct
    run_payload<ir::Filter, read::exec_filter>,                               // Filter
    run_payload<ir::Project, read::exec_project>,                             // Project
    run_payload<ir::Aggregate, aggregate::exec_aggregate>,                    // Aggregate
    run_sort,                                                                 // Sort
    run_distinct,                                                             // Distinct
    run_payload<ir::Skip, exec_skip>,                                         // Skip
    run_payload<ir::Limit, exec_limit>,                                       // Limit
    run_payload<ir::CreateNode, write::exec_create_node>,                     // CreateNode
    run_lone_create_edge,                                                     // CreateEdge
    run_payload<ir::CreateSequence, write::exec_create_sequence>,             // CreateSequence
    run_payload<ir::MatchCreate, write::exec_match_create>,                   // MatchCreate
    run_payload<ir::Delete, write::exec_delete>,                              // Delete
    run_payload<ir::SetProperty, write::exec_set_property>,                   // SetProperty
    run_payload<ir::SetLabel, write::exec_set_label>,                         // SetLabel
    run_payload<ir::SetProperties, write::exec_set_properties>,               // SetProperties
    run_payload<ir::Remove, write::exec_remove>,                              // Remove
    run_payload<ir::Merge, merge::exec_merge>,                                // Merge
    run_payload<ir::MatchMerge, merge::exec_match_merge>,                     // MatchMerge
    run_payload<ir::MaterializePath, path::exec_materialize_path>,            // MaterializePath
    run_subtree,                                                              // CorrelatedJoin
    run_subtree,                                                              // LeftOuterJoin
    run_payload<ir::Unwind, read::exec_unwind>,                               // Unwind
    run_payload<ir::Call, call::exec_call_op>,                                // Call
    run_payload<ir::ShortestPath, path::exec_shortest_path>,                  // ShortestPath
    run_payload<ir::Union, exec_union>,                                       // Union
    run_one_empty_row,                                                        // EmptyRow
    run_payload<ir::CreateIndex, write::exec_create_index>,                   // CreateIndex
    run_payload<ir::DropIndex, write::exec_drop_index>,                       // DropIndex
};
static_assert(std::size(kRunners) == ir::kOpKindCount);

// True when `rows` rows are more than a statement may return (`max_rows` 0: no cap).
bool is_over_row_cap(std::size_t rows, std::uint64_t max_rows) { return max_rows != 0 && rows > max_rows; }

thread_local bool g_force_interpreter = false;

}  // namespace

namespace {

// Installs on `ctx` the property references of the statement a run belongs to, for the length of the run: those
// already installed, else the references `plan` makes.
class StatementRefsScope {
  public:
    StatementRefsScope(const ExecContext& ctx, const ir::LogicalOp& plan) : ctx_(ctx), previous_(ctx.statement_refs) {
        if (previous_ != nullptr) return;
        schema_infer::collect_property_refs(plan, own_);
        ctx_.statement_refs = &own_;
    }
    ~StatementRefsScope() { ctx_.statement_refs = previous_; }
    StatementRefsScope(const StatementRefsScope&) = delete;  // restores exactly once, where it was opened
    StatementRefsScope& operator=(const StatementRefsScope&) = delete;

    const schema_infer::PropertyRefs& refs() const { return *ctx_.statement_refs; }

  private:
    const ExecContext& ctx_;
    const schema_infer::PropertyRefs* previous_;
    schema_infer::PropertyRefs own_;
};

// Every record of `root` as a named row made by `make_row`; past `max_rows` (0: no cap) the row-cap error.
template <class MakeRow>
Result<Rows> drain(iter_slot::SlotRecordIter& root, std::uint64_t max_rows, const MakeRow& make_row) {
    Rows rows;
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, root.next_slot());
        if (!record) return rows;
        rows.push_back(make_row(*record));
        if (is_over_row_cap(rows.size(), max_rows)) return messages::result_rows_exceeded(max_rows);
    }
}

}  // namespace

Result<Rows> run_on_slot_iterators(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                   const ExecContext& ctx, std::uint64_t max_rows) {
    const StatementRefsScope refs(ctx, plan);
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, iter_slot::build_slot_iter_inner(conn, plan, ctx, refs.refs()));
    const std::vector<std::string>& names = root->schema().names();
    return drain(*root, max_rows, [&names](const record_v2::Record& record) {
        return iter_slot::materialize_named(names, record);
    });
}

Result<Rows> run_subtree(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    const StatementRefsScope refs(ctx, op);
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, iter_slot::build_subtree(conn, op, ctx, refs.refs()));
    // The rows go to the interpreter's operators, which read the interpreter's own row shape.
    const iter_slot::NamedRowMaker maker(root->schema());
    return drain(*root, 0, [&maker](const record_v2::Record& record) { return maker.make(record); });
}

namespace {

// The rows of `plan` on the slot engine (the interpreter when forced), held to the row cap.
Result<Rows> run_plan(storage::sqlite::Connection& conn, const ir::LogicalOp& plan, const ExecContext& ctx) {
    Rows rows;
    if (!g_force_interpreter) {
        // A writing plan returns none of the rows it passes through.
        const std::uint64_t max_rows = ir::is_writing_kind(plan.kind()) ? 0 : ctx.max_result_rows;
        QM_ASSIGN_OR_RETURN(rows, run_on_slot_iterators(conn, plan, ctx, max_rows));
    } else {
        QM_ASSIGN_OR_RETURN(rows, exec(conn, plan, ctx));
    }
    if (ir::is_writing_kind(plan.kind())) return Rows{};
    // The one row cap: on what the statement returns, never on the rows its operators pass between them.
    if (is_over_row_cap(rows.size(), ctx.max_result_rows)) return messages::result_rows_exceeded(ctx.max_result_rows);
    return rows;
}

}  // namespace

ForceInterpreterScope::ForceInterpreterScope(bool is_forced) : previous_(g_force_interpreter) {
    g_force_interpreter = is_forced;
}

ForceInterpreterScope::~ForceInterpreterScope() { g_force_interpreter = previous_; }

Result<Rows> execute_with_ctx(storage::sqlite::Connection& conn, const ir::LogicalOp& plan, const ExecContext& ctx) {
    if (ctx.max_traversal_depth != 0) QM_TRY(check_depth_recursive(plan, ctx.max_traversal_depth));
    // The host's interrupt check watches the run; whatever error an interrupted run ends with (SQLite's own
    // SQLITE_INTERRUPT among them) is reported as the interruption.
    struct InterruptWatch {
        storage::sqlite::Connection& conn;
        const storage::sqlite::InterruptCheck* previous;
        ~InterruptWatch() { conn.watch_interrupts(previous); }
    } const watch{conn, conn.watch_interrupts(ctx.interrupt)};
    // Installed before the engine is chosen, so a write's input keeps what the operators above it read either way.
    const StatementRefsScope refs(ctx, plan);
    Result<Rows> rows = run_plan(conn, plan, ctx);
    if (!rows.ok() && conn.is_interrupted()) return types::GraphError::interrupted();
    return rows;
}

Result<Rows> exec(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    if (log::enabled(log::Level::Debug, kLogTarget)) {
        log::debug(kLogTarget, "executing operator", {{"op", std::string(op.op_name())}});
    }
    return kRunners[static_cast<std::size_t>(op.kind())](conn, op, ctx);
}

bool is_read_only(const ir::LogicalOp& plan) {
    std::vector<const ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (ir::is_writing_kind(op->kind())) return false;
        for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return true;
}

Status check_depth_recursive(const ir::LogicalOp& plan, std::uint32_t limit) {
    // Pre-order, first violation wins: inputs are pushed in reverse so the first one is visited next.
    std::vector<const ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (const auto* expand = op->get_if<ir::Expand>(); expand != nullptr && expand->max_hops > limit) {
            return messages::var_length_too_deep(expand->max_hops, limit);
        }
        if (const auto* shortest = op->get_if<ir::ShortestPath>(); shortest != nullptr && shortest->max_hops > limit) {
            return messages::shortest_path_too_deep(shortest->max_hops, limit);
        }
        const std::vector<const ir::LogicalOp*> inputs = op->inputs();
        for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.push_back(*input);
    }
    return ok_status();
}

bool is_fts_score(std::string_view name) { return name.ends_with(kFtsScoreSuffix); }

bool union_rows_equal(const record::NamedRecord& a, const record::NamedRecord& b) {
    return util::same_row(a, b, is_fts_score);
}

}  // namespace quillmere::cypher::executor
