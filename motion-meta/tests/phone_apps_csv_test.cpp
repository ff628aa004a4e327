/*
 * Runs the four phone-log readers over small text logs and checks times, columns, tags and
 * failures. Each parse function is wrapped in a Reader with one signature, so a table of cases can
 * point to any of them. run feeds a text to a reader through a memory stream, one insists on a
 * single sample, and series, text and tag_count look into that sample's tag map. The readers share
 * the rule that the first non-zero time is the origin, but differ in time unit, sensors and
 * strictness about uneven rows.
 */
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/gyro.h"
#include "motion-meta/src/phone_apps/km_recorder.h"
#include "motion-meta/src/phone_apps/sensor_logger.h"
#include "motion-meta/src/phone_apps/sensor_record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using Series = std::vector<TimeVector3<double>>;
using Result = support::Expected<std::vector<SampleInfo>, IoError>;
using Reader = std::function<Result(filesystem::ReadSeek&, std::uint64_t, const InputOptions&)>;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

const Reader kSensorLogger = [](filesystem::ReadSeek& s, std::uint64_t, const InputOptions& o) {
    return phone_apps::sensor_logger::parse(s, o);
};
// This is the one reader that needs the stream's size; the other wrappers drop the argument.
const Reader kKmRecorder = [](filesystem::ReadSeek& s, std::uint64_t size, const InputOptions& o) {
    return phone_apps::km_recorder::parse(s, size, o);
};
const Reader kGyro = [](filesystem::ReadSeek& s, std::uint64_t, const InputOptions& o) {
    return phone_apps::gyro::parse(s, o);
};
const Reader kSensorRecord = [](filesystem::ReadSeek& s, std::uint64_t, const InputOptions& o) {
    return phone_apps::sensor_record::parse(s, o);
};

Result run(const Reader& read, std::string_view text, const InputOptions& options = {}) {
    filesystem::MemoryStream s(bytes_of(text));
    return read(s, text.size(), options);
}

// Anything but a single sample is recorded as a failure. The sample returned then has a present
// but empty tag map, because series, text and tag_count dereference tag_map without checking it.
SampleInfo one(const Reader& read, std::string_view text, const InputOptions& options = {}) {
    auto r = run(read, text, options);
    EXPECT_TRUE(r.has_value()) << text << (r ? "" : r.error().text());
    if (!r || r->size() != 1u) {
        ADD_FAILURE() << "not one sample: " << text;
        SampleInfo empty;
        empty.tag_map.emplace();
        return empty;
    }
    return std::move((*r)[0]);
}

// Gives null when the group is missing, while a group with an empty list gives a pointer to that
// list. The pointer leads into s, so the sample must stay alive while it is used.
const Series* series(const SampleInfo& s, GroupId g) {
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    return m ? get_t<TagKind::Vec_TimeVector3_f64>(*m, TagId::Data) : nullptr;
}

const std::string* text(const SampleInfo& s, GroupId g, TagId id) {
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    return m ? get_t<TagKind::String>(*m, id) : nullptr;
}

std::size_t tag_count(const SampleInfo& s) {
    std::size_t n = 0;
    for (const auto& [group, tags] : *s.tag_map) n += tags.size();
    return n;
}

