/*
 * Turns lists of log field names into tags with typed series, feeds numbers into them one at a
 * time, and compares what was stored. A test builds a mapping, sends frames through push_frame,
 * which hands value i to the tag and component of slot i, and reads the elements back with series.
 * In a vector or array series component 0 opens an element and later components write into the
 * newest one, so the order of values within a frame matters. Rejected values show up as captured
 * warnings, compared by exact text.
 */
#include "motion-meta/src/blackbox/field_mapping.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace motion_meta;
using blackbox::FieldMapping;
using ::testing::ElementsAre;

// Captured messages are picked out by this target, so it has to equal the one the code under test
// logs to.
constexpr std::string_view kTarget = "motion_meta::blackbox";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Vec3 = std::vector<TimeVector3<double>>;
using Scalars = std::vector<TimeScalar<std::int64_t>>;

// Takes a vector so that a test can pass a braced list. The views refer to string literals here,
// which outlive any mapping.
FieldMapping mapping(std::vector<std::string_view> names) { return blackbox::map_field_to_tag(names); }

// One frame: value i into slot i, as the reader feeds them.
void push_frame(FieldMapping& m, double t, const std::vector<double>& values, bool imu_only = false) {
    // Stops at the shorter of the two lists: surplus values are ignored and surplus slots receive
    // nothing.
    for (std::size_t i = 0; i < values.size() && i < m.slots.size(); ++i) {
        blackbox::push_field_value(*m.slots[i].tag, m.slots[i].component, imu_only, t, values[i]);
    }
}

// Asking for the wrong kind records a failure and returns a static empty series instead of
// dereferencing null, so the rest of the test still runs. A cell of the right kind that holds no
// value gives the same empty series without a failure.
template <TagKind K>
const kind_type_t<K>& series(const FieldMapping& m, std::size_t tag) {
    const auto* cell = m.tags.at(tag)->description.value.as<K>();
    EXPECT_NE(cell, nullptr) << "tag " << tag << " is of kind " << kind_name(m.tags.at(tag)->description.value.kind());
    static const kind_type_t<K> none{};
    if (cell == nullptr) return none;
    auto v = cell->get();
    return v ? **v : none;
}

TEST(BlackboxFieldMapping, GroupsIndexedNamesIntoTags) {
    FieldMapping m = mapping({"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "motor[0]", "motor[1]",
                              "motor[2]", "motor[3]"});
    ASSERT_EQ(m.tags.size(), 4u);
    ASSERT_EQ(m.slots.size(), 9u);
    // Nine names make four tags: slots 2 to 4 share tag 2 as components 0 to 2, and slots 5 to 8
    // share tag 3 as components 0 to 3. Plain names get a tag of their own and component 0.
    const std::size_t tag_of[] = {0, 1, 2, 2, 2, 3, 3, 3, 3};
    const std::uint8_t component[] = {0, 0, 0, 1, 2, 0, 1, 2, 3};
    for (std::size_t i = 0; i < 9; ++i) {
        // The slot refers to the very tag in the list, which is why values pushed through slots
        // can later be read from m.tags.
        EXPECT_EQ(m.slots[i].tag, m.tags[tag_of[i]]) << i;
        EXPECT_EQ(m.slots[i].component, component[i]) << i;
    }
    const TagDescription& gyro = m.tags[2]->description;
    // A known prefix maps to a built-in group and id, while the original name survives only in the
    // description.
    EXPECT_EQ(gyro.group, GroupId::Gyroscope);
    EXPECT_EQ(gyro.id, TagId::Data);
    EXPECT_EQ(gyro.description, "gyroADC");
    EXPECT_EQ(gyro.native_id, std::nullopt);
    EXPECT_TRUE(gyro.value.raw_bytes().empty());
    const TagDescription& motor = m.tags[3]->description;
    // A name with no built-in meaning is used for both the custom group and the custom id, without
    // its index.
    EXPECT_EQ(motor.group, GroupId::custom("motor"));
    EXPECT_EQ(motor.id, TagId::custom("motor"));
    EXPECT_EQ(motor.description, "motor");
    EXPECT_EQ(m.tags[0]->description.group, GroupId::custom("loopIteration"));
    EXPECT_EQ(m.tags[1]->description.description, "time");

    // The frame time is passed separately in seconds; the "time" field is an ordinary scalar and
    // keeps its integer 2000000. The four motor values fill the front of an eight-wide element,
    // and the rest stays 0.
    push_frame(m, 2.0, {10, 2000000, 1, 2, 3, 1000, 1100, 1200, 1300});
    EXPECT_THAT(series<TagKind::Vec_TimeScalar_i64>(m, 0), ElementsAre(TimeScalar<std::int64_t>{2.0, 10}));
    EXPECT_THAT(series<TagKind::Vec_TimeScalar_i64>(m, 1), ElementsAre(TimeScalar<std::int64_t>{2.0, 2000000}));
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(m, 2), ElementsAre(TimeVector3<double>{2.0, 1, 2, 3}));
    EXPECT_THAT(series<TagKind::Vec_TimeArray8_f64>(m, 3),
                ElementsAre(TimeArray8{2.0, {1000, 1100, 1200, 1300, 0, 0, 0, 0}}));
    EXPECT_EQ(m.tags[2]->description.value.to_string(), "[TimeVector3 { t: 2.0, x: 1.0, y: 2.0, z: 3.0 }]");
}

