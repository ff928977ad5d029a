// Sorting and thinning rows already produced (the correlated executor's ORDER BY and DISTINCT). Sorting computes every row's keys once and runs a bottom-up stable merge sort over row
// positions; Distinct buckets rows by a hash of their pairs in name order and confirms with row equality.
#include "cypher/executor/order.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"

namespace quillmere::cypher::executor::aggregate {

namespace {

using types::Value;

// The first key that differs decides, reversed for a descending item.
bool key_less(const std::vector<Value>& a, const std::vector<Value>& b, std::span<const ast::SortItem> items) {
    for (std::size_t index = 0; index < items.size(); ++index) {
        std::weak_ordering order = util::compare_values_for_sort(a[index], b[index]);
        if (order == 0) continue;
        if (items[index].descending) order = 0 <=> order;
        return order < 0;
    }
    return false;
}

}  // namespace

// A stable bottom-up merge sort of positions 0..keys.size()-1. Each merge step advances one of two cursors
// bounded by its run's end, whatever the comparison answers, so the result is always a permutation.
std::vector<std::size_t> sorted_positions(const std::vector<std::vector<Value>>& keys,
                                          std::span<const ast::SortItem> items) {
    const std::size_t count = keys.size();
    std::vector<std::size_t> order(count);
    for (std::size_t position = 0; position < count; ++position) order[position] = position;
    std::vector<std::size_t> merged(count);
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t start = 0; start < count; start += 2 * width) {
            const std::size_t middle = std::min(start + width, count);
            const std::size_t end = std::min(start + 2 * width, count);
            std::size_t left = start;
            std::size_t right = middle;
            std::size_t out = start;
            while (left < middle && right < end) {
                // Take from the right run only when it is strictly smaller: equal keys keep input order.
                if (key_less(keys[order[right]], keys[order[left]], items)) {
                    merged[out++] = order[right++];
                } else {
                    merged[out++] = order[left++];
                }
            }
            while (left < middle) merged[out++] = order[left++];
            while (right < end) merged[out++] = order[right++];
        }
        order.swap(merged);
        if (width > count / 2) break;  // the next doubling would pass the row count
    }
    return order;
}

Result<Rows> sort_rows(storage::sqlite::Connection& conn, Rows rows, std::span<const ast::SortItem> items,
                       const record::NamedRecord* outer, const ExecContext& ctx) {
    // A lone row is still evaluated: its key's error is the query's, as for any other row.
    if (items.empty()) return rows;

    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    std::vector<std::vector<Value>> keys;
    keys.reserve(rows.size());
    for (const record::NamedRecord& row : rows) {
        std::optional<record::NamedRecord> with_outer;
        if (outer != nullptr) with_outer = util::with_missing_entries(row, *outer);
        const record::NamedRecord& key_row = with_outer ? *with_outer : row;
        std::vector<Value> row_keys;
        row_keys.reserve(items.size());
        for (const ast::SortItem& item : items) {
            QM_ASSIGN_OR_RETURN(Value key, eval::eval_expr(item.expr, key_row, ectx));
            row_keys.push_back(std::move(key));
        }
        keys.push_back(std::move(row_keys));
    }

    const std::vector<std::size_t> order = sorted_positions(keys, items);
    Rows sorted;
    sorted.reserve(rows.size());
    for (std::size_t position : order) sorted.push_back(std::move(rows[position]));
    return sorted;
}

Rows distinct_rows(Rows rows) {
    Rows kept;
    std::unordered_multimap<std::uint64_t, std::size_t> kept_by_hash;
    kept_by_hash.reserve(rows.size());
    for (record::NamedRecord& row : rows) {
        const std::uint64_t hash = util::row_hash(row);
        bool seen = false;
        for (auto [at, end] = kept_by_hash.equal_range(hash); at != end && !seen; ++at) {
            seen = util::same_row(kept[at->second], row);
        }
        if (seen) continue;
        kept_by_hash.emplace(hash, kept.size());
        kept.push_back(std::move(row));
    }
    return kept;
}

}  // namespace quillmere::cypher::executor::aggregate
