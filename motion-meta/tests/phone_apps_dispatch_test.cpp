// Phone-app recordings end to end: which app the probe and the files beside it name, in
// which order the tests run, and the reading that the app's name selects, alone and as
// the detection chain's row.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/phone_apps.h"
#include "motion-meta/tests/mem_hooks.h"
#include "motion-meta/tests/writers/mp4_writer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace motion_meta;
namespace apps = motion_meta::phone_apps;
namespace t = motion_meta::test;
using motion_meta::test::MemHooks;
using Result = support::Expected<std::vector<SampleInfo>, IoError>;

// Only a view of the string's storage, with no copy, so the string must outlive every use of the
// span. A temporary passed straight into a detect call lives until that full expression ends,
// which is long enough for the call itself.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string padded(std::size_t n, std::string_view text) { return std::string(n, '.') + std::string(text); }

// Headerless rows x, y, z, time wide enough for two of them to pass the 200-byte test.
std::string ocs_rows(double first_ns) {
    // Each row takes 30+1+30+1+30+1+20+1 = 114 bytes with its commas and newline, so one row stays
    // under 200 bytes and two make 228. Narrower columns could leave the file too short to count.
    // The two rows lie 1e7 ns, or 10 ms, apart.
    std::string s;
    for (int i = 0; i < 2; ++i) s += fmt::format("{:>30},{:>30},{:>30},{:>20}\n", 0.5 * i, 1, 2, first_ns + 1e7 * i);
    return s;
}

// The hooks are one object shared by the whole test program. Clearing them on both sides keeps
// files registered by one test from being found beside another test's recording, whatever order
// the tests run in.
struct Folders : ::testing::Test {
    void SetUp() override { MemHooks::get().clear(); }
    void TearDown() override { MemHooks::get().clear(); }
};

using Detection = Folders;

// The default path has nothing registered beside it, so a call that gives only a buffer is decided
// by the bytes alone.
std::optional<std::string> app_of(std::string_view buffer, std::string_view path = "/nowhere/x.bin",
                                  bool no_other_files = false) {
    InputOptions options;
    options.no_other_files = no_other_files;
    auto r = apps::detect(bytes(buffer), path, options);
    // A buffer that no test recognises ends here as an empty optional, which lets the case table
    // state "no app" as std::nullopt and compare both outcomes with one check.
    if (!r) return std::nullopt;
    return r->detected_app;
}

TEST_F(Detection, TheFirstTestThatSucceedsNamesTheApp) {
    constexpr std::string_view logger = "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ";
    constexpr std::string_view gyro = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)";
    constexpr std::string_view km = "Time Xg Yg Zg Pitch Roll Yaw\n";
    // The video's 300 filler bytes name no app, so this path is recognised only through the gyro
    // file registered beside it. The files_forbidden case shows the other side: the same bytes
    // give no app once that lookup is off.
    MemHooks::get().add_file("mem:/v/VID_1.mp4", std::string(300, 'v'));
    MemHooks::get().add_file("mem:/v/VID_1gyro.csv", ocs_rows(1e9));
    struct Case {
        const char* name;
        std::string buffer;
        std::string path;
        bool no_other_files;
        std::optional<std::string> app;
    };
    const std::string none = "/nowhere/x.bin";
    // Several buffers satisfy two tests, so the expected name shows which test runs first, not
    // which text comes first: in sensor_logger_before_gyro the Gyro header leads the buffer, yet
    // Sensor Logger wins. The KM Recorder header counts only near the start; behind 200 filler
    // bytes it is missed and the Gyro header after it decides. The Gyro header is still found
    // behind 1 MiB of filler. The file lookup sits between Sensor Record and Film it, as the three
    // cases with VID_1.mp4 and a recognisable buffer show.
    const Case cases[] = {
        {"sensor_logger_before_gyro", std::string(gyro) + "\n" + std::string(logger), none, false, "Sensor Logger"},
        {"km_recorder_before_gyro", std::string(km) + std::string(gyro), none, false, "KM Recorder"},
        {"km_recorder_past_its_window", padded(200, km) + std::string(gyro), none, false, "Gyro"},
        {"gyro_in_the_tail", padded(1 << 20, gyro), none, false, "Gyro"},
        {"gyro_mid_line", "a,b," + std::string(gyro) + ",c", none, false, "Gyro"},
        {"gyro_without_blanks", "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)", none, false, std::nullopt},
        {"sensor_logger_android", "x\ntime,seconds_elapsed,x,y,z", none, false, "Sensor Logger Android"},
        {"capital_time", "Time,seconds_elapsed,x,y,z", none, false, std::nullopt},
        {"sensor_record", "Timestamp,Milliseconds,X,Y,Z", none, false, "Sensor Record"},
        {"sensor_record_before_files", "Timestamp,Milliseconds,X,Y,Z", "mem:/v/VID_1.mp4", false, "Sensor Record"},
        {"files_before_the_entry", "..mettapplication/gyro", "mem:/v/VID_1.mp4", false, "OpenCamera Sensors"},
        {"files_not_looked_for", "..mettapplication/gyro", "mem:/v/VID_1.mp4", true, "Film it"},
        {"files_only", std::string(300, 'v'), "mem:/v/VID_1.mp4", false, "OpenCamera Sensors"},
        {"files_forbidden", std::string(300, 'v'), "mem:/v/VID_1.mp4", true, std::nullopt},
        {"film_it", padded(100, "mettapplication/gyro"), none, false, "Film it"},
        {"film_it_other_mime", "mettapplication/accel", none, false, std::nullopt},
        {"film_it_split_entry", "mett application/gyro", none, false, std::nullopt},
        {"empty", "", none, false, std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // name tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(app_of(c.buffer, c.path, c.no_other_files), c.app) << c.name;
}

TEST_F(Detection, KeepsThePathWhenItIsText) {
    // The bytes C3 A9 are valid UTF-8 for one accented letter, so the path must come back byte for
    // byte.
    const auto r = apps::detect(bytes("Timestamp,Milliseconds,X,Y,Z"), "/v/r\xc3\xa9.csv", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->file_path, "/v/r\xc3\xa9.csv");
    // The byte FF can't occur in UTF-8. Such a path is replaced by an empty one, but detection
    // still succeeds because this app is recognised from the buffer.
    const auto bad = apps::detect(bytes("Timestamp,Milliseconds,X,Y,Z"), "/v/r\xff.csv", {});
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->file_path, "");
    EXPECT_EQ(bad->detected_app, "Sensor Record");
}

