// FullTextCount (fulltext_count.h).
#include "cypher/executor/sources/fulltext_count.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "cypher/executor/sources/id_and_fulltext_lookup.h"

namespace quillmere::cypher::executor::sources {

namespace {

using record::Record;
using record::RecordSchema;

class FullTextCount final : public Operator {
  public:
    FullTextCount(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup, const ir::Aggregate& aggregate,
                  RecordSchema lookup_schema, const record::VariableLayouts& lookup_layouts, RecordSchema out,
                  const executor::ExecContext& ctx, executor::QueryState& state, types::MemoryBudget* budget)
        : conn_(conn), lookup_(lookup), aggregate_(aggregate), lookup_schema_(std::move(lookup_schema)),
          lookup_layouts_(lookup_layouts), out_(std::move(out)), ctx_(ctx), state_(state), budget_(budget) {}

    RowStep next() override {
        if (is_done_) return std::optional<Record>();
        is_done_ = true;
        QM_ASSIGN_OR_RETURN(const std::uint64_t count, count_fulltext_lookup(conn_, lookup_, lookup_schema_,
                                                                             lookup_layouts_, ctx_, state_, budget_));
        Record record = out_.fresh_record();
        for (const ir::AggregateExpr& each : aggregate_.aggregates) {
            if (const std::optional<record::SlotId> slot = out_.find(ir::agg_col_name(each))) {
                record[*slot] = types::Value(static_cast<std::int64_t>(count));
            }
        }
        return std::optional<Record>(std::move(record));
    }
    const RecordSchema& schema() const override { return out_; }
    void rewind() override { is_done_ = false; }

  private:
    storage::sqlite::Connection& conn_;
    const ir::FullTextLookup& lookup_;
    const ir::Aggregate& aggregate_;
    RecordSchema lookup_schema_;
    const record::VariableLayouts& lookup_layouts_;
    RecordSchema out_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    types::MemoryBudget* budget_;
    bool is_done_ = false;
};

}  // namespace

OperatorPtr make_fulltext_count(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                const ir::Aggregate& aggregate, RecordSchema lookup_schema,
                                const record::VariableLayouts& lookup_layouts, RecordSchema out,
                                const executor::ExecContext& ctx, executor::QueryState& state,
                                types::MemoryBudget* budget) {
    return std::make_unique<FullTextCount>(conn, lookup, aggregate, std::move(lookup_schema), lookup_layouts,
                                           std::move(out), ctx, state, budget);
}

}  // namespace quillmere::cypher::executor::sources
