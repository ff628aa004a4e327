/*
 * Feeds small flight logs written as text to the CSV parser and checks the one sample it returns.
 * The helper parse wraps a text in a memory stream, and tag fetches a typed value from the
 * sample's grouped tags. The cases cover which rows enter which series, the units of the times,
 * header lookup, and text that is not UTF-8. The last one goes through general detection instead
 * of calling the parser directly.
 */
#include "motion-meta/src/detect.h"
#include "motion-meta/src/dji/csv.h"
#include "motion-meta/src/filesystem/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using Series = std::vector<TimeVector3<double>>;

// Fifteen columns: tick, time, three each for accelerometer, gyroscope and magnetometer, then four
// for the quaternion. The data rows in the tests follow this order.
constexpr std::string_view kHeader =
    "Clock:Tick|,Clock:offsetTime,IMU_ATTI(0):accelX,IMU_ATTI(0):accelY,IMU_ATTI(0):accelZ,"
    "IMU_ATTI(0):gyroX,IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):magX,IMU_ATTI(0):magY,IMU_ATTI(0):magZ,"
    "IMU_ATTI(0):quatW:D,IMU_ATTI(0):quatX:D,IMU_ATTI(0):quatY:D,IMU_ATTI(0):quatZ:D\n";

std::vector<SampleInfo> parse(std::string_view text) {
    filesystem::MemoryStream s(std::vector<std::uint8_t>(text.begin(), text.end()));
    auto r = dji::csv::parse(s, {});
    EXPECT_TRUE(r.has_value());
    // The failure is already recorded above; the empty list then stops the caller at its check for
    // one sample.
    return r ? std::move(*r) : std::vector<SampleInfo>{};
}

// Returns null when the group is missing. The pointer refers into the sample, so the list of
// samples must outlive it, and tag_map must be set.
template <TagKind K>
const kind_type_t<K>* tag(const SampleInfo& s, GroupId g, TagId id) {
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    return m ? get_t<K>(*m, id) : nullptr;
}

TEST(DjiCsv, SeriesQuaternionsAndTimes) {
    // The title and the blank line come before the header and must be passed over. Row 2 lacks
    // gyroX, row 3 has x for magZ, and row 4 ends after accelY.
    const std::string text = std::string("Flight log\n\n") + std::string(kHeader) +
                             "1,0.0,1,2,3,4,5,6,7,8,9,1,0,0,0\n"
                             "2,0.0,1,2,3,,5,6,7,8,9,1,0,0,0\n"
                             "3,2.5,1,2,3,4,5,6,7,8,x,0.5,0.5,0.5,0.5\n"
                             "4,3.0,1,2\n";
    const auto samples = parse(text);
    ASSERT_EQ(samples.size(), 1u);
    const SampleInfo& s = samples[0];
    // Both values fit a start at the first non-zero time, 2.5, and a duration up to the last time:
    // 3.0 - 2.5 = 0.5. Row 4 has no complete reading, yet its time still counts.
    EXPECT_EQ(s.timestamp_ms, 2.5);  // seconds, as the log has them
    EXPECT_EQ(s.duration_ms, 0.5);
    EXPECT_FALSE(s.video_rotation);

    const auto* accel = tag<TagKind::Vec_TimeVector3_f64>(s, GroupId::Accelerometer, TagId::Data);
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ(*accel, (Series{{0, 1, 2, 3}, {0, 1, 2, 3}, {2.5, 1, 2, 3}}));
    const auto* gyro = tag<TagKind::Vec_TimeVector3_f64>(s, GroupId::Gyroscope, TagId::Data);
    // A missing or unreadable field drops the row from that one series only: row 2 is absent here
    // but present in the accelerometer data.
    EXPECT_EQ(*gyro, (Series{{0, 4, 5, 6}, {2.5, 4, 5, 6}}));
    const auto* magn = tag<TagKind::Vec_TimeVector3_f64>(s, GroupId::Magnetometer, TagId::Data);
    EXPECT_EQ(*magn, (Series{{0, 7, 8, 9}, {0, 7, 8, 9}}));
    const auto* q = tag<TagKind::Vec_TimeQuaternion_f64>(s, GroupId::Quaternion, TagId::Data);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->size(), 3u);
    // The log holds 1,0,0,0 here, so quaternions are not stored as written. Both values checked
    // fit the log's quaternion multiplied on the right by 0.5,-0.5,-0.5,0.5.
    EXPECT_EQ((*q)[0].v, (Quaternion<double>{0.5, -0.5, -0.5, 0.5}));
    // Milliseconds, unlike the vector series, whose time for the same row is 2.5 seconds.
    EXPECT_EQ((*q)[2].t, 2500.0);
    EXPECT_EQ((*q)[2].v, (Quaternion<double>{0.5, 0.5, -0.5, 0.5}));
}

