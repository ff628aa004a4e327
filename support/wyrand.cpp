/*
 * Keeps one generator in each thread's own storage, seeded from a hash of clock and thread id.
 */
#include "support/wyrand.h"

#include "support/siphash.h"

#include <array>
#include <chrono>
#include <functional>
#include <thread>

namespace support {

std::uint64_t wyrand_thread_seed() noexcept {
    const auto clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::array<std::uint8_t, 16> bytes{};
    // Lays both values out low byte first, clock in bytes 0 to 7 and thread hash in 8 to 15,
    // whatever the machine's byte order.
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(clock >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(thread >> (8 * i));
    }
    return siphash13(bytes);
}

std::uint64_t random_u64() noexcept {
    thread_local IdRand gen(wyrand_thread_seed());
    return gen.next();
}

}  // namespace support
