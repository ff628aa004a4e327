/*
 * Imports project texts into a StabManager and checks what reaches its settings, input file, lens
 * and gyro track, what the returned document looks like, and which warnings are logged. The
 * fixture replaces the motion-file reader with one that notes each URL and fails, so a test can
 * tell a reload from data taken out of the project itself. The manager lives for a whole test and
 * is not reset between loads, so many expectations rest on what an earlier load or a seeded value
 * left behind, and the order of the loads matters.
 */
#include "src/core/manager/project/project.h"

#include "src/core/file_metadata/file_metadata.h"
#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/manager/project/sample_arrays.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "src/core/tests/manager/compact_arrays_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelon_core::project {
namespace {

namespace json = support::json;
using filesystem::testing::TempDir;
using filesystem::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds the quotes and escapes needed to splice a URL or encoded text into a raw JSON literal.
std::string quoted(const std::string& s) { return json::write(json::Value(s)); }

// The motion-file reader of a build with no readers: every reload fails, and is counted.
struct Reloads {
    // Static because the reader is installed as a plain function pointer and has no object to
    // write to. The list is therefore shared by the tests of a process and must be cleared before
    // it is compared.
    static inline std::vector<std::string> urls;
    static support::Expected<gyro_source::GyroFileData, CoreError> parse(std::string_view location,
                                                                          const gyro_source::FileLoadOptions& options,
                                                                          std::uint64_t, std::uint64_t, double,
                                                                          ProgressState&, CancelFlag) {
        // Makes an owned string, since the view may not outlive the call.
        urls.emplace_back(location);
        // Checked on each reload: an import must not ask for one particular sample index.
        EXPECT_FALSE(options.sample_index.has_value());
        return support::unexpected(CoreError(CoreError::InvalidData{}));
    }
    static const VideoLoadServices& services() {
        // Built once from the default services with just the motion-file reader swapped. The
        // static lifetime keeps the pointer stored in the options valid for each import.
        static const VideoLoadServices s = [] {
            VideoLoadServices v = default_video_load_services();
            v.parse_motion_file = &parse;
            return v;
        }();
        return s;
    }
};

class ImportProject : public ::testing::Test {
protected:
    // Drops URLs noted by an earlier test in the same process.
    void SetUp() override { Reloads::urls.clear(); }

    // Runs one import with the failing reader and a fresh cancel flag that is not set. The manager
    // and the noted URLs are left as they are, so successive loads build on each other.
    support::Expected<json::Value, CoreError> load(const std::string& text,
                                                   std::optional<std::string> project_url = std::nullopt) {
        ImportOptions options;
        options.services = &Reloads::services();
        // Reset so that a true value afterwards can only come from this import.
        is_preset_ = false;
        std::optional<std::string_view> url;
        // The view points into the project_url parameter, which lives until the import has
        // returned.
        if (project_url) url = *project_url;
        return import_project(manager_, text, url, std::make_shared<std::atomic<bool>>(false), is_preset_, options);
    }
    // Loads and expects success.
    json::Value ok(const std::string& text, std::optional<std::string> project_url = std::nullopt) {
        // On failure the test is marked failed but goes on with a default JSON value instead of
        // reading a result that is not there.
        auto r = load(text, project_url);
        EXPECT_TRUE(r.has_value()) << (r ? "" : debug_text(r.error()));
        return r ? *r : json::Value();
    }
    // Looks the track up through the manager on each call, so it follows a test that swaps
    // manager_.gyro.
    const gyro_source::GyroTrack& track() const { return manager_.gyro->track; }
    const gyro_source::GyroFileData& file() const { return manager_.gyro->track.file_data->data; }
    stabilization::StabilizationSettings& settings() { return manager_.settings->value; }
    InputFile& input() { return manager_.input_file->value; }

