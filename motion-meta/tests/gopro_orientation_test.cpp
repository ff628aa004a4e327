// The GoPro post-passes: the IMU orientation and axis matrix of each sample's streams,
// and the camera-orientation quaternions over a clip.

#include "motion-meta/src/gopro/gopro.h"

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/tests/writers/gopro_fixtures.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using writers::GpmfWriter;
using writers::OrientationStream;
using ::testing::ElementsAre;

// Parses the contents with Default as the starting group. A failed parse is recorded as a test
// failure and gives an empty map, so the caller runs on. ASSERT_TRUE could not stand here, because
// it returns nothing and this function must return a value.
GroupedTagMap walk(const GpmfWriter& contents, const InputOptions& options = {}) {
    auto m = gopro::parse_klv(contents.span(), GroupId::Default, false, options);
    EXPECT_TRUE(m.has_value());
    return m ? std::move(*m) : GroupedTagMap{};
}

// The group's orientation text, absent with the group or the tag.
std::optional<std::string> orientation_of(const GroupedTagMap& map, const GroupId& group) {
    // A missing group gives null here and a missing tag gives null on the next line. Both end as
    // nullopt, so a comparison with the expected text fails cleanly instead of dereferencing null.
    const TagMap* tags = grouped_tag_map_get(map, group);
    const auto* o = tags ? get_t<TagKind::String>(*tags, TagId::Orientation) : nullptr;
    return o ? std::optional<std::string>(*o) : std::nullopt;
}

// Everything but the model keeps its default, so a case depends on the model text and the map
// alone.
gopro::GoProReader with_model(std::optional<std::string> model) {
    gopro::GoProReader r;
    r.model = std::move(model);
    return r;
}

// ---- parse_mtrx ---------------------------------------------------------------------

TEST(GoProParseMtrx, LettersByTheFirstElementBeyondHalf) {
    // Each row of three gives one letter: the column of its first element beyond half names X, Y
    // or Z. Here the columns are 0, 1 and 2.
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}), "XYZ");
    // The sign sets the case: -0.6 in column 1 gives a small y. The values need not be 1, as 0.6
    // is already beyond half.
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>{0.6f, 0, 0, 0, -0.6f, 0, 0, 0, 0.7f}), "XyZ");
    // Row (0, 0, -1) gives z, row (-1, 0, 0) gives x and row (0, 1, 0) gives Y.
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>{0, 0, -1, -1, 0, 0, 0, 1, 0}), "zxY");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN compares false with any bound, so it is passed over and the 1 after it names the first
    // row Y. The other rows give Z and X.
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>{nan, 1, 0, 0, 0, 1, 1, 0, 0}), "YZX");
    // Eight values are no three rows of three, so there is no text at all, not a shorter one.
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0}), std::nullopt);
}

// The bound is strict: exactly 0.5 does not count. One row without a letter voids the whole
// matrix, although the other two rows here would give Y and Z.
TEST(GoProParseMtrx, ARowWithinHalfIsInvalid) {
    support::LogCapture logs;
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>{0.5f, 0.5f, 0.5f, 0, 1, 0, 0, 0, 1}), std::nullopt);
    // The message shows the full matrix, not just the bad row, and writes whole floats with one
    // decimal.
    EXPECT_THAT(logs.texts(gopro::kTarget),
                ElementsAre("Invalid MTRX [0.5, 0.5, 0.5, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]"));
    // Drops the message of the first call, so that the emptiness check below speaks for the second
    // call alone.
    logs.clear();
    EXPECT_EQ(gopro::parse_mtrx(std::vector<float>(10, 1.0f)), std::nullopt);  // not nine: no message
    EXPECT_TRUE(logs.texts(gopro::kTarget).empty());
}

// ---- insert_imu_orientation ----------------------------------------------------------

