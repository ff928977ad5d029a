// The reclaimer frees what it is handed on a thread of its own, all of it before it goes, starting its thread
// again after it stopped; free_large hands over only what is large enough, and frees the rest where it drops.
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
