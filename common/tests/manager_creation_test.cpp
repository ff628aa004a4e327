/*
 * Drives get_or_create_manager from a video or project path to a cached manager, using real files
 * in a temporary directory, FakeParams as the host and Clip's static functions in place of the
 * readers. Clip keeps its answers and records in static members, which the fixture resets around
 * each test. Tests call get(), which hands over the fixture's instance, parameters and shared
 * cache, so a later call in a test sees what earlier ones left behind. GetOrCreateProject adds a
 * project file that leads back to the same clip, and a last test pins the defaults of a new
 * manager.
 */
#include "common/src/manager_creation.h"

#include "common/tests/fake_params.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/manager/project/project.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvelon_plugin_base {
namespace {

namespace fs = std::filesystem;
using tarvelon_core::CoreError;
using tarvelon_core::Mp4Track;
using tarvelon_core::VideoLoadServices;
using tarvelon_core::VideoMetadata;
using testing::FakeParams;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The readers that have not landed, answering for one rotated clip with a few samples.
struct Clip {
    // 25 fps for 2 s gives the 50 frames the tests expect, and the rotation of 90 comes out as 360
    // - 90 = 270 in InputRotation. The same values are repeated in reset().
    static inline VideoMetadata metadata{1920, 1080, 25.0, 2.0, 90};
    static inline std::vector<std::string> imported;  // texts given to the importer
    static inline bool import_fails = false;
    static inline std::string data_dir;
    static inline std::vector<std::string> boxes;  // message boxes shown

    // Static members outlive a test, so whatever one test changes would leak into the next without
    // this. data_dir is left out because SetUp assigns it after the reset.
    static void reset() {
        metadata = VideoMetadata{1920, 1080, 25.0, 2.0, 90};
        imported.clear();
        locations.clear();
        project_video.clear();
        import_fails = false;
        boxes.clear();
    }
    // Ignores the stream and packs the metadata into the track, from which track_info casts it
    // back. The two belong together: any_cast throws if the track holds another type.
    static support::Expected<std::vector<Mp4Track>, motion_meta::IoError> parse_mp4(
        motion_meta::filesystem::ReadSeek&, std::uint64_t) {
        return std::vector<Mp4Track>{Mp4Track{true, metadata}};
    }
    static support::Expected<VideoMetadata, motion_meta::IoError> track_info(const Mp4Track& t) {
        return std::any_cast<VideoMetadata>(t.track);
    }
    static support::Expected<tarvelon_core::gyro_source::GyroFileData, CoreError> motion(
        std::string_view, const tarvelon_core::gyro_source::FileLoadOptions&, std::uint64_t, std::uint64_t, double,
        tarvelon_core::ProgressState&, tarvelon_core::CancelFlag) {
        tarvelon_core::gyro_source::GyroFileData d;
        // The samples run from 0 to 2990 in steps of 10, and the first axis varies with i % 7 so
        // that the motion is not constant.
        for (int i = 0; i < 300; ++i) {
            d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.1 * (i % 7), 0.2, -0.1}, motion_meta::Vec3{0, 0, 9.81}, {}});
        }
        return d;
    }
    static inline std::vector<std::string> locations;  // the project URL given with each text
    static inline std::string project_video;           // the video a stand-in project names

    // A project stand-in: any text but "" or "bad" loads a 2 s clip at 25 fps of the
    // project's video; "keyframes" also gives it Fov keyframes of its own.
    static support::Expected<support::json::Value, CoreError> import(const tarvelon_core::StabManager& m,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::string_view location,
                                                                     tarvelon_core::CancelFlag, bool& is_preset) {
        const std::string text(bytes.begin(), bytes.end());
        // Recorded before the failure check, so a test can also see which text a failed import was
        // given.
        imported.push_back(text);
        locations.emplace_back(location);
        // This error reaches the caller of get() as "load_gyro_data error: Invalid data".
        if (import_fails || text.empty() || text == "bad") return support::unexpected(CoreError(CoreError::InvalidData{}));
        is_preset = false;
        {
            // Settings, input file and keyframes each have their own lock; the blocks release one
            // before the next is taken, so two are not held at once.
            std::unique_lock lock(m.settings->lock);
            auto& s = m.settings->value;
            s.fps = 25.0;
            s.num_frames = 50;
            s.duration_ms = 2000.0;
            s.video_size = {1920, 1080};
            s.output_size = {1920, 1080};
        }
        {
            std::unique_lock lock(m.input_file->lock);
            // With a clip URL here the loader can go on to read the rotation of the project's
            // video from its metadata.
            m.input_file->value.video_url = project_video;
        }
        if (text == "keyframes") {
            std::unique_lock lock(m.keyframes->lock);
            // A single keyframe at 0 holds its value for later times too, so a query at 500 also
            // gives 2.0.
            m.keyframes->value.insert(tarvelon_core::keyframes::KeyframeType::Fov, 0, 2.0);
        }
        return support::json::Value::object();
    }
    static std::string data() { return data_dir; }
    static std::string lens() { return {}; }
    static void box(std::string_view text) { boxes.emplace_back(text); }

    // Starts from the engine's own services and replaces just these entries; the rest keep their
    // real behaviour.
    static VideoLoadServices services() {
        VideoLoadServices s = tarvelon_core::default_video_load_services();
        s.parse_mp4 = &parse_mp4;
        s.video_track_info = &track_info;
        s.parse_motion_file = &motion;
        s.import_project = &import;
        s.data_dir = &data;
        s.lens_directory = &lens;
        return s;
    }
};

