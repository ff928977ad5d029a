// NamedRecord's column storage and its open-addressing table of positions by name.
#include "cypher/record/named_record.h"

#include <functional>

#include "cypher/record/key_buffer.h"
#include "types/internal_error.h"

namespace quillmere::cypher::record {

namespace {

// Keeps a row's columns in a vector and finds them by name, through an ordered scan or a hash
// table of positions that find builds on demand. set and remove locate the column through find
// first; set then extends a table that exists, while remove drops it. get and get_field test a
// 64-bit filter of dotted prefixes before that and search the columns only when the prefix may be
// present.
constexpr std::size_t kFirstSlotCount = 16;

std::size_t hash_name(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// Mixes the length and the first and last bytes into one of 64 bits: for "v", 31 + 118 * 7 + 118 =
// 975, and 975 & 63 gives bit 15. Different prefixes may share a bit, so a set bit means only that
// a search is needed.
std::uint64_t NamedRecord::bit_of_prefix(std::string_view name, std::size_t length) {
    const unsigned first = length == 0 ? 0U : static_cast<unsigned char>(name[0]);
    const unsigned last = length == 0 ? 0U : static_cast<unsigned char>(name[length - 1]);
    return std::uint64_t{1} << ((length * 31U + first * 7U + last) & 63U);
}

// Names are short: plain loops beat a call to memchr.
std::uint64_t NamedRecord::prefix_bit(std::string_view name) {
    std::size_t length = 0;
    while (length < name.size() && name[length] != '.') ++length;
    return length == name.size() ? 0 : bit_of_prefix(name, length);
}

// Must pick the same bit as prefix_bit does for the full name: variable "a.b" yields the bit of
// "a", as "a.b.k" does.
std::uint64_t NamedRecord::variable_bit(std::string_view variable) {
    std::size_t length = 0;
    while (length < variable.size() && variable[length] != '.') ++length;
    return bit_of_prefix(variable, length);
}

// The loop ends for an absent name only because the table keeps an empty slot; the mask needs a
// power-of-two size.
std::size_t NamedRecord::probe(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash_name(name) & mask;
    while (slots_[slot] != kEmptySlot && fields_[slots_[slot]].first != name) slot = (slot + 1) & mask;
    return slot;
}

void NamedRecord::rebuild_index(std::size_t slot_count) const {
    slots_.assign(slot_count, kEmptySlot);
    for (std::size_t position = 0; position < fields_.size(); ++position) {
        slots_[probe(fields_[position].first)] = static_cast<std::uint32_t>(position);
    }
}

std::size_t NamedRecord::find(std::string_view name) const {
    if (slots_.empty()) {
        if (fields_.size() <= kLinearColumns) {
            for (std::size_t position = 0; position < fields_.size(); ++position) {
                if (fields_[position].first == name) return position;
            }
            return kAbsent;
        }
        // At most half full, so probes stay short.
        std::size_t slot_count = kFirstSlotCount;
        while (slot_count < fields_.size() * 2) slot_count *= 2;
        // Nine columns get 32 slots, since 16 is below 18.
        rebuild_index(slot_count);
    }
    const std::uint32_t position = slots_[probe(name)];
    return position == kEmptySlot ? kAbsent : position;
}

void NamedRecord::set(std::string name, types::Value value) {
    if (const std::size_t position = find(name); position != kAbsent) {
        fields_[position].second = std::move(value);
        return;
    }
    // Positions must stay below kEmptySlot, which marks a free slot.
    if (fields_.size() >= kEmptySlot - 1) throw InternalError("a row cannot hold 2^32 columns");
    dotted_prefixes_ |= prefix_bit(name);
    fields_.emplace_back(std::move(name), std::move(value));
    if (slots_.empty()) return;  // built at the first lookup that needs it
    // With 32 slots the 17th column makes 34 > 32, so the table grows to 64. The new column is
    // already in fields_, so the rebuild indexes it too.
    if (fields_.size() * 2 > slots_.size()) {
        rebuild_index(slots_.size() * 2);
    } else {
        slots_[probe(fields_.back().first)] = static_cast<std::uint32_t>(fields_.size() - 1);
    }
}

std::optional<types::Value> NamedRecord::remove(std::string_view name) {
    const std::size_t position = find(name);
    if (position == kAbsent) return std::nullopt;
    types::Value removed = std::move(fields_[position].second);
    // When the removed column is itself the last, this is skipped so that it is not moved onto
    // itself.
    if (position + 1 != fields_.size()) fields_[position] = std::move(fields_.back());
    fields_.pop_back();
    // Open addressing cannot simply clear a slot (later probes would stop there); the table is dropped and
    // built again by the next lookup that needs one.
    slots_.clear();
    return removed;
}

const types::Value* NamedRecord::get(std::string_view name) const {
    // A name without a dot gives bit 0 and goes straight to the search, as the filter knows
    // nothing of it.
    if (const std::uint64_t bit = prefix_bit(name); bit != 0 && (dotted_prefixes_ & bit) == 0) return nullptr;
    const std::size_t position = find(name);
    return position == kAbsent ? nullptr : &fields_[position].second;
}

const types::Value* NamedRecord::get_field(std::string_view variable, std::string_view key) const {
    if ((dotted_prefixes_ & variable_bit(variable)) == 0) return nullptr;
    const KeyBuffer name(variable, key);
    const std::size_t position = find(name.view());
    return position == kAbsent ? nullptr : &fields_[position].second;
}

void NamedRecord::for_each_field(record_view::FieldVisitor visit) const {
    for (const Field& field : fields_) visit(field.first, field.second);
}

bool operator==(const NamedRecord& a, const NamedRecord& b) {
    if (a.fields_.size() != b.fields_.size()) return false;
    // Names are unique within a row, so with equal sizes, finding every column of a in b leaves no
    // room for extra ones in b.
    for (const NamedRecord::Field& field : a.fields_) {
        const types::Value* other = b.get(field.first);
        if (other == nullptr || !(*other == field.second)) return false;
    }
    return true;
}

}  // namespace quillmere::cypher::record

namespace quillmere::cypher::record_view {

record::NamedRecord view_to_named(const RecordView& view) {
    record::NamedRecord row;
    view.for_each_field([&](std::string_view name, const types::Value& value) { row.set(std::string(name), value); });
    return row;
}

}  // namespace quillmere::cypher::record_view
