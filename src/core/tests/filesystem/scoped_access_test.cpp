// The access registry's counting and its delayed release, on a clock the test moves.

#include "src/core/filesystem/apple.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvelon_core::filesystem::apple {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kTarget = "tarvelon_core::filesystem::apple";
constexpr std::uint64_t kStart = 1'700'000'000;

// Time that moves only when the test says so. The release thread's one-second sleep
// returns once the test has moved the clock on.
class FakeTime {
public:
    std::uint64_t now() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Blocks until the clock passes the second at which the call began. That second is read under
    // the same lock that the wait gives up, so a tick cannot slip in between the two and be
    // missed.
    void sleep_one_second() {
        std::unique_lock lock(mutex_);
        // Counts sleeps begun and does not go down, unlike sleeping_, so a waiter can tell a new
        // sleep from the one it already saw.
        ++sleeps_;
        ++sleeping_;
        const std::uint64_t from = now_;
        cv_.wait(lock, [&] { return now_ > from; });
        --sleeping_;
    }
    bool sleeping() {
        std::lock_guard lock(mutex_);
        return sleeping_ > 0;
    }
    std::uint64_t sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // The returned count is read before the woken thread can take the mutex. A later, larger count
    // therefore proves that the thread has looked at the new second and gone back to sleep.
    std::uint64_t tick() {
        std::lock_guard lock(mutex_);
        ++now_;
        cv_.notify_all();
        return sleeps_;
    }

    int threads_started = 0;
    // Each refused start uses one up, so 1 makes the first start fail and lets the next succeed.
    int threads_to_refuse = 0;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t now_ = kStart;
    std::uint64_t sleeps_ = 0;
    int sleeping_ = 0;
};

class ScopedAccess : public ::testing::Test {
protected:
    // timing() copies time_, and cf_ is passed on as well, so both must stay declared above
    // registry_: members are built in the order of declaration.
    ScopedAccess() : registry_(cf_, timing()) {}
    // The release thread is detached and cannot be joined, so the fixture runs the clock until the
    // deadline reads 0, which means that no pass is pending. The limit of 30 steps keeps a failing
    // test from hanging here.
    ~ScopedAccess() override {
        // Let a pending release finish before the clock goes.
        for (int i = 0; i < 30 && registry_.release_deadline() != 0; ++i) advance(1);
    }

    ReleaseTiming timing() {
        ReleaseTiming t;
        // The callbacks hold their own reference to the clock, so a detached thread that is still
        // inside a sleep keeps it alive after the fixture is gone.
        auto time = time_;
        t.now_s = [time] { return time->now(); };
        t.sleep_one_second = [time] { time->sleep_one_second(); };
        t.start_thread = [time](std::function<void()> body) {
            if (time->threads_to_refuse > 0) {
                --time->threads_to_refuse;
                return false;
            }
            ++time->threads_started;
            std::thread(std::move(body)).detach();
            return true;
        };
        return t;
    }

    // Waits, in real time and bounded, until the release thread sleeps or no release is
    // pending.
    void settle(std::uint64_t sleeps_before) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Asking only whether the thread sleeps would not do: just after a tick sleeping_ is still
        // 1, because the thread has yet to wake. If 3 sleeps were counted at the tick, the loop
        // goes on until the fourth has begun.
        while (registry_.release_deadline() != 0 && !(time_->sleeping() && time_->sleeps() > sleeps_before)) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the release thread does not come back to its sleep";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Moves the clock on second by second, letting the release thread look at each one.
    void advance(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // The thread must be asleep before the clock moves, or it would take the new second as
            // its starting point and the tick would be lost on it. With 4 sleeps counted this asks
            // for more than 3, so the sleep in progress is enough. The test for zero keeps the
            // unsigned subtraction from wrapping and waits for the first sleep.
            settle(time_->sleeps() == 0 ? 0 : time_->sleeps() - 1);
            settle(time_->tick());
        }
    }

    std::uint64_t elapsed() { return time_->now() - kStart; }

    // Seconds until the platform has stopped `url` `stops` times.
    std::uint64_t advance_until_stopped(const std::string& url, std::int64_t stops, int limit = 30) {
        // Running into the limit is not reported here. The result counts from the start of the
        // fixture and not from this call, so callers check the time or the stop count themselves.
        for (int i = 0; i < limit && cf_->stop_count(url) < stops; ++i) advance(1);
        return elapsed();
    }

    std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
    std::shared_ptr<platform::apple::StandInCoreFoundation> cf_ =
        std::make_shared<platform::apple::StandInCoreFoundation>();
    ScopedUrlRegistry registry_;
};

