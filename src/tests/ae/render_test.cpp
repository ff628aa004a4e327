// The compositing host's instance commands and smart render, with the adapters built
// in-process so that a test reaches the manager a render used: footage discovery,
// FrameSetup, smart pre-render (rectangles, trim range, handoff), smart render on the
// CPU against process_pixels, the timestamp mapping and the speed list.

#include "src/ae/camera_layers.h"
#include "src/ae/handoff.h"
#include "src/ae/legacy_render.h"
#include "src/ae/param_changed.h"
#include "src/parameters/parameters.h"
#include "src/ae/render.h"
#include "src/tests/ae/ae_test_util.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/process_pixels.h"
#include "src/core/manager/project/project.h"
#include "src/dispatch.h"
#include "src/lib/registry.h"
#include "platform/apple/dialogs.h"
#include "platform/host/host.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <numeric>
#include <shared_mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace platform::host;
using namespace tarvelon_adobe;
namespace adobe = platform::adobe;
using tarvelon_adobe::host_test::instance_of;
using tarvelon_adobe::host_test::state_of;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;


// A body run inside a host command (UpdateParamsUi) with its in-data.
std::function<void(adobe::InData*)> g_body;
// Parameter changes reach the module with the sequence data only as the suite's constant
// copy, so that a new id cannot be written into it.
bool g_constant_sequence_data = false;

// Two globals steer what a command does here. An UpdateParamsUi command runs g_body instead of the
// module when a body is set, and a UserChangedParam command hides the sequence handle when
// g_constant_sequence_data is true. Other commands go straight to effect_main, so a test exercises
// the module's real entry point unless it sets one of the two.
adobe::Err test_main(std::int32_t cmd, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params,
                     adobe::World* output, void* extra) {
    if (cmd == static_cast<std::int32_t>(adobe::Command::UpdateParamsUi) && g_body) {
        // effect_main is bypassed on this path, so the scope over the host's suite pointer is set
        // up here; it has to outlive the call of the body, which calls module functions directly.
        BasicSuiteScope scope(in->pica_basic);
        g_body(in);
        return adobe::kErrNone;
    }
    if (cmd == static_cast<std::int32_t>(adobe::Command::UserChangedParam) && g_constant_sequence_data) {
        // The handle is hidden for the length of the call and then put back, whatever error came
        // out. Without the restore the host's in-data would go on without the instance's sequence
        // data after the command.
        const adobe::Handle own = in->sequence_data;
        in->sequence_data = nullptr;
        const adobe::Err e = effect_main(cmd, in, out, params, output, extra);
        in->sequence_data = own;
        return e;
    }
    return effect_main(cmd, in, out, params, output, extra);
}

adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

// A project of a clip with motion data, written by the engine's writer.
void write_project(const fs::path& file, const std::string& video, double duration_s, std::uint64_t w, std::uint64_t h) {
    tarvelon_core::StabManager source;
    {
        auto& s = source.settings->value;
        s.fps = 25.0;
        // The cast drops a fraction of a frame. The default clip of 10 s gives 10 * 25 = 250
        // frames, the number the camera test later expects as keys.
        s.num_frames = static_cast<std::uint64_t>(duration_s * 25.0);
        s.duration_ms = duration_s * 1000.0;
        s.video_size = {w, h};
        s.output_size = {w, h};
    }
    tarvelon_core::gyro_source::GyroFileData d;
    // One sample per 10 ms, so 10 s gives 1000. The first rate component steps through -0.6, -0.3,
    // 0, 0.3 and 0.6, holding each for 7 samples, and starts over after 35 samples or 350 ms. Such
    // uneven motion gives the smoothing something to work on, so that a changed smoothness can
    // show in a frame.
    for (int i = 0; i < static_cast<int>(duration_s * 100.0); ++i) {
        d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.3 * ((i / 7) % 5) - 0.6, 0.2, -0.1},
                             motion_meta::Vec3{0, 0, 9.81}, {}});
    }
    source.gyro->track.duration_ms = duration_s * 1000.0;
    tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(d));
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video);
    const auto text = tarvelon_core::project::export_project(source);
    // A failed ASSERT returns from this function alone, which is why it returns void. The
    // fixture's constructor carries on with no project file written, and the tests then fail later
    // on a project that is not found.
    ASSERT_TRUE(text.has_value());
    std::ofstream(file) << *text;
}

// Keeps the Info messages that begin with "Trim", in the order they were logged. Tests compare the
// result as a whole list, so unrelated Info lines must be left out here, and a message logged
// twice shows up as a second element.
std::vector<std::string> trim_lines(const support::LogCapture& log) {
    std::vector<std::string> out;
    for (auto& t : log.texts("tarvelon_adobe", support::LogLevel::Info)) {
        if (t.starts_with("Trim")) out.push_back(t);
    }
    return out;
}

// Translates a parameter id to the position the host knows it by. The lookup's result is
// dereferenced without a check, so the id must be one the module has registered.
adobe::ParamIndex index_of(ParamId id) { return tarvelon_adobe::parameters::param_index(id)->index; }


