#include "support/wyrand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

// Values of the published wyrand step for seed 42, computed apart from this code.
TEST(WyRand, FollowsTheReferenceStream) {
    support::WyRand gen(42);
    EXPECT_EQ(gen.next(), 0xae4a7cbfdda9b434ULL);
    EXPECT_EQ(gen.next(), 0xe9cc09d33d38d9d2ULL);
    EXPECT_EQ(gen.next(), 0xcb5756512b93433aULL);
}

// The ids' stream has constants of its own; values for seed 42 computed apart.
TEST(WyRand, IdStreamUsesItsOwnConstants) {
    support::IdRand gen(42);
    EXPECT_EQ(gen.next(), 0xca71d87c76983989ULL);
    EXPECT_EQ(gen.next(), 0x7e5ba61552085fc6ULL);
    EXPECT_EQ(gen.next(), 0xcdf101e3bab88b9fULL);
}

// Threads started together must not draw the same ids (instance keys would collide).
TEST(WyRand, ThreadsDrawDifferentStreams) {
    constexpr int kThreads = 8;
    std::vector<std::uint64_t> first(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&first, i] { first[static_cast<std::size_t>(i)] = support::random_u64(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::uint64_t>(first.begin(), first.end()).size(), first.size());

    const std::uint64_t a = support::random_u64();
    EXPECT_NE(a, support::random_u64());
}

}  // namespace
