// CREATE and the index statements on slot records: CREATE runs its pattern once per input record; the index
// statements run once, at the first pull.
#include "cypher/executor/writes/create.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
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
#include "storage/edge/new_edges.h"
#include "storage/index/index.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::writes {

namespace {

using record::Record;
using record::RecordSchema;
using record::SlotId;
using storage::sqlite::Connection;

// How many relationships CREATE holds before it writes them.
constexpr std::size_t kHeldEdgesLimit = std::size_t{1} << 16;
// How much of its input CREATE takes at a time (its records' estimated bytes).
constexpr std::uint64_t kPartBytes = std::uint64_t{16} << 10;

// A write without input: it runs at the first pull (again after each rewind) and gives no record.
class WriteOnce final : public Operator {
  public:
    using Run = std::function<Status()>;
    WriteOnce(RecordSchema schema, Run run) : schema_(std::move(schema)), run_(std::move(run)) {}

    RowStep next() override {
        if (!is_done_) {
            is_done_ = true;
            QM_TRY(run_());
        }
        return std::optional<Record>();
    }

    const RecordSchema& schema() const override { return schema_; }

    void rewind() override { is_done_ = false; }

  private:
    RecordSchema schema_;
    Run run_;
    bool is_done_ = false;
};

// CREATE: the elements once per input record, the input taken a part at a time (the plan holds it in an Eager
// where it reads what the pattern writes). Its records are handed on once every record has run, or, where its rows
// are dropped, none are kept.
class Create final : public Operator {
  public:
    Create(Connection& conn, const ir::Create& op, OperatorPtr input, RecordSchema schema,
           const executor::ExecContext& ctx, executor::QueryState& state)
        : conn_(conn), state_(state), input_(std::move(input)), in_schema_(input_->schema()),
          schema_(std::move(schema)), pattern_(op.ops, schema_, in_schema_), in_layout_(in_schema_),
          out_layout_(schema_), is_dropping_rows_(op.rows_dropped),
          ectx_(executor::make_eval_context(conn, ctx, state)), records_(&state.memory) {
        // The output layout is the input's with names added after it (as inference builds it) and the pattern
        // writes none of the input's slots: each input record grows into its output record in place, so a record
        // costs the slots this clause adds rather than every slot of the clauses below, and the values see the
        // input's columns beside what the elements before made.
        const std::vector<SlotId> created = pattern_.created_slots(schema_);
        const bool is_extended = schema_.starts_with(in_schema_) &&
                                 std::all_of(created.begin(), created.end(),
                                             [this](SlotId slot) { return slot >= in_schema_.size(); });
        if (!is_extended) throw InternalError("internal error: the records of CREATE do not extend its input's");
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
            in.resize(schema_.size());
            QM_TRY(pattern_.run(conn_, out_layout_, ectx_, in, bound, edges));
            // Nothing reads the records where they are dropped.
            if (!is_dropping_rows_) {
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

OperatorPtr build_create(Connection& conn, const ir::LogicalOp& op, OperatorPtr input, RecordSchema schema,
                         const executor::ExecContext& ctx, executor::QueryState& state) {
    if (const auto* create = op.get_if<ir::Create>()) {
        return std::make_unique<Create>(conn, *create, std::move(input), std::move(schema), ctx, state);
    }
    if (const auto* index = op.get_if<ir::CreateIndex>()) {
        return std::make_unique<WriteOnce>(std::move(schema), [&conn, index] {
            return storage::index::create_composite_index(conn, index->label, index->properties);
        });
    }
    if (const auto* index = op.get_if<ir::DropIndex>()) {
        return std::make_unique<WriteOnce>(std::move(schema), [&conn, index] {
            return storage::index::drop_composite_index(conn, index->label, index->properties);
        });
    }
    throw InternalError("internal error: build_create called on `" + std::string(op.op_name()) + "`");
}

}  // namespace quillmere::cypher::executor::writes