// Each fixture owns a host with the module registered, a temporary directory holding a clip and
// its project, and one composition. The project shares the clip's directory and stem, and that is
// how the module finds it from the footage path. Tests make worlds, apply the effect through
// apply_to_clip and then send commands. Worlds and instances come from the host as references, so
// they must not be used after the fixture ends.
struct Ae {
    explicit Ae(App app = App::AfterEffects, bool opencl = false, double duration_s = 10.0, std::int32_t w = 64,
                std::int32_t h = 36)
        : host(Module{test_register, test_main, nullptr, {}}, app) {
        // The environment belongs to the process, so each fixture sets or clears NO_OPENCL itself
        // rather than relying on what an earlier test left. It happens before the module's global
        // setup runs below.
        if (opencl) {
            unsetenv("NO_OPENCL");
            setenv("TARVELON_OPENCL_CPU", "1", 1);
        } else {
            setenv("NO_OPENCL", "1", 1);
        }
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string. Each fixture gets a directory of its own, which keeps the projects and answer
        // files of different tests apart.
        std::string tmpl = (fs::temp_directory_path() / "ae-render-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        footage = (dir / "clip.mp4").string();
        std::ofstream(footage) << "not read";
        write_project(dir / "clip.tarvelon", footage, duration_s, std::uint64_t(w), std::uint64_t(h));
        // A complaint from the host's own checks becomes a failure of the running test, even where
        // the test looks at nothing but return codes. The GPU refusal test depends on this to
        // notice an input that was never checked back in.
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        // Registration, global setup and parameter setup run in this order before an instance
        // exists. They use EXPECT because a fatal ASSERT returns from its function with a void
        // expression, which a constructor does not permit.
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
        comp = host.add_comp(w, h);
    }
    ~Ae() {
        // Both globals are cleared before teardown. A body left behind by a test that ended early
        // could hold references to locals that are gone, and either global would otherwise alter
        // commands sent during teardown or by the next test.
        g_body = nullptr;
        g_constant_sequence_data = false;
        host.teardown();
        // The overload with an error code keeps remove_all from throwing for a file system error
        // inside a destructor, where an exception would end the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Adds new footage and a new layer at each call, so two calls give two instances on separate
    // layers of the same clip. The clip and layer members then name the latest pair. Without an
    // input world the footage is taken as 64 by 36. Times are a value over a scale: {1, 1} with
    // {9, 1} is a layer that starts at 1 s and lasts 9 s.
    Instance& apply_to_clip(HostWorld* input, adobe::A_Time in_point = {0, 1}, adobe::A_Time dur = {10, 1},
                            adobe::Ratio par = {1, 1}) {
        clip = host.add_footage(footage, input ? input->world.width : 64, input ? input->world.height : 36, par);
        layer = host.add_layer(comp, clip, in_point, dur);
        return host.apply(layer, input);
    }
    // SmartPreRender with the host's own callbacks; the caller releases the data.
    adobe::Err pre_render(Instance& inst, adobe::PreRenderOutput& out, std::int32_t what_gpu = 0) {
        adobe::PreRenderInput pin{};
        // The request covers the whole input, so the instance must have been applied with an input
        // world; its size is read here without a null check.
        pin.output_request.rect = {0, 0, inst.input->world.width, inst.input->world.height};
        pin.what_gpu = what_gpu;
        // The host's checkout_layer is reached through render_frame only; a local one
        // answers the input's size as the host does.
        static HostWorld* s_input = nullptr;
        // The callback below has to convert to a plain function pointer and therefore cannot
        // capture, so the input reaches it through this static. It is overwritten at each call,
        // which means pre_render must not run on two threads at once; the concurrency tests go
        // through render_frame instead.
        s_input = inst.input;
        adobe::PreRenderCallbacks pcb{[](adobe::EffectRef, adobe::ParamIndex, std::int32_t, const adobe::RenderRequest* req,
                                         std::int32_t, std::int32_t, std::uint32_t, adobe::CheckoutResult* r) -> adobe::Err {
            *r = {};
            // The requested rectangle is echoed as both the result and the largest result, and the
            // reference size is the whole input. A rectangle that differs from the request
            // therefore comes from the module's own arithmetic and not from this callback.
            r->result_rect = r->max_result_rect = req->rect;
            r->ref_width = s_input->world.width;
            r->ref_height = s_input->world.height;
            return adobe::kErrNone;
        }};
        adobe::PreRenderExtra pex{&pin, &out, &pcb};
        return host.command(inst, adobe::Command::SmartPreRender, &pex);
    }
    // Runs the body on the calling thread, inside a real command, so that module functions which
    // need live in-data can be called directly. A fatal ASSERT in the body leaves the body alone;
    // the command still reports success and the test continues. The global is cleared afterwards
    // so that later UpdateParamsUi commands reach the module again.
    void in_command(Instance& inst, std::function<void(adobe::InData*)> body) {
        g_body = std::move(body);
        EXPECT_EQ(host.command(inst, adobe::Command::UpdateParamsUi), adobe::kErrNone);
        g_body = nullptr;
    }

    Host host;
    fs::path dir;
    std::string footage;
    adobe::CompH comp = nullptr;
    adobe::ItemH clip = nullptr;
    // Set by apply_to_clip and null before it. Tests put time remaps and layer flags on this
    // layer, so after several calls they affect the most recent instance.
    adobe::LayerH layer = nullptr;
};

// ---- footage discovery

TEST(AeSequenceSetup, FootageDiscovery) {
    enum class Source { Footage, PreComp, PreCompOfSolids };
    // Each row gives a source and what sequence setup must leave in the instance's state. The
    // stretch column looks at whether DisableStretch has been cached at all, which happens for the
    // 2:1 pixel aspect and not for square pixels.
    struct Case {
        const char* name;
        App app;
        Source source;
        adobe::Ratio par;
        bool stretch_off;
        bool has_path;
        bool message;
    } cases[] = {
        {"square pixels", App::AfterEffects, Source::Footage, {1, 1}, false, true, false},
        {"anamorphic", App::AfterEffects, Source::Footage, {2, 1}, true, true, false},
        {"pre-comp", App::AfterEffects, Source::PreComp, {1, 1}, false, true, false},
        {"pre-comp of solids", App::AfterEffects, Source::PreCompOfSolids, {1, 1}, false, false, true},
        {"pre-comp of solids, editing host", App::Premiere, Source::PreCompOfSolids, {1, 1}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ae t(c.app);
        // The composition is replaced by one of 1920 by 1080, a size shared by neither the
        // footage, the pre-comp nor the project. A frame size taken from the wrong one of them
        // would therefore show up in the check below.
        t.comp = t.host.add_comp(1920, 1080);
        adobe::ItemH source = nullptr;
        if (c.source == Source::Footage) {
            source = t.host.add_footage(t.footage, 3840, 2160, c.par);
        } else {
            const adobe::CompH inner = t.host.add_comp(640, 360);
            // Both kinds of pre-comp get the solid first, so in the case with a clip the search
            // has to get past a layer that has no file before it finds the footage.
            t.host.add_layer(inner, t.host.add_solid(640, 360), {0, 1}, {10, 1});
            if (c.source == Source::PreComp) t.host.add_layer(inner, t.host.add_footage(t.footage, 640, 360, c.par), {0, 1}, {10, 1});
            source = t.host.comp_item(inner);
        }
        Instance& inst = t.host.apply(t.host.add_layer(t.comp, source, {0, 1}, {10, 1}));
        const auto st = state_of(t.host, inst);
        ASSERT_TRUE(st);
        std::shared_lock l(st->lock);
        const InstanceState& s = st->value;
        EXPECT_EQ(s.bool_cache.contains(ParamId::DisableStretch), c.stretch_off);
        if (c.has_path) {
            EXPECT_EQ(s.media_path, t.footage);
            EXPECT_EQ(s.string_cache.at(ParamId::ProjectPath), (t.dir / "clip.tarvelon").string());
            EXPECT_EQ(s.timeline_frame_size, (std::pair<std::uint64_t, std::uint64_t>{1920, 1080}));
        } else {
            EXPECT_EQ(s.media_path, "");
            EXPECT_FALSE(s.string_cache.contains(ParamId::ProjectPath));
        }
        const std::string msg = t.host.last_out_data().return_msg;
        // The message is checked by its length alone, 99 characters or none, so a change of its
        // wording has to change this number as well. The editing host gets no message although no
        // clip was found there either.
        EXPECT_EQ(msg.size(), c.message ? 99u : 0u) << msg;
    }
}

// ---- pre-render

TEST(AeSmartPreRender, RectangleAtHalfResolutionAndTheHandoff) {
    Ae t;
    t.comp = t.host.add_comp(1920, 1080);
    HostWorld& in = t.host.make_world(3840, 2160, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    t.host.set_downsample({1, 2}, {1, 2});
    adobe::PreRenderOutput out{};
    ASSERT_EQ(t.pre_render(inst, out, adobe::kGpuFrameworkOpenCl), adobe::kErrNone);
    // The numbers fit a half-size output centred in the half-size clip. The composition's 1920 by
    // 1080 becomes 960 by 540 and the clip's 3840 by 2160 becomes 1920 by 1080, so the left edge
    // is (1920 - 960) / 2 = 480 and the top is (1080 - 540) / 2 = 270. Adding the size gives 1440
    // and 810.
    EXPECT_EQ(out.result_rect.left, 480);
    EXPECT_EQ(out.result_rect.top, 270);
    EXPECT_EQ(out.result_rect.right, 1440);
    EXPECT_EQ(out.result_rect.bottom, 810);
    EXPECT_EQ(std::memcmp(&out.result_rect, &out.max_result_rect, sizeof out.result_rect), 0);
    // The fixture has set NO_OPENCL, yet the GPU flag is expected: at this stage it answers the
    // framework the host asked about and does not depend on a device being usable.
    EXPECT_EQ(out.flags, adobe::kRenderOutputExtraPixels | adobe::kRenderOutputGpuRenderPossible);
    ASSERT_TRUE(find_render_handoff(out.pre_render_data));
    ASSERT_TRUE(out.delete_pre_render_data_func);
    // Released through the function pointer the module handed out, as a host would do it. The
    // lookup afterwards gets an address whose object is gone, so it has to decide from the address
    // alone and must not read through it.
    out.delete_pre_render_data_func(out.pre_render_data);
    EXPECT_FALSE(find_render_handoff(out.pre_render_data));
}

TEST(AeSmartPreRender, WithoutAProjectOrWithABadFramework) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.host.apply(nullptr, &in);  // no layer: no footage, no project
    adobe::PreRenderOutput out{};
    // The rectangle starts with non-zero values so that the zeros checked below prove that the
    // module clears its output on the error path too, rather than leaving what the caller had
    // there.
    out.result_rect = {1, 2, 3, 4};
    EXPECT_EQ(t.pre_render(inst, out), adobe::kErrInvalidParms);
    EXPECT_EQ(out.result_rect.right, 0);
    EXPECT_EQ(out.max_result_rect.right, 0);
    EXPECT_EQ(out.pre_render_data, nullptr);

    // Frame setup treats an instance without a project differently from smart pre-render: it
    // succeeds and stores no frame data. The legacy render relies on that and copies its input
    // when there is no handoff.
    EXPECT_EQ(t.host.command(inst, adobe::Command::FrameSetup, nullptr, true), adobe::kErrNone);
    EXPECT_EQ(inst.frame_data, nullptr);

    adobe::PreRenderOutput bad{};
    EXPECT_NE(t.pre_render(inst, bad, 4), adobe::kErrNone);
    EXPECT_EQ(bad.flags, 0);
}

// The layer shows the clip from 1 s to 10 s. The manager stores trim ranges as fractions of the
// clip's duration, so 1000 / 10000 and 10000 / 10000 give the pair 0.1 and 1.0, while the log line
// reports the same range in milliseconds.
TEST(AeSmartPreRender, TrimRangeFollowsTheLayer) {
    support::LogCapture log;
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in, {1, 1}, {9, 1});
    for (int pass = 0; pass < 2; ++pass) {
        adobe::PreRenderOutput out{};
        ASSERT_EQ(t.pre_render(inst, out), adobe::kErrNone);
        const auto h = find_render_handoff(out.pre_render_data);
        ASSERT_TRUE(h);
        {
            std::shared_lock l(h->manager->settings->lock);
            EXPECT_THAT(h->manager->settings->value.trim_ranges, ElementsAre(std::pair{0.1, 1.0}));
        }
        // Released within the loop so that the second pass makes a handoff of its own. Since the
        // trim change is logged just once, the range stored by the first pass must still be there
        // for the second one.
        out.delete_pre_render_data_func(out.pre_render_data);
    }
    // Logged once: the second pass finds the range in step.
    EXPECT_THAT(trim_lines(log), ElementsAre("Trim range changed: (0, 10000) != (1000, 10000)"));
}

TEST(AeSmartPreRender, LayerOverTheWholeClipAsksForNoTrim) {
    support::LogCapture log;
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    adobe::PreRenderOutput out{};
    ASSERT_EQ(t.pre_render(inst, out), adobe::kErrNone);
    const auto h = find_render_handoff(out.pre_render_data);
    ASSERT_TRUE(h);
    // A range that covers the whole clip is kept as an empty list, not as the pair 0 and 1, so it
    // matches the untouched default and causes neither a log line nor a recomputation.
    EXPECT_TRUE(h->manager->settings->value.trim_ranges.empty());
    out.delete_pre_render_data_func(out.pre_render_data);
    EXPECT_THAT(trim_lines(log), ::testing::IsEmpty());
}

// A clip of no duration has no fractions to trim by: nothing is stored or requested.
TEST(AeSmartPreRender, ClipWithoutDurationStoresNoTrim) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in, {1, 1}, {9, 1});
    // The first pass runs with the real duration, and the end of its body then sets the duration
    // to zero. The second pass therefore starts from zero, where dividing the layer's 1000 ms by
    // the duration would give an infinite fraction; the check at the top of the body would catch
    // it.
    for (int pass = 0; pass < 2; ++pass) {
        adobe::PreRenderOutput out{};
        ASSERT_EQ(t.pre_render(inst, out), adobe::kErrNone);
        const auto h = find_render_handoff(out.pre_render_data);
        ASSERT_TRUE(h);
        {
            std::unique_lock l(h->manager->settings->lock);
            auto& s = h->manager->settings->value;
            for (const auto& [start, end] : s.trim_ranges) {
                EXPECT_TRUE(std::isfinite(start) && std::isfinite(end)) << start << ", " << end;
            }
            s.duration_ms = 0.0;
            s.trim_ranges.clear();
        }
        // Lowered after the manager has been edited by hand, so that the flag read at the end of
        // the test tells whether the last pre-render asked for new smoothing.
        h->manager->smoothing_dirty->store(false);
        out.delete_pre_render_data_func(out.pre_render_data);
    }
    adobe::PreRenderOutput out{};
    ASSERT_EQ(t.pre_render(inst, out), adobe::kErrNone);
    const auto h = find_render_handoff(out.pre_render_data);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->manager->settings->value.trim_ranges.empty());
    EXPECT_FALSE(h->manager->smoothing_dirty->load());
    out.delete_pre_render_data_func(out.pre_render_data);
}

