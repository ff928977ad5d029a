// What the counting operators give: a record per group holding the group's key values and its count in every
// aggregate column (each aggregate counts rows). And how they read the nodes they count: each node's row once,
// in id order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/error.h"
#include "types/memory_budget.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

// The error of a count past the largest integer value.
types::GraphError count_overflow();

class CountedRecord {
  public:
    // Records of `out` (borrowed) for the keys and aggregates of `aggregate`.
    CountedRecord(const record::RecordSchema& out, const ir::Aggregate& aggregate);

    // A record holding `keys` (moved out, one per group key) and `rows` in every aggregate column; the
    // count_overflow error where `rows` passes the largest integer value.
    Result<record::Record> make(std::span<types::Value> keys, std::uint64_t rows) const;

  private:
    const record::RecordSchema* out_;
    std::vector<std::optional<record::SlotId>> key_slots_;
    std::vector<std::optional<record::SlotId>> aggregate_slots_;
};

// The records `record_at(at)` makes (a Result<record::Record>) for each group `at` below `count`, in the order of
// the groups' first rows among the rows counted: `first_at(at)`, of any ordered type, the same for no two groups.
// Sorted as places beside positions, so the sort moves no record; the places are charged to `held`.
template <class FirstAt, class RecordAt>
Result<std::vector<record::Record>> in_first_row_order(std::size_t count, FirstAt&& first_at, RecordAt&& record_at,
                                                       types::HeldMemory& held) {
    using Place = std::pair<std::decay_t<decltype(first_at(std::size_t{0}))>, std::size_t>;
    QM_TRY(held.grow(count * sizeof(Place)));
    std::vector<Place> order;
    order.reserve(count);
    for (std::size_t at = 0; at < count; ++at) order.emplace_back(first_at(at), at);
    std::sort(order.begin(), order.end());
    std::vector<record::Record> out;
    out.reserve(count);
    for (const auto& [first, at] : order) {
        QM_ASSIGN_OR_RETURN(record::Record record, record_at(at));
        out.push_back(std::move(record));
    }
    return out;
}

// A counting operator: every record of `out` is made by count() at the first pull and handed out one per pull.
// A rewind forgets the records, frees the memory held and drops what forget() names, so the next pull counts
// afresh.
class CountingOperator : public Operator {
  public:
    // Records of `out` for the keys and aggregates of `aggregate` (borrowed); the memory held is charged to
    // `budget` (null: counted nowhere).
    CountingOperator(record::RecordSchema out, const ir::Aggregate& aggregate, types::MemoryBudget* budget)
        : out_(std::move(out)), records_(out_, aggregate), held_(budget) {}

    RowStep next() final {
        if (!made_) {
            QM_ASSIGN_OR_RETURN(std::vector<record::Record> made, count());
            made_ = std::move(made);
        }
        return yield_next(*made_, next_);
    }
    const record::RecordSchema& schema() const final { return out_; }
    void rewind() final {
        made_.reset();
        next_ = 0;
        forget();
        held_.reset();
    }

  protected:
    // Every record, in the order handed out; an error fails the pull.
    virtual Result<std::vector<record::Record>> count() = 0;
    // Drops what the operator keeps of the store or its input beyond the records (by default nothing).
    virtual void forget() {}

    record::RecordSchema out_;
    CountedRecord records_;  // of out_
    types::HeldMemory held_;

  private:
    std::optional<std::vector<record::Record>> made_;
    std::size_t next_ = 0;
};

// The one record whose every aggregate holds the number `count()` gives (a Result<std::uint64_t>). Errors:
// count's, and count_overflow where the number passes the largest integer value.
template <class Count>
class CountedTotal final : public CountingOperator {
  public:
    CountedTotal(record::RecordSchema out, const ir::Aggregate& aggregate, Count count)
        : CountingOperator(std::move(out), aggregate, nullptr), count_(std::move(count)) {}

  private:
    Result<std::vector<record::Record>> count() override {
        QM_ASSIGN_OR_RETURN(const std::uint64_t rows, count_());
        QM_ASSIGN_OR_RETURN(record::Record record, records_.make({}, rows));
        return std::vector<record::Record>{std::move(record)};
    }

    Count count_;
};

// A CountedTotal over `out`, counted at the first pull; a rewind counts again at the next.
template <class Count>
OperatorPtr make_counted_total(record::RecordSchema out, const ir::Aggregate& aggregate, Count count) {
    return std::make_unique<CountedTotal<Count>>(std::move(out), aggregate, std::move(count));
}

// Called with each wanted node's position and its stored record (a view valid during the call), none when it has
// no row.
using NodeRowVisit = std::function<Status(std::size_t position, std::optional<std::span<const std::uint8_t>> row)>;

// Visits the stored records of `ids` (ascending, each once) in order: by one range over the node table from the
// first to the last when they are dense enough, else one read each. Errors: storage reads, an interrupt (polled
// through `conn`), and the first error `visit` returns, which ends the pass.
[[nodiscard]] Status visit_node_rows(storage::sqlite::Connection& conn, std::span<const std::uint64_t> ids,
                                     const NodeRowVisit& visit);

// The same for readers of the labels alone: each wanted node's label column (its labels joined by ':'), none when it
// has no row, the records not read.
using LabelColumnVisit = std::function<Status(std::size_t position, std::optional<std::string_view> column)>;
[[nodiscard]] Status visit_label_columns(storage::sqlite::Connection& conn, std::span<const std::uint64_t> ids,
                                         const LabelColumnVisit& visit);

// Called with each wanted node's position once it is written into the record (is_found), or with is_found false
// when it has no row (the record then holds nothing of it).
using NodeSlotsVisit = std::function<Status(std::size_t position, bool is_found)>;

// Writes the nodes `ids` (ascending, each once) in order into `record` (emptied first, as wide as the slots'
// schema) through `slots`, as an expansion writes the nodes it reaches (node_cache.h fill_through_kept): from the
// connection's kept nodes where they hold one, their visits noted so that a node met again is kept; else read as
// visit_node_rows reads the records, or, where the slots name no property, as visit_label_columns reads the label
// columns. Errors: those of the reads and the decoder, an interrupt (polled through `conn`), and the first error
// `visit` returns, which ends the pass.
[[nodiscard]] Status visit_node_slots(storage::sqlite::Connection& conn, std::span<const std::uint64_t> ids,
                                      const NodeSlots& slots, record::Record& record, const NodeSlotsVisit& visit);

}  // namespace quillmere::cypher::executor::expansion
