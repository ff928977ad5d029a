// Sort: ORDER BY over the drained input; with a row count wanted it keeps only the first rows (TopN).
#include "cypher/executor/breakers/sort.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/breakers/accumulator.h"
#include "cypher/executor/flat_rows.h"
#include "types/memory_budget.h"
#include "cypher/executor/breakers/order.h"
#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/text.h"

namespace quillmere::cypher::executor::breakers {

namespace {

using record::Record;
using types::Value;

// Keeps the first `count` of `records` in the stable order of their `keys` (one row of keys per record), in that
// order.
Status keep_first(FlatRows& records, FlatRows& keys, std::size_t count, std::span<const ast::SortItem> items,
                  storage::sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(std::vector<std::size_t> order,
                        sorted_positions(keys, items, &conn));
    order.resize(std::min(count, order.size()));
    records.keep(order);
    keys.keep(order);
    return ok_status();
}

}  // namespace

Sort::Sort(OperatorPtr input, std::span<const ast::SortItem> items, const record::VariableLayouts& input_layouts,
           storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state,
           std::optional<std::uint64_t> rows_wanted,
           types::MemoryBudget* budget)
    : input_(std::move(input)), items_(items), conn_(conn), ctx_(ctx), state_(state), rows_wanted_(rows_wanted),
      held_(budget) {
    keys_.reserve(items_.size());
    for (const ast::SortItem& item : items_) keys_.emplace_back(item.expr, input_->schema(), input_layouts);
}

Sort::~Sort() { drop_held(); }

void Sort::drop_held() {
    held_records_.reset();
    types::free_large(held_.reclaimer(), std::move(order_), order_.capacity() * sizeof(std::size_t));
    order_.clear();
    held_.reset();
}

void Sort::rewind() {
    drop_held();
    next_ = 0;
    input_->rewind();
}

RowStep Sort::next() {
    if (!held_records_) {
        eval::EvalContext ectx = executor::make_eval_context(conn_, ctx_, state_);
        // Records and their keys flat, in blocks that never move, rather than two allocations per record.
        FlatRows records(input_->schema().size(), held_.reclaimer());
        FlatRows keys(items_.size(), held_.reclaimer());
        // Held records are thinned to the wanted ones whenever twice as many are held; survivors stay ahead of
        // later records, so the stable sort keeps ties in input order across thinnings. Once thinned, the last
        // survivor bars every later record whose keys do not come strictly before its own: it and the survivors
        // ahead of it would all come first, so the next thinning would drop that record anyway.
        bool is_thinning = rows_wanted_ && *rows_wanted_ <= std::numeric_limits<std::size_t>::max() / 2;
        const std::size_t wanted = is_thinning ? static_cast<std::size_t>(*rows_wanted_) : 0;
        const std::size_t most = std::max<std::size_t>(2 * wanted, 1);
        std::vector<KeyMix> mixes(items_.size());
        bool is_barred = false;  // records holds the wanted ones in order: the last of them bars
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) break;
            Record record_keys;
            record_keys.reserve(items_.size());
            for (std::size_t item = 0; item < items_.size(); ++item) {
                QM_ASSIGN_OR_RETURN(Value key, keys_[item].evaluate(*record, ectx));
                if (is_thinning) {
                    mixes[item].add(key);
                    is_thinning = !mixes[item].is_mixed();
                }
                record_keys.push_back(std::move(key));
            }
            if (is_thinning && is_barred && !key_less(record_keys.data(), keys.row(wanted - 1).data(), items_)) {
                continue;
            }
            QM_TRY(held_.grow_values(*record));
            QM_TRY(held_.grow_values(record_keys));
            keys.push(std::move(record_keys));
            records.push(std::move(*record));
            most_held_ = std::max(most_held_, records.size());
            if (is_thinning && records.size() >= most) {
                QM_TRY(keep_first(records, keys, wanted, items_, conn_));
                is_barred = wanted > 0 && records.size() == wanted;
                // What the dropped records held (payloads they shared with kept ones included) is given back
                // by charging the kept ones afresh.
                held_.reset();
                for (std::size_t at = 0; at < records.size(); ++at) {
                    if (at % eval::kPollEvery == eval::kPollEvery - 1) QM_TRY(conn_.poll_interrupt());
                    QM_TRY(held_.grow_values(records.row(at)));
                    QM_TRY(held_.grow_values(keys.row(at)));
                }
            }
        }
        // The records stay where they are: each pull takes the next in sorted order.
        QM_ASSIGN_OR_RETURN(order_, sorted_positions(keys, items_, &conn_));
        held_records_ = std::move(records);
    }
    if (next_ >= order_.size()) return std::optional<Record>();
    return std::optional<Record>(held_records_->take(order_[next_++]));
}

}  // namespace quillmere::cypher::executor::breakers
