// Host-like threads on one manager: the user-interface thread changing settings, render
// threads reading snapshots and the stabilizer, and recomputations, all at once. Its
// value is in the ThreadSanitizer pass.

#include "src/core/manager/stab_manager.h"

#include "src/core/tests/manager/manager_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace tarvelon_core {
namespace {

TEST(StabManagerThreads, SettersSnapshotsRefreshAndZoomAtOnce) {
    auto m = testing::shaking_clip(3.0, 30, 320, 180);
    recompute_all(*m);
    constexpr int kRounds = 12;
    std::atomic<int> snapshots{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the user interface
        for (int i = 0; i < kRounds; ++i) {
            set_output_size(*m, i % 2 ? 320 : 160, 90);
            set_fps_scale(*m, i % 2 ? 30.0 : 25.0);
            set_trim_ranges(*m, {{0.1, 0.9}});
            set_overlay_enabled(*m->settings, i % 2 == 0);
            request_recompute(*m);
        }
    });
    threads.emplace_back([&] {  // a render thread
        for (int i = 0; i < kRounds * 4; ++i) {
            const stabilization::ParamsSnapshot p = make_params_snapshot(*m);
            if (p.output_size[0] >= 1) snapshots.fetch_add(1);
            std::shared_lock lock(m->stabilizer->lock);
            const stabilization::Stabilizer& st = m->stabilizer->stabilizer;
            stabilization::FrameBuffers b;
            b.input.size = {320, 180, 1280};
            b.output.size = {st.output_size[0], st.output_size[1], st.output_size[0] * 4};
            (void)stabilization::cache_key(st, b);
        }
    });
    threads.emplace_back([&] {  // the stabilizer refresh of another render thread
        for (int i = 0; i < kRounds; ++i) refresh_stabilizer(*m);
    });
    threads.emplace_back([&] {  // recomputation
        for (int i = 0; i < kRounds / 3; ++i) {
            recompute_smoothing(*m);
            recompute_zoom(*m);
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_EQ(snapshots.load(), kRounds * 4);
    const std::array<std::uint64_t, 2> out = m->settings->value.output_size;
    EXPECT_EQ(out, (std::array<std::uint64_t, 2>{320, 90})) << "the last request wins";
    refresh_stabilizer(*m);
    EXPECT_EQ(m->stabilizer->stabilizer.snapshot.fovs, m->settings->value.fovs);
}

}  // namespace
}  // namespace tarvelon_core
