// The test host against the probe module (a real shared library loaded with dlopen) and
// its own suites called directly.

#include "platform/host/host.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Must come before the OpenCL header, which reads it to choose the API level it declares, here
// 1.2.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::host;
using namespace platform::adobe;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reports a load failure without stopping the test, because the fatal assertions of GoogleTest
// need a function returning void. The caller then gets an empty Module.
Module probe() {
    auto m = load_module(TARVELON_PROBE_MODULE, true);
    if (!m) {
        ADD_FAILURE() << m.error();
        return {};
    }
    return *m;
}

// A host whose failed checks fail the test, set up as far as the parameters.
struct ProbeHost {
    // The sink is set before the first command so that no failed check goes unnoticed. The
    // commands run in the order the later ones depend on: registration, global setup, then
    // parameters. Tests that expect failed checks build a Host of their own or replace the sink.
    explicit ProbeHost(App app = App::AfterEffects) : host(probe(), app) {
        host.set_check_sink([](const std::string& text) { ADD_FAILURE() << "host check: " << text; });
        EXPECT_EQ(host.register_effect(), kErrNone);
        EXPECT_EQ(host.global_setup(), kErrNone);
        EXPECT_EQ(host.params_setup(), kErrNone);
    }
    Host host;
};

// Nothing ties the Suite type to the name and version, so the caller must pass a matching set: the
// result is a plain cast. Each acquisition needs a release with the same name and version, or the
// host reports it as a leak.
template <class Suite>
const Suite* acquire(Host& host, const char* name, std::int32_t version) {
    const void* s = nullptr;
    EXPECT_EQ(host.basic_suite()->acquire_suite(name, version, &s), kErrNone) << name;
    return static_cast<const Suite*>(s);
}

TEST(ModuleLoading, ProbeExportsResolveAndAMissingOneIsNamed) {
    const auto m = load_module(TARVELON_PROBE_MODULE, true);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_NE(m->registration, nullptr);
    EXPECT_NE(m->effect_main, nullptr);
    EXPECT_NE(m->gpu_filter_entry, nullptr);

    // The maths library loads but lacks the plug-in exports, which separates a missing export from
    // a file that cannot be loaded at all.
    const auto none = load_module("libm.so.6");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "libm.so.6: missing export PluginDataEntryFunction2");
    const auto absent = load_module("/nonexistent/module.so");
    ASSERT_FALSE(absent.has_value());
    EXPECT_THAT(absent.error(), HasSubstr("/nonexistent/module.so: cannot load"));
}