class GetOrCreate : public ::testing::Test {
protected:
    void SetUp() override {
        Clip::reset();
        std::string tmpl = (fs::temp_directory_path() / "plugbase-mgr-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, which is why it gets the string's writable
        // buffer. Each test works in a directory of its own.
        dir_ = ::mkdtemp(tmpl.data());
        Clip::data_dir = dir_.string();
        video_ = (dir_ / "clip.mp4").string();
        // The content is not parsed, as parse_mp4 ignores the stream, but the file has to exist: a
        // missing one fails with a filesystem error before that.
        std::ofstream(video_) << "ftyp: bytes for the stand-in box reader";
        // A pointer to the fixture's copy, so a test can still swap a single service after SetUp,
        // as RealProjectFileLoads does with the importer.
        services_.video = &video_services_;
        services_.message_box = &Clip::box;
        params_.strings[ParamId::ProjectPath] = video_;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
        Clip::reset();
    }
    // A width and height of 0 stand for a timeline size that is not known yet.
    support::Expected<SharedManager, BaseError> get(std::uint64_t w = 0, std::uint64_t h = 0) {
        return get_or_create_manager(base_, params_, shared_, w, h, services_);
    }
    // Rebuilds the key from the current DisableStretch value, so it names a different manager once
    // a test changes that parameter. The "42" has to match the InstanceId that the fake parameters
    // answer with.
    std::string key() const { return manager_key(video_, params_.bools.at(ParamId::DisableStretch), "42"); }

    fs::path dir_;
    std::string video_;
    VideoLoadServices video_services_ = Clip::services();
    ManagerServices services_;
    BaseInstance base_;
    FakeParams params_;
    SharedManagerCache shared_;
};

TEST_F(GetOrCreate, EmptyPathCreatesNothing) {
    params_.strings[ParamId::ProjectPath] = "";
    const auto r = get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Path is empty");
    EXPECT_EQ(params_.strings[ParamId::Status], "Project not loaded");
    EXPECT_FALSE(params_.enabled.at(ParamId::Fov));
    // Adding the two sizes checks in one line that neither the shared nor the instance cache got
    // an entry.
    EXPECT_EQ(shared_.cache.size() + base_.managers.size(), 0u);
}

TEST_F(GetOrCreate, LoadsTheVideoOnceAndCachesIt) {
    support::LogCapture logs;
    // Popup index 2 selects Bilinear, checked below both in the stabilizer and in the log.
    params_.popups[ParamId::Interpolation] = 2;
    const auto first = get(1920, 1080);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const SharedManager& m = *first;

    EXPECT_EQ(params_.strings[ParamId::Status], "OK");
    EXPECT_TRUE(params_.enabled.at(ParamId::Fov));
    EXPECT_EQ(params_.labels[ParamId::OpenTarvelon], "Open in Tarvelon");
    EXPECT_EQ(params_.strings[ParamId::LoadedProject], "clip.mp4");
    // The clip's metadata says 90, and the parameter holds the opposite turn, 360 - 90 = 270.
    EXPECT_EQ(params_.f64[ParamId::InputRotation], 270.0);
    EXPECT_EQ(m->settings->value.video_rotation, 270.0);
    EXPECT_FALSE(base_.first_load);
    EXPECT_EQ(base_.video_width, 1920u);
    EXPECT_EQ(base_.video_height, 1080u);
    EXPECT_EQ(base_.frame_count, 50u);
    EXPECT_EQ(base_.fps, 25.0);
    EXPECT_TRUE(base_.has_motion_data);
    EXPECT_EQ(base_.timeline_width, 1920u);
    EXPECT_EQ(m->stabilizer->stabilizer.interpolation, tarvelon_core::stabilization::InterpolationKind::Bilinear);
    EXPECT_TRUE(m->stabilizer->stabilizer.cache_backends);
    // The first load writes the short clip's method into the popup, which is then applied.
    EXPECT_EQ(params_.popups[ParamId::IntegrationMethod], 1);
    EXPECT_EQ(m->gyro->track.integration_method, 1u);
    EXPECT_FALSE(m->gyro->track.quaternions.empty());
    ASSERT_NE(m->keyframes->value.provider, nullptr);
    // No keyframes are stored for this, so the value has to come from the provider. The first load
    // wrote the engine's default smoothness of 0.5 into the parameter as a percentage, and the
    // provider gives it back as 0.5.
    EXPECT_EQ(m->keyframes->value.keyframe_value(tarvelon_core::keyframes::KeyframeType::SmoothingParamSmoothness, 0.0),
              0.5);
    EXPECT_TRUE(shared_.cache.contains(key()));
    EXPECT_TRUE(base_.managers.contains(key()));
    // The count is taken here so that the second load below can show that it adds no further
    // write.
    EXPECT_EQ(params_.calls_of("set_f64 InputRotation").size(), 1u);
    EXPECT_THAT(logs.texts("tarvelon_plugin_base"), ::testing::Contains("new stab manager for key: " + key()));
    EXPECT_THAT(logs.texts("tarvelon_plugin_base"), ::testing::Contains("Interpolation: Bilinear"));

    // The same key finds the same manager without loading.
    logs.clear();
    const auto again = get(640, 480);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, m);
    // A load logs its new key, so an empty log shows that this call was answered from the cache.
    EXPECT_THAT(logs.texts("tarvelon_plugin_base"), IsEmpty());
    EXPECT_EQ(base_.timeline_width, 1920u) << "a known timeline size stays";

