// The count of a type's relationships from the connection's facts or the file's counter.
#include "cypher/executor/expansion/count_relationships.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "storage/edge/degrees.h"

namespace quillmere::cypher::executor::expansion {

CountRelationships::CountRelationships(const physical::RelationshipCount& count, record::RecordSchema out,
                                       storage::sqlite::Connection& conn)
    : count_(count), out_(std::move(out)), conn_(conn) {
    for (const ir::AggregateExpr& aggregate : count_.aggregate->aggregates) {
        aggregate_slots_.push_back(out_.find(ir::agg_col_name(aggregate)));
    }
}

RowStep CountRelationships::next() {
    if (is_done_) return std::optional<record::Record>();
    is_done_ = true;
    QM_ASSIGN_OR_RETURN(const std::uint64_t relationships,
                        storage::edge::count_relationships(conn_, count_.hop->rel_types.front()));
    constexpr auto kMaxCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (relationships > kMaxCount) {
        return types::GraphError::limit_exceeded("rows counted", relationships, kMaxCount);
    }
    record::Record record = out_.fresh_record();
    for (const std::optional<record::SlotId>& slot : aggregate_slots_) {
        if (slot) record[*slot] = types::Value(static_cast<std::int64_t>(relationships));
    }
    return std::optional<record::Record>(std::move(record));
}

}  // namespace quillmere::cypher::executor::expansion
