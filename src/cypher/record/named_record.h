// NamedRecord: one row of the executor, an insertion-ordered map from column name to value. Columns live in
// one vector in the order their names were first set. A row of a few columns is searched in order; once a
// row has more, a small open-addressing table of positions, hashed on the name, is built at the first lookup
// and kept up to date from then on. Lookups take a std::string_view and never build a key. A dotted name
// ("v.name") is looked for only when some column shares its part before the first dot, so the probes of a
// variable's flattened keys cost next to nothing on rows that hold none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/record/record_view.h"
#include "types/value.h"

namespace quillmere::cypher::record {

class NamedRecord final : public record_view::RecordView {
  public:
    using Field = std::pair<std::string, types::Value>;

    // A row with no columns.
    NamedRecord() = default;

    // Replaces the value of an existing column in place (its position kept, the old value dropped) or appends
    // a new column at the end.
    void set(std::string name, types::Value value);

    // Removes the column `name` and returns its value, or nothing when the row has no such column. The row's last
    // column moves into the removed column's position, so the order of the remaining columns changes.
    std::optional<types::Value> remove(std::string_view name);

    // The value under `name`, or nullptr; valid until the row is next changed.
    const types::Value* get(std::string_view name) const override;
    bool may_hold_fields(std::string_view variable) const override {
        return (dotted_prefixes_ & variable_bit(variable)) != 0;
    }
    const types::Value* get_field(std::string_view variable, std::string_view key) const override;

    // Every (name, value) in column order.
    void for_each_field(record_view::FieldVisitor visit) const override;

    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    // The columns in column order.
    const std::vector<Field>& fields() const { return fields_; }

    // The same columns with equal values (types::Value equality); column order is ignored.
    friend bool operator==(const NamedRecord& a, const NamedRecord& b);

  private:
    static constexpr std::uint32_t kEmptySlot = UINT32_MAX;
    static constexpr std::size_t kAbsent = SIZE_MAX;
    // Rows of at most this many columns are searched in order and never get a table.
    static constexpr std::size_t kLinearColumns = 8;

    // The position of `name` in fields_, or kAbsent; builds the table when the row has outgrown linear search.
    std::size_t find(std::string_view name) const;
    // The slot of the table that holds `name`'s position, or the empty slot where it would go.
    std::size_t probe(std::string_view name) const;
    void rebuild_index(std::size_t slot_count) const;
    // The bit standing for the part of `name` before its first dot; 0 for a name without one.
    static std::uint64_t prefix_bit(std::string_view name);
    // The bit of the part before the first dot of `variable` + "." + anything.
    static std::uint64_t variable_bit(std::string_view variable);
    static std::uint64_t bit_of_prefix(std::string_view name, std::size_t length);

    std::vector<Field> fields_;
    // The prefix bits of the dotted column names; a removal may leave a bit set that no column needs.
    std::uint64_t dotted_prefixes_ = 0;
    // Positions into fields_, kEmptySlot for free; size 0 (no table: every lookup searches in order, or builds
    // it) or a power of two, then covering every column. Built lazily, so lookups on a const row may fill it.
    mutable std::vector<std::uint32_t> slots_;
};

}  // namespace quillmere::cypher::record

namespace quillmere::cypher::record_view {

// A named row holding a copy of every field of `view`, in the view's field order.
record::NamedRecord view_to_named(const RecordView& view);

}  // namespace quillmere::cypher::record_view
