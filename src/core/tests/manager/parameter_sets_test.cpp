// Renders on one manager while a changing thread flips its parameters: every frame is
// made of one set of values. The lens correction comes in as the host's does, through a
// keyframe provider that the zoom and every frame ask; the zoom limit is a setting.

#include "src/core/manager/process_pixels.h"

#include "src/core/tests/manager/manager_test_util.h"
#include "src/core/tests/manager/overlap_test_util.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

using tarvelon_core::testing::Clock;
using tarvelon_core::testing::TimedChange;
using tarvelon_core::testing::TimedRender;
constexpr std::array<double, 2> kLensCorrection = {0.3, 1.0};
constexpr std::array<double, 2> kZoomLimit = {105.0, 400.0};

// The host's value of the lens correction, behind its own lock.
struct LiveValue {
    mutable std::shared_mutex lock;
    double value = 0.0;
};

// A 64 × 48 clip whose lens correction is `live`'s and whose zoom limit is bit 1 of `set`.
std::shared_ptr<StabManager> clip(const std::shared_ptr<LiveValue>& live, unsigned set) {
    auto m = tarvelon_core::testing::shaking_clip(6.0, 30, 64, 48);
    // A wide, strongly curved lens, so that the correction's amount shows.
    m->lens->value = zooming::testing::plain_lens(64, 48, {0.8, 0.3, 0.1, 0.05});
    m->lens->value.fisheye_params.camera_matrix = {{{40, 0, 32}, {0, 40, 24}, {0, 0, 1}}};
    m->settings->value.max_zoom = kZoomLimit[(set >> 1) & 1];
    m->keyframes->value.provider = std::make_shared<const keyframes::KeyframeProvider>(
        [live](const keyframes::KeyframeStore&, keyframes::KeyframeType type, double) -> std::optional<double> {
            if (type != keyframes::KeyframeType::LensCorrectionStrength) return std::nullopt;
            std::shared_lock l(live->lock);
            return live->value;
        });
    m->stabilizer->stabilizer.cache_backends = true;  // as the plug-in makes them
    recompute_all(*m);
    apply_sizes(*m);
    return m;
}

std::vector<std::uint8_t> frame_of(const StabManager& m, tarvelon_core::testing::CpuFrame& f) {
    EXPECT_TRUE(process_pixels<PixelType::U8x4>(m, 500'000, f.buffers));
    return f.out;
}

TEST(ParameterSets, EveryFrameIsOfTheValuesBeforeOrAfterAChange) {
    const support::LogCapture log;  // no GPU here: each thread's set-ups log it
    std::array<std::vector<std::uint8_t>, 4> reference;
    for (unsigned set = 0; set < 4; ++set) {
        auto live = std::make_shared<LiveValue>();
        live->value = kLensCorrection[set & 1];
        tarvelon_core::testing::CpuFrame f(64, 48);
        reference[set] = frame_of(*clip(live, set), f);
    }
    ASSERT_NE(reference[0], reference[1]) << "the lens correction shows in the frame";
    ASSERT_NE(reference[0], reference[2]) << "the zoom limit shows in the frame";

    auto live = std::make_shared<LiveValue>();
    live->value = kLensCorrection[0];
    auto m = clip(live, 0);
    constexpr int kThreads = 4;
    constexpr int kChanges = 40;
    std::vector<std::vector<TimedRender<std::vector<std::uint8_t>>>> rendered(kThreads);
    std::vector<TimedChange> changes;
    tarvelon_core::testing::RenderMarks marks(kThreads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            tarvelon_core::testing::CpuFrame f(64, 48);
            while (!stop.load()) {
                TimedRender<std::vector<std::uint8_t>> r;
                r.span.begin = Clock::now();
                r.frame = frame_of(*m, f);
                r.span.end = Clock::now();
                marks.finished(std::size_t(i), r.span.begin);
                rendered[std::size_t(i)].push_back(std::move(r));
            }
        });
    }
    unsigned set = 0;
    for (int k = 0; k < kChanges; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const unsigned bit = 1u << (k % 2);
        TimedChange c{{Clock::now(), {}}, set, set ^ bit};
        set ^= bit;
        {
            // A parameter change as the host's handler makes it: value and flags at once.
            const auto hold = lock_parameters(*m);
            if (bit == 1) {
                std::unique_lock l(live->lock);
                live->value = kLensCorrection[set & 1];
            } else {
                std::unique_lock l(m->settings->lock);
                m->settings->value.max_zoom = kZoomLimit[(set >> 1) & 1];
            }
            m->zoom_dirty->store(true);
            m->stabilizer_dirty->store(true);
        }
        c.span.end = Clock::now();
        changes.push_back(c);
        EXPECT_TRUE(marks.wait_all_after(c.span.end, std::chrono::seconds(60))) << "a render thread stalled";
    }
    stop = true;
    for (auto& t : threads) t.join();

    const auto n = tarvelon_core::testing::count_overlaps(rendered, changes, [&](unsigned s) -> const auto& { return reference[s]; });
    EXPECT_EQ(n.mixed_settled, 0) << "of " << n.settled << " renders overlapping no change";
    EXPECT_EQ(n.mixed_across_one, 0) << "of " << n.across_one << " renders overlapping one change";
    EXPECT_GE(n.settled, kChanges * kThreads);
    EXPECT_GT(n.across_one, 0) << "no render overlapped a change";
    std::printf("renders: %d overlapping no change (%d mixed), %d overlapping one (%d mixed)\n", n.settled,
                n.mixed_settled, n.across_one, n.mixed_across_one);
}

}  // namespace
}  // namespace tarvelon_core::stabilization
