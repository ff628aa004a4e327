/*
 * Checks the shared building blocks for text log readers: column lookup by name, strict number
 * parsing, a clock that counts from the first non-zero time, ready-made sensor tags and the
 * mapping of CSV errors to I/O errors. The column test drives real rows through the CSV reader,
 * and the clock test passes its clock on to the function that builds the sample for a whole log.
 * The other tests call one helper at a time.
 */
#include "motion-meta/src/util/text_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using namespace motion_meta::util;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(TextLogColumns, RightmostNameAndShortRows) {
    const std::vector<std::string> header = {"t", "x", "y", "x", "z"};
    // Later calls name a column by its index in this list, not in the header: 1 is "x" and 4 is
    // "w", which the header lacks.
    constexpr std::string_view names[] = {"t", "x", "y", "z", "w", "X"};
    const Columns c(header, names);
    EXPECT_TRUE(c.has(0));
    EXPECT_FALSE(c.has(4));
    EXPECT_FALSE(c.has(5));  // case-sensitive
    const auto b = bytes_of("0,1,2,3,4\n0,1,2\n");
    CsvReader r(b, text_log_csv(',', CsvFieldCount::Any, false));
    auto full = r.next();
    ASSERT_TRUE(full && *full);
    EXPECT_EQ(c.field(**full, 1), "3");  // the rightmost "x"
    EXPECT_EQ(c.number(**full, 3), 4.0);
    EXPECT_FALSE(c.field(**full, 4));
    // Index 1 names the first of three consecutive names, x, y and z. They sit in columns 3, 2 and
    // 4 of the row, hence 3, 2, 4, and the time 0.5 is passed through.
    EXPECT_EQ(c.vector(**full, 1, 0.5), (TimeVector3<double>{0.5, 3, 2, 4}));
    auto short_row = r.next();
    ASSERT_TRUE(short_row && *short_row);
    EXPECT_EQ(c.field(**short_row, 1), "1");  // the rightmost "x" inside the row
    EXPECT_FALSE(c.field(**short_row, 3));
    // The row ends before the column of z, and one missing axis makes the whole vector absent
    // rather than partly zero.
    EXPECT_FALSE(c.vector(**short_row, 1, 0.0));
}

TEST(TextLogNumbers, WholeFieldOnly) {
    struct Case {
        std::string_view text;
        std::optional<double> want;
    };
    // The whole field must be a number: a decimal comma, a hex prefix or a trailing unit gives no
    // value instead of the digits in front of it. Infinity is accepted in capitals.
    const Case cases[] = {{"1.5e-3", 1.5e-3}, {"-2", -2.0}, {".5", 0.5}, {"INF", INFINITY}, {"", std::nullopt},
                          {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"1 m", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(number(c.text), c.want) << c.text;
    // Kept out of the table because NaN never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(*number("nan")));
}

TEST(TextLogTimeOrigin, FirstNonZeroTimeStartsTheClock) {
    TimeOrigin clock;
    std::vector<double> got;
    // Zeros of either sign before the first real time map to 0 and do not start the clock. 12.5
    // becomes the origin and maps to 0, the later zero gives 0 - 12.5 = -12.5, and 13.0 gives 0.5.
    for (double t : {0.0, -0.0, 12.5, 0.0, 13.0}) got.push_back(clock.relative(t));
    EXPECT_EQ(got, (std::vector<double>{0.0, 0.0, 0.0, -12.5, 0.5}));
    EXPECT_EQ(clock.origin, 12.5);
    const SampleInfo s = whole_log_sample(GroupedTagMap{}, clock);
    // The sample starts at the origin, and its duration is the relative time of the last entry,
    // 13.0 - 12.5.
    EXPECT_EQ(s.timestamp_ms, 12.5);
    EXPECT_EQ(s.duration_ms, 0.5);
    EXPECT_TRUE(s.tag_map.has_value());
}

TEST(TextLogTags, DescriptionsAndUnits) {
    struct Case {
        TagDescription tag;
        GroupId group;
        TagId id;
        std::string_view description;
    };
    const Case cases[] = {
        {imu_data_tag(ImuSensor::Gyroscope, {}), GroupId::Gyroscope, TagId::Data, "Gyroscope data"},
        {imu_unit_tag(ImuSensor::Accelerometer, kUnitG), GroupId::Accelerometer, TagId::Unit, "Accelerometer unit"},
        {imu_scale_tag(ImuSensor::Magnetometer, 100.0), GroupId::Magnetometer, TagId::Scale, "Magnetometer scale"},
        {imu_orientation_tag(ImuSensor::Accelerometer, "XYZ"), GroupId::Accelerometer, TagId::Orientation,
         "IMU orientation"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tag.group, c.group) << c.description;
        EXPECT_EQ(c.tag.id, c.id) << c.description;
        EXPECT_EQ(c.tag.description, c.description);
        EXPECT_FALSE(c.tag.native_id);
    }
    // The builders carry their own group, so inserting two magnetometer tags creates that group
    // once and puts both in it.
    GroupedTagMap map;
    insert_tag(map, imu_scale_tag(ImuSensor::Magnetometer, 100.0), {});
    insert_tag(map, imu_unit_tag(ImuSensor::Magnetometer, kUnitMicroTesla), {});
    const TagMap* m = grouped_tag_map_get(map, GroupId::Magnetometer);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*get_t<TagKind::f64>(*m, TagId::Scale), 100.0);
    EXPECT_EQ(*get_t<TagKind::String>(*m, TagId::Unit), "\u03BCT");
    EXPECT_EQ(kUnitMetresPerSecond2, "m/s\u00B2");
}

TEST(TextLogErrors, CsvErrorsAreOther) {
    const CsvError e{CsvErrorKind::Io, 4, IoError(IoErrorKind::UnexpectedEof)};
    const IoError io = csv_io_error(e);
    EXPECT_EQ(io.kind, IoErrorKind::Other);
    // The original kind survives only as text; callers that branch on the kind see Other.
    EXPECT_EQ(io.message, IoError(IoErrorKind::UnexpectedEof).text());
}

}  // namespace
