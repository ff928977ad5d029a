// NameStore: the append-only column names behind record schemas. A schema is a store and a length; a schema
// built from another by appending names (the layout of an operator over its input's) appends them to the same
// store when its input's length is the store's end, so a chain of operators shares one store and no layout copies
// the names below it. A store is shared across threads through the plan memo, so what readers touch is never
// moved or rewritten: names and index cells are written once, and a full store is replaced, not grown.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::cypher::record {

class NameStore {
  public:
    // An empty store with room for `capacity` names (at least one).
    explicit NameStore(std::size_t capacity);
    // Holders share a store through shared_ptr; a copy would be a second store of the same names.
    NameStore(const NameStore&) = delete;
    NameStore& operator=(const NameStore&) = delete;

    // The first `length` names, in slot order. `length` must not pass the names appended so far.
    std::span<const std::string> names(std::size_t length) const { return {names_.get(), length}; }

    // The slot of `name` among the first `length` names, or nothing. Lock-free; safe beside a concurrent append.
    std::optional<std::uint32_t> find(std::string_view name, std::size_t length) const;

    // Appends `name` as slot `length` when `length` is the store's end and there is room: true then. False when
    // another holder has appended past `length` (its names are not this holder's) or the store is full; the
    // caller then copies its `length` names into a new store. `name` must not be among the first `length`.
    bool try_append(std::size_t length, std::string&& name);

    // What the store noted of `slot`'s name when it was appended (slot below the names appended so far).
    // The owner of a name "v.k" is the slot of "v": kNoOwner for a name without a dot, kOwnerLater when "v" was not
    // among the names before it (it may come after, or never).
    static constexpr std::uint32_t kNoOwner = 0xFFFFFFFF;
    static constexpr std::uint32_t kOwnerLater = 0xFFFFFFFE;
    std::uint32_t owner_noted(std::uint32_t slot) const { return owners_[slot]; }
    // The last slot at or below `slot` whose name is a variable's whole-entity key ("v.__entity"), or kNoOwner.
    std::uint32_t entity_at_or_below(std::uint32_t slot) const { return entities_[slot]; }

    // The newest slot whose name is a field of `variable` ("variable.k"), or kNoOwner; it may lie past any holder's
    // length. Lock-free; safe beside a concurrent append.
    std::uint32_t newest_field(std::string_view variable) const;
    // The slot before `slot` whose name is a field of the same variable, or kNoOwner.
    std::uint32_t previous_field(std::uint32_t slot) const { return previous_fields_[slot]; }

    // A new store holding the first `length` names of `from` (none for a null `from`), with room for `capacity`.
    static std::shared_ptr<NameStore> copy_of(const NameStore* from, std::size_t length, std::size_t capacity);

  private:
    // The cell of newest_fields_ for `variable`: its own or the empty one where it would go.
    std::atomic<std::uint32_t>& field_cell(std::string_view variable) const;
    // Notes the owner, entity key and field chain of the name at `slot` and makes it findable.
    void index(std::uint32_t slot);

    std::size_t capacity_;
    std::unique_ptr<std::string[]> names_;                 // capacity_ entries, each written once
    std::unique_ptr<std::uint32_t[]> owners_;              // per name, written with it: owner_noted
    std::unique_ptr<std::uint32_t[]> entities_;            // per name, written with it: entity_at_or_below
    std::unique_ptr<std::uint32_t[]> previous_fields_;     // per name, written with it: previous_field
    std::size_t mask_;                                      // cells_ has mask_ + 1 entries, a power of two
    std::unique_ptr<std::atomic<std::uint32_t>[]> cells_;  // open addressing: 0 empty, else slot + 1
    // Open addressing by the text before a name's dot: 0 empty, else newest_field + 1 (rewritten by each append of
    // a field of that variable, after the field is noted, so a reader following previous_field meets noted slots).
    std::unique_ptr<std::atomic<std::uint32_t>[]> newest_fields_;
    std::atomic<std::size_t> end_{0};                       // names claimed by appends
};

// How many names record schemas have written into stores in this process (appended or copied into a new store),
// by every thread: a count for tests that check how the work of building layouts grows with a plan, without timing
// it. Never fails.
std::uint64_t layout_names_written();

}  // namespace quillmere::cypher::record
