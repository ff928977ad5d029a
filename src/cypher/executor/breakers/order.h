// The order of ORDER BY over the key lists of rows already produced, as the Sort operator uses it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "cypher/ast/clause.h"
#include "cypher/executor/flat_rows.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::breakers {

// The positions 0..keys.size()-1 in ORDER BY order of their key lists: each row of `keys` holds one value per
// item. Compared key by key with util::compare_values_for_sort, reversed for a descending item; equal key lists
// keep their input order. A stable bottom-up merge sort whose loops are bounded by positions alone, so any
// comparison answers give a permutation. The interrupt of `conn` (null: none) is polled every few thousand steps,
// also while the arrays of positions are laid out, and its Interrupted error ends the sort.
[[nodiscard]] Result<std::vector<std::size_t>> sorted_positions(const FlatRows& keys,
                                                                std::span<const ast::SortItem> items,
                                                                storage::sqlite::Connection* conn = nullptr);

}  // namespace quillmere::cypher::executor::breakers