struct ImuCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    GpmfWriter stream;  // one STRM's items
    // Nullopt stands for a reader that found no model, which leaves nothing to fall back on.
    std::optional<std::string> model;
    std::optional<std::vector<float>> matrix;  // the first list of the group's Matrix
    // Nullopt means that the Orientation tag must be absent, which is not the same as an empty
    // text.
    std::optional<std::string> orientation;
};

// Builds a stream with the given texts ahead of one GYRO reading of three axes. The GYRO item is
// in every such stream because the tests look for the result in the Gyroscope group.
GpmfWriter gyro(std::initializer_list<std::pair<const char*, const char*>> texts) {
    GpmfWriter w;
    for (auto [k, v] : texts) w.text(k, v);
    w.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
    return w;
}

class GoProImuOrientation : public ::testing::TestWithParam<ImuCase> {};

// Each case walks one stream, runs the pass on the resulting map in place and then looks at both
// tags. Matrix and Orientation are checked apart because a matrix can be there without giving an
// orientation, as with four letters.
TEST_P(GoProImuOrientation, FromTheMatrixTheTextsOrTheModel) {
    const auto& c = GetParam();
    GpmfWriter devc;
    devc.nest("STRM", c.stream);
    GroupedTagMap map = walk(devc);
    gopro::insert_imu_orientation(with_model(c.model), map);
    // Must be an ASSERT: at() on the next line throws when the group is missing.
    ASSERT_TRUE(map.contains(GroupId::Gyroscope));
    const TagMap& g = map.at(GroupId::Gyroscope);
    const auto* m = get_t<TagKind::Vec_Vec_f32>(g, TagId::Matrix);
    if (c.matrix) {
        ASSERT_NE(m, nullptr);
        // Guards front(), which is undefined on an empty list.
        ASSERT_FALSE(m->empty());
        EXPECT_EQ(m->front(), *c.matrix);
    } else {
        // Accepts a missing tag as well as an empty list. A matrix stored under another value type
        // also ends here, since get_t then gives null; the flat matrix cases rely on that.
        EXPECT_TRUE(m == nullptr || m->empty());
    }
    const auto* o = get_t<TagKind::String>(g, TagId::Orientation);
    // Both sides are optionals, so an expected absence and an expected text go through the same
    // comparison.
    EXPECT_EQ(o ? std::optional<std::string>(*o) : std::nullopt, c.orientation);
    if (o) {
        const TagDescription& t = g.at(TagId::Orientation);
        // The description and the missing native id are the same whichever source gave the text: a
        // stored matrix, the two texts or the model.
        EXPECT_EQ(t.description, "IMUO");
        EXPECT_EQ(t.native_id, std::nullopt);
        EXPECT_EQ(t.group, GroupId::Gyroscope);
        EXPECT_EQ(t.value.to_string(), *o);
    }
}

// Writes the matrix as one structure holding all the values, so the walk gives one list. The
// structure's size follows the count, which allows a matrix of eight values too.
GpmfWriter with_mtrx(std::vector<float> values, std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
    GpmfWriter w;
    for (auto [k, v] : texts) w.text(k, v);
    w.values<float>("MTRX", 'f', values.size(), values);
    w.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
    return w;
}

