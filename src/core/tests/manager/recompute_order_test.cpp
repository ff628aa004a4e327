// One frame for one set of values: however the render threads interleave with the
// recomputations and the changes, a settled manager renders the frame of a fresh manager
// given the same values. (The order of serial changes is tested through the module.)

#include "src/core/manager/process_pixels.h"

#include "src/core/tests/manager/manager_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

constexpr std::uint64_t kW = 64, kH = 48;

// The values a user can change, as the parameter handler hands them to a manager.
struct Values {
    double smoothness = 0.5;
    double lens_correction = 1.0;
    double fov = 1.0;
    double rotation = 0.0;
    double horizon_amount = 0.0;
    double max_zoom = 130.0;
};

enum class Level { Smoothing, Zoom, Frame };

void invalidate(const StabManager& m, Level level) {
    if (level == Level::Smoothing) m.smoothing_dirty->store(true);
    if (level != Level::Frame) m.zoom_dirty->store(true);
    m.stabilizer_dirty->store(true);
}

// One change: writes its value into the manager and invalidates at its level.
struct Change {
    const char* name;
    Level level;
    void (*apply)(StabManager&, const Values&);
};

const Change kChanges[] = {
    {"smoothness", Level::Smoothing,
     [](StabManager& m, const Values& v) {
         std::unique_lock l(m.smoothing->lock);
         m.smoothing->set.current_mut()->set_parameter("smoothness", v.smoothness);
     }},
    {"horizon", Level::Smoothing,
     [](StabManager& m, const Values& v) {
         std::unique_lock l(m.smoothing->lock);
         m.smoothing->set.horizon_lock_amount = v.horizon_amount;
         m.smoothing->set.horizon_lock_enabled = v.horizon_amount > 0.0;
     }},
    {"max_zoom", Level::Smoothing,
     [](StabManager& m, const Values& v) {
         std::unique_lock l(m.settings->lock);
         m.settings->value.max_zoom = v.max_zoom;
     }},
    {"lens_correction", Level::Zoom,
     [](StabManager& m, const Values& v) {
         std::unique_lock l(m.settings->lock);
         m.settings->value.lens_correction_amount = v.lens_correction;
     }},
    {"rotation", Level::Zoom,
     [](StabManager& m, const Values& v) {
         std::unique_lock l(m.settings->lock);
         m.settings->value.video_rotation = v.rotation;
     }},
    {"fov", Level::Frame,
     [](StabManager& m, const Values& v) {
         std::unique_lock l(m.settings->lock);
         m.settings->value.fov = v.fov;
     }},
};

std::shared_ptr<StabManager> fresh(const Values& v) {
    auto m = tarvelon_core::testing::shaking_clip(6.0, 30, kW, kH);
    m->settings->value.max_zoom_iterations = 5;
    for (const Change& c : kChanges) c.apply(*m, v);
    recompute_all(*m);
    apply_sizes(*m);
    return m;
}

struct Frame {
    std::vector<std::uint8_t> in, out;
    FrameBuffers buffers;
    Frame() : in(kW * kH * 4), out(kW * kH * 4) {
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 256));
        buffers.input.size = {kW, kH, kW * 4};
        buffers.output.size = {kW, kH, kW * 4};
        buffers.input.handle = gpu::CpuBuffer{in};
        buffers.output.handle = gpu::CpuBuffer{out};
    }
};

constexpr std::int64_t kTime = 500'000;

std::vector<std::uint8_t> render(const StabManager& m, std::int64_t t = kTime) {
    Frame f;
    const auto r = process_pixels<PixelType::U8x4>(m, t, f.buffers);
    EXPECT_TRUE(r.has_value());
    return f.out;
}

std::size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n + std::max(a.size(), b.size()) - std::min(a.size(), b.size());
}

class RecomputeOrder : public ::testing::Test {
protected:
    void TearDown() override {
        set_backend_factory({});
        clear_opencl_cache();
        clear_webgpu_cache();
    }
};

// The smoothing of one render is held up (a reader keeps the track, as a slow smoothing
// would) while a second render arrives: neither may compute the zoom or the snapshot
// from the old smoothing and leave them marked done.
TEST_F(RecomputeOrder, AStaleRecomputationDoesNotWin) {
    Values v;
    v.max_zoom = 0.0;  // the zoom limit would smooth again and wait on the same lock
    auto m = fresh(v);
    (void)render(*m);
    v.smoothness = 0.95;
    kChanges[0].apply(*m, v);
    invalidate(*m, Level::Smoothing);
    const std::vector<std::uint8_t> want = render(*fresh(v));

    std::vector<std::uint8_t> first, second;
    std::atomic<bool> second_done{false};
    std::shared_lock hold(m->gyro->lock);  // the smoothing's store waits for it
    std::thread a([&] { first = render(*m); });
    while (m->smoothing_dirty->load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread b([&] {
        second = render(*m);
        second_done = true;
    });
    // The second render either waits for the first one's sequence, or, without that,
    // completes on the old smoothing; a bounded wait lets it do either.
    for (int i = 0; i < 100 && !second_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    hold.unlock();
    a.join();
    b.join();

    EXPECT_EQ(differing(first, want), 0u) << "the render that smoothed";
    EXPECT_EQ(differing(second, want), 0u) << "the render that arrived meanwhile";
    EXPECT_EQ(differing(render(*m), want), 0u) << "a serial render afterwards";
}

// Render threads and a thread changing values, settled after each round: the settled
// frame is the fresh manager's.
TEST_F(RecomputeOrder, SettledAfterConcurrentChangesAndRenders) {
    constexpr int kRounds = 4;
    constexpr int kThreads = 3;
    auto m = fresh(Values{});
    (void)render(*m);
    std::mt19937 rng(64);
    for (int round = 0; round < kRounds; ++round) {
        Values v;
        v.smoothness = 0.2 + 0.15 * round;
        v.lens_correction = round % 2 ? 0.4 : 1.0;
        v.fov = 1.0 + 0.1 * round;
        v.max_zoom = round == 2 ? 0.0 : 125.0;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                for (int n = 0; n < 3 || !stop.load(); ++n) (void)render(*m, kTime + 33'333 * (i + n % 3));
            });
        }
        std::vector<std::size_t> order(std::size(kChanges));
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i : order) {
            kChanges[i].apply(*m, v);
            invalidate(*m, kChanges[i].level);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(differing(render(*m), render(*fresh(v))), 0u) << "round " << round;
    }
}

}  // namespace
}  // namespace tarvelon_core::stabilization