    StabManager manager_;
    bool is_preset_ = false;
    TempDir dir_;
};

// Gives arrays inside one another: nested(3) is "[[[]]]". The object around it in the test adds
// one more level, so nested(127) makes 128 levels and nested(126) makes 127.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(ImportProject, OnlyTextThatIsNotJsonFailsAndNothingIsApplied) {
    // An empty text, an object that is never closed, and one nested too deeply. The last two carry
    // an fps of 50 ahead of the error, so settings applied before the whole text was parsed would
    // show up below.
    for (const std::string& text : {std::string(), std::string("{\"video_info\": {\"fps\": 50}"),
                                    "{\"video_info\": {\"fps\": 50}, \"x\": " + nested(127) + "}"}) {
        auto r = load(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(std::holds_alternative<CoreError::JSONError>(r.error().value));
        EXPECT_EQ(settings(), stabilization::StabilizationSettings{});
        EXPECT_EQ(input().name, std::nullopt);
    }
    // The reader fails when a 128th level opens: 127 load.
    EXPECT_TRUE(load("{\"x\": " + nested(126) + "}").has_value());
}

TEST_F(ImportProject, DocumentThatIsNotAnObjectChangesNothing) {
    const std::uint64_t generation = track().generation;
    is_preset_ = true;
    ImportOptions options;
    // Starts as true so that a write of false would be noticed; load() cannot be used here because
    // it resets its flag first.
    bool preset = true;
    // The null cancel flag is part of the case: the import must accept it.
    auto r = import_project(manager_, "[1, {\"name\": \"x\"}]", std::nullopt, nullptr, preset, options);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, json::parse("[1, {\"name\": \"x\"}]").value());
    EXPECT_TRUE(preset);
    EXPECT_EQ(track().generation, generation);  // no re-derivation ran
    EXPECT_EQ(input().name, std::nullopt);
}

