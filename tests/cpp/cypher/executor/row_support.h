// Reading the executor's rows in tests: their column names in order, one column's value, and the whole result as
// text to compare with a recorded one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "cypher/executor/context.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "cypher/record/result_table.h"
#include "types/result.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::executor::testing {

inline std::vector<std::string> names_of(const record::RecordView& row) {
    std::vector<std::string> names;
    row.for_each_field([&names](std::string_view name, const types::Value&) { names.emplace_back(name); });
    return names;
}

// The value under `name`; a missing column fails the test and reads as null.
inline types::Value at(const record::RecordView& row, std::string_view name) {
    const types::Value* value = row.get(name);
    EXPECT_NE(value, nullptr) << "no column " << name;
    return value != nullptr ? *value : types::Value();
}

// An operator of a hand-built plan; a payload the plan refuses fails the test.
inline ir::OpPtr make(ir::LogicalOp::Payload payload) {
    return quillmere::testing::take(ir::LogicalOp::make(std::move(payload)));
}

// The records of one operator's tree, writes included, with their internal columns, copied into rows: what the
// engine's run of that tree gives (run_tree, no row cap). A writing root the planner marked as
// dropping its rows (a statement returns none of them) is run on a copy that keeps them, so they can be read.
// `statement_refs` (null: those of the operator's tree) stand for the references of a statement around it.
inline Result<quillmere::testing::Rows> run_operator(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                                     const ExecContext& ctx,
                                                     const schema_infer::PropertyRefs* statement_refs = nullptr) {
    const ir::OpPtr kept = op.clone();
    std::visit(
        [](auto& payload) {
            if constexpr (requires { payload.rows_dropped; }) payload.rows_dropped = false;
        },
        kept->payload());
    QueryState state(ctx);
    state.statement_refs = statement_refs;
    return quillmere::testing::copied_rows(run_tree(conn, *kept, ctx, state));
}

// A result as text: one line per row, "name=<debug text>" per column in column order joined by ", ", each line
// ended by "\n" (nothing for no rows); a failure as "error <kind>: <message>".
inline std::string rows_text(const Result<std::vector<quillmere::testing::Row>>& rows) {
    if (!rows.ok()) {
        return "error " + std::string(types::name_of(rows.error().kind())) + ": " + rows.error().message();
    }
    std::string text;
    for (const quillmere::testing::Row& row : *rows) {
        bool is_first = true;
        for (const auto& [name, value] : row.fields()) {
            if (!is_first) text += ", ";
            is_first = false;
            text += name;
            text += '=';
            types::append_debug(value, text);
        }
        text += '\n';
    }
    return text;
}

// The same text of a statement's result table.
inline std::string rows_text(const Result<record::ResultTable>& table) {
    if (!table.ok()) {
        return "error " + std::string(types::name_of(table.error().kind())) + ": " + table.error().message();
    }
    std::string text;
    for (std::size_t row = 0; row < table->size(); ++row) {
        const std::span<const types::Value> values = table->row(row);
        for (std::size_t column = 0; column < values.size(); ++column) {
            if (column != 0) text += ", ";
            text += table->columns()[column];
            text += '=';
            types::append_debug(values[column], text);
        }
        text += '\n';
    }
    return text;
}

}  // namespace quillmere::cypher::executor::testing
