// AdobeParams against the test host, with the adapters built in-process: a test body
// runs inside a host command (UpdateParamsUi) with that command's in-data and list.

#include "src/dispatch.h"
#include "src/lib/registry.h"
#include "src/parameters/adobe_params.h"
#include "platform/host/host.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <shared_mutex>

namespace {

using namespace platform::host;
using namespace tarvelon_adobe;
using tarvelon_adobe::parameters::AdobeParams;
using tarvelon_adobe::parameters::HostKind;
using tarvelon_plugin_base::ParamTime;
namespace adobe = platform::adobe;

// Indices in the compositing host.
constexpr adobe::ParamIndex kInstanceIdIndex = 2;
// The tests use these positions to look at the host's own values, while AdobeParams is addressed
// by ParamId. The two routes have to meet at the same parameter, so a change in parameter order
// needs a change here too.
constexpr adobe::ParamIndex kOpenTarvelonIndex = 11;
constexpr adobe::ParamIndex kSmoothnessIndex = 16;
constexpr adobe::ParamIndex kFovIndex = 25;
constexpr adobe::ParamIndex kInterpolationIndex = 40;

using Body = std::function<void(AdobeParams&, LockedState&)>;
// test_main has the fixed signature of a host entry point and cannot carry a capture, so run()
// hands over the body and the host kind through these two globals.
Body g_body;
HostKind g_kind = HostKind::AfterEffects;

// Follows the effect's sequence data to its registered state: the first 8 bytes are the instance
// id, and the registry maps that id to the instance. Gives null for an unreadable handle, for
// fewer than 8 bytes and for an id that is not registered.
std::shared_ptr<LockedState> state_in(adobe::Handle h) {
    std::uint64_t id = 0;
    auto bytes = handle_contents(h);
    if (!bytes || bytes->size() < 8) return nullptr;
    std::memcpy(&id, bytes->data(), 8);
    auto inst = get_shared_instance(id);
    if (!inst) return nullptr;
    // The instance lock covers just the copy of the shared pointer. The state has a lock of its
    // own, which the caller takes when it reads or writes values.
    std::shared_lock l(inst->lock);
    return inst->value.state;
}

// Takes over UpdateParamsUi while a body is set and passes everything else to effect_main, so
// setup and instance creation run the module's real code.
adobe::Err test_main(std::int32_t cmd, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params,
                     adobe::World* output, void* extra) {
    if (cmd == static_cast<std::int32_t>(adobe::Command::UpdateParamsUi) && g_body) {
        BasicSuiteScope scope(in->pica_basic);
        auto state = state_in(in->sequence_data);
        // An error here makes the expectation in run() fail. Returning success would let a test
        // pass without its body having run.
        if (!state) return adobe::kErrGeneric;
        // A command sent without a parameter list arrives with null params. The count is then 0,
        // whatever num_params says, so the access never announces entries behind a null pointer.
        const ParamAccess access{params, params ? static_cast<std::uint32_t>(in->num_params) : 0, nullptr};
        AdobeParams p(g_kind, access, in, state);
        g_body(p, *state);
        return adobe::kErrNone;
    }
    return effect_main(cmd, in, out, params, output, extra);
}

adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

struct InProcess {
    explicit InProcess(App app = App::AfterEffects) : host(Module{test_register, test_main, nullptr, {}}, app) {
        // Installed before the first command, so a complaint from the host during setup fails the
        // test as well.
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
        // The effect is applied last, after registration, global setup and parameter setup have
        // gone through. The pointer refers to the instance that apply() returned and is not owned
        // here.
        inst = &host.apply();
    }
    // This runs before the host member is destroyed, so a command sent while the host goes away
    // finds no body and reaches effect_main. It also puts back g_kind, which run() leaves at its
    // last value.
    ~InProcess() {
        g_body = nullptr;
        g_kind = HostKind::AfterEffects;
    }
    // Runs the body inside one host command and checks that the command succeeded. An ASSERT in
    // the body leaves the lambda only: the command still returns kErrNone and the test goes on
    // after run(). With with_params false the adapter gets no list to read from.
    void run(Body body, bool with_params = true, HostKind kind = HostKind::AfterEffects) {
        g_body = std::move(body);
        g_kind = kind;
        EXPECT_EQ(host.command(*inst, adobe::Command::UpdateParamsUi, nullptr, with_params), adobe::kErrNone);
        g_body = nullptr;
    }
    Host host;
    Instance* inst = nullptr;
};

TEST(AdobeParamsAe, PopupIsCachedZeroBasedAndWrittenOneBased) {
    InProcess t;
    // The order matters: the pass with the list comes first and fills the cache, so the pass
    // without a list can be answered from it.
    for (bool with_params : {true, false}) {
        t.run([](AdobeParams& p, LockedState&) {
            EXPECT_EQ(*p.get_popup(ParamId::Interpolation), 0);  // Lanczos4, from the host
            EXPECT_EQ(*p.get_popup(ParamId::IntegrationMethod), 2);  // VQF
        }, with_params);
    }
    t.run([](AdobeParams& p, LockedState&) {
        ASSERT_TRUE(p.set_popup(ParamId::Interpolation, 2).has_value());
        EXPECT_EQ(*p.get_popup(ParamId::Interpolation), 2);
    });
    // The adapter counts popup entries from 0 and the host from 1, so the 2 written above is 3
    // here.
    EXPECT_EQ(t.host.value(*t.inst, kInterpolationIndex).value, 3.0);
}

TEST(AdobeParamsAe, SpecialCasesBeforeTheCache) {
    InProcess t;
    t.run([](AdobeParams& p, LockedState& s) {
        EXPECT_EQ(*p.get_f64(ParamId::OutputWidth), 3840.0);
        {
            // The block ends the lock before the adapter is called again. The adapter works on
            // this same state, and a lock still held by this thread would block a call that takes
            // it.
            std::unique_lock l(s.lock);
            s.value.timeline_frame_size = {1920, 1080};
        }
        EXPECT_EQ(*p.get_f64(ParamId::OutputWidth), 1920.0);
        EXPECT_EQ(*p.get_f64(ParamId::OutputHeight), 1080.0);
        {
            std::unique_lock l(s.lock);
            s.value.timeline_frame_size = {0, 0};
        }
        // A size of {0, 0} counts as not set, so the height falls back from 1080 to the
        // parameter's own 2160.
        EXPECT_EQ(*p.get_f64(ParamId::OutputHeight), 2160.0);

        EXPECT_EQ(*p.get_f64(ParamId::VideoSpeed), 100.0);
        // The write reports success but changes nothing: the next read is still 100, and the check
        // at the end finds no cache entry for it.
        EXPECT_TRUE(p.set_f64(ParamId::VideoSpeed, 5.0).has_value());
        EXPECT_EQ(*p.get_f64(ParamId::VideoSpeed), 100.0);

        EXPECT_FALSE(*p.get_bool(ParamId::Status));  // "---"
        // Status reads as true for the exact text "OK" only. A trailing space or lower case is
        // enough to make it false.
        for (const char* text : {"OK ", "ok"}) {
            ASSERT_TRUE(p.set_string(ParamId::Status, text).has_value());
            EXPECT_FALSE(*p.get_bool(ParamId::Status)) << text;
        }
        ASSERT_TRUE(p.set_string(ParamId::Status, "OK").has_value());
        EXPECT_TRUE(*p.get_bool(ParamId::Status));
        // Accepted without effect, like the write to VideoSpeed: the truth value is derived from
        // the text, so no bool may appear in the cache.
        EXPECT_TRUE(p.set_bool(ParamId::Status, false).has_value());
        std::shared_lock l(s.lock);
        EXPECT_FALSE(s.value.bool_cache.contains(ParamId::Status));
        EXPECT_FALSE(s.value.float_cache.contains(ParamId::VideoSpeed));
    });
}

TEST(AdobeParamsAe, InstanceIdTravelsThroughStateAndHost) {
    InProcess t;
    t.run([](AdobeParams& p, LockedState& s) {
        ASSERT_TRUE(p.set_string(ParamId::InstanceId, "7").has_value());
        std::shared_lock l(s.lock);
        EXPECT_EQ(s.value.instance_id, "7");
    });
    // With no parameter list in this second command, the id has to come from what the first one
    // left behind.
    t.run([](AdobeParams& p, LockedState&) { EXPECT_EQ(*p.get_string(ParamId::InstanceId), "7"); }, false);
    // The flat form is an 8-byte little-endian length followed by the characters: 1, seven zero
    // bytes, then '7'.
    EXPECT_EQ(t.host.flat_value(kInstanceIdIndex, t.host.arb_value(*t.inst, kInstanceIdIndex)),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, '7'}));
}