    // Another stretch setting is another key; the rotation is written on the first load only.
    params_.bools[ParamId::DisableStretch] = true;
    // DisableStretch is part of the key, so this loads a second manager beside the first.
    // first_load is already false by now, which is what holds back another InputRotation write.
    const auto other = get();
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, m);
    EXPECT_EQ(params_.calls_of("set_f64 InputRotation").size(), 1u);
    EXPECT_EQ(shared_.cache.size(), 2u);
    EXPECT_EQ(base_.managers.size(), 2u);
}

TEST_F(GetOrCreate, TimelineSizeTakenFromTheFirstKnownSize) {
    ASSERT_TRUE(get(0, 0).has_value());
    EXPECT_EQ(base_.timeline_width + base_.timeline_height, 0u);
    // This call finds the manager built by the line above, so the size is taken even when nothing
    // is loaded. The third call comes too late to change it.
    ASSERT_TRUE(get(1280, 720).has_value());
    ASSERT_TRUE(get(640, 480).has_value());
    EXPECT_EQ(base_.timeline_width, 1280u);
    EXPECT_EQ(base_.timeline_height, 720u);
}

TEST_F(GetOrCreate, ManagerEvictedFromTheSharedCacheIsRebuilt) {
    const auto first = get();
    ASSERT_TRUE(first.has_value());
    // Eight newer entries are enough to push the first manager out of the shared cache.
    for (int i = 0; i < 8; ++i) shared_.cache.insert("other" + std::to_string(i), std::make_shared<tarvelon_core::StabManager>());
    // Secures the premise: the instance still holds the old manager, and get() must nevertheless
    // build a new one.
    ASSERT_TRUE(base_.managers.contains(key()));
    const auto rebuilt = get();
    ASSERT_TRUE(rebuilt.has_value());
    // `first` keeps the old manager alive, so its address cannot be reused and unequal pointers do
    // mean a rebuilt manager.
    EXPECT_NE(*rebuilt, *first);
    // The rebuild also replaces the old entry under the same key in the instance's cache.
    EXPECT_EQ(base_.managers.lookup(key()), *rebuilt);
}

