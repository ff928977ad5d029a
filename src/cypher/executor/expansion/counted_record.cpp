// The records the counting operators give and the node rows they read (counted_record.h).
#include "cypher/executor/expansion/counted_record.h"

#include <limits>
#include <utility>

#include "cypher/eval/column_name.h"
#include "cypher/executor/node_cache.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/kv/node_rows.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::expansion {

// Turns group counts into output records and walks nodes in id order for the operators that count
// them. A count travels unsigned and becomes a signed value only in make, which answers one too
// large with the error below. The visit functions share a plan: they weigh the spread of the ids
// against their number, then either read id by id or pass over one range and merge it with the
// ids, so an id without a row still gets its visit. All of them need ids ascending and distinct,
// since the spread is last minus first and the merge only moves forward.
types::GraphError count_overflow() {
    return types::GraphError::limit_exceeded("rows counted", std::numeric_limits<std::uint64_t>::max(),
                                             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Resolves each column name to its slot once, so make does no lookups per group. A column the
// schema lacks keeps an empty slot, and make skips it.
CountedRecord::CountedRecord(const record::RecordSchema& out, const ir::Aggregate& aggregate) : out_(&out) {
    for (const ast::Expr& key : aggregate.group_keys) {
        key_slots_.push_back(out.find(eval::column_name::expr_to_column_name(key)));
    }
    for (const ir::AggregateExpr& each : aggregate.aggregates) aggregate_slots_.push_back(out.find(ir::agg_col_name(each)));
}

Result<record::Record> CountedRecord::make(std::span<types::Value> keys, std::uint64_t rows) const {
    // Checked before the cast below, which would otherwise turn a count of 2^63 into a negative
    // value.
    if (rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return count_overflow();
    record::Record record = out_->fresh_record();
    // Stops at the shorter of the two lists: a total passes no keys, so its key columns stay as
    // fresh_record left them.
    for (std::size_t at = 0; at < key_slots_.size() && at < keys.size(); ++at) {
        if (key_slots_[at]) record[*key_slots_[at]] = std::move(keys[at]);
    }
    for (const std::optional<record::SlotId>& slot : aggregate_slots_) {
        if (slot) record[*slot] = types::Value(static_cast<std::int64_t>(rows));
    }
    return record;
}

namespace {

using Bytes = std::span<const std::uint8_t>;

// Node rows wanted per row a range over them passes, at or above which one range reads them all: a point read
// costs about as much as this many rows of a forward pass.
constexpr std::uint64_t kRangeFactor = 8;

}  // namespace

Status visit_node_rows(storage::sqlite::Connection& conn, std::span<const std::uint64_t> ids,
                       const NodeRowVisit& visit) {
    if (ids.empty()) return ok_status();
    const auto visit_polled = [&](std::size_t position, std::optional<Bytes> row) -> Status {
        // Polls at positions 0, 1024, 2048 and so on, counting wanted ids rather than rows the
        // range passes.
        if ((position & 1023) == 0) QM_TRY(conn.poll_interrupt());
        return visit(position, row);
    };
    const std::uint64_t span = ids.back() - ids.front();
    // Ids 10, 20 and 100 spread over 90, and 90 / 8 = 11 is at least 3, so each is read alone; ids
    // 1 to 100 give 99 / 8 = 12, below 100, so one range serves. A single id has spread 0 and also
    // takes the range.
    if (span / kRangeFactor >= ids.size()) {
        for (std::size_t position = 0; position < ids.size(); ++position) {
            const storage::kv::Be64 key = storage::kv::encode_be64(ids[position]);
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                                storage::kv::get_in_place(conn, storage::kv::FixedTable::Nodes, key));
            QM_TRY(visit_polled(position, row ? std::optional<Bytes>(row->bytes) : std::nullopt));
        }
        return ok_status();
    }
    const storage::kv::Be64 from = storage::kv::encode_be64(ids.front());
    std::optional<storage::kv::Be64> to;
    // The upper bound is exclusive, hence the + 1; for the largest id that would wrap to 0, so the
    // range is left open instead.
    if (ids.back() != std::numeric_limits<std::uint64_t>::max()) to = storage::kv::encode_be64(ids.back() + 1);
    std::optional<Bytes> bound;
    // A view into `to`, which must stay alive and unchanged until the range has been read.
    if (to) bound = Bytes(*to);
    std::size_t position = 0;
    Status failed = ok_status();
    QM_TRY(storage::kv::visit_range_rows(conn, storage::kv::FixedTable::Nodes, from, bound,
                                         [&](Bytes key, Bytes value) {
                                             const std::optional<std::uint64_t> id =
                                                 storage::kv::decode_be64_exact(key);
                                             if (!id) return true;
                                             // Wanted ids below this row's id were passed without
                                             // a match, so they have no row. With ids 3, 5, 8 and
                                             // rows 4, 5, 6, row 4 reports 3 as missing, row 5
                                             // matches, and 8 is left for the loop after the
                                             // range.
                                             while (position < ids.size() && ids[position] < *id) {
                                                 failed = visit_polled(position++, std::nullopt);
                                                 if (!failed.ok()) return false;
                                             }
                                             if (position < ids.size() && ids[position] == *id) {
                                                 failed = visit_polled(position++, value);
                                             }
                                             return failed.ok();
                                         }));
    // The range callback can only say stop, so the visit's own error is carried out in `failed`.
    // It must be returned before the remaining ids are reported, or visits would go on after an
    // error.
    QM_TRY(failed);
    while (position < ids.size()) QM_TRY(visit_polled(position++, std::nullopt));
    return ok_status();
}

// The same choice and merge as visit_node_rows, but this range's callback returns a Status, so a
// visit's error needs no variable beside it.
Status visit_label_columns(storage::sqlite::Connection& conn, std::span<const std::uint64_t> ids,
                           const LabelColumnVisit& visit) {
    if (ids.empty()) return ok_status();
    const auto visit_polled = [&](std::size_t position, std::optional<std::string_view> column) -> Status {
        if ((position & 1023) == 0) QM_TRY(conn.poll_interrupt());
        return visit(position, column);
    };
    const std::uint64_t span = ids.back() - ids.front();
    if (span / kRangeFactor >= ids.size()) {
        storage::node::LabelColumnReader columns(conn);
        for (std::size_t position = 0; position < ids.size(); ++position) {
            QM_ASSIGN_OR_RETURN(const std::optional<std::string> column, columns.read(types::NodeId(ids[position])));
            QM_TRY(visit_polled(position, column ? std::optional<std::string_view>(*column) : std::nullopt));
        }
        return ok_status();
    }
    std::optional<types::NodeId> to;
    if (ids.back() != std::numeric_limits<std::uint64_t>::max()) to = types::NodeId(ids.back() + 1);
    std::size_t position = 0;
    QM_TRY(storage::node::visit_label_columns(
        conn, types::NodeId(ids.front()), to, [&](types::NodeId id, std::string_view column) -> Status {
            while (position < ids.size() && ids[position] < id.value) QM_TRY(visit_polled(position++, std::nullopt));
            if (position < ids.size() && ids[position] == id.value) QM_TRY(visit_polled(position++, column));
            return ok_status();
        }));
    while (position < ids.size()) QM_TRY(visit_polled(position++, std::nullopt));
    return ok_status();
}

Status visit_node_slots(storage::sqlite::Connection& conn, std::span<const std::uint64_t> ids, const NodeSlots& slots,
                        record::Record& record, const NodeSlotsVisit& visit) {
    if (ids.empty()) return ok_status();
    storage::kv::NodeRows* rows = storage::kv::NodeRows::current(conn);
    const std::uint64_t span = ids.back() - ids.front();
    // The same test as in the two visitors above, so when they are called below with these ids
    // they always take their range branch.
    if (span / kRangeFactor >= ids.size()) {
        storage::node::LabelColumnReader labels(conn);
        for (std::size_t position = 0; position < ids.size(); ++position) {
            if ((position & 1023) == 0) QM_TRY(conn.poll_interrupt());
            // One record serves every node, so the previous node's values are cleared before the
            // next is written.
            std::fill(record.begin(), record.end(), types::Value());
            QM_ASSIGN_OR_RETURN(const bool is_found,
                                fill_through_kept(conn, rows, labels, slots, types::NodeId(ids[position]), record));
            QM_TRY(visit(position, is_found));
        }
        return ok_status();
    }
    if (!slots.names_properties()) {
        // A range of label columns holds no record to keep: a node kept is written from what is kept, the others
        // from their columns, their visits noted.
        return visit_label_columns(conn, ids, [&](std::size_t position, std::optional<std::string_view> column) {
            const types::NodeId id(ids[position]);
            // Looked up before the column is tested, so the visit is noted even for an id without
            // a row.
            const storage::kv::NodeVisit seen = rows != nullptr ? rows->visit(id.value) : storage::kv::NodeVisit{};
            // Reported before the record is cleared, so a visitor must check is_found before
            // reading the record.
            if (seen.kept == nullptr && !column) return visit(position, false);
            std::fill(record.begin(), record.end(), types::Value());
            if (seen.kept != nullptr) {
                slots.fill_from_node(*seen.kept, record);
            } else {
                slots.fill_from_label_column(id, *column, record);
            }
            return visit(position, true);
        });
    }
    // Reached when the slots name a property, which a label column cannot supply, so the whole
    // stored record is read.
    return visit_node_rows(conn, ids, [&](std::size_t position, std::optional<Bytes> row) -> Status {
        std::fill(record.begin(), record.end(), types::Value());
        QM_ASSIGN_OR_RETURN(const bool is_found,
                            fill_row_through_kept(rows, slots, types::NodeId(ids[position]), row, record));
        return visit(position, is_found);
    });
}

}  // namespace quillmere::cypher::executor::expansion