TEST_F(ScopedAccess, OneOpenAndOneClosePerBurst) {
    const std::string url = "file:///clips/a.mp4";
    support::LogCapture logs;
    registry_.start_accessing_url(url, false);
    registry_.start_accessing_url(url, false);
    registry_.stop_accessing_url(url, false);
    registry_.stop_accessing_url(url, false);
    EXPECT_EQ(registry_.use_count(url), 0);
    // The deadline is set when the count falls to 0, ten seconds after that stop.
    EXPECT_EQ(registry_.release_deadline(), kStart + 10);
    const std::uint64_t closed_at = advance_until_stopped(url, 1);
    EXPECT_GE(closed_at, 9u);
    EXPECT_LE(closed_at, 11u);
    EXPECT_EQ(cf_->start_count(url), 1);
    EXPECT_EQ(cf_->stop_count(url), 1);
    EXPECT_EQ(registry_.use_count(url), std::nullopt);
    // Two starts and two stops leave one OPEN and one CLOSE at the info level; the single calls
    // and the counts appear only at the debug level.
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Info),
                ElementsAre("start_accessing_url: " + url + " - OPEN", "stop_accessing_url: " + url + " - CLOSE"));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Debug),
                ElementsAre("start_accessing_url | url: " + url, "start_accessing_url | url: " + url,
                            "stop_accessing_url | url: " + url, "stop_accessing_url: " + url + " - count: 1",
                            "stop_accessing_url | url: " + url, "stop_accessing_url: " + url + " - count: 0"));
    EXPECT_EQ(time_->threads_started, 1);
    // Whatever platform objects the registry made for the URL have been given back by now.
    EXPECT_EQ(cf_->live_objects(), 0);
}

TEST_F(ScopedAccess, ReopenWithinTheDelayMakesNoPlatformCall) {
    const std::string url = "file:///clips/b.mp4";
    registry_.start_accessing_url(url, false);
    registry_.stop_accessing_url(url, false);
    advance(5);
    registry_.start_accessing_url(url, false);
    // The entry was idle but still open, so the second start only raises its count from 0 to 1.
    EXPECT_EQ(cf_->start_count(url), 1);
    EXPECT_EQ(registry_.use_count(url), 1);
    advance(20);  // the pass comes and goes, leaving the used entry alone
    EXPECT_EQ(registry_.release_deadline(), 0u);
    EXPECT_EQ(cf_->stop_count(url), 0);
    EXPECT_EQ(registry_.use_count(url), 1);

    registry_.stop_accessing_url(url, false);
    const std::uint64_t stopped = elapsed();
    // The clock stood at 5 + 20 = 25 when the stop came, so the close falls at 35. The full delay
    // runs again from this stop.
    EXPECT_EQ(advance_until_stopped(url, 1) - stopped, 10u);
    EXPECT_EQ(cf_->start_count(url), 1);
    // The first thread ended with its pass, so the later stop had to start another.
    EXPECT_EQ(time_->threads_started, 2);
}

TEST_F(ScopedAccess, TwoUrlsStoppedApartShareOnePass) {
    const std::string a = "file:///clips/a.mp4";
    const std::string b = "file:///clips/b.mp4";
    registry_.start_accessing_url(a, false);
    registry_.start_accessing_url(b, false);
    registry_.stop_accessing_url(a, false);
    advance(5);
    registry_.stop_accessing_url(b, false);
    // The second stop moves the pending deadline from 10 to 15 seconds and starts no second pass,
    // which is why a also stays open until 15.
    EXPECT_EQ(registry_.release_deadline(), kStart + 15);
    const std::uint64_t a_closed = advance_until_stopped(a, 1);
    EXPECT_EQ(a_closed, 15u);
    EXPECT_EQ(cf_->stop_count(b), 1);  // in the same pass
    EXPECT_EQ(time_->threads_started, 1);
}