TEST(ProbeSession, RegistersDefinesAndTearsDownClean) {
    ProbeHost p;
    ASSERT_TRUE(p.host.registration().has_value());
    EXPECT_EQ(p.host.registration()->entry_point, "EffectMain");
    EXPECT_EQ(p.host.registration()->kind, kEffectKind);
    const auto& params = p.host.params();
    // Index 0 is the input layer, so the probe's own three parameters start at 1.
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].def.param_type, ParamType::Layer);
    EXPECT_EQ(params[1].def.param_type, ParamType::FloatSlider);
    EXPECT_STREQ(params[1].def.name, "Probe amount");
    EXPECT_EQ(params[3].def.param_type, ParamType::ArbitraryData);
    Instance& inst = p.host.apply();
    EXPECT_EQ(p.host.handle_bytes(inst.sequence_data), (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    // Leaks can be judged only after teardown, as the live instance still holds its sequence
    // handle until then.
    p.host.teardown();
    EXPECT_EQ(p.host.live_handles(), 0u);
    EXPECT_THAT(p.host.failures(), IsEmpty());
}

TEST(Suites, UnknownSuiteIsLoggedAndAnsweredMissing) {
    // Created before the host so that messages from setup onwards are captured.
    support::LogCapture logs;
    ProbeHost p;
    Instance& inst = p.host.apply();
    // The probe asks for a suite that does not exist during this command and still succeeds. A
    // missing suite is logged but is not a failed check, or the sink in ProbeHost would fail this
    // test.
    EXPECT_EQ(p.host.command(inst, Command::About), kErrNone);
    EXPECT_THAT(p.host.missing_suites(), ElementsAre("PF Nonexistent Suite 7"));
    EXPECT_THAT(logs.texts("platform::host", support::LogLevel::Warn),
                Contains("missing suite \"PF Nonexistent Suite\" version 7 asked in About"));
    // Starts as a non-null value, so the null expected below proves that the host clears the
    // result on failure.
    const void* s = reinterpret_cast<const void*>(1);
    EXPECT_EQ(p.host.basic_suite()->acquire_suite(kHandleSuite, 2, &s), kErrMissingSuite);  // exact version only
    EXPECT_EQ(s, nullptr);
}

// One deliberate leak: the suffix of the test name, the value given to the probe through the
// environment, and the exact report expected.
struct LeakCase {
    const char* name;
    const char* request;
    const char* report;
};
class Leaks : public ::testing::TestWithParam<LeakCase> {};

TEST_P(Leaks, AreReportedWithTheirCommand) {
    // Set before the host exists and cleared right after apply(), which runs the SequenceSetup
    // command named in both reports. The request therefore does not reach later tests.
    setenv("TARVELON_PROBE_LEAK", GetParam().request, 1);
    std::vector<std::string> failures;
    {
        Host host(probe());
        ASSERT_EQ(host.register_effect(), kErrNone);
        ASSERT_EQ(host.global_setup(), kErrNone);
        ASSERT_EQ(host.params_setup(), kErrNone);
        host.apply();
        unsetenv("TARVELON_PROBE_LEAK");
        // An empty sink keeps the expected report from being treated as an error; failures()
        // records it all the same.
        host.set_check_sink([](const std::string&) {});
        host.teardown();
        // Copied out before the scope ends, because the list belongs to the host.
        failures = host.failures();
    }
    EXPECT_THAT(failures, ElementsAre(GetParam().report));
}
INSTANTIATE_TEST_SUITE_P(Probe, Leaks,
                         ::testing::Values(LeakCase{"handle", "handle", "handle of 16 bytes made in SequenceSetup was never disposed"},
                                           LeakCase{"suite", "suite",
                                                    "suite \"PF Handle Suite\" version 1 acquired in SequenceSetup was not released"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Checks, LockCheckoutAndThrowingCallAreReported) {
    // Declared before the host, since the sink keeps a reference to it and must not outlive it.
    std::vector<std::string> seen;
    Host host(probe());
    host.set_check_sink([&](const std::string& t) { seen.push_back(t); });
    ASSERT_EQ(host.register_effect(), kErrNone);
    ASSERT_EQ(host.global_setup(), kErrNone);
    // A host call asked to throw: the probe does not contain it, and the host says so.
    host.throw_in_call("add_param");
    // The result is not checked, because this command is expected to fail. The exception also
    // skips the probe's own release of its handle suite, which gives the second report below
    // without any teardown.
    host.params_setup();
    // Ends the forced failure so that later calls to the host do not throw.
    host.clear_call_failures();
    EXPECT_THAT(seen, Contains(HasSubstr("the module let an exception out of ParamsSetup")));
    EXPECT_THAT(seen, Contains("suite \"PF Handle Suite\" version 1 acquired in ParamsSetup was not released"));
    // A release of a suite never acquired is reported at once.
    EXPECT_NE(host.basic_suite()->release_suite(kWorldSuite, kWorldSuiteVersion), kErrNone);
    EXPECT_THAT(seen, Contains("suite \"PF World Suite\" version 2 released in no command but not acquired"));
}

TEST(Parameters, KeyframedSliderIsInterpolatedAtCheckoutTimes) {
    ProbeHost p;
    Instance& inst = p.host.apply();
    // Keyframes are pairs of seconds and value on parameter 1, the slider: from 1 at 0 s to 3 at 1
    // s.
    p.host.set_keyframes(inst, 1, {{0.0, 1.0}, {1.0, 3.0}});
    // The arguments are current time, step and time scale. The slope is 2 per second, so 0.25 s
    // gives 1 + 0.5 = 1.5 and 0.5 s gives 2.
    p.host.set_time(25, 25, 100);  // 0.25 s, and one step later 0.5 s
    ASSERT_EQ(p.host.command(inst, Command::UpdateParamsUi), kErrNone);
    EXPECT_STREQ(p.host.last_out_data().return_msg, "1.5 2");
    // The two checkouts fall at 1 s and 1.5 s. Past the last keyframe its value holds, so both
    // give 3 with no extrapolation to 4.
    p.host.set_time(100, 50, 100);  // at the last keyframe and past it
    ASSERT_EQ(p.host.command(inst, Command::UpdateParamsUi), kErrNone);
    EXPECT_STREQ(p.host.last_out_data().return_msg, "3 3");
    auto* utils = acquire<ParamUtilsSuite3>(p.host, kParamUtilsSuite, kParamUtilsSuiteVersion);
    std::int32_t count = -1;
    EXPECT_EQ(utils->get_keyframe_count(inst.ref.get(), 1, &count), kErrNone);
    EXPECT_EQ(count, 2);
    // A parameter without keyframes is no error: the call succeeds and reports 0.
    EXPECT_EQ(utils->get_keyframe_count(inst.ref.get(), 2, &count), kErrNone);
    EXPECT_EQ(count, 0);
    p.host.basic_suite()->release_suite(kParamUtilsSuite, kParamUtilsSuiteVersion);
}

TEST(Parameters, SaveAndReopenCarrySequenceAndArbitraryData) {
    ProbeHost p;
    Instance& inst = p.host.apply();
    // The probe's value is a 4-byte counter inside the host's handle.
    const Handle arb = p.host.arb_value(inst, 3);
    ASSERT_NE(arb, nullptr);
    auto* hs = acquire<HandleSuite1>(p.host, kHandleSuite, kHandleSuiteVersion);
    const std::uint32_t v = 77;
    // The pointer from the lock is used only until the unlock. On a little-endian machine the
    // value 77 is stored as the bytes 77, 0, 0, 0 compared below.
    std::memcpy(hs->host_lock_handle(arb), &v, 4);
    hs->host_unlock_handle(arb);
    p.host.basic_suite()->release_suite(kHandleSuite, kHandleSuiteVersion);

    // Saving with the flag set must leave the instance's handle alive, and the ordinary save that
    // follows must give the same bytes.
    const SavedInstance copy = p.host.save(inst, true);  // the module keeps its handle
    EXPECT_TRUE(p.host.handle_alive(inst.sequence_data));
    const SavedInstance saved = p.host.save(inst);
    EXPECT_EQ(saved.sequence_data, copy.sequence_data);
    EXPECT_EQ(saved.arb_flat[3], (std::vector<std::uint8_t>{77, 0, 0, 0}));
    // Reopening builds a second instance from the saved bytes alone, so equal contents show that
    // both kinds of data survive the trip.
    Instance& back = p.host.reopen(saved);
    EXPECT_EQ(p.host.handle_bytes(back.sequence_data), saved.sequence_data);
    EXPECT_EQ(p.host.handle_bytes(p.host.arb_value(back, 3)), (std::vector<std::uint8_t>{77, 0, 0, 0}));
    p.host.teardown();
    EXPECT_EQ(p.host.live_handles(), 0u);
}

TEST(Worlds, ThreeDepthsReportTheirFormatAndRowOrder) {
    struct Case {
        Depth depth;
        PixelFormat format;
        std::int32_t flags, row_bytes;
    };
    Host host(probe());
    host.set_check_sink([](const std::string& text) { ADD_FAILURE() << text; });
    auto* ws = acquire<WorldSuite2>(host, kWorldSuite, kWorldSuiteVersion);
    // Three pixels of 4, 8 and 16 bytes give rows of 12, 24 and 48 bytes, so rows carry no
    // padding.
    for (const Case c : {Case{Depth::Bits8, kPixelFormatArgb32, 0, 12}, Case{Depth::Bits16, kPixelFormatArgb64, kWorldFlagDeep, 24},
                         Case{Depth::Float32, kPixelFormatArgb128, kWorldFlagFloat, 48}}) {
        for (const bool negative : {false, true}) {
            HostWorld& w = host.make_world(3, 2, c.depth, negative);
            PixelFormat f = 0;
            EXPECT_EQ(ws->get_pixel_format(&w.world, &f), kErrNone);
            EXPECT_EQ(f, c.format);
            EXPECT_EQ(w.world.world_flags, c.flags);
            // When rows run upwards the stride is negative and data points at the row highest in
            // memory.
            EXPECT_EQ(w.world.rowbytes, negative ? -c.row_bytes : c.row_bytes);
            const auto bytes = pixel_bytes(w);
            // The byte view covers both rows from the lowest address, whichever way they run.
            EXPECT_EQ(bytes.size(), std::size_t(2 * c.row_bytes));
            // Row 1 lies below row 0 in memory exactly when rows run upwards.
            auto* row1 = static_cast<std::byte*>(w.world.data) + w.world.rowbytes;
            EXPECT_EQ(row1 == bytes.data(), negative);
        }
    }
    host.basic_suite()->release_suite(kWorldSuite, kWorldSuiteVersion);
}

TEST(Worlds, PoclWorldsRoundTripPixels) {
    Host host(probe(), App::Premiere);
    host.set_check_sink([](const std::string& text) { ADD_FAILURE() << text; });
    // A machine without an OpenCL platform skips the test here, before any GPU world is made.
    if (!host.gpu_available()) GTEST_SKIP() << "no OpenCL platform: " << host.gpu_unavailable_reason();
    HostWorld* w = host.make_gpu_world(4, 3);
    ASSERT_NE(w, nullptr);
    std::vector<std::byte> pattern(4 * 3 * 16);
    // Multiplying by the odd number 7 gives 192 different values modulo 256, one for each byte of
    // the 4 by 3 world at 16 bytes a pixel. Any shifted or swapped byte therefore shows.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::byte(i * 7 + 1);
    ASSERT_TRUE(host.write_gpu_world(*w, pattern));

    // The module's road: the device's queue and the world's cl_mem through the suites.
    auto* gpu = acquire<GpuDeviceSuite1>(host, kGpuDeviceSuite, kGpuDeviceSuiteVersion);
    GpuDeviceInfo info{};
    ASSERT_EQ(gpu->get_device_info(nullptr, 0, &info), kErrNone);
    EXPECT_EQ(info.device_framework, kGpuFrameworkOpenCl);
    void* mem = nullptr;
    ASSERT_EQ(gpu->get_gpu_world_data(nullptr, &w->world, &mem), kErrNone);
    std::vector<std::byte> seen(pattern.size());
    // The blocking flag makes the data complete on return, so it can be compared at once.
    ASSERT_EQ(clEnqueueReadBuffer(static_cast<cl_command_queue>(info.command_queue), static_cast<cl_mem>(mem), CL_TRUE, 0,
                                  seen.size(), seen.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(seen, pattern);
    // Reversed so that the write back changes the contents; the host's read cannot pass on the
    // bytes it wrote earlier.
    std::reverse(seen.begin(), seen.end());
    ASSERT_EQ(clEnqueueWriteBuffer(static_cast<cl_command_queue>(info.command_queue), static_cast<cl_mem>(mem), CL_TRUE, 0,
                                   seen.size(), seen.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(host.read_gpu_world(*w), seen);

    // The editing host reaches the same memory through its frame.
    auto* pr = acquire<PrGpuDeviceSuite2>(host, kPrGpuDeviceSuite, kPrGpuDeviceSuiteVersion);
    void* pr_mem = nullptr;
    EXPECT_EQ(pr->get_gpu_ppix_data(host.ppix(*w), &pr_mem), kPrSuccess);
    // The two suites must return the very same memory object, not a copy with equal contents.
    EXPECT_EQ(pr_mem, mem);
    host.basic_suite()->release_suite(kGpuDeviceSuite, kGpuDeviceSuiteVersion);
    host.basic_suite()->release_suite(kPrGpuDeviceSuite, kPrGpuDeviceSuiteVersion);
}

TEST(Rendering, RenderCommandsFromSeveralThreads) {
    ProbeHost p;
    Instance& inst = p.host.apply();
    constexpr int kThreads = 8;
    // These pointers stay in use while further worlds are made, so make_world has to leave earlier
    // worlds where they are.
    std::vector<HostWorld*> in, out;
    for (int t = 0; t < kThreads; ++t) {
        HostWorld& a = p.host.make_world(16, 8, Depth::Bits8, t % 2 == 1);
        // Each thread gets its own non-zero fill, 1 to 8, so an output left blank or mixed up
        // between threads is noticed. Odd threads use rows that run upwards.
        for (std::byte& b : pixel_bytes(a)) b = std::byte(t + 1);
        in.push_back(&a);
        out.push_back(&p.host.make_world(16, 8, Depth::Bits8, t % 2 == 1));
    }
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // which needs no lock; the last of the 20 results is the one kept.
    std::vector<RenderResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) results[t] = p.host.render_frame(inst, *in[t], *out[t]);
        });
    }
    // Joining first makes the results and pixels safe to read in the loop that follows.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t].pre_render, kErrNone);
        EXPECT_EQ(results[t].render, kErrNone);
        const auto bytes = pixel_bytes(*out[t]);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](std::byte b) { return b == std::byte(t + 1); })) << t;
    }
}