// ---- frame set-up

TEST(AeFrameSetup, HandoffLivesUntilSetdownAndForeignDataIsRefused) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    ASSERT_EQ(t.host.command(inst, adobe::Command::FrameSetup, nullptr, true), adobe::kErrNone);
    // The address is kept in a local because the check after the setdown needs the old value,
    // whatever the command leaves in the instance.
    const void* data = inst.frame_data;
    ASSERT_TRUE(find_render_handoff(data));
    EXPECT_EQ(t.host.last_out_data().width, 64);
    EXPECT_EQ(t.host.command(inst, adobe::Command::FrameSetdown), adobe::kErrNone);
    EXPECT_FALSE(find_render_handoff(data));

    int foreign = 0;
    // The address of a local integer stands where a handoff belongs. Setdown has to refuse it
    // without freeing it, which would corrupt the stack. It is taken out again afterwards so that
    // teardown does not carry it into further commands.
    inst.frame_data = reinterpret_cast<adobe::Handle>(&foreign);
    EXPECT_NE(t.host.command(inst, adobe::Command::FrameSetdown), adobe::kErrNone);
    inst.frame_data = nullptr;
}

// ---- smart render

// The frame through the module equals process_pixels on the same manager and time,
// also with rows stored bottom-up.
TEST(AeSmartRender, CpuFrameMatchesProcessPixels) {
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative);
        Ae t;
        HostWorld& in = t.host.make_world(64, 36, Depth::Bits8, negative);
        HostWorld& out = t.host.make_world(64, 36, Depth::Bits8, negative);
        auto src = pixel_bytes(in);
        // The factor 37 makes neighbouring bytes differ, but on its own the pattern would repeat
        // after 256 bytes, which is one row of 64 four-byte pixels. The term i / 256 adds one per
        // such row, so a frame with rows shifted or in the wrong order does not compare equal.
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::byte((i * 37 + i / 256) & 0xFF);
        Instance& inst = t.apply_to_clip(&in);
        t.host.set_time(52, 4, 100);  // 0.52 s: frame 13
        support::LogCapture log;
        const RenderResult r = t.host.render_frame(inst, in, out);
        EXPECT_EQ(r.pre_render, adobe::kErrNone);
        EXPECT_EQ(r.render, adobe::kErrNone);
        EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Error), ::testing::IsEmpty());

        // render_frame does not hand out the handoff it used, so a second pre-render is made to
        // reach the instance's manager. The reference frame below is then computed with the state
        // the module itself rendered from.
        adobe::PreRenderOutput pre{};
        ASSERT_EQ(t.pre_render(inst, pre), adobe::kErrNone);
        const auto h = find_render_handoff(pre.pre_render_data);
        ASSERT_TRUE(h);
        std::vector<std::uint8_t> in_copy(src.size()), expected(src.size());
        std::memcpy(in_copy.data(), src.data(), src.size());
        tarvelon_core::stabilization::FrameBuffers b;
        // The sign of rowbytes tells the order of the rows; the buffer description wants the
        // distance between them, so the magnitude is used in both runs of the loop.
        const auto stride = static_cast<std::uint64_t>(std::abs(in.world.rowbytes));
        b.input.size = {64, 36, stride};
        b.input.rotation = -0.0f;
        b.input.handle = tarvelon_core::gpu::CpuBuffer{in_copy};
        b.output.size = {64, 36, stride};
        b.output.handle = tarvelon_core::gpu::CpuBuffer{expected};
        // 520000 microseconds is the 0.52 s set above. At 25 frames per second a frame lasts
        // 40000, and 13 * 40000 hits a frame start exactly, so snapping in the module leaves the
        // time unchanged and both sides render the same moment.
        ASSERT_TRUE((tarvelon_core::stabilization::process_pixels<tarvelon_core::stabilization::PixelType::U8x4>(
            *h->manager, 520000, b)));
        pre.delete_pre_render_data_func(pre.pre_render_data);
        const auto got = pixel_bytes(out);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size()), 0);
        // Two black frames would compare equal as well, so the reference must contain at least one
        // byte that is not zero.
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](std::uint8_t v) { return v != 0; }));
    }
}

TEST(AeSmartRender, FormatsItDoesNotRender) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    {
        HostWorld& bgra = t.host.make_world_of_format(64, 36, adobe::kPixelFormatBgra32, 4);
        HostWorld& out = t.host.make_world_of_format(64, 36, adobe::kPixelFormatBgra32, 4);
        support::LogCapture log;
        const RenderResult r = t.host.render_frame(inst, bgra, out);
        // The host sees success for a format the module cannot render; the failure appears in the
        // log alone. The GPU case below behaves differently and returns an error code, with its
        // explanation logged at Info level.
        EXPECT_EQ(r.render, adobe::kErrNone);
        EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Error),
                    Contains("Failed to process pixels: UnsupportedFormat(\"Bgra32\")"));
    }
    {
        // The GPU command with a memory frame: refused, the input checked back in (the
        // host reports a check-out left open).
        HostWorld& f = t.host.make_world(64, 36, Depth::Float32);
        HostWorld& out = t.host.make_world(64, 36, Depth::Float32);
        support::LogCapture log;
        const RenderResult r = t.host.render_frame(inst, f, out, true, adobe::kGpuFrameworkOpenCl);
        EXPECT_EQ(r.render, adobe::kErrUnrecognizedParameterType);
        EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Info),
                    Contains("GPU render requested but pixel format is not GpuBgra128. It's: Argb128"));
    }
}

// A frame warped on PoCL through the host's own buffers agrees with the CPU warp of the
// same frame (the OpenCL back end's rule: 1/1024 on 99.9% of the pixels, 4/1024 at most).
TEST(AeSmartRenderGpu, PoclFrameMatchesTheCpuFrame) {
    Ae t(App::AfterEffects, true);
    if (!t.host.gpu_available()) GTEST_SKIP() << "no OpenCL platform: " << t.host.gpu_unavailable_reason();
    HostWorld* in = t.host.make_gpu_world(64, 36);
    HostWorld* out = t.host.make_gpu_world(64, 36);
    ASSERT_TRUE(in && out);
    std::vector<float> pixels(64 * 36 * 4);
    // The remainder of 251 lies between 0 and 250, so dividing by 250 gives values from 0.0 to 1.0
    // inclusive.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>((i * 37 + i / 256) % 251) / 250.0f;
    std::vector<std::byte> bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    ASSERT_TRUE(t.host.write_gpu_world(*in, bytes));
    Instance& inst = t.apply_to_clip(in);
    t.host.set_time(52, 4, 100);
    support::LogCapture log;
    const RenderResult r = t.host.render_frame(inst, *in, *out, true, adobe::kGpuFrameworkOpenCl);
    ASSERT_EQ(r.pre_render, adobe::kErrNone);
    ASSERT_EQ(r.render, adobe::kErrNone);
    EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Error), ::testing::IsEmpty());
    const auto gpu = t.host.read_gpu_world(*out);
    ASSERT_TRUE(gpu);

    adobe::PreRenderOutput pre{};
    ASSERT_EQ(t.pre_render(inst, pre), adobe::kErrNone);
    const auto h = find_render_handoff(pre.pre_render_data);
    ASSERT_TRUE(h);
    std::vector<std::uint8_t> in_copy(bytes.size()), cpu(bytes.size());
    std::memcpy(in_copy.data(), bytes.data(), bytes.size());
    tarvelon_core::stabilization::FrameBuffers b;
    // A row is 64 pixels of four floats, 16 bytes each, which makes 1024 bytes. The buffers are
    // tightly packed, so the comparison below can index them by pixel and channel without a
    // stride.
    b.input.size = {64, 36, 64 * 16};
    b.input.rotation = -0.0f;
    b.input.handle = tarvelon_core::gpu::CpuBuffer{in_copy};
    b.output.size = {64, 36, 64 * 16};
    b.output.handle = tarvelon_core::gpu::CpuBuffer{cpu};
    // The reference has to come from the CPU, so OpenCL is switched off for this one call and
    // allowed again right after it. Otherwise process_pixels could take the same GPU path and the
    // test would compare that path with itself.
    setenv("NO_OPENCL", "1", 1);
    ASSERT_TRUE((tarvelon_core::stabilization::process_pixels<tarvelon_core::stabilization::PixelType::F32x4>(*h->manager, 520000, b)));
    unsetenv("NO_OPENCL");
    pre.delete_pre_render_data_func(pre.pre_render_data);

    std::size_t beyond = 0;
    double worst = 0.0;
    for (std::size_t px = 0; px < 64 * 36; ++px) {
        double d = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            float a = 0, g = 0;
            std::memcpy(&a, cpu.data() + (px * 4 + k) * 4, 4);
            std::memcpy(&g, gpu->data() + (px * 4 + k) * 4, 4);
            // Keeps the largest channel difference of the pixel, in units of 1/1024, so a pixel
            // counts once however many of its channels are off. Of the 2304 pixels 0.1 % is 2.3,
            // which lets at most two exceed one unit, and none may exceed four.
            d = std::max(d, std::abs(double(a) - double(g)) * 1024.0);
        }
        beyond += d > 1.0;
        worst = std::max(worst, d);
    }
    EXPECT_LE(double(beyond) / (64.0 * 36.0), 0.001);
    EXPECT_LE(worst, 4.0);
    EXPECT_TRUE(std::any_of(cpu.begin(), cpu.end(), [](std::uint8_t v) { return v != 0; }));
}

