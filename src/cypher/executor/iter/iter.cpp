// The pull iterators and the builder that turns a reading plan into a tree of them.
#include "cypher/executor/iter/iter.h"

#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/subquery.h"

namespace quillmere::cypher::iter {

namespace {

using record::NamedRecord;

Step end_of_rows() { return std::optional<NamedRecord>(); }
Step one_row(NamedRecord row) { return std::optional<NamedRecord>(std::move(row)); }

IterPtr rows_iter(Rows rows) { return std::make_unique<VecIter>(std::move(rows)); }

// An operator without an iterator of its own: it and everything below it run by the interpreter, with a fresh
// default context (no row cap, the default work budget).
Result<IterPtr> interpreted(storage::sqlite::Connection& conn, const ir::LogicalOp& plan) {
    const executor::ExecContext fresh;
    QM_ASSIGN_OR_RETURN(Rows rows, executor::exec(conn, plan, fresh));
    return rows_iter(std::move(rows));
}

}  // namespace

Step VecIter::next_record() {
    // The cursor only moves forward and each row is moved out of the list, so a row can be handed
    // out once. An empty list answers the end on the first pull.
    if (next_ >= rows_.size()) return end_of_rows();
    return one_row(std::move(rows_[next_++]));
}

Step EmptyRowIter::next_record() {
    if (is_done_) return end_of_rows();
    // The single row has no columns but still counts as a row, so a projection above it evaluates
    // its items exactly once.
    is_done_ = true;
    return one_row(NamedRecord());
}

Step SkipIter::next_record() {
    // The count lives in the iterator, so the loop runs on the first pull only. With a count of 2
    // over five rows, that pull discards two and returns the third, and later pulls go straight to
    // the input. An input that ends early ends this one too.
    while (to_drop_ > 0) {
        QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
        if (!row) return end_of_rows();
        --to_drop_;
    }
    return input_->next_record();
}

Step LimitIter::next_record() {
    // Tested before the input is touched, so a limit of 0 pulls nothing, and no row is computed
    // below once the last allowed one is out.
    if (to_pass_ == 0) return end_of_rows();
    QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
    if (row) --to_pass_;
    return row;
}

FilterIter::FilterIter(IterPtr input, const ast::Expr& predicate, storage::sqlite::Connection& conn)
    : input_(std::move(input)), predicate_(predicate), ectx_(executor::subquery::make_eval_context(conn)) {}

Step FilterIter::next_record() {
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
        if (!row) return end_of_rows();
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(predicate_, *row, ectx_));
        // if_bool gives null for a value that is not a boolean, so a null predicate result drops
        // the row just as false does.
        const bool* truth = value.if_bool();
        if (truth != nullptr && *truth) return row;
    }
}

Step ProjectIter::next_record() {
    QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
    if (!row) return end_of_rows();
    const executor::read::Packing packing =
        op_.is_return ? executor::read::Packing::PerItem : executor::read::Packing::Flattened;
    // The one pulled row is passed as a span of length one. Taking front() below relies on the
    // projection giving back one row for it.
    QM_ASSIGN_OR_RETURN(Rows projected,
                        executor::read::project_rows(conn_, op_.items, std::span(&*row, 1), packing, op_.star_scope));
    return one_row(std::move(projected.front()));
}

Step ExpandIter::next_record() {
    // A loop rather than a single test, because an input row may expand to nothing. If three input
    // rows give 0, 0 and 2 rows, the first pull consumes all three and returns the first of the
    // two, and the second pull only reads pending_.
    while (next_pending_ >= pending_.size()) {
        QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
        if (!row) return end_of_rows();
        // work_budget_ is passed whole for each input row; nothing is subtracted here for what
        // earlier rows used.
        QM_ASSIGN_OR_RETURN(pending_,
                            executor::read::expand_record(conn_, op_, *row, std::nullopt, work_budget_));
        next_pending_ = 0;
    }
    return one_row(std::move(pending_[next_pending_++]));
}