TEST(Composition, FootagePathLayerTimingAndTimeRemap) {
    ProbeHost p;
    const CompH comp = p.host.add_comp(1920, 1080);
    const ItemH clip = p.host.add_footage("/clips/é.mp4", 3840, 2160, {2, 1});
    const LayerH layer = p.host.add_layer(comp, clip, {1, 1}, {9, 1});
    // The remap maps layer time to source time at double speed, which the stream value below has
    // to reflect.
    p.host.set_time_remap(layer, [](double t) { return 2.0 * t; });
    Instance& inst = p.host.apply(layer);

    auto* pf = acquire<PfInterfaceSuite1>(p.host, kPfInterfaceSuite, kPfInterfaceSuiteVersion);
    auto* ls = acquire<LayerSuite13>(p.host, kLayerSuite, kLayerSuiteVersion);
    auto* is = acquire<ItemSuite14>(p.host, kItemSuite, kItemSuiteVersion);
    auto* fs = acquire<FootageSuite11>(p.host, kFootageSuite, kFootageSuiteVersion);
    auto* ss = acquire<StreamSuite11>(p.host, kStreamSuite, kStreamSuiteVersion);
    auto* hs = acquire<HandleSuite1>(p.host, kHandleSuite, kHandleSuiteVersion);
    LayerH l = nullptr;
    // The way to the media path goes step by step: effect to layer, layer to source item, item to
    // footage, footage to path. A failed step leaves nothing for the next to work on, hence the
    // fatal assertions.
    ASSERT_EQ(pf->get_effect_layer(inst.ref.get(), &l), kErrNone);
    ItemH item = nullptr;
    ASSERT_EQ(ls->get_layer_source_item(l, &item), kErrNone);
    ItemType type{};
    Ratio par{};
    EXPECT_EQ(is->get_item_type(item, &type), kErrNone);
    EXPECT_EQ(type, ItemType::Footage);
    EXPECT_EQ(is->get_item_pixel_aspect_ratio(item, &par), kErrNone);
    EXPECT_EQ(par.num, 2);
    FootageH footage = nullptr;
    Handle path = nullptr;
    ASSERT_EQ(fs->get_main_footage_from_item(item, &footage), kErrNone);
    // The path comes in a handle the caller owns. It is locked to read the text, then unlocked and
    // disposed, or the host would count it as a leak.
    ASSERT_EQ(fs->get_footage_path(footage, 0, 0, &path), kErrNone);
    EXPECT_STREQ(static_cast<const char*>(hs->host_lock_handle(path)), "/clips/é.mp4");
    hs->host_unlock_handle(path);
    hs->host_dispose_handle(path);
    A_Time in{}, dur{};
    EXPECT_EQ(ls->get_layer_in_point(l, LTimeMode::LayerTime, &in), kErrNone);
    EXPECT_EQ(ls->get_layer_duration(l, LTimeMode::LayerTime, &dur), kErrNone);
    EXPECT_EQ(in.value, 1);
    EXPECT_EQ(dur.value, 9);

    StreamRefH remap = nullptr;
    ASSERT_EQ(ss->get_new_layer_stream(42, l, LayerStream::TimeRemap, &remap), kErrNone);
    StreamValue2 v{};
    // 50/100 is 0.5 s, which the remap doubles to 1.0.
    const A_Time t{50, 100};
    ASSERT_EQ(ss->get_new_stream_value(42, remap, LTimeMode::LayerTime, &t, 0, &v), kErrNone);
    EXPECT_DOUBLE_EQ(v.val.one_d, 1.0);
    // The value goes back before the stream it was read from.
    ss->dispose_stream_value(&v);
    ss->dispose_stream(remap);
    // A footage layer has no camera streams.
    StreamRefH zoom = nullptr;
    EXPECT_NE(ss->get_new_layer_stream(42, l, LayerStream::Zoom, &zoom), kErrNone);
    // The versions repeat those used for acquiring, since a suite is tracked by name and version
    // together.
    for (const auto& [name, version] : std::vector<std::pair<const char*, std::int32_t>>{
             {kPfInterfaceSuite, 1}, {kLayerSuite, 13}, {kItemSuite, 14}, {kFootageSuite, 11}, {kStreamSuite, 11}, {kHandleSuite, 1}}) {
        p.host.basic_suite()->release_suite(name, version);
    }
}

