// The two phone apps whose recordings are folders of sensor files: the files reached
// through the executable's hook table ("mem:" folders listed in the order they are
// filled), and once over a real folder through the default file access.

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/opencamera_sensors.h"
#include "motion-meta/src/phone_apps/sensor_logger_android.h"
#include "motion-meta/tests/mem_hooks.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
namespace sla = motion_meta::phone_apps::sensor_logger_android;
namespace ocs = motion_meta::phone_apps::opencamera_sensors;
using Series = std::vector<TimeVector3<double>>;
using motion_meta::test::MemHooks;
using ::testing::ElementsAre;

SampleInfo empty_sample() {
    SampleInfo s;
    s.tag_map.emplace();
    return s;
}

const Series& series(const SampleInfo& s, GroupId g) {
    static const Series none;
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    const Series* v = m ? get_t<TagKind::Vec_TimeVector3_f64>(*m, TagId::Data) : nullptr;
    return v ? *v : none;
}

std::vector<double> times(const Series& v) {
    std::vector<double> out;
    for (const auto& p : v) out.push_back(p.t);
    return out;
}

std::vector<double> xs(const Series& v) {
    std::vector<double> out;
    for (const auto& p : v) out.push_back(p.x);
    return out;
}

// Group, tag and description of every tag, in map order.
std::vector<std::string> tag_list(const SampleInfo& s) {
    std::vector<std::string> out;
    for (const auto& [group, tags] : *s.tag_map) {
        for (const auto& [id, tag] : tags) out.push_back(tag.description + "=" + tag.value.to_string());
    }
    return out;
}

struct Folders : ::testing::Test {
    void SetUp() override { mem().clear(); }
    void TearDown() override { mem().clear(); }
    static MemHooks& mem() { return MemHooks::get(); }
};

// ---- Sensor Logger Android

// A sensor file: "time,seconds_elapsed,z,y,x" rows, x giving each row's mark.
std::string sla_file(std::vector<std::pair<double, double>> rows) {
    std::string s = "time,seconds_elapsed,z,y,x\n";
    for (auto [time, mark] : rows) s += fmt::format("{},0,3,2,{}\n", time, mark);
    return s;
}

struct SensorLoggerAndroid : Folders {
    support::Expected<std::vector<SampleInfo>, IoError> read(const std::string& path, const InputOptions& options = {}) {
        auto opened = filesystem::open_file(path);
        EXPECT_TRUE(opened.has_value()) << path;
        if (!opened) return support::unexpected(opened.error());
        return sla::parse(*opened->stream, path, options);
    }
    SampleInfo one(const std::string& path, const InputOptions& options = {}) {
        auto r = read(path, options);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        if (!r || r->size() != 1) return empty_sample();
        return std::move((*r)[0]);
    }
};