// An index opens a series whose width follows from the prefix: 8 for motor and debug, 4 for
// setpoint and the two rcCommand spellings, 2 for the GPS names, 3 for everything else. Without an
// index the series is a 64-bit integer scalar, whatever the name. The prefix is matched by case,
// so "Motor[0]" gets the default width 3 and not 8.
TEST(BlackboxFieldMapping, KindsByName) {
    struct Case {
        const char* name;
        std::vector<std::string_view> names;
        GroupId group;
        TagId id;
        TagKind kind;
        std::string description;
    };
    const Case cases[] = {
        {"gyro", {"gyroADC[0]"}, GroupId::Gyroscope, TagId::Data, TagKind::Vec_TimeVector3_f64, "gyroADC"},
        {"accl", {"accSmooth[0]"}, GroupId::Accelerometer, TagId::Data, TagKind::Vec_TimeVector3_f64, "accSmooth"},
        {"debug", {"debug[0]"}, GroupId::custom("debug"), TagId::custom("debug"), TagKind::Vec_TimeArray8_f64, "debug"},
        {"setpoint", {"setpoint[0]"}, GroupId::custom("setpoint"), TagId::custom("setpoint"), TagKind::Vec_TimeArray4_f64,
         "setpoint"},
        {"rc_command", {"rcCommand[0]"}, GroupId::custom("rcCommand"), TagId::custom("rcCommand"),
         TagKind::Vec_TimeArray4_f64, "rcCommand"},
        {"rc_commands", {"rcCommands[0]"}, GroupId::custom("rcCommands"), TagId::custom("rcCommands"),
         TagKind::Vec_TimeArray4_f64, "rcCommands"},
        {"gps_coord", {"GPS_coord[0]"}, GroupId::custom("GPS_coord"), TagId::custom("GPS_coord"),
         TagKind::Vec_TimeArray2_f64, "GPS_coord"},
        {"gps_home", {"GPS_home[0]"}, GroupId::custom("GPS_home"), TagId::custom("GPS_home"), TagKind::Vec_TimeArray2_f64,
         "GPS_home"},
        {"other_indexed", {"axisP[0]"}, GroupId::custom("axisP"), TagId::custom("axisP"), TagKind::Vec_TimeVector3_f64,
         "axisP"},
        {"case_matters", {"Motor[0]"}, GroupId::custom("Motor"), TagId::custom("Motor"), TagKind::Vec_TimeVector3_f64,
         "Motor"},
        {"gyro_scalar", {"gyroADC"}, GroupId::Gyroscope, TagId::Data, TagKind::Vec_TimeScalar_i64, "gyroADC"},
        {"accl_scalar", {"accSmooth"}, GroupId::Accelerometer, TagId::Data, TagKind::Vec_TimeScalar_i64, "accSmooth"},
        {"motor_scalar", {"motor"}, GroupId::custom("motor"), TagId::custom("motor"), TagKind::Vec_TimeScalar_i64, "motor"},
        // Names that are not prefix, '[', digit are whole names of scalar series.
        {"bracket_last", {"gyroADC["}, GroupId::custom("gyroADC["), TagId::custom("gyroADC["),
         TagKind::Vec_TimeScalar_i64, "gyroADC["},
        {"no_digit", {"gyroADC[x]"}, GroupId::custom("gyroADC[x]"), TagId::custom("gyroADC[x]"),
         TagKind::Vec_TimeScalar_i64, "gyroADC[x]"},
        // So is an index with no tag before it to join.
        {"nothing_to_join", {"gyroADC[1]"}, GroupId::custom("gyroADC[1]"), TagId::custom("gyroADC[1]"),
         TagKind::Vec_TimeScalar_i64, "gyroADC[1]"},
    };
    for (const Case& c : cases) {
        FieldMapping m = mapping(c.names);
        ASSERT_EQ(m.tags.size(), 1u) << c.name;
        const TagDescription& d = m.tags[0]->description;
        EXPECT_EQ(d.group, c.group) << c.name;
        EXPECT_EQ(d.id, c.id) << c.name;
        // The kind is fixed when the mapping is built, before any value has been pushed.
        EXPECT_EQ(d.value.kind(), c.kind) << c.name;
        EXPECT_EQ(d.description, c.description) << c.name;
        // This holds for a lone "gyroADC[1]" too: with nothing to join, it is a whole name and its
        // index is not used as a component.
        EXPECT_EQ(m.slots.at(0).component, 0) << c.name;
    }
}