TEST(AdobeParamsAe, VideoSpeedAtAFrameFollowsTheSpeedList) {
    InProcess t;
    t.run([](AdobeParams& p, LockedState& s) {
        EXPECT_EQ(*p.get_f64_at(ParamId::VideoSpeed, ParamTime{2.9, 0}), 100.0);  // empty list
        EXPECT_FALSE(p.is_keyframed(ParamId::VideoSpeed));
        {
            std::unique_lock l(s.lock);
            s.value.speed_list = {100, 50, 25};
        }
        // The list is indexed by frame and clamped at both ends. Frame 1.0 takes entry 1, which is
        // 50; frame 10.0 is past the end and takes the last, 25; frame -3.0 takes the first, 100.
        EXPECT_EQ(*p.get_f64_at(ParamId::VideoSpeed, ParamTime{2.9, 0}), 25.0);
        EXPECT_EQ(*p.get_f64_at(ParamId::VideoSpeed, ParamTime{1.0, 0}), 50.0);
        EXPECT_EQ(*p.get_f64_at(ParamId::VideoSpeed, ParamTime{10.0, 0}), 25.0);
        EXPECT_EQ(*p.get_f64_at(ParamId::VideoSpeed, ParamTime{-3.0, 0}), 100.0);
        EXPECT_TRUE(p.is_keyframed(ParamId::VideoSpeed));
        // Switching the speed ramp off hides the list without clearing it: the speed is 100 again
        // and no longer counts as keyframed.
        ASSERT_TRUE(p.set_bool(ParamId::StabilizationSpeedRamp, false).has_value());
        EXPECT_EQ(*p.get_f64_at(ParamId::VideoSpeed, ParamTime{2.9, 0}), 100.0);
        EXPECT_FALSE(p.is_keyframed(ParamId::VideoSpeed));
        // Without a frame number an ordinary parameter cannot be read at a time, and the call
        // returns an error instead of falling back to the second field.
        EXPECT_EQ(p.get_f64_at(ParamId::Fov, ParamTime{std::nullopt, 5}).error().message, "Shouldn't happen");
    });
}

