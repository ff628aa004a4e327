// The editing host's GPU filter: its pure parts, and the filter driven by the test host
// as that host, with the adapters built in-process so that the registry can be looked
// at. Frames are OpenCL buffers on the first platform (PoCL here).

#include "src/premiere/filter.h"

#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/project.h"
#include "src/dispatch.h"
#include "src/global_commands.h"
#include "src/lib/registry.h"
#include "src/parameters/parameters.h"
#include "platform/host/host.h"
#include "src/core/manager/process_pixels.h"
#include "support/base64.h"
#include "support/half_float.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

using namespace platform::host;
using namespace tarvelon_adobe;
using namespace tarvelon_adobe::premiere;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace adobe = platform::adobe;
namespace fs = std::filesystem;

// Host ticks in one second. Divided by 25 this gives 10160640000, the frame duration used
// throughout these tests.
constexpr double kTicks = 254016000000.0;

// ---- pure parts

TEST(AspectFitRect, CentresTheRequestedAspect) {
    struct Case {
        const char* name;
        double ratio;
        std::uint64_t width, height;
        FitRect want;
    };
    // The rectangle keeps the full width or the full height and centres the rest. Ratio 2.0 in
    // 1920 x 1080 gives a height of 1920 / 2 = 960 and a top of (1080 - 960) / 2 = 60. In the
    // portrait frame 1080 / (16 / 9) = 607.5 rounds to 608, with a top of 656. Ratio 1.8 differs
    // from 1.778 by about 0.02, inside the tolerance, and fills the frame. A negative ratio gives
    // zero width, not a wrapped unsigned number.
    const Case cases[] = {
        {"same aspect", 16.0 / 9.0, 1920, 1080, {0, 0, 1920, 1080}},
        {"within 0.1", 1.8, 1920, 1080, {0, 0, 1920, 1080}},
        {"wider", 2.0, 1920, 1080, {0, 60, 1920, 960}},
        {"square", 1.0, 1920, 1080, {420, 0, 1080, 1080}},
        {"portrait frame", 16.0 / 9.0, 1080, 1920, {0, 656, 1080, 608}},
        {"not a number", std::nan(""), 640, 480, {0, 0, 640, 480}},
        {"negative ratio", -2.0, 640, 480, {320, 0, 0, 480}},
        {"no height", 1.0, 640, 0, {320, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(aspect_fit_rect(c.ratio, c.width, c.height), c.want) << c.name;
}

TEST(FrameTime, SnapsToTheFrameGrid) {
    const double fps = 29.97;
    const double d = kTicks / fps;
    // This is not plain rounding: a position is lifted to the next frame only when it is very
    // close to it. 2.9995 counts as frame 3, 3 / 29.97 s = 100100 us, while 2.998 stays at frame
    // 2, 66733 us.
    EXPECT_EQ(frame_time_us(static_cast<adobe::PrTime>(2.9995 * d), 0, fps, kTicks), 100100);
    EXPECT_EQ(frame_time_us(static_cast<adobe::PrTime>(2.998 * d), 0, fps, kTicks), 66733);
    // The stream's own frame duration wins over the rate.
    EXPECT_EQ(frame_time_us(3 * 10160640000, 10160640000, 50.0, kTicks), 60000);
    EXPECT_EQ(frame_time_us(1000, 0, 0.0, kTicks), 0) << "no rate: NaN frame";
}

TEST(SpeedList, FollowsTheRemappingUntilItStops) {
    const std::uint64_t d = 10160640000;  // 25 fps
    // Maps timeline time to media time at half speed, held at two frame durations from frame 4 on.
    const auto half = [](adobe::PrTime t, adobe::PrTime* v) {
        *v = std::min<adobe::PrTime>(t / 2, 4 * 10160640000 / 2);  // frozen after frame 4
        return adobe::kPrSuccess;
    };
    // Frames 1 to 4 each move the media by half a frame, which is 50 percent. From frame 4 to 5 it
    // no longer moves, and the list ends there. The entry for frame 0 is 100.
    EXPECT_THAT(speed_list(kTicks, d, half).speeds, ElementsAre(100.0, 50.0, 50.0, 50.0, 50.0));

    int calls = 0;
    const auto failing = [&](adobe::PrTime t, adobe::PrTime* v) {
        *v = t;
        // The third call fails after two good ones. The host's code must come back in failure, and
        // the speeds gathered so far must not be handed out as a shorter list.
        return ++calls == 3 ? adobe::kPrErrorInvalidParms : adobe::kPrSuccess;
    };
    const SpeedList failed = speed_list(kTicks, d, failing);
    EXPECT_EQ(failed.failure, adobe::kPrErrorInvalidParms);
    EXPECT_TRUE(failed.speeds.empty());
    EXPECT_TRUE(speed_list(kTicks, 0, half).speeds.empty()) << "no frame duration";
}

TEST(PixelFormatName, NamesTheHostsFormats) {
    EXPECT_EQ(pixel_format_name(adobe::kPrPixelFormatBgra4444_8u), "Bgra4444_8u");
    EXPECT_EQ(pixel_format_name(adobe::kPrPixelFormatGpuBgra4444_16f), "GpuBgra4444_16f");
    // The value is put together from its four characters here, so the lookup is also checked
    // against a format without a named constant in this test.
    EXPECT_EQ(pixel_format_name(adobe::pixel_format('B', 'G', 'a', 'L')), "Bgra4444_32fLinear");
    // An unknown format gives no name at all, so a caller has to provide for that case.
    EXPECT_FALSE(pixel_format_name(0x12345678u).has_value());
}

// ---- through the test host

adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

// A project written by the engine beside an (empty) clip, so that the render loads a
// manager without reading a video.
std::string write_project(const fs::path& dir) {
    // Returns the path of the video, not of the project. The project lies beside it with the same
    // stem, and the tests pass just the video path on as the clip's media.
    const fs::path video = dir / "clip.mp4";
    std::ofstream(video) << "";
    tarvelon_core::StabManager source;
    // Written without taking a lock, because the manager is local to this function and no other
    // thread can reach it.
    auto& s = source.settings->value;
    // These values have to agree with each other: 50 frames at 25 per second are 2000 ms, the
    // duration that the gyro track gets below as well.
    s.fps = 25.0;
    s.num_frames = 50;
    s.duration_ms = 2000.0;
    s.video_size = {64, 36};
    s.output_size = {64, 36};
    tarvelon_core::gyro_source::GyroFileData data;
    // 300 samples, 10 ms apart, run to 2990 ms and so cover the whole 2000 ms clip. The first axis
    // cycles through 0 to 0.4, which keeps the motion from being constant.
    for (int i = 0; i < 300; ++i) {
        data.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.1 * (i % 5), 0.2, -0.1}, motion_meta::Vec3{0, 0, 9.81}, {}});
    }
    source.gyro->track.duration_ms = 2000.0;
    tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(data));
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video.string());
    const auto text = tarvelon_core::project::export_project(source);
    EXPECT_TRUE(text.has_value());
    // A failed export leaves an empty project file and a recorded test failure; the text is not
    // dereferenced in that case.
    std::ofstream(dir / "clip.tarvelon") << (text ? *text : std::string());
    return video.string();
}

