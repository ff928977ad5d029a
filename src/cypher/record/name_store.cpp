// The append-only names behind record schemas, indexed by open addressing on cells written once.
#include "cypher/record/name_store.h"

#include <bit>
#include <functional>
#include <limits>
#include <utility>

#include "cypher/record/reserved_keys.h"
#include "types/internal_error.h"

namespace quillmere::cypher::record {

namespace {

std::atomic<std::uint64_t> names_written{0};

std::size_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

NameStore::NameStore(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity),
      names_(std::make_unique<std::string[]>(capacity_)),
      owners_(std::make_unique<std::uint32_t[]>(capacity_)),
      entities_(std::make_unique<std::uint32_t[]>(capacity_)),
      previous_fields_(std::make_unique<std::uint32_t[]>(capacity_)),
      // At most half the cells are used, so a probe meets an empty cell soon.
      mask_(std::bit_ceil(2 * capacity_) - 1),
      cells_(std::make_unique<std::atomic<std::uint32_t>[]>(mask_ + 1)),
      newest_fields_(std::make_unique<std::atomic<std::uint32_t>[]>(mask_ + 1)) {}

std::optional<std::uint32_t> NameStore::find(std::string_view name, std::size_t length) const {
    for (std::size_t cell = hash_of(name) & mask_;; cell = (cell + 1) & mask_) {
        const std::uint32_t entry = cells_[cell].load(std::memory_order_acquire);
        if (entry == 0) return std::nullopt;
        const std::uint32_t slot = entry - 1;
        // A slot at or past `length` was appended by another holder, or is being written: not this holder's.
        if (slot < length && names_[slot] == name) return slot;
    }
}

std::atomic<std::uint32_t>& NameStore::field_cell(std::string_view variable) const {
    for (std::size_t cell = hash_of(variable) & mask_;; cell = (cell + 1) & mask_) {
        const std::uint32_t entry = newest_fields_[cell].load(std::memory_order_acquire);
        if (entry == 0) return newest_fields_[cell];
        // The slot's name was written before the cell named it, and is never rewritten.
        const std::string_view name = names_[entry - 1];
        if (name.substr(0, name.find('.')) == variable) return newest_fields_[cell];
    }
}

std::uint32_t NameStore::newest_field(std::string_view variable) const {
    const std::uint32_t entry = field_cell(variable).load(std::memory_order_acquire);
    return entry == 0 ? kNoOwner : entry - 1;
}

bool NameStore::try_append(std::size_t length, std::string&& name) {
    // A cell holds slot + 1, so the last 32-bit value is no slot.
    if (length >= std::numeric_limits<std::uint32_t>::max()) throw InternalError("SlotId overflow");
    if (length >= capacity_) return false;
    std::size_t expected = length;
    if (!end_.compare_exchange_strong(expected, length + 1, std::memory_order_acq_rel)) return false;
    // The slot is this holder's alone: no holder of a longer prefix exists until this call returns.
    names_[length] = std::move(name);
    index(static_cast<std::uint32_t>(length));
    names_written.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::shared_ptr<NameStore> NameStore::copy_of(const NameStore* from, std::size_t length, std::size_t capacity) {
    if (capacity < length || (from == nullptr && length != 0)) {
        throw InternalError("name store copied into less room than its names");
    }
    auto store = std::make_shared<NameStore>(capacity);
    for (std::size_t slot = 0; slot < length; ++slot) {
        store->names_[slot] = from->names_[slot];
        store->index(static_cast<std::uint32_t>(slot));
    }
    store->end_.store(length, std::memory_order_release);
    names_written.fetch_add(length, std::memory_order_relaxed);
    return store;
}

void NameStore::index(std::uint32_t slot) {
    const std::string_view name = names_[slot];
    const std::size_t dot = name.find('.');
    owners_[slot] = kNoOwner;
    if (dot != std::string_view::npos) owners_[slot] = find(name.substr(0, dot), slot).value_or(kOwnerLater);
    const bool is_entity = dot != std::string_view::npos && name.substr(dot + 1) == record::kEntityKey;
    entities_[slot] = is_entity ? slot : (slot == 0 ? kNoOwner : entities_[slot - 1]);
    previous_fields_[slot] = kNoOwner;
    if (dot != std::string_view::npos) {
        std::atomic<std::uint32_t>& newest = field_cell(name.substr(0, dot));
        const std::uint32_t entry = newest.load(std::memory_order_relaxed);
        previous_fields_[slot] = entry == 0 ? kNoOwner : entry - 1;
        newest.store(slot + 1, std::memory_order_release);
    }
    // The cell goes last: a reader that finds the name finds what was noted of it.
    std::size_t cell = hash_of(name) & mask_;
    while (cells_[cell].load(std::memory_order_relaxed) != 0) cell = (cell + 1) & mask_;
    cells_[cell].store(slot + 1, std::memory_order_release);
}

std::uint64_t layout_names_written() { return names_written.load(std::memory_order_relaxed); }

}  // namespace quillmere::cypher::record
