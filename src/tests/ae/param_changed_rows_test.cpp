// The parameter-change rows of the compositing host driven through the test host, with
// the adapters built in-process so that the instance's managers can be looked at: the
// integration method on an instance without its own id, the stabilization rows with
// the speed-ramp rebuild, the recent project from the desktop application's settings,
// a new project path or a reload, the output size from the timeline in both hosts, the
// options dialog; and the desktop application's GPU-decoding setting on the managers
// the effect loads.

#include "common/src/desktop_app.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/project.h"
#include "src/ae/param_changed.h"
#include "src/dispatch.h"
#include "src/lib/registry.h"
#include "src/parameters/parameters.h"
#include "src/tests/settings_child.h"
#include "platform/host/host.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>
#include <filesystem>
#include <functional>
#include <fstream>
#include <shared_mutex>

namespace {

namespace fs = std::filesystem;
namespace adobe = platform::adobe;
using namespace platform::host;
using namespace tarvelon_adobe;
using tarvelon_core::keyframes::KeyframeType;
using tarvelon_plugin_base::SharedManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

void write_project(const fs::path& file, const std::string& video, double fov) {
    tarvelon_core::StabManager source;
    {
        auto& s = source.settings->value;
        s.fps = 25.0;
        s.num_frames = 250;
        s.duration_ms = 10000.0;
        s.video_size = {64, 36};
        s.output_size = {64, 36};
        s.fov = fov;
    }
    tarvelon_core::gyro_source::GyroFileData d;
    for (int i = 0; i < 1000; ++i) {
        d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.3 * ((i / 7) % 5) - 0.6, 0.2, -0.1},
                             motion_meta::Vec3{0, 0, 9.81}, {}});
    }
    source.gyro->track.duration_ms = 10000.0;
    tarvelon_core::gyro_source::apply_file_data(source.gyro->track, std::move(d));
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video);
    const auto text = tarvelon_core::project::export_project(source);
    ASSERT_TRUE(text.has_value());
    std::ofstream(file) << *text;
}

// A body run inside a host command (UpdateParamsUi) with its in-data and list.
std::function<adobe::Err(adobe::InData*, adobe::OutData*, adobe::ParamDef**)> g_body;

adobe::Err test_main(std::int32_t cmd, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params,
                     adobe::World* output, void* extra) {
    if (cmd == static_cast<std::int32_t>(adobe::Command::UpdateParamsUi) && g_body) {
        BasicSuiteScope scope(in->pica_basic);
        return g_body(in, out, params);
    }
    return effect_main(cmd, in, out, params, output, extra);
}

