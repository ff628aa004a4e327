/*
 * Exercises the loading of lens profiles, videos and motion data into a StabManager. The lens
 * tests pass JSON text, a location or a database key to load_lens_profile and look at the profile
 * left in the manager. The video tests run load_video or load_motion_data with Stand's functions
 * in place of the motion parser, the project import and the two folder lookups, so no real clip is
 * needed. Stand keeps its answers and records in static members, which the LoadVideo fixture
 * resets around each test. Several results are observed through captured log lines, so the wording
 * of those messages matters here.
 */
#include "src/core/manager/loading.h"

#include "src/core/tests/filesystem/fs_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvelon_core {
namespace {

using filesystem::testing::TempDir;
using filesystem::testing::write_file;
using gyro_source::GyroFileData;
using support::LogLevel;
using support::json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTarget = "tarvelon_core";

// A profile that passes the loader's check.
LensProfile calibrated(std::uint64_t w, std::uint64_t h, std::string identifier = "base", double fps = 30.0) {
    LensProfile p;
    p.name = "Test lens";
    p.calib_dimension = {w, h};
    p.orig_dimension = {w, h};
    p.fps = fps;
    p.identifier = std::move(identifier);
    // Part of what the loader checks: a profile with this cleared is reported as InvalidData.
    p.calibrator_version = "1.6.0";
    // The principal point sits at the centre of the frame, so a swap of the sides shows in the
    // matrix as well as in the dimensions.
    p.fisheye_params.camera_matrix = {{1000.0, 0.0, w / 2.0}, {0.0, 1000.0, h / 2.0}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {0.01, 0.0, 0.0, 0.0};
    return p;
}

// The text form of a profile, which load_lens_profile accepts directly in place of a location.
std::string json_of(const LensProfile& p) { return p.serialize().value().dump(); }

// Writes the settings directly, for tests that need a video's size and rate without loading one.
// Call it before the lens is loaded, because the profile is fitted to these values during that
// load.
void set_video(StabManager& m, std::uint64_t w, std::uint64_t h, double fps) {
    m.settings->value.video_size = {w, h};
    m.settings->value.fps = fps;
}

void set_camera(StabManager& m, std::string identifier) {
    CameraIdentifier id;
    id.identifier = std::move(identifier);
    m.camera_id->value = id;
}

// ---- lens profiles ----

struct SwapCase {
    const char* name;
    std::uint64_t pw, ph, vw, vh;
    bool swapped;
};

class LensSwap : public ::testing::TestWithParam<SwapCase> {};

// The sides are exchanged when profile and video lie in opposite orientations. The sizes need not
// agree: 3840x2160 becomes 2160x3840 for a 1080x1920 video. A square video has no orientation to
// match, and a mere difference in aspect, such as 4:3 against 16:9, is no reason to swap.
TEST_P(LensSwap, ToTheVideoAspect) {
    const auto& c = GetParam();
    StabManager m;
    set_video(m, c.vw, c.vh, 30.0);
    support::LogCapture logs;
    ASSERT_TRUE(load_lens_profile(m, json_of(calibrated(c.pw, c.ph))).has_value());
    const Dimensions want = c.swapped ? Dimensions{c.ph, c.pw} : Dimensions{c.pw, c.ph};
    EXPECT_EQ(m.lens->value.calib_dimension, want);
    if (c.swapped) {
        EXPECT_THAT(logs.texts(kTarget, LogLevel::Info),
                    ElementsAre(fmt::format("Lens profile swapped from {}x{} to {}x{} to match the video aspect", c.pw,
                                            c.ph, c.ph, c.pw)));
        // The optical centre moves with the sides: for 1920x1080 the x centre goes from 960 to
        // 540.
        EXPECT_EQ(m.lens->value.fisheye_params.camera_matrix[0][2], c.ph / 2.0);
    } else {
        EXPECT_THAT(logs.texts(kTarget, LogLevel::Info), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loading, LensSwap,
    ::testing::Values(SwapCase{"portrait_video", 1920, 1080, 1080, 1920, true},
                      SwapCase{"other_aspect", 4000, 3000, 1920, 1080, false},
                      SwapCase{"square_video", 1920, 1080, 1080, 1080, false},
                      SwapCase{"same_orientation", 1920, 1080, 3840, 2160, false},
                      SwapCase{"portrait_4k", 3840, 2160, 1080, 1920, true}),
    [](const auto& i) { return std::string(i.param.name); });

// A 1920x1080 profile at 30 fps with four compatible settings.
LensProfile with_settings() {
    LensProfile p = calibrated(1920, 1080);
    // "a" and "b" differ only in rate, "c" has the aspect and rate of "b" at a smaller size, and
    // "d" repeats the profile's own size and rate. Each step of the choice therefore has more than
    // one candidate, and the order of the list shows in the result.
    p.compatible_settings = {Value{{"width", 3840}, {"height", 2160}, {"fps", 30}, {"identifier", "a"}},
                             Value{{"width", 3840}, {"height", 2160}, {"fps", 60}, {"identifier", "b"}},
                             Value{{"width", 1280}, {"height", 720}, {"fps", 60}, {"identifier", "c"}},
                             Value{{"width", 1920}, {"height", 1080}, {"fps", 30}, {"identifier", "d"}}};
    return p;
}

struct CompatibleCase {
    const char* name;
    std::uint64_t vw, vh;
    double fps;
    const char* camera;  // none: no camera identifier
    const char* chosen;
};

class CompatibleSettings : public ::testing::TestWithParam<CompatibleCase> {};

// A camera identifier that names an entry decides first, even against size and rate: "b" is taken
// for a 1920x1080 video at 30 fps. Otherwise size with rate beats size alone, and a match of
// aspect with rate beats aspect alone. Within a step the earlier entry wins, and if nothing fits
// the profile itself stays.
TEST_P(CompatibleSettings, BestEntryForTheVideo) {
    const auto& c = GetParam();
    StabManager m;
    set_video(m, c.vw, c.vh, c.fps);
    // A null camera leaves camera_id without a value, which is a different case from an identifier
    // that is present but empty. Both end up being matched by the video.
    if (c.camera) set_camera(m, c.camera);
    ASSERT_TRUE(load_lens_profile(m, json_of(with_settings())).has_value());
    EXPECT_EQ(m.lens->value.identifier, c.chosen);
    // The profile itself keeps its list; a chosen copy has none.
    EXPECT_EQ(m.lens->value.is_copy, std::string(c.chosen) != "base");
}

INSTANTIATE_TEST_SUITE_P(
    Loading, CompatibleSettings,
    ::testing::Values(CompatibleCase{"camera_entry", 1920, 1080, 30.0, "b", "b"},
                      CompatibleCase{"camera_is_the_profile", 3840, 2160, 60.0, "base", "base"},
                      CompatibleCase{"unknown_camera", 3840, 2160, 60.0, "zzz", "b"},
                      CompatibleCase{"empty_camera", 3840, 2160, 60.0, "", "b"},
                      CompatibleCase{"size_and_rate", 3840, 2160, 60.0, nullptr, "b"},
                      // The profile is the first entry, ahead of "d" that fits the same way.
                      CompatibleCase{"profile_wins_its_step", 1920, 1080, 30.0, nullptr, "base"},
                      CompatibleCase{"aspect_and_rate", 2560, 1440, 60.0, nullptr, "b"},
                      CompatibleCase{"size_only", 3840, 2160, 25.0, nullptr, "a"},
                      CompatibleCase{"small_size_only", 1280, 720, 24.0, nullptr, "c"},
                      CompatibleCase{"aspect_only", 960, 540, 24.0, nullptr, "base"},
                      CompatibleCase{"nothing_fits", 1000, 1000, 24.0, nullptr, "base"}),
    [](const auto& i) { return std::string(i.param.name); });

// Every location read_to_string was asked for, and every path path_to_url was given.
struct FileAccess {
    std::vector<std::string> reads;
    std::vector<std::string> converted;
};

FileAccess file_access(const support::LogCapture& logs) {
    FileAccess out;
    for (const auto& t : logs.texts("tarvelon_core::filesystem", LogLevel::Debug)) {
        // 22 is the length of the prefix, so what remains is the location alone.
        if (t.starts_with("read_to_string | url: ")) out.reads.push_back(t.substr(22));
        // Takes what lies between the 20-character prefix and the first arrow, which leaves out
        // the resulting URL.
        if (t.starts_with("path_to_url | path: ")) out.converted.push_back(t.substr(20, t.find(" -> ") - 20));
    }
    return out;
}

struct LocationCase {
    const char* name;
    std::string text;
    std::vector<std::string> converted;
    std::vector<std::string> reads;
};

class LensLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LensLocation, PathsBecomeFileUrls) {
    const auto& c = GetParam();
    StabManager m;
    support::LogCapture logs;
    (void)load_lens_profile(m, c.text);
    // The result of the load is of no interest here, as these locations lead to no usable profile.
    // What counts is which texts were converted and what was then read.
    const FileAccess seen = file_access(logs);
    EXPECT_EQ(seen.converted, c.converted);
    EXPECT_EQ(seen.reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Loading, LensLocation,
    ::testing::Values(
        LocationCase{"unix_path", "/no/such/lens.json", {"/no/such/lens.json"}, {"file:///no/such/lens.json"}},
        // Converted, though this platform has no file URL for a drive path.
        LocationCase{"drive_path", "C:\\lens.json", {"C:\\lens.json"}, {""}},
        LocationCase{"backslash_path", "\\\\share\\lens.json", {"\\\\share\\lens.json"}, {""}},
        LocationCase{"drive_alone", "C:", {}, {"C:"}},
        LocationCase{"url", "file:///no/such/lens.json", {}, {"file:///no/such/lens.json"}},
        LocationCase{"url_shaped_drive", "C://x", {}, {"C://x"}},
        LocationCase{"json_text", "{\"name\": 5}", {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LensProfileLoading, FromAFile) {
    TempDir dir;
    StabManager m;
    set_video(m, 1920, 1080, 30.0);
    write_file(dir.file("lens.json"), json_of(calibrated(1920, 1080, "from-file")));
    // A plain path is passed here, not a URL, so the conversion is part of what is tested.
    ASSERT_TRUE(load_lens_profile(m, dir.file("lens.json")).has_value());
    EXPECT_EQ(m.lens->value.identifier, "from-file");
    // A profile read from a file is marked official, whereas the entry taken from the database in
    // DatabaseKeyTouchesNoFile is not.
    EXPECT_TRUE(m.lens->value.official);
}

TEST(LensProfileLoading, ProfileWithoutCalibrationStaysInstalled) {
    TempDir dir;
    LensProfile p = calibrated(1920, 1080, "user-profile");
    p.calibrator_version.clear();
    write_file(dir.file("user.json"), json_of(p));
    StabManager m;
    auto r = load_lens_profile(m, dir.url("user.json"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CoreError(CoreError::InvalidData{}));
    // The check runs after the profile is installed, so an InvalidData error does not mean the old
    // lens is still in place. Text that cannot be read or parsed behaves differently, as
    // FailuresKeepTheProfile shows.
    EXPECT_EQ(m.lens->value.identifier, "user-profile");
    EXPECT_TRUE(m.lens->value.official);

    // Each missing part of the calibration fails the check.
    for (int fault = 0; fault < 3; ++fault) {
        // A fresh valid profile each round, so that exactly one part is missing: the matrix, the
        // width or the height.
        LensProfile q = calibrated(1920, 1080);
        if (fault == 0) q.fisheye_params.camera_matrix.clear();
        if (fault == 1) q.calib_dimension.w = 0;
        if (fault == 2) q.calib_dimension.h = 0;
        auto e = load_lens_profile(m, json_of(q));
        ASSERT_FALSE(e.has_value()) << fault;
        EXPECT_EQ(e.error(), CoreError(CoreError::InvalidData{})) << fault;
    }
}

TEST(LensProfileLoading, FailuresKeepTheProfile) {
    TempDir dir;
    StabManager m;
    set_video(m, 1920, 1080, 30.0);
    m.lens->value = calibrated(1920, 1080, "kept");

    // Cut-off text that starts like an object is still treated as JSON, so the error is a parse
    // error and not a missing file.
    auto json = load_lens_profile(m, "{\"calib_dimension\": 7");
    ASSERT_FALSE(json.has_value());
    EXPECT_NE(json.error().get_if<CoreError::JSONError>(), nullptr);

    auto missing = load_lens_profile(m, dir.file("missing.json"));
    ASSERT_FALSE(missing.has_value());
    const auto* fs = missing.error().get_if<CoreError::FilesystemError>();
    ASSERT_NE(fs, nullptr);
    EXPECT_NE(fs->error.get_if<FsError::IOError>(), nullptr);

    // The byte E9 opens a three-byte sequence in UTF-8, and the quote that follows cannot continue
    // it. The file is readable, so the error has to be the one for encoding and not for input.
    write_file(dir.file("latin1.json"), "{\"name\": \"caf\xe9\"}");
    auto latin1 = load_lens_profile(m, dir.file("latin1.json"));
    ASSERT_FALSE(latin1.has_value());
    const auto* utf8 = latin1.error().get_if<CoreError::FilesystemError>();
    ASSERT_NE(utf8, nullptr);
    EXPECT_NE(utf8->error.get_if<FsError::Utf8Error>(), nullptr);

    // Here the reading succeeds and the contents fail to parse, which gives the same kind of error
    // as broken text passed directly.
    write_file(dir.file("bad.json"), "[1, 2");
    auto bad = load_lens_profile(m, dir.file("bad.json"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().get_if<CoreError::JSONError>(), nullptr);

    // Checked once after all four failures, since none of them may replace the profile.
    EXPECT_EQ(m.lens->value.identifier, "kept");
}

// Fitting to the video runs on whatever profile the manager holds, even when the new one could not
// be parsed. The old landscape profile is therefore turned to 1080x1920 by a load that reports an
// error.
TEST(LensProfileLoading, FailedLoadIsStillFitted) {
    StabManager m;
    set_video(m, 1080, 1920, 30.0);
    m.lens->value = calibrated(1920, 1080, "kept");
    ASSERT_FALSE(load_lens_profile(m, "{").has_value());
    EXPECT_EQ(m.lens->value.calib_dimension, (Dimensions{1080, 1920}));
}

TEST(LensProfileLoading, DatabaseKeyTouchesNoFile) {
    StabManager m;
    set_video(m, 1920, 1080, 30.0);
    LensProfile entry = calibrated(1920, 1080, "sony-a7s3-24mm");
    entry.calibrator_version.clear();  // the database entry is not checked
    // Adding the entry is enough for the lookup; load_all is not called here.
    m.lens_db->value.add_profile(entry.serialize().value(), "/db/sony.json");
    support::LogCapture logs;
    ASSERT_TRUE(load_lens_profile(m, "sony-a7s3-24mm").has_value());
    EXPECT_EQ(m.lens->value.identifier, "sony-a7s3-24mm");
    EXPECT_FALSE(m.lens->value.official);
    // The identifier is looked up before the text is tried as a location. If that order were
    // reversed, a read attempt would show in this log.
    EXPECT_THAT(logs.texts("tarvelon_core::filesystem"), IsEmpty());
}

// ---- loading a video ----

// The stand-ins' answers and what they were given.
struct Stand {
    static inline std::optional<GyroFileData> motion;  // none: the motion file fails
    static inline bool cancel_while_parsing = false;
    static inline int parse_calls = 0;
    static inline std::uint64_t parse_width = 0, parse_height = 0;
    static inline double parse_fps = 0.0;
    static inline std::vector<std::string> imported;
    static inline bool import_fails = false;
    static inline bool import_is_preset = true;
    static inline std::string data_dir, lens_dir;

    // The members are static and outlive a test, so the fixture calls this both before and after
    // each one. A member added above needs a line here too, or its value leaks into the next test.
    static void reset() {
        motion.reset();
        cancel_while_parsing = false;
        parse_calls = 0;
        parse_width = parse_height = 0;
        parse_fps = 0.0;
        imported.clear();
        import_fails = false;
        import_is_preset = true;
        data_dir.clear();
        lens_dir.clear();
    }

    static support::Expected<GyroFileData, CoreError> parse(std::string_view, const gyro_source::FileLoadOptions&,
                                                            std::uint64_t w, std::uint64_t h, double fps,
                                                            ProgressState& progress, CancelFlag cancel) {
        ++parse_calls;
        parse_width = w;
        parse_height = h;
        parse_fps = fps;
        throttle_progress(progress, 0.5);
        // The flag is raised and the data is still returned, so the loader sees a successful parse
        // that was cancelled meanwhile.
        if (cancel_while_parsing) cancel->store(true);
        if (!motion) return support::unexpected(CoreError(CoreError::InvalidData{}));
        return *motion;
    }
    static support::Expected<Value, CoreError> import(const StabManager&, std::span<const std::uint8_t>,
                                                      std::string_view path, CancelFlag, bool& is_preset) {
        // Recorded before the failure is decided, so a failed import is listed as well.
        imported.emplace_back(path);
        if (import_fails) return support::unexpected(CoreError(CoreError::Unknown{}));
        // An output argument that is written on success alone; after a failure the caller's value
        // stands.
        is_preset = import_is_preset;
        return Value::object();
    }
    static std::string data() { return data_dir; }
    static std::string lens() { return lens_dir; }

    static VideoLoadServices services() {
        // Starts from the real services and replaces four of them. Anything else, such as the
        // reading of clip metadata, stays real, and MetadataReadFailureChangesNothing relies on
        // that.
        VideoLoadServices s = default_video_load_services();
        s.parse_motion_file = &parse;
        s.import_project = &import;
        s.data_dir = &data;
        s.lens_directory = &lens;
        return s;
    }
};

class LoadVideo : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the two folders are set, because reset() clears them.
        Stand::reset();
        Stand::data_dir = data_.path();
        Stand::lens_dir = lens_.path();
        services_ = Stand::services();
        // No built-in set: the database holds only what a test gives it.
        manager_.lens_db->value.set_builtin_set({});
    }
    void TearDown() override { Stand::reset(); }

    support::Expected<VideoMetadata, CoreError> load(VideoMetadata md) {
        return load_video(manager_, "file:///clips/clip.mp4", md, services_);
    }
    // Loads the database now from `profiles` (none: an empty one).
    void database(std::initializer_list<LensProfile> profiles) {
        for (const LensProfile& p : profiles) manager_.lens_db->value.add_profile(p.serialize().value(), p.identifier);
        // Marks the database as loaded, so a later load_video does not load it again. Entries
        // added beforehand survive this call.
        manager_.lens_db->value.load_all(data_.path());
    }
    const gyro_source::GyroTrack& track() const { return manager_.gyro->track; }
    const GyroFileData& file() const { return manager_.gyro->track.file_data->data; }
    const stabilization::StabilizationSettings& settings() const { return manager_.settings->value; }

    TempDir data_, lens_;
    VideoLoadServices services_{};
    StabManager manager_;
};

const VideoMetadata kHd{1920, 1080, 29.97, 10.01, 0};

// 29.97 fps over 10.01 s is 299.9997 frames, which counts as 300. The output size starts out equal
// to the video size.
TEST_F(LoadVideo, Timing) {
    auto r = load(kHd);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, kHd);
    EXPECT_EQ(settings().num_frames, 300u);
    EXPECT_EQ(settings().duration_ms, 10010.0);
    EXPECT_EQ(settings().fps, 29.97);
    EXPECT_EQ(settings().video_size, (std::array<std::uint64_t, 2>{1920, 1080}));
    EXPECT_EQ(settings().output_size, (std::array<std::uint64_t, 2>{1920, 1080}));
    EXPECT_EQ(track().integration_method, 2u);
    // The motion reader sees the video's size and rate.
    EXPECT_EQ(Stand::parse_width, 1920u);
    EXPECT_EQ(Stand::parse_fps, 29.97);

    // The integration method depends on the length of the clip: 2 at 10.01 s and 1 at 9.99 s. A
    // new manager makes sure the 1 does not depend on the load before it.
    StabManager short_clip;
    VideoMetadata md = kHd;
    md.duration_s = 9.99;
    ASSERT_TRUE(load_video(short_clip, "file:///clips/clip.mp4", md, services_).has_value());
    EXPECT_EQ(short_clip.gyro->track.integration_method, 1u);
}

// The frame count is rate times duration rounded up, apart from an excess small enough to be
// rounding noise. 25 fps over 10.00001 s is 250.00025 and gives 251. A product too large for 64
// bits is held at the maximum, as in the case with 1e300.
TEST_F(LoadVideo, FrameCount) {
    struct Case {
        double fps, duration_s;
        std::uint64_t frames;
    };
    // 10.5105 s at 30000/1001 (the rate as the sample table gives it) multiplies to
    // 315.00000000000006: that is 315 frames, not 316; a true fraction still rounds up.
    for (const Case c : {Case{29.970029970029973, 10.5105, 315}, Case{29.97, 10.01, 300}, Case{25.0, 10.0, 250},
                         Case{25.0, 10.00001, 251}, Case{30.0, 1e300, std::numeric_limits<std::uint64_t>::max()}}) {
        StabManager m;
        ASSERT_TRUE(load_video(m, "file:///clips/clip.mp4", VideoMetadata{1920, 1080, c.fps, c.duration_s, 0},
                               services_)
                        .has_value());
        EXPECT_EQ(m.settings->value.num_frames, c.frames) << c.fps << " fps, " << c.duration_s << " s";
    }
}

TEST_F(LoadVideo, LogsTheMetadata) {
    support::LogCapture logs;
    ASSERT_TRUE(load(VideoMetadata{1920, 1080, 25.0, 10.0, 0}).has_value());
    const auto infos = logs.texts(kTarget, LogLevel::Info);
    ASSERT_FALSE(infos.empty());
    // The line has to be the first at this level, ahead of whatever the rest of the load reports.
    // Real numbers keep their fraction, so 25 fps reads 25.0.
    EXPECT_EQ(infos.front(),
              "Loading video file: VideoMetadata { width: 1920, height: 1080, fps: 25.0, duration_s: 10.0, rotation: 0 }");
}

TEST_F(LoadVideo, UnusableMetadataLoadsNothing) {
    // Values unlike those of a fresh manager, so that a load which went on to reset or overwrite
    // them would be noticed.
    manager_.settings->value.fps = 24.0;
    manager_.keyframes->value.fps_scale = 2.0;
    const auto before = settings();
    // Each entry has a single unusable value: zero rate, zero width, zero height, negative
    // duration, and a rate that is not a number. The load returns the metadata unchanged and
    // reports no error, so success alone does not tell a caller that a video was loaded.
    for (VideoMetadata md : {VideoMetadata{1920, 1080, 0.0, 10.0, 0}, VideoMetadata{0, 1080, 30.0, 10.0, 0},
                             VideoMetadata{1920, 0, 30.0, 10.0, 0}, VideoMetadata{1920, 1080, 30.0, -1.0, 0},
                             VideoMetadata{1920, 1080, std::nan(""), 10.0, 0}}) {
        auto r = load(md);
        ASSERT_TRUE(r.has_value());
        // Compared as text because NaN is unequal to itself, and a direct comparison would fail
        // for the last entry.
        EXPECT_EQ(debug_text(*r), debug_text(md));
    }
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(manager_.keyframes->value.fps_scale, 2.0);
    EXPECT_EQ(Stand::parse_calls, 0);
}

TEST_F(LoadVideo, MetadataReadFailureChangesNothing) {
    const auto before = settings();
    // Without metadata the default reader is asked, and it refuses this format by its name. The
    // error carries the file name without the folders, and the motion parser is not reached.
    auto r = load_video(manager_, "file:///clips/clip.avi", std::nullopt, services_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CoreError(CoreError::UnsupportedFormat{"clip.avi"}));
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(Stand::parse_calls, 0);
}

TEST_F(LoadVideo, WithoutMotionDataStillLoads) {
    support::LogCapture logs;
    // Left over from an earlier clip: it has to go even though the new file brings no motion, or
    // the new video would be stabilized with the old one's movement.
    manager_.gyro->track.quaternions[0] = Eigen::Quaterniond::Identity();
    auto r = load(kHd);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(settings().num_frames, 300u);
    EXPECT_TRUE(track().quaternions.empty());
    // The track names the new file although parsing it failed. The failure is a warning in the log
    // and not an error of the load.
    EXPECT_EQ(track().file_url, "file:///clips/clip.mp4");
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn), ElementsAre("Motion data not loaded: InvalidData"));
}

TEST_F(LoadVideo, ReadoutTimeFromTheFile) {
    struct Case {
        const char* source;
        double want;
    };
    // For "GoPro HERO9 Black" the file's readout time is not taken, though its direction is. The
    // match needs the space after the word: "GoProHERO9" is treated like any other source and gets
    // its 8.5.
    for (const Case& c : {Case{"GoPro HERO9 Black", 0.0}, Case{"GoProHERO9", 8.5}, Case{"Sony a7s III", 8.5}}) {
        GyroFileData data;
        data.detected_source = c.source;
        data.frame_readout_time = 8.5;
        data.frame_readout_direction = ReadoutDirection::LeftToRight;
        Stand::motion = data;
        ASSERT_TRUE(load(kHd).has_value());
        EXPECT_EQ(settings().frame_readout_time, c.want) << c.source;
        EXPECT_EQ(settings().frame_readout_direction, ReadoutDirection::LeftToRight) << c.source;
        EXPECT_EQ(file().detected_source, c.source);
    }
}

// A file recorded at 120 fps and played at 30 gives a scale of 4, and the track's duration shrinks
// from 10000 to 2500 ms to match real time. At 30.5 against 30 the rates are too close: no scale
// is set and the duration stays.
TEST_F(LoadVideo, FrameRateScale) {
    GyroFileData data;
    data.frame_rate = 120.0;
    Stand::motion = data;
    ASSERT_TRUE(load(VideoMetadata{1920, 1080, 30.0, 10.0, 0}).has_value());
    EXPECT_EQ(settings().fps_scale, 4.0);
    EXPECT_EQ(track().duration_ms, 2500.0);

    StabManager other;
    data.frame_rate = 30.5;
    Stand::motion = data;
    ASSERT_TRUE(
        load_video(other, "file:///clips/clip.mp4", VideoMetadata{1920, 1080, 30.0, 10.0, 0}, services_).has_value());
    EXPECT_FALSE(other.settings->value.fps_scale.has_value());
    EXPECT_EQ(other.gyro->track.duration_ms, 10000.0);
}

struct RotationCase {
    const char* name;
    const char* source;
    // A JSON value and not an int, because the number's type matters: the integer 90 is acted on
    // and the real 90.0 is not.
    Value rotation;
    ReadoutDirection direction;
    const char* orientation;
    bool logged;
};

class BlackmagicRotation : public LoadVideo, public ::testing::WithParamInterface<RotationCase> {};

// For a quarter turn the readout runs along the other side of the picture, so 90 turns TopToBottom
// into RightToLeft and 270 into LeftToRight, and the orientation letters change with it. Angles
// such as 45 or -90 leave both as they were, and so does a source that is not "Blackmagic"
// followed by a model.
TEST_P(BlackmagicRotation, ReadoutAlongTheRotatedSide) {
    const auto& c = GetParam();
    GyroFileData data;
    data.detected_source = c.source;
    data.imu_orientation = "XYZ";
    data.frame_readout_direction = ReadoutDirection::TopToBottom;
    data.additional_data = Value{{"rotation", c.rotation}};
    Stand::motion = data;
    support::LogCapture logs;
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_EQ(settings().frame_readout_direction, c.direction);
    EXPECT_EQ(file().imu_orientation, c.orientation);
    // The orientation is held twice, in the file data and in the track's transforms, and the two
    // must agree.
    EXPECT_EQ(track().imu_transforms.imu_orientation, c.orientation);
    const auto infos = logs.texts(kTarget, LogLevel::Info);
    // Counted among the other lines at this level, since the load also reports its metadata there.
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Using horizontal rolling shutter correction"), c.logged ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Loading, BlackmagicRotation,
    ::testing::Values(
        RotationCase{"r90", "Blackmagic Pocket 6K", 90, ReadoutDirection::RightToLeft, "xYz", true},
        RotationCase{"r270", "Blackmagic Pocket 6K", 270, ReadoutDirection::LeftToRight, "Xyz", true},
        RotationCase{"r180", "Blackmagic Pocket 6K", 180, ReadoutDirection::BottomToTop, "YXz", false},
        RotationCase{"r45", "Blackmagic Pocket 6K", 45, ReadoutDirection::TopToBottom, "XYZ", false},
        RotationCase{"real", "Blackmagic Pocket 6K", 90.0, ReadoutDirection::TopToBottom, "XYZ", false},
        RotationCase{"negative", "Blackmagic Pocket 6K", -90, ReadoutDirection::TopToBottom, "XYZ", false},
        RotationCase{"word_alone", "Blackmagic", 90, ReadoutDirection::TopToBottom, "XYZ", false},
        RotationCase{"other_camera", "Sony", 90, ReadoutDirection::TopToBottom, "XYZ", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(LoadVideo, SecondaryMotionFile) {
    // No motion is set yet, so this load merely provides a video with its size and duration for
    // the motion file to be attached to.
    ASSERT_TRUE(load(VideoMetadata{1920, 1080, 30.0, 10.0, 0}).has_value());
    // The lens and the readout time are set after the load, so that what is checked below can come
    // from here alone.
    manager_.lens->value = calibrated(1920, 1080, "kept");
    manager_.settings->value.frame_readout_time = 12.0;

    GyroFileData data;
    data.per_frame_time_offsets.assign(250, 1.5);
    data.lens_profile = calibrated(1920, 1080, "from-file").serialize().value();
    data.frame_rate = 120.0;
    data.frame_readout_time = 3.0;
    data.raw_imu = {{0.0, motion_meta::Vec3{0, 0, 0}, std::nullopt, std::nullopt},
                    {10000.0, motion_meta::Vec3{0, 0, 0}, std::nullopt, std::nullopt}};
    Stand::motion = data;
    support::LogCapture logs;
    // The false says that the file is not the main video. Such a file contributes its samples and
    // its URL; its lens profile, readout time, frame rate and per-frame offsets describe another
    // recording and must not reach the settings.
    ASSERT_TRUE(load_motion_data(manager_, "file:///clips/log.csv", false, {}, std::make_shared<std::atomic<bool>>(false),
                                 services_)
                    .has_value());
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Info), ElementsAre("Not a main video, clearing 250 per-frame offsets"));
    EXPECT_EQ(manager_.lens->value.identifier, "kept");
    EXPECT_EQ(settings().frame_readout_time, 12.0);
    EXPECT_FALSE(settings().fps_scale.has_value());
    EXPECT_TRUE(file().per_frame_time_offsets.empty());
    EXPECT_EQ(file().raw_imu.size(), 2u);
    EXPECT_EQ(track().file_url, "file:///clips/log.csv");
}

TEST_F(LoadVideo, LensProfileFromTheFile) {
    // A whole profile: loaded into the manager's, with the file's path.
    GyroFileData data;
    // The file can carry an object, which is a whole profile, or a string, which is a key into the
    // database. Both forms are tried here.
    data.lens_profile = calibrated(1920, 1080, "embedded").serialize().value();
    Stand::motion = data;
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_EQ(manager_.lens->value.identifier, "embedded");
    // The profile came out of the clip, so its path is that of the clip, without the URL scheme.
    EXPECT_EQ(manager_.lens->value.path_to_file, "/clips/clip.mp4");
    // Not loaded for a whole profile.
    EXPECT_FALSE(manager_.lens_db->value.loaded());

    // A database key, found through the paths too.
    LoadVideo::database({calibrated(1920, 1080, "gopro-wide")});
    data.lens_profile = Value("gopro-wide");
    Stand::motion = data;
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_EQ(manager_.lens->value.identifier, "gopro-wide");
}

TEST_F(LoadVideo, DatabaseProfileOfTheCamera) {
    LensProfile entry = calibrated(1920, 1080, "hero11black-wide");
    // A negative readout time stands for the reversed direction: the setting becomes 15.2 with
    // BottomToTop.
    entry.frame_readout_time = -15.2;
    entry.output_dimension = Dimensions{1000, 1000};
    database({entry});
    GyroFileData data;
    CameraIdentifier camera;
    camera.identifier = "hero12black-wide";
    data.camera_identifier = camera;
    Stand::motion = data;
    ASSERT_TRUE(load(kHd).has_value());
    // The database has no entry for hero12black-wide, and the hero11black-wide one is used in its
    // place. The manager's camera identifier still keeps the name the file gave.
    EXPECT_EQ(manager_.lens->value.identifier, "hero11black-wide");
    EXPECT_EQ(settings().frame_readout_time, 15.2);
    EXPECT_EQ(settings().frame_readout_direction, ReadoutDirection::BottomToTop);
    // The largest size of the profile's output aspect inside the video.
    EXPECT_EQ(settings().output_size, (std::array<std::uint64_t, 2>{1080, 1080}));
    ASSERT_TRUE(manager_.camera_id->value.has_value());
    EXPECT_EQ(manager_.camera_id->value->identifier, "hero12black-wide");

    // A stated direction wins over the sign.
    StabManager other;
    other.lens_db->value.set_builtin_set({});
    entry.identifier = "cam-b";
    entry.frame_readout_direction = ReadoutDirection::LeftToRight;
    other.lens_db->value.add_profile(entry.serialize().value(), "cam-b");
    camera.identifier = "cam-b";
    data.camera_identifier = camera;
    // The file states a readout time too, but the profile's 15.2 is expected to replace it.
    data.frame_readout_time = 5.0;
    Stand::motion = data;
    ASSERT_TRUE(load_video(other, "file:///clips/clip.mp4", kHd, services_).has_value());
    // Loaded on first use: from the data folder the services name.
    EXPECT_TRUE(other.lens_db->value.loaded());
    EXPECT_EQ(other.settings->value.frame_readout_time, 15.2);
    EXPECT_EQ(other.settings->value.frame_readout_direction, ReadoutDirection::LeftToRight);
}

TEST_F(LoadVideo, CameraProfileOnlyWithoutAWholeFileProfile) {
    database({calibrated(1920, 1080, "cam")});
    GyroFileData data;
    CameraIdentifier camera;
    camera.identifier = "cam";
    data.camera_identifier = camera;
    // The file offers both a camera identifier and a whole profile. The embedded one wins, even
    // though the database does hold an entry for the camera.
    data.lens_profile = calibrated(1920, 1080, "embedded").serialize().value();
    Stand::motion = data;
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_EQ(manager_.lens->value.identifier, "embedded");
    // An unknown camera changes nothing either.
    camera.identifier = "unknown";
    data.camera_identifier = camera;
    data.lens_profile.reset();
    // Set again because the first load installed "embedded"; after an unknown camera this profile
    // has to be there still.
    manager_.lens->value = calibrated(1920, 1080, "kept");
    Stand::motion = data;
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_EQ(manager_.lens->value.identifier, "kept");
}

TEST_F(LoadVideo, LazyDatabaseFromTheDataFolder) {
    // The database is looked for in lens_profiles below the data folder. This test does not call
    // database(), so the camera identifier in the file is what triggers the loading.
    const std::filesystem::path folder = std::filesystem::path(data_.path()) / "lens_profiles";
    std::filesystem::create_directories(folder);
    write_file((folder / "cam.json").string(), json_of(calibrated(1920, 1080, "user-cam")));
    GyroFileData data;
    CameraIdentifier camera;
    camera.identifier = "user-cam";
    data.camera_identifier = camera;
    Stand::motion = data;
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_TRUE(manager_.lens_db->value.loaded());
    EXPECT_EQ(manager_.lens->value.identifier, "user-cam");
}

TEST_F(LoadVideo, DefaultPreset) {
    const std::filesystem::path user = std::filesystem::path(data_.path()) / "lens_profiles" / "default.tarvelon";
    const std::filesystem::path module = std::filesystem::path(lens_.path()) / "default.tarvelon";
    std::filesystem::create_directories(user.parent_path());
    write_file(module.string(), "{}");

    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_THAT(Stand::imported, ElementsAre(module.string()));

    write_file(user.string(), "{}");
    Stand::imported.clear();
    ASSERT_TRUE(load(kHd).has_value());
    // With both files present the one in the user's data folder is taken, and the other is not
    // imported in addition.
    EXPECT_THAT(Stand::imported, ElementsAre(user.string()));
    // A preset is not the manager's project.
    EXPECT_FALSE(manager_.input_file->value.project_path.has_value());

    // A full project is.
    Stand::import_is_preset = false;
    ASSERT_TRUE(load(kHd).has_value());
    // The import reports whether the file was a preset. Anything else is a project of its own, and
    // its path is remembered as the manager's.
    EXPECT_EQ(manager_.input_file->value.project_path, user.string());

    // No folders: nothing looked for.
    Stand::imported.clear();
    Stand::data_dir.clear();
    Stand::lens_dir.clear();
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_THAT(Stand::imported, IsEmpty());
}

TEST_F(LoadVideo, DefaultPresetFailureIsLogged) {
    write_file((std::filesystem::path(lens_.path()) / "default.tarvelon").string(), "{}");
    Stand::import_fails = true;
    support::LogCapture logs;
    ASSERT_TRUE(load(kHd).has_value());
    const auto warns = logs.texts(kTarget, LogLevel::Warn);
    // Counted and not compared as a whole list, because the load also warns here about the missing
    // motion data.
    EXPECT_EQ(std::count(warns.begin(), warns.end(), "Default preset not imported: Unknown"), 1);
}

TEST_F(LoadVideo, CancelledLoad) {
    database({calibrated(1920, 1080, "cam")});
    GyroFileData data;
    CameraIdentifier camera;
    camera.identifier = "cam";
    data.camera_identifier = camera;
    // Together with the camera this stands for what is still wanted after a cancel: the camera
    // identifier, its lens profile and the readout time are applied, whereas the samples are not.
    data.frame_readout_time = 7.0;
    data.raw_imu = {{0.0, motion_meta::Vec3{1, 0, 0}, std::nullopt, std::nullopt},
                    {10000.0, motion_meta::Vec3{1, 0, 0}, std::nullopt, std::nullopt}};
    Stand::motion = data;
    Stand::cancel_while_parsing = true;
    // Cancelling the motion is no error of the video load, so a caller has to look at its own flag
    // to tell the difference.
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_TRUE(file().raw_imu.empty());
    EXPECT_TRUE(track().quaternions.empty());
    ASSERT_TRUE(manager_.camera_id->value.has_value());
    EXPECT_EQ(manager_.camera_id->value->identifier, "cam");
    EXPECT_EQ(manager_.lens->value.identifier, "cam");
    EXPECT_EQ(settings().frame_readout_time, 7.0);

    // The same file not cancelled is installed.
    Stand::cancel_while_parsing = false;
    // The same manager is used again, which shows that the cancelled attempt left nothing behind
    // that would block the next one.
    ASSERT_TRUE(load(kHd).has_value());
    EXPECT_EQ(file().raw_imu.size(), 2u);
    EXPECT_FALSE(track().quaternions.empty());
}

TEST_F(LoadVideo, MotionDataResetsTheTrackFirst) {
    manager_.settings->value.duration_ms = 10000.0;
    manager_.settings->value.fps_scale = 2.0;
    manager_.gyro->track.quaternions[0] = Eigen::Quaterniond::Identity();
    const auto old_file = manager_.gyro->track.file_data;
    // The true marks the main video, and the 3 is a sample index that the last line finds again in
    // the track.
    auto r = load_motion_data(manager_, "file:///clips/b.bbl", true, {std::size_t{3}},
                              std::make_shared<std::atomic<bool>>(false), services_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CoreError(CoreError::InvalidData{}));
    // The track is cleared before the parser runs, so the old motion is gone even though the call
    // fails. The new URL is already in place, and the duration is worked out from the settings:
    // 10000 ms at a scale of 2 gives 5000.
    EXPECT_TRUE(track().quaternions.empty());
    EXPECT_EQ(track().file_url, "file:///clips/b.bbl");
    EXPECT_EQ(track().duration_ms, 5000.0);
    EXPECT_NE(track().file_data, old_file);

    // Data without any samples still counts as a successful parse.
    Stand::motion = GyroFileData{};
    ASSERT_TRUE(load_motion_data(manager_, "file:///clips/b.bbl", true, {std::size_t{3}},
                                 std::make_shared<std::atomic<bool>>(false), services_)
                    .has_value());
    EXPECT_EQ(track().file_load_options.sample_index, 3u);
}

TEST(ThrottleProgress, AtMostEvery100ms) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    ProgressState late{now - 200ms};
    throttle_progress(late, 0.1);
    // The call reads the clock after now was taken, so the new stamp can be equal or later but has
    // no exact value to compare with.
    EXPECT_GE(late.last_report, now);

    // Just reported: a stall of 100 ms before the call is the only way this can fail.
    const auto just = std::chrono::steady_clock::now();
    ProgressState recent{just};
    throttle_progress(recent, 0.1);
    EXPECT_EQ(recent.last_report, just);

    // A stored instant after the current one changes nothing.
    ProgressState ahead{now + 10s};
    throttle_progress(ahead, 0.1);
    EXPECT_EQ(ahead.last_report, now + 10s);
}

}  // namespace
}  // namespace tarvelon_core