// The sources are tried in order: a stored matrix, the ORIN and ORIO texts, then the model. For
// ORIN ZXY and ORIO XYZ, X is the second input letter, so row one is (0, 1, 0) and reads Y; Y is
// third and gives Z; Z is first and gives X: YZX. A letter whose case differs gives -1, hence the
// small x of lower_z. Empty texts or texts of unequal length build no matrix and leave the choice
// to the model.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoProImuOrientation,
    ::testing::Values(
        ImuCase{"identity", gyro({{"ORIN", "XYZ"}, {"ORIO", "XYZ"}}), std::nullopt,
                std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}, "XYZ"},
        ImuCase{"zxy", gyro({{"ORIN", "ZXY"}, {"ORIO", "XYZ"}}), std::nullopt,
                std::vector<float>{0, 1, 0, 0, 0, 1, 1, 0, 0}, "YZX"},
        ImuCase{"lower_z", gyro({{"ORIN", "zXY"}, {"ORIO", "XYZ"}}), std::nullopt,
                std::vector<float>{0, 1, 0, 0, 0, 1, -1, 0, 0}, "YZx"},
        ImuCase{"stored_matrix_wins", with_mtrx({0, 0, 1, 1, 0, 0, 0, 1, 0}, {{"ORIN", "XYZ"}, {"ORIO", "XYZ"}}),
                "HERO6 Black", std::vector<float>{0, 0, 1, 1, 0, 0, 0, 1, 0}, "ZXY"},
        ImuCase{"hero6", gyro({}), "HERO6 Black", std::nullopt, "ZyX"},
        ImuCase{"hero7_silver", gyro({}), "HERO7 Silver", std::nullopt, "YXz"},
        ImuCase{"both_models_second_wins", gyro({}), "HERO6 HERO7 Silver", std::nullopt, "YXz"},
        ImuCase{"other_model", gyro({}), "HERO8 Black", std::nullopt, std::nullopt},
        ImuCase{"no_model", gyro({}), std::nullopt, std::nullopt, std::nullopt},
        ImuCase{"unequal_texts_fall_back", gyro({{"ORIN", "XY"}, {"ORIO", "XYZ"}}), "HERO6", std::nullopt, "ZyX"},
        ImuCase{"empty_texts", gyro({{"ORIN", ""}, {"ORIO", ""}}), "HERO6", std::nullopt, "ZyX"},
        ImuCase{"four_letters", gyro({{"ORIN", "XYZW"}, {"ORIO", "XYZW"}}), "HERO6",
                std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, std::nullopt},
        // Seventeen characters would be a 289-element matrix: none is built, and like
        // any matrix of other than nine values it gives no orientation, not the model's.
        ImuCase{"seventeen_letters", gyro({{"ORIN", "XYZXYZXYZXYZXYZXY"}, {"ORIO", "XYZXYZXYZXYZXYZXY"}}), "HERO6",
                std::nullopt, std::nullopt},
        // Nine structures of one float (a camera paired with a BLE sensor) are one flat
        // list: the same matrix.
        ImuCase{"flat_matrix", [] {
                    GpmfWriter w;
                    // Read three at a time the values are (0, 0, 1), (-1, 0, 0) and (0, 1, 0), so
                    // the text is ZxY. The model alone would have given ZyX, which shows that the
                    // flat list was used.
                    w.values<float>("MTRX", 'f', 1, {0, 0, 1, -1, 0, 0, 0, 1, 0});
                    return w.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
                }(),
                "HERO6", std::nullopt, "ZxY"},
        ImuCase{"flat_eight_values", [] {
                    GpmfWriter w;
                    // One value short of three rows. The stored list still counts as the matrix,
                    // so no orientation appears and the model is not asked.
                    w.values<float>("MTRX", 'f', 1, {1, 0, 0, 0, 1, 0, 0, 0});
                    return w.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
                }(),
                "HERO6", std::nullopt, std::nullopt},
        ImuCase{"hero6_any_case", gyro({}), "Hero6 Black", std::nullopt, "ZyX"},
        ImuCase{"hero7_silver_any_case", gyro({}), "hero7 SILVER", std::nullopt, "YXz"},
        ImuCase{"eight_value_matrix", with_mtrx({1, 0, 0, 0, 1, 0, 0, 0}), "HERO6",
                std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0}, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// The nested form of the flat matrix: nine lists of one value each. It is put into the map by hand
