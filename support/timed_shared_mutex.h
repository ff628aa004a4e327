#pragma once
// A reader-writer lock whose waits can be bounded, on a mutex and condition variables.
//
// libstdc++'s shared_timed_mutex waits on the monotonic clock through
// pthread_rwlock_clock*lock, which ThreadSanitizer does not intercept: it would then see
// every timed acquisition as no lock at all. This one is visible to it, waits on the
// monotonic clock too, and prefers writers, so that a steady stream of readers cannot
// keep a writer out. Not recursive: a reader must not take it again while a writer waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace support {

class TimedSharedMutex {
public:
    TimedSharedMutex() = default;
    TimedSharedMutex(const TimedSharedMutex&) = delete;
    TimedSharedMutex& operator=(const TimedSharedMutex&) = delete;

    void lock() {
        std::unique_lock l(m_);
        ++waiting_writers_;
        writers_.wait(l, [&] { return can_write(); });
        --waiting_writers_;
        writer_ = true;
    }
    bool try_lock() {
        std::lock_guard l(m_);
        if (!can_write()) return false;
        writer_ = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
        return try_lock_until(std::chrono::steady_clock::now() + d);
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock l(m_);
        ++waiting_writers_;
        const bool granted = writers_.wait_until(l, deadline, [&] { return can_write(); });
        --waiting_writers_;
        if (!granted) {
            // Readers held back for this writer may go on.
            if (waiting_writers_ == 0) readers_.notify_all();
            return false;
        }
        writer_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard l(m_);
            writer_ = false;
        }
        writers_.notify_one();
        readers_.notify_all();
    }

    void lock_shared() {
        std::unique_lock l(m_);
        readers_.wait(l, [&] { return can_read(); });
        ++reading_;
    }
    bool try_lock_shared() {
        std::lock_guard l(m_);
        if (!can_read()) return false;
        ++reading_;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_shared_for(const std::chrono::duration<Rep, Period>& d) {
        return try_lock_shared_until(std::chrono::steady_clock::now() + d);
    }
    template <class Clock, class Duration>
    bool try_lock_shared_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock l(m_);
        if (!readers_.wait_until(l, deadline, [&] { return can_read(); })) return false;
        ++reading_;
        return true;
    }
    void unlock_shared() {
        bool last = false;
        {
            std::lock_guard l(m_);
            last = --reading_ == 0;
        }
        if (last) writers_.notify_one();
    }

private:
    bool can_write() const { return !writer_ && reading_ == 0; }
    bool can_read() const { return !writer_ && waiting_writers_ == 0; }

    std::mutex m_;
    std::condition_variable writers_;
    std::condition_variable readers_;
    std::size_t reading_ = 0;
    std::size_t waiting_writers_ = 0;
    bool writer_ = false;
};

}  // namespace support