TEST(BlackboxFieldMapping, IndicesJoinTheTagCreatedLast) {
    // Only the character after '[' is the index: debug[10] is component 1.
    FieldMapping debug = mapping({"debug[0]", "debug[10]"});
    ASSERT_EQ(debug.tags.size(), 1u);
    EXPECT_EQ(debug.slots[1].component, 1);
    push_frame(debug, 0.5, {7, 8});
    EXPECT_THAT(series<TagKind::Vec_TimeArray8_f64>(debug, 0), ElementsAre(TimeArray8{0.5, {7, 8, 0, 0, 0, 0, 0, 0}}));

    // Two components make a three-component series whose z stays 0.
    FieldMapping abc = mapping({"abc[0]", "abc[1]"});
    push_frame(abc, 1.0, {4, 5});
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(abc, 0), ElementsAre(TimeVector3<double>{1.0, 4, 5, 0}));

    // Whatever its prefix, an index joins the last tag; into a scalar it appends.
    FieldMapping joined = mapping({"gyroADC[0]", "accSmooth[1]", "time", "x[2]"});
    // "accSmooth[1]" joins the gyroscope tag as component 1, and "x[2]" joins "time". Values 1 and
    // 2 thus become x and y of one vector, while 30 and 40 become two scalar elements with the
    // same time.
    ASSERT_EQ(joined.tags.size(), 2u);
    EXPECT_EQ(joined.slots[1].tag, joined.tags[0]);
    EXPECT_EQ(joined.slots[3].tag, joined.tags[1]);
    push_frame(joined, 3.0, {1, 2, 30, 40});
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(joined, 0), ElementsAre(TimeVector3<double>{3.0, 1, 2, 0}));
    EXPECT_THAT(series<TagKind::Vec_TimeScalar_i64>(joined, 1),
                ElementsAre(TimeScalar<std::int64_t>{3.0, 30}, TimeScalar<std::int64_t>{3.0, 40}));

    // A component past an element's width changes nothing.
    FieldMapping wide = mapping({"abc[0]", "abc[1]", "abc[2]", "abc[5]", "GPS_coord[0]", "GPS_coord[1]", "GPS_coord[2]",
                                 "motor[0]", "motor[8]", "motor[9]"});
    // Values 1 to 3 fill the vector and 4, aimed at component 5, is dropped. 5 and 6 fill the pair
    // and 7 is dropped. 8 opens the motor element, and 9 and 10 are dropped because components 8
    // and 9 lie past its last index, 7.
    push_frame(wide, 1.0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(wide, 0), ElementsAre(TimeVector3<double>{1.0, 1, 2, 3}));
    EXPECT_THAT(series<TagKind::Vec_TimeArray2_f64>(wide, 1), ElementsAre(TimeArray2{1.0, {5, 6}}));
    EXPECT_THAT(series<TagKind::Vec_TimeArray8_f64>(wide, 2), ElementsAre(TimeArray8{1.0, {8, 0, 0, 0, 0, 0, 0, 0}}));

    // The same group and id twice make two tags.
    EXPECT_EQ(mapping({"gyroADC", "gyroADC[0]"}).tags.size(), 2u);
    // No names give no tags, and that is not an error.
    EXPECT_TRUE(mapping({}).tags.empty());
}