TEST(Composition, CamerasKeepTheirKeyframes) {
    ProbeHost p;
    const CompH comp = p.host.add_comp(1920, 1080);
    auto* cs = acquire<CompSuite25>(p.host, kCompSuite, kCompSuiteVersion);
    auto* ls = acquire<LayerSuite13>(p.host, kLayerSuite, kLayerSuiteVersion);
    auto* ss = acquire<StreamSuite11>(p.host, kStreamSuite, kStreamSuiteVersion);
    auto* ks = acquire<KeyframeSuite5>(p.host, kKeyframeSuite, kKeyframeSuiteVersion);
    // The name is passed as UTF-16 with a closing zero and comes back from the host as the plain
    // string "Cam".
    const std::uint16_t name[] = {'C', 'a', 'm', 0};
    LayerH cam = nullptr;
    ASSERT_EQ(cs->create_camera_in_comp(name, {0, 0}, comp, &cam), kErrNone);
    // A value of 0 clears the flag, which the masked check at the end confirms.
    EXPECT_EQ(ls->set_layer_flag(cam, kLayerFlagVideoActive, 0), kErrNone);
    StreamRefH orient = nullptr;
    ASSERT_EQ(ss->get_new_layer_stream(42, cam, LayerStream::Orientation, &orient), kErrNone);
    AddKeyframesInfoH add = nullptr;
    // Keyframes are added as a batch: start it, add a time, set the value at the index that came
    // back, then end it. The result is read only after the batch has ended.
    ASSERT_EQ(ks->start_add_keyframes(orient, &add), kErrNone);
    std::int32_t index = -1;
    const A_Time t{2, 24};
    ASSERT_EQ(ks->add_keyframes(add, LTimeMode::LayerTime, &t, &index), kErrNone);
    StreamValue2 v{};
    v.val.three_d = {1, 2, 3};
    ASSERT_EQ(ks->set_add_keyframe(add, index, &v), kErrNone);
    ASSERT_EQ(ks->end_add_keyframes(1, add), kErrNone);
    ss->dispose_stream(orient);
    const auto cams = p.host.cameras(comp);
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(cams[0].name, "Cam");
    EXPECT_EQ(cams[0].flags & kLayerFlagVideoActive, 0);
    ASSERT_EQ(cams[0].orientation.size(), 1u);
    // The time keeps its numerator as given: 2/24 is not reduced to 1/12.
    EXPECT_EQ(cams[0].orientation[0].first.value, 2);
    EXPECT_DOUBLE_EQ(cams[0].orientation[0].second.z, 3.0);
    p.host.basic_suite()->release_suite(kCompSuite, kCompSuiteVersion);
    p.host.basic_suite()->release_suite(kLayerSuite, kLayerSuiteVersion);
    p.host.basic_suite()->release_suite(kStreamSuite, kStreamSuiteVersion);
    p.host.basic_suite()->release_suite(kKeyframeSuite, kKeyframeSuiteVersion);
}

