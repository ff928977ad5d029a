// The memory one query may hold: what its operators keep between pulls (sorted and distinct records, groups and
// their accumulators, union's seen set, pending path records) is charged by each holder as it grows and given back
// when the holder drops; a value the evaluator builds (a string, a list, a map, a path) is charged as it is built
// by the evaluation context building it, with the rest of its row, and given back when the row moves on. One
// counter per query, in its ExecContext, lent to its evaluation contexts. It sits with the value model so that
// both the executor and the evaluator below it reach it. Sizes are estimates (value_bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/result.h"
#include "types/error.h"
#include "types/reclaimer.h"
#include "types/value.h"

namespace quillmere::types {

// The bytes a query holds against its cap. A holder charges before it keeps more and releases what it drops;
// the query's entry sets the cap before the run. One thread at a time (one query). Moving keeps the count;
// copying would split one query's count in two, so there is none.
class MemoryBudget {
  public:
    static constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{1024} << 20;

    MemoryBudget() = default;
    explicit MemoryBudget(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
    MemoryBudget(MemoryBudget&&) = default;
    MemoryBudget& operator=(MemoryBudget&&) = default;
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Adds `bytes` to what the query holds. Fails, adding nothing, with LimitExceeded "query memory" (the bytes
    // that would be held, the cap, and how to raise it) when that passes the cap; a cap of 0 never fails.
    [[nodiscard]] Status charge(std::uint64_t bytes);
    // Succeeds when `bytes` more fit under the cap beside what is held, charging nothing; else the error charge
    // would return. For a builder about to allocate what it will charge as it fills.
    [[nodiscard]] Status check(std::uint64_t bytes) const;
    // Gives back `bytes` an earlier charge added (never more than is held).
    void release(std::uint64_t bytes);

    std::uint64_t held() const { return held_; }
    std::uint64_t max_bytes() const { return max_bytes_; }
    void set_max_bytes(std::uint64_t max_bytes) { max_bytes_ = max_bytes; }

    // Where the query's holders send large storage as they drop it (borrowed; null: each frees its own where it
    // drops), set by the query's entry to its database handle's reclaimer. The budget itself is still given back
    // by the holders, on the query's thread.
    Reclaimer* reclaimer() const { return reclaimer_; }
    void set_reclaimer(Reclaimer* reclaimer) { reclaimer_ = reclaimer; }

  private:
    std::uint64_t max_bytes_ = kDefaultMaxBytes;
    std::uint64_t held_ = 0;
    Reclaimer* reclaimer_ = nullptr;
};

// What one holder (an operator's kept records, one group table) has charged to a budget (null: counted
// nowhere), given back whole when it drops or is reset. The budget is borrowed and must outlive it. Moving
// hands the charge on; a copy would give it back twice.
//
// Values share payloads (a list every row carries on is one list), so a holder charges values through
// grow_values: a payload that other values share is counted once, when the first of the holder's values that
// holds it comes, and given back when the last of them goes (shrink_values, or reset); the others count only
// their own Value. A payload no other value shares when it comes is counted with its value.
class HeldMemory {
  public:
    explicit HeldMemory(MemoryBudget* budget = nullptr) : budget_(budget) {}
    HeldMemory(HeldMemory&& other) noexcept
        : budget_(other.budget_), held_(std::exchange(other.held_, 0)), shared_(std::move(other.shared_)) {
        other.shared_.clear();
    }
    HeldMemory& operator=(HeldMemory&& other) noexcept;
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;
    ~HeldMemory() { reset(); }

    // Charges `bytes` more; on failure nothing more is held and the budget's error is returned.
    [[nodiscard]] Status grow(std::uint64_t bytes);
    // Gives back `bytes` of what this holder charged (at most all of it).
    void shrink(std::uint64_t bytes);
    // Gives back everything this holder charged.
    void reset() {
        shrink(held_);
        shared_.clear();
    }

    // Charges a row of `values` kept by this holder (values_bytes, the row's vector included), with `extra` bytes
    // beside them (the holder's own bookkeeping); on failure nothing more is held and the budget's error is
    // returned.
    [[nodiscard]] Status grow_values(std::span<const Value> values, std::uint64_t extra = 0) {
        return grow_walked(values, kRowBytes + extra);
    }
    // Charges one kept value (value_bytes) with `extra` bytes, as grow_values does.
    [[nodiscard]] Status grow_value(const Value& value, std::uint64_t extra = 0) {
        return grow_walked(std::span<const Value>(&value, 1), extra);
    }
    // Charges what an element of a list the holder builds owns beyond its own Value, whose room in the list's
    // buffer the holder charges as the buffer grows (`buffer_bytes`, charged with it).
    [[nodiscard]] Status grow_element(const Value& value, std::uint64_t buffer_bytes) {
        return grow_walked(std::span<const Value>(&value, 1), buffer_bytes, sizeof(Value));
    }
    // Gives back what grow_values charged for the same values, unchanged since, and the same extra.
    void shrink_values(std::span<const Value> values, std::uint64_t extra = 0) {
        shrink_walked(values, kRowBytes + extra);
    }

    std::uint64_t held() const { return held_; }
    // The reclaimer of the budget (null without one, or without a budget).
    Reclaimer* reclaimer() const { return budget_ != nullptr ? budget_->reclaimer() : nullptr; }

  private:
    static constexpr std::uint64_t kRowBytes = sizeof(std::vector<Value>);

    // Charges the walk of `values` with `extra` bytes, less `counted` bytes the walk includes that are charged
    // elsewhere (at most one Value per value walked).
    [[nodiscard]] Status grow_walked(std::span<const Value> values, std::uint64_t extra, std::uint64_t counted = 0);
    void shrink_walked(std::span<const Value> values, std::uint64_t extra);
    // Takes `values` out of the table of shared payloads; returns the bytes the walk charged for them.
    std::uint64_t forget_values(std::span<const Value> values);

    MemoryBudget* budget_;
    std::uint64_t held_ = 0;
    // The shared payloads counted once, each with how many of this holder's values hold it.
    std::unordered_map<const void*, std::uint64_t> shared_;
};

// The estimated bytes `value` occupies: its own size plus what it owns on the heap (strings, list elements,
// map entries, a node's labels and properties, a relationship's, a path's nodes and relationships). Walks
// nested values on a heap work list, so any depth is fine.
std::uint64_t value_bytes(const Value& value);

// What a long walk over values asks every kWalkPollEvery values: the running statement's interrupt poll, which
// the layers above implement (the evaluator hands down its own). An error it returns ends the walk with it.
class WalkPoll {
  public:
    [[nodiscard]] virtual Status poll() const = 0;

  protected:
    ~WalkPoll() = default;  // never owned through this interface
};
inline constexpr std::uint64_t kWalkPollEvery = 4096;

// value_bytes for a value that may hold millions of others (a list built by the statement): the walk asks `poll`
// every kWalkPollEvery values and ends with its error.
[[nodiscard]] Result<std::uint64_t> value_bytes(const Value& value, const WalkPoll& poll);

// The estimated bytes a property map's entries occupy on the heap, their keys and values included: what a map
// value holds beyond the Value itself (value_bytes of the map less sizeof(Value)). The query entry charges a
// statement's parameter map this way.
std::uint64_t properties_bytes(const PropertyMap& map);

// The estimated bytes of a string's text on the heap beyond the Value holding it (0 for one short enough to sit
// inside it).
std::uint64_t text_bytes(std::size_t length);

// The estimated bytes of a row of values, the row's own vector included.
std::uint64_t values_bytes(std::span<const Value> values);

// The bytes one entry of a holder's table of shared payloads takes (a node of a hash map).
inline constexpr std::uint64_t kSharedEntryBytes = 4 * sizeof(void*);

// LimitExceeded "query memory": `bytes` would be held, past `max_bytes`.
GraphError query_memory_exceeded(std::uint64_t bytes, std::uint64_t max_bytes);

}  // namespace quillmere::types