// Foreign pre-render data and frames without pixels end the command with an error and
// leave the output as it was.
TEST(AeSmartRender, RefusesForeignDataAndEmptyFrames) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    // The output is filled with 7 beforehand, so a refused render that still wrote something, even
    // zeros, is noticed.
    std::fill(pixel_bytes(out).begin(), pixel_bytes(out).end(), std::byte{7});
    int foreign = 0;
    t.in_command(inst, [&](adobe::InData* data) {
        adobe::SmartRenderInput rin{};
        rin.pre_render_data = &foreign;
        adobe::SmartRenderExtra rex{&rin, nullptr};
        // Called directly because render_frame would pass the handoff from its own pre-render. The
        // callbacks are null, so the foreign pointer has to be refused before a layer is checked
        // out through them.
        EXPECT_NE(smart_render({}, data, &rex, false), adobe::kErrNone);
    });
    // The unary plus turns each lambda into a plain function pointer. Without it the four lambdas
    // would have four different types and could not share one braced list.
    for (auto spoil : {+[](adobe::World& w) { w.data = nullptr; }, +[](adobe::World& w) { w.rowbytes = 0; },
                       +[](adobe::World& w) { w.height = 0; }, +[](adobe::World& w) { w.width = -1; }}) {
        // A new world for each kind of damage, so that one spoiled field is tested at a time and
        // the instance's own input stays as it was.
        HostWorld& bad = t.host.make_world(64, 36, Depth::Bits8);
        spoil(bad.world);
        const RenderResult r = t.host.render_frame(inst, bad, out);
        EXPECT_NE(r.render, adobe::kErrNone);
        const auto o = pixel_bytes(out);
        EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](std::byte b) { return b == std::byte{7}; }));
    }
}

// ---- timestamps

TEST(AeTimestamp, SnapRemapAndFrameBlending) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    // A bare manager is enough here: the expected values follow from its frame rate, which at 25
    // fps makes a frame 40000 microseconds long. The project's own manager is not involved.
    RenderHandoff h{std::make_shared<tarvelon_core::StabManager>(), nullptr};
    h.manager->settings->value.fps = 25.0;
    // Without blending a time goes down to the start of its frame, so 39900 becomes 0, but 39990
    // is so close to the next frame that it counts as 40000. A remap to 2.5 s lies at frame 62.5,
    // which becomes 62 * 40000 = 2480000. With frame blending the time between frames is kept,
    // giving 39900 and 2500000.
    struct Case {
        std::int64_t in_us;
        bool remap;
        bool blend;
        std::int64_t want;
    } cases[] = {
        {39'900, false, false, 0},          {39'990, false, false, 40'000},  {39'900, false, true, 39'900},
        {0, true, false, 2'480'000},        {0, true, true, 2'500'000},
    };
    for (const Case& c : cases) {
        t.host.set_layer_flags(t.layer, adobe::kLayerFlagVideoActive | (c.blend ? adobe::kLayerFlagFrameBlending : 0));
        // The remap stays on the layer once it is set, since the loop never takes it off. Rows
        // that want no remap must therefore come before those that do. The layer flags, in
        // contrast, are written anew for each row.
        if (c.remap) t.host.set_time_remap(t.layer, [](double) { return 2.5; });
        t.in_command(inst, [&](adobe::InData* data) {
            std::int64_t ts = c.in_us;
            layer_source_timestamp(data, ts, h);
            EXPECT_EQ(ts, c.want) << c.in_us << " remap " << c.remap << " blend " << c.blend;
        });
    }
}

TEST(AeTimestamp, SpeedListFromTheRemap) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    // Double speed up to frame 49, then the remap holds its value. Each frame advances the source
    // by 0.08 s in 0.04 s, which is 200 percent, and the first frame has no predecessor and counts
    // as 100. Frame 50 shows the same time as frame 49, so the list ends after 50 entries, well
    // before the limit of 251.
    t.host.set_time_remap(t.layer, [](double s) { return 2.0 * std::min(s, 49.0 / 25.0); });
    t.in_command(inst, [&](adobe::InData* data) {
        std::vector<double> list;
        time_remap_speed_list(data, 25.0, list, 251);
        // Fatal, because the next line reads the first element; on failure it leaves the body and
        // the test goes on with the cases below.
        ASSERT_EQ(list.size(), 50u);
        EXPECT_EQ(list[0], 100.0);
        for (std::size_t i = 1; i < list.size(); ++i) EXPECT_NEAR(list[i], 200.0, 1e-6) << i;
    });
    // A remap that never holds, and reads that always fail, stop at the bound.
    t.host.set_time_remap(t.layer, [](double s) { return 2.0 * s; });
    t.in_command(inst, [&](adobe::InData* data) {
        std::vector<double> list;
        time_remap_speed_list(data, 25.0, list, 30);
        EXPECT_EQ(list.size(), 30u);
    });
    t.host.fail_call("get_new_stream_value", adobe::kErrGeneric);
    t.in_command(inst, [&](adobe::InData* data) {
        std::vector<double> list;
        time_remap_speed_list(data, 25.0, list, 30);
        // Reads that fail add no entry, yet they count towards the limit. The loop therefore ends
        // after a fixed number of attempts instead of waiting for a hold that it can never see.
        EXPECT_TRUE(list.empty());
    });
    t.host.clear_call_failures();
}

// ---- legacy render

TEST(AeLegacyRender, InputRectangleFitsTheClip) {
    using R = std::array<std::uint64_t, 4>;
    // Arguments are the clip's size and then the buffer's; the result is x, y, width and height. A
    // 16:9 clip across 1440 pixels is 810 high, which leaves (1080 - 810) / 2 = 135 above it.
    EXPECT_EQ(aspect_fitted_rect(3840, 2160, 1440, 1080), (R{0, 135, 1440, 810}));
    // The buffer is 8 rows higher than the clip, a small enough difference in aspect that the
    // whole buffer is taken and no bars are assumed.
    EXPECT_EQ(aspect_fitted_rect(1920, 1080, 1920, 1088), (R{0, 0, 1920, 1088}));
    // An upright clip in a wide buffer: 1080 * 1080 / 1920 = 607.5 is rounded to 608, and (1920 -
    // 608) / 2 = 656 is what remains on the left.
    EXPECT_EQ(aspect_fitted_rect(1080, 1920, 1920, 1080), (R{656, 0, 608, 1080}));
    EXPECT_EQ(aspect_fitted_rect(0, 0, 64, 36), (R{0, 0, 64, 36}));  // no clip size: not a number
}

// What the module's Render wrote, against process_pixels with the fitted rectangle.
template <tarvelon_core::stabilization::PixelType T>
void expect_legacy_frame(Ae& t, Instance& inst, HostWorld& in, HostWorld& out, std::int64_t time_us) {
    // Runs the legacy sequence in the order the module needs: setup stores the handoff in the
    // instance, render reads it from there, and setdown at the end releases it. The manager is
    // taken from the same handoff in between, so the reference uses the state the module rendered
    // with. The template argument must match the depth of both worlds, since it decides how the
    // reference reads the bytes.
    ASSERT_EQ(t.host.command(inst, adobe::Command::FrameSetup, nullptr, true), adobe::kErrNone);
    const auto h = find_render_handoff(inst.frame_data);
    ASSERT_TRUE(h);
    support::LogCapture log;
    EXPECT_EQ(t.host.command(inst, adobe::Command::Render, nullptr, true, &out), adobe::kErrNone);
    EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Error), ::testing::IsEmpty());
    const auto src = pixel_bytes(in);
    std::vector<std::uint8_t> in_copy(src.size()), expected(pixel_bytes(out).size());
    std::memcpy(in_copy.data(), src.data(), src.size());
    tarvelon_core::stabilization::FrameBuffers b;
    b.input.size = {std::uint64_t(in.world.width), std::uint64_t(in.world.height), std::uint64_t(std::abs(in.world.rowbytes))};
    // The clip size is written out as 64 by 36, the fixture's default, so this helper fits
    // fixtures made with that size. The input world may have another aspect.
    b.input.rect = aspect_fitted_rect(64, 36, b.input.size[0], b.input.size[1]);
    b.input.handle = tarvelon_core::gpu::CpuBuffer{in_copy};
    b.output.size = {std::uint64_t(out.world.width), std::uint64_t(out.world.height), std::uint64_t(std::abs(out.world.rowbytes))};
    b.output.handle = tarvelon_core::gpu::CpuBuffer{expected};
    ASSERT_TRUE(tarvelon_core::stabilization::process_pixels<T>(*h->manager, time_us, b));
    EXPECT_EQ(std::memcmp(pixel_bytes(out).data(), expected.data(), expected.size()), 0);
    EXPECT_EQ(t.host.command(inst, adobe::Command::FrameSetdown), adobe::kErrNone);
}

// The same idea as the other pattern, with the extra step every 512 bytes. That is one row of 64
// pixels at 16 bits per channel, and two rows at 8 bits.
void fill(HostWorld& w) {
    auto b = pixel_bytes(w);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::byte((i * 29 + i / 512) & 0xFF);
}

