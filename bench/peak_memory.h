#pragma once
// Peak heap bytes of what a benchmark measures. Replaces the program's operator new and
// delete with ones that count the bytes live (as the allocator hands them out, so a
// vector's unused capacity counts) and the highest count since the last reset. Include it
// from exactly one file of a benchmark program. Memory taken with malloc directly (zlib's
// state, Eigen's aligned blocks) is not counted.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace peak_memory {

inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};

inline void count_in(void* p) {
    const std::size_t n = malloc_usable_size(p);
    const std::size_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

inline void count_out(void* p) {
    if (p) g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

// Bytes live now.
inline std::size_t live() { return g_live.load(std::memory_order_relaxed); }

// The peak above what is live when it starts, over the calls made while it exists.
class Scope {
public:
    Scope() : base_(live()) { g_peak.store(base_, std::memory_order_relaxed); }
    std::size_t peak_bytes() const { return g_peak.load(std::memory_order_relaxed) - base_; }

private:
    std::size_t base_;
};

// The largest peak of the measured iterations, in megabytes, as the counter `name`.
class MaxPeak {
public:
    void add(const Scope& scope) { bytes_ = std::max(bytes_, scope.peak_bytes()); }
    void report(benchmark::State& state, const std::string& name = "peak_MB") const {
        state.counters[name] = static_cast<double>(bytes_) / 1e6;
    }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
};

}  // namespace peak_memory

// Not inlined: once inlined, the compiler pairs malloc and free with the built-in new
// and delete and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    peak_memory::count_in(p);
    return p;
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return ::operator new(n); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p) peak_memory::count_in(p);
    return p;
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return ::operator new(n, t);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    peak_memory::count_out(p);
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
