// Running a plan: the entry (hop-bound check, interrupt watch, row cap) over the slot engine, the drained subtrees
// the write operators and the correlated executor read, the dispatch of write and index statements to their
// operators, the write test and UNION's sameness.
#include "cypher/executor/exec.h"

#include <iterator>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/executor/iter_slot/build.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/util.h"
#include "cypher/executor/write.h"
#include "cypher/schema_infer/schema_infer.h"
#include "log/log.h"

namespace quillmere::cypher::executor {

namespace {

constexpr std::string_view kLogTarget = "quillmere::cypher::executor";

// One runner per kind, in OpKind order: a write or index statement unpacks its payload and calls its operator; a
// read kind runs on slot iterators through run_subtree.
using Runner = Result<Rows> (*)(storage::sqlite::Connection&, const ir::LogicalOp&, const ExecContext&);

template <class Payload, Result<Rows> (*run)(storage::sqlite::Connection&, const Payload&, const ExecContext&)>
Result<Rows> run_payload(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    return run(conn, std::get<Payload>(op.payload()), ctx);
}

// A write the slot engine runs as its own operator: its records as named rows of its schema.
Result<Rows> run_slot_write(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const record::ResultTable table, run_on_slot_iterators(conn, op, ctx));
    Rows rows;
    for (std::size_t at = 0; at < table.size(); ++at) {
        rows.push_back(iter_slot::materialize_named(table.columns(), table.row(at)));
    }
    return rows;
}

// Relationships are made by the operators that list CreateEdge entries; reached alone it writes nothing.
Result<Rows> run_lone_create_edge(storage::sqlite::Connection&, const ir::LogicalOp&, const ExecContext&) {
    return Rows{};
}

constexpr Runner kRunners[] = {
    run_subtree,                                                              // SingleRow
    run_subtree,                                                              // Scan
    run_subtree,                                                              // IdLookup
    run_subtree,                                                              // IndexLookup
    run_subtree,                                                              // FullTextLookup
    run_subtree,                                                              // Expand
    run_subtree,                                                              // CrossProduct
    run_subtree,                                                              // Filter
    run_subtree,                                                              // Project
    run_subtree,                                                              // Aggregate
    run_subtree,                                                              // Sort
    run_subtree,                                                              // Distinct
    run_subtree,                                                              // Skip
    run_subtree,                                                              // Limit
    run_payload<ir::CreateNode, write::exec_create_node>,                     // CreateNode
    run_lone_create_edge,                                                     // CreateEdge
    run_payload<ir::CreateSequence, write::exec_create_sequence>,             // CreateSequence
    run_payload<ir::MatchCreate, write::exec_match_create>,                   // MatchCreate
    run_slot_write,                                                           // Delete
    run_slot_write,                                                           // SetProperty
    run_slot_write,                                                           // SetLabel
    run_slot_write,                                                           // SetProperties
    run_slot_write,                                                           // Remove
    run_subtree,                                                              // Merge
    run_subtree,                                                              // MatchMerge
    run_subtree,                                                              // MaterializePath
    run_subtree,                                                              // CorrelatedJoin
    run_subtree,                                                              // LeftOuterJoin
    run_subtree,                                                              // Unwind
    run_subtree,                                                              // Call
    run_subtree,                                                              // ShortestPath
    run_subtree,                                                              // Union
    run_subtree,                                                              // EmptyRow
    run_slot_write,                                                           // CreateIndex
    run_slot_write,                                                           // DropIndex
};
static_assert(std::size(kRunners) == ir::kOpKindCount);

// True when `rows` rows are more than a statement may return (`max_rows` 0: no cap).
bool is_over_row_cap(std::size_t rows, std::uint64_t max_rows) { return max_rows != 0 && rows > max_rows; }

// Installs on `ctx` the property references of the statement a run belongs to, for the length of the run: those
// already installed, else the references `plan` makes (its memo's when the context has one for it).
class StatementRefsScope {
  public:
    StatementRefsScope(const ExecContext& ctx, const ir::LogicalOp& plan) : ctx_(ctx), previous_(ctx.statement_refs) {
        if (previous_ != nullptr) return;
        if (ctx.plan_memo != nullptr && &ctx.plan_memo->plan() == &plan) {
            ctx_.statement_refs = &ctx.plan_memo->refs();
            return;
        }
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

// Every record of `root` as a named row made by `make_row`.
template <class MakeRow>
Result<Rows> drain(iter_slot::SlotRecordIter& root, const MakeRow& make_row) {
    Rows rows;
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, root.next_slot());
        if (!record) return rows;
        rows.push_back(make_row(*record));
    }
}

}  // namespace

Result<record::ResultTable> run_on_slot_iterators(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                                  const ExecContext& ctx, std::uint64_t max_rows) {
    const StatementRefsScope refs(ctx, plan);
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, iter_slot::build_slot_iter_inner(conn, plan, ctx, refs.refs()));
    // The root's records are the caller's: their values move into the table, the names are copied once.
    record::ResultTable table(root->schema().names());
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, root->next_slot());
        if (!record) return table;
        table.append_row(*record);
        if (is_over_row_cap(table.size(), max_rows)) return messages::result_rows_exceeded(max_rows);
    }
}

Result<Rows> run_subtree(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx) {
    const StatementRefsScope refs(ctx, op);
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, iter_slot::build_subtree(conn, op, ctx, refs.refs()));
    // The rows go to the write operators and the correlated executor, which read named rows in their own shape.
    const iter_slot::NamedRowMaker maker(root->schema());
    return drain(*root, [&maker](const record_v2::Record& record) { return maker.make(record); });
}

namespace {

// The rows of `plan` on the slot engine. The one row cap is on what the statement returns, never on the rows its
// operators pass between them; a writing plan returns none of the rows it passes through.
Result<record::ResultTable> run_plan(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                     const ExecContext& ctx) {
    if (!ir::is_writing_kind(plan.kind())) return run_on_slot_iterators(conn, plan, ctx, ctx.max_result_rows);
    // The records a writing plan passes through are pulled for their writes and dropped, never named.
    const StatementRefsScope refs(ctx, plan);
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, iter_slot::build_slot_iter_inner(conn, plan, ctx, refs.refs()));
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, root->next_slot());
        if (!record) return record::ResultTable();
    }
}

}  // namespace

Result<record::ResultTable> execute_with_ctx(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                             const ExecContext& ctx) {
    if (ctx.max_traversal_depth != 0) QM_TRY(check_depth_recursive(plan, ctx.max_traversal_depth));
    // The host's interrupt check watches the run; whatever error an interrupted run ends with (SQLite's own
    // SQLITE_INTERRUPT among them) is reported as the interruption.
    struct InterruptWatch {
        storage::sqlite::Connection& conn;
        const storage::sqlite::InterruptCheck* previous;
        ~InterruptWatch() { conn.watch_interrupts(previous); }
    } const watch{conn, conn.watch_interrupts(ctx.interrupt)};
    // Installed for the whole run, so a write's input keeps what the operators above it read.
    const StatementRefsScope refs(ctx, plan);
    Result<record::ResultTable> rows = run_plan(conn, plan, ctx);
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