// Whichever file is the input, its first non-zero time is the origin of all three.
TEST_F(SensorLoggerAndroid, TheOriginIsTakenFromTheInput) {
    mem().add_file("mem:/r/Accelerometer.csv", sla_file({{2e9, 1}, {3e9, 2}}));
    mem().add_file("mem:/r/Gyroscope.csv", sla_file({{0, 3}, {1e9, 4}, {2.5e9, 5}}));
    mem().add_file("mem:/r/Magnetometer.csv", sla_file({{4e9, 6}}));

    const SampleInfo a = one("mem:/r/Accelerometer.csv");
    EXPECT_EQ(times(series(a, GroupId::Accelerometer)), (std::vector<double>{0, 1}));
    EXPECT_EQ(times(series(a, GroupId::Gyroscope)), (std::vector<double>{-2, -1, 0.5}));
    EXPECT_EQ(times(series(a, GroupId::Magnetometer)), (std::vector<double>{2}));
    EXPECT_EQ(a.timestamp_ms, 2e9);  // nanoseconds, as read
    EXPECT_EQ(a.duration_ms, 2e9);   // to the last row of the last file read

    // A zero time before the first non-zero one is relative to an origin of 0.
    const SampleInfo g = one("mem:/r/Gyroscope.csv");
    EXPECT_EQ(times(series(g, GroupId::Gyroscope)), (std::vector<double>{0, 0, 1.5}));
    EXPECT_EQ(times(series(g, GroupId::Accelerometer)), (std::vector<double>{1, 2}));
    EXPECT_EQ(g.timestamp_ms, 1e9);
    EXPECT_EQ(xs(series(g, GroupId::Gyroscope)), (std::vector<double>{3, 4, 5}));

    // The file of another sensor adds no samples but starts the clock.
    mem().add_file("mem:/r/Light.csv", sla_file({{1.5e9, 9}}));
    const SampleInfo l = one("mem:/r/Light.csv");
    EXPECT_EQ(times(series(l, GroupId::Accelerometer)), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(l.timestamp_ms, 1.5e9);
}

TEST_F(SensorLoggerAndroid, OneFileGivesNineTagsInNanoseconds) {
    mem().add_file("mem:/r/Gyroscope.csv", sla_file({{1.0e9, 1}, {1.5e9, 2}, {2.0e9, 3}}));
    const SampleInfo s = one("mem:/r/Gyroscope.csv");
    EXPECT_THAT(tag_list(s),
                ElementsAre("Gyroscope data=[TimeVector3 { t: 0.0, x: 1.0, y: 2.0, z: 3.0 }, TimeVector3 { t: 0.5, x: "
                            "2.0, y: 2.0, z: 3.0 }, TimeVector3 { t: 1.0, x: 3.0, y: 2.0, z: 3.0 }]",
                            "Gyroscope unit=rad/s", "IMU orientation=XYZ", "Accelerometer data=[]",
                            "Accelerometer unit=m/s\xC2\xB2", "IMU orientation=XYZ", "Magnetometer data=[]",
                            "Magnetometer unit=\xCE\xBCT", "IMU orientation=XYZ"));
    EXPECT_EQ(s.timestamp_ms, 1.0e9);
    EXPECT_EQ(s.duration_ms, 1.0e9);
}

// The uncalibrated file wins whether it is listed before or after its calibrated twin,
// and when it is the input itself.
TEST_F(SensorLoggerAndroid, TheUncalibratedFileWinsInEveryOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> listing;
        std::string input;
    };
    const Case cases[] = {
        {"calibrated_listed_first", {"Accelerometer.csv", "Gyroscope.csv", "GyroscopeUncalibrated.csv"},
         "Accelerometer.csv"},
        {"uncalibrated_listed_first", {"Accelerometer.csv", "GyroscopeUncalibrated.csv", "Gyroscope.csv"},
         "Accelerometer.csv"},
        {"calibrated_input", {"GyroscopeUncalibrated.csv", "Gyroscope.csv", "Accelerometer.csv"}, "Gyroscope.csv"},
        {"uncalibrated_input", {"Gyroscope.csv", "GyroscopeUncalibrated.csv", "Accelerometer.csv"},
         "GyroscopeUncalibrated.csv"},
    };
    for (const Case& c : cases) {
        mem().clear();
        for (const std::string& name : c.listing) {
            const double mark = name == "Gyroscope.csv" ? 10 : name == "GyroscopeUncalibrated.csv" ? 20 : 30;
            mem().add_file("mem:/r/" + name, sla_file({{1e9, mark}, {2e9, mark + 1}}));
        }
        const SampleInfo s = one("mem:/r/" + c.input);
        EXPECT_EQ(xs(series(s, GroupId::Gyroscope)), (std::vector<double>{20, 21})) << c.name;
        EXPECT_EQ(xs(series(s, GroupId::Accelerometer)), (std::vector<double>{30, 31})) << c.name;
    }
}

TEST_F(SensorLoggerAndroid, SiblingsByExactNameOnly) {
    mem().add_file("mem:/r/Gyroscope.csv", sla_file({{1e9, 1}}));
    mem().add_file("mem:/r/accelerometer.csv", sla_file({{1e9, 2}}));
    mem().add_file("mem:/r/Magnetometer.CSV", sla_file({{1e9, 3}}));
    mem().add_file("mem:/r/Magnetometer.csv.bak", sla_file({{1e9, 4}}));
    mem().add_unreadable("mem:/r/Accelerometer.csv");  // listed, but does not open: passed over
    const SampleInfo s = one("mem:/r/Gyroscope.csv");
    EXPECT_EQ(series(s, GroupId::Gyroscope).size(), 1u);
    EXPECT_TRUE(series(s, GroupId::Accelerometer).empty());
    EXPECT_TRUE(series(s, GroupId::Magnetometer).empty());
    EXPECT_THAT(mem().opened(), ElementsAre("mem:/r/Gyroscope.csv"));
}

