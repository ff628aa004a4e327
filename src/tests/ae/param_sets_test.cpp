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

// What a project holds beyond its clip and motion data: bits.
namespace extra {
constexpr unsigned kOwnKeyframes = 1;  // of Fov and Smoothness
constexpr unsigned kFisheye = 2;       // the zoom follows the lens correction
}  // namespace extra

// A 10 s clip with motion data, as a project written by the engine; with keyframes of
// its own for Fov and Smoothness, or a fisheye lens, when asked.
void write_project(const fs::path& file, const std::string& video, std::uint64_t w, std::uint64_t h,
                   unsigned extras = 0) {
    tarvelon_core::StabManager source;
    if (extras & extra::kFisheye) {
        auto& lens = source.lens->value;
        lens.name = "Fisheye";
        lens.calib_dimension = {w, h};
        lens.orig_dimension = {w, h};
        lens.fisheye_params.camera_matrix = {{{30.0, 0.0, w / 2.0}, {0.0, 30.0, h / 2.0}, {0.0, 0.0, 1.0}}};
        lens.fisheye_params.distortion_coeffs = {0.3, 0.05, 0.0, 0.0};
    }
    if (extras & extra::kOwnKeyframes) {
        using tarvelon_core::keyframes::KeyframeType;
        auto& k = source.keyframes->value;
        k.insert(KeyframeType::Fov, 0, 0.8);
        k.insert(KeyframeType::Fov, 6'000'000, 1.7);
        k.insert(KeyframeType::SmoothingParamSmoothness, 0, 0.1);
        k.insert(KeyframeType::SmoothingParamSmoothness, 8'000'000, 0.9);
    }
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
    explicit Ae(unsigned extras = 0) : host(Module{test_register, test_main, nullptr, {}}, App::AfterEffects) {
        setenv("NO_OPENCL", "1", 1);
        std::string tmpl = (fs::temp_directory_path() / "ae-param-sets-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        footage = (dir / "clip.mp4").string();
        std::ofstream(footage) << "not read";
        write_project(dir / "clip.tarvelon", footage, 64, 36, extras);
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
    // A change of `id` with the host holding `value` for it.
    void change(Instance& inst, ParamId id, double value) {
        host.set_value(inst, index_of(id), value);
        EXPECT_EQ(host.user_changed_param(inst, index_of(id)), adobe::kErrNone) << tarvelon_plugin_base::name(id);
    }
    // A change of the interpolation at its own value: every manager is dropped, and the
    // next one is built afresh from the instance's state.
    void rebuild(Instance& inst) { change(inst, ParamId::Interpolation, host.value(inst, index_of(ParamId::Interpolation)).value); }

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

// 8 render threads on one instance; a changing thread flips one parameter 30 ms after
// every thread has rendered wholly after the change before.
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
    tarvelon_core::testing::RenderMarks marks(kThreads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                TimedRender<std::uint64_t> r;
                r.span.begin = Clock::now();
                r.frame = t.render(inst, *ins[i], *outs[i]);
                r.span.end = Clock::now();
                marks.finished(std::size_t(i), r.span.begin);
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
        EXPECT_TRUE(marks.wait_all_after(c.span.end, std::chrono::seconds(60))) << "a render thread stalled";
    }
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

// An instance on the first set's values, rendered, and the frame of a fresh instance
// given a new lens correction besides.
struct LensChange {
    static constexpr unsigned kLens = 1u << 2;
    explicit LensChange(Ae& t)
        : in(filled(t.host.make_world(64, 36, Depth::Bits8))),
          out(t.host.make_world(64, 36, Depth::Bits8)),
          new_frame(t.render(t.instance_with(kLens, in, out), in, out)),
          inst(t.instance_with(0, in, out)),
          old_frame(t.render(inst, in, out)) {}
    static HostWorld& filled(HostWorld& w) {
        fill(w);
        return w;
    }
    HostWorld& in;
    HostWorld& out;
    std::uint64_t new_frame;
    Instance& inst;
    std::uint64_t old_frame;
};

// The host holds a new value that has not reached the module; a render with another
// stretch setting builds a second manager of the instance from what the host holds.
// The first manager's next frame is the old values' or the new ones', never a mix.
TEST(AeParamSets, ASecondManagerBuiltFromNewerHostValuesLeavesNoMixedFrame) {
    Ae t(extra::kFisheye);
    LensChange c(t);
    ASSERT_NE(c.old_frame, c.new_frame);

    t.host.set_value(c.inst, index_of(ParamId::LensCorrectionStrength), kFlips[2].values[1]);
    const auto stretch = [&](bool disabled) {
        auto st = t.state_of(c.inst);
        std::unique_lock l(st->lock);
        st->value.bool_cache[ParamId::DisableStretch] = disabled;
    };
    stretch(true);
    (void)t.render(c.inst, c.in, c.out);
    stretch(false);
    const std::uint64_t got = t.render(c.inst, c.in, c.out);
    EXPECT_TRUE(got == c.old_frame || got == c.new_frame) << "a frame of neither set";
}

// A render holds its manager between its pre-render and its render while an
// interpolation change drops every manager and a lens-correction change follows: the
// held render gives the old values' frame or the new ones', never a mix.
TEST(AeParamSets, AManagerDroppedWhileItRendersLeavesNoMixedFrame) {
    Ae t(extra::kFisheye);
    LensChange c(t);
    ASSERT_NE(c.old_frame, c.new_frame);

    const RenderResult r = t.host.render_frame(c.inst, c.in, c.out, false, adobe::kGpuFrameworkNone, [&] {
        t.rebuild(c.inst);
        t.change(c.inst, ParamId::LensCorrectionStrength, kFlips[2].values[1]);
    });
    ASSERT_EQ(r.pre_render, adobe::kErrNone);
    ASSERT_EQ(r.render, adobe::kErrNone);
    const std::uint64_t got = fnv1a(pixel_bytes(c.out));
    EXPECT_TRUE(got == c.old_frame || got == c.new_frame) << "a frame of neither set";
    EXPECT_EQ(t.render(c.inst, c.in, c.out), c.new_frame);
}

// "Use Tarvelon's keyframes" on a project with Fov and Smoothness keyframes of its own:
// turned on by its own change, or held by the host when another parameter's change
// comes first, every frame after equals a freshly loaded instance's; turned off, the
// frame of managers built afresh with it off.
TEST(AeParamSets, TheKeyframePreferenceRecomputesWhatDependsOnIt) {
    Ae t(extra::kOwnKeyframes | extra::kFisheye);
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    fill(in);
    HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
    // A first load turns the preference on for a project with keyframes.
    const std::uint64_t fresh_on = t.render(t.host.apply(t.host.add_layer(t.comp, t.clip, {0, 1}, {10, 1}), &in), in, out);
    Instance& inst = t.host.apply(t.host.add_layer(t.comp, t.clip, {0, 1}, {10, 1}), &in);
    ASSERT_EQ(t.render(inst, in, out), fresh_on);
    const ParamId kf = ParamId::UseTarvelonsKeyframes;
    t.change(inst, kf, 0.0);
    t.rebuild(inst);
    const std::uint64_t fresh_off = t.render(inst, in, out);
    ASSERT_NE(fresh_off, fresh_on);

    const double width = t.host.value(inst, index_of(ParamId::OutputWidth)).value;
    for (const bool by_own_change : {true, false}) {
        SCOPED_TRACE(by_own_change ? "by its own change" : "held by the host, then a change of Width");
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            if (by_own_change) {
                t.change(inst, kf, 1.0);
            } else {
                t.host.set_value(inst, index_of(kf), 1.0);
                t.change(inst, ParamId::OutputWidth, width);
            }
            EXPECT_EQ(t.render(inst, in, out), fresh_on);
            EXPECT_EQ(t.render(inst, in, out), fresh_on);
            if (by_own_change) {
                t.change(inst, kf, 0.0);
            } else {
                t.host.set_value(inst, index_of(kf), 0.0);
                t.change(inst, ParamId::OutputWidth, width);
            }
            EXPECT_EQ(t.render(inst, in, out), fresh_off);
        }
    }
}

}  // namespace
