#pragma once
// The process's one source of random 64-bit ids (instance ids and keys, managers' change
// ids): wyrand, one generator per thread, so that drawing an id takes no lock. Not for
// secrets: the seed is the monotonic clock and the thread's id.

#include <cstdint>

namespace support {

// One wyrand stream with its increment and mixing constant. Not shareable; each thread
// keeps its own.
template <std::uint64_t Increment, std::uint64_t Mix>
class BasicWyRand {
public:
    explicit BasicWyRand(std::uint64_t seed) noexcept : state_(seed) {}

    std::uint64_t next() noexcept {
        state_ += Increment;
        const U128 t = static_cast<U128>(state_) * static_cast<U128>(state_ ^ Mix);
        return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
    }

private:
    __extension__ typedef unsigned __int128 U128;  // g++ and clang; -Wpedantic knows no 128-bit type
    std::uint64_t state_;
};

// The published constants: test data, scenes and benchmarks that want a plain stream.
using WyRand = BasicWyRand<0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL>;
// The stream of instance ids, instance keys and change ids.
using IdRand = BasicWyRand<0x2d358dccaa6c78a5ULL, 0x8bb84b93962eacc9ULL>;

// The seed of a new thread's stream: SipHash-1-3 of the monotonic clock's count and the
// thread's id, so that threads started together still draw different streams.
std::uint64_t wyrand_thread_seed() noexcept;

// The next number of the calling thread's id stream (IdRand), seeded on its first use.
std::uint64_t random_u64() noexcept;

}  // namespace support
