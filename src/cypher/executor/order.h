// Ordering and thinning out rows already produced: ORDER BY and DISTINCT of the correlated executor, and the
// merge order the slot engine's sort shares.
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

// The positions 0..keys.size()-1 in ORDER BY order of their key lists (one value per item): compared key by key
// with util::compare_values_for_sort, reversed for a descending item; equal key lists keep their input order.
// A stable bottom-up merge sort whose loops are bounded by positions alone, so any comparison answers give a
// permutation.
std::vector<std::size_t> sorted_positions(const std::vector<std::vector<types::Value>>& keys,
                                          std::span<const ast::SortItem> items);

// `rows` ordered by `items` (a correlated sort): each row's keys are evaluated once, in item order, against the
// row followed by the entries of `outer` (when given) that it lacks, with the parameters of `ctx`; the
// rows themselves are returned unchanged. Keys compare as sorted_positions compares them, so keys that do not
// form a strict weak order (numbers mixed with temporal values, rand()) still give a permutation of the rows.
// Fails with the error of the first key that fails, unchanged; no row cap is checked.
[[nodiscard]] Result<Rows> sort_rows(storage::sqlite::Connection& conn, Rows rows,
                                     std::span<const ast::SortItem> items, const record::NamedRecord* outer,
                                     const ExecContext& ctx);

// `rows` with every row that equals an earlier one dropped; the first of each set of equal rows in input order.
// Rows are equal when util::same_row holds: the same column names with values grouping_key::equal accepts (1 and
// 1.0 differ, 0.0 and -0.0 are one value), column order ignored, entity key columns included. Rows are bucketed
// by hash, so the work grows with the number of rows.
Rows distinct_rows(Rows rows);

}  // namespace quillmere::cypher::executor::aggregate