struct Rows {
    explicit Rows(App app = App::AfterEffects) : host(Module{test_register, test_main, nullptr, {}}, app) {
        ::setenv("NO_OPENCL", "1", 1);
        std::string tmpl = (fs::temp_directory_path() / "param-rows-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        footage = (dir / "clip.mp4").string();
        std::ofstream(footage) << "not read";
        write_project(dir / "clip.tarvelon", footage, 1.0);
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
        comp = host.add_comp(80, 48);
        const adobe::ItemH clip = host.add_footage(footage, 64, 36, {1, 1});
        inst = &host.apply(host.add_layer(comp, clip, {0, 1}, {10, 1}), &host.make_world(64, 36, Depth::Bits8));
    }
    ~Rows() {
        g_body = nullptr;
        host.teardown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The parameter's index in this host, by its storage id; none for one the effect
    // gives the host no control for.
    std::optional<adobe::ParamIndex> index_of(ParamId id) const {
        const auto want = static_cast<std::int32_t>(parameters::storage_id(id));
        for (const ParamDefinition& p : host.params()) {
            if (p.def.uu.id == want) return p.index;
        }
        return std::nullopt;
    }
    // A change by the user; a parameter without a control is handed to the handler
    // inside a host command, as the dispatch hands it the options dialog.
    adobe::Err change(ParamId id) {
        if (const auto index = index_of(id)) return host.user_changed_param(*inst, *index);
        g_body = [this, id](adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params) -> adobe::Err {
            auto bytes = handle_contents(in->global_data);
            if (!bytes || bytes->size() < sizeof(GlobalData*)) return adobe::kErrGeneric;
            GlobalData* g = nullptr;
            std::memcpy(&g, bytes->data(), sizeof g);
            CommandContext ctx{g->plugin_global,
                               ParamAccess{params, g->param_count, g->param_index_map ? &*g->param_index_map : nullptr},
                               in, out};
            auto seq = handle_contents(inst->sequence_data);
            if (!seq || seq->size() < 8) return adobe::kErrGeneric;
            std::uint64_t instance_id = 0;
            std::memcpy(&instance_id, seq->data(), 8);
            const std::uint64_t before = instance_id;
            const adobe::Err e = param_changed(instance_id, ctx, id);
            if (instance_id != before) return adobe::kErrGeneric;  // a split the host would not learn of
            return e;
        };
        const adobe::Err e = host.command(*inst, adobe::Command::UpdateParamsUi, nullptr, true);
        g_body = nullptr;
        return e;
    }
    void set(ParamId id, double value) { host.set_value(*inst, index_of(id).value(), value); }
    double value(ParamId id) const { return host.value(*inst, index_of(id).value()).value; }

    InstanceHandle shared_instance() {
        BasicSuiteScope scope(host.basic_suite());
        auto bytes = handle_contents(inst->sequence_data);
        if (!bytes || bytes->size() < 8) return nullptr;
        std::uint64_t id = 0;
        std::memcpy(&id, bytes->data(), 8);
        return get_shared_instance(id);
    }
    // The instance's one cached manager; null unless there is exactly one.
    SharedManager manager() {
        auto si = shared_instance();
        if (!si) return nullptr;
        std::shared_lock l(si->lock);
        const auto& cache = si->value.tarvelon->managers;
        return cache.size() == 1 ? cache.begin()->second : nullptr;
    }
    std::string id_text() {
        auto si = shared_instance();
        std::shared_lock l(si->lock);
        std::shared_lock s(si->value.state->lock);
        return si->value.state->value.instance_id;
    }
    // A number as the effect reads it back: its cached value, else the host's.
    double number(ParamId id) {
        auto si = shared_instance();
        std::shared_lock l(si->lock);
        std::shared_lock s(si->value.state->lock);
        const auto& c = si->value.state->value.float_cache;
        const auto it = c.find(id);
        return it == c.end() ? value(id) : it->second;
    }
    std::string cached(ParamId id) {
        auto si = shared_instance();
        std::shared_lock l(si->lock);
        std::shared_lock s(si->value.state->lock);
        const auto& c = si->value.state->value.string_cache;
        const auto it = c.find(id);
        return it == c.end() ? std::string("<none>") : it->second;
    }
    Host host;
    fs::path dir;
    std::string footage;
    adobe::CompH comp = nullptr;
    Instance* inst = nullptr;
};

struct Flags {
    bool smoothing, zoom, frame;
    bool operator==(const Flags&) const = default;
};
Flags take_flags(const tarvelon_core::StabManager& m) {
    return {m.smoothing_dirty->exchange(false), m.zoom_dirty->exchange(false), m.stabilizer_dirty->exchange(false)};
}

bool is_decimal(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// IntegrationMethod is not in the split set: on an instance without its own id it stays
// on its registry entry but takes a fresh id text, and its managers are purged; once
// the id is its own, a change re-integrates the cached manager in place.
TEST(ParamChangedRows, IntegrationMethodTakesAnOwnIdOnceThenReintegrates) {
    Rows t;
    ASSERT_EQ(t.change(ParamId::ToggleOverview), adobe::kErrNone);  // loads, keeps the id
    const auto entry = t.shared_instance();
    const std::string first_id = t.id_text();
    std::weak_ptr<tarvelon_core::StabManager> first = t.manager();
    ASSERT_FALSE(first.expired());
    ASSERT_FALSE(entry->value.tarvelon->own_id);

    support::LogCapture log;
    t.set(ParamId::IntegrationMethod, 2);  // choice 1, one-based in the host
    ASSERT_EQ(t.change(ParamId::IntegrationMethod), adobe::kErrNone);
    EXPECT_EQ(t.shared_instance(), entry) << "no split";
    EXPECT_THAT(log.texts("tarvelon_adobe", support::LogLevel::Warn), IsEmpty());
    const std::string own_id = t.id_text();
    EXPECT_NE(own_id, first_id);
    EXPECT_TRUE(is_decimal(own_id)) << own_id;
    EXPECT_TRUE(entry->value.tarvelon->own_id);
    EXPECT_TRUE(first.expired()) << "purged from both caches";
    EXPECT_EQ(t.cached(ParamId::Status), "OK");
    const SharedManager m = t.manager();
    ASSERT_TRUE(m);

    // The id is its own now: same id text, same manager, re-integrated with the choice.
    (void)take_flags(*m);
    {
        std::unique_lock l(m->gyro->lock);
        m->gyro->track.quaternions.clear();
    }
    t.set(ParamId::IntegrationMethod, 4);  // SimpleGyro
    ASSERT_EQ(t.change(ParamId::IntegrationMethod), adobe::kErrNone);
    EXPECT_EQ(t.id_text(), own_id);
    EXPECT_EQ(t.manager(), m);
    EXPECT_EQ(take_flags(*m), (Flags{true, true, true}));
    std::shared_lock l(m->gyro->lock);
    EXPECT_EQ(m->gyro->track.integration_method, 3u);
    EXPECT_FALSE(m->gyro->track.quaternions.empty()) << "integrated again";
}

// The rows that end in the speed-ramp rebuild, at their invalidation level. The manager
// has speed keyframes of its own (2 throughout): with UseTarvelonsKeyframes they are
// preferred and the ramp is keyed by ramped time (frame 25, 1 s, under 0.5 s); without,
// the host's speed (1, not keyframed) gives the identity.
TEST(ParamChangedRows, SpeedRampRebuildFollowsTheProjectKeyframesSwitch) {
    struct Case {
        ParamId id;
        bool project_keyframes;
        Flags level;
        std::pair<std::int64_t, std::int64_t> entry;
    };
    const Case cases[] = {
        {ParamId::RecalculateKeyframes, false, {true, true, true}, {1'000'000, 1'000'000}},
        {ParamId::RecalculateKeyframes, true, {true, true, true}, {500'000, 1'000'000}},
        {ParamId::VideoSpeed, false, {false, false, true}, {1'000'000, 1'000'000}},
        {ParamId::VideoSpeed, true, {false, false, true}, {500'000, 1'000'000}},
        // The switch decides which keyframes the smoothing reads.
        {ParamId::UseTarvelonsKeyframes, false, {true, true, true}, {1'000'000, 1'000'000}},
        {ParamId::UseTarvelonsKeyframes, true, {true, true, true}, {500'000, 1'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(tarvelon_plugin_base::name(c.id)) + (c.project_keyframes ? ", project keyframes" : ""));
        Rows t;
        ASSERT_EQ(t.change(ParamId::Fov), adobe::kErrNone);  // splits onto its own id and loads
        const SharedManager m = t.manager();
        ASSERT_TRUE(m);
        {
            std::unique_lock kf(m->keyframes->lock);
            m->keyframes->value.insert(KeyframeType::VideoSpeed, 0, 2.0);
            m->keyframes->value.insert(KeyframeType::VideoSpeed, 10'000'000, 2.0);
        }
        // The user's own switch: its cached value (from the first load) is dropped, so
        // it is not written back over the host's at the next change.
        t.set(ParamId::UseTarvelonsKeyframes, c.project_keyframes ? 1 : 0);
        ASSERT_EQ(t.change(ParamId::UseTarvelonsKeyframes), adobe::kErrNone);
        {
            std::unique_lock s(m->settings->lock);
            m->settings->value.timestamp_map.reset();
        }
        (void)take_flags(*m);
        ASSERT_EQ(t.change(c.id), adobe::kErrNone);
        ASSERT_EQ(t.manager(), m);
        EXPECT_EQ(take_flags(*m), c.level);
        std::shared_lock s(m->settings->lock);
        ASSERT_TRUE(m->settings->value.timestamp_map.has_value());
        const auto& map = *m->settings->value.timestamp_map;
        EXPECT_EQ(map.size(), 250u);
        const auto it = map.find(c.entry.first);
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second, c.entry.second);
    }
}

// A new path or a reload sets the first-load flag and purges: the next manager is a
// fresh one, read from the project as it is now, and its values are written into the
// parameters again over the user's.
TEST(ParamChangedRows, ProjectPathAndReloadLoadAfreshWithTheProjectsValues) {
    for (ParamId id : {ParamId::ProjectPath, ParamId::ReloadProject}) {
        SCOPED_TRACE(tarvelon_plugin_base::name(id));
        Rows t;
        ASSERT_EQ(t.change(ParamId::ToggleOverview), adobe::kErrNone);  // the first load
        std::weak_ptr<tarvelon_core::StabManager> first = t.manager();
        ASSERT_FALSE(first.expired());
        write_project(t.dir / "clip.tarvelon", t.footage, 1.5);  // the project changed on disk
        t.set(ParamId::Fov, 0.8);
        ASSERT_EQ(t.change(id), adobe::kErrNone);
        EXPECT_TRUE(first.expired());
        const SharedManager m = t.manager();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->settings->value.fov, 1.5);
        EXPECT_EQ(t.value(ParamId::Fov), 1.5);
    }
}

// OutputSizeToTimeline writes the timeline's size to the output size and hands it to
// the managers: the composition's in the compositing host, the size the instance last
// rendered at in the editing host (which has no composition to ask).
TEST(ParamChangedRows, OutputSizeToTimelineInBothHosts) {
    for (App app : {App::AfterEffects, App::Premiere}) {
        SCOPED_TRACE(app == App::AfterEffects ? "compositing host" : "editing host");
        Rows t(app);
        ASSERT_EQ(t.change(ParamId::Fov), adobe::kErrNone);
        const SharedManager m = t.manager();
        ASSERT_TRUE(m);
        {
            auto si = t.shared_instance();
            std::unique_lock l(si->lock);
            si->value.tarvelon->timeline_width = 40;
            si->value.tarvelon->timeline_height = 30;
        }
        (void)take_flags(*m);
        ASSERT_EQ(t.change(ParamId::OutputSizeToTimeline), adobe::kErrNone);
        const std::pair<double, double> want = app == App::AfterEffects ? std::pair{80.0, 48.0} : std::pair{40.0, 30.0};
        EXPECT_EQ(t.number(ParamId::OutputWidth), want.first);
        EXPECT_EQ(t.number(ParamId::OutputHeight), want.second);
        EXPECT_EQ(take_flags(*m), (Flags{false, true, true}));
        std::shared_lock s(m->settings->lock);
        const auto& size = m->settings->value.output_size;
        // The largest even size of the timeline's aspect inside the 64 x 36 video.
        EXPECT_EQ(size[0] * static_cast<std::uint64_t>(want.second), size[1] * static_cast<std::uint64_t>(want.first))
            << size[0] << " x " << size[1];
    }
}

// The options dialog brings the desktop application up with the project path.
TEST(ParamChangedRows, DoDialogOpensTheDesktopAppWithTheProject) {
    Rows t;
    ASSERT_EQ(t.change(ParamId::ToggleOverview), adobe::kErrNone);
    const fs::path bin = t.dir / "bin";
    fs::create_directories(bin);
    const fs::path record = t.dir / "args.txt";
    std::ofstream(bin / "osascript") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                     << record.string() << "'\n";
    fs::permissions(bin / "osascript", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    const adobe::Err e = t.host.command(*t.inst, adobe::Command::DoDialog);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(e, adobe::kErrNone);
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string path = t.cached(ParamId::ProjectPath);
    ASSERT_NE(path, "<none>");
    EXPECT_EQ(lines, tarvelon_plugin_base::osascript_arguments(std::string_view(path)));
}

// OpenRecentProject takes "lastProject" only when it is a non-empty text.
TEST(ParamChangedRows, OpenRecentProjectTakesOnlyANonEmptyText) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        bool taken;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, false},
        {"key missing", R"({"theme": "dark"})", false},
        {"empty", R"({"lastProject": ""})", false},
        {"a number", R"({"lastProject": 5})", false},
        {"a list", R"({"lastProject": ["/a.tarvelon"]})", false},
        {"a path", R"({"lastProject": "/Users/me/recent.tarvelon"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_WITH_SETTINGS(c.settings, [&]() -> std::string {
            Rows t;
            if (t.change(ParamId::ToggleOverview) != adobe::kErrNone) return "first change failed";
            const std::string before = t.cached(ParamId::ProjectPath);
            if (t.change(ParamId::OpenRecentProject) != adobe::kErrNone) return "change failed";
            const std::string after = t.cached(ParamId::ProjectPath);
            const std::string want = c.taken ? "/Users/me/recent.tarvelon" : before;
            if (after != want) return "ProjectPath " + after + ", want " + want;
            return "";
        });
    }
}

// The desktop application's "gpudecode" reaches the manager the effect loads: a JSON
// boolean as it is, anything else as on.
TEST(ParamChangedRows, ManagersTakeTheGpuDecodingSetting) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        bool want;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, true},
        {"off", R"({"gpudecode": false})", false},
        {"on", R"({"gpudecode": true})", true},
        {"not a boolean", R"({"gpudecode": "false"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_WITH_SETTINGS(c.settings, [&]() -> std::string {
            Rows t;
            if (t.change(ParamId::ToggleOverview) != adobe::kErrNone) return "change failed";
            const SharedManager m = t.manager();
            if (!m) return "no manager";
            if (tarvelon_core::gpu_decoding(*m) != c.want) return "gpu decoding is not as set";
            return "";
        });
    }
}

}  // namespace