TEST(AeLegacyRender, RendersWithTheFrameSetupHandoff) {
    using tarvelon_core::stabilization::PixelType;
    {
        SCOPED_TRACE("8-bit, an input of another aspect");
        Ae t;
        // The input is 4:3 while the clip is 16:9, so the clip fills 48 by 27 of the 48 by 36
        // pixels. Taking the full input as the clip would stretch the picture and fail the
        // comparison.
        HostWorld& in = t.host.make_world(48, 36, Depth::Bits8);
        HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
        fill(in);
        Instance& inst = t.apply_to_clip(&in);
        t.host.set_time(52, 4, 100);
        expect_legacy_frame<PixelType::U8x4>(t, inst, in, out, 520000);
    }
    {
        SCOPED_TRACE("16-bit by its flag, without the world suite");
        Ae t;
        HostWorld& in = t.host.make_world(64, 36, Depth::Bits16);
        HostWorld& out = t.host.make_world(64, 36, Depth::Bits16);
        fill(in);
        Instance& inst = t.apply_to_clip(&in);
        // With the suite gone the module cannot ask for the pixel format and has to tell 16-bit
        // worlds by their flags. It is removed after the effect has been applied, so the setup of
        // the instance still had it.
        t.host.remove_suite(adobe::kWorldSuite, adobe::kWorldSuiteVersion);
        expect_legacy_frame<PixelType::U16x4>(t, inst, in, out, 0);
    }
    {
        SCOPED_TRACE("Bgra32 as 8-bit");
        Ae t;
        // The legacy path accepts this format and treats it as four 8-bit channels, whereas the
        // smart render test above expects the same format to be rejected.
        HostWorld& in = t.host.make_world_of_format(64, 36, adobe::kPixelFormatBgra32, 4);
        HostWorld& out = t.host.make_world_of_format(64, 36, adobe::kPixelFormatBgra32, 4);
        fill(in);
        Instance& inst = t.apply_to_clip(&in);
        expect_legacy_frame<PixelType::U8x4>(t, inst, in, out, 0);
    }
}

TEST(AeLegacyRender, CopyWithoutHandoffAndRefusedFormats) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    HostWorld& out = t.host.make_world(64, 36, Depth::Bits8);
    fill(in);
    // Without a layer there is no clip and no project, and no frame setup is sent, so the instance
    // has no frame data. Render then copies the input to the output rather than failing.
    Instance& inst = t.host.apply(nullptr, &in);
    EXPECT_EQ(t.host.command(inst, adobe::Command::Render, nullptr, true, &out), adobe::kErrNone);
    EXPECT_EQ(std::memcmp(pixel_bytes(out).data(), pixel_bytes(in).data(), pixel_bytes(in).size()), 0);

    // Frame data that is no handoff, and reserved flags, leave the output alone.
    std::fill(pixel_bytes(out).begin(), pixel_bytes(out).end(), std::byte{7});
    int foreign = 0;
    inst.frame_data = reinterpret_cast<adobe::Handle>(&foreign);
    EXPECT_NE(t.host.command(inst, adobe::Command::Render, nullptr, true, &out), adobe::kErrNone);
    // A genuine handoff this time, so that the refusal has to come from the world flags and not
    // from the frame data. The setdown at the end of the test releases it.
    void* h = new_render_handoff({std::make_shared<tarvelon_core::StabManager>(), nullptr});
    inst.frame_data = static_cast<adobe::Handle>(h);
    in.world.world_flags = 4;
    EXPECT_NE(t.host.command(inst, adobe::Command::Render, nullptr, true, &out), adobe::kErrNone);
    in.world.world_flags = 0;
    const auto o = pixel_bytes(out);
    EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](std::byte b) { return b == std::byte{7}; }));
    EXPECT_EQ(t.host.command(inst, adobe::Command::FrameSetdown), adobe::kErrNone);
}

TEST(AeLegacyRender, EditingHostDepthsItDoesNotRender) {
    for (auto [format, bits] : {std::pair{adobe::pixel_format('v', '2', '1', '0'), 10},
                                std::pair{adobe::PixelFormat{0x32515040u}, 12}}) {
        Ae t(App::Premiere);
        HostWorld& in = t.host.make_world_of_format(64, 36, format, 4);
        HostWorld& out = t.host.make_world_of_format(64, 36, format, 4);
        Instance& inst = t.host.apply(nullptr, &in);
        // The handoff is made by hand because an instance without a project gets none from frame
        // setup, and without one the render would not be asked to process pixels. An empty manager
        // suffices, as the depth is refused before a frame is computed.
        inst.frame_data = static_cast<adobe::Handle>(new_render_handoff({std::make_shared<tarvelon_core::StabManager>(), nullptr}));
        support::LogCapture log;
        EXPECT_NE(t.host.command(inst, adobe::Command::Render, nullptr, true, &out), adobe::kErrNone);
        EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Error), Contains("Unknown bit depth: " + std::to_string(bits)));
        EXPECT_EQ(t.host.command(inst, adobe::Command::FrameSetdown), adobe::kErrNone);
    }
}

// ---- parameter changes

struct Flags {
    // Which stages of a manager wait to be recomputed. In the table below smoothing brings zoom
    // and frame with it, and zoom brings the frame.
    bool smoothing, zoom, frame;
    bool operator==(const Flags&) const = default;
};
// Reads and lowers the flags in one step, so that the next call reports what has happened since
// this one. Calling it twice in a row on an idle manager gives three times false.
Flags take_flags(const tarvelon_core::StabManager& m) {
    return {m.smoothing_dirty->exchange(false), m.zoom_dirty->exchange(false), m.stabilizer_dirty->exchange(false)};
}

// Returns null when the instance has no entry, or when its cache holds no manager or more than
// one, so callers must check the result. The shared pointer is copied under the lock and keeps the
// manager alive after the cache has dropped it.
tarvelon_plugin_base::SharedManager only_manager(Host& host, const Instance& inst) {
    auto si = instance_of(host, inst);
    if (!si) return nullptr;
    std::shared_lock l(si->lock);
    const auto& cache = si->value.tarvelon->managers;
    return cache.size() == 1 ? cache.begin()->second : nullptr;
}

TEST(AeParamChanged, FirstSplitSetChangeMovesTheEffectOnce) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    // Holding the old entry keeps it alive past the change, so that its id can be checked
    // afterwards and its address cannot be reused by the new entry, which would spoil the
    // comparison.
    const auto before = instance_of(t.host, inst);
    ASSERT_TRUE(before);
    const std::string old_key = state_of(t.host, inst)->value.instance_id;
    support::LogCapture log;
    t.host.set_value(inst, index_of(ParamId::Smoothness), 0.7);
    EXPECT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Smoothness)), adobe::kErrNone);
    EXPECT_TRUE(t.host.last_out_data().out_flags & adobe::kOutFlagForceRerender);
    const auto after = instance_of(t.host, inst);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_NE(state_of(t.host, inst)->value.instance_id, old_key);
    EXPECT_TRUE(after->value.tarvelon->own_id);
    EXPECT_EQ(before->value.state->value.instance_id, old_key);  // the old entry stays as it was
    EXPECT_EQ(state_of(t.host, inst)->value.string_cache.at(ParamId::Status), "OK");
    // The effect has its own id by now, so the second change must stay on the same entry. The log
    // check below confirms it: exactly one warning for two changes.
    EXPECT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Smoothness)), adobe::kErrNone);
    EXPECT_EQ(instance_of(t.host, inst), after);
    EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Warn),
                ElementsAre("Instance ID changed, creating new cross thread instance!"));
}

// Each parameter invalidates the managers at its level and no further.
TEST(AeParamChanged, InvalidationLevels) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    // This change moves the effect to an entry of its own and loads the project. Done in advance,
    // it leaves one manager that the cases below can all watch; otherwise the first case would
    // include the effects of loading.
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Fov)), adobe::kErrNone);  // splits, loads
    const auto m = only_manager(t.host, inst);
    ASSERT_TRUE(m);
    struct Case {
        ParamId id;
        Flags want;
    } cases[] = {
        {ParamId::Smoothness, {true, true, true}},  {ParamId::HorizonLockRoll, {true, true, true}},
        {ParamId::Rotation, {false, true, true}},   {ParamId::LensCorrectionStrength, {false, true, true}},
        {ParamId::Fov, {false, false, true}},       {ParamId::InputRotation, {false, false, true}},
        {ParamId::ToggleOverview, {false, false, true}}, {ParamId::OutputWidth, {false, true, true}},
        {ParamId::DisableStretch, {false, false, false}},
    };
    // No value is altered in this loop, the host merely reports a change. The invalidation is
    // therefore expected to follow from which parameter was reported, not from comparing old and
    // new values.
    for (const Case& c : cases) {
        (void)take_flags(*m);
        const std::uint64_t id_before = m->change_id->load();
        EXPECT_EQ(t.host.user_changed_param(inst, index_of(c.id)), adobe::kErrNone) << tarvelon_plugin_base::name(c.id);
        EXPECT_EQ(take_flags(*m), c.want) << tarvelon_plugin_base::name(c.id);
        // Every invalidation renews the change id; a change without one leaves it.
        EXPECT_EQ(m->change_id->load() != id_before, c.want.frame) << tarvelon_plugin_base::name(c.id);
    }
}

