// A statement's result: column names once, values row after row.
#include "cypher/record/result_table.h"

#include <iterator>
#include <string>
#include <utility>

#include "types/internal_error.h"

namespace quillmere::cypher::record {

// Lays rows end to end in one vector and finds them again by arithmetic: append_row adds a row's
// values at the end, and row slices out one column count's worth. With three columns, row 2 covers
// values 6 to 8.
std::span<const types::Value> ResultTable::row(std::size_t index) const {
    // Tested against row_count_, not the vector's size, because a table without columns has rows
    // but no values.
    if (index >= row_count_) {
        throw InternalError("result row " + std::to_string(index) + " of " + std::to_string(row_count_));
    }
    return std::span<const types::Value>(values_).subspan(index * columns_.size(), columns_.size());
}

std::optional<std::size_t> ResultTable::column_index(std::string_view name) const {
    for (std::size_t position = 0; position < columns_.size(); ++position) {
        if (columns_[position] == name) return position;
    }
    return std::nullopt;
}

void ResultTable::append_row(std::span<types::Value> values) {
    // A short row would shift the start of every later one, since row computes offsets from a
    // fixed width.
    if (values.size() < columns_.size()) {
        throw InternalError("result row of " + std::to_string(values.size()) + " values under " +
                            std::to_string(columns_.size()) + " columns");
    }
    values_.insert(values_.end(), std::make_move_iterator(values.begin()),
                   std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(columns_.size())));
    ++row_count_;
}

}  // namespace quillmere::cypher::record
