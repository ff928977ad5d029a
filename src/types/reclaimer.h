// The Reclaimer: frees what a statement held (millions of values, a large hash table) on a thread of its own, so
// that a statement that stops, interrupted or failed, reaches its caller without first running every value's
// destructor and unmapping its memory. A database handle owns one and lends it to its statements through their
// memory budget; holders of large state hand their storage to it as they drop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere::types {

class Reclaimer {
  public:
    // Storage of fewer bytes than this is freed where it drops: freeing it costs less than handing it over.
    static constexpr std::uint64_t kHandOverBytes = std::uint64_t{1} << 20;

    Reclaimer() = default;
    // Waits until everything handed over has been freed: nothing the reclaimer holds outlives it.
    ~Reclaimer();
    // Its thread works on this object: it stays where it is.
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    // Takes `garbage` and destroys it on the reclaimer's thread, started when it is not running. `garbage` must own
    // what it holds outright (nothing shared with the caller's thread but values' payloads, whose counts are
    // atomic; nothing that calls back into a statement, a connection or a budget as it is destroyed). When the hand-over cannot be made (no memory for its note, no
    // thread to be had) `garbage` is destroyed here, before the call returns. Never throws.
    template <class T>
    void free_later(T&& garbage) noexcept {
        static_assert(!std::is_lvalue_reference_v<T>, "the reclaimer takes its garbage by moving it in");
        std::unique_ptr<Garbage> held;
        try {
            held = std::make_unique<Holding<T>>(std::move(garbage));
        } catch (...) {
            // No memory for the note: `garbage` was not moved from, and is freed here.
            [[maybe_unused]] const T dropped = std::move(garbage);
            return;
        }
        hand_over(std::move(held));
    }

    // Blocks until everything handed over so far has been freed.
    void wait_idle();

    // How many pieces of garbage have been handed over since the reclaimer was made.
    std::uint64_t handed_over() const;

  private:
    struct Garbage {
        virtual ~Garbage() = default;
    };
    template <class T>
    struct Holding final : Garbage {
        explicit Holding(T&& taken) : value(std::move(taken)) {}
        T value;
    };

    void hand_over(std::unique_ptr<Garbage> garbage) noexcept;
    // The thread's loop: frees what is pending until nothing is, then marks itself stopped and returns.
    void run();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Garbage>> pending_;
    std::thread worker_;
    bool is_running_ = false;  // the worker is between its start and its last look at pending_
    bool is_freeing_ = false;  // the worker holds garbage taken from pending_ that it has not freed yet
    std::uint64_t handed_over_ = 0;
};

// Drops `garbage`, an estimated `bytes` large: handed to `reclaimer` when there is one and it is at least
// Reclaimer::kHandOverBytes, else destroyed here. The same contract on `garbage` as Reclaimer::free_later.
template <class T>
void free_large(Reclaimer* reclaimer, T&& garbage, std::uint64_t bytes) noexcept {
    static_assert(!std::is_lvalue_reference_v<T>, "the garbage is moved in");
    if (reclaimer != nullptr && bytes >= Reclaimer::kHandOverBytes) {
        reclaimer->free_later(std::move(garbage));
        return;
    }
    [[maybe_unused]] const T dropped = std::move(garbage);
}

}  // namespace quillmere::types
