/*
 * Checks two ways of reading an IMUData from JSON, one from a parsed tree and one straight from
 * the text, against one table of inputs. Each row goes through both readers, and the results must
 * equal the same value or carry the same error message. A separate test feeds arrays to the tree
 * reader alone. The expected values are built up from a default IMUData, so fields that are not
 * set stay at their defaults.
 */
#include "motion-meta/src/tags_impl/imu_data_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using motion_meta::IMUData;
using motion_meta::Vec3;

struct ReadCase {
    const char* name;
    const char* text;
    std::optional<IMUData> want;  // absent: reading fails with `error`
    std::string error;            // the message, without a position
};

class ReadImuData : public ::testing::TestWithParam<ReadCase> {};

// Both readers agree on every case; the pull reader adds a position to its errors.
TEST_P(ReadImuData, FromTreeAndFromText) {
    const auto& c = GetParam();
    // The text has to parse even for rows that expect an error, since those errors concern the
    // shape of the data and not its syntax.
    auto tree = support::json::parse(c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
    auto from_tree = motion_meta::imu_data_from_json(*tree);
    support::json::Reader reader(c.text);
    auto from_text = motion_meta::read_imu_data(reader);
    if (c.want) {
        ASSERT_TRUE(from_tree.has_value()) << from_tree.error().to_string();
        ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
        EXPECT_EQ(*from_tree, *c.want);
        EXPECT_EQ(*from_text, *c.want);
    } else {
        ASSERT_FALSE(from_tree.has_value());
        ASSERT_FALSE(from_text.has_value());
        EXPECT_EQ(from_tree.error().message, c.error);
        EXPECT_EQ(from_text.error().message, c.error);
        // Requires a line number of at least 1 without fixing which; the tree reader's error gets
        // no such check.
        EXPECT_GT(from_text.error().line, 0u);
    }
}

IMUData full() {
    IMUData d;
    d.timestamp_ms = 1.5;
    d.gyro = Vec3{1, 2, 3};
    d.accl = Vec3{-1, 0, 9.81};
    d.magn = Vec3{0.5, 0.25, 0};
    return d;
}

// Serves for absent vectors and for explicit nulls alike: both must leave gyro, accl and magn as a
// fresh IMUData has them.
IMUData only_time(double t) {
    IMUData d;
    d.timestamp_ms = t;
    return d;
}

// The case names become part of gtest's test names, so they must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Imu, ReadImuData,
    ::testing::Values(
        ReadCase{"all_fields",
                 R"({"timestamp_ms":1.5,"gyro":[1,2,3],"accl":[-1,0,9.81],"magn":[0.5,0.25,0]})", full(), ""},
        ReadCase{"only_time", R"({"timestamp_ms":7})", only_time(7), ""},
        ReadCase{"null_vectors_and_unknown_keys",
                 R"({"extra":{"a":[1]},"gyro":null,"timestamp_ms":-2,"accl":null})", only_time(-2), ""},
        ReadCase{"missing_time_with_all_vectors", R"({"gyro":[1,2,3],"accl":[1,2,3],"magn":[1,2,3]})",
                 std::nullopt, "missing field `timestamp_ms`"},
        ReadCase{"time_of_wrong_type", R"({"timestamp_ms":"1"})", std::nullopt,
                 "invalid type: string \"1\", expected f64"},
        ReadCase{"short_vector", R"({"timestamp_ms":1,"gyro":[1,2]})", std::nullopt,
                 "invalid length 2, expected an array of length 3"},
        ReadCase{"not_a_map", R"([1,2,3])", std::nullopt, "invalid type: sequence, expected struct IMUData"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Projects may store a sample as [timestamp_ms, gyro, accl, magn]; the value reader
// takes that shape, and only with exactly four elements.
TEST(ImuDataFromJson, FourElementSequence) {
    // An absent `want` asks just for a failure here; the message is not compared.
    struct Case {
        const char* text;
        std::optional<motion_meta::IMUData> want;
    };
    motion_meta::IMUData half_ms;
    half_ms.timestamp_ms = 0.5;
    // accl stays unset to match the null in the third place of [2, [1, 2, 3], null, [7, 8, 9]].
    motion_meta::IMUData full_seq;
    full_seq.timestamp_ms = 2;
    full_seq.gyro = motion_meta::Vec3{1, 2, 3};
    full_seq.magn = motion_meta::Vec3{7, 8, 9};
    const Case cases[] = {
        {"[0.5, null, null, null]", half_ms},
        {"[2, [1, 2, 3], null, [7, 8, 9]]", full_seq},
        {"[1, null, null, null, null]", std::nullopt},
        {"[1, null, null]", std::nullopt},
        {"[1, [1, 2], null, null]", std::nullopt},
        {"[\"1\", null, null, null]", std::nullopt},
    };
    for (const Case& c : cases) {
        auto tree = support::json::parse(c.text);
        ASSERT_TRUE(tree.has_value()) << c.text;
        auto got = motion_meta::imu_data_from_json(*tree);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().to_string();
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

}  // namespace
