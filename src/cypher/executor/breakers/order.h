// The order of ORDER BY over the key lists of rows already produced, as the Sort operator uses it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "cypher/ast/clause.h"
#include "cypher/executor/flat_rows.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::breakers {

// Whether the sort order over the keys one item has given so far may be intransitive, so that the first records
// of a stable sort depend on records after them: numbers beside temporal values or two temporal kinds (all
// compare equal by rank), or an integer past 2^53 beside a float (compared as the nearest float). List elements
// count as the item's keys. Where it is not, the first records of the stable sort are the least by the keys and
// then by input position, whatever records follow them.
class KeyMix {
  public:
    void add(const types::Value& key);
    bool is_mixed() const {
        return has_two_temporals_ || (has_number_ && temporal_) || (has_inexact_integer_ && has_float_);
    }

  private:
    bool has_number_ = false;
    bool has_float_ = false;
    bool has_inexact_integer_ = false;
    bool has_two_temporals_ = false;
    std::optional<types::Value::Kind> temporal_;
};

// Whether the key list `a` comes strictly before `b` (one value per item each): the first key that differs
// decides, compared with util::compare_values_for_sort and reversed for a descending item.
bool key_less(const types::Value* a, const types::Value* b, std::span<const ast::SortItem> items);

// The positions 0..keys.size()-1 in ORDER BY order of their key lists: each row of `keys` holds one value per
// item. Compared key by key with util::compare_values_for_sort, reversed for a descending item; equal key lists
// keep their input order. A stable bottom-up merge sort whose loops are bounded by positions alone, so any
// comparison answers give a permutation. The interrupt of `conn` (null: none) is polled every few thousand steps,
// also while the arrays of positions are laid out, and its Interrupted error ends the sort.
[[nodiscard]] Result<std::vector<std::size_t>> sorted_positions(const FlatRows& keys,
                                                                std::span<const ast::SortItem> items,
                                                                storage::sqlite::Connection* conn = nullptr);

}  // namespace quillmere::cypher::executor::breakers