// With other files forbidden, detection touches no file and no hook at all.
TEST_F(Detection, NoHookCallWhenOtherFilesAreForbidden) {
    InputOptions options;
    options.no_other_files = true;
    MemHooks& mem = MemHooks::get();
    mem.add_file("mem:/v/VID_1.mp4", std::string(300, 'v'));
    mem.add_file("mem:/v/VID_1gyro.csv", ocs_rows(1e9));
    // Taken after the files are registered, so the later comparison covers the detect calls alone.
    // Both a failing and a succeeding detection follow, since either could reach for the folder.
    const int before = mem.counts().total();
    EXPECT_FALSE(apps::detect(bytes(std::string(300, 'v')), "mem:/v/VID_1.mp4", options).has_value());
    EXPECT_TRUE(apps::detect(bytes("mettapplication/gyro"), "mem:/v/VID_1.mp4", options).has_value());
    EXPECT_EQ(mem.counts().total(), before);
    // The control: the same buffer and path with default options do open a file, which proves that
    // the counter would have moved above if detection had looked.
    EXPECT_TRUE(apps::detect(bytes("mettapplication/gyro"), "mem:/v/VID_1.mp4", {}).has_value());
    EXPECT_GT(mem.counts().open_file, 0);
}

// ---- one recording of each app

struct Fixture {
    // Used only in failure messages; the app is identified by the next field.
    std::string name;
    // A view, so it must refer to storage that outlives the fixture, as the app name constants do.
    std::string_view app;
    std::string path;
    t::Bytes input;
    std::vector<std::pair<std::string, std::string>> beside;  // listed after the input
    // Tags expected over all groups of the single resulting sample, not the number of IMU
    // readings.
    std::size_t tags;
};