TEST(Drawing, EveryCallIsRecordedAndAnUnreleasedBrushReported) {
    std::vector<std::string> seen;
    Host host(probe());
    host.set_check_sink([&](const std::string& t) { seen.push_back(t); });
    auto* ui = acquire<EffectCustomUiSuite1>(host, kEffectCustomUiSuite, kEffectCustomUiSuiteVersion);
    auto* draw = acquire<DrawbotDrawSuite1>(host, kDrawbotDrawSuite, kDrawbotSuiteVersion);
    auto* sup = acquire<DrawbotSupplierSuite1>(host, kDrawbotSupplierSuite, kDrawbotSuiteVersion);
    auto* surf = acquire<DrawbotSurfaceSuite1>(host, kDrawbotSurfaceSuite, kDrawbotSuiteVersion);
    DrawRef ref = nullptr;
    // The drawing reference leads to both the supplier, which makes brushes and fonts, and the
    // surface, which draws with them.
    ASSERT_EQ(ui->get_drawing_reference(host.draw_context(), &ref), kErrNone);
    SupplierRef s = nullptr;
    SurfaceRef f = nullptr;
    ASSERT_EQ(draw->get_supplier(ref, &s), kErrNone);
    ASSERT_EQ(draw->get_surface(ref, &f), kErrNone);
    const ColorRgba orange{0.92f, 0.57f, 0.08f, 1.0f};
    BrushRef brush = nullptr;
    FontRef font = nullptr;
    ASSERT_EQ(sup->new_brush(s, &orange, &brush), kErrNone);
    ASSERT_EQ(sup->new_default_font(s, 10.8f, &font), kErrNone);
    const std::uint16_t text[] = {'O', 'K', 0};
    const PointF32 at{10, 20};
    ASSERT_EQ(surf->draw_string(f, brush, font, text, &at, TextAlignment::Left, TextTruncation::None, 0), kErrNone);
    // Only the font is released; the brush is kept on purpose for the report at teardown.
    sup->release_object(font);
    const auto calls = host.draw_calls();
    ASSERT_FALSE(calls.empty());
    // The release of the font is the last recorded call, so the text drawing is the one before it.
    const DrawCall& d = calls[calls.size() - 2];
    EXPECT_EQ(d.call, "draw_string");
    EXPECT_EQ(d.text, "OK");
    EXPECT_FLOAT_EQ(d.color.red, 0.92f);
    EXPECT_FLOAT_EQ(d.point.y, 20.0f);
    // For a drawn string the recorded value is the size of its font.
    EXPECT_FLOAT_EQ(d.value, 10.8f);
    for (const char* n : {kDrawbotDrawSuite, kDrawbotSupplierSuite, kDrawbotSurfaceSuite}) {
        host.basic_suite()->release_suite(n, kDrawbotSuiteVersion);
    }
    host.basic_suite()->release_suite(kEffectCustomUiSuite, kEffectCustomUiSuiteVersion);
    host.teardown();
    // An exact match, so the suites have to be released before teardown; a suite still held would
    // add a report of its own.
    EXPECT_THAT(seen, ElementsAre("drawing object (brush) made in no command was never released"));
}