TEST_F(GetOrCreate, UnloadableVideoReportsAndRetries) {
    struct Case {
        const char* file;
        const char* logged;
    };
    // The first file exists, but its upper-case extension does not make it a project: it takes the
    // video route and is refused by format. The second does not exist and fails on opening.
    for (const Case& c : {Case{"p.TARVELON", "An error occured: UnsupportedFormat(\"p.TARVELON\")"},
                          Case{"missing.mp4", "An error occured: FilesystemError("}}) {
        support::LogCapture logs;
        const std::string path = (dir_ / c.file).string();
        if (std::string_view(c.file) == "p.TARVELON") std::ofstream(path) << "{}";
        params_.strings[ParamId::ProjectPath] = path;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Cleared before each attempt, so the text found afterwards was written by this
            // attempt and not left over from the last one.
            params_.strings[ParamId::Status] = "";
            const auto r = get();
            ASSERT_FALSE(r.has_value()) << c.file;
            EXPECT_TRUE(std::holds_alternative<CoreError>(r.error().value)) << "the engine's error keeps its kind";
            EXPECT_EQ(params_.strings[ParamId::Status], "Failed to load file info!");
        }
        const auto errors = logs.texts("tarvelon_plugin_base", support::LogLevel::Error);
        ASSERT_EQ(errors.size(), 2u) << "every call tries again";
        EXPECT_THAT(errors[0], ::testing::StartsWith(c.logged));
        EXPECT_EQ(shared_.cache.size() + base_.managers.size(), 0u);
        // Nothing reached the importer, which also shows that p.TARVELON was not treated as a
        // project.
        EXPECT_TRUE(Clip::imported.empty());
    }
}

TEST_F(GetOrCreate, UnloadableVideoFallsBackToTheEmbeddedProject) {
    // The video cannot be opened, so the load turns to the text in ProjectData. With that import
    // failing as well, the import's error is reported and nothing is cached.
    params_.strings[ParamId::ProjectPath] = (dir_ / "gone.mp4").string();
    params_.strings[ParamId::ProjectData] = "{\"embedded\":1}";
    Clip::import_fails = true;
    auto r = get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "load_gyro_data error: Invalid data");
    EXPECT_EQ(params_.strings[ParamId::Status], "Project not loaded");
    EXPECT_EQ(shared_.cache.size(), 0u);

    Clip::import_fails = false;
    r = get();
    ASSERT_TRUE(r.has_value());
    // One entry from the failed call and one from the successful one: the failure is not
    // remembered, and the text is imported afresh.
    EXPECT_THAT(Clip::imported, ElementsAre("{\"embedded\":1}", "{\"embedded\":1}"));
    EXPECT_EQ(shared_.cache.size(), 1u);
    EXPECT_EQ(params_.calls_of("set_string LoadedProject").size(), 0u) << "the video's own steps are skipped";
}

TEST_F(GetOrCreate, FailedLensProfileAndPresetShowAMessageAndGoOn) {
    params_.strings[ParamId::EmbeddedLensProfile] = "{not json";
    params_.strings[ParamId::EmbeddedPreset] = "{\"preset\":1}";
    Clip::import_fails = true;
    const auto r = get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(Clip::boxes.size(), 2u);
    EXPECT_THAT(Clip::boxes[0], ::testing::StartsWith("Failed to load lens profile: JSONError("));
    EXPECT_EQ(Clip::boxes[1], "Failed to load preset: InvalidData");
}

TEST_F(GetOrCreate, EmbedsTheExportedProjectWhenAsked) {
    // A fixed text stands in for the real export, so the test checks just that the result lands in
    // ProjectData.
    services_.export_project = [](const tarvelon_core::StabManager&) -> support::Expected<std::string, CoreError> {
        return std::string("{\"exported\":true}");
    };
    params_.bools[ParamId::IncludeProjectData] = true;
    ASSERT_TRUE(get().has_value());
    EXPECT_EQ(params_.strings[ParamId::ProjectData], "{\"exported\":true}");
}

