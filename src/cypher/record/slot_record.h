// Slot records: a row of the streaming engine is a flat vector of values addressed by slot number, and the
// column names live once, in the RecordSchema that every row of one stream shares. SlotView shows such a row to
// the evaluator through RecordView.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/record/record_view.h"
#include "types/value.h"

namespace quillmere::cypher::record_v2 {

// A slot number: a position in a record, counted from 0.
using SlotId = std::uint32_t;

// `position` as a SlotId. A position above 4294967295 is a programming error: throws InternalError
// "SlotId overflow".
SlotId to_slot_id(std::size_t position);

// One row: one value per name of its stream's schema, in slot order. Owned by whoever pulled it.
using Record = std::vector<types::Value>;

// The slot layout of a stream: names in slot order and the map from name to slot. Names are distinct.
class RecordSchema {
  public:
    RecordSchema() = default;

    // The slot of `name`, appending it when new (the schema is unchanged when it is present). Throws
    // InternalError "SlotId overflow" when the new slot would pass the 32-bit range.
    SlotId add(std::string_view name);
    SlotId add(const std::string& name) { return add(std::string_view(name)); }
    SlotId add(const char* name) { return add(std::string_view(name)); }
    SlotId add(std::string&& name);

    // The slot of `name`, or nothing.
    std::optional<SlotId> find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name).has_value(); }

    // The names in slot order; the number of names is the number of values of every record of the stream.
    const std::vector<std::string>& names() const { return names_; }
    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }

    // A record of this schema holding Null in every slot.
    Record fresh_record() const { return Record(names_.size()); }

  private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    std::vector<std::string> names_;
    std::unordered_map<std::string, SlotId, NameHash, std::equal_to<>> index_;
};

}  // namespace quillmere::cypher::record_v2

namespace quillmere::cypher::record_view {

// A slot record seen by name. Borrows both; they must outlive the view, which lives for one evaluation. A
// record shorter than its schema is a programming error (InternalError) when a slot past its end is read.
class SlotView final : public RecordView {
  public:
    SlotView(const record_v2::RecordSchema& schema, const record_v2::Record& record)
        : schema_(schema), record_(record) {}

    // The slot's value (Null included) for a name of the schema; nullptr for any other name, and for every
    // name when the schema is empty (no hashing then).
    const types::Value* get(std::string_view name) const override;

    // Every (name, value) in slot order, Null slots included.
    void for_each_field(FieldVisitor visit) const override;

    std::optional<Slots> slots() const override { return Slots{&schema_, &record_}; }

  private:
    const record_v2::RecordSchema& schema_;
    const record_v2::Record& record_;
};

}  // namespace quillmere::cypher::record_view