// The time origin of each app's rows: the first non-zero time, the last row's time, and
// the app's own time unit kept in timestamp_ms and duration_ms.
TEST(PhoneAppCsv, TimeOrigin) {
    struct Case {
        const char* name;
        const Reader* read;
        std::string text;
        GroupId group;
        std::vector<double> times;
        double timestamp, duration;
    };
    // In sensor_logger the origin is 12.5, so 13.0 becomes 0.5, and rows before the origin get 0.
    // A time of -0.0 still counts as zero. An unreadable time is taken as 0, so after an origin of
    // 5.0 it gives -5.0, also as the duration. In gyro_gap_moves_last_time the row with a missing
    // value gives no vector, yet its time makes the duration 7 - 5 = 2. sensor_record has vector
    // times in seconds, 1010 - 1000 ms being 0.01, while timestamp and duration stay in ms.
    const Case cases[] = {
        {"sensor_logger", &kSensorLogger,
         "SamplingTime,GyroX,GyroY,GyroZ\n0,1,2,3\n0,1,2,3\n12.5,1,2,3\n13.0,1,2,3\n", GroupId::Gyroscope,
         {0, 0, 0, 0.5}, 12.5, 0.5},
        {"sensor_logger_no_time", &kSensorLogger, "GyroX,GyroY,GyroZ\n1,2,3\n1,2,3\n", GroupId::Gyroscope,
         {0, 0}, 0, 0},
        {"km_recorder", &kKmRecorder, "Time Xg Yg Zg Pitch Roll Yaw\n0 1 2 3 4 5 6\n-0.0 1 2 3 4 5 6\n2 1 2 3 4 5 6\n",
         GroupId::Accelerometer, {0, 0, 0}, 2, 0},
        {"gyro_zero_first", &kGyro,
         "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n0,1,2,3\n0.5,1,2,3\n1.0,1,2,3\n1.5,1,2,3\n",
         GroupId::Gyroscope, {0, 0, 0.5, 1.0}, 0.5, 1.0},
        {"gyro", &kGyro, "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n5.0,1,2,3\n5.5,1,2,3\n6.0,1,2,3\n",
         GroupId::Gyroscope, {0, 0.5, 1.0}, 5.0, 1.0},
        {"gyro_bad_last_time", &kGyro,
         "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n5.0,1,2,3\nx,1,2,3\n", GroupId::Gyroscope,
         {0, -5.0}, 5.0, -5.0},
        {"gyro_gap_moves_last_time", &kGyro,
         "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n5.0,1,2,3\n7.0,1,,3\n", GroupId::Gyroscope,
         {0}, 5.0, 2.0},
        {"sensor_record", &kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\nT,1000,1,2,3\nT,1010,1,2,3\nT,1020,1,2,3\n",
         GroupId::Gyroscope, {0, 0.01, 0.02}, 1000, 20},
        {"sensor_record_zero_first", &kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\nT,0,1,2,3\nT,10,1,2,3\nT,20,1,2,3\n",
         GroupId::Gyroscope, {0, 0, 0.01}, 10, 10},
    };
    for (const Case& c : cases) {
        const SampleInfo s = one(*c.read, c.text);
        const Series* v = series(s, c.group);
        ASSERT_NE(v, nullptr) << c.name;
        std::vector<double> times;
        for (const auto& p : *v) times.push_back(p.t);
        EXPECT_EQ(times, c.times) << c.name;
        EXPECT_EQ(s.timestamp_ms, c.timestamp) << c.name;
        EXPECT_EQ(s.duration_ms, c.duration) << c.name;
    }
}

// Columns by trimmed name, the rightmost of equal names, groups decided one by one.
TEST(PhoneAppCsv, ColumnsAndGroups) {
    // GyroX appears twice and the right-hand one wins, so x is 40, not 4. In the second row the
    // blank GyroY drops the gyroscope vector alone; the other two sensors keep theirs.
    const SampleInfo logger = one(kSensorLogger,
                                  "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ, "
                                  "MagneticFieldX, MagneticFieldY, MagneticFieldZ, GyroX\n"
                                  "1, 1.5e-3, 2, 3, 4, 5, 6, 7, 8, 9, 40\n"
                                  "2, 1, 2, 3, 4, , 6, 7, 8, 9, 40\n");
    EXPECT_EQ(*series(logger, GroupId::Accelerometer), (Series{{0, 1.5e-3, 2, 3}, {1, 1, 2, 3}}));
    EXPECT_EQ(*series(logger, GroupId::Gyroscope), (Series{{0, 40, 5, 6}}));
    EXPECT_EQ(*series(logger, GroupId::Magnetometer), (Series{{0, 7, 8, 9}, {1, 7, 8, 9}}));

    // The first X holds 9 and the later one 4, and the later wins. Names and numbers are trimmed,
    // and 15 - 5 ms becomes 0.01 s. There are no magnetometer columns, yet the group exists with
    // an empty list.
    const SampleInfo record = one(kSensorRecord,
                                  " X , Milliseconds ,AccelerationX,AccelerationY,AccelerationZ,X,Y,Z,Extra\n"
                                  "9, 5 ,1,2,3,4,5,6,e\n"
                                  "9,15,1,2,3,4,,6,e\n");
    EXPECT_EQ(*series(record, GroupId::Gyroscope), (Series{{0, 4, 5, 6}}));
    EXPECT_EQ(*series(record, GroupId::Accelerometer), (Series{{0, 1, 2, 3}, {0.01, 1, 2, 3}}));
    EXPECT_TRUE(series(record, GroupId::Magnetometer)->empty());

    // Columns are found by name, so their order is free and the unknown x is ignored.
    const SampleInfo gyro = one(kGyro, "Rotation Rate (Z),x, Rotation Rate (X) ,Time,Rotation Rate (Y)\n 3,9, 1, 0.25,2\n");
    EXPECT_EQ(*series(gyro, GroupId::Gyroscope), (Series{{0, 1, 2, 3}}));
    EXPECT_EQ(gyro.timestamp_ms, 0.25);
}