TEST(DjiCsv, NineTagsInOrderEvenWhenEmpty) {
    // No line has enough fields to be a header, yet parsing succeeds with one sample, zero times
    // and empty series.
    const auto samples = parse("title only\n");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].timestamp_ms, 0.0);
    EXPECT_EQ(samples[0].duration_ms, 0.0);
    std::vector<std::string> seen;
    // Walks the maps in their own order, so the expected list fixes the order of groups and of
    // tags within each.
    for (const auto& [g, tags] : *samples[0].tag_map) {
        for (const auto& [id, t] : tags) seen.push_back(t.description + "=" + t.value.to_string());
    }
    // Groups iterate in their own order: gyroscope, accelerometer, magnetometer, quaternion.
    EXPECT_EQ(seen, (std::vector<std::string>{"Gyroscope data=[]", "Gyroscope unit=deg/s", "IMU orientation=zyx",
                                              "Accelerometer data=[]", "Accelerometer unit=g", "IMU orientation=zyx",
                                              "Magnetometer data=[]", "Magnetometer unit=\xCE\xBCT",
                                              "Quaternion data=[]"}));
}

TEST(DjiCsv, TrimmingDuplicatesAndShortRows) {
    // The first row of 4+ fields is the header, whatever it holds; the rightmost
    // column of a name wins while the row reaches it.
    const auto samples = parse(
        "a,b,c\n"
        " Clock:offsetTime , IMU_ATTI(0):gyroX ,IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):gyroX\n"
        " 1.5 , 1 , 2 , 3 , 9 , extra\n"
        "2.0,1,2,3\n"
        ",1,2,3,4\n");
    ASSERT_EQ(samples.size(), 1u);
    const auto* gyro = tag<TagKind::Vec_TimeVector3_f64>(samples[0], GroupId::Gyroscope, TagId::Data);
    ASSERT_NE(gyro, nullptr);
    // Row 1 reaches the second gyroX and takes 9, and its extra field is ignored. Row 2 ends
    // before that column and falls back to the first gyroX, 1. Row 3 has an empty time, which
    // reads as 0.0.
    EXPECT_EQ(*gyro, (Series{{1.5, 9, 2, 3}, {2.0, 1, 2, 3}, {0.0, 4, 2, 3}}));
    // That missing time counts as 0, so the duration is 0 - 1.5.
    EXPECT_EQ(samples[0].duration_ms, -1.5);  // the last row had no time
}

TEST(DjiCsv, InvalidUtf8LosesTheLog) {
    // The first data row is valid and the bad byte sits in the second. The whole parse fails, and
    // the good row is not returned.
    const std::string text = std::string(kHeader) + "1,0.5,1,2,3,4,5,6,7,8,9,1,0,0,0\n2,\xFF\n";
    filesystem::MemoryStream s(std::vector<std::uint8_t>(text.begin(), text.end()));
    auto r = dji::csv::parse(s, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
}

TEST(DjiCsv, ReachedThroughDetection) {
    const std::string text = std::string(kHeader) + "1,0.5,1,2,3,4,5,6,7,8,9,1,0,0,0\n";
    const std::vector<std::uint8_t> b(text.begin(), text.end());
    filesystem::MemoryStream s(b);
    // The csv extension and the header text lead detection to the DJI row.
    auto r = detect_and_parse(s, b.size(), "/logs/FLY001.csv", {}, make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::DJI);
    // camera_model returns a pointer that can be null, so it is checked before it is read.
    ASSERT_NE(r->camera_model(), nullptr);
    EXPECT_EQ(*r->camera_model(), "CSV flight log");
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(r->samples->size(), 1u);
}

}  // namespace