TEST(AeParamChanged, OutputSizeSwapAndOverview) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Fov)), adobe::kErrNone);  // the first load
    // The user's own values replace what the first load cached.
    t.host.set_value(inst, index_of(ParamId::OutputWidth), 3840);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::OutputWidth)), adobe::kErrNone);
    t.host.set_value(inst, index_of(ParamId::OutputHeight), 2160);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::OutputHeight)), adobe::kErrNone);
    // Swap acts like a button: no value is set for it, and the module writes the two sizes back to
    // the host in exchanged order, 3840 by 2160 becoming 2160 by 3840.
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::OutputSizeSwap)), adobe::kErrNone);
    EXPECT_EQ(t.host.value(inst, index_of(ParamId::OutputWidth)).value, 2160);
    EXPECT_EQ(t.host.value(inst, index_of(ParamId::OutputHeight)).value, 3840);
    // The composition's size no longer overrides the parameters.
    EXPECT_EQ(state_of(t.host, inst)->value.timeline_frame_size, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

    const auto m = only_manager(t.host, inst);
    ASSERT_TRUE(m);
    // The manager is fetched before this change and inspected after it, so the overview has to be
    // switched on in the existing manager and not just in one built later.
    t.host.set_value(inst, index_of(ParamId::ToggleOverview), 1);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::ToggleOverview)), adobe::kErrNone);
    EXPECT_TRUE(m->settings->value.fov_overview);
}

TEST(AeParamChanged, InterpolationEmptiesEveryCache) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& a = t.apply_to_clip(&in);
    Instance& b = t.apply_to_clip(&in);
    for (Instance* i : {&a, &b}) ASSERT_EQ(t.host.user_changed_param(*i, index_of(ParamId::Fov)), adobe::kErrNone);
    // Keeping this pointer matters for the last comparison. If the manager were freed, a new one
    // could be placed at the same address and look like the old one.
    const auto ma = only_manager(t.host, a);
    ASSERT_TRUE(ma);
    ASSERT_EQ(t.host.user_changed_param(b, index_of(ParamId::Interpolation)), adobe::kErrNone);
    // b loaded afresh in the same call; a's manager is no longer shared.
    EXPECT_NE(only_manager(t.host, b), nullptr);
    EXPECT_NE(only_manager(t.host, b), ma);
}

TEST(AeParamChanged, CachedValuesAreWrittenBackButTheChangedOne) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Fov)), adobe::kErrNone);  // the first load
    {
        // The braces release the lock before the next change is reported, since the module works
        // on the same state while handling it.
        auto st = state_of(t.host, inst);
        std::unique_lock l(st->lock);
        st->value.float_cache[ParamId::Fov] = 1.75;
        st->value.float_cache[ParamId::Smoothness] = 0.9;
    }
    t.host.set_value(inst, index_of(ParamId::Smoothness), 0.3);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Smoothness)), adobe::kErrNone);
    // The cached Fov, which the user did not touch, overwrites what the host holds. For the
    // changed parameter it is the other way round: the user's 0.3 wins over the cached 0.9.
    EXPECT_EQ(t.host.value(inst, index_of(ParamId::Fov)).value, 1.75);
    EXPECT_EQ(t.host.value(inst, index_of(ParamId::Smoothness)).value, 0.3);
}

TEST(AeParamChanged, ProjectDataFollowsTheSwitch) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Fov)), adobe::kErrNone);
    auto project_data = [&] {
        auto st = state_of(t.host, inst);
        std::shared_lock l(st->lock);
        const auto it = st->value.string_cache.find(ParamId::ProjectData);
        return it == st->value.string_cache.end() ? std::string("<none>") : it->second;
    };
    t.host.set_value(inst, index_of(ParamId::IncludeProjectData), 1);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::IncludeProjectData)), adobe::kErrNone);
    std::ifstream f(t.dir / "clip.tarvelon");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(project_data(), text.str());  // it carries motion data: embedded as it is
    t.host.set_value(inst, index_of(ParamId::IncludeProjectData), 0);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::IncludeProjectData)), adobe::kErrNone);
    EXPECT_EQ(project_data(), "");
}

// The instance's cache may still hold a manager of an earlier project (a path written
// by Browse is not purged): the project data comes from the manager used last, which
// follows the current parameters, never from the oldest entry.
TEST(AeParamChanged, ProjectDataComesFromTheManagerUsedLast) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Fov)), adobe::kErrNone);
    const auto current = only_manager(t.host, inst);
    ASSERT_TRUE(current);
    auto earlier = std::make_shared<tarvelon_core::StabManager>();
    earlier->input_file->value.video_url = tarvelon_core::filesystem::path_to_url((t.dir / "earlier.mp4").string());
    {
        auto si = instance_of(t.host, inst);
        std::unique_lock l(si->lock);
        auto& cache = si->value.tarvelon->managers;
        // The key is copied before another entry goes in, because the insertion may change which
        // element comes first. The lookup that follows makes the current manager the most recently
        // used one, with the earlier project behind it.
        const std::string key = cache.begin()->first;
        cache.insert("an earlier project", earlier);
        ASSERT_TRUE(cache.lookup(key));  // the current one used last again
        // The state's lock is taken while the entry's lock is held, so code that needs both should
        // keep this order to avoid a deadlock.
        std::unique_lock sl(si->value.state->lock);
        si->value.state->value.string_cache[ParamId::ProjectPath] = t.footage;  // a video: exported
    }
    // Exported from the expected manager before the switch is reported. The other manager names
    // another video, so an export of the wrong one gives a different text.
    const auto want = tarvelon_core::project::export_project(*current);
    ASSERT_TRUE(want.has_value());
    t.host.set_value(inst, index_of(ParamId::IncludeProjectData), 1);
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::IncludeProjectData)), adobe::kErrNone);
    auto st = state_of(t.host, inst);
    std::shared_lock l(st->lock);
    EXPECT_EQ(st->value.string_cache.at(ParamId::ProjectData), *want);
}

TEST(AeParamChanged, SpeedListOnlyInTheCompositingHost) {
    for (App app : {App::AfterEffects, App::Premiere}) {
        Ae t(app);
        HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
        Instance& inst = t.apply_to_clip(&in);
        {
            auto si = instance_of(t.host, inst);
            std::unique_lock l(si->lock);
            // Nothing has been rendered or changed yet, so the frame rate that the speed list
            // needs is put in by hand.
            si->value.tarvelon->fps = 25.0;
        }
        t.host.set_time_remap(t.layer, [](double s) { return 2.0 * s; });  // never holds: bounded by the layer
        t.host.set_value(inst, index_of(ParamId::StabilizationSpeedRamp), 1);
        ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::StabilizationSpeedRamp)), adobe::kErrNone);
        const auto st = state_of(t.host, inst);
        // The layer lasts 10 s at 25 frames per second, which makes 250 steps and one more for the
        // end, 251 entries. The editing host leaves the list empty for the same remap.
        EXPECT_EQ(st->value.speed_list.size(), app == App::AfterEffects ? 251u : 0u);
    }
}

// The dialog stand-in answers line by line across the process: a file of one answer
// repeated gives that answer whatever came before.
void answer_dialogs_with(const fs::path& file, const std::string& answer) {
    std::ofstream f(file, std::ios::trunc);
    for (int i = 0; i < 1000; ++i) f << answer << "\n";
    setenv("TARVELON_DIALOG_ANSWERS", file.c_str(), 1);
}

TEST(AeParamChanged, BrowseAndLoadLensTakeTheChosenFile) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    const fs::path answers = t.dir / "answers.txt";
    auto cached = [&](ParamId id) {
        auto st = state_of(t.host, inst);
        std::shared_lock l(st->lock);
        const auto it = st->value.string_cache.find(id);
        return it == st->value.string_cache.end() ? std::string("<none>") : it->second;
    };

    answer_dialogs_with(answers, (t.dir / "other.mov").string());
    // The chosen video is never created on disk, so the handler has to record the path without the
    // file being there.
    ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Browse)), adobe::kErrNone);
    EXPECT_EQ(cached(ParamId::ProjectPath), (t.dir / "other.mov").string());
    EXPECT_THAT(platform::apple::dialog_requests(),
                Contains("open file: filter \"Project and video files\" (mp4, mov, mxf, braw, r3d, insv, tarvelon), start " +
                         t.dir.string()));

    // The extension is compared with its case: "json" goes to the lens profile and "JSON" to the
    // preset. Making the comparison ignore case would send both to one target and fail the second
    // run.
    for (auto [name, target] : {std::pair{"lens.json", ParamId::EmbeddedLensProfile}, std::pair{"lens.JSON", ParamId::EmbeddedPreset}}) {
        const fs::path file = t.dir / name;
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the command reads it.
        std::ofstream(file) << "{\"name\": \"" << name << "\"}";
        answer_dialogs_with(answers, file.string());
        ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::LoadLens)), adobe::kErrNone);
        EXPECT_EQ(cached(target), std::string("{\"name\": \"") + name + "\"}") << name;
    }
    unsetenv("TARVELON_DIALOG_ANSWERS");
}

TEST(PurgeUnusedManagers, KeepsManagersHeldElsewhere) {
    using tarvelon_plugin_base::ManagerCache;
    tarvelon_plugin_base::SharedManagerCache shared;
    ManagerCache mine(20), other(20);
    auto only_shared = std::make_shared<tarvelon_core::StabManager>();
    auto also_other = std::make_shared<tarvelon_core::StabManager>();
    shared.cache.insert("a", only_shared);
    shared.cache.insert("b", also_other);
    mine.insert("a", only_shared);
    mine.insert("b", also_other);
    other.insert("b", also_other);
    // The test's own reference goes away, which leaves the shared cache and this instance's cache
    // as holders of the first manager. Once the instance's cache is emptied nothing but the shared
    // cache holds it, and it can be dropped. The second one is still held by the other cache and
    // has to stay. Without this line the test itself would keep the first manager in use.
    only_shared.reset();
    purge_unused_managers(mine, shared);
    EXPECT_EQ(mine.size(), 0u);
    EXPECT_FALSE(shared.cache.contains("a"));
    EXPECT_TRUE(shared.cache.contains("b"));
}

// ---- concurrency