// A failing read or write that the load depends on ends it with the host's error; nothing
// is cached and the next call tries the whole load again.
TEST_F(GetOrCreate, HostFailureEndsTheLoad) {
    for (const char* failing : {"get_bool DisableStretch", "get_bool IncludeProjectData", "set_f64 InputRotation",
                                "set_string LoadedProject", "set_f64 Fov", "get_bool ToggleOverview",
                                "get_f64 OutputHeight", "get_bool UseTarvelonsKeyframes"}) {
        // A fresh instance makes each round a first load; the InputRotation and Fov writes happen
        // on that load, so their failures would otherwise not be met.
        base_ = BaseInstance{};
        // Assigning replaces the set, so one call fails per round and the round shows that this
        // call alone ends the load.
        params_.failing = {failing};
        const auto r = get();
        ASSERT_FALSE(r.has_value()) << failing;
        EXPECT_THAT(r.error().message(), HasSubstr(" failed")) << failing;
        EXPECT_EQ(shared_.cache.size() + base_.managers.size(), 0u) << failing;
    }
    // None of these three ends the load, although all of them fail in the same call.
    params_.failing = {"get_popup Interpolation", "get_popup IntegrationMethod", "get_string EmbeddedPreset"};
    EXPECT_TRUE(get().has_value()) << "failures that are dropped";
}

class GetOrCreateProject : public GetOrCreate {
protected:
    void SetUp() override {
        // Comes first because it creates dir_ and the video that the next lines use; its
        // ProjectPath is then replaced by the project file.
        GetOrCreate::SetUp();
        project_ = (dir_ / "shot.tarvelon").string();
        std::ofstream(project_) << "project text";
        Clip::project_video = tarvelon_core::filesystem::path_to_url(video_);
        params_.strings[ParamId::ProjectPath] = project_;
    }
    std::string project_;
};

TEST_F(GetOrCreateProject, LoadsTheFileAndKeepsItsTextOnlyWhenEmbedding) {
    for (const bool embed : {false, true}) {
        // A new instance makes the second round a first load again, so the rotation and the other
        // first-load writes are tested in both.
        base_ = BaseInstance{};
        Clip::imported.clear();
        params_.bools[ParamId::IncludeProjectData] = embed;
        // Has to be empty: the text that the embedding round looks for must come from the file and
        // not from ProjectData.
        params_.strings[ParamId::ProjectData] = "";
        const auto r = get();
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_THAT(Clip::imported, ElementsAre("project text"));
        EXPECT_EQ(Clip::locations.back(), tarvelon_core::filesystem::path_to_url(project_));
        EXPECT_EQ(params_.strings[ParamId::ProjectData], embed ? "project text" : "");
        EXPECT_EQ(params_.strings[ParamId::LoadedProject], "shot.tarvelon");
        EXPECT_EQ(params_.strings[ParamId::Status], "OK");
        // The project's video is rotated: read from its metadata on the first load.
        EXPECT_EQ(params_.f64[ParamId::InputRotation], 270.0);
        EXPECT_EQ((*r)->settings->value.video_rotation, 270.0);
        // The embedding flag does not enter the key, so without clearing, the second round would
        // find the first round's manager and import nothing.
        shared_.cache.clear();
    }
}

// The embedded text is the project: the file on disk is not even opened.
TEST_F(GetOrCreateProject, EmbeddedTextWinsOverTheFile) {
    // With the file gone, a successful load can have come from the embedded text alone.
    fs::remove(project_);
    params_.bools[ParamId::IncludeProjectData] = true;
    params_.strings[ParamId::ProjectData] = "embedded text";
    // Turns off the reading of the video's rotation, so InputRotation stays unwritten even though
    // this is a first load.
    base_.read_video_rotation = false;
    const auto r = get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_THAT(Clip::imported, ElementsAre("embedded text"));
    // The text is already in the parameter, so it is not written back to it.
    EXPECT_EQ(params_.calls_of("set_string ProjectData").size(), 0u);
    EXPECT_EQ(params_.calls_of("set_f64 InputRotation").size(), 0u);
}

