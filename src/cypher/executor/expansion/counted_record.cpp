// The records the counting operators give (counted_record.h).
#include "cypher/executor/expansion/counted_record.h"

#include <limits>
#include <utility>

#include "cypher/eval/column_name.h"

namespace quillmere::cypher::executor::expansion {

types::GraphError count_overflow() {
    return types::GraphError::limit_exceeded("rows counted", std::numeric_limits<std::uint64_t>::max(),
                                             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

CountedRecord::CountedRecord(const record::RecordSchema& out, const ir::Aggregate& aggregate) : out_(&out) {
    for (const ast::Expr& key : aggregate.group_keys) {
        key_slots_.push_back(out.find(eval::column_name::expr_to_column_name(key)));
    }
    for (const ir::AggregateExpr& each : aggregate.aggregates) aggregate_slots_.push_back(out.find(ir::agg_col_name(each)));
}

Result<record::Record> CountedRecord::make(std::span<types::Value> keys, std::uint64_t rows) const {
    if (rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return count_overflow();
    record::Record record = out_->fresh_record();
    for (std::size_t at = 0; at < key_slots_.size() && at < keys.size(); ++at) {
        if (key_slots_[at]) record[*key_slots_[at]] = std::move(keys[at]);
    }
    for (const std::optional<record::SlotId>& slot : aggregate_slots_) {
        if (slot) record[*slot] = types::Value(static_cast<std::int64_t>(rows));
    }
    return record;
}

}  // namespace quillmere::cypher::executor::expansion