// Render threads on one instance and on a second one while the interface thread changes
// a smoothing parameter, the overview and the interpolation (which empties every cache).
TEST(AeConcurrency, RendersWhileTheUserChangesParameters) {
    Ae t;
    constexpr int kThreads = 4;
    HostWorld& in_a = t.host.make_world(64, 36, Depth::Bits8);
    Instance& a = t.apply_to_clip(&in_a);
    Instance& b = t.apply_to_clip(&in_a);
    // Each thread has its own input and output, so the threads share the instance and the module's
    // state but no pixels. The extra pair belongs to the thread that renders the second instance.
    std::vector<HostWorld*> ins, outs;
    for (int i = 0; i < kThreads + 1; ++i) {
        ins.push_back(&t.host.make_world(64, 36, Depth::Bits8));
        outs.push_back(&t.host.make_world(64, 36, Depth::Bits8));
        fill(*ins.back());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // One counter per thread, written by that thread alone and read after the join, so no lock is
    // needed.
    std::vector<int> failures(kThreads + 1, 0);
    for (int i = 0; i < kThreads + 1; ++i) {
        threads.emplace_back([&, i] {
            Instance& inst = i < kThreads ? a : b;
            // At least six renders take place even if the changes finish first, and the break
            // below ends the loop after 202, so a slow interface thread cannot make it run without
            // limit.
            for (int n = 0; n < 6 || !stop.load(); ++n) {
                const RenderResult r = t.host.render_frame(inst, *ins[i], *outs[i]);
                failures[i] += (r.pre_render != adobe::kErrNone) + (r.render != adobe::kErrNone);
                if (n > 200) break;
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        for (ParamId id : {ParamId::Smoothness, ParamId::ToggleOverview, ParamId::Interpolation}) {
            EXPECT_EQ(t.host.user_changed_param(a, index_of(id)), adobe::kErrNone);
        }
    }
    stop = true;
    for (auto& th : threads) th.join();
    EXPECT_THAT(failures, ::testing::Each(0));
}

// ---- one frame for one set of values

// Parameters the user changes, with two values each.
struct Setting {
    ParamId id;
    double a, b;
};
// Lists of values elsewhere are matched to this table by position, so its order counts, while the
// changes themselves are applied in shuffled order. The two values of a row differ so that a
// change missed by the module can show in the frame.
const Setting kSettings[] = {
    {ParamId::Smoothness, 20.0, 150.0},    {ParamId::LensCorrectionStrength, 30.0, 100.0},
    {ParamId::ZoomLimit, 130.0, 200.0},    {ParamId::Fov, 1.0, 1.3},
    {ParamId::HorizonLockAmount, 0.0, 60.0}, {ParamId::Rotation, 0.0, 90.0},
    {ParamId::AdditionalPitch, 0.0, 4.0},  {ParamId::InputRotation, 0.0, 10.0},
};

// Renders into a new world each time, so nothing from an earlier frame can be left in the result,
// and returns a copy that stays valid when the host reuses or frees the world.
std::vector<std::byte> frame_of(Ae& t, Instance& inst, HostWorld& in) {
    HostWorld& out = t.host.make_world(in.world.width, in.world.height, Depth::Bits8);
    const RenderResult r = t.host.render_frame(inst, in, out);
    EXPECT_EQ(r.pre_render, adobe::kErrNone);
    EXPECT_EQ(r.render, adobe::kErrNone);
    const auto b = pixel_bytes(out);
    return {b.begin(), b.end()};
}

// The frame of an instance given `values` at once: loaded (which writes the project's
// values), given the values, then a smoothing change that moves it onto a manager of its
// own, built with every value in place.
std::vector<std::byte> fresh_frame(Ae& t, HostWorld& in, const std::vector<double>& values) {
    // This also replaces the fixture's clip and layer members, so a test that calls fresh_frame
    // must not expect them to belong to its own instance afterwards.
    Instance& inst = t.apply_to_clip(&in);
    (void)frame_of(t, inst, in);  // the first load writes the project's values
    {
        // Cached, they would shadow the values set below.
        auto st = state_of(t.host, inst);
        std::unique_lock l(st->lock);
        st->value.float_cache.clear();
    }
    // The values are placed in the host without reporting them. The single smoothness change on
    // the next line then builds a manager from the whole set at once, which is what makes the
    // frame independent of an order of changes.
    for (std::size_t i = 0; i < std::size(kSettings); ++i) t.host.set_value(inst, index_of(kSettings[i].id), values[i]);
    EXPECT_EQ(t.host.user_changed_param(inst, index_of(ParamId::Smoothness)), adobe::kErrNone);
    auto frame = frame_of(t, inst, in);
    t.host.remove(inst);
    return frame;
}

// Bytes without a counterpart count as different, so lengths 10 and 8 with an equal start give 2.
// Zero therefore means equal in length and content.
std::size_t bytes_differing(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    std::size_t n = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

// Values reached through changes in shuffled orders on one instance, with renders in
// between, give the frame of an instance that got those values at once.
TEST(AeParamChanged, OneFrameWhateverTheOrderOfTheChanges) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    fill(in);
    Instance& inst = t.apply_to_clip(&in);
    (void)frame_of(t, inst, in);
    // A fixed seed makes the trials the same in each run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(63);
    std::vector<std::size_t> order(std::size(kSettings));
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> values;
        // Values are drawn in the table's order and looked up by the table's index below, so the
        // shuffle affects when a value is applied and not which parameter receives it.
        for (const Setting& s : kSettings) values.push_back(rng() % 2 ? s.a : s.b);
        std::shuffle(order.begin(), order.end(), rng);
        std::string names;
        for (std::size_t i : order) {
            t.host.set_value(inst, index_of(kSettings[i].id), values[i]);
            ASSERT_EQ(t.host.user_changed_param(inst, index_of(kSettings[i].id)), adobe::kErrNone);
            names += std::string(tarvelon_plugin_base::name(kSettings[i].id)) + " ";
            // About one change in three is followed by a render. Work then gets done on partial
            // sets of values, and a result that is wrongly kept from one of them would appear in
            // the final frame.
            if (rng() % 3 == 0) (void)frame_of(t, inst, in);
        }
        EXPECT_EQ(bytes_differing(frame_of(t, inst, in), fresh_frame(t, in, values)), 0u) << "trial " << trial << ": " << names;
    }
}

// Render threads on one instance while the interface thread changes values; after each
// settle, the frame of an instance given those values at once.
TEST(AeConcurrency, SettledFramesEqualAFreshInstances) {
    Ae t;
    constexpr int kThreads = 3;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    fill(in);
    Instance& inst = t.apply_to_clip(&in);
    (void)frame_of(t, inst, in);
    std::vector<HostWorld*> ins, outs;
    for (int i = 0; i < kThreads; ++i) {
        ins.push_back(&t.host.make_world(64, 36, Depth::Bits8));
        outs.push_back(&t.host.make_world(64, 36, Depth::Bits8));
        fill(*ins.back());
    }
    std::mt19937 rng(65);
    std::vector<std::size_t> order(std::size(kSettings));
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (int round = 0; round < 4; ++round) {
        std::vector<double> values;
        for (const Setting& s : kSettings) values.push_back(rng() % 2 ? s.a : s.b);
        std::shuffle(order.begin(), order.end(), rng);
        std::atomic<bool> stop{false};
        std::vector<int> failures(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                for (int n = 0; n < 4 || !stop.load(); ++n) {
                    const RenderResult r = t.host.render_frame(inst, *ins[i], *outs[i]);
                    failures[i] += (r.pre_render != adobe::kErrNone) + (r.render != adobe::kErrNone);
                    if (n > 400) break;
                }
            });
        }
        for (std::size_t i : order) {
            t.host.set_value(inst, index_of(kSettings[i].id), values[i]);
            EXPECT_EQ(t.host.user_changed_param(inst, index_of(kSettings[i].id)), adobe::kErrNone);
        }
        stop = true;
        // The frames are compared after the join, when no render is under way and no thread can
        // put an older result back. A fresh set of threads and counters is made for the next
        // round.
        for (auto& th : threads) th.join();
        EXPECT_THAT(failures, ::testing::Each(0));
        EXPECT_EQ(bytes_differing(frame_of(t, inst, in), fresh_frame(t, in, values)), 0u) << "round " << round;
    }
}

// An effect that has its own id, and its duplicate restored from its flat copy, which
// names the same entry until a change.
struct Duplicated {
    // The worlds and instances here are references to objects of the fixture's host, so the
    // fixture must outlive this struct. The entry is a shared pointer and holds on to the
    // original's state by itself.
    HostWorld& in;
    Instance& original;
    InstanceHandle entry;
    std::vector<std::byte> before;  // the original's frame
    Instance& copy;
};

Duplicated duplicated(Ae& t) {
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    fill(in);
    Instance& original = t.apply_to_clip(&in);
    (void)frame_of(t, original, in);
    // The value stays the same; reporting it is enough to give the original its own id. The
    // duplicate therefore starts from an effect that had already been split off, the case in which
    // an existing id must not be mistaken for the copy's own.
    EXPECT_EQ(t.host.user_changed_param(original, index_of(ParamId::Smoothness)), adobe::kErrNone);  // its own id
    InstanceHandle entry = instance_of(t.host, original);
    std::vector<std::byte> before = frame_of(t, original, in);
    Instance& copy = t.host.reopen(t.host.save(original, true));
    EXPECT_EQ(instance_of(t.host, copy), entry);
    return {in, original, std::move(entry), std::move(before), copy};
}

// A duplicate is restored from the original's flat copy and names the same entry; at its
// first change it gets its own, also when the original already had its own id. A reopened
// instance still finds its entry.
TEST(AeSequenceData, ADuplicateGetsItsOwnStateAtItsFirstChange) {
    Ae t;
    auto [in, original, entry, before, copy] = duplicated(t);
    EXPECT_EQ(bytes_differing(frame_of(t, copy, in), before), 0u);
    // The first round splits the copy off, and the later ones must keep it apart. After each
    // change the original's entry and frame are checked again, since a change that leaked through
    // shared state could come from a single level of invalidation.
    for (ParamId id : {ParamId::Smoothness, ParamId::OutputWidth, ParamId::ToggleOverview}) {
        const double v = id == ParamId::Smoothness ? 250.0 : id == ParamId::OutputWidth ? 32.0 : 1.0;
        t.host.set_value(copy, index_of(id), v);
        ASSERT_EQ(t.host.user_changed_param(copy, index_of(id)), adobe::kErrNone) << tarvelon_plugin_base::name(id);
        EXPECT_NE(instance_of(t.host, copy), entry);
        EXPECT_EQ(instance_of(t.host, original), entry);
        EXPECT_EQ(bytes_differing(frame_of(t, original, in), before), 0u) << tarvelon_plugin_base::name(id);
    }
    // The counterpart to the checks on the original: the copy's changes did reach its own frame,
    // so the equal frames above are not due to changes that had no effect.
    EXPECT_NE(bytes_differing(frame_of(t, copy, in), before), 0u);
    const auto copy_entry = instance_of(t.host, copy);

    // The original saved and reopened: its own entry, kept through its next change.
    Instance& reopened = t.host.reopen(t.host.save(original));
    EXPECT_EQ(instance_of(t.host, reopened), entry);
    EXPECT_EQ(bytes_differing(frame_of(t, reopened, in), before), 0u);
    // The reopened original already owns its id, so this change must not move it. A module that
    // split at the first change after each reopening would fail here.
    t.host.set_value(reopened, index_of(ParamId::Smoothness), 20.0);
    ASSERT_EQ(t.host.user_changed_param(reopened, index_of(ParamId::Smoothness)), adobe::kErrNone);
    EXPECT_EQ(instance_of(t.host, reopened), entry);
    EXPECT_EQ(instance_of(t.host, copy), copy_entry);
}

// Counts the entries of the whole process, so a test compares two readings instead of expecting an
// absolute number.
std::size_t registry_size() {
    InstanceMap& registry = instance_map();
    std::shared_lock lock(registry.lock);
    return registry.map.size();
}

// A duplicate whose changes come with only the constant copy of its sequence data cannot
// be named by a new entry: each change goes to the entry it names, which stays counted
// as shared, and no entry is made. Its first change with the data splits it off.
TEST(AeSequenceData, ChangesThatCannotStoreANewIdStayOnTheNamedEntry) {
    Ae t;
    auto [in, original, entry, before, copy] = duplicated(t);
    for (const double smoothness : {250.0, 40.0, 180.0}) {
        SCOPED_TRACE(smoothness);
        const std::size_t entries = registry_size();  // the fresh frames below add theirs
        {
            support::LogCapture log;
            // From here until it is reset, test_main hides the writable handle from the module.
            // The flag is cleared before frames are rendered, because fresh_frame reports a change
            // of its own that must be able to store a new id.
            g_constant_sequence_data = true;
            t.host.set_value(copy, index_of(ParamId::Smoothness), smoothness);
            EXPECT_EQ(t.host.user_changed_param(copy, index_of(ParamId::Smoothness)), adobe::kErrNone);
            g_constant_sequence_data = false;
            EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Error),
                        Contains("param_changed: the new instance id cannot be stored"));
        }
        EXPECT_EQ(instance_of(t.host, copy), entry);
        EXPECT_EQ(registry_size(), entries);
        std::vector<double> values;
        // Read back from the host after the change, so the fresh instance gets the complete set
        // the copy now shows, not just the smoothness.
        for (const Setting& s : kSettings) values.push_back(t.host.value(copy, index_of(s.id)).value);
        EXPECT_EQ(bytes_differing(frame_of(t, copy, in), fresh_frame(t, in, values)), 0u);
    }
    // The changes went to the entry both effects name, so the original's first frame no longer
    // applies. This new one is the baseline for showing that the copy's split leaves the original
    // alone.
    const std::vector<std::byte> shared_frame = frame_of(t, original, in);

    const std::size_t entries = registry_size();
    t.host.set_value(copy, index_of(ParamId::Smoothness), 200.0);
    ASSERT_EQ(t.host.user_changed_param(copy, index_of(ParamId::Smoothness)), adobe::kErrNone);
    EXPECT_NE(instance_of(t.host, copy), entry);
    EXPECT_EQ(instance_of(t.host, original), entry);
    EXPECT_EQ(registry_size(), entries + 1);
    EXPECT_EQ(bytes_differing(frame_of(t, original, in), shared_frame), 0u);
}