TEST_F(GetOrCreateProject, UnreadableOrFailingProjectIsNotLoaded) {
    fs::remove(project_);
    params_.strings[ParamId::ProjectData] = "left alone";
    auto r = get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "load_gyro_data error: Invalid data");
    EXPECT_THAT(Clip::imported, ElementsAre("")) << "an unreadable file imports as empty text";
    // The failed read must not overwrite text that the user's saved parameter still holds.
    EXPECT_EQ(params_.strings[ParamId::ProjectData], "left alone");
    EXPECT_EQ(params_.strings[ParamId::Status], "Project not loaded");
    EXPECT_EQ(shared_.cache.size(), 0u);

    std::ofstream(project_) << "bad";
    r = get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "load_gyro_data error: Invalid data");
    // A failed load leaves the flag set, so the next load that succeeds still performs the
    // first-load writes.
    EXPECT_TRUE(base_.first_load);

    // Bytes that are not UTF-8 are no text: the file counts as unreadable.
    std::ofstream(project_, std::ios::binary | std::ios::trunc) << "{\"a\": \"\xFF\"}";
    Clip::imported.clear();
    params_.strings[ParamId::ProjectData] = "left alone";
    r = get();
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(Clip::imported, ElementsAre(""));
    EXPECT_EQ(params_.strings[ParamId::ProjectData], "left alone");
}

// A project with Fov keyframes of its own: they drive Fov only while the flag prefers
// them; the other quantities follow the parameters either way.
TEST_F(GetOrCreateProject, ProjectKeyframesWinOnlyWithTheFlag) {
    std::ofstream(project_) << "keyframes";
    // Set to differ from both the keyframe (2.0) and the settings' fov (1.0), so each check shows
    // which source won.
    params_.f64[ParamId::Fov] = 1.5;
    auto r = get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(params_.bools[ParamId::UseTarvelonsKeyframes]) << "written back by the first load";
    // Reads at 500, away from the keyframe's own time, and takes the shared lock because the
    // lookup reads data guarded by it.
    const auto fov = [&](const SharedManager& m) {
        std::shared_lock lock(m->keyframes->lock);
        return m->keyframes->value.keyframe_value(tarvelon_core::keyframes::KeyframeType::Fov, 500.0);
    };
    EXPECT_EQ(fov(*r), 2.0);
    // The 1.5 from above is gone: writing back the project's values replaced it.
    EXPECT_EQ(params_.f64[ParamId::Fov], 1.0) << "the first load writes the settings' fov";

    params_.bools[ParamId::UseTarvelonsKeyframes] = false;
    params_.f64[ParamId::Fov] = 1.5;
    // A new instance id gives a new key and so a new manager. base_ is kept, so this is no first
    // load and nothing is written back over the flag and the 1.5 set just above.
    params_.strings[ParamId::InstanceId] = "43";
    r = get();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(fov(*r), 1.5);
}

// A new manager takes the most recently used loaded database instead of loading its own.
TEST_F(GetOrCreate, SharesALoadedLensDatabase) {
    const auto unloaded = std::make_shared<tarvelon_core::StabManager>();
    const auto loaded = std::make_shared<tarvelon_core::StabManager>();
    // An empty built-in set and the test's own directory let load_all mark the database as loaded
    // without real lens profiles.
    loaded->lens_db->value.set_builtin_set({});
    loaded->lens_db->value.load_all(dir_);
    ASSERT_TRUE(loaded->lens_db->value.loaded());
    // The unloaded manager goes in last and is therefore the more recently used one, so the search
    // has to pass over it to find the loaded database.
    shared_.cache.insert("loaded", loaded);
    shared_.cache.insert("unloaded", unloaded);
    const auto r = get();
    ASSERT_TRUE(r.has_value());
    // Compares pointers: the database is shared between the two managers, not copied.
    EXPECT_EQ((*r)->lens_db, loaded->lens_db);
}

