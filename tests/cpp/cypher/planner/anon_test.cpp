// The anonymous-name counter: consecutive numbers on one thread, no number given twice across threads.
#include "cypher/planner/anon.h"

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere::cypher::planner {
namespace {

// Takes numbers from the process-wide counter on one and on four threads, measuring from its
// current value because other tests may have advanced it.
TEST(AnonCounter, ConsecutiveOnOneThread) {
    std::uint64_t first = take_anon_number();
    EXPECT_EQ(take_anon_number(), first + 1);
    EXPECT_EQ(ANON_COUNTER.load(), first + 2);
}

TEST(AnonCounter, NoNumberTwiceAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::uint64_t before = ANON_COUNTER.load();
    // Sized before any thread starts, so a thread grows only its own inner vector and no lock is
    // needed.
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kPerThread; ++i) taken[t].push_back(take_anon_number());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::uint64_t> numbers;
    for (const auto& list : taken) numbers.insert(list.begin(), list.end());
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // With 20000 distinct numbers, a lowest of before and a highest of before + 19999 leave no
    // room for a gap.
    EXPECT_EQ(*numbers.begin(), before);
    EXPECT_EQ(*numbers.rbegin(), before + kThreads * kPerThread - 1);
    EXPECT_EQ(ANON_COUNTER.load(), before + kThreads * kPerThread);
}

}  // namespace
}  // namespace quillmere::cypher::planner