// ---- camera layers

TEST(AeCameraScript, TimesAndArrays) {
    const auto m = parse_camera_script(
        "var data = {\"frame_times\": [0.0625, \"x\", 1], \"orientations\": [[1,2,3]], \"zoom\": 2, \"duration_s\": 1};"
        "the script",
        24);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->times.size(), 2u);  // the text is skipped: 1 s moves up beside orientation 0's successor
    // 0.0625 s at 24 frames per second is 1.5 frames, which is rounded to 2; 1 s gives 24.
    EXPECT_EQ(m->times[0].value, 2);  // 1.5 away from zero
    EXPECT_EQ(m->times[1].value, 24);
    EXPECT_EQ(m->orientations.size(), 1u);
    EXPECT_FALSE(m->zooms);
    EXPECT_EQ(m->zoom, 2.0);
    // Four texts that must be refused: an array in place of the object, an object without
    // orientations, one without the leading assignment, and one with stray text before the
    // semicolon.
    for (const char* bad : {"var data = [1];", "var data = {\"frame_times\": []};", "{\"frame_times\": [], \"orientations\": 3}",
                            "var data = {\"frame_times\": [], \"orientations\": []} x;"}) {
        EXPECT_FALSE(parse_camera_script(bad, 24)) << bad;
    }
    // Two hundred brackets that are opened and never closed. The parser has to answer with a
    // refusal for such nesting too.
    std::string deep(200, '[');
    EXPECT_FALSE(parse_camera_script("var data = {\"frame_times\": " + deep, 24));
}

TEST(AeCameraLayers, TwoLayersPerPressKeyedFromTheExport) {
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    for (int press = 0; press < 2; ++press) {
        ASSERT_EQ(t.host.user_changed_param(inst, index_of(ParamId::CreateCamera)), adobe::kErrNone);
    }
    const auto cams = t.host.cameras(t.comp);
    // Each press adds an original and a smoothed camera and leaves the earlier pair in place, so
    // two presses give four. The original is added with its video switched off, and the smoothed
    // one is visible.
    ASSERT_EQ(cams.size(), 4u);
    int originals = 0;
    for (const auto& cam : cams) {
        const bool original = cam.name == "Original camera";
        originals += original;
        if (!original) {
            EXPECT_EQ(cam.name, "Smoothed camera");
        }
        EXPECT_EQ((cam.flags & adobe::kLayerFlagVideoActive) != 0, !original) << cam.name;
        EXPECT_EQ(cam.orientation.size(), 250u) << cam.name;  // one per frame of the 10 s clip
    }
    EXPECT_EQ(originals, 2);
}

TEST(AeCameraLayers, ShortOrMissingMotion) {
    // The expected numbers are keys per camera. A single zoom is set once even without frames,
    // while a zoom list needs frames to be keyed at. With three times but two orientations, keying
    // stops after the second, and none of the three zooms is set.
    struct Case {
        const char* name;
        const char* script;
        std::size_t orientations, zooms;
    } cases[] = {
        {"no frames, zoom list", R"(var data = {"frame_times": [], "orientations": [], "zooms": [1.0]};)", 0, 0},
        {"no frames, one zoom", R"(var data = {"frame_times": [], "orientations": [], "zoom": 1.5};)", 0, 1},
        {"fewer orientations", R"(var data = {"frame_times": [0, 0.04, 0.08], "orientations": [[1,2,3],[4,5,6]], "zooms": [1,1,1]};)", 2, 0},
        {"all there", R"(var data = {"frame_times": [0, 0.04], "orientations": [[1,2,3],[4,5,6]], "zooms": [1,2]};)", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ae t;
        HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
        Instance& inst = t.apply_to_clip(&in);
        t.in_command(inst, [&](adobe::InData* data) {
            CommandContext ctx;
            ctx.in = data;
            // The script comes from this function instead of an export of the project, so the
            // cases can supply motion that is shorter than the clip.
            EXPECT_EQ(create_camera_layers_from(ctx, [&](const std::string&) { return std::optional<std::string>(c.script); }),
                      adobe::kErrNone);
        });
        const auto cams = t.host.cameras(t.comp);
        ASSERT_EQ(cams.size(), 2u);
        for (const auto& cam : cams) {
            EXPECT_EQ(cam.orientation.size(), c.orientations);
            EXPECT_EQ(cam.zoom.size(), c.zooms);
        }
    }
    // Without the project interface the press ends with the missing-suite code.
    Ae t;
    HostWorld& in = t.host.make_world(64, 36, Depth::Bits8);
    Instance& inst = t.apply_to_clip(&in);
    // The suite is removed after the effect has been applied, so the failure belongs to the
    // creation of the cameras. The code must be passed on as it is, since the test expects exactly
    // the one for a suite that is not there.
    t.host.remove_suite(adobe::kKeyframeSuite, adobe::kKeyframeSuiteVersion);
    t.in_command(inst, [&](adobe::InData* data) {
        CommandContext ctx;
        ctx.in = data;
        EXPECT_EQ(create_camera_layers_from(ctx, [](const std::string&) { return std::optional<std::string>("{}"); }),
                  adobe::kErrMissingSuite);
    });
}

}  // namespace