// An uncalibrated file without a header row empties nothing.
TEST_F(SensorLoggerAndroid, AnEmptyUncalibratedFileKeepsTheList) {
    mem().add_file("mem:/r/Gyroscope.csv", sla_file({{1e9, 1}, {2e9, 2}}));
    mem().add_file("mem:/r/GyroscopeUncalibrated.csv", std::string_view(""));
    const SampleInfo s = one("mem:/r/Gyroscope.csv");
    EXPECT_EQ(xs(series(s, GroupId::Gyroscope)), (std::vector<double>{1, 2}));
    EXPECT_THAT(mem().opened(), ElementsAre("mem:/r/Gyroscope.csv", "mem:/r/GyroscopeUncalibrated.csv"));
}

TEST_F(SensorLoggerAndroid, NoOtherFilesReadsOnlyTheInput) {
    mem().add_file("mem:/r/Gyroscope.csv", sla_file({{1e9, 1}}));
    mem().add_file("mem:/r/Accelerometer.csv", sla_file({{1e9, 2}}));
    InputOptions options;
    options.no_other_files = true;
    const int listed = mem().counts().list_folder;
    const SampleInfo s = one("mem:/r/Gyroscope.csv", options);
    EXPECT_EQ(series(s, GroupId::Gyroscope).size(), 1u);
    EXPECT_TRUE(series(s, GroupId::Accelerometer).empty());
    EXPECT_EQ(mem().counts().list_folder, listed);
    EXPECT_THAT(mem().opened(), ElementsAre("mem:/r/Gyroscope.csv"));  // the test's own open
}

// A broken sibling fails the whole call; so does a broken input.
TEST_F(SensorLoggerAndroid, ABrokenFileFailsTheCall) {
    mem().add_file("mem:/r/Gyroscope.csv", sla_file({{1e9, 1}}));
    mem().add_file("mem:/r/Accelerometer.csv", "time,x,y,z\n1,2,3,4\n1,2,3,4,5\n");
    auto r = read("mem:/r/Gyroscope.csv");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);

    mem().add_file("mem:/r/Magnetometer.csv", "time,x,y,z\n1,2,\xff,4\n");
    r = read("mem:/r/Magnetometer.csv");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
}