TEST_F(ImportProject, PresetNames) {
    // Seeds a size and a URL that the empty preset must leave alone.
    settings().output_size = {640, 360};
    input().video_url = "file:///kept.mp4";
    const std::uint64_t generation = track().generation;
    // No videofile member is what makes this document a preset; with neither a name nor a project
    // URL it is called "Untitled".
    ok("{}");
    EXPECT_TRUE(is_preset_);
    EXPECT_EQ(input().name, "Untitled");
    EXPECT_EQ(input().video_url, "file:///kept.mp4");
    EXPECT_EQ(settings().output_size, (std::array<std::uint64_t, 2>{640, 360}));  // no size: not refitted
    EXPECT_NE(track().generation, generation);  // the orientation was re-derived

    // With no name in the document, the file name of the project without its extension is used:
    // "/presets/My.tarvelon" gives "My". The next load shows that a name in the document comes
    // first.
    ok("{}", "/presets/My.tarvelon");
    EXPECT_EQ(input().name, "My");
    ok(R"({"name": "Named"})", "/presets/My.tarvelon");
    EXPECT_EQ(input().name, "Named");
    // The videofile member alone turns the preset flag off.
    ok(R"({"name": 5, "videofile": "file:///v.mp4"})");
    EXPECT_FALSE(is_preset_);
    EXPECT_EQ(input().name, "Named");  // not a preset: the name is not touched
}

TEST_F(ImportProject, MediaUrlsBookmarksAndRelocation) {
    // A local path comes back as its URL.
    auto doc = ok(R"({"videofile": "/clips/a b.mp4"})");
    EXPECT_EQ(doc["videofile"], filesystem::path_to_url("/clips/a b.mp4"));

    // A bookmark that resolves wins; one that does not leaves videofile in force.
    write_file(dir_.file("real.mp4"), "x");
    // The file has to exist before the bookmark is made, and the assertion stops the test if none
    // could be made, as the next load would then prove nothing.
    const std::string bookmark = filesystem::apple::create_bookmark(dir_.url("real.mp4"), false);
    ASSERT_FALSE(bookmark.empty());
    ok(R"({"videofile": "file:///gone/x.mp4", "videofile_bookmark": )" + quoted(bookmark) + "}");
    EXPECT_EQ(input().video_url, dir_.url("real.mp4"));
    ok(R"({"videofile": )" + quoted(dir_.url("real.mp4")) + R"(, "videofile_bookmark": "zzzz"})");
    EXPECT_EQ(input().video_url, dir_.url("real.mp4"));

    // A video moved beside the project is found there, unless the document has motion.
    write_file(dir_.file("clip.mp4"), "x");
    // Only the folder of this path matters here; no project file is written.
    const std::string project = dir_.file("p.tarvelon");
    // The closing brace is left off so that each load can add members of its own.
    const std::string moved = R"({"videofile": "file:///gone/clip.mp4")";
    doc = ok(moved + "}", project);
    EXPECT_EQ(doc["videofile"], dir_.url("clip.mp4"));
    EXPECT_EQ(input().video_url, dir_.url("clip.mp4"));

    // One sample in the document is enough to count as motion, so the old URL stays even though
    // clip.mp4 lies beside the project.
    doc = ok(moved + R"(, "gyro_source": {"raw_imu": [{"timestamp_ms": 0}]}})", project);
    EXPECT_EQ(doc["videofile"], "file:///gone/clip.mp4");
    EXPECT_EQ(input().video_url, "file:///gone/clip.mp4");  // stored unchecked

    // Without a project URL nothing is relocated, and a video that cannot be opened is
    // not stored.
    input().video_url = "file:///before.mp4";
    doc = ok(moved + "}");
    EXPECT_EQ(doc["videofile"], "file:///gone/clip.mp4");
    EXPECT_EQ(input().video_url, "file:///before.mp4");
}

TEST_F(ImportProject, VideoInfo) {
    // A size is taken only when both members are whole numbers: 64.0 is written as a float, and
    // the next document lacks the height. Either way both dimensions stay 0.
    ok(R"({"video_info": {"width": 64.0, "height": 48}})");
    EXPECT_EQ(settings().video_size, (std::array<std::uint64_t, 2>{0, 0}));
    ok(R"({"video_info": {"width": 64}})");
    EXPECT_EQ(settings().video_size, (std::array<std::uint64_t, 2>{0, 0}));

    ok(R"({"video_info": {"width": 64, "height": 48, "rotation": 90, "num_frames": 27, "fps": 30,
           "duration_ms": 900, "fps_scale": 2}})");
    EXPECT_EQ(settings().video_size, (std::array<std::uint64_t, 2>{64, 48}));
    EXPECT_EQ(settings().video_rotation, 90.0);
    EXPECT_EQ(settings().num_frames, 27u);
    EXPECT_EQ(settings().fps, 30.0);
    EXPECT_EQ(settings().fps_scale, 2.0);
    // The track length is the duration divided by the scale: 900 / 2 = 450.
    EXPECT_EQ(track().duration_ms, 450.0);
    EXPECT_EQ(manager_.keyframes->value.fps_scale, 2.0);
    // The output is fitted to the (rotated) video.
    EXPECT_EQ(settings().output_size, (std::array<std::uint64_t, 2>{48, 36}));

    // A null scale removes the stored one, while a negative frame count is ignored and leaves 27.
    // The track length returns to 900 although this document gives no duration.
    ok(R"({"video_info": {"fps_scale": null, "num_frames": -1}})");
    EXPECT_EQ(settings().fps_scale, std::nullopt);
    EXPECT_EQ(settings().num_frames, 27u);
    EXPECT_EQ(track().duration_ms, 900.0);
    EXPECT_EQ(manager_.keyframes->value.fps_scale, std::nullopt);

    // 0 by 0: the output is not refitted.
    settings().output_size = {10, 10};
    ok(R"({"video_info": {"width": 0, "height": 0}})");
    EXPECT_EQ(settings().output_size, (std::array<std::uint64_t, 2>{10, 10}));
}

TEST_F(ImportProject, ImageSequenceMembers) {
    // A fractional start is ignored and leaves 0, while the frame rate accepts a whole number.
    ok(R"({"image_sequence_start": 2.5, "image_sequence_fps": 24})");
    EXPECT_EQ(input().image_sequence_start, 0);
    EXPECT_EQ(input().image_sequence_fps, 24.0);
    // 4294967303 is 2^32 + 7; only the low 32 bits are kept, which gives 7.
    ok(R"({"image_sequence_start": 4294967303})");
    EXPECT_EQ(input().image_sequence_start, 7);
}

// A record with samples, as a project's file_metadata text.
std::string record_text(std::string source, bool with_samples) {
    gyro_source::GyroFileData data;
    data.detected_source = std::move(source);
    if (with_samples) {
        // Twenty samples 10 ms apart, from 0 to 190 ms; the motion source rows expect this count
        // of 20.
        for (int i = 0; i < 20; ++i) data.raw_imu.push_back({i * 10.0, motion_meta::Vec3{1, 0, 0}, {}, {}});
    }
    return file_metadata::encode_file_metadata(data).value();
}

