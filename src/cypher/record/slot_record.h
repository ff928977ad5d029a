// Slot records: a row of the streaming engine is a flat vector of values addressed by slot number, and the
// column names live once, in the RecordSchema that every row of one stream shares. SlotView shows such a row to
// the evaluator through RecordView.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/record/name_store.h"
#include "cypher/record/record_view.h"
#include "types/value.h"
#include "types/value_drop.h"

namespace quillmere::cypher::record {

// A slot number: a position in a record, counted from 0.
using SlotId = std::uint32_t;

// `position` as a SlotId. A position above 4294967295 is a programming error: throws InternalError
// "SlotId overflow".
SlotId to_slot_id(std::size_t position);

// One row: one value per name of its stream's schema, in slot order. Owned by whoever pulled it.
using Record = std::vector<types::Value>;

// The slot layout of a stream: names in slot order and the map from name to slot. Names are distinct. A copy
// shares the names (NameStore) and costs nothing whatever the length; adding to a copy whose original is the store's
// newest layout appends in place, so an operator's layout built by copying its input's and adding names costs only
// the names it adds. A schema is a value: what one copy adds the others never see.
class RecordSchema {
  public:
    RecordSchema() = default;
    RecordSchema(const RecordSchema&) = default;
    RecordSchema& operator=(const RecordSchema&) = default;
    // A moved-from schema is empty, as a moved-from vector of names was.
    RecordSchema(RecordSchema&& other) noexcept
        : store_(std::move(other.store_)), size_(std::exchange(other.size_, 0)) {}
    RecordSchema& operator=(RecordSchema&& other) noexcept {
        store_ = std::move(other.store_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // The slot of `name`, appending it when new (the schema is unchanged when it is present). Throws
    // InternalError "SlotId overflow" when the new slot would pass the 32-bit range.
    SlotId add(std::string_view name);
    SlotId add(const std::string& name) { return add(std::string_view(name)); }
    SlotId add(const char* name) { return add(std::string_view(name)); }
    SlotId add(std::string&& name);

    // The slot of `name`, or nothing.
    std::optional<SlotId> find(std::string_view name) const {
        if (size_ == 0) return std::nullopt;
        return store_->find(name, size_);
    }
    bool contains(std::string_view name) const { return find(name).has_value(); }

    // The names in slot order; the number of names is the number of values of every record of the stream. The
    // view stays valid while this schema, or a copy of it, lives unchanged.
    std::span<const std::string> names() const {
        if (size_ == 0) return {};
        return store_->names(size_);
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The slot of the variable a flattened field belongs to: of "v" for slot "v.k" (the text before the first
    // dot), or nothing when the name has no dot or the schema has no "v". `slot` must be below size().
    std::optional<SlotId> owner(SlotId slot) const;
    // The slots whose name is a field of `variable` ("variable.k" for any k), ascending.
    std::vector<SlotId> field_slots(std::string_view variable) const;
    // The slots whose name is a variable's whole-entity key ("v.__entity", record::kEntityKey), ascending.
    std::vector<SlotId> entity_slots() const;

    // True when `prefix`'s names are this schema's first names, in order: at once where this schema was built
    // from `prefix` by adding names, else by comparing them.
    bool starts_with(const RecordSchema& prefix) const;
    // The same names in the same order (at once for a copy).
    friend bool operator==(const RecordSchema& a, const RecordSchema& b) {
        return a.size_ == b.size_ && a.starts_with(b);
    }

    // A record of this schema holding Null in every slot.
    Record fresh_record() const { return Record(size_); }

  private:
    std::shared_ptr<NameStore> store_;  // null while empty
    std::size_t size_ = 0;              // the first size_ names of store_
};

// The room of one record an operator handed on and got back (Operator::take_back), kept for its next record
// of the same width. What it keeps holds Null in every slot and has no room past its width, so a record it gives
// is indistinguishable from a fresh one, to the memory count above all.
class SpareRecord {
  public:
    // Keeps `spent`'s room when it is exactly `width` values long with no room past them and none is kept yet,
    // emptying its slots at once (a long list no other value shares goes to `reclaimer`, null: none, as
    // types::hand_over_if_long hands it over); otherwise leaves it to the caller.
    void keep(Record& spent, std::size_t width, types::Reclaimer* reclaimer) {
        if (spent.size() != width || spent.capacity() != width || width == 0 || !kept_.empty()) return;
        for (types::Value& value : spent) {
            if (value.is_null()) continue;
            types::hand_over_if_long(reclaimer, value);
            value.repr().emplace<types::Value::NullValue>();
        }
        kept_.swap(spent);
    }
    // A record of `width` Null values: the kept one when it is that wide, else a new one.
    Record take(std::size_t width) {
        if (kept_.size() != width) return Record(width);
        Record out;
        out.swap(kept_);
        return out;
    }

  private:
    Record kept_;  // empty: none kept
};

}  // namespace quillmere::cypher::record

namespace quillmere::cypher::record {

// A slot record seen by name. Borrows both; they must outlive the view, which lives for one evaluation. A
// record shorter than its schema is a programming error (InternalError) when a slot past its end is read.
class SlotView final : public RecordView {
  public:
    SlotView(const record::RecordSchema& schema, const record::Record& record)
        : schema_(schema), record_(record) {}

    // The slot's value (Null included) for a name of the schema; nullptr for any other name, and for every
    // name when the schema is empty (no hashing then).
    const types::Value* get(std::string_view name) const override;

    // Every (name, value) in slot order, Null slots included.
    void for_each_field(FieldVisitor visit) const override;

    std::optional<Slots> slots() const override { return Slots{&schema_, &record_}; }

  private:
    const record::RecordSchema& schema_;
    const record::Record& record_;
};

}  // namespace quillmere::cypher::record