// Every tag of each reader, for an empty log and for a header without data rows.
TEST(PhoneAppCsv, TagsOfEmptyLogs) {
    struct Case {
        const char* name;
        const Reader* read;
        std::string text;
        std::size_t tags;
        bool magnetometer;
    };
    // Each sensor has Data and Unit, and the gyroscope and accelerometer also have Orientation: 3
    // + 3 + 2 = 8 with a magnetometer, 6 without, 3 for a gyroscope alone. A log without rows
    // still gives a sample with its full set.
    const Case cases[] = {
        {"sensor_logger_empty", &kSensorLogger, "", 8, true},
        {"sensor_logger_header", &kSensorLogger,
         "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ\n", 8, true},
        {"km_recorder_empty", &kKmRecorder, "", 6, false},
        {"gyro_empty", &kGyro, "", 3, false},
        {"sensor_record_header", &kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\n", 8, true},
    };
    for (const Case& c : cases) {
        const SampleInfo s = one(*c.read, c.text);
        EXPECT_EQ(tag_count(s), c.tags) << c.name;
        EXPECT_EQ(s.timestamp_ms, 0.0) << c.name;
        EXPECT_EQ(s.duration_ms, 0.0) << c.name;
        EXPECT_TRUE(series(s, GroupId::Gyroscope)->empty()) << c.name;
        EXPECT_EQ(*text(s, GroupId::Gyroscope, TagId::Unit), "rad/s") << c.name;
        EXPECT_EQ(*text(s, GroupId::Gyroscope, TagId::Orientation), "XYZ") << c.name;
        if (c.tags > 3) {
            EXPECT_EQ(*text(s, GroupId::Accelerometer, TagId::Unit), "m/s\u00B2") << c.name;
            EXPECT_EQ(*text(s, GroupId::Accelerometer, TagId::Orientation), "XYZ") << c.name;
        }
        if (c.magnetometer) {
            EXPECT_EQ(*text(s, GroupId::Magnetometer, TagId::Unit), "\u03BCT") << c.name;
            EXPECT_EQ(text(s, GroupId::Magnetometer, TagId::Orientation), nullptr) << c.name;
        }
    }
    InputOptions deny;
    // Denying the magnetometer takes away its two tags: 8 - 2 = 6.
    deny.denied_tags.insert(TagFilter::whole_group(GroupId::Magnetometer));
    const SampleInfo filtered = one(kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\n", deny);
    EXPECT_EQ(tag_count(filtered), 6u);
    InputOptions none;
    // Allowing only a group that this reader does not write leaves no tags, but the read still
    // succeeds with a sample.
    none.allowed_tags.insert(TagFilter::whole_group(GroupId::Quaternion));
    EXPECT_EQ(tag_count(one(kGyro, "Time\n1\n", none)), 0u);
}

TEST(PhoneAppCsv, BrokenLogsFail) {
    struct Case {
        const char* name;
        const Reader* read;
        std::string text;
    };
    // In these comma-separated logs a row with a cell too few or too many fails the whole read
    // instead of being skipped. The byte 0xFF cannot occur in UTF-8, and 0xC3 needs a continuation
    // byte, which the newline is not.
    const Case cases[] = {
        {"sensor_logger_short_row", &kSensorLogger, "SamplingTime,GyroX,GyroY,GyroZ\n1,2,3,4\n1,2,3\n"},
        {"gyro_long_row", &kGyro, "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n1,2,3,4,5\n"},
        {"sensor_record_short_row", &kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\nT,1,2,3\n"},
        {"sensor_record_utf8", &kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\nT,1,2,3,\xFF\n"},
        {"km_recorder_utf8", &kKmRecorder, "Time,Xg,Yg,Zg,Pitch,Roll,Yaw\n1,\xC3\n"},
    };
    for (const Case& c : cases) {
        auto r = run(*c.read, c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind, IoErrorKind::Other) << c.name;
    }
    // A KM Recorder stream that ends before its claimed size.
    filesystem::MemoryStream s(bytes_of("Time Xg Yg Zg Pitch Roll Yaw\n"));
    // The stream holds 29 bytes and 100 are claimed, which is an end-of-file error and not the
    // Other used for malformed text.
    auto early = phone_apps::km_recorder::parse(s, 100, {});
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(KmRecorder, Detect) {
    const std::string names = "Time Xg Yg Zg Pitch Roll Yaw";
    // Keeps the labels of the two length cases true if the names are ever edited.
    ASSERT_EQ(names.size(), 28u);
    struct Case {
        const char* name;
        std::string probe;
        bool want;
    };
    // More than 28 bytes are needed, so the bare names are refused until a newline is added. After
    // 200 blanks the names are not found. Their order does not matter, and commas serve as well as
    // blanks.
    const Case cases[] = {
        {"28_bytes", names, false},
        {"29_bytes", names + "\n", true},
        {"commas_any_order", "Yaw,Roll,Pitch,Zg,Yg,Xg,Time\n1,2,3,4,5,6,7\n", true},
        {"after_200_bytes", std::string(200, ' ') + names + "\n", false},
        {"case_sensitive", "time Xg Yg Zg Pitch Roll Yaw\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(phone_apps::km_recorder::detect(bytes_of(c.probe)), c.want) << c.name;
}

// The squeeze of white space and the delimiter it leads to.
TEST(KmRecorder, SqueezeAndDelimiter) {
    struct Case {
        const char* name;
        std::string text;
        Series accel, gyro;
    };
    // In ragged_rows "1 1 2" is too short to give vectors, but its time still sets the origin, so
    // the next row lies at 2 - 1 = 1, and its eighth cell is ignored. Uneven rows are no error
    // here, unlike in sensor_logger. Tabs do not separate cells: the log reads without error, but
    // its lists stay empty.
    const Case cases[] = {
        {"blank_runs", "Time   Xg  Yg   Zg Pitch Roll Yaw\n1   1  2 3  4 5 6\n", {{0, 1, 2, 3}}, {{0, 4, 5, 6}}},
        {"leading_blanks", "Time Xg Yg Zg Pitch Roll Yaw\n   1 1 2 3 4 5 6\n  2 1 2 3 4 5 6\n",
         {{0, 1, 2, 3}, {1, 1, 2, 3}}, {{0, 4, 5, 6}, {1, 4, 5, 6}}},
        {"trailing_blank", "Time Xg Yg Zg Pitch Roll Yaw\n1 1 2 3 4 5 6 \n", {{0, 1, 2, 3}}, {{0, 4, 5, 6}}},
        {"crlf", "Time Xg Yg Zg Pitch Roll Yaw\r\n1 1 2 3 4 5 6\r\n2 1 2 3 4 5 6 \r\n",
         {{0, 1, 2, 3}, {1, 1, 2, 3}}, {{0, 4, 5, 6}, {1, 4, 5, 6}}},
        {"commas", "Time,Xg,Yg,Zg,Pitch,Roll,Yaw\n1, 1, 2, 3, 4, 5, 6\n", {{0, 1, 2, 3}}, {{0, 4, 5, 6}}},
        {"ragged_rows", "Time Xg Yg Zg Pitch Roll Yaw\n1 1 2\n2 1 2 3 4 5 6 7\n", {{1, 1, 2, 3}}, {{1, 4, 5, 6}}},
        {"tabs", "Time\tXg\tYg\tZg\tPitch\tRoll\tYaw\n1\t1\t2\t3\t4\t5\t6\n", {}, {}},
    };
    for (const Case& c : cases) {
        const SampleInfo s = one(kKmRecorder, c.text);
        EXPECT_EQ(*series(s, GroupId::Accelerometer), c.accel) << c.name;
        EXPECT_EQ(*series(s, GroupId::Gyroscope), c.gyro) << c.name;
        EXPECT_EQ(tag_count(s), 6u) << c.name;
    }
}

// Each fixture cut at every byte reads or fails, never anything worse, and through a
// file stream as through memory.
TEST(PhoneAppCsv, TruncatedAndFromFiles) {
    const std::pair<const Reader*, std::string> logs[] = {
        {&kSensorLogger, "SamplingTime,AccelerationX,AccelerationY,AccelerationZ,GyroX,GyroY,GyroZ\n1,2,3,4,5,6,7\n"},
        {&kKmRecorder, "Time Xg Yg Zg Pitch Roll Yaw\n1 2 3 4 5 6 7\n"},
        {&kGyro, "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n1,2,3,4\n"},
        {&kSensorRecord, "Timestamp,Milliseconds,X,Y,Z\nT,1000,1,2,3\n"},
    };
    // The process id keeps test processes running side by side from writing the same file.
    const auto path = std::filesystem::temp_directory_path() / ("phone_apps_csv_" + std::to_string(::getpid()) + ".csv");
    for (const auto& [read, log] : logs) {
        // n runs up to and including the full length, so the empty and the whole log are read as
        // well.
        for (std::size_t n = 0; n <= log.size(); ++n) {
            auto r = run(*read, std::string_view(log).substr(0, n));
            if (r) {
                EXPECT_EQ(r->size(), 1u);
            }
        }
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the file is opened for reading. Each log replaces the contents of the one before.
        std::ofstream(path, std::ios::binary) << log;
        auto file = filesystem::FileStream::open(path.c_str());
        ASSERT_TRUE(file.has_value());
        auto from_file = (*read)(**file, (*file)->size(), {});
        auto from_memory = run(*read, log);
        ASSERT_TRUE(from_file && from_memory);
        const Series* a = series((*from_file)[0], GroupId::Gyroscope);
        const Series* b = series((*from_memory)[0], GroupId::Gyroscope);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
        // Rules out that the two lists were equal only because both were empty.
        EXPECT_EQ(a->size(), 1u);
    }
    std::filesystem::remove(path);
}

}  // namespace