TEST_F(ImportProject, MotionSource) {
    // Both files must exist, since a source that is missing is skipped instead of reloaded. Their
    // content does not matter because the reader fails anyway.
    write_file(dir_.file("clip.mp4"), "x");
    write_file(dir_.file("log.csv"), "x");
    const std::string video = dir_.url("clip.mp4");
    const std::string log = dir_.url("log.csv");
    // Two samples, one written as an object and one as an array, so both JSON forms have to be
    // read to reach the expected count of 2.
    const std::string samples = R"("raw_imu": [{"timestamp_ms": 0, "gyro": [1, 0, 0]}, [10, [1, 0, 0], null, null]])";
    // Stops right after the filepath key: a row supplies the value and further members, and the
    // loop closes the two objects left open.
    const std::string head = R"({"video_info": {"duration_ms": 1000}, "videofile": )" + quoted(video) +
                             R"(, "gyro_source": {"filepath": )";
    struct Case {
        const char* name;
        std::string gyro_source;  // after "filepath":
        std::vector<std::string> reloads;
        // No value means that no record was installed with a source name, which differs from an
        // empty name given by the document.
        std::optional<std::string> source;  // the installed record's detected_source
        std::size_t samples;
    };
    // When the source is the main video, only a record with samples prevents a reload; loose
    // samples do not. For a separate log, loose samples win over a record, and quaternions alone
    // give way to a record or, without one, to a reload. Since each reload fails, those rows end
    // with no source and no samples.
    const Case cases[] = {
        {"main_video_without_record_reloads_even_with_samples", quoted(video) + ", " + samples, {video}, {}, 0},
        {"main_video_record_without_samples_reloads",
         quoted(video) + R"(, "file_metadata": )" + quoted(record_text("Rec", false)), {video}, {}, 0},
        {"main_video_record_with_samples", quoted(video) + R"(, "file_metadata": )" + quoted(record_text("Rec", true)),
         {}, "Rec", 20},
        {"log_with_samples_default_source", quoted(log) + ", " + samples, {}, "Tarvelon file", 2},
        {"log_with_samples_numeric_source", quoted(log) + ", " + samples + R"(, "detected_source": 5)", {},
         "Tarvelon file", 2},
        {"log_with_samples_empty_source", quoted(log) + ", " + samples + R"(, "detected_source": "")", {}, "", 2},
        {"log_samples_before_record",
         quoted(log) + ", " + samples + R"(, "file_metadata": )" + quoted(record_text("Rec", true)), {},
         "Tarvelon file", 2},
        {"log_quaternions_only_takes_record",
         quoted(log) + R"(, "quaternions": {"1": [0, 0, 0, 1]}, "file_metadata": )" +
             quoted(record_text("Rec", false)),
         {}, "Rec", 0},
        {"log_quaternions_only_without_record_reloads", quoted(log) + R"(, "quaternions": {"1": [0, 0, 0, 1]})",
         {log}, {}, 0},
        {"missing_log_is_skipped", R"("file:///gone/log.csv")", {}, {}, 0},
        {"moved_main_video_keeps_document_samples",
         R"("file:///gone/clip.mp4", )" + samples, {}, "Tarvelon file", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StabManager fresh;
        // Each row needs an empty track, otherwise samples from the row before could pass as its
        // own. Settings and input file carry over.
        manager_.gyro = fresh.gyro;
        // SetUp runs once per test, not once per row, so the list is cleared here as well.
        Reloads::urls.clear();
        std::string text = head + c.gyro_source + "}}";
        // This row needs the video itself to be missing, so it cannot use the shared head, which
        // names the existing clip. With video and motion source both gone there is nothing to
        // reload, and the samples in the document are kept.
        if (std::string(c.name).starts_with("moved_main_video")) {
            text = R"({"video_info": {"duration_ms": 1000}, "videofile": "file:///gone/clip.mp4", "gyro_source":
                      {"filepath": )" + c.gyro_source + "}}";
        }
        // Has to be in place before the import to catch its warnings.
        support::LogCapture logs;
        ok(text);
        EXPECT_EQ(Reloads::urls, c.reloads);
        std::vector<std::string> warnings;
        for (const std::string& url : c.reloads) {
            warnings.push_back("Failed to load gyro data from " + url + ": " +
                               debug_text(CoreError(CoreError::InvalidData{})));
        }
        // Compares the whole list, so a row without reloads also proves that no warning was logged
        // to this target.
        EXPECT_EQ(logs.texts("tarvelon_core", support::LogLevel::Warn), warnings);
        EXPECT_EQ(file().detected_source, c.source);
        EXPECT_EQ(file().raw_imu.size(), c.samples);
    }
}