namespace {

// The input of a streaming operator, or null for any other kind.
const ir::LogicalOp* streaming_input(const ir::LogicalOp& op) {
    // The kinds listed here must match those wrap can build: build_iter puts every operator with a
    // non-null answer on its chain and later hands it to wrap.
    if (const auto* expand = op.get_if<ir::Expand>()) return expand->input.get();
    if (const auto* filter = op.get_if<ir::Filter>()) return filter->input.get();
    if (const auto* project = op.get_if<ir::Project>()) return project->input.get();
    if (const auto* skip = op.get_if<ir::Skip>()) return skip->input.get();
    if (const auto* limit = op.get_if<ir::Limit>()) return limit->input.get();
    return nullptr;
}

// The iterator of an operator that streams nothing: computed whole now.
Result<IterPtr> build_source(storage::sqlite::Connection& conn, const ir::LogicalOp& plan) {
    const executor::ExecContext fresh;
    if (const auto* scan = plan.get_if<ir::Scan>()) {
        QM_ASSIGN_OR_RETURN(Rows rows, executor::read::exec_scan(conn, *scan, fresh));
        return rows_iter(std::move(rows));
    }
    if (const auto* lookup = plan.get_if<ir::IndexLookup>()) {
        QM_ASSIGN_OR_RETURN(Rows rows, executor::read::exec_index_lookup(conn, *lookup, fresh));
        return rows_iter(std::move(rows));
    }
    if (const auto* lookup = plan.get_if<ir::FullTextLookup>()) {
        QM_ASSIGN_OR_RETURN(Rows rows, executor::read::exec_fulltext_lookup(conn, *lookup, NamedRecord(), fresh));
        return rows_iter(std::move(rows));
    }
    if (plan.kind() == ir::OpKind::EmptyRow) return IterPtr(std::make_unique<EmptyRowIter>());
    // Sort and Distinct hold every input row anyway; the interpreter's operators give the same order and the
    // same survivors.
    return interpreted(conn, plan);
}

// `op` (a streaming operator) over the iterator of its input.
IterPtr wrap(const ir::LogicalOp& op, IterPtr input, storage::sqlite::Connection& conn, std::uint64_t work_budget) {
    if (const auto* expand = op.get_if<ir::Expand>()) {
        return std::make_unique<ExpandIter>(std::move(input), *expand, conn, work_budget);
    }
    if (const auto* filter = op.get_if<ir::Filter>()) {
        return std::make_unique<FilterIter>(std::move(input), filter->predicate, conn);
    }
    if (const auto* project = op.get_if<ir::Project>()) {
        return std::make_unique<ProjectIter>(std::move(input), *project, conn);
    }
    if (const auto* skip = op.get_if<ir::Skip>()) return std::make_unique<SkipIter>(std::move(input), skip->count);
    // Whatever reaches this point has to be a Limit, as std::get throws for any other payload. A
    // new streaming kind needs its own branch above.
    return std::make_unique<LimitIter>(std::move(input), std::get<ir::Limit>(op.payload()).count);
}

}  // namespace

Result<IterPtr> build_iter(storage::sqlite::Connection& conn, const ir::LogicalOp& plan, std::uint64_t work_budget) {
    // The streaming operators above the first one that does not stream, top first; then built bottom up.
    std::vector<const ir::LogicalOp*> chain;
    // For Limit over Project over Filter over Scan, the chain becomes Limit, Project, Filter and
    // the source is the Scan. A plan whose top does not stream leaves the chain empty, and its
    // source iterator is returned as it is.
    const ir::LogicalOp* source = &plan;
    while (const ir::LogicalOp* input = streaming_input(*source)) {
        chain.push_back(source);
        source = input;
    }
    // The source is computed in full before any wrapper exists, so a Limit higher up does not
    // shorten a scan. Streaming operators beneath a Sort or Distinct are not on the chain; they
    // run inside the interpreter.
    QM_ASSIGN_OR_RETURN(IterPtr iter, build_source(conn, *source));
    for (auto op = chain.rbegin(); op != chain.rend(); ++op) iter = wrap(**op, std::move(iter), conn, work_budget);
    return iter;
}

Result<Rows> collect_all(IterPtr iter) {
    Rows rows;
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, iter->next_record());
        if (!row) return rows;
        rows.push_back(std::move(*row));
    }
}

}  // namespace quillmere::cypher::iter