TEST(AdobeParamsAe, ReadsAtAFrameAndKeyframes) {
    InProcess t;
    t.host.set_time(0, 4, 100);  // a frame is 0.04 s
    // Keyframes are placed in seconds. Frame 10 is 10 * 0.04 = 0.4 s and hits the second key, 20;
    // frame 5 is 0.2 s, halfway between 10 and 20, hence 15.
    t.host.set_keyframes(*t.inst, kSmoothnessIndex, {{0.0, 10.0}, {0.4, 20.0}});
    t.run([](AdobeParams& p, LockedState&) {
        EXPECT_EQ(*p.get_f64_at(ParamId::Smoothness, ParamTime{10.0, 400000}), 20.0);
        EXPECT_DOUBLE_EQ(*p.get_f64_at(ParamId::Smoothness, ParamTime{5.0, 200000}), 15.0);
        EXPECT_TRUE(p.is_keyframed(ParamId::Smoothness));
        EXPECT_FALSE(p.is_keyframed(ParamId::Fov));
        EXPECT_TRUE(*p.get_bool_at(ParamId::StabilizationSpeedRamp, ParamTime{3.0, 0}));
    });
}

TEST(AdobeParamsAe, WrongKindIsLoggedAndFails) {
    InProcess t;
    support::LogCapture logs;
    t.run([](AdobeParams& p, LockedState&) {
        // Interpolation is a popup, so reading it as a float fails. The caller sees just the
        // general error; the kinds that clashed are named in the log, which is checked after the
        // command.
        auto r = p.get_f64(ParamId::Interpolation);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "InvalidParms");
        // An id the compositing host does not define.
        EXPECT_EQ(p.get_bool(ParamId::DontDrawOutside).error().message, "InvalidIndex");
    });
    EXPECT_THAT(logs.texts("tarvelon_adobe", support::LogLevel::Error),
                ::testing::Contains("Invalid param type! Requested \"float_slider\", but the param is popup"));
}

TEST(AdobeParamsAe, LabelsAndEnabling) {
    InProcess t;
    t.run([](AdobeParams& p, LockedState&) {
        EXPECT_TRUE(p.set_label(ParamId::OpenTarvelon, "Open in Tarvelon").has_value());
        // A label of 32 characters is refused, and so is one with an embedded zero byte. The
        // explicit length 3 below keeps that byte in the string. The name checked at the end shows
        // that neither replaced the later, accepted label.
        EXPECT_FALSE(p.set_label(ParamId::Fov, std::string(32, 'x')).has_value());
        EXPECT_FALSE(p.set_label(ParamId::Fov, std::string("a\0b", 3)).has_value());
        EXPECT_TRUE(p.set_label(ParamId::Fov, "Field of view").has_value());
        EXPECT_TRUE(p.set_enabled(ParamId::Fov, false).has_value());
        EXPECT_TRUE(p.set_enabled(ParamId::VideoSpeed, false).has_value());
    });
    EXPECT_EQ(t.host.value(*t.inst, kOpenTarvelonIndex).button_label, "Open in Tarvelon");
    EXPECT_EQ(t.host.value(*t.inst, kFovIndex).name, "Field of view");
    // Masked, because the record may carry other flags beside the disabled one.
    EXPECT_EQ(t.host.value(*t.inst, kFovIndex).ui_flags & adobe::kPuiDisabled, adobe::kPuiDisabled);
}