TEST_F(ImportProject, CompactSamplesAreInstalled) {
    testing::CompactBytes raw;
    raw.u64(2).sample({0, motion_meta::Vec3{1, 0, 0}, {}, {}}).sample({10, motion_meta::Vec3{1, 0, 0}, {}, {}});
    testing::CompactBytes q;
    // The length of 2 is deliberate for the check below: the quaternion has to arrive as written,
    // not scaled to unit length.
    q.u64(1).quaternion(5000, {0, 0, 0, 2});
    // The last three members are plain numbers where arrays belong; they must neither fail the
    // import nor remain in the returned document.
    auto doc = ok(R"({"video_info": {"duration_ms": 1000}, "gyro_source": {"filepath": "file:///log.bin",
        "imu_orientation": "yXz", "raw_imu": )" + quoted(raw.text()) + R"(, "quaternions": )" + quoted(q.text()) +
                  R"(, "smoothed_quaternions": 1, "image_orientations": 2, "gravity_vectors": 3}})");
    EXPECT_EQ(file().raw_imu.size(), 2u);
    ASSERT_EQ(file().quaternions.size(), 1u);
    EXPECT_EQ(file().quaternions.begin()->second.w(), 2.0);
    EXPECT_EQ(file().imu_orientation, "yXz");
    EXPECT_FALSE(file().image_orientations);  // not a compact text: unreadable, absent
    EXPECT_EQ(track().file_url, "file:///log.bin");
    // The sample arrays are taken out of the returned document, while the small descriptive
    // members stay.
    EXPECT_EQ(doc["gyro_source"], json::parse(R"({"filepath": "file:///log.bin", "imu_orientation": "yXz"})").value());
}

// The motion-data check hands what it inflated to the loader: each compact member is
// inflated once per import.
TEST_F(ImportProject, EachCompactMemberIsInflatedOnce) {
    testing::CompactBytes raw;
    raw.u64(1).sample({0, motion_meta::Vec3{1, 0, 0}, {}, {}});
    testing::CompactBytes no_samples;
    no_samples.u64(0);
    testing::CompactBytes q;
    q.u64(1).quaternion(5000, {0, 0, 0, 1});
    testing::CompactBytes gravity;
    // One entry by hand: the count, a 64-bit timestamp, then the three components of the vector.
    gravity.u64(1).i64(5000).f64(0).f64(0).f64(1);
    struct Case {
        const char* name;
        std::string members;
        // The expected number of inflations for the whole import, check and loading together. Four
        // compact members give 4; reading any of them again would give more.
        std::uint64_t inflations;
        bool installed;
    };
    const Case cases[] = {
        {"every_member",
         R"("raw_imu": )" + quoted(raw.text()) + R"(, "quaternions": )" + quoted(q.text()) +
             R"(, "image_orientations": )" + quoted(q.text()) + R"(, "gravity_vectors": )" + quoted(gravity.text()),
         4, true},
        // The check reads the quaternions too when the samples are empty.
        {"quaternions_after_no_samples",
         R"("raw_imu": )" + quoted(no_samples.text()) + R"(, "quaternions": )" + quoted(q.text()), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StabManager fresh;
        manager_.gyro = fresh.gyro;
        // The counter keeps running across imports, so only the difference over one import means
        // anything.
        const std::uint64_t before = detail::compact_inflations();
        ok(R"({"video_info": {"duration_ms": 1000}, "gyro_source": {"filepath": "file:///log.bin", )" + c.members +
           "}}");
        EXPECT_EQ(detail::compact_inflations() - before, c.inflations);
        // The row with no samples is tested for its inflation count alone.
        if (c.installed) {
            EXPECT_EQ(file().raw_imu.size(), 1u);
            EXPECT_EQ(file().quaternions.size(), 1u);
            EXPECT_TRUE(file().image_orientations);
            EXPECT_TRUE(file().gravity_vectors);
        }
    }
}

// The rows share one track and must run in this order: where a value is to be ignored, the
// expected result is what an earlier row stored.
TEST_F(ImportProject, TrackSettings) {
    struct Case {
        const char* members;
        std::function<void(const gyro_source::GyroTrack&)> check;
    };
    // Held across all the loads, so the checks rely on imports filling in this track rather than
    // putting another in its place.
    auto& t = manager_.gyro->track;
    const auto rotation = [](const gyro_source::GyroTrack& tr) { return tr.imu_transforms.imu_rotation_angles; };
    // Integers are cut to 32 bits: 4294967301 is 2^32 + 5 and gives 5. By contrast
    // 9223372036854775808 is 2^63, one past the signed 64-bit range, and is ignored like the float
    // 5.0, leaving -3. An empty orientation is stored but null is not. For the rotations and the
    // bias, null clears the value, while leaving the member out keeps it, as the "lpf": 1 row
    // shows for the rotation.
    const Case cases[] = {
        {R"("mf": 4294967301)", [](const auto& tr) { EXPECT_EQ(tr.mf, 5); }},
        {R"("mf": -3)", [](const auto& tr) { EXPECT_EQ(tr.mf, -3); }},
        {R"("mf": 5.0)", [](const auto& tr) { EXPECT_EQ(tr.mf, -3); }},
        {R"("mf": 9223372036854775808)", [](const auto& tr) { EXPECT_EQ(tr.mf, -3); }},
        {R"("integration_method": 7)", [](const auto& tr) { EXPECT_EQ(tr.integration_method, 7u); }},
        {R"("integration_method": -1)", [](const auto& tr) { EXPECT_EQ(tr.integration_method, 7u); }},
        {R"("integration_method": 2.0)", [](const auto& tr) { EXPECT_EQ(tr.integration_method, 7u); }},
        {R"("lpf": 50)", [](const auto& tr) { EXPECT_EQ(tr.lpf, 50.0); }},
        {R"("lpf": "60")", [](const auto& tr) { EXPECT_EQ(tr.lpf, 50.0); }},
        {R"("imu_orientation": "YxZ")", [](const auto& tr) { EXPECT_EQ(tr.imu_transforms.imu_orientation, "YxZ"); }},
        {R"("imu_orientation": null)", [](const auto& tr) { EXPECT_EQ(tr.imu_transforms.imu_orientation, "YxZ"); }},
        {R"("imu_orientation": "")", [](const auto& tr) { EXPECT_EQ(tr.imu_transforms.imu_orientation, ""); }},
        {R"("rotation": [0, 90, 0])",
         [&](const auto& tr) {
             EXPECT_EQ(rotation(tr), (motion_meta::Vec3{0, 90, 0}));
             // The angles and the rotation made from them are separate fields and have to be set
             // together.
             EXPECT_TRUE(tr.imu_transforms.imu_rotation.has_value());
         }},
        {R"("lpf": 1)", [&](const auto& tr) { EXPECT_EQ(rotation(tr), (motion_meta::Vec3{0, 90, 0})); }},
        {R"("rotation": null)", [&](const auto& tr) { EXPECT_FALSE(rotation(tr) || tr.imu_transforms.imu_rotation); }},
        {R"("gyro_bias": [1, 2, 3], "acc_rotation": [1, 0, 0])",
         [](const auto& tr) {
             EXPECT_EQ(tr.imu_transforms.gyro_bias, (motion_meta::Vec3{1, 2, 3}));
             EXPECT_EQ(tr.imu_transforms.acc_rotation_angles, (motion_meta::Vec3{1, 0, 0}));
         }},
        {R"("gyro_bias": null, "acc_rotation": "x")",
         [](const auto& tr) {
             EXPECT_FALSE(tr.imu_transforms.gyro_bias);
             EXPECT_FALSE(tr.imu_transforms.acc_rotation_angles || tr.imu_transforms.acc_rotation);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        ok(std::string(R"({"gyro_source": {"filepath": "file:///gone.csv", )") + c.members + "}}");
        c.check(t);
    }
    // Unlike a bad number in the rows above, an unusable rotation clears the old one: all zeros,
    // too few angles, a string, or an element that is not a number.
    for (const char* bad : {R"([0, 0, 0])", R"([1, 2])", R"("1, 2, 3")", R"([1, 2, "3"])"}) {
        SCOPED_TRACE(bad);
        // Puts a rotation back before each load; without it the first bad value would clear the
        // field and the rest would pass whatever they did.
        gyro_source::set_imu_rotation(t.imu_transforms, 1, 2, 3);
        ok(std::string(R"({"gyro_source": {"rotation": )") + bad + "}}");
        EXPECT_FALSE(t.imu_transforms.imu_rotation_angles || t.imu_transforms.imu_rotation);
    }
}

TEST_F(ImportProject, CalibrationData) {
    ok(R"({"calibration_data": {"name": "Lens A", "calib_dimension": {"w": 1920, "h": 1080}}})");
    EXPECT_EQ(manager_.lens->value.name, "Lens A");
    // A null lens profile leaves the loaded one in place, and a gyro_source that is not an object
    // does not fail the import.
    ok(R"({"calibration_data": null, "gyro_source": "x"})");
    EXPECT_EQ(manager_.lens->value.name, "Lens A");
}

TEST_F(ImportProject, HugeFrameCountWithPerFrameLensDataFinishes) {
    gyro_source::GyroFileData data;
    for (int i = 0; i < 20; ++i) data.raw_imu.push_back({i * 10.0, motion_meta::Vec3{1, 0, 0}, {}, {}});
    // Two entries with different focal lengths make the lens data vary over time, which is what
    // brings in the per-frame fields of view.
    data.lens_params[0].focal_length = 4.0f;
    data.lens_params[1000].focal_length = 5.0f;
    // The frame count is 2^60, far too many to visit or to allocate for one by one. The
    // calibration matches the 64 by 48 video, so there is a usable lens to work with.
    const std::string text = R"({"video_info": {"width": 64, "height": 48, "num_frames": 1152921504606846976,
        "fps": 30, "duration_ms": 1000}, "calibration_data": {"calib_dimension": {"w": 64, "h": 48},
        "fisheye_params": {"camera_matrix": [[50, 0, 32], [0, 50, 24], [0, 0, 1]], "distortion_coeffs": [0, 0, 0, 0]}},
        "gyro_source": {"filepath": "file:///log.bin", "file_metadata": )" +
                             quoted(file_metadata::encode_file_metadata(data).value()) + "}}";
    support::LogCapture logs;
    ok(text);
    // Other warnings are allowed; this one shows that the per-frame step was refused because of
    // the count.
    EXPECT_THAT(logs.texts("tarvelon_core::stabilization", support::LogLevel::Warn),
                ::testing::Contains("Too many frames for per-frame lens fields of view: 1152921504606846976"));
}

TEST_F(ImportProject, OversizedRecordIsLoggedOnceAndNotUsed) {
    const std::string text =
        R"({"gyro_source": {"filepath": "file:///log.bin", "file_metadata": )" + quoted(record_text("Rec", true)) + "}}";
    ImportOptions options;
    // A limit of 64 bytes makes a small record count as oversized, so no huge text is needed. The
    // import is called directly because load() offers no way to set it.
    options.max_inflated = 64;
    support::LogCapture logs;
    bool preset = false;
    // An oversized record is left out but does not make the import fail.
    ASSERT_TRUE(import_project(manager_, text, std::nullopt, nullptr, preset, options).has_value());
    EXPECT_EQ(file().detected_source, std::nullopt);
    // Exactly one entry is expected, so the record must not be reported a second time by another
    // step of the same import. The wording is fixed and does not follow the lowered limit.
    EXPECT_THAT(logs.texts("tarvelon_core::project", support::LogLevel::Warn),
                ElementsAre("Embedded file metadata larger than 1 GiB was not used"));
}

}  // namespace
}  // namespace tarvelon_core::project