TEST_F(ScopedAccess, CallerErrors) {
    const std::string url = "file:///clips/c.mp4";
    support::LogCapture logs;
    // With no entry for the URL the stop logs the first error and creates none.
    registry_.stop_accessing_url(url, false);
    EXPECT_EQ(registry_.use_count(url), std::nullopt);
    registry_.start_accessing_url(url, false);
    registry_.stop_accessing_url(url, false);
    // The entry is still there with a count of 0. This stop logs the second error and leaves the
    // count at 0, so it does not go negative.
    registry_.stop_accessing_url(url, false);
    EXPECT_EQ(registry_.use_count(url), 0);
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("Stop accessing url without starting! " + url, "Cannot happen!"));
}

TEST_F(ScopedAccess, OnlyUrlsAreCounted) {
    support::LogCapture logs;
    registry_.start_accessing_url("/clips/a.mp4", false);
    registry_.start_accessing_url("", false);
    registry_.stop_accessing_url("/clips/a.mp4", false);
    // Strings without "://" are passed over before the first debug record is written.
    EXPECT_THAT(logs.records(), IsEmpty());
    EXPECT_EQ(registry_.use_count(""), std::nullopt);
    // Holding "://" but refused by the parser: counted under the empty key.
    registry_.start_accessing_url("c d://x", false);
    registry_.start_accessing_url("e f://y", false);
    EXPECT_EQ(registry_.use_count(""), 2);
    // Both strings share one entry, so the second start raises the count without another platform
    // call.
    EXPECT_EQ(cf_->start_count(""), 1);
}

// A folder's key ends in a slash, and start_accessing_url adds it where it is missing. use_count
// takes the key as given, so asking without the slash finds nothing.
TEST_F(ScopedAccess, FolderKeyWithAndWithoutSlash) {
    registry_.start_accessing_url("file:///clips/out", true);
    registry_.start_accessing_url("file:///clips/out/", true);
    EXPECT_EQ(registry_.use_count("file:///clips/out/"), 2);
    EXPECT_EQ(cf_->start_count("file:///clips/out/"), 1);
    EXPECT_EQ(registry_.use_count("file:///clips/out"), std::nullopt);
}

TEST_F(ScopedAccess, ThreadThatCannotStartIsRetried) {
    const std::string url = "file:///clips/d.mp4";
    time_->threads_to_refuse = 1;
    registry_.start_accessing_url(url, false);
    registry_.stop_accessing_url(url, false);
    EXPECT_EQ(registry_.release_deadline(), 0u);  // nothing pending, so the next stop tries again
    EXPECT_EQ(registry_.use_count(url), 0);
    registry_.start_accessing_url(url, false);
    registry_.stop_accessing_url(url, false);
    EXPECT_EQ(registry_.release_deadline(), kStart + 10);
    EXPECT_EQ(advance_until_stopped(url, 1), 10u);
    // The refused thread left the entry open and idle, so the second start needed no platform
    // call.
    EXPECT_EQ(cf_->start_count(url), 1);
}

TEST_F(ScopedAccess, FlushReleasesIdleEntriesAtOnce) {
    const std::string idle = "file:///clips/idle.mp4";
    const std::string used = "file:///clips/used.mp4";
    registry_.start_accessing_url(idle, false);
    registry_.start_accessing_url(used, false);
    registry_.stop_accessing_url(idle, false);
    // Does not wait for the deadline. Entries with a count of 0 are closed and removed; those in
    // use keep both their access and their count.
    registry_.flush_scoped_urls();
    EXPECT_EQ(cf_->stop_count(idle), 1);
    EXPECT_EQ(registry_.use_count(idle), std::nullopt);
    EXPECT_EQ(cf_->stop_count(used), 0);
    EXPECT_EQ(registry_.use_count(used), 1);
    advance(10);  // the pending pass finds nothing more to do
    EXPECT_EQ(registry_.release_deadline(), 0u);
    EXPECT_EQ(cf_->stop_count(idle), 1);
    EXPECT_EQ(cf_->stop_count(used), 0);
}

}  // namespace
}  // namespace tarvelon_core::filesystem::apple