TEST(EditingHost, TimeTransformStopsAtTheClipsEnd) {
    ProbeHost p(App::Premiere);
    Instance& inst = p.host.apply();
    PremiereClip& clip = p.host.add_premiere_clip(inst);
    clip.time_transform = [](PrTime t) { return t / 2; };  // half speed
    clip.clip_end = 10 * kTicksPerSecond;
    auto* seg = acquire<PrVideoSegmentSuite9>(p.host, kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion);
    // At half speed 4 s maps to 2 s and 20 s to exactly the clip's end at 10 s. 30 s would map to
    // 15 s and is held at 10 s.
    for (const auto& [t, want] : std::vector<std::pair<PrTime, PrTime>>{
             {4 * kTicksPerSecond, 2 * kTicksPerSecond}, {20 * kTicksPerSecond, 10 * kTicksPerSecond},
             {30 * kTicksPerSecond, 10 * kTicksPerSecond}}) {
        PrTime out = -1;
        EXPECT_EQ(seg->transform_node_time(clip.clip_node, t, &out), kPrSuccess);
        EXPECT_EQ(out, want) << t;
    }
    p.host.basic_suite()->release_suite(kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion);
}

TEST(EditingHost, NodesParamsKeyframesAndTexts) {
    ProbeHost p(App::Premiere);
    Instance& inst = p.host.apply();
    p.host.set_keyframes(inst, 1, {{1.0, 2.0}, {2.0, 4.0}});
    PremiereClip& clip = p.host.add_premiere_clip(inst);
    clip.media_props[kPropMediaInstanceString] = "/clips/a.mp4";
    p.host.set_opaque_from(clip, inst);
    EXPECT_EQ(clip.effect_props[kPropFilterOpaqueData], "CAcGBQQDAgE=");

    auto* seg = acquire<PrVideoSegmentSuite9>(p.host, kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion);
    auto* mem = acquire<PrMemoryManagerSuite4>(p.host, kPrMemoryManagerSuite, kPrMemoryManagerSuiteVersion);
    PrParam v{};
    // The segment suite does not count the input layer, so its index 0 is the host's parameter 1.
    // At 1.5 s, halfway between 2 and 4, the value is 3.
    ASSERT_EQ(seg->get_param(clip.effect_node, 0, kTicksPerSecond * 3 / 2, &v), kPrSuccess);
    EXPECT_EQ(v.type, PrParamType::Float64);
    EXPECT_DOUBLE_EQ(v.value.f64, 3.0);
    // Index 2 here is the host's parameter 3. Its value arrives as a memory block that the caller
    // must free through the memory manager suite.
    ASSERT_EQ(seg->get_param(clip.effect_node, 2, 0, &v), kPrSuccess);  // the arbitrary value, flat
    EXPECT_EQ(v.type, PrParamType::MemoryPtr);
    EXPECT_EQ(mem->get_ptr_size(v.value.memory), 4u);
    mem->dispose_ptr(v.value.memory);
    PrTime kf = 0;
    // Searching from -1 puts the start before any keyframe, so the first one, at 1 s, is found.
    EXPECT_EQ(seg->get_next_keyframe_time(clip.effect_node, 0, -1, &kf, nullptr), kPrSuccess);
    EXPECT_EQ(kf, kTicksPerSecond);
    // The checkbox has no keyframes, which is reported by an error code of its own.
    EXPECT_EQ(seg->get_next_keyframe_time(clip.effect_node, 1, -1, &kf, nullptr), kPrErrorNoKeyframeAfterInTime);

    // The probe's filter reads the media path and releases what it is given.
    EXPECT_EQ(p.host.gpu_filter_startup(), kPrSuccess);
    EXPECT_EQ(p.host.gpu_filter_info().out_interface_version, 2u);
    // Starts as a value other than success, so the check below proves that the call wrote it.
    PrResult created = -1;
    GpuFilterInstance* fi = p.host.gpu_create_instance(clip, &created);
    EXPECT_EQ(created, kPrSuccess);
    HostWorld& in = p.host.make_world_of_format(4, 4, kPrPixelFormatBgra4444_8u, 4);
    HostWorld& out = p.host.make_world_of_format(4, 4, kPrPixelFormatBgra4444_8u, 4);
    // Rendering needs the instance made above and has to come before its disposal.
    EXPECT_EQ(p.host.gpu_render(fi, {}, in, out), kPrSuccess);
    EXPECT_EQ(p.host.gpu_dispose_instance(fi), kPrSuccess);

    // A text the caller keeps is reported at teardown.
    PrMemoryPtr kept = nullptr;
    ASSERT_EQ(seg->get_node_property(clip.media_node, kPropMediaInstanceString, &kept), kPrSuccess);
    EXPECT_STREQ(kept, "/clips/a.mp4");
    p.host.basic_suite()->release_suite(kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion);
    p.host.basic_suite()->release_suite(kPrMemoryManagerSuite, kPrMemoryManagerSuiteVersion);
    std::vector<std::string> seen;
    // Replaces the sink that fails the test, because the next report is expected. The exact match
    // on one report also shows that the texts read by the filter were released.
    p.host.set_check_sink([&](const std::string& t) { seen.push_back(t); });
    p.host.teardown();
    EXPECT_THAT(seen, ElementsAre("text made in no command (MediaNode::MediaInstanceString) was never released"));
}

