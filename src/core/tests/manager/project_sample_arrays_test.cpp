/*
 * Checks how motion samples, quaternions and gravity vectors are read from project members, in a
 * compact binary form and in plain JSON. The first tests hand byte buffers built with CompactBytes
 * straight to the compact readers. The later ones put the same data as text into a JSON object and
 * go through read_sample_arrays, where the form of raw_imu decides how its neighbours are read.
 * Tests share no state, so they may run in any order.
 */
#include "src/core/manager/project/sample_arrays.h"

#include "src/core/tests/manager/compact_arrays_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelon_core::project {
namespace {

using testing::CompactBytes;
namespace json = support::json;

// Vectors left out stay unset, so sample(1.5, v) has a gyro reading but neither of the other two.
motion_meta::IMUData sample(double t, std::optional<motion_meta::Vec3> gyro = {},
                            std::optional<motion_meta::Vec3> accl = {}, std::optional<motion_meta::Vec3> magn = {}) {
    return {t, gyro, accl, magn};
}

json::Value parse(const std::string& text) { return json::parse(text).value(); }

// Sample a has gyro alone and b has the other two, so both the present and the absent tag are
// decoded for each of the three vectors.
TEST(CompactImuList, DecodesEveryVectorCombinationAndIgnoresTrailingBytes) {
    const auto a = sample(1.5, motion_meta::Vec3{1, 2, 3});
    const auto b = sample(2.5, {}, motion_meta::Vec3{4, 5, 6}, motion_meta::Vec3{7, 8, 9});
    CompactBytes w;
    w.u64(2).sample(a).sample(b);
    // Taken before the two extra bytes are appended: the reader must report what it consumed, not
    // the buffer's length.
    const std::size_t used = w.bytes().size();
    w.u8(0xAB).u8(0xCD);  // past the last sample
    auto got = imu_list_from_compact(w.bytes());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value, (ImuList{a, b}));
    EXPECT_EQ(got->used, used);
}

// A bad list gives an error and no partial result, even when its first samples are sound.
TEST(CompactImuList, FailsWholeOnShortDataOrBadTag) {
    struct Case {
        const char* name;
        CompactBytes bytes;
        SampleArrayError want;
    };
    CompactBytes cut;
    // The count promises two samples but one follows.
    cut.u64(2).sample(sample(1.0, motion_meta::Vec3{1, 2, 3}));
    CompactBytes inside;
    inside.u64(1).f64(1.0).u8(1).f64(1.0);  // gyro cut after one component
    CompactBytes tag2;
    // The remaining tags are present and zero, so nothing is missing here: the error has to come
    // from the tag 2, which is neither 0 (absent) nor 1 (present).
    tag2.u64(1).f64(1.0).u8(2).u8(0).u8(0);
    CompactBytes huge;
    // The count is 2^64 - 1. Reserving room for it, or multiplying it by a sample size, would fail
    // or overflow, so the reader has to find the shortage by the bytes it really has.
    huge.u64(~std::uint64_t{0}).sample(sample(1.0));
    const Case cases[] = {{"count_beyond_samples", cut, SampleArrayError::Truncated},
                          {"cut_inside_vector", inside, SampleArrayError::Truncated},
                          {"tag_2", tag2, SampleArrayError::BadVectorTag},
                          {"count_2_pow_64", huge, SampleArrayError::Truncated},
                          {"no_count", CompactBytes{}, SampleArrayError::Truncated}};
    for (const Case& c : cases) {
        auto got = imu_list_from_compact(c.bytes.bytes());
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
        // The count-only walk has to reject the same inputs with the same error, or a caller could
        // get a count for a list that cannot be read.
        auto count = imu_count_from_compact(c.bytes.bytes());
        ASSERT_FALSE(count.has_value()) << c.name;
        EXPECT_EQ(count.error(), c.want) << c.name;
    }
}

// Room is taken once, for the samples found: a list past any fixed first reservation
// keeps no spare room, and the walk alone counts what the reading gives.
TEST(CompactImuList, TakesRoomForTheSamplesFoundOnly) {
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{10'083}, std::uint64_t{25'000}}) {
        CompactBytes w;
        w.u64(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Odd samples carry a gyro vector and even ones none, so the records differ in length
            // and the count cannot come from dividing the byte length by a fixed size.
            w.sample(sample(static_cast<double>(i), i % 2 ? std::optional<motion_meta::Vec3>(motion_meta::Vec3{1, 2, 3})
                                                          : std::nullopt));
        }
        auto got = imu_list_from_compact(w.bytes());
        ASSERT_TRUE(got.has_value()) << n;
        EXPECT_EQ(got->value.size(), n);
        EXPECT_EQ(got->value.capacity(), n);
        EXPECT_EQ(got->used, w.bytes().size());
        EXPECT_EQ(imu_count_from_compact(w.bytes()).value(), n);
    }
}