// Owns the host, a temporary directory and the filter instances made for its clips. Members are
// public because the tests change clip properties between creating a filter and rendering with it.
struct Filter {
    explicit Filter(bool with_clip = true)
        : host(Module{test_register, effect_main, gpu_filter_entry, {}}, App::Premiere) {
        // PoCL's CPU device is the device here; a test before this one in the same
        // process may have turned OpenCL off.
        ::unsetenv("NO_OPENCL");
        ::setenv("TARVELON_OPENCL_CPU", "1", 1);
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
        EXPECT_EQ(host.gpu_filter_startup(), adobe::kPrSuccess);
        std::string tmpl = (fs::temp_directory_path() / "premiere-filter-XXXXXX").string();
        // mkdtemp fills in the name inside tmpl and returns a pointer into it. The path makes its
        // own copy before tmpl goes out of scope.
        dir = ::mkdtemp(tmpl.data());
        if (with_clip) add_clip();
    }
    ~Filter() {
        // Filter instances are disposed while the host is still set up; teardown follows, then the
        // directory. The error code keeps a failed removal from throwing out of the destructor.
        for (auto* fi : filters) host.gpu_dispose_instance(fi);
        host.teardown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Adds one effect with its clip and GPU filter. A clip and its filter are appended in the same
    // call, so index i means the same effect in both vectors. Properties that the first render has
    // to see can still be changed after this returns.
    void add_clip(const std::string& media = {}) {
        Instance& inst = host.apply();
        PremiereClip& c = host.add_premiere_clip(inst);
        // Gives the clip the opaque data of this instance. It carries the instance id, which ties
        // the filter's render to the state registered for the effect and lets state() find it.
        host.set_opaque_from(c, inst);
        c.media_props[adobe::kPropStreamFrameRate] = "10160640000";
        if (!media.empty()) c.media_props[adobe::kPropMediaInstanceString] = media;
        clips.push_back(&c);
        // Starts as an error, so a create call that leaves the result alone fails the check.
        adobe::PrResult r = -1;
        filters.push_back(host.gpu_create_instance(c, &r));
        EXPECT_EQ(r, adobe::kPrSuccess);
    }
    adobe::GpuFilterRenderParams params(adobe::PrTime at = 0) const {
        adobe::GpuFilterRenderParams p{};
        p.clip_time = at;
        p.render_width = 64;
        p.render_height = 36;
        p.render_ticks_per_frame = 10160640000;
        return p;
    }
    // Renders one frame with fresh buffers and returns the filter's result, or -1 if a buffer
    // could not be made. The pixels cannot be reached afterwards, so tests that compare them make
    // their own worlds. out_format applies to the output alone; the input keeps the default
    // format.
    adobe::PrResult render(std::size_t i = 0, adobe::PrPixelFormat out_format = adobe::kPrPixelFormatGpuBgra4444_32f,
                           adobe::PrTime at = 0) {
        HostWorld* in = host.make_gpu_world(64, 36);
        HostWorld* out = host.make_gpu_world(64, 36, out_format);
        if (!in || !out) return -1;
        return host.gpu_render(filters[i], params(at), *in, *out);
    }
    // The registered state of clip i's effect, by its opaque data.
    std::shared_ptr<LockedState> state(std::size_t i = 0) {
        std::vector<std::uint8_t> bytes;
        support::base64_decode(clips[i]->effect_props[adobe::kPropFilterOpaqueData], bytes);
        // Two leading bytes and the 8-byte id make 10 the least length that can name an instance.
        if (bytes.size() < 10) return nullptr;
        std::uint64_t id = 0;
        std::memcpy(&id, bytes.data() + 2, 8);  // the id leads the body, little-endian
        auto inst = get_shared_instance(id);
        if (!inst) return nullptr;
        std::shared_lock l(inst->lock);
        return inst->value.state;
    }

    // The one manager in clip i's instance cache; null unless there is exactly one.
    tarvelon_plugin_base::SharedManager manager(std::size_t i = 0) {
        std::vector<std::uint8_t> bytes;
        support::base64_decode(clips[i]->effect_props[adobe::kPropFilterOpaqueData], bytes);
        if (bytes.size() < 10) return nullptr;
        std::uint64_t id = 0;
        std::memcpy(&id, bytes.data() + 2, 8);
        auto inst = get_shared_instance(id);
        if (!inst) return nullptr;
        std::shared_lock l(inst->lock);
        // With several managers it would be unclear which one the render used, so that case gives
        // null too. The returned shared pointer keeps the manager alive after the lock is gone.
        if (!inst->value.tarvelon || inst->value.tarvelon->managers.size() != 1) return nullptr;
        return inst->value.tarvelon->managers.begin()->second;
    }

    Host host;
    fs::path dir;
    std::vector<PremiereClip*> clips;
    std::vector<adobe::GpuFilterInstance*> filters;
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. It comes after the Filter, whose host knows whether there is a device and whose
// destructor still cleans up after a skip.
#define REQUIRE_GPU(f)                                                                     \
    if (!(f).host.gpu_available()) GTEST_SKIP() << (f).host.gpu_unavailable_reason()

TEST(GpuFilterEntry, RegistersOneFilter) {
    Filter f(false);
    const adobe::GpuFilter& table = f.host.gpu_filter();
    EXPECT_NE(table.create_instance, nullptr);
    EXPECT_NE(table.render, nullptr);
    EXPECT_EQ(f.host.gpu_filter_info().out_interface_version, 2u);

    adobe::GpuFilter filter{};
    adobe::GpuFilterInfo info{};
    adobe::PiSuites* suites = nullptr;
    {
        Instance& inst = f.host.apply();
        PremiereClip& c = f.host.add_premiere_clip(inst);
        // Made for its suites record, which the direct calls to the entry point below need. Adding
        // it to filters leaves the disposal to the fixture. The result of the creation is not
        // checked, so this test does not ask for a device.
        adobe::GpuFilterInstance* fi = f.host.gpu_create_instance(c);
        suites = fi->pi_suites;
        f.filters.push_back(fi);
    }
    // There is one filter, at index 0, so a startup call for index 1 is refused.
    std::int32_t index = 1;
    EXPECT_EQ(gpu_filter_entry(2, &index, 1, suites, &filter, &info), static_cast<adobe::PrResult>(0x80000001u));
    // A negative index is accepted and counted up by one, from -3 to -2.
    index = -3;
    EXPECT_EQ(gpu_filter_entry(2, &index, 1, suites, &filter, &info), 0);
    EXPECT_EQ(index, -2);
    // The third argument is now 0 instead of 1. The call succeeds but leaves the info record
    // alone, which the 77 makes visible.
    adobe::GpuFilterInfo untouched{77, nullptr};
    EXPECT_EQ(gpu_filter_entry(2, &index, 0, suites, &filter, &untouched), 0);
    EXPECT_EQ(untouched.out_interface_version, 77u);
    EXPECT_NE(gpu_filter_entry(2, &index, 1, nullptr, &filter, &info), 0) << "no suites";

    adobe::GpuFilterInstance* fi = f.filters[0];
    std::int32_t query = 0;
    adobe::GpuFilterFrameDependency dep{};
    // Neither callback is supported: both answer 5, the code that a create call with a missing
    // suite gives as well.
    EXPECT_EQ(table.get_frame_dependencies(fi, nullptr, &query, &dep), 5);
    EXPECT_EQ(table.precompute(fi, nullptr, 0, nullptr), 5);
    EXPECT_NE(table.render(nullptr, nullptr, nullptr, 0, nullptr), 0) << "no filter instance";
    // A zeroed instance, like the null one above, has to produce an error code before anything is
    // read through its pointers.
    adobe::GpuFilterInstance bare{};
    EXPECT_NE(table.precompute(&bare, nullptr, 0, nullptr), 0) << "no suites record";
}

// The module as the host loads it: the fifth export hands out the filter, whose
// callbacks the host then calls.
TEST(GpuFilterModule, TheLoadedModuleHandsOutTheFilter) {
    // Failures recorded in the forked child do not reach the parent's test result, so the exit
    // code has to carry them: 1 for a failed check, 2 for a module that did not load and 3 for a
    // failed setup.
    EXPECT_TRUE(run_forked([] {
        auto m = load_module(TARVELON_ADOBE_MODULE, true);
        if (!m) return 2;
        ::setenv("TARVELON_OPENCL_CPU", "1", 1);
        Host host(*m, App::Premiere);
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        if (host.register_effect() || host.global_setup() || host.params_setup()) return 3;
        EXPECT_EQ(host.gpu_filter_startup(), 0);
        EXPECT_EQ(host.gpu_filter_info().out_interface_version, 2u);
        // Without a device the loading, the setup and the filter's startup are still checked; just
        // the instance and the render are left out.
        if (host.gpu_available()) {
            Instance& inst = host.apply();
            PremiereClip& c = host.add_premiere_clip(inst);
            host.set_opaque_from(c, inst);
            adobe::PrResult r = -1;
            adobe::GpuFilterInstance* fi = host.gpu_create_instance(c, &r);
            EXPECT_EQ(r, 0);
            HostWorld* in = host.make_gpu_world(64, 36);
            HostWorld* out = host.make_gpu_world(64, 36);
            adobe::GpuFilterRenderParams p{};
            p.render_width = 64;
            p.render_height = 36;
            EXPECT_EQ(host.gpu_render(fi, p, *in, *out), 0) << "no project: nothing to do";
            EXPECT_EQ(host.gpu_dispose_instance(fi), 0);
        }
        host.teardown();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }));
}

TEST(GpuFilterCreate, ASuiteMissingGives5AndReleasesTheOthers) {
    Filter f(false);
    REQUIRE_GPU(f);
    // Removed after the fixture's setup and before the filter is created, so the create call is
    // the step that runs into the missing suite.
    f.host.remove_suite(adobe::kPrPPix2Suite, adobe::kPrPPix2SuiteVersion);
    Instance& inst = f.host.apply();
    PremiereClip& c = f.host.add_premiere_clip(inst);
    adobe::PrResult r = 0;
    adobe::GpuFilterInstance* fi = f.host.gpu_create_instance(c, &r);
    EXPECT_EQ(r, adobe::kPrErrorUnsupported);
    // Nothing may stay attached to the instance after a failed create. It is not added to filters,
    // so the fixture does not dispose it.
    EXPECT_EQ(fi->private_data, nullptr);
}

TEST(GpuRender, OpaqueDataOfTwoBytesLeavesTheOutput) {
    Filter f;
    REQUIRE_GPU(f);
    // Just the two leading bytes, with no body behind them: there is nothing to find or restore an
    // instance from.
    f.clips[0]->effect_props[adobe::kPropFilterOpaqueData] = support::base64_encode(std::vector<std::uint8_t>{1, 0});
    HostWorld* in = f.host.make_gpu_world(64, 36);
    HostWorld* out = f.host.make_gpu_world(64, 36);
    // The output is filled with a pattern beforehand, so a render that cleared it or copied the
    // input would be noticed. The registry's size shows that no instance was added either.
    const std::vector<std::byte> marked(out->gpu_bytes, std::byte{0x5A});
    ASSERT_TRUE(f.host.write_gpu_world(*out, marked));
    const std::size_t before = instance_map().map.size();
    EXPECT_EQ(f.host.gpu_render(f.filters[0], f.params(), *in, *out), 0);
    EXPECT_EQ(f.host.read_gpu_world(*out), marked);
    EXPECT_EQ(instance_map().map.size(), before);
}

TEST(GpuRender, TheSameMalformedOpaqueTextMakesOneInstance) {
    Filter f;
    REQUIRE_GPU(f);
    // The body of three bytes is too short for an id, so an instance is made for this text. Later
    // renders have to find it again: ten renders add one entry, not ten.
    f.clips[0]->effect_props[adobe::kPropFilterOpaqueData] = support::base64_encode(std::vector<std::uint8_t>{1, 0, 9, 9, 9});
    const std::size_t before = instance_map().map.size();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.render(), 0);
    EXPECT_EQ(instance_map().map.size(), before + 1);
    // Another text stands for another effect and adds a second instance. The text further down
    // that does not decode adds none, although its render returns 0 too.
    f.clips[0]->effect_props[adobe::kPropFilterOpaqueData] = support::base64_encode(std::vector<std::uint8_t>{1, 0, 8});
    EXPECT_EQ(f.render(), 0);
    EXPECT_EQ(instance_map().map.size(), before + 2);
    f.clips[0]->effect_props[adobe::kPropFilterOpaqueData] = "not base64!";
    EXPECT_EQ(f.render(), 0);
    EXPECT_EQ(instance_map().map.size(), before + 2);
}

TEST(GpuRender, BadBoundsOrFrameListEndWithAFailure) {
    Filter f;
    REQUIRE_GPU(f);
    HostWorld* in = f.host.make_gpu_world(64, 36);
    HostWorld* out = f.host.make_gpu_world(64, 36);
    out->world.width = 40000;  // right - left wraps negative in 16 bits
    EXPECT_NE(f.host.gpu_render(f.filters[0], f.params(), *in, *out), 0);
    // Put back first, so that the next render fails through the injected row-bytes error alone.
    // The host's code has to come through unchanged.
    out->world.width = 64;
    f.host.fail_call("ppix.get_row_bytes", adobe::kPrErrorInvalidParms);
    EXPECT_EQ(f.host.gpu_render(f.filters[0], f.params(), *in, *out), adobe::kPrErrorInvalidParms);
    // Cleared so that the last call, with no parameters and no frames, has to fail by itself.
    f.host.clear_call_failures();
    adobe::PPixHand none = nullptr;
    EXPECT_NE(f.host.gpu_filter().render(f.filters[0], nullptr, &none, 0, &none), 0);
}

// What only the editing host knows, taken at the first render with a media path.
TEST(GpuRender, FirstRenderTakesTheMediaFacts) {
    struct Case {
        const char* name;
        const char* num;
        const char* den;
        bool disable_stretch;
    };
    // The ratio is compared in whole hundredths. 1004 / 1000 gives 100.4, rounded to 100, which
    // counts as square; 9 / 10 gives 90 and switches stretching off. A zero denominator is not
    // square either, while text that is no number leaves the setting alone.
    const Case cases[] = {
        {"square", "1", "1", false},
        {"0.9", "9", "10", true},
        {"1.004 rounds to 100", "1004", "1000", false},
        {"zero denominator", "1", "0", true},
        {"not a number", "1x", "1", false},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, because the facts are taken at an effect's first render and
        // would not be taken again.
        Filter f(false);
        REQUIRE_GPU(f);
        f.add_clip((f.dir / "clip.mp4").string());
        // Set after the filter exists but before it renders: creating the filter does not fix
        // these values yet.
        f.clips[0]->media_props[adobe::kPropStreamPixelAspectRatioNum] = c.num;
        f.clips[0]->media_props[adobe::kPropStreamPixelAspectRatioDen] = c.den;
        EXPECT_EQ(f.render(), 0) << c.name;
        auto state = f.state();
        ASSERT_NE(state, nullptr);
        std::shared_lock l(state->lock);
        // Asks whether an entry exists, not for its value: square pixels must leave no entry
        // behind.
        EXPECT_EQ(state->value.bool_cache.contains(ParamId::DisableStretch), c.disable_stretch) << c.name;
        EXPECT_EQ(state->value.media_path, (f.dir / "clip.mp4").string());
        EXPECT_EQ(state->value.string_cache.find(ParamId::ProjectPath)->second, (f.dir / "clip.mp4").string())
            << "no project beside it";
        EXPECT_EQ(state->value.stream_frame_rate, 10160640000u);
        EXPECT_EQ(state->value.timeline_frame_size, (std::pair<std::uint64_t, std::uint64_t>{64, 36}));
    }
}

TEST(GpuRender, SpeedListFollowsTheTimeRemappingText) {
    Filter f(false);
    REQUIRE_GPU(f);
    f.add_clip();
    PremiereClip& c = *f.clips[0];
    std::atomic<int> calls{0};
    // Counts its calls, which is how the test tells a rebuilt speed list from one that was kept.
    c.time_transform = [&](adobe::PrTime t) {
        ++calls;
        return t / 2;
    };
    c.clip_end = 3 * 10160640000 / 2;  // frozen after frame 3
    // This text tells the filter whether the remapping has changed. The speeds themselves come
    // from time_transform, so the words used here do not have to match them.
    c.clip_props[adobe::kPropTimeRemapping] = "50%";
    EXPECT_EQ(f.render(), 0);
    auto state = f.state();
    ASSERT_NE(state, nullptr);
    {
        std::shared_lock l(state->lock);
        // Three steps of half a frame reach the clip's end at 1.5 frame durations, which gives
        // three entries of 50 after the first 100.
        EXPECT_THAT(state->value.speed_list, ElementsAre(100.0, 50.0, 50.0, 50.0));
    }
    const int first = calls.load();
    EXPECT_EQ(f.render(), 0);
    EXPECT_EQ(calls.load(), first) << "same text: no rebuild";
    c.clip_props[adobe::kPropTimeRemapping] = "freeze";
    // Half a frame duration is used up after one step, so the rebuilt list is shorter, and the old
    // entries must be gone.
    c.clip_end = 10160640000 / 2;
    EXPECT_EQ(f.render(), 0);
    EXPECT_GT(calls.load(), first);
    std::shared_lock l(state->lock);
    EXPECT_THAT(state->value.speed_list, ElementsAre(100.0, 50.0));
}

TEST(GpuRender, KeyframedParametersAreAskedEveryRender) {
    Filter f;
    REQUIRE_GPU(f);
    const adobe::ParamIndex kFovIndex = parameters::param_index(ParamId::Fov)->index;
    f.host.set_keyframes(*f.clips[0]->instance, kFovIndex, {{0.0, 1.0}, {1.0, 2.0}});
    EXPECT_EQ(f.render(), 0);
    auto state = f.state();
    ASSERT_NE(state, nullptr);
    {
        // Held for this check alone. The next render updates the same list and needs the lock to
        // be free.
        std::shared_lock l(state->lock);
        EXPECT_THAT(state->value.keyframed_params, ElementsAre(ParamId::Fov));
    }
    // Removing the keys must empty the list at the next render, so it is built anew each time and
    // not just added to.
    f.host.set_keyframes(*f.clips[0]->instance, kFovIndex, {});
    EXPECT_EQ(f.render(), 0);
    std::shared_lock l(state->lock);
    EXPECT_TRUE(state->value.keyframed_params.empty());
}

// The frame warped on PoCL through the host's GPU buffers agrees with the CPU warp of the
// same frame on the manager the render used (the OpenCL back end's rule: 1/1024 on 99.9%
// of the pixels, 4/1024 at most): in both formats the filter renders, and with an output
// aspect that puts the picture in a centred rectangle. Other formats are reported.
TEST(GpuRender, StabilizesOnTheDeviceAsTheCpuWarpDoes) {
    using tarvelon_core::stabilization::PixelType;
    struct Case {
        const char* name;
        adobe::PrPixelFormat format;
        bool square_output;  // OutputWidth = OutputHeight: a 36 x 36 rectangle at x = 14
    };
    const Case cases[] = {
        {"32-bit float", adobe::kPrPixelFormatGpuBgra4444_32f, false},
        {"16-bit float", adobe::kPrPixelFormatGpuBgra4444_16f, false},
        {"32-bit float, square output", adobe::kPrPixelFormatGpuBgra4444_32f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter f(false);
        REQUIRE_GPU(f);
        f.add_clip(write_project(f.dir));
        const bool half = c.format == adobe::kPrPixelFormatGpuBgra4444_16f;
        // Bytes per channel, 2 for half and 4 for float. The buffer sizes, the strides and the
        // comparison below all follow from it.
        const std::size_t channel = half ? 2 : 4;
        HostWorld* in = f.host.make_gpu_world(64, 36, c.format);
        HostWorld* out = f.host.make_gpu_world(64, 36, c.format);
        ASSERT_TRUE(in && out);
        std::vector<std::byte> bytes(64 * 36 * 4 * channel);
        for (std::size_t i = 0; i < 64 * 36 * 4; ++i) {
            // Values from 0 to 1 in steps of 1/250. A row has 64 * 4 = 256 channel values, so i /
            // 256 is the row number, and neighbouring values differ clearly: 0, then 37 / 250 =
            // 0.148, then 0.296. A shifted picture would not match by accident.
            const float v = static_cast<float>((i * 37 + i / 256) % 251) / 250.0f;
            if (half) {
                const std::uint16_t h = support::float_to_half(v);
                std::memcpy(bytes.data() + i * 2, &h, 2);
            } else {
                std::memcpy(bytes.data() + i * 4, &v, 4);
            }
        }
        ASSERT_TRUE(f.host.write_gpu_world(*in, bytes));
        // The output starts at zero like the CPU buffer further down, so that areas outside the
        // picture compare equal.
        const std::vector<std::byte> zero(out->gpu_bytes);
        ASSERT_TRUE(f.host.write_gpu_world(*out, zero));
        if (c.square_output) {
            // After the first render, the output size as a change by the user leaves it:
            // its own values, no longer the timeline's size.
            ASSERT_EQ(f.host.gpu_render(f.filters[0], f.params(5 * 10160640000), *in, *out), 0);
            auto state = f.state();
            ASSERT_NE(state, nullptr);
            std::unique_lock l(state->lock);
            state->value.timeline_frame_size = {0, 0};
            state->value.float_cache[ParamId::OutputWidth] = 500;
            state->value.float_cache[ParamId::OutputHeight] = 500;
            ASSERT_TRUE(f.host.write_gpu_world(*out, zero));  // outside the rectangle stays as it was
        }
        support::LogCapture logs;
        ASSERT_EQ(f.host.gpu_render(f.filters[0], f.params(5 * 10160640000), *in, *out), 0);
        EXPECT_THAT(logs.texts("tarvelon_adobe::premiere"), ::testing::IsEmpty());
        const auto gpu = f.host.read_gpu_world(*out);
        ASSERT_TRUE(gpu);

        // Fetched after the render that loaded it. The CPU warp then works on the same manager, so
        // a difference in the pixels comes from the warp itself.
        const auto manager = f.manager();
        ASSERT_NE(manager, nullptr);
        std::vector<std::uint8_t> in_copy(bytes.size()), cpu(bytes.size());
        std::memcpy(in_copy.data(), bytes.data(), bytes.size());
        tarvelon_core::stabilization::FrameBuffers b;
        b.input.size = {64, 36, 64 * 4 * channel};
        b.input.rotation = -0.0f;
        b.input.handle = tarvelon_core::gpu::CpuBuffer{in_copy};
        b.output.size = {64, 36, 64 * 4 * channel};
        // In a 64 x 36 frame an aspect of 1.0 gives 36 x 36 at x = (64 - 36) / 2 = 14. 3840 / 2160
        // equals 64 / 36 and fills the frame.
        const FitRect rect = aspect_fit_rect(c.square_output ? 1.0 : 3840.0 / 2160.0, 64, 36);
        EXPECT_EQ(rect, (c.square_output ? FitRect{14, 0, 36, 36} : FitRect{0, 0, 64, 36}));
        b.output.rect = std::array<std::uint64_t, 4>{rect.x, rect.y, rect.width, rect.height};
        b.output.handle = tarvelon_core::gpu::CpuBuffer{cpu};
        // The same frame as in the GPU render: frame 5 at 25 per second, 200000 us.
        const std::int64_t t = frame_time_us(5 * 10160640000, 10160640000, 25.0, kTicks);
        ::setenv("NO_OPENCL", "1", 1);
        const auto done = half ? tarvelon_core::stabilization::process_pixels<PixelType::F16x4>(*manager, t, b)
                               : tarvelon_core::stabilization::process_pixels<PixelType::F32x4>(*manager, t, b);
        ::unsetenv("NO_OPENCL");
        // The variable that turns OpenCL off is already unset again here, so a failed assertion
        // cannot leave it set for a later test.
        ASSERT_TRUE(done);
        // Without this check the comparison could be one of the device with itself.
        ASSERT_EQ(done->backend, "CPU");

        // Reads one channel in the case's format. The bytes are copied out because the buffers are
        // plain byte arrays and hold no float objects.
        const auto channel_value = [&](const std::uint8_t* p) {
            if (half) {
                std::uint16_t h = 0;
                std::memcpy(&h, p, 2);
                return static_cast<double>(support::half_to_float(h));
            }
            float v = 0;
            std::memcpy(&v, p, 4);
            return static_cast<double>(v);
        };
        std::size_t beyond = 0;
        double worst = 0.0;
        for (std::size_t i = 0; i < 64 * 36 * 4; ++i) {
            const double d = std::abs(channel_value(cpu.data() + i * channel) -
                                      channel_value(reinterpret_cast<const std::uint8_t*>(gpu->data()) + i * channel)) *
                             1024.0;
            beyond += d > 1.0;
            worst = std::max(worst, d);
        }
        // The comparison goes by channel, not by pixel: of 64 * 36 * 4 = 9216 values at most 9 may
        // be off by more than 1/1024.
        EXPECT_LE(static_cast<double>(beyond) / (64.0 * 36.0 * 4.0), 0.001);
        EXPECT_LE(worst, 4.0);
        // Two black pictures would agree as well, so the CPU result has to contain something.
        EXPECT_TRUE(std::any_of(cpu.begin(), cpu.end(), [](std::uint8_t v) { return v != 0; }));
    }

    Filter f(false);
    REQUIRE_GPU(f);
    f.add_clip(write_project(f.dir));
    support::LogCapture logs;
    // The input stays in a supported format and just the output is 8-bit. The render still returns
    // 0, so the log is the one place where the failure shows.
    EXPECT_EQ(f.render(0, adobe::kPrPixelFormatBgra4444_8u), 0);
    EXPECT_THAT(logs.texts("tarvelon_adobe::premiere", support::LogLevel::Error),
                Contains(HasSubstr("Failed to process pixels: UnsupportedFormat(\"Bgra4444_8u\")")));
}

TEST(GpuRender, AManagerThatCannotLoadIsLoggedWithItsKey) {
    Filter f(false);
    REQUIRE_GPU(f);
    // This file is never created, and there is no project beside it, so the manager cannot be
    // loaded.
    f.add_clip((f.dir / "missing.mp4").string());
    support::LogCapture logs;
    EXPECT_EQ(f.render(), 0);
    const auto errors = logs.texts("tarvelon_adobe::premiere", support::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The key begins with the media path, directly followed by "false", with no separator between
    // them.
    EXPECT_THAT(errors[0], ::testing::StartsWith("Key not found: " + (f.dir / "missing.mp4").string() + "false"));
}

TEST(GpuRender, AfterGlobalSetdownTouchesNoReleasedRecord) {
    Filter f(false);
    REQUIRE_GPU(f);
    f.add_clip(write_project(f.dir));
    support::LogCapture logs;
    EXPECT_EQ(f.render(), 0);
    // The order is the point of the test: a render that fills the caches, then the removal of the
    // effect and the global setdown, then another render with the same filter.
    f.host.remove(*f.clips[0]->instance);
    EXPECT_EQ(f.host.global_setdown(), adobe::kErrNone);
    EXPECT_EQ(tarvelon_adobe::shared_manager_cache(), nullptr);
    EXPECT_EQ(f.render(), 0) << "the instance comes back from the opaque data, its manager without a shared cache";
    EXPECT_THAT(logs.texts("tarvelon_adobe::premiere"), ::testing::IsEmpty());
    // The host's teardown runs its GlobalSetdown last; done already, its release of the
    // parameter defaults finds no global data. That order is the stand-in's, not ours.
    f.host.set_check_sink([](const std::string&) {});
}

// Two effects rendered from several threads, while the interface thread handles a
// parameter change of the first.
TEST(GpuRender, ConcurrentRendersAndAParameterChange) {
    Filter f(false);
    REQUIRE_GPU(f);
    f.add_clip(write_project(f.dir));
    // Both clips name the same video and project, so the two effects load the same files. The
    // second writing is over before a thread starts.
    f.add_clip(write_project(f.dir));
    const adobe::ParamIndex kSmoothnessIndex = parameters::param_index(ParamId::Smoothness)->index;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        // Threads 0 and 2 render the first effect, 1 and 3 the second, so each effect also meets
        // two renders at once.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                if (f.render(static_cast<std::size_t>(t % 2), adobe::kPrPixelFormatGpuBgra4444_32f, i * 10160640000) != 0) {
                    // Counted in an atomic and checked after the joins, which keeps the verdict on
                    // the renders in the test's own thread.
                    ++failures;
                }
            }
        });
    }
    // Sent from the test's thread while the renders may still be running. It goes to the first
    // effect, the one that threads 0 and 2 are using.
    f.host.set_value(*f.clips[0]->instance, kSmoothnessIndex, 0.7);
    EXPECT_EQ(f.host.user_changed_param(*f.clips[0]->instance, kSmoothnessIndex), adobe::kErrNone);
    // The threads use f by reference, so they have to end before the fixture disposes the filters.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
