// Renders on one instance while the user changes its parameters one at a time: each
// frame is made from one set of values, the set before a change or the one after it.

#include "src/ae/param_changed.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/project.h"
#include "src/core/tests/manager/overlap_test_util.h"
#include "src/dispatch.h"
#include "src/lib/registry.h"
#include "src/parameters/parameters.h"
#include "src/tests/ae/ae_test_util.h"
#include "platform/host/host.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform::host;
using namespace tarvelon_adobe;
namespace adobe = platform::adobe;
using tarvelon_core::testing::Clock;
using tarvelon_core::testing::TimedChange;
using tarvelon_core::testing::TimedRender;

adobe::Err test_main(std::int32_t cmd, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params,
                     adobe::World* output, void* extra) {
    return effect_main(cmd, in, out, params, output, extra);
}

adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

// A 10 s clip with motion data, as a project written by the engine.
void write_project(const fs::path& file, const std::string& video, std::uint64_t w, std::uint64_t h) {
    tarvelon_core::StabManager source;
    {
        auto& s = source.settings->value;
        s.fps = 25.0;
        s.num_frames = 250;
        s.duration_ms = 10'000.0;
        s.video_size = {w, h};
        s.output_size = {w, h};
    }
    tarvelon_core::gyro_source::GyroFileData d;
    for (int i = 0; i < 1000; ++i) {
        d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.3 * ((i / 7) % 5) - 0.6, 0.2, -0.1},
                             motion_meta::Vec3{0, 0, 9.81}, {}});
    }
    source.gyro->track.duration_ms = 10'000.0;
    tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(d));
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video);
    const auto text = tarvelon_core::project::export_project(source);
    ASSERT_TRUE(text.has_value());
    std::ofstream(file) << *text;
}

adobe::ParamIndex index_of(ParamId id) { return tarvelon_adobe::parameters::param_index(id)->index; }

void fill(HostWorld& w) {
    auto b = pixel_bytes(w);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::byte((i * 29 + i / 512) & 0xFF);
}

std::uint64_t fnv1a(std::span<const std::byte> bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::byte b : bytes) h = (h ^ std::uint64_t(b)) * 0x100000001b3u;
    return h;
}

// The parameters flipped, with their two values; a set of values is a bit per parameter.
struct Flip {
    ParamId id;
    std::array<double, 2> values;
};
constexpr std::array<Flip, 4> kFlips = {{
    {ParamId::Smoothness, {20.0, 150.0}},
    {ParamId::ZoomLimit, {130.0, 200.0}},
    {ParamId::LensCorrectionStrength, {30.0, 100.0}},
    {ParamId::HorizonLockAmount, {0.0, 60.0}},
}};

struct Ae {
    Ae() : host(Module{test_register, test_main, nullptr, {}}, App::AfterEffects) {
        setenv("NO_OPENCL", "1", 1);
        std::string tmpl = (fs::temp_directory_path() / "ae-param-sets-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        footage = (dir / "clip.mp4").string();
        std::ofstream(footage) << "not read";
        write_project(dir / "clip.tarvelon", footage, 64, 36);
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
        comp = host.add_comp(64, 36);
        clip = host.add_footage(footage, 64, 36, {1, 1});
    }
    ~Ae() {
        host.teardown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::shared_ptr<LockedState> state_of(const Instance& inst) { return host_test::state_of(host, inst); }
    std::uint64_t render(Instance& inst, HostWorld& in, HostWorld& out) {
        const RenderResult r = host.render_frame(inst, in, out);
        EXPECT_EQ(r.pre_render, adobe::kErrNone);
        EXPECT_EQ(r.render, adobe::kErrNone);
        return fnv1a(pixel_bytes(out));
    }
    // An instance on the clip, loaded, given the values of `set` and moved onto a
    // manager of its own that was built with them.
    Instance& instance_with(unsigned set, HostWorld& in, HostWorld& out) {
        Instance& inst = host.apply(host.add_layer(comp, clip, {0, 1}, {10, 1}), &in);
        (void)render(inst, in, out);  // the first load writes the project's values
        {
            // Cached, they would shadow the values set below.
            auto st = state_of(inst);
            std::unique_lock l(st->lock);
            st->value.float_cache.clear();
        }
        for (std::size_t i = 0; i < kFlips.size(); ++i) {
            host.set_value(inst, index_of(kFlips[i].id), kFlips[i].values[(set >> i) & 1]);
        }
        EXPECT_EQ(host.user_changed_param(inst, index_of(ParamId::Smoothness)), adobe::kErrNone);
        return inst;
    }

    Host host;
    fs::path dir;
    std::string footage;
    adobe::CompH comp = nullptr;
    adobe::ItemH clip = nullptr;
};

// 8 render threads on one instance; a changing thread flips one parameter every 30 ms.
// A render that overlaps no change, or one, is compared with a fresh instance's frame of
// the set before and the set after it.
TEST(AeParamSets, EveryFrameComesFromTheValuesBeforeOrAfterAChange) {
    Ae t;
    constexpr int kThreads = 8;
    constexpr int kChanges = 60;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    fill(in);
    HostWorld& scratch = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.instance_with(0, in, scratch);
    (void)t.render(inst, in, scratch);

    std::vector<HostWorld*> ins, outs;
    for (int i = 0; i < kThreads; ++i) {
        ins.push_back(&t.host.make_world(64, 36, Depth::Bits8));
        outs.push_back(&t.host.make_world(64, 36, Depth::Bits8));
        fill(*ins.back());
    }
    std::vector<std::vector<TimedRender<std::uint64_t>>> rendered(kThreads);
    std::vector<TimedChange> changes;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                TimedRender<std::uint64_t> r;
                r.span.begin = Clock::now();
                r.frame = t.render(inst, *ins[i], *outs[i]);
                r.span.end = Clock::now();
                rendered[i].push_back(r);
            }
        });
    }
    unsigned set = 0;
    for (int k = 0; k < kChanges; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::size_t p = std::size_t(k) % kFlips.size();
        TimedChange c;
        c.before = set;
        set ^= 1u << p;
        c.after = set;
        c.span.begin = Clock::now();
        t.host.set_value(inst, index_of(kFlips[p].id), kFlips[p].values[(set >> p) & 1]);
        EXPECT_EQ(t.host.user_changed_param(inst, index_of(kFlips[p].id)), adobe::kErrNone);
        c.span.end = Clock::now();
        changes.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    for (auto& th : threads) th.join();

    std::map<unsigned, std::uint64_t> reference;
    const auto frame_of_set = [&](unsigned s) {
        if (!reference.contains(s)) {
            HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
            Instance& fresh = t.instance_with(s, in, out);
            reference[s] = t.render(fresh, in, out);
            t.host.remove(fresh);
        }
        return reference[s];
    };

    const auto n = tarvelon_core::testing::count_overlaps(rendered, changes, frame_of_set);
    EXPECT_EQ(n.mixed_settled, 0) << "of " << n.settled << " renders overlapping no change";
    EXPECT_EQ(n.mixed_across_one, 0) << "of " << n.across_one << " renders overlapping one change";
    EXPECT_GT(n.across_one, 0) << "no render overlapped a change";
    EXPECT_GT(n.settled, 0) << "every render overlapped a change";
    std::printf("renders: %d overlapping no change (%d mixed), %d overlapping one (%d mixed)\n", n.settled,
                n.mixed_settled, n.across_one, n.mixed_across_one);
}

}  // namespace