TEST(Forking, EachChildMeetsAFreshHost) {
    for (const App app : {App::AfterEffects, App::Premiere}) {
        // Each child is a process of its own, so state left by one host cannot reach the next.
        // Assertion results do not travel back to the parent, so the exit code carries the
        // outcome: 0 for success.
        EXPECT_TRUE(run_forked([app] {
            Host host(probe(), app);
            const bool ok = host.register_effect() == kErrNone && host.global_setup() == kErrNone &&
                            host.params_setup() == kErrNone;
            // Teardown comes before the list of failures is read, since leaks are reported there.
            host.teardown();
            return ok && host.failures().empty() ? 0 : 1;
        }));
    }
    // A non-zero exit must count as failure; otherwise the checks above could not fail.
    EXPECT_FALSE(run_forked([] { return 3; }));
}

TEST(Describe, PrintsTheProbesTable) {
    const std::string cmd = std::string(TARVELON_HOST_TOOL) + " describe " + TARVELON_PROBE_MODULE + " --host premiere";
    // The deleter closes the pipe if an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    // Lines longer than the buffer arrive in pieces and are joined again by appending.
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    EXPECT_EQ(out,
              "index kind           name                            id\n"
              "0     Layer          Input                           0x00000000\n"
              "1     FloatSlider    Probe amount                    0x1234abcd\n"
              "2     Checkbox       Probe switch                    0x00000002\n"
              "3     ArbitraryData  Probe data                      0xfedcba98\n");
    // Releasing the pointer first makes sure the pipe is closed only once, here, where the exit
    // status of the tool can be checked.
    EXPECT_EQ(pclose(pipe.release()), 0);
}

}  // namespace
