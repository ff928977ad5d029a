// Running a plan: the entry (hop-bound check, interrupt watch, row cap) over the operator tree, the write test and
// the hop-bound check.
#include "cypher/executor/exec.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/iter_slot/build.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/schema_infer/schema_infer.h"

namespace quillmere::cypher::executor {

namespace {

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

// The tree of `plan` under `refs`: built from the cached physical plan when the context holds the one of this plan
// and these references, else from one planned now, which `own` keeps (it must outlive the tree).
Result<iter_slot::SlotIterPtr> build_tree(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                          const ExecContext& ctx, const schema_infer::PropertyRefs& refs,
                                          std::optional<physical::Plan>& own) {
    const physical::Plan* physical = ctx.physical_plan;
    if (physical == nullptr || &physical->logical() != &plan || &physical->refs() != &refs) {
        physical = &own.emplace(physical::plan_physical(plan, ctx.plan_memo, refs));
    }
    return iter_slot::build_pipeline(conn, physical->root(), ctx, nullptr);
}

}  // namespace

Result<record::ResultTable> run_on_slot_iterators(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                                  const ExecContext& ctx, std::uint64_t max_rows) {
    const StatementRefsScope refs(ctx, plan);
    std::optional<physical::Plan> physical;
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, build_tree(conn, plan, ctx, refs.refs(), physical));
    // The root's records are the caller's: their values move into the table, the names are copied once.
    const std::span<const std::string> columns = root->schema().names();
    record::ResultTable table(std::vector<std::string>(columns.begin(), columns.end()));
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, root->next_slot());
        if (!record) return table;
        table.append_row(*record);
        if (is_over_row_cap(table.size(), max_rows)) return messages::result_rows_exceeded(max_rows);
    }
}

namespace {

// The rows of `plan`'s operator tree. The one row cap is on what the statement returns, never on the rows its
// operators pass between them; a writing plan returns none of the rows it passes through.
Result<record::ResultTable> run_plan(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                     const ExecContext& ctx) {
    if (!ir::is_writing_kind(plan.kind())) return run_on_slot_iterators(conn, plan, ctx, ctx.max_result_rows);
    // The records a writing plan passes through are pulled for their writes and dropped, never named.
    const StatementRefsScope refs(ctx, plan);
    std::optional<physical::Plan> physical;
    QM_ASSIGN_OR_RETURN(iter_slot::SlotIterPtr root, build_tree(conn, plan, ctx, refs.refs(), physical));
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
    // The subqueries of the plan, run over the subplans its planning attached; the context's own are back after.
    struct SubplansScope {
        const ExecContext& ctx;
        std::shared_ptr<eval::SubqueryEvaluator> previous;
        ~SubplansScope() { ctx.subplans = std::move(previous); }
    } const subplans{ctx, std::exchange(ctx.subplans, subquery::statement_subplans(ctx, plan))};
    Result<record::ResultTable> rows = run_plan(conn, plan, ctx);
    if (!rows.ok() && conn.is_interrupted()) return types::GraphError::interrupted();
    return rows;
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

}  // namespace quillmere::cypher::executor