// The limits are inclusive and hold in both directions: 3600 for the gyroscope and 100000 for the
// accelerometer. They follow the tag's group and not its kind, so scalar series are checked as
// well, and groups other than these two are not. NaN is beyond neither limit and is stored.
TEST(BlackboxPushValue, RejectsOutOfRangeImuValues) {
    struct Case {
        const char* name;
        std::string_view field;
        double value;
        std::vector<std::string> warnings;  // none: stored
    };
    // A huge value is printed without an exponent, as its shortest digits padded with zeros: a 1
    // and thirty zeros, not the exact value of the double, 1000000000000000019884624838656.
    const std::string big = "1" + std::string(30, '0');
    const Case cases[] = {
        {"gyro_limit", "gyroADC[0]", 3600.0, {}},
        {"gyro_negative_limit", "gyroADC[0]", -3600.0, {}},
        {"gyro_fraction", "gyroADC[0]", 3600.5, {"Rejecting gyro 3600.5"}},
        {"gyro_negative", "gyroADC[0]", -3601.0, {"Rejecting gyro -3601"}},
        {"gyro_whole", "gyroADC[0]", 4000.0, {"Rejecting gyro 4000"}},
        {"gyro_huge", "gyroADC[0]", 1e30, {"Rejecting gyro " + big}},
        {"gyro_nan", "gyroADC[0]", kNaN, {}},
        {"gyro_scalar", "gyroADC", 4000.0, {"Rejecting gyro 4000"}},
        {"accl_limit", "accSmooth[0]", 100000.0, {}},
        {"accl_over", "accSmooth[0]", 100001.0, {"Rejecting accl 100001"}},
        {"accl_scalar", "accSmooth", -100001.0, {"Rejecting accl -100001"}},
        {"other_groups_unchecked", "motor[0]", 1e30, {}},
    };
    for (const Case& c : cases) {
        // Each case has its own capture, so a warning cannot count towards the next case.
        support::LogCapture logs;
        FieldMapping m = mapping({c.field});
        blackbox::push_field_value(*m.slots[0].tag, 0, false, 1.0, c.value);
        EXPECT_EQ(logs.texts(kTarget, support::LogLevel::Warn), c.warnings) << c.name;
        const std::string text = m.tags[0]->description.value.to_string();
        // An empty series prints as "[]". A value is either stored or warned about, so exactly one
        // of the two must show.
        EXPECT_EQ(text == "[]", !c.warnings.empty()) << c.name << ": " << text;
    }
}

TEST(BlackboxPushValue, ScalarsTruncateAndSaturate) {
    struct Case {
        double value;
        std::int64_t want;
    };
    // Fractions are cut towards zero, so -2.9 gives -2 and -0.5 gives 0. Values beyond the 64-bit
    // range stop at its ends and NaN becomes 0; a plain C++ cast would be undefined for those.
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {kNaN, 0},
        {1e30, std::numeric_limits<std::int64_t>::max()},
        {-1e30, std::numeric_limits<std::int64_t>::min()},
        {-0.5, 0},
    };
    for (const Case& c : cases) {
        FieldMapping m = mapping({"vbatLatest"});
        blackbox::push_field_value(*m.slots[0].tag, 3, false, 0.25, c.value);  // any component appends
        EXPECT_THAT(series<TagKind::Vec_TimeScalar_i64>(m, 0), ElementsAre(TimeScalar<std::int64_t>{0.25, c.want}))
            << c.value;
    }
}

