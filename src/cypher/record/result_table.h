// ResultTable: what a statement returns to its caller. The column names are held once; the rows' values lie in
// one flat vector, row after row, each row in column order. Made straight from the engine's root records, read by
// the embedding layers (the database handle, transactions, the Python binding) row by row.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/value.h"

namespace quillmere::cypher::record {

class ResultTable {
  public:
    // No columns and no rows: the result of a statement that returns nothing (a write without RETURN).
    ResultTable() = default;
    // No rows yet, under `columns` (distinct names, in the order the caller sees them).
    explicit ResultTable(std::vector<std::string> columns) : columns_(std::move(columns)) {}

    // The column names in column order.
    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t column_count() const { return columns_.size(); }
    // The number of rows.
    std::size_t size() const { return row_count_; }
    bool empty() const { return row_count_ == 0; }

    // The values of row `index`, one per column in column order; valid until the table is next changed. An index
    // past the last row is a programming error (InternalError).
    std::span<const types::Value> row(std::size_t index) const;

    // The position of column `name`, or nothing. Searches the names in order: for callers that look a name up
    // once, never per row.
    std::optional<std::size_t> column_index(std::string_view name) const;

    // Appends a row taking the first column_count() values of `values` (moved out; the rest are left as they
    // were). Fewer values than columns is a programming error (InternalError); the table is then unchanged.
    void append_row(std::span<types::Value> values);
    // Room for `rows` rows in all without reallocating.
    void reserve(std::size_t rows) { values_.reserve(rows * columns_.size()); }

    // The same column names in the same order and the same rows in the same order, values equal under
    // types::Value equality.
    friend bool operator==(const ResultTable& a, const ResultTable& b) = default;

  private:
    std::vector<std::string> columns_;
    std::vector<types::Value> values_;  // row_count_ * columns_.size() values, row after row
    std::size_t row_count_ = 0;         // kept apart: a table without columns still counts its rows
};

}  // namespace quillmere::cypher::record