// A tiny project written by the engine's writer from a manager with a few hundred IMU
// samples, a lens profile and settings, read back by the engine's importer.
TEST_F(GetOrCreateProject, RealProjectFileLoads) {
    tarvelon_core::StabManager source;
    {
        auto& s = source.settings->value;
        s.fps = 25.0;
        s.num_frames = 50;
        s.duration_ms = 2000.0;
        s.video_size = {1920, 1080};
        s.output_size = {1920, 1080};
        // These settings differ from the defaults of 1.0, 130 and no rotation, so finding them in
        // the parameters below shows that they travelled through the file.
        s.fov = 1.25;
        s.max_zoom = 120.0;
        s.additional_rotation = {2.0, 3.0, 0.0};
    }
    {
        tarvelon_core::gyro_source::GyroFileData d;
        for (int i = 0; i < 300; ++i) {
            d.raw_imu.push_back({i * 10.0, motion_meta::Vec3{0.1 * (i % 5), 0.2, -0.1}, motion_meta::Vec3{0, 0, 9.81}, {}});
        }
        auto& track = source.gyro->track;
        track.duration_ms = 2000.0;
        tarvelon_core::gyro_source::apply_file_data(track, std::move(d));
    }
    source.lens->value.camera_brand = "Tarvelon";
    source.lens->value.camera_model = "Test camera";
    source.lens->value.lens_model = "Wide";
    source.input_file->value.video_url = tarvelon_core::filesystem::path_to_url(video_);
    const auto text = tarvelon_core::project::export_project(source);
    ASSERT_TRUE(text.has_value());
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before get() reads it.
    std::ofstream(project_, std::ios::trunc) << *text;

    video_services_.import_project = tarvelon_core::default_video_load_services().import_project;
    params_.bools[ParamId::IncludeProjectData] = true;
    const auto r = get(1920, 1080);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(params_.strings[ParamId::Status], "OK");
    // The text is kept exactly as it was read, not exported again from the loaded manager.
    EXPECT_EQ(params_.strings[ParamId::ProjectData], *text);
    EXPECT_EQ(params_.strings[ParamId::LoadedProject], "shot.tarvelon");
    EXPECT_EQ(params_.f64[ParamId::Fov], 1.25);
    EXPECT_EQ(params_.f64[ParamId::ZoomLimit], 120.0);
    EXPECT_EQ(params_.f64[ParamId::AdditionalYaw], 2.0);
    EXPECT_EQ(params_.f64[ParamId::AdditionalPitch], 3.0);
    EXPECT_EQ(params_.f64[ParamId::InputRotation], 270.0);
    EXPECT_EQ(params_.strings[ParamId::LoadedLens], source.lens->value.get_display_name());
    EXPECT_TRUE(base_.has_motion_data);
    EXPECT_EQ(base_.frame_count, 50u);
    EXPECT_EQ(base_.fps, 25.0);
    EXPECT_FALSE((*r)->gyro->track.quaternions.empty());
}

TEST_F(GetOrCreate, FileAccessHooksInstalledByTheFirstBuild) {
    ASSERT_TRUE(get().has_value());
    // The hooks can be installed once per process, so a refusal here shows that building a manager
    // did it, whichever test ran first.
    EXPECT_FALSE(tarvelon_core::filesystem::install_motion_meta_hooks().has_value()) << "already installed";
}

TEST(NewStabManager, StartsFromTheEngineDefaults) {
    // Calls new_stab_manager directly, without get(), so none of the parameters or files have
    // touched these values yet.
    const SharedManager m = new_stab_manager();
    const auto& s = m->settings->value;
    EXPECT_EQ(s.max_zoom, 130.0);
    EXPECT_EQ(s.max_zoom_iterations, 5u);
    EXPECT_EQ(s.fov, 1.0);
    EXPECT_EQ(s.lens_correction_amount, 1.0);
    EXPECT_EQ(s.video_speed, 1.0);
    EXPECT_EQ(s.num_frames, 0u);
    EXPECT_EQ(s.fps, 0.0);
    const auto& set = m->smoothing->set;
    ASSERT_EQ(set.methods.size(), 4u);
    EXPECT_EQ(set.current_index, 1u);
    for (const char* p : {"smoothness", "smoothness_pitch", "smoothness_yaw", "smoothness_roll"}) {
        EXPECT_EQ(set.current().get_parameter(p), 0.5) << p;
    }
    EXPECT_EQ(set.current().get_parameter("max_smoothness"), 1.0);
    EXPECT_EQ(set.methods[2]->get_parameter("time_constant"), 0.25);
    EXPECT_FALSE(set.horizon_lock_enabled);
    EXPECT_EQ(set.horizon_lock_amount, 100.0);
    // Creation alone does not load the lens database, which leaves room for taking over one that
    // another manager has already loaded.
    EXPECT_FALSE(m->lens_db->value.loaded());
    EXPECT_TRUE(m->keyframes->value.keyframes.empty());
    // The provider is attached during get_or_create_manager; the loading test above expects it to
    // be set by then.
    EXPECT_EQ(m->keyframes->value.provider, nullptr);
}

}  // namespace
}  // namespace tarvelon_plugin_base