TEST(BlackboxPushValue, ARejectedFirstComponentDropsItsFrame) {
    FieldMapping m = mapping({"gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "motor[0]", "motor[1]"});
    support::LogCapture logs;
    // The first frame has no element to write into: nothing is stored.
    push_frame(m, 1.0, {5000, 7, 8, 9000, 1});
    EXPECT_TRUE(series<TagKind::Vec_TimeVector3_f64>(m, 0).empty());
    push_frame(m, 2.0, {1, 2, 3, 1500, 1600});
    // The third frame's y and z stay out of the second frame's element.
    push_frame(m, 3.0, {-4000, 70, 80, 1700, 1800});
    // A rejected later component leaves the element open for the next one.
    push_frame(m, 4.0, {4, 3700, 6, 1900, 2000});
    // In the fourth frame only y is rejected: 4 opened the element, 3700 leaves y at 0, and 6
    // still reaches z.
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(m, 0),
                ElementsAre(TimeVector3<double>{2.0, 1, 2, 3}, TimeVector3<double>{4.0, 4, 0, 6}));
    // Each tag tracks its own open element, so the motor series keeps all four frames while the
    // gyroscope keeps two. Elements of different series must therefore be matched by time and not
    // by index.
    EXPECT_EQ(series<TagKind::Vec_TimeArray8_f64>(m, 1).size(), 4u);
    // One warning per value over the limit, in push order. The dropped 7, 8, 70 and 80 were in
    // range and are not reported.
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn),
                ElementsAre("Rejecting gyro 5000", "Rejecting gyro -4000", "Rejecting gyro 3700"));
}

TEST(BlackboxPushValue, ImuOnlyStoresGyroscopeAndAccelerometer) {
    FieldMapping m = mapping({"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "accSmooth[0]",
                              "accSmooth[1]", "accSmooth[2]", "motor[0]", "debug[0]", "setpoint[0]"});
    push_frame(m, 1.5, {1, 1500000, 1, 2, 3, 4, 5, 6, 1000, 7, 8}, true);
    // Skipped tags still exist with the kind their name gave them; only their series are empty.
    EXPECT_TRUE(series<TagKind::Vec_TimeScalar_i64>(m, 0).empty());
    EXPECT_TRUE(series<TagKind::Vec_TimeScalar_i64>(m, 1).empty());
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(m, 2), ElementsAre(TimeVector3<double>{1.5, 1, 2, 3}));
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(m, 3), ElementsAre(TimeVector3<double>{1.5, 4, 5, 6}));
    EXPECT_TRUE(series<TagKind::Vec_TimeArray8_f64>(m, 4).empty());
    EXPECT_TRUE(series<TagKind::Vec_TimeArray8_f64>(m, 5).empty());
    EXPECT_TRUE(series<TagKind::Vec_TimeArray4_f64>(m, 6).empty());

    // The slots a loop needs to feed for that: the gyroscope and accelerometer ones.
    std::vector<std::size_t> fed;
    // Positions index m.slots, so a reader can skip the other columns without asking
    // push_field_value about each.
    for (const auto& s : blackbox::fed_slots(m, true)) fed.push_back(s.position);
    EXPECT_THAT(fed, ElementsAre(2, 3, 4, 5, 6, 7));
    EXPECT_EQ(blackbox::fed_slots(m, false).size(), m.slots.size());
}

TEST(BlackboxPushValue, SizingHintsKeepTheValues) {
    FieldMapping m = mapping({"gyroADC[0]", "gyroADC[1]", "time"});
    // An element is four doubles, t, x, y and z, or 32 bytes, so 320 bytes allow 10 elements and
    // override the 1000 asked for.
    blackbox::reserve_series(*m.tags[0], 1000, 320);  // the bytes bound the elements
    EXPECT_EQ(series<TagKind::Vec_TimeVector3_f64>(m, 0).capacity(), 10u);
    // Here the byte bound is far larger than five scalars need, so the count is what limits the
    // room.
    blackbox::reserve_series(*m.tags[1], 5, 1 << 20);
    push_frame(m, 1.0, {1, 2, 3});
    push_frame(m, 2.0, {4, 5, 6});
    // Done after the last push, since releasing earlier would make the next push allocate again.
    blackbox::release_spare(*m.tags[0]);
    blackbox::release_spare(*m.tags[1]);
    EXPECT_THAT(series<TagKind::Vec_TimeVector3_f64>(m, 0),
                ElementsAre(TimeVector3<double>{1.0, 1, 2, 0}, TimeVector3<double>{2.0, 4, 5, 0}));
    // Two elements were stored in room for ten, and nothing beyond those two is left allocated.
    EXPECT_EQ(series<TagKind::Vec_TimeVector3_f64>(m, 0).capacity(), 2u);
    EXPECT_THAT(series<TagKind::Vec_TimeScalar_i64>(m, 1),
                ElementsAre(TimeScalar<std::int64_t>{1.0, 3}, TimeScalar<std::int64_t>{2.0, 6}));
    EXPECT_EQ(series<TagKind::Vec_TimeScalar_i64>(m, 1).capacity(), 2u);
}

}  // namespace