std::vector<Fixture> fixtures() {
    t::Mp4Writer film;
    // Two gyroscope vectors and one accelerometer vector: three IMU samples in all, and three tags
    // for each of the two groups, hence the 6 in the film_it row.
    film.tracks = {t::mett_track("application/gyro", {t::be_vector3(1, 2, 3), t::be_vector3(4, 5, 6)}),
                   t::mett_track("application/accel", {t::be_vector3(7, 8, 9)})};
    // The order matters: other tests take the entries at index 2 (gyro), 5 (opencamera_sensors)
    // and 6 (film_it). Add new recordings at the end, or change those indices too.
    return {
        {"sensor_logger", apps::app::kSensorLogger, "mem:/a/log.csv",
         t::bytes_of("SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ, "
                     "MagneticFieldX, MagneticFieldY, MagneticFieldZ\n1,1,2,3,4,5,6,7,8,9\n2,1,2,3,4,5,6,7,8,9\n"),
         {},
         8},
        {"km_recorder", apps::app::kKmRecorder, "mem:/a/km.txt",
         t::bytes_of("Time Xg Yg Zg Pitch Roll Yaw\n0.1 1 2 3 4 5 6\n0.2 1 2 3 4 5 6\n"), {}, 6},
        {"gyro", apps::app::kGyro, "mem:/a/gyro.csv",
         t::bytes_of("Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n1,0.1,0.2,0.3\n2,0.1,0.2,0.3\n"),
         {},
         3},
        {"sensor_logger_android", apps::app::kSensorLoggerAndroid, "mem:/sla/Gyroscope.csv",
         t::bytes_of("time,seconds_elapsed,x,y,z\n1000000000,0,1,2,3\n1500000000,0.5,1,2,3\n"),
         {{"mem:/sla/Accelerometer.csv", "time,seconds_elapsed,x,y,z\n1200000000,0,4,5,6\n"},
          {"mem:/sla/Magnetometer.csv", "time,seconds_elapsed,x,y,z\n1300000000,0,7,8,9\n"}},
         9},
        {"sensor_record", apps::app::kSensorRecord, "mem:/a/record.csv",
         t::bytes_of("Timestamp,Milliseconds,X,Y,Z\nT,1000,1,2,3\nT,1010,1,2,3\n"), {}, 8},
        {"opencamera_sensors", apps::app::kOpenCameraSensors, "mem:/ocs/VID_7.mp4", t::Bytes(256, 'v'),
         {{"mem:/ocs/7/VID_7gyro.csv", ocs_rows(1e9)}, {"mem:/ocs/7/VID_7accel.csv", ocs_rows(2e9)}},
         9},
        {"film_it", apps::app::kFilmIt, "mem:/f/clip.mp4", film.bytes(), {}, 6},
    };
}

// The bytes are a separate argument so that a shortened recording can be registered under the
// fixture's path, while the files beside it stay whole. Clearing first removes the previous
// recording and its neighbours.
void install(const Fixture& f, std::span<const std::uint8_t> input) {
    MemHooks& mem = MemHooks::get();
    mem.clear();
    mem.add_file(f.path, std::vector<std::uint8_t>(input.begin(), input.end()));
    for (const auto& [path, text] : f.beside) mem.add_file(path, text);
}

// Adds up the vectors in the Data tag of each group. A group without that tag, or with another
// type of data in it, gives a null pointer and adds nothing. The sample must have a tag map, as it
// is dereferenced unchecked.
std::size_t imu_samples(const SampleInfo& s) {
    std::size_t n = 0;
    for (const auto& [group, tags] : *s.tag_map) {
        if (const auto* v = get_t<TagKind::Vec_TimeVector3_f64>(tags, TagId::Data)) n += v->size();
    }
    return n;
}

std::size_t tag_count(const SampleInfo& s) {
    std::size_t n = 0;
    for (const auto& [group, tags] : *s.tag_map) n += tags.size();
    return n;
}

// The stream holds its own copy of the input and ends with the call, so the result must not depend
// on it. Without a flag from the caller, each call gets a fresh one that nobody sets.
Result read(const apps::PhoneAppsReader& reader, std::span<const std::uint8_t> input,
            CancelFlag cancel = make_cancel_flag()) {
    filesystem::MemoryStream s(std::vector<std::uint8_t>(input.begin(), input.end()));
    return apps::parse(reader, s, input.size(), [](double) {}, std::move(cancel), {});
}

using Dispatch = Folders;

TEST_F(Dispatch, EveryAppIsDetectedAndRead) {
    for (const Fixture& f : fixtures()) {
        install(f, f.input);
        const auto reader = apps::detect(f.input, f.path, {});
        // Must stop the test on failure, because the reader is dereferenced in the lines below.
        ASSERT_TRUE(reader.has_value()) << f.name;
        EXPECT_EQ(reader->detected_app, f.app) << f.name;
        EXPECT_EQ(reader->file_path, f.path) << f.name;
        const auto r = read(*reader, f.input);
        ASSERT_TRUE(r.has_value()) << f.name << ": " << r.error().text();
        ASSERT_EQ(r->size(), 1u) << f.name;
        EXPECT_EQ(tag_count((*r)[0]), f.tags) << f.name;
        EXPECT_GE(imu_samples((*r)[0]), 2u) << f.name;
    }
}

// A recording cut anywhere gives an error or fewer samples, never more.
TEST_F(Dispatch, EveryTruncationGivesAnErrorOrFewerSamples) {
    for (const Fixture& f : fixtures()) {
        install(f, f.input);
        const auto whole = read(*apps::detect(f.input, f.path, {}), f.input);
        ASSERT_TRUE(whole.has_value()) << f.name;
        // The upper bound for every cut of this recording, taken from the uncut input.
        const std::size_t all = imu_samples((*whole)[0]);
        // Starts at 0, so an empty recording is covered, and stops one byte short of the whole,
        // which has just been read.
        for (std::size_t n = 0; n < f.input.size(); ++n) {
            const auto cut = std::span(f.input).first(n);
            // The registered file is cut as well, so the buffer and the file that the path leads
            // to agree.
            install(f, cut);
            const auto reader = apps::detect(cut, f.path, {});
            if (!reader) continue;
            const auto r = read(*reader, cut);
            if (!r) continue;
            ASSERT_EQ(r->size(), 1u) << f.name << " cut at " << n;
            // Equality is allowed: the OpenCamera Sensors samples come from the files beside the
            // video, which are not cut, and so their number stays at 4.
            EXPECT_LE(imu_samples((*r)[0]), all) << f.name << " cut at " << n;
        }
    }
}

