// The reclaimer frees what it is handed on a thread of its own, all of it before it goes, starting its thread
// again after it stopped, and a long vector a piece at a time; free_large hands over only what is large enough, and
// frees the rest where it drops; release_pages gives back whole pages and never touches the bytes around them.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "types/reclaimer.h"

namespace quillmere::types {
namespace {

// The threads that destroyed Tracked objects, one entry per object.
struct FreedOn {
    std::mutex mutex;
    std::vector<std::thread::id> threads;

    std::vector<std::thread::id> seen() {
        std::lock_guard lock(mutex);
        return threads;
    }
};

// Notes the thread it is destroyed on; a moved-from one notes nothing.
class Tracked {
  public:
    explicit Tracked(std::shared_ptr<FreedOn> log) : log_(std::move(log)) {}
    Tracked(Tracked&& other) noexcept = default;
    Tracked& operator=(Tracked&&) = delete;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() {
        if (log_ == nullptr) return;
        std::lock_guard lock(log_->mutex);
        log_->threads.push_back(std::this_thread::get_id());
    }

  private:
    std::shared_ptr<FreedOn> log_;
};

TEST(Reclaimer, FreesWhatItIsHandedOnItsOwnThreadAndAllOfItBeforeItGoes) {
    const auto log = std::make_shared<FreedOn>();
    {
        Reclaimer reclaimer;
        reclaimer.free_later(Tracked(log));
        // Once idle its thread has stopped: the next hand-over starts one again.
        reclaimer.wait_idle();
        EXPECT_EQ(log->seen().size(), 1u);
        for (int piece = 0; piece < 50; ++piece) {
            std::vector<Tracked> batch;
            batch.emplace_back(log);
            batch.emplace_back(log);
            reclaimer.free_later(std::move(batch));
        }
        EXPECT_EQ(reclaimer.handed_over(), 51u);
    }
    const std::vector<std::thread::id> threads = log->seen();
    ASSERT_EQ(threads.size(), 101u);
    for (const std::thread::id thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(Reclaimer, FreesEveryElementOfAVectorLongerThanSeveralPiecesOnce) {
    const auto log = std::make_shared<FreedOn>();
    const std::size_t count = 5 * Reclaimer::kPieceBytes / sizeof(Tracked) / 2;  // two and a half pieces
    {
        std::vector<Tracked> long_vector;
        long_vector.reserve(count);
        for (std::size_t at = 0; at < count; ++at) long_vector.emplace_back(log);
        Reclaimer reclaimer;
        reclaimer.free_later(std::move(long_vector));
        reclaimer.wait_idle();
    }
    const std::vector<std::thread::id> threads = log->seen();
    ASSERT_EQ(threads.size(), count);
    EXPECT_TRUE(std::none_of(threads.begin(), threads.end(),
                             [](std::thread::id thread) { return thread == std::this_thread::get_id(); }));
}

TEST(Reclaimer, ReleasesTheWholePagesInsideARangeAndNothingAroundThem) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr unsigned char kFill = 0xAB;
    struct Case {
        std::size_t offset;  // where the range starts in the buffer
        std::size_t bytes;
    };
    const Case cases[] = {
        {100, 3 * Reclaimer::kPieceBytes + 5 * page},  // several pieces, ragged ends
        {page, 2 * page},                              // page-aligned ends: both pages go
        {100, page},                                   // holds no whole page: nothing goes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " " << c.bytes);
        // One buffer with room for a page-aligned start and a page after the range.
        std::vector<unsigned char> buffer(c.offset + c.bytes + 3 * page, kFill);
        auto* const aligned = reinterpret_cast<unsigned char*>(
            (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) / page * page);
        unsigned char* const begin = aligned + c.offset;
        Reclaimer::release_pages(begin, c.bytes);
        const auto at_of = [&](const unsigned char* byte) { return static_cast<std::size_t>(byte - buffer.data()); };
        const auto first_whole = reinterpret_cast<std::uintptr_t>(aligned) + (c.offset + page - 1) / page * page;
        const auto last_whole = reinterpret_cast<std::uintptr_t>(aligned) + (c.offset + c.bytes) / page * page;
        std::size_t zeroed = 0;
        for (std::size_t at = 0; at < buffer.size(); ++at) {
            const auto address = reinterpret_cast<std::uintptr_t>(buffer.data() + at);
            const bool is_released = address >= first_whole && address < last_whole;
            if (buffer[at] != (is_released ? 0 : kFill)) {
                FAIL() << "byte " << at << " (range starts at " << at_of(begin) << ") holds " << int{buffer[at]};
            }
            zeroed += is_released ? 1 : 0;
        }
        EXPECT_EQ(zeroed, last_whole > first_whole ? last_whole - first_whole : 0);
    }
}

TEST(FreeLarge, HandsOverOnlyLargeGarbageAndOnlyToAReclaimer) {
    struct Case {
        bool has_reclaimer;
        std::uint64_t bytes;
        bool is_handed_over;
    };
    const Case cases[] = {
        {true, Reclaimer::kHandOverBytes, true},
        {true, Reclaimer::kHandOverBytes - 1, false},
        {true, 0, false},
        {false, std::uint64_t{1} << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.has_reclaimer << " " << c.bytes);
        const auto log = std::make_shared<FreedOn>();
        {
            std::optional<Reclaimer> reclaimer;
            if (c.has_reclaimer) reclaimer.emplace();
            Reclaimer* given = reclaimer ? &*reclaimer : nullptr;
            free_large(given, Tracked(log), c.bytes);
            if (!c.is_handed_over) {
                // Freed before the call returned, here.
                ASSERT_EQ(log->seen().size(), 1u);
                EXPECT_EQ(log->seen().front(), std::this_thread::get_id());
            }
            if (reclaimer) {
                EXPECT_EQ(reclaimer->handed_over(), c.is_handed_over ? 1u : 0u);
            }
        }
        ASSERT_EQ(log->seen().size(), 1u);
        EXPECT_EQ(log->seen().front() != std::this_thread::get_id(), c.is_handed_over);
    }
}

}  // namespace
}  // namespace quillmere::types
