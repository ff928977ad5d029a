// The Reclaimer: frees what a statement held (millions of values, a large hash table) on a thread of its own, so
// that a statement that stops, interrupted or failed, reaches its caller without first running every value's
// destructor and unmapping its memory. A database handle owns one and lends it to its statements through their
// memory budget; holders of large state hand their storage to it as they drop. A long vector is freed a few
// megabytes at a time (its elements destroyed and their pages given back piece by piece), so that the unmapping of
// hundreds of megabytes never holds the process's address-space lock for long: every other thread that maps or
// unmaps memory (a statement taking a new buffer, a Python thread freeing an arena while it holds the interpreter
// lock) would wait behind it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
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

    // The bytes of a long vector freed in one step: a few milliseconds of destroying and unmapping.
    static constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

    // Gives the whole pages inside [begin, begin + bytes) back to the system, kPieceBytes at a time, each step
    // holding the address-space lock only briefly. The bytes must be memory the caller owns and will neither read
    // nor write again before freeing it (their contents are lost: they read as zeros). Best effort: pages it cannot
    // give back stay until the memory is freed. Never throws.
    static void release_pages(void* begin, std::size_t bytes) noexcept;

    // Empties `items` a piece at a time from the back, giving back the pages of each piece as it goes (release_pages),
    // so that freeing the buffer afterwards unmaps nothing still present. `items` must not be used again but to be
    // destroyed.
    template <class E, class A>
    static void free_in_pieces(std::vector<E, A>& items) noexcept {
        constexpr std::size_t kPieceItems = std::max<std::size_t>(1, kPieceBytes / sizeof(E));
        auto* const base = reinterpret_cast<std::byte*>(items.data());
        std::size_t released_from = items.capacity() * sizeof(E);  // the pages from here on are given back
        while (true) {
            const std::size_t kept = items.size() - std::min(items.size(), kPieceItems);
            while (items.size() > kept) items.pop_back();
            release_pages(base + kept * sizeof(E), released_from - kept * sizeof(E));
            released_from = kept * sizeof(E);
            if (kept == 0) return;
        }
    }

  private:
    struct Garbage {
        virtual ~Garbage() = default;
    };
    template <class T>
    struct IsVector : std::false_type {};
    template <class E, class A>
    struct IsVector<std::vector<E, A>> : std::bool_constant<!std::is_same_v<E, bool>> {};

    template <class T>
    struct Holding final : Garbage {
        explicit Holding(T&& taken) : value(std::move(taken)) {}
        ~Holding() override {
            if constexpr (IsVector<T>::value) free_in_pieces(value);
        }
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;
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