TEST(AdobeParamsAe, ReadOnlyWritesOnlyTheCache) {
    InProcess t;
    t.run([](AdobeParams& p, LockedState&) {
        ASSERT_TRUE(p.set_f64(ParamId::Fov, 2.0).has_value());
        // The cache answers with the new 2.0 while the host, checked below, keeps 1.0. The label
        // call also reports success although the host's name stays empty.
        EXPECT_EQ(*p.get_f64(ParamId::Fov), 2.0);
        EXPECT_TRUE(p.set_label(ParamId::Fov, "x").has_value());
    }, true, HostKind::AfterEffectsReadOnly);
    EXPECT_EQ(t.host.value(*t.inst, kFovIndex).value, 1.0);
    EXPECT_EQ(t.host.value(*t.inst, kFovIndex).name, "");
}

// A control the host draws as its standard one only (the host's flag 4) is not marked
// changed; any other user-interface flag leaves the write marked, so the host keeps the
// value. The flag is written as the host's number, not the module's name for it.
TEST(AdobeParamsAe, StandardControlOnlyRecordIsNotMarkedChanged) {
    constexpr std::int32_t kStandardControlOnly = 4;
    struct Case {
        std::int32_t ui_flags;
        double kept;
    };
    // The last case combines the flag with another one and still expects 1.0, so the flag has to
    // be tested as a bit and not by comparing the whole value.
    const Case cases[] = {{0, 2.0}, {kStandardControlOnly, 1.0}, {adobe::kPuiNoEcwUi, 2.0},
                          {kStandardControlOnly | adobe::kPuiDisabled, 1.0}};
    for (const Case& c : cases) {
        InProcess t;
        // Set in the host's record before the command, so that the adapter finds the flags when it
        // writes. Each case has a fresh host, and 1.0 is the value before the write.
        t.inst->values[kFovIndex].ui_flags = c.ui_flags;
        t.run([](AdobeParams& p, LockedState&) { ASSERT_TRUE(p.set_f64(ParamId::Fov, 2.0).has_value()); });
        EXPECT_EQ(t.host.value(*t.inst, kFovIndex).value, c.kept) << "ui flags " << c.ui_flags;
    }
}

TEST(AdobeParamsPr, ReadsTheNodeAndWritesOnlyTheCache) {
    InProcess t(App::Premiere);
    PremiereClip& clip = t.host.add_premiere_clip(*t.inst);
    const void* seg = nullptr;
    const void* mem = nullptr;
    ASSERT_EQ(t.host.basic_suite()->acquire_suite(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion, &seg), 0);
    ASSERT_EQ(t.host.basic_suite()->acquire_suite(adobe::kPrMemoryManagerSuite, adobe::kPrMemoryManagerSuiteVersion, &mem), 0);
    {
        BasicSuiteScope scope(t.host.basic_suite());
        auto state = state_in(t.inst->sequence_data);
        ASSERT_NE(state, nullptr);
        // The adapter is built by hand from the two suites and the clip's effect node, without a
        // filter or a command. 10160640000 ticks are one frame at 25 frames per second.
        parameters::PremiereHost pr{static_cast<const adobe::PrVideoSegmentSuite9*>(seg),
                                    static_cast<const adobe::PrMemoryManagerSuite4*>(mem), clip.effect_node, 0, 10160640000};
        AdobeParams p(pr, state);
        EXPECT_EQ(*p.get_f64(ParamId::Fov), 1.0);
        EXPECT_EQ(*p.get_f64(ParamId::VideoSpeed), 100.0);
        EXPECT_EQ(*p.get_popup(ParamId::IntegrationMethod), 2);
        EXPECT_TRUE(*p.get_bool(ParamId::StabilizationSpeedRamp));
        EXPECT_EQ(*p.get_string(ParamId::ProjectPath), "");
        EXPECT_EQ(*p.get_string(ParamId::LoadedProject), "");  // no host index
        EXPECT_EQ(p.get_f64(ParamId::DontDrawOutside).error().message, "Param not found");
        EXPECT_FALSE(p.is_keyframed(ParamId::Fov));
        // Stored in the state alone: the next read gives 2.5, and the host's value after the block
        // is still 1.0.
        ASSERT_TRUE(p.set_f64(ParamId::Fov, 2.5).has_value());
        EXPECT_EQ(*p.get_f64(ParamId::Fov), 2.5);
        EXPECT_TRUE(p.set_enabled(ParamId::Fov, false).has_value());
        EXPECT_EQ(*p.get_f64_at(ParamId::Smoothness, ParamTime{3.0, 0}), 50.0);
    }
    EXPECT_EQ(t.host.value(*t.inst, 25).value, 1.0);
    // The suites go back after the block has ended, when the adapter that holds pointers to them
    // is gone.
    t.host.basic_suite()->release_suite(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion);
    t.host.basic_suite()->release_suite(adobe::kPrMemoryManagerSuite, adobe::kPrMemoryManagerSuiteVersion);
}

}  // namespace