// so that the case does not depend on how the walk groups such values.
TEST(GoProImuOrientation, NineOneValueListsAreOneMatrix) {
    GpmfWriter devc;
    devc.nest("STRM", gyro({}));
    GroupedTagMap map = walk(devc);
    // Joined and cut in threes these are (0, 1, 0), (0, 0, -1) and (1, 0, 0), which read Y, z and
    // X.
    std::vector<std::vector<float>> rows = {{0}, {1}, {0}, {0}, {0}, {-1}, {1}, {0}, {0}};
    map[GroupId::Gyroscope].insert_or_assign(
        TagId::Matrix, TagDescription{GroupId::Gyroscope, TagId::Matrix, std::nullopt, "MTRX",
                                      TagValue::ready<TagKind::Vec_Vec_f32>(
                                          std::move(rows), &format_debug_value<std::vector<std::vector<float>>>)});
    // This model would give ZyX on its own, so the YzX expected below can only come from the
    // joined lists.
    gopro::insert_imu_orientation(with_model("HERO6 Black"), map);
    EXPECT_EQ(orientation_of(map, GroupId::Gyroscope), "YzX");
}

TEST(GoProImuOrientationGroups, MatricesEverywhereOrientationsOnlyInImuGroups) {
    GpmfWriter cori;
    // The camera orientation stream carries both texts, so a matrix can be built for it although
    // it is not an IMU group.
    cori.text("ORIN", "XYZ").text("ORIO", "XYZ").values<std::int16_t>("CORI", 's', 4, {1, 0, 0, 0});
    GpmfWriter magn;
    // No matrix and no texts: the magnetometer's orientation has to come from the model.
    magn.values<std::int16_t>("MAGN", 's', 3, {1, 2, 3});
    GpmfWriter devc;
    devc.nest("STRM", cori).nest("STRM", magn);
    GroupedTagMap map = walk(devc);
    // Puts an older orientation in place, to show that the pass overwrites a tag that is already
    // there.
    map[GroupId::Magnetometer].insert_or_assign(
        TagId::Orientation, TagDescription{GroupId::Magnetometer, TagId::Orientation, std::nullopt, "old",
                                           TagValue::ready<TagKind::String>("abc", &format_string)});
    gopro::insert_imu_orientation(with_model("HERO6 Black"), map);
    const TagMap* c = grouped_tag_map_get(map, GroupId::CameraOrientation);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(get_t<TagKind::Vec_Vec_f32>(*c, TagId::Matrix), nullptr);
    // A matrix built from the two texts is described like one that was stored in the stream.
    EXPECT_EQ(c->at(TagId::Matrix).description, "MTRX");
    EXPECT_FALSE(c->contains(TagId::Orientation));
    // The model's text has replaced "abc".
    EXPECT_EQ(orientation_of(map, GroupId::Magnetometer), "ZyX");

    // The pass works on the groups it finds and adds none, so an empty map stays empty even with a
    // known model.
    GroupedTagMap empty;
    gopro::insert_imu_orientation(with_model("HERO6 Black"), empty);
    EXPECT_TRUE(empty.empty());
}

// ---- insert_quaternions --------------------------------------------------------------

SampleInfo sample_of(const OrientationStream& c, const std::optional<OrientationStream>& i) {
    SampleInfo s;
    // The first stream is the camera's, CORI, and the second the image's, IORI; nullopt leaves the
    // second out. In the braces used below the fields are the STMP in microseconds, the TICK in
    // milliseconds, the scale and the raw values, four to a quaternion.
    s.tag_map = walk(writers::orientation_contents(c, i));
    return s;
}

std::vector<std::int16_t> ones(std::size_t n) {
    // Sized first: g++ 12 at -O3 warns of an overflow on a growing insert.
    std::vector<std::int16_t> q(4 * n, 0);
    // Index 4k is the w of quaternion k. With no scale given 32767 stands for 1.0, so each one is
    // the identity and the tests can look at the times alone.
    for (std::size_t k = 0; k < n; ++k) q[4 * k] = 32767;
    return q;
}

// Null when the sample has no map, no Quaternion group or no data of this type. The pointer leads
// into the sample's own map, so it is good only while that map is left as it is.
const std::vector<TimeQuaternion>* quaternions(const SampleInfo& s) {
    if (!s.tag_map) return nullptr;
    const TagMap* q = grouped_tag_map_get(*s.tag_map, GroupId::Quaternion);
    return q ? get_t<TagKind::Vec_TimeQuaternion_f64>(*q, TagId::Data) : nullptr;
}

