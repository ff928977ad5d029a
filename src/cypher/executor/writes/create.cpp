// CREATE and the index statements on slot records: CREATE alone and the index statements run once, at the first
// pull; CREATE after other clauses is MatchCreate (match_create.h).
#include "cypher/executor/writes/create.h"

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/writes/create_pattern.h"
#include "cypher/executor/writes/match_create.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_rows.h"
#include "storage/index/index.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::writes {

namespace {

using record::Record;
using record::VariableLayout;
using record::RecordSchema;
using record::SlotId;
using storage::sqlite::Connection;
using types::Value;

// A write without input: it runs at the first pull (again after each rewind) and gives the records it makes.
class WriteOnce final : public Operator {
  public:
    // Makes the records, given the operator's schema.
    using Run = std::function<Result<std::vector<Record>>(const RecordSchema&)>;
    WriteOnce(RecordSchema schema, Run run) : schema_(std::move(schema)), run_(std::move(run)) {}

    RowStep next() override {
        if (!is_done_) {
            is_done_ = true;
            QM_ASSIGN_OR_RETURN(records_, run_(schema_));
        }
        if (next_ == records_.size()) return std::optional<Record>();
        return std::optional<Record>(std::move(records_[next_++]));
    }

    const RecordSchema& schema() const override { return schema_; }

    void rewind() override {
        is_done_ = false;
        records_.clear();
        next_ = 0;
    }

  private:
    RecordSchema schema_;
    Run run_;
    bool is_done_ = false;
    std::vector<Record> records_;
    std::size_t next_ = 0;
};

// CREATE as the first clause: one record, the pattern's entries `ops` (pointers to them) evaluated on it as it grows.
template <class Ops>
Result<std::vector<Record>> create_alone(Connection& conn, const Ops& ops, const RecordSchema& schema,
                                         const executor::ExecContext& ctx, executor::QueryState& state) {
    const CreatePattern pattern(ops, schema, nullptr);
    const WriteLayout out_layout(schema);
    eval::EvalContext ectx = executor::make_eval_context(conn, ctx, state);
    std::vector<BoundNode> bound(pattern.variable_count());
    Record out = schema.fresh_record();
    QM_TRY(pattern.run(conn, nullptr, out_layout, ectx, out, bound, /*skip_bound=*/false, /*held=*/nullptr));
    out_layout.fill_entities(out);
    std::vector<Record> records;
    records.push_back(std::move(out));
    return records;
}

}  // namespace


OperatorPtr build_create(Connection& conn, const ir::LogicalOp& op, OperatorPtr input, RecordSchema schema,
                         const executor::ExecContext& ctx, executor::QueryState& state) {
    switch (op.kind()) {
        case ir::OpKind::CreateNode: {
            const std::array<const ir::LogicalOp*, 1> ops{&op};
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, ops, &ctx,
                                                                           &state](const RecordSchema& own) {
                return create_alone(conn, ops, own, ctx, state);
            });
        }
        case ir::OpKind::CreateSequence: {
            const std::span<const ir::OpPtr> ops = op.get_if<ir::CreateSequence>()->ops;
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, ops, &ctx,
                                                                           &state](const RecordSchema& own) {
                return create_alone(conn, ops, own, ctx, state);
            });
        }
        case ir::OpKind::MatchCreate:
            return build_match_create(conn, *op.get_if<ir::MatchCreate>(), std::move(input), std::move(schema), ctx,
                                      state);
        case ir::OpKind::CreateIndex: {
            const auto& index = *op.get_if<ir::CreateIndex>();
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, &index](const RecordSchema&) -> Result<std::vector<Record>> {
                QM_TRY(storage::index::create_composite_index(conn, index.label, index.properties));
                return std::vector<Record>{};
            });
        }
        case ir::OpKind::DropIndex: {
            const auto& index = *op.get_if<ir::DropIndex>();
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, &index](const RecordSchema&) -> Result<std::vector<Record>> {
                QM_TRY(storage::index::drop_composite_index(conn, index.label, index.properties));
                return std::vector<Record>{};
            });
        }
        default:
            throw InternalError("internal error: build_create called on `" + std::string(op.op_name()) + "`");
    }
}

}  // namespace quillmere::cypher::executor::writes