TEST(CompactMaps, CountZeroIsEmptyAndQuaternionsAreKeptAsRead) {
    CompactBytes zero;
    zero.u64(0);
    EXPECT_TRUE(imu_list_from_compact(zero.bytes())->value.empty());
    EXPECT_TRUE(quaternion_map_from_compact(zero.bytes())->value.empty());
    EXPECT_TRUE(vector_map_from_compact(zero.bytes())->value.empty());

    CompactBytes q;
    // Three entries with key 20 twice leave two in the map. The writer takes x, y, z, w.
    q.u64(3).quaternion(20, {0, 0, 0, 2}).quaternion(-5, {0.5, 0, 0, 0}).quaternion(20, {1, 2, 3, 4});
    auto got = quaternion_map_from_compact(q.bytes());
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->value.size(), 2u);
    EXPECT_EQ(got->value.begin()->first, -5);
    const Eigen::Quaterniond& later = got->value.find(20)->second;  // the later entry wins, unnormalised
    // Compared through the named accessors because Eigen's four-number constructor takes w first.
    EXPECT_EQ((std::array{later.x(), later.y(), later.z(), later.w()}), (std::array{1.0, 2.0, 3.0, 4.0}));

    CompactBytes g;
    g.u64(1).i64(7).f64(0).f64(-9.81).f64(0.5);
    auto gv = vector_map_from_compact(g.bytes());
    ASSERT_TRUE(gv.has_value());
    EXPECT_EQ(gv->value, (GravityVectorMap{{7, {0, -9.81, 0.5}}}));

    CompactBytes short_q;
    short_q.u64(1).i64(1).f64(0).f64(0).f64(0);  // w missing
    EXPECT_FALSE(quaternion_map_from_compact(short_q.bytes()).has_value());
}

TEST(JsonQuaternions, KeysNumbersAndLengths) {
    // The first five keys are not 64-bit integers; 9223372036854775808 is one above the largest.
    // Keys 3, 4, 5 and 6 fail by their values: five numbers, no array, zero length, and a squared
    // length that overflows since 1e200 squared exceeds a double. Keys 1, 2 and -7 remain. For key
    // 2, dropping the text leaves 0, 0, 3, 4 of length 5, hence 0.6 and 0.8.
    const auto map = quaternion_map_from_json(parse(R"({
        "12.5": [0, 0, 0, 1], "": [0, 0, 0, 1], "-": [0, 0, 0, 1], "+-3": [0, 0, 0, 1],
        "9223372036854775808": [0, 0, 0, 1],
        "1": [0, 0, 0, 5], "+1": [0, 0, 0, 2],
        "2": ["x", 0, 0, 3, 4], "3": [1, 2, 3, 4, 5], "4": {"a": 1},
        "5": [0, 0, 0, 0], "6": [1e200, 0, 0, 1e200],
        "-7": [0, 0, 0, 2]
    })"));
    ASSERT_EQ(map.size(), 3u);
    // Dereferences find without a test, so call it with keys known to be in the map.
    auto q = [&](std::int64_t t) {
        const auto& v = map.find(t)->second;
        return std::array{v.x(), v.y(), v.z(), v.w()};
    };
    EXPECT_EQ(q(1), (std::array{0.0, 0.0, 0.0, 1.0}));  // "+1" is the same key, later
    EXPECT_EQ(q(2), (std::array{0.0, 0.0, 0.6, 0.8}));  // the text passed over
    EXPECT_EQ(q(-7), (std::array{0.0, 0.0, 0.0, 1.0}));
}

