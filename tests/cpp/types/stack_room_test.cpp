// A recursion that asks for stack room at each level goes far deeper than the thread's stack holds, on the thread
// it started on, on a thread with a small stack too; an exception thrown at the bottom reaches the top, and the
// stack the top runs on is the one it started on afterwards.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "types/stack_room.h"

namespace quillmere::types {
namespace {

// More levels than an 8 MiB stack holds, each with a frame of over 2 KiB.
constexpr std::uint64_t kLevels = 20'000;
constexpr std::size_t kFrameBytes = 2048;

// The sum of the levels from `level` to kLevels, each level's frame held while the levels below it run; throws at
// `throw_at` (0: never). Every level notes that it ran on `thread`.
std::uint64_t descend(std::uint64_t level, std::uint64_t throw_at, std::thread::id thread, bool& is_same_thread) {
    volatile char frame[kFrameBytes];
    frame[level % kFrameBytes] = static_cast<char>(level);
    is_same_thread = is_same_thread && std::this_thread::get_id() == thread;
    if (level == throw_at) throw std::runtime_error("bottom reached");
    if (level == kLevels) return level;
    const std::uint64_t below = with_stack_room([&] { return descend(level + 1, throw_at, thread, is_same_thread); });
    return below + level + static_cast<std::uint64_t>(frame[level % kFrameBytes] - static_cast<char>(level));
}

struct Outcome {
    std::uint64_t sum = 0;
    bool is_same_thread = true;
    bool did_throw = false;
    std::size_t room_before = 0;
    std::size_t room_after = 0;
};

Outcome run(std::uint64_t throw_at) {
    Outcome out;
    out.room_before = stack_room();
    try {
        out.sum = descend(1, throw_at, std::this_thread::get_id(), out.is_same_thread);
    } catch (const std::runtime_error&) {
        out.did_throw = true;
    }
    out.room_after = stack_room();
    return out;
}

void expect_deep_outcomes() {
    const Outcome full = run(0);
    EXPECT_EQ(full.sum, kLevels * (kLevels + 1) / 2);
    EXPECT_TRUE(full.is_same_thread);
    EXPECT_FALSE(full.did_throw);
    const Outcome thrown = run(kLevels - 1);
    EXPECT_TRUE(thrown.did_throw);
    EXPECT_TRUE(thrown.is_same_thread);
    // Back on the stack it started on, with the room it had (the frames of run() alone apart).
    EXPECT_NEAR(static_cast<double>(thrown.room_after), static_cast<double>(thrown.room_before), 4096.0);
}

TEST(StackRoom, RecursionPastTheThreadStackRunsOnFreshSegmentsOfTheSameThread) { expect_deep_outcomes(); }

TEST(StackRoom, AThreadWithASmallStackRecursesAsDeep) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{256} << 10), 0);
    pthread_t thread;
    const auto body = [](void*) -> void* {
        expect_deep_outcomes();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

}  // namespace
}  // namespace quillmere::types
