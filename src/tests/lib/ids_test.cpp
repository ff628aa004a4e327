// Instance ids, instance keys and change ids come from the ids' wyrand stream. A new
// thread seeds its stream from the monotonic clock's count and the thread's id; the
// test brackets the seeding clock reading between two of its own, and finds the seed
// whose stream, stepped here with the stream's constants, gives what the code drew.

#include "common/src/base_instance.h"
#include "src/core/manager/stab_manager.h"
#include "src/lib/registry.h"
#include "support/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvelon_adobe;

// The ids' stream, stepped by hand: the state advances by 0x2d358dccaa6c78a5 and a draw
// is the high and low halves, exclusive-or'ed, of the 128-bit product of the state and
// (state ^ 0x8bb84b93962eacc9).
std::vector<std::uint64_t> id_stream(std::uint64_t state, std::size_t n) {
    __extension__ typedef unsigned __int128 U128;
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        state += 0x2d358dccaa6c78a5ULL;
        const U128 t = static_cast<U128>(state) * static_cast<U128>(state ^ 0x8bb84b93962eacc9ULL);
        out.push_back(static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t));
    }
    return out;
}

std::uint64_t thread_seed(std::uint64_t clock, std::uint64_t thread) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(clock >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(thread >> (8 * i));
    }
    return support::siphash13(bytes);
}

// Runs `draw` as the first use of the ids on a new thread; answers the first `n` numbers
// of that thread's stream, or nothing when no seed of the bracketed clock readings
// begins with `first` (what `draw` reports as its first number).
std::optional<std::vector<std::uint64_t>> stream_of_new_thread(const std::function<std::uint64_t()>& draw,
                                                               std::size_t n) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::uint64_t before = 0, after = 0, thread = 0, first = 0;
        std::thread([&] {
            thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
            before = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            first = draw();
            after = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }).join();
        if (after - before > 20'000'000) continue;  // a long stall: bracket again
        for (std::uint64_t clock = before; clock <= after; ++clock) {
            const std::uint64_t seed = thread_seed(clock, thread);
            if (id_stream(seed, 1)[0] == first) return id_stream(seed, n);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

TEST(Ids, StepByHandFollowsTheStatedValues) {
    EXPECT_EQ(id_stream(42, 3), (std::vector<std::uint64_t>{0xca71d87c76983989ULL, 0x7e5ba61552085fc6ULL,
                                                             0xcdf101e3bab88b9fULL}));
}

// The registry id first, then the instance key, from one stream.
TEST(Ids, InstanceIdAndKeyDrawFromTheIdStream) {
    std::string key;
    const auto stream = stream_of_new_thread(
        [&] {
            const std::uint64_t id = new_shared_instance();
            InstanceHandle inst = get_shared_instance(id);
            if (inst) key = inst->value.state->value.instance_id;
            return id;
        },
        2);
    ASSERT_TRUE(stream) << "no seed of the thread gives this id";
    EXPECT_EQ(key, std::to_string((*stream)[1]));
    clear_instances();
}

TEST(Ids, DrawnBaseInstanceKeyDrawsFromTheIdStream) {
    std::string key;
    const auto stream = stream_of_new_thread(
        [&] {
            (void)tarvelon_plugin_base::new_base_instance(key);
            return static_cast<std::uint64_t>(std::stoull(key));
        },
        1);
    EXPECT_TRUE(stream) << "no seed of the thread gives key " << key;
}

TEST(Ids, ChangeIdDrawsFromTheIdStream) {
    tarvelon_core::StabManager manager;
    const auto stream = stream_of_new_thread(
        [&] {
            tarvelon_core::mark_recompute_needed(manager);
            return manager.change_id->load();
        },
        1);
    EXPECT_TRUE(stream) << "no seed of the thread gives change id " << manager.change_id->load();
}

}  // namespace