// A sample without the tag gives an empty list, the same as a tag without entries; tests that need
// to tell them apart call quaternions().
std::vector<double> times(const SampleInfo& s) {
    std::vector<double> out;
    if (const auto* q = quaternions(s)) {
        for (const auto& e : *q) out.push_back(e.t);
    }
    return out;
}

TEST(GoProQuaternions, AtAFrameRateTheTimesCountOnAcrossSamples) {
    // The stamps lie a second apart but must not matter here, since the frame rate is known.
    std::vector<SampleInfo> samples = {sample_of({1'000'000, {}, {}, ones(3)}, OrientationStream{{}, {}, {}, ones(3)}),
                                       sample_of({2'000'000, {}, {}, ones(2)}, OrientationStream{{}, {}, {}, ones(2)})};
    gopro::GoProReader reader;
    gopro::insert_quaternions(reader, samples, 25.0, {});
    EXPECT_TRUE(reader.has_quaternions);
    // One quaternion per frame: 1000 / 25 = 40 ms.
    EXPECT_THAT(times(samples[0]), ElementsAre(0.0, 40.0, 80.0));
    // The count goes on from the three of the first sample: 3 * 40 = 120 ms.
    EXPECT_THAT(times(samples[1]), ElementsAre(120.0, 160.0));
    ASSERT_NE(quaternions(samples[0]), nullptr);
    const TagDescription& tag = samples[0].tag_map->at(GroupId::Quaternion).at(TagId::Data);
    EXPECT_EQ(tag.description, "Quaternion data");
    EXPECT_EQ(tag.native_id, std::nullopt);
    // Compares only the first 60 characters, enough to fix the form of the list and of its first
    // entry.
    EXPECT_EQ(tag.value.to_string().substr(0, 60),
              "[TimeQuaternion { t: 0.0, v: Quaternion { w: 1.0, x: 0.0, y:");
}

