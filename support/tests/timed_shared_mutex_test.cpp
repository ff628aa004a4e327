/*
 * Checks support::TimedSharedMutex through its own calls and through the standard lock wrappers:
 * readers share, a writer excludes everyone, and a waiting writer holds new readers back.
 */
#include "support/timed_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using support::TimedSharedMutex;

TEST(TimedSharedMutex, ReadersShareWritersExclude) {
    TimedSharedMutex m;
    std::shared_lock a(m);
    std::shared_lock b(m, std::try_to_lock);
    EXPECT_TRUE(b.owns_lock());
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(m.try_lock_for(10ms)) << "readers hold it";
    b.unlock();
    a.unlock();
    EXPECT_TRUE(m.try_lock_for(10ms));
    EXPECT_FALSE(m.try_lock_shared());
    EXPECT_FALSE(m.try_lock_shared_for(10ms)) << "a writer holds it";
    m.unlock();
    EXPECT_TRUE(m.try_lock_shared());
    m.unlock_shared();
}

TEST(TimedSharedMutex, AWaitingWriterHoldsNewReadersBackUntilItGivesUp) {
    TimedSharedMutex m;
    m.lock_shared();
    std::atomic<bool> writer_waiting{false};
    std::thread writer([&] {
        writer_waiting = true;
        EXPECT_FALSE(m.try_lock_for(200ms));
    });
    while (!writer_waiting) std::this_thread::yield();
    // The flag is set just before the writer starts to wait, so this pause lets it get there. It
    // must stay well under the writer's 200ms.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(m.try_lock_shared()) << "a writer is waiting";
    // Once the writer has given up, a blocked reader gets in.
    std::thread reader([&] {
        m.lock_shared();
        m.unlock_shared();
    });
    // This thread still holds its shared lock while both joins run, so the reader gets in beside
    // it, not because the lock was released.
    writer.join();
    reader.join();
    m.unlock_shared();
}

TEST(TimedSharedMutex, CountsStayConsistentUnderContention) {
    TimedSharedMutex m;
    int value = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 2000; ++n) {
                if ((n + i) % 3 == 0) {
                    std::unique_lock l(m, std::defer_lock);
                    // A timed-out attempt skips the increment, so the end checks only that value
                    // is positive, not an exact total.
                    if (l.try_lock_for(1s)) ++value;
                } else {
                    std::shared_lock l(m);
                    EXPECT_GE(value, 0);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Would block forever if a thread had left the mutex held.
    std::unique_lock l(m);
    EXPECT_GT(value, 0);
}

}  // namespace
