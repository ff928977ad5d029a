// Running a plan: the entry (hop-bound check, interrupt watch, row cap) over the operator tree, the write test and
// the hop-bound check.
#include "cypher/executor/run.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/build.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/schema_infer/schema_infer.h"

namespace quillmere::cypher::executor {

namespace {

// True when `rows` rows are more than a statement may return (`max_rows` 0: no cap).
bool is_over_row_cap(std::size_t rows, std::uint64_t max_rows) { return max_rows != 0 && rows > max_rows; }

// The property references of the statement a run belongs to: `given` when set, else the references `plan` makes
// (its memo's when the context has one for it, else collected into `own`, which must outlive their use).
const schema_infer::PropertyRefs& statement_refs(const ir::LogicalOp& plan, const ExecContext& ctx,
                                                 const schema_infer::PropertyRefs* given,
                                                 schema_infer::PropertyRefs& own) {
    if (given != nullptr) return *given;
    if (ctx.plan_memo != nullptr && &ctx.plan_memo->plan() == &plan) return ctx.plan_memo->refs();
    schema_infer::collect_property_refs(plan, own);
    return own;
}

// The physical plan of `plan` under `refs`: the cached one when the context holds the one of this plan and these
// references, else one planned now, which `own` keeps (it must outlive every use of the result).
const physical::Plan& physical_plan_of(const ir::LogicalOp& plan, const ExecContext& ctx,
                                       const schema_infer::PropertyRefs& refs, std::optional<physical::Plan>& own) {
    const physical::Plan* physical = ctx.physical_plan;
    if (physical == nullptr || &physical->logical() != &plan || &physical->refs() != &refs) {
        physical = &own.emplace(physical::plan_physical(plan, ctx.plan_memo, refs));
    }
    return *physical;
}

// The rows of `physical`'s operator tree. The one row cap is on what the statement returns, never on the rows its
// operators pass between them; a writing plan returns none of the rows it passes through.
Result<record::ResultTable> run_plan(storage::sqlite::Connection& conn, const physical::Plan& physical,
                                     const ExecContext& ctx, QueryState& state) {
    QM_ASSIGN_OR_RETURN(OperatorPtr root, build_pipeline(conn, physical.root(), ctx, state, nullptr));
    if (!ir::is_writing_kind(physical.logical().kind())) return read_table(*root, ctx.max_result_rows);
    // The records a writing plan passes through are pulled for their writes and dropped, never named.
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record::Record> record, root->next());
        if (!record) return record::ResultTable();
    }
}

}  // namespace

Result<record::ResultTable> read_table(Operator& root, std::uint64_t max_rows) {
    // The root's records are the caller's: their values move into the table, the names are copied once.
    const std::span<const std::string> columns = root.schema().names();
    record::ResultTable table(std::vector<std::string>(columns.begin(), columns.end()));
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<record::Record> record, root.next());
        if (!record) return table;
        table.append_row(*record);
        root.take_back(*record);
        if (is_over_row_cap(table.size(), max_rows)) return messages::result_rows_exceeded(max_rows);
    }
}

Result<record::ResultTable> run_tree(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                     const ExecContext& ctx, QueryState& state, std::uint64_t max_rows) {
    schema_infer::PropertyRefs own_refs;
    const schema_infer::PropertyRefs& refs = statement_refs(plan, ctx, state.statement_refs, own_refs);
    std::optional<physical::Plan> own;
    const physical::Plan& physical = physical_plan_of(plan, ctx, refs, own);
    QM_ASSIGN_OR_RETURN(OperatorPtr root, build_pipeline(conn, physical.root(), ctx, state, nullptr));
    return read_table(*root, max_rows);
}

Result<record::ResultTable> execute_with_ctx(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                             const ExecContext& ctx) {
    if (ctx.max_traversal_depth != 0) QM_TRY(check_depth_recursive(plan, ctx.max_traversal_depth));
    // The host's interrupt check watches the run; whatever error an interrupted run ends with (SQLite's own
    // SQLITE_INTERRUPT among them) is reported as the interruption.
    const InterruptWatch watch(conn, ctx.interrupt);
    // The statement's physical plan (made now when the context holds none of it) outlives the run's state, whose
    // subqueries run as that plan planned them with the statement. The statement's property references are set for
    // the whole run, so a write's input keeps what the operators above it read.
    schema_infer::PropertyRefs own_refs;
    const schema_infer::PropertyRefs& refs = statement_refs(plan, ctx, nullptr, own_refs);
    std::optional<physical::Plan> own;
    const physical::Plan& physical = physical_plan_of(plan, ctx, refs, own);
    QueryState state(ctx, &physical);
    state.statement_refs = &refs;
    const ChargedWrites charged_writes(conn, state.memory);
    types::HeldMemory params_held(&state.memory);
    QM_TRY(params_held.grow(ctx.params_bytes));
    Result<record::ResultTable> rows = run_plan(conn, physical, ctx, state);
    if (!rows.ok() && conn.is_interrupted()) return types::GraphError::interrupted();
    return rows;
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