TEST(GoProQuaternions, WithoutAFrameRateTheStampsAndTheNextSampleTimeThem) {
    // The step of a sample is the time to the next sample divided by its own count: (2,000,000 -
    // 1,000,000) / 10 = 100,000 microseconds. Times are relative to the first sample's stamp, so
    // the first list starts at 0 and the second at 1000 ms.
    std::vector<SampleInfo> samples = {
        sample_of({1'000'000, {}, {}, ones(10)}, OrientationStream{1'000'000, {}, {}, ones(10)}),
        sample_of({2'000'000, {}, {}, ones(10)}, OrientationStream{2'000'000, {}, {}, ones(10)}),
        sample_of({{}, 3000, {}, ones(4)}, OrientationStream{{}, 3000, {}, ones(4)}),
        sample_of({{}, {}, {}, ones(2)}, OrientationStream{{}, {}, {}, ones(2)})};
    gopro::GoProReader reader;
    // Degenerate rates count as unknown.
    for (double rate : {0.0, -25.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        // The pass writes into the samples, so each rate starts from an untouched copy. Otherwise
        // the tags of an earlier round could hide a round that wrote none.
        std::vector<SampleInfo> s = samples;
        gopro::insert_quaternions(reader, s, rate, {});
        EXPECT_THAT(times(s[0]), ElementsAre(0, 100, 200, 300, 400, 500, 600, 700, 800, 900));
        // The TICK is brought to microseconds first: (3,000,000 - 2,000,000) / 10 is again 100 ms,
        // and 1000 + 100 = 1100.
        EXPECT_EQ(times(s[1]).at(1), 1100.0);  // next: TICK 3000 ms
        // No STMP: the stamp counts as 0, a time before the base; the next sample has
        // neither STMP nor TICK, so the step is (0 - 0) / 4.
        EXPECT_THAT(times(s[2]), ElementsAre(-1000.0, -1000.0, -1000.0, -1000.0));
        // The last sample keeps the step of the one before.
        EXPECT_THAT(times(s[3]), ElementsAre(-1000.0, -1000.0));
    }
    std::vector<SampleInfo> s = samples;
    gopro::insert_quaternions(reader, s, std::nullopt, {});
    // A missing rate takes the same path as a degenerate one: 1000 + 9 * 100 = 1900.
    EXPECT_EQ(times(s[1]).at(9), 1900.0);
}

TEST(GoProQuaternions, ANextSampleWithoutStampsGivesANegativeStep) {
    std::vector<SampleInfo> samples = {sample_of({5'000, {}, {}, ones(5)}, OrientationStream{5'000, {}, {}, ones(5)}),
                                       sample_of({{}, {}, {}, ones(1)}, OrientationStream{{}, {}, {}, ones(1)})};
    gopro::GoProReader reader;
    gopro::insert_quaternions(reader, samples, std::nullopt, {});
    // The missing stamp counts as 0, so the step is (0 - 5000) / 5 = -1000 microseconds, or -1 ms.
    // The difference has to be taken with a sign; unsigned it would wrap to a huge step.
    EXPECT_THAT(times(samples[0]), ElementsAre(0.0, -1.0, -2.0, -3.0, -4.0));
}

TEST(GoProQuaternions, HugeStampsSaturateInsteadOfOverflowing) {
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The step would be (2^64 - 1) / 2, about 2^63 microseconds, which is at the very limit of a
    // signed 64-bit count.
    std::vector<SampleInfo> samples = {sample_of({0, {}, {}, ones(2)}, OrientationStream{0, {}, {}, ones(2)}),
                                       sample_of({top, {}, {}, ones(2)}, OrientationStream{top, {}, {}, ones(2)})};
    gopro::GoProReader reader;
    gopro::insert_quaternions(reader, samples, std::nullopt, {});
    // The largest time that can come out: the signed 64-bit maximum in microseconds, given in
    // milliseconds.
    const double max_ms = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1000.0;
    EXPECT_THAT(times(samples[0]), ElementsAre(0.0, max_ms));
    // The second sample starts at the limit already, and adding a step leaves it there instead of
    // turning negative.
    EXPECT_THAT(times(samples[1]), ElementsAre(max_ms, max_ms));
}

TEST(GoProQuaternions, ProductsOfScaledQuaternionsWithXFlipped) {
    // The camera values are divided by their own scale of 100, the image values by 32767, which
    // holds when none is given. Each list is scaled by itself before the product is taken.
    std::vector<SampleInfo> samples = {
        sample_of({{}, {}, 100, {100, 0, 0, 0, 0, 100, 0, 0, 10, 20, 30, 40}},
                  OrientationStream{{}, {}, {}, {32767, 0, 0, 0, 32767, 0, 0, 0, 5, -6, 7, -8}})};
    gopro::GoProReader reader;
    gopro::insert_quaternions(reader, samples, 30.0, {});
    const auto* q = quaternions(samples[0]);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->size(), 3u);
    EXPECT_EQ(q->at(0).v, (Quaternion<double>{1, 0, 0, 0}));
    // The camera's (0, 100, 0, 0) becomes (0, 1, 0, 0), and its x changes sign. The image factor
    // is the identity, so the flip shows unchanged in the product.
    EXPECT_EQ(q->at(1).v, (Quaternion<double>{0, -1, 0, 0}));
    // a = (0.1, -0.2, 0.3, 0.4), b = (5, 6, 7, -8) / 32767
    const double a[4] = {0.1, -0.2, 0.3, 0.4};
    const double s = 32767.0;
    // The raw x is -6 and becomes +6: x is flipped in both factors, not only in the camera's.
    const double b[4] = {5 / s, 6 / s, 7 / s, -8 / s};
    // The Hamilton product with the camera's quaternion on the left. The order matters, since the
    // product does not commute: swapped factors would change the signs of the cross terms.
    const Quaternion<double> want{a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                                  a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                                  a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                                  a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
    // An exact comparison, so the expected value must scale and add in the same order as the code.
    // Regrouping the sums on either side can change the last bit and fail this line.
    EXPECT_EQ(q->at(2).v, want);
    EXPECT_DOUBLE_EQ(q->at(2).t, 66.667);  // two frames, rounded to the microsecond
}

TEST(GoProQuaternions, UnequalListsOrAZeroScaleGiveNoTagButStillCount) {
    // Each of the first four lacks a usable pair of lists, and the last is sound. Its time shows
    // how many quaternions were counted before it.
    std::vector<SampleInfo> samples = {
        sample_of({{}, {}, {}, ones(2)}, std::nullopt),                                   // no IORI
        sample_of({{}, {}, {}, ones(3)}, OrientationStream{{}, {}, {}, ones(2)}),        // 3 and 2
        sample_of({{}, {}, 0, ones(1)}, OrientationStream{{}, {}, {}, ones(1)}),         // camera scale 0
        sample_of({{}, {}, 0, ones(1)}, OrientationStream{{}, {}, 0, ones(1)}),          // both scales 0
        sample_of({{}, {}, {}, ones(1)}, OrientationStream{{}, {}, {}, ones(1)}),
    };
    samples.insert(samples.begin() + 1, SampleInfo{});  // no tag map: passed over
    gopro::GoProReader reader;
    // At 1000 frames a second each quaternion takes 1 ms, so a time reads directly as a count.
    gopro::insert_quaternions(reader, samples, 1000.0, {});
    // Stops before the last sample, the one that must have the tag. The index is printed on
    // failure and counts the inserted empty sample as 1.
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        if (samples[i].tag_map) {
            EXPECT_EQ(quaternions(samples[i]), nullptr) << i;
        }
    }
    // Camera: 2 + 3 + 1 + 1 before; image: 0 + 2 + 1 + 1 before. The camera's count
    // stamps the product.
    EXPECT_THAT(times(samples.back()), ElementsAre(7.0));
    for (const auto& s : samples) {
        if (const auto* q = quaternions(s)) {
            // A division by a scale of zero would leave infinities or NaN, so any list that was
            // stored is checked for them.
            for (const auto& e : *q) EXPECT_TRUE(std::isfinite(e.v.w) && std::isfinite(e.v.x));
        }
    }
}

