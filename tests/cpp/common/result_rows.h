// Reading a statement's result table in tests by column name: one row of the table seen as the evaluator sees a
// row (RecordView), so a test can ask for a column's value, list the row's columns or rebuild an entity from it;
// or the whole table copied into rows a test owns, which a test also builds by hand to evaluate against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/record_view.h"
#include "cypher/record/result_table.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::testing {

// Row `index` of a table. Borrows the table, which must outlive the row (a temporary table is refused).
class ResultRow final : public cypher::record::RecordView {
  public:
    ResultRow(const cypher::record::ResultTable& table, std::size_t index) : table_(&table), index_(index) {}
    ResultRow(const cypher::record::ResultTable&& table, std::size_t index) = delete;

    // The value of column `name`, or nullptr when the table has no such column.
    const types::Value* get(std::string_view name) const override {
        const std::optional<std::size_t> column = table_->column_index(name);
        return column ? &table_->row(index_)[*column] : nullptr;
    }
    void for_each_field(cypher::record::FieldVisitor visit) const override {
        const auto values = table_->row(index_);
        for (std::size_t column = 0; column < values.size(); ++column) visit(table_->columns()[column], values[column]);
    }
    // Every (column name, value) in column order.
    std::vector<std::pair<std::string, types::Value>> fields() const {
        std::vector<std::pair<std::string, types::Value>> out;
        for_each_field([&out](std::string_view name, const types::Value& value) { out.emplace_back(name, value); });
        return out;
    }
    std::size_t size() const { return table_->column_count(); }

  private:
    const cypher::record::ResultTable* table_;
    std::size_t index_;
};

// Every row of `table` in order (a temporary table is refused: the rows borrow it).
inline std::vector<ResultRow> rows_of(const cypher::record::ResultTable& table) {
    std::vector<ResultRow> rows;
    rows.reserve(table.size());
    for (std::size_t index = 0; index < table.size(); ++index) rows.emplace_back(table, index);
    return rows;
}
std::vector<ResultRow> rows_of(const cypher::record::ResultTable&& table) = delete;

// The value at (row, column name); a missing row or column fails the test and reads as null.
inline types::Value value_at(const cypher::record::ResultTable& table, std::size_t row, std::string_view column) {
    if (row >= table.size()) {
        ADD_FAILURE() << "no row " << row << " in " << table.size();
        return types::Value();
    }
    const types::Value* value = ResultRow(table, row).get(column);
    EXPECT_NE(value, nullptr) << "no column " << column;
    return value != nullptr ? *value : types::Value();
}

// A row a test owns: (name, value) in column order, as a statement returns it or as a test builds it.
class Row final : public cypher::record::RecordView {
  public:
    using Field = std::pair<std::string, types::Value>;

    Row() = default;
    Row(std::initializer_list<Field> fields) {
        for (const Field& field : fields) set(field.first, field.second);
    }

    // Replaces the value of an existing column in place, or appends a new column at the end.
    void set(std::string_view name, types::Value value) {
        const auto at = std::find_if(fields_.begin(), fields_.end(), [name](const Field& f) { return f.first == name; });
        if (at != fields_.end()) {
            at->second = std::move(value);
        } else {
            fields_.emplace_back(std::string(name), std::move(value));
        }
    }
    const types::Value* get(std::string_view name) const override {
        const auto at = std::find_if(fields_.begin(), fields_.end(), [name](const Field& f) { return f.first == name; });
        return at != fields_.end() ? &at->second : nullptr;
    }
    void for_each_field(cypher::record::FieldVisitor visit) const override {
        for (const auto& [name, value] : fields_) visit(name, value);
    }
    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

    // The same columns with equal values (types::Value equality); column order is ignored.
    friend bool operator==(const Row& a, const Row& b) {
        if (a.size() != b.size()) return false;
        return std::all_of(a.fields_.begin(), a.fields_.end(), [&b](const Field& field) {
            const types::Value* other = b.get(field.first);
            return other != nullptr && *other == field.second;
        });
    }

  private:
    std::vector<Field> fields_;
};
using Rows = std::vector<Row>;

// A statement's result table copied into rows, for tests that read rows of several results alike.
inline Rows copied_rows(const cypher::record::ResultTable& table) {
    Rows rows(table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
        const std::span<const types::Value> values = table.row(row);
        for (std::size_t column = 0; column < values.size(); ++column) {
            rows[row].set(table.columns()[column], values[column]);
        }
    }
    return rows;
}
inline Result<Rows> copied_rows(Result<cypher::record::ResultTable> table) {
    if (!table.ok()) return std::move(table).error();
    return copied_rows(*table);
}

}  // namespace quillmere::testing
