// The operators that order or thin out rows: Sort (ORDER BY) and Distinct (RETURN DISTINCT, WITH DISTINCT).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "cypher/ast/clause.h"
#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::aggregate {

// The rows of `input` ordered by `items`: each row's keys are evaluated once, in item order, against the row
// (with the thread's current parameters); a key that fails to evaluate fails the sort. Keys compare with
// util::compare_values_for_sort, reversed for a descending item; rows whose keys all compare equal keep their
// input order. The sort's loops are bounded by row positions, never by what the comparison answers, so keys
// that do not form a strict weak order (numbers mixed with temporal values, rand()) still give a permutation of
// the rows. Fails with the error of `input` or of the first key that fails, unchanged; no row cap is checked.
[[nodiscard]] Result<Rows> exec_sort(storage::sqlite::Connection& conn, const ir::LogicalOp& input,
                                     std::span<const ast::SortItem> items, const ExecContext& ctx);

// The positions 0..keys.size()-1 in ORDER BY order of their key lists (one value per item): compared key by key
// with util::compare_values_for_sort, reversed for a descending item; equal key lists keep their input order.
// A stable bottom-up merge sort whose loops are bounded by positions alone, so any comparison answers give a
// permutation.
std::vector<std::size_t> sorted_positions(const std::vector<std::vector<types::Value>>& keys,
                                          std::span<const ast::SortItem> items);

// The same order over rows already produced (a correlated sort): each row's keys are evaluated against the row
// followed by the entries of `outer` (when given) that it lacks; the rows themselves are returned unchanged.
// Fails with the error of the first key that fails.
[[nodiscard]] Result<Rows> sort_rows(storage::sqlite::Connection& conn, Rows rows,
                                     std::span<const ast::SortItem> items, const record::NamedRecord* outer);

// The rows of `input` with every row that equals an earlier one dropped; the first of each set of equal rows in
// input order. Rows are equal when util::same_row holds: the same column names with values grouping_key::equal
// accepts (1 and 1.0 differ, 0.0 and -0.0 are one value), column order ignored, entity key columns included.
// Rows are bucketed by hash, so the work grows with the number of rows. Fails only with the error of `input`,
// unchanged.
[[nodiscard]] Result<Rows> exec_distinct(storage::sqlite::Connection& conn, const ir::LogicalOp& input,
                                         const ExecContext& ctx);
// The same thinning over rows already produced.
Rows distinct_rows(Rows rows);

}  // namespace quillmere::cypher::executor::aggregate