TEST_F(Dispatch, NearMissNamesAreInvalidInput) {
    const Fixture f = fixtures()[2];
    // The name is matched exactly: a missing or empty name, another letter case or a trailing
    // blank selects no reader. The input is a valid Gyro recording, so the failure is due to the
    // name alone.
    for (std::optional<std::string> name : {std::optional<std::string>{}, std::optional<std::string>{""},
                                            std::optional<std::string>{"gyro"}, std::optional<std::string>{"Gyro "},
                                            std::optional<std::string>{"Film It"},
                                            std::optional<std::string>{"SENSOR RECORD"}}) {
        const auto r = read(apps::PhoneAppsReader{f.path, name}, f.input);
        ASSERT_FALSE(r.has_value()) << name.value_or("(none)");
        EXPECT_EQ(r.error(), IoError(IoErrorKind::InvalidInput)) << name.value_or("(none)");
        EXPECT_EQ(r.error().message, "");
    }
}

// The caller's share of the flag is released whatever the reader returns.
TEST_F(Dispatch, TheCancelShareIsReleased) {
    const CancelFlag cancel = make_cancel_flag();
    for (const Fixture& f : fixtures()) {
        install(f, f.input);
        EXPECT_TRUE(read(*apps::detect(f.input, f.path, {}), f.input, cancel).has_value()) << f.name;
        // One owner left means that only this test still holds the flag; a copy kept by a reader
        // or its result would raise the count.
        EXPECT_EQ(cancel.use_count(), 1) << f.name;
    }
    const Fixture film = fixtures()[6];
    ASSERT_EQ(film.app, apps::app::kFilmIt);
    // The reader is built by hand so that the Film it reading is entered, and fails, whether or
    // not detection would recognise the first 40 bytes. The call after it fails earlier, on the
    // unknown name.
    EXPECT_FALSE(read(apps::PhoneAppsReader{film.path, std::string(film.app)}, std::span(film.input).first(40), cancel));
    EXPECT_EQ(cancel.use_count(), 1);
    EXPECT_FALSE(read(apps::PhoneAppsReader{film.path, "Film It"}, film.input, cancel));
    EXPECT_EQ(cancel.use_count(), 1);
}

TEST_F(Dispatch, OpenCameraSensorsLeavesTheStreamUnread) {
    const Fixture f = fixtures()[5];
    ASSERT_EQ(f.app, apps::app::kOpenCameraSensors);
    install(f, f.input);
    filesystem::MemoryStream inner(f.input);
    // Wraps the inner stream and logs its reads. The read helper can't serve here, since it makes
    // a stream of its own that the test could not inspect.
    t::RecordingStream recorded(inner);
    const auto r = apps::parse(apps::PhoneAppsReader{f.path, std::string(f.app)}, recorded, f.input.size(), {},
                               make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    // Two rows from the gyro file and two from the accel file.
    EXPECT_EQ(imu_samples((*r)[0]), 4u);
    EXPECT_TRUE(recorded.reads.empty());
    // Checked besides the read log, because a seek alone would leave that log empty.
    EXPECT_EQ(*inner.stream_position(), 0u);
}

// The chain's row: recognised for any extension, "Mobile app" with the app as model.
TEST_F(Dispatch, TheChainReadsThePhoneAppRow) {
    for (const Fixture& f : fixtures()) {
        install(f, f.input);
        filesystem::MemoryStream s(f.input);
        auto r = detect_and_parse(s, f.input.size(), f.path, [](double) {}, make_cancel_flag(), {});
        ASSERT_TRUE(r.has_value()) << f.name << ": " << r.error().text();
        EXPECT_EQ(r->kind(), FormatKind::MobileApp) << f.name;
        EXPECT_EQ(r->camera_type(), "Mobile app") << f.name;
        // Guards the dereference in the next check, as the model is returned as a pointer that may
        // be null.
        ASSERT_NE(r->camera_model(), nullptr);
        EXPECT_EQ(*r->camera_model(), f.app) << f.name;
        ASSERT_TRUE(r->samples.has_value()) << f.name;
        // The same count as for the direct reading, so going through the chain neither adds nor
        // drops tags.
        EXPECT_EQ(tag_count(r->samples->front()), f.tags) << f.name;
    }
}

}  // namespace
