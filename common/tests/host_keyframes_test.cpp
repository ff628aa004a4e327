/*
 * Checks how host parameters are copied into an instance's keyframe store and how managers then
 * read them. apply_params_to_manager fills the store from FakeParams, either with one constant at
 * time zero or with one sample per frame. A provider installed in a manager's own store answers
 * from that shared host store, or from the project's keyframes when these are preferred. The last
 * test covers the bookkeeping that marks bound managers dirty when the shared values change.
 * Stored times are in microseconds, while values are queried in milliseconds.
 */
#include "common/src/host_keyframes.h"

#include "common/tests/fake_params.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace tarvelon_plugin_base {
namespace {

using tarvelon_core::keyframes::KeyframeStore;
using tarvelon_core::keyframes::KeyframeTimeline;
using tarvelon_core::keyframes::KeyframeType;
using testing::FakeParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// (time, value) pairs of one quantity in the host store.
std::vector<std::pair<std::int64_t, double>> host_values(const BaseInstance& base, KeyframeType type) {
    std::vector<std::pair<std::int64_t, double>> out;
    const auto& map = base.host_keyframes->store.keyframes;
    // A quantity missing from the store gives an empty list, which is how the tests see that
    // nothing was written; find avoids adding it.
    if (auto it = map.find(type); it != map.end()) {
        for (const auto& [t, kf] : it->second) out.emplace_back(t, kf.value);
    }
    return out;
}

TEST(ApplyParams, ConstantsAtTimeZeroInTheirEngineUnits) {
    support::LogCapture logs;
    BaseInstance base;
    FakeParams params;
    params.f64[ParamId::Smoothness] = 50.0;
    params.f64[ParamId::LensCorrectionStrength] = 80.0;
    params.f64[ParamId::VideoSpeed] = 250.0;  // not read: a constant speed is 1
    params.f64[ParamId::AdditionalYaw] = 7.0;
    params.f64.erase(ParamId::Rotation);  // a failed read leaves no entry
    apply_params_to_manager(base, params, true, 3, 25.0);

    // Percentages are stored as fractions, 50 as 0.5 and 80 as 0.8, while the zoom limit of 130
    // and the yaw of 7 degrees of input keep their numbers.
    EXPECT_THAT(host_values(base, KeyframeType::SmoothingParamSmoothness), ElementsAre(std::pair{0, 0.5}));
    EXPECT_THAT(host_values(base, KeyframeType::LensCorrectionStrength), ElementsAre(std::pair{0, 0.8}));
    EXPECT_THAT(host_values(base, KeyframeType::VideoSpeed), ElementsAre(std::pair{0, 1.0}));
    EXPECT_THAT(host_values(base, KeyframeType::AdditionalRotationX), ElementsAre(std::pair{0, 7.0}));
    EXPECT_THAT(host_values(base, KeyframeType::MaxZoom), ElementsAre(std::pair{0, 130.0}));
    EXPECT_THAT(host_values(base, KeyframeType::VideoRotation), IsEmpty());
    EXPECT_EQ(base.host_keyframes->store.keyframes.size(), 9u) << "only the mapped quantities";
    EXPECT_TRUE(base.host_keyframes->prefer_project_keyframes);
    // VideoSpeed is missing from the reads because a speed that is not keyframed is stored as 1
    // without asking the host. Rotation is listed, since its read was attempted and failed.
    EXPECT_THAT(params.calls_of("get_f64"),
                ElementsAre("get_f64 Fov", "get_f64 ZoomLimit", "get_f64 Smoothness", "get_f64 LensCorrectionStrength",
                            "get_f64 HorizonLockAmount", "get_f64 HorizonLockRoll", "get_f64 Rotation",
                            "get_f64 AdditionalYaw", "get_f64 AdditionalPitch"));
    const auto texts = logs.texts("tarvelon_plugin_base", support::LogLevel::Info);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[4], "param: HorizonLockAmount NOT keyframed");
}