TEST(SampleArrays, FormsFollowRawImu) {
    CompactBytes raw;
    raw.u64(1).sample(sample(3.0, motion_meta::Vec3{1, 1, 1}));
    CompactBytes q;
    q.u64(1).quaternion(1000, {0, 0, 0, 2});
    CompactBytes g;
    g.u64(1).i64(1000).f64(0).f64(1).f64(0);

    json::Value compact = json::Value::object();
    compact["raw_imu"] = raw.text();
    compact["quaternions"] = q.text();
    compact["image_orientations"] = q.text();
    compact["gravity_vectors"] = g.text();
    // The second argument caps the inflated size of a member; 1 << 20 is far above what these few
    // entries need.
    const SampleArrays c = read_sample_arrays(compact, 1 << 20);
    EXPECT_EQ(c.raw_imu, (ImuList{sample(3.0, motion_meta::Vec3{1, 1, 1})}));
    EXPECT_EQ(c.quaternions.size(), 1u);
    EXPECT_EQ(c.quaternions.begin()->second.w(), 2.0);
    ASSERT_TRUE(c.image_orientations && c.gravity_vectors);
    EXPECT_EQ(c.gravity_vectors->size(), 1u);

    // An empty raw_imu text selects the compact forms: a JSON quaternion object is then
    // unreadable.
    const SampleArrays e = read_sample_arrays(parse(R"({"raw_imu": "", "quaternions": {"1": [0, 0, 0, 1]}})"), 1 << 20);
    EXPECT_TRUE(e.raw_imu.empty());
    EXPECT_TRUE(e.quaternions.empty());

    // With raw_imu as an array, a sample may be a row of time and three vectors or an object with
    // timestamp_ms. The two compact texts added below are valid, yet must stay unread in this
    // form.
    json::Value plain = parse(R"({"raw_imu": [[0.5, null, null, null], {"timestamp_ms": 1}],
                                  "quaternions": {"1": [0, 0, 0, 2]}})");
    plain["image_orientations"] = q.text();
    plain["gravity_vectors"] = g.text();
    const SampleArrays j = read_sample_arrays(plain, 1 << 20);
    EXPECT_EQ(j.raw_imu, (ImuList{sample(0.5), sample(1.0)}));
    EXPECT_EQ(j.quaternions.begin()->second.w(), 1.0);  // normalised in JSON
    EXPECT_FALSE(j.image_orientations);
    EXPECT_FALSE(j.gravity_vectors);

    // One bad sample empties the whole list: a row with five entries, a gyro of two numbers, and
    // an object without a timestamp whose neighbour is good.
    for (const char* bad : {R"({"raw_imu": [[1, null, null, null, null]]})", R"({"raw_imu": [{"timestamp_ms": 1,
                            "gyro": [1, 2]}]})", R"({"raw_imu": [{"gyro": null}, {"timestamp_ms": 1}]})"}) {
        EXPECT_TRUE(read_sample_arrays(parse(bad), 1 << 20).raw_imu.empty()) << bad;
    }
}

// Members read already are handed on and not read again from the text; the others are.
TEST(SampleArrays, DecodedMembersAreTakenAsGiven) {
    CompactBytes raw;
    raw.u64(1).sample(sample(3.0, motion_meta::Vec3{1, 1, 1}));
    CompactBytes q;
    q.u64(1).quaternion(1000, {0, 0, 0, 2});
    json::Value gs = json::Value::object();
    gs["raw_imu"] = raw.text();
    gs["quaternions"] = q.text();
    gs["image_orientations"] = q.text();

    DecodedCompact given;
    // Times 7 and 8 differ from the 3 in the text, so the result shows which source was used.
    given.raw_imu = ImuList{sample(7.0), sample(8.0)};
    SampleArrays a = read_sample_arrays(gs, 1 << 20, given);
    EXPECT_EQ(a.raw_imu, *given.raw_imu);
    EXPECT_EQ(a.quaternions.size(), 1u);  // not given: read from its text
    ASSERT_TRUE(a.image_orientations);

    // A list that is set but empty still counts as given, so the valid text is not tried again; an
    // unset member would be.
    given.raw_imu = ImuList{};  // read, and unreadable
    given.quaternions = QuaternionMap{};
    SampleArrays b = read_sample_arrays(gs, 1 << 20, given);
    EXPECT_TRUE(b.raw_imu.empty());
    EXPECT_TRUE(b.quaternions.empty());
    ASSERT_TRUE(b.image_orientations);
    EXPECT_EQ(b.image_orientations->size(), 1u);

    // The JSON forms are read from the document whatever is handed on.
    json::Value plain = parse(R"({"raw_imu": [[0.5, null, null, null]]})");
    EXPECT_EQ(read_sample_arrays(plain, 1 << 20, given).raw_imu, (ImuList{sample(0.5)}));
}

TEST(SampleArrays, InflationCapMakesMemberUnreadable) {
    CompactBytes raw;
    raw.u64(1000);
    // A sample without vectors takes a time and three tags, 8 + 3 = 11 bytes, so the list inflates
    // to about 11,000 bytes: under 1 << 20 but over the cap of 1000.
    for (int i = 0; i < 1000; ++i) raw.sample(sample(i));
    json::Value gs = json::Value::object();
    gs["raw_imu"] = raw.text();
    EXPECT_EQ(read_sample_arrays(gs, 1 << 20).raw_imu.size(), 1000u);
    EXPECT_TRUE(read_sample_arrays(gs, 1000).raw_imu.empty());
}

}  // namespace
}  // namespace tarvelon_core::project