// Missing columns: no time counts as 0, a missing or bad component drops the row.
TEST_F(SensorLoggerAndroid, ParseFileFillsTheStateRowByRow) {
    sla::SensorLoggerAndroidState state;
    const std::string text = "x,y,z,time,x\n9,2,3,5e8,1\n9,2,,6e8,1\n9,2,3,abc,7\n";
    filesystem::MemoryStream s(std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(sla::parse_file(state, "MyAccelerometer.csv", s).has_value());
    EXPECT_EQ(state.accelerometer, (Series{{0, 1, 2, 3}, {-0.5, 7, 2, 3}}));
    EXPECT_EQ(state.clock.origin, 5e8);
    EXPECT_EQ(state.clock.last, 0);
}

// ---- OpenCamera Sensors

// Headerless rows x, y, z, time, padded so that a file of two rows passes the 200-byte test.
std::string ocs_row(double x, double y, double z, double time_ns) {
    return fmt::format("{:>30},{:>30},{:>30},{:>20}\n", x, y, z, time_ns);
}

std::string ocs_file(double first_ns = 1e9) { return ocs_row(0.5, -1, 2, first_ns) + ocs_row(1.5, 1e-3, 0, first_ns + 1e7); }

struct OpenCamera : Folders {
    // A recording of the base VID_123 in `folder`, the sensor files in this order.
    void recording(const std::string& folder, std::vector<std::string> sensors = {"gyro", "accel", "magnetic"}) {
        for (const std::string& s : sensors) mem().add_file(folder + "/VID_123" + s + ".csv", ocs_file());
    }
    static std::string video() { return std::string(300, '\x7f'); }
};

TEST_F(OpenCamera, FindsTheFilesOfAVideo) {
    mem().add_file("mem:/v/VID_123.mp4", video());
    recording("mem:/v/123", {"magnetic", "gyro", "accel"});
    EXPECT_THAT(ocs::find_files("mem:/v/VID_123.mp4"),
                ElementsAre("mem:/v/123/VID_123magnetic.csv", "mem:/v/123/VID_123gyro.csv", "mem:/v/123/VID_123accel.csv"));

    mem().clear();
    mem().add_file("mem:/w/VID_123.mp4", video());
    recording("mem:/w");
    mem().add_file("mem:/w/VID_124gyro.csv", ocs_file());
    const std::vector<std::string> beside = {"mem:/w/VID_123gyro.csv", "mem:/w/VID_123accel.csv",
                                             "mem:/w/VID_123magnetic.csv"};
    EXPECT_EQ(ocs::find_files("mem:/w/VID_123.mp4"), beside);
    EXPECT_EQ(ocs::find_files("mem:/w/VID_123accel.csv"), beside);
    // The timestamps file finds its recording but is never one of its files.
    mem().add_file("mem:/w/VID_123_imu_timestamps.csv", ocs_file());
    EXPECT_EQ(ocs::find_files("mem:/w/VID_123_imu_timestamps.csv"), beside);
}

TEST_F(OpenCamera, RejectsWhatIsNotARecording) {
    struct Case {
        const char* name;
        std::string video, gyro_name, gyro;
    };
    const std::string good = ocs_file();
    const Case cases[] = {
        {"header_line", "VID_123.mp4", "VID_123gyro.csv", "x,y,z,time\n" + good},
        {"plus_sign", "VID_123.mp4", "VID_123gyro.csv", "+" + good},
        {"vertical_tab", "VID_123.mp4", "VID_123gyro.csv", "\v" + good},
        {"short_file", "VID_123.mp4", "VID_123gyro.csv", good.substr(0, 199)},
        {"upper_case_video", "VID_123.MP4", "VID_123gyro.csv", good},
        {"upper_case_sensor", "VID_123.mp4", "VID_123gyro.CSV", good},
    };
    for (const Case& c : cases) {
        mem().clear();
        mem().add_file("mem:/v/" + c.video, video());
        mem().add_file("mem:/v/" + c.gyro_name, c.gyro);
        EXPECT_TRUE(ocs::find_files("mem:/v/" + c.video).empty()) << c.name;
        // Only the video's name is wrong here: its gyroscope file stands on its own.
        EXPECT_EQ(ocs::find_files("mem:/v/" + c.gyro_name).size(), c.video == "VID_123.MP4" ? 1u : 0u) << c.name;
    }
    // A sensor file whose first 200 bytes pass is recognised whatever follows them.
    mem().clear();
    mem().add_file("mem:/v/VID_1gyro.csv", good + "header,after,the,window\n");
    EXPECT_THAT(ocs::find_files("mem:/v/VID_1gyro.csv"), ElementsAre("mem:/v/VID_1gyro.csv"));
    // A short video is not even resolved.
    mem().add_file("mem:/v/VID_1.mp4", video().substr(0, 100));
    EXPECT_TRUE(ocs::find_files("mem:/v/VID_1.mp4").empty());
}

// The first non-zero time read is the reference of all three; the last row read ends
// the duration.
TEST_F(OpenCamera, ReadsEveryFileOnOneReference) {
    mem().add_file("mem:/v/VID_123gyro.csv", ocs_row(0.5, -1, 2, 1e9) + ocs_row(1.5, 1e-3, 0, 1.01e9));
    auto one = [](const std::string& path) {
        auto r = ocs::parse(path, {});
        EXPECT_TRUE(r.has_value());
        return r && r->size() == 1 ? (*r)[0] : empty_sample();
    };
    SampleInfo s = one("mem:/v/VID_123gyro.csv");
    const Series& gyro = series(s, GroupId::Gyroscope);
    EXPECT_EQ(times(gyro), (std::vector<double>{0, 1.01 - 1.0}));
    EXPECT_EQ(xs(gyro), (std::vector<double>{0.5, 1.5}));
    ASSERT_EQ(gyro.size(), 2u);
    EXPECT_EQ(gyro[1].y, 1e-3);
    EXPECT_EQ(s.timestamp_ms, 1);  // seconds
    EXPECT_EQ(s.duration_ms, 1.01 - 1.0);
    EXPECT_TRUE(series(s, GroupId::Accelerometer).empty());
    EXPECT_EQ(tag_list(s).size(), 9u);

    // An accelerometer file listed after the gyroscope file, its rows earlier and later;
    // a row whose x is no number is dropped but still moves the last time.
    mem().add_file("mem:/v/VID_123accel.csv", ocs_row(7, 8, 9, 0.5e9) + ocs_row(7, 8, 9, 3e9) +
                                                   fmt::format("{:>30},8,9,4000000000\n", "abc"));
    s = one("mem:/v/VID_123accel.csv");
    EXPECT_EQ(times(series(s, GroupId::Accelerometer)), (std::vector<double>{-0.5, 2}));
    EXPECT_EQ(s.timestamp_ms, 1);
    EXPECT_EQ(s.duration_ms, 3);
}

TEST_F(OpenCamera, RowsOfOtherWidths) {
    // A file of five-field rows is passed over whole; a five-field row in a file of four
    // fails the reading.
    mem().add_file("mem:/v/VID_9gyro.csv", ocs_file());
    std::string wide;
    for (int i = 0; i < 4; ++i) wide += fmt::format("{:>60},1\n", "1,2,3,4");
    mem().add_file("mem:/v/VID_9accel.csv", wide);
    auto r = ocs::parse("mem:/v/VID_9gyro.csv", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(series((*r)[0], GroupId::Gyroscope).size(), 2u);
    EXPECT_TRUE(series((*r)[0], GroupId::Accelerometer).empty());

    mem().add_file("mem:/v/VID_9magnetic.csv", ocs_file() + "1,2,3,4,5\n");
    r = ocs::parse("mem:/v/VID_9gyro.csv", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
}

TEST_F(OpenCamera, NoFilesOrAFileThatDoesNotOpen) {
    auto r = ocs::parse("mem:/none/VID_1.mp4", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tag_list((*r)[0]).size(), 9u);
    EXPECT_EQ((*r)[0].timestamp_ms, 0);
    EXPECT_EQ((*r)[0].duration_ms, 0);

    mem().add_file("mem:/v/VID_2gyro.csv", ocs_file());
    mem().add_unreadable("mem:/v/VID_2accel.csv");
    r = ocs::parse("mem:/v/VID_2gyro.csv", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
}

// With the options' no_other_files nothing but the input is opened or listed: a
// sensor file gives its own rows, a video nothing.
TEST_F(OpenCamera, NoOtherFilesReadsOnlyTheInput) {
    mem().add_file("mem:/v/VID_123.mp4", video());
    recording("mem:/v");
    InputOptions options;
    options.no_other_files = true;
    struct Case {
        const char* path;
        std::size_t gyro;
    };
    for (const Case c : {Case{"mem:/v/VID_123gyro.csv", 2}, Case{"mem:/v/VID_123accel.csv", 0},
                         Case{"mem:/v/VID_123.mp4", 0}}) {
        const int listed = mem().counts().list_folder;
        const std::size_t opened = mem().opened().size();
        auto r = ocs::parse(c.path, options);
        ASSERT_TRUE(r.has_value()) << c.path;
        ASSERT_EQ(r->size(), 1u) << c.path;
        EXPECT_EQ(series((*r)[0], GroupId::Gyroscope).size(), c.gyro) << c.path;
        EXPECT_EQ(tag_list((*r)[0]).size(), 9u) << c.path;
        EXPECT_EQ(mem().counts().list_folder, listed) << c.path;
        const auto all = mem().opened();
        for (std::size_t i = opened; i < all.size(); ++i) EXPECT_EQ(all[i], c.path);
    }
    auto accel = ocs::parse("mem:/v/VID_123accel.csv", options);
    ASSERT_TRUE(accel.has_value());
    EXPECT_EQ(series((*accel)[0], GroupId::Accelerometer).size(), 2u);
    EXPECT_TRUE(series((*accel)[0], GroupId::Magnetometer).empty());
}

// ---- Both over a real folder, through the default file access

class RealFolder : public ::testing::Test {
protected:
    void SetUp() override {
        MemHooks::get();  // the table passes these paths to the defaults
        char tmpl[] = "/tmp/mmappsXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string write(const std::string& rel, const std::string& content) {
        const std::string p = root_ + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string root_;
};

TEST_F(RealFolder, SiblingsAreFoundAndRead) {
    const std::string gyro = write("r/Gyroscope.csv", sla_file({{1e9, 1}, {2e9, 2}}));
    write("r/AccelerometerUncalibrated.csv", sla_file({{1.5e9, 3}}));
    write("r/Accelerometer.csv", sla_file({{1.5e9, 4}}));
    auto opened = filesystem::open_file(gyro);
    ASSERT_TRUE(opened.has_value());
    auto r = sla::parse(*opened->stream, gyro, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(xs(series((*r)[0], GroupId::Gyroscope)), (std::vector<double>{1, 2}));
    EXPECT_EQ(series((*r)[0], GroupId::Accelerometer), (Series{{0.5, 3, 2, 3}}));

    write("v/VID_5.mp4", std::string(256, 'v'));
    const std::string accel = write("v/5/VID_5accel.csv", ocs_file());
    write("v/5/VID_5gyro.csv", ocs_file(2e9));
    const auto files = ocs::find_files(root_ + "/v/VID_5.mp4");
    ASSERT_EQ(files.size(), 2u);
    auto o = ocs::parse(root_ + "/v/VID_5.mp4", {});
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(series((*o)[0], GroupId::Gyroscope).size(), 2u);
    EXPECT_EQ(series((*o)[0], GroupId::Accelerometer).size(), 2u);
}

}  // namespace