TEST(ApplyParams, KeyframedParameterSampledAtEveryFrame) {
    support::LogCapture logs;
    BaseInstance base;
    FakeParams params;
    params.keyframed = {ParamId::Fov, ParamId::VideoSpeed};
    // Frame n yields 1 + n, so each stored value shows which frame it came from.
    params.animated[ParamId::Fov] = [](ParamTime t) -> ParamResult<double> { return 1.0 + *t.frame; };
    params.animated[ParamId::VideoSpeed] = [](ParamTime t) -> ParamResult<double> {
        if (*t.frame == 1.0) return support::unexpected(ParamError{"host failure"});  // a gap at frame 1
        return 50.0;
    };
    apply_params_to_manager(base, params, false, 3, 25.0);

    // At 25 frames per second a frame lasts 1,000,000 / 25 = 40,000 microseconds, so three frames
    // land at 0, 40,000 and 80,000.
    EXPECT_THAT(host_values(base, KeyframeType::Fov),
                ElementsAre(std::pair{0, 1.0}, std::pair{40'000, 2.0}, std::pair{80'000, 3.0}));
    EXPECT_THAT(host_values(base, KeyframeType::VideoSpeed), ElementsAre(std::pair{0, 0.5}, std::pair{80'000, 0.5}));
    // Two parameters times three frames make six samples, the failed one included. Index 2 is
    // still Fov's last frame, so one parameter is sampled to the end before the next begins.
    ASSERT_EQ(params.sample_times.size(), 6u);
    EXPECT_EQ(params.sample_times[2].frame, 2.0);
    EXPECT_EQ(params.sample_times[2].timestamp_us, 80'000);
    // The gap is filled by its neighbours.
    EXPECT_EQ(base.host_keyframes->store.keyframe_value(KeyframeType::VideoSpeed, 40.0), 0.5);
    EXPECT_EQ(logs.texts("tarvelon_plugin_base", support::LogLevel::Info).front(),
              "param: Fov is keyframed, cache_keyframes_every_frame: true");
}

TEST(ApplyParams, NoSamplingWithoutFramesOrWhenSwitchedOff) {
    // The first pair has no frames to sample, the second has five but turns off per-frame caching.
    for (const auto& [frames, every_frame] : {std::pair{std::uint64_t{0}, true}, std::pair{std::uint64_t{5}, false}}) {
        BaseInstance base;
        base.cache_keyframes_every_frame = every_frame;
        // The old value of 9 has to vanish: the store is rebuilt on each copy, and a keyframed
        // parameter that is not sampled gets no constant in its place.
        base.host_keyframes->store.insert(KeyframeType::Fov, 0, 9.0);  // replaced whole
        FakeParams params;
        params.keyframed = {ParamId::Fov};
        apply_params_to_manager(base, params, false, frames, 25.0);
        EXPECT_THAT(host_values(base, KeyframeType::Fov), IsEmpty());
        EXPECT_TRUE(params.sample_times.empty());
    }
}

// A corrupt frame count must not make the host answer billions of queries.
TEST(ApplyParams, SamplingIsBoundedWithOneWarning) {
    support::LogCapture logs;
    BaseInstance base;
    FakeParams params;
    params.keyframed = {ParamId::Fov, ParamId::Rotation};
    // The final argument lowers the limit to 4 so that the test stays quick; the frame count is 2
    // to the power 62, the number quoted in the warning.
    apply_params_to_manager(base, params, false, std::uint64_t{1} << 62, 30.0, 4);
    EXPECT_EQ(host_values(base, KeyframeType::Fov).size(), 4u);
    EXPECT_EQ(host_values(base, KeyframeType::VideoRotation).size(), 4u);
    // Both parameters hit the limit, yet a single warning is logged for the whole copy.
    EXPECT_THAT(logs.texts("tarvelon_plugin_base", support::LogLevel::Warn),
                ElementsAre("Sampling keyframed parameters at the first 4 of 4611686018427387904 frames only"));
    EXPECT_EQ(kMaxSampledFrames, 4194304u);
}

// A manager store with the provider, as a manager holds it.
struct BoundStore {
    std::shared_ptr<HostKeyframes> host = std::make_shared<HostKeyframes>();
    tarvelon_core::Locked<KeyframeStore> store;

    // The provider is installed once host and store have been constructed, and it shares ownership
    // of the host store.
    BoundStore() { install_keyframe_provider(host, store); }
    std::optional<double> value(KeyframeType type, double time_ms) {
        // Lookups hold the store's lock in shared mode, so the provider runs while that lock is
        // already taken.
        std::shared_lock lock(store.lock);
        return store.value.keyframe_value(type, time_ms);
    }
};

TEST(KeyframeProvider, ProjectKeyframesWinOnlyWithTheFlag) {
    BoundStore b;
    b.host->store.insert(KeyframeType::Fov, 0, 1.0);
    b.host->store.insert(KeyframeType::MaxZoom, 0, 150.0);
    // Project keyframes run from 2.0 at 0 to 4.0 at 1,000,000 microseconds, so 500 ms lies halfway
    // and gives 3.0.
    b.store.value.keyframes[KeyframeType::Fov] = KeyframeTimeline{{0, {1, 2.0, {}}}, {1'000'000, {2, 4.0, {}}}};

    EXPECT_EQ(b.value(KeyframeType::Fov, 500.0), 1.0) << "the parameter wins without the flag";
    b.host->prefer_project_keyframes = true;
    EXPECT_EQ(b.value(KeyframeType::Fov, 500.0), 3.0);
    EXPECT_EQ(b.value(KeyframeType::MaxZoom, 500.0), 150.0) << "other quantities still follow the parameters";
    // Neither store has a speed, so the answer is no value rather than a default.
    EXPECT_EQ(b.value(KeyframeType::VideoSpeed, 0.0), std::nullopt);
}

// The provider reads the asking store's own keyframes: asking it for is_keyframed
// would call the provider again from inside itself.
TEST(KeyframeProvider, AnswersForAStoreWithoutOwnKeyframes) {
    BoundStore b;
    b.host->prefer_project_keyframes = true;
    b.host->store.insert(KeyframeType::VideoSpeed, 0, 1.0);
    std::optional<double> got;
    std::thread t([&] { got = b.value(KeyframeType::VideoSpeed, 100.0); });
    // Joining first makes it certain that the other thread has finished writing the result before
    // it is compared.
    t.join();
    EXPECT_EQ(got, 1.0);
    // The host's constant speed is no keyframe of the manager's own.
    std::shared_lock lock(b.store.lock);
    // is_keyframed also counts what the provider can supply, whereas has_own_keyframes looks at
    // the manager's stored keyframes alone. Code that must tell project keyframes from host values
    // needs the second.
    EXPECT_TRUE(b.store.value.is_keyframed(KeyframeType::VideoSpeed));
    EXPECT_FALSE(has_own_keyframes(b.store.value, KeyframeType::VideoSpeed));
}

// The provider shares the host store: a later copy of the parameters is seen at once.
TEST(KeyframeProvider, SeesReplacedHostValuesAndReplacesOldProvider) {
    BoundStore b;
    BaseInstance base;
    // Both now point to the same host store, so copying parameters into the instance changes what
    // the provider returns without installing it again.
    base.host_keyframes = b.host;
    FakeParams params;
    params.f64[ParamId::Fov] = 1.5;
    apply_params_to_manager(base, params, false, 0, 1.0);
    EXPECT_EQ(b.value(KeyframeType::Fov, 0.0), 1.5);
    params.f64[ParamId::Fov] = 2.5;
    apply_params_to_manager(base, params, false, 0, 1.0);
    EXPECT_EQ(b.value(KeyframeType::Fov, 0.0), 2.5);

    auto other = std::make_shared<HostKeyframes>();
    other->store.insert(KeyframeType::Fov, 0, 0.7);
    std::weak_ptr<HostKeyframes> old = b.host;
    // These two resets leave the installed provider as the last owner of the old host store, so
    // the weak pointer expires only if the replacement really destroys that provider.
    base.host_keyframes.reset();
    b.host.reset();
    install_keyframe_provider(other, b.store);
    EXPECT_TRUE(old.expired()) << "the replaced provider released its host store";
    EXPECT_EQ(b.value(KeyframeType::Fov, 0.0), 0.7);
}

// True only when all three flags are set; a manager with just some of them set does not count.
bool flagged(const tarvelon_core::StabManager& m) {
    return m.smoothing_dirty->load() && m.zoom_dirty->load() && m.stabilizer_dirty->load();
}

// Clearing between steps makes sure that a flag seen later was raised by that step and not left
// over from an earlier one.
void clear_flags(const tarvelon_core::StabManager& m) {
    m.smoothing_dirty->store(false);
    m.zoom_dirty->store(false);
    m.stabilizer_dirty->store(false);
}

// Every manager bound to the store, cached or only held, is flagged when what it reads
// changes (values or preference), and only then; one bound from another store too.
TEST(HostStoreReaders, AChangedStoreFlagsEveryBoundManager) {
    BaseInstance base;
    FakeParams params;
    params.f64[ParamId::Fov] = 1.5;
    apply_params_to_manager(base, params, false, 0, 1.0);
    auto held = std::make_shared<tarvelon_core::StabManager>();
    bind_host_keyframes(base, held);
    EXPECT_FALSE(held->smoothing_dirty->load()) << "a new manager is computed by its creator";
    // Binding the same manager again must not add a second reader entry or mark it dirty.
    bind_host_keyframes(base, held);
    EXPECT_EQ(base.host_keyframes->readers.size(), 1u);

    apply_params_to_manager(base, params, false, 0, 1.0);
    EXPECT_FALSE(held->smoothing_dirty->load()) << "the same values";
    params.f64[ParamId::Fov] = 2.5;
    // The id is taken before the change so that the test can also require a new one, not just
    // raised flags.
    const std::uint64_t id = held->change_id->load();
    apply_params_to_manager(base, params, false, 0, 1.0);
    EXPECT_TRUE(flagged(*held));
    EXPECT_NE(held->change_id->load(), id);
    {
        // The inner block releases the shared lock before the next copy of the parameters.
        std::shared_lock lock(held->keyframes->lock);
        EXPECT_EQ(held->keyframes->value.keyframe_value(KeyframeType::Fov, 0.0), 2.5);
    }
    clear_flags(*held);
    // The values are the same as before; only the preference for project keyframes differs, and
    // that alone has to flag the manager.
    apply_params_to_manager(base, params, true, 0, 1.0);
    EXPECT_TRUE(flagged(*held)) << "the preference";

    clear_flags(*held);
    BaseInstance other;
    // The first binding raised no flags, but moving to another instance's store can change every
    // value the manager reads, so this one does.
    bind_host_keyframes(other, held);
    EXPECT_TRUE(flagged(*held)) << "bound from another store";

    const std::weak_ptr<tarvelon_core::StabManager> gone = held;
    // This drops the test's only owning reference while both instances still exist, so the manager
    // is destroyed only if neither store owns it. The reader list must then come back empty
    // instead of returning a dead entry.
    held.reset();
    EXPECT_TRUE(gone.expired()) << "the store does not keep its readers";
    EXPECT_TRUE(host_store_readers(base).empty());
}

}  // namespace
}  // namespace tarvelon_plugin_base