TEST(GoProQuaternions, TheOptionsFilterTheTagAndTheFlagNeedsData) {
    std::vector<SampleInfo> samples = {sample_of({{}, {}, {}, ones(1)}, OrientationStream{{}, {}, {}, ones(1)})};
    InputOptions deny;
    // Denies every tag of the Quaternion group, so the product is computed but may not be stored.
    deny.denied_tags.insert(TagFilter::whole_group(GroupId::Quaternion));
    gopro::GoProReader reader;
    gopro::insert_quaternions(reader, samples, 30.0, deny);
    EXPECT_EQ(quaternions(samples[0]), nullptr);
    // The flag tells that the clip has orientation data, not that a tag was written, so the filter
    // does not affect it.
    EXPECT_TRUE(reader.has_quaternions);

    GpmfWriter gyro_only;
    gyro_only.nest("STRM", GpmfWriter().values<std::int16_t>("GYRO", 's', 3, {1, 2, 3}));
    // One sample with a gyroscope stream and neither orientation stream, so there is nothing to
    // count or multiply.
    std::vector<SampleInfo> none(1);
    none[0].tag_map = walk(gyro_only);
    gopro::GoProReader untouched;
    gopro::insert_quaternions(untouched, none, 30.0, {});
    // A fresh reader is needed for this check: the one above already has the flag set.
    EXPECT_FALSE(untouched.has_quaternions);
}

}  // namespace
