// CREATE after other clauses (match_create.h).
#include "cypher/executor/writes/match_create.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/writes/create_pattern.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_rows.h"
#include "storage/edge/edge.h"
#include "storage/edge/new_edges.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::writes {

namespace {

using record::Record;
using record::VariableLayout;
using record::RecordSchema;
using record::SlotId;
using storage::sqlite::Connection;
using types::Value;

// How many relationships CREATE after other clauses holds before it writes them.
constexpr std::size_t kHeldEdgesLimit = std::size_t{1} << 16;
// How much of its input CREATE after other clauses takes at a time (its records' estimated bytes).
constexpr std::uint64_t kPartBytes = std::uint64_t{16} << 10;

// CREATE after other clauses: the elements once per input record, the input taken a part at a time (the plan holds
// it in an Eager where it reads what the pattern writes). Its records are handed on once every record has run, or,
// where its rows are dropped, none are kept.
class MatchCreate final : public Operator {
  public:
    MatchCreate(Connection& conn, const ir::MatchCreate& op, OperatorPtr input, RecordSchema schema,
                const executor::ExecContext& ctx, executor::QueryState& state)
        : conn_(conn), state_(state), input_(std::move(input)), in_schema_(input_->schema()),
          schema_(std::move(schema)),
          pattern_(op.ops, schema_, &in_schema_), in_layout_(in_schema_), out_layout_(schema_),
          is_dropping_rows_(op.rows_dropped), ectx_(executor::make_eval_context(conn, ctx, state)),
          records_(&state.memory) {
        // The output layout is the input's with names added after it (as inference builds it) and the pattern
        // writes none of the input's slots: each input record grows into its output record in place, so a record
        // costs the slots this clause adds rather than every slot of the clauses below.
        const std::vector<SlotId> created = pattern_.created_slots(schema_);
        const bool is_extended = schema_.starts_with(in_schema_) &&
                                 std::all_of(created.begin(), created.end(),
                                             [this](SlotId slot) { return slot >= in_schema_.size(); });
        if (!is_dropping_rows_ && !is_extended) {
            throw InternalError("internal error: the records of CREATE after other clauses do not extend its input's");
        }
    }

    RowStep next() override {
        if (!is_done_) {
            is_done_ = true;
            QM_TRY(run());
        }
        return records_.next();
    }

    const RecordSchema& schema() const override { return schema_; }

    // What the pattern creates is new, and it changes no entity of its input's records (it notes nothing in the
    // write log): the records are as current as the input's were, once the whole input has been read.
    std::optional<std::uint64_t> rows_current_as_of() const override { return current_as_of_; }

    void rewind() override {
        is_done_ = false;
        current_as_of_.reset();
        records_.clear();
        input_->rewind();
    }

  private:
    Status run() {
        // Relationships are held and written together, after the last record or when many are held; where a
        // value may read relationships, after each record, so that it sees those made before.
        HeldEdges edges(conn_);
        const std::size_t write_after = pattern_.reads_relationships() ? 1 : kHeldEdgesLimit;
        std::vector<BoundNode> bound;
        const auto run_record = [&](Record& in) -> Status {
            QM_TRY(conn_.poll_interrupt());
            QM_TRY(pattern_.take_row_nodes(in_layout_, in, bound));
            if (is_dropping_rows_) {
                // Nothing reads the records: the pattern fills one that is dropped.
                Record out = schema_.fresh_record();
                const WriteRowView in_view(in_layout_, in);
                QM_TRY(pattern_.run(conn_, &in_view, out_layout_, ectx_, out, bound, /*skip_bound=*/true, &edges));
            } else {
                in.resize(schema_.size());
                // The view shows the input's slots alone, which the pattern leaves as they were.
                const WriteRowView in_view(in_layout_, in);
                QM_TRY(pattern_.run(conn_, &in_view, out_layout_, ectx_, in, bound, /*skip_bound=*/true, &edges));
                out_layout_.fill_entities(in);
                QM_TRY(records_.push(std::move(in)));
            }
            if (edges.edges.size() >= write_after) QM_TRY(edges.write(conn_));
            return ok_status();
        };
        DrainedInput part(state_);
        for (bool more = true; more;) {
            QM_ASSIGN_OR_RETURN(more, part.read_next(*input_, kPartBytes));
            {
                std::vector<std::uint64_t> ends;
                for (const Record& in : part.records()) pattern_.collect_end_ids(in_layout_, in, ends);
                QM_ASSIGN_OR_RETURN(edges.missing_ends, storage::edge::missing_nodes(conn_, std::move(ends)));
            }
            for (Record& in : part.records()) {
                if (Status status = run_record(in); !status.ok()) {
                    // What the records before made stays in the caller's transaction, as when written one by
                    // one; the record's own error is the one reported.
                    (void)edges.write(conn_);
                    return std::move(status).error();
                }
            }
        }
        QM_TRY(edges.write(conn_));
        current_as_of_ = input_->rows_current_as_of();
        return ok_status();
    }

    Connection& conn_;
    executor::QueryState& state_;
    OperatorPtr input_;
    const RecordSchema in_schema_;
    RecordSchema schema_;
    const CreatePattern pattern_;
    const WriteLayout in_layout_;
    const WriteLayout out_layout_;
    bool is_dropping_rows_;
    eval::EvalContext ectx_;
    bool is_done_ = false;
    std::optional<std::uint64_t> current_as_of_;  // once run: the input's, when it had one
    HeldRecords records_;  // what the operator hands on
};

}  // namespace

OperatorPtr build_match_create(Connection& conn, const ir::MatchCreate& op, OperatorPtr input, RecordSchema schema,
                               const executor::ExecContext& ctx, executor::QueryState& state) {
    return std::make_unique<MatchCreate>(conn, op, std::move(input), std::move(schema), ctx, state);
}

}  // namespace quillmere::cypher::executor::writes
