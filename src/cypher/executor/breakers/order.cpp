// The order of ORDER BY over key lists already computed: a bottom-up stable merge sort over positions, which the
// Sort operator runs over the keys of the records it holds.
#include "cypher/executor/breakers/order.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cypher/eval/built_size.h"
#include "cypher/executor/util.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::breakers {

using types::Value;

bool key_less(const Value* a, const Value* b, std::span<const ast::SortItem> items) {
    for (std::size_t index = 0; index < items.size(); ++index) {
        std::weak_ordering order = compare_values_for_sort(a[index], b[index]);
        if (order == 0) continue;
        if (items[index].descending) order = 0 <=> order;
        return order < 0;
    }
    return false;
}

namespace {

// 0..count-1, laid out a few thousand at a time between polls of `conn`'s interrupt: millions of positions take a
// while to fault in.
Result<std::vector<std::size_t>> all_positions(std::size_t count, storage::sqlite::Connection* conn) {
    std::vector<std::size_t> positions;
    positions.reserve(count);
    for (std::size_t position = 0; position < count; ++position) {
        if (conn != nullptr && position % eval::kPollEvery == 0) QM_TRY(conn->poll_interrupt());
        positions.push_back(position);
    }
    return positions;
}

}  // namespace

void KeyMix::add(const Value& key) {
    std::vector<const Value*> pending{&key};
    while (!pending.empty()) {
        const Value& value = *pending.back();
        pending.pop_back();
        if (const types::List* list = value.if_list()) {
            for (const Value& element : *list) pending.push_back(&element);
            continue;
        }
        switch (value.kind()) {
            case Value::Kind::I64: {
                constexpr std::int64_t kExact = std::int64_t{1} << 53;
                const std::int64_t number = *value.if_i64();
                has_number_ = true;
                has_inexact_integer_ = has_inexact_integer_ || number > kExact || number < -kExact;
                break;
            }
            case Value::Kind::F64: has_number_ = has_float_ = true; break;
            case Value::Kind::Date:
            case Value::Kind::LocalTime:
            case Value::Kind::Time:
            case Value::Kind::LocalDateTime:
            case Value::Kind::DateTime:
            case Value::Kind::Duration:
                if (temporal_ && *temporal_ != value.kind()) has_two_temporals_ = true;
                temporal_ = value.kind();
                break;
            default: break;
        }
    }
}

// A stable bottom-up merge sort of positions 0..count-1. Each merge step advances one of two cursors
// bounded by its run's end, whatever the comparison answers, so the result is always a permutation.
Result<std::vector<std::size_t>> sorted_positions(const FlatRows& keys, std::span<const ast::SortItem> items,
                                                  storage::sqlite::Connection* conn) {
    const std::size_t count = keys.size();
    const auto row = [&](std::size_t position) { return keys.row(position).data(); };
    QM_ASSIGN_OR_RETURN(std::vector<std::size_t> order, all_positions(count, conn));
    // Every entry is written before it is read: its start values only lay the array out.
    QM_ASSIGN_OR_RETURN(std::vector<std::size_t> merged, all_positions(count, conn));
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t start = 0; start < count; start += 2 * width) {
            const std::size_t middle = std::min(start + width, count);
            const std::size_t end = std::min(start + 2 * width, count);
            std::size_t left = start;
            std::size_t right = middle;
            std::size_t out = start;
            while (left < middle && right < end) {
                if (conn != nullptr && out % eval::kPollEvery == 0) QM_TRY(conn->poll_interrupt());
                // Take from the right run only when it is strictly smaller: equal keys keep input order.
                if (key_less(row(order[right]), row(order[left]), items)) {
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

}  // namespace quillmere::cypher::executor::breakers
