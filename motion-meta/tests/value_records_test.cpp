/*
 * Pins the debug text and the default values of the record types that tags can hold, such as
 * vectors with a time, quaternions, arrays, tuples, GPS data, scalars and JSON. The table stores
 * text that was already produced by debug_value, so one comparison serves records of different
 * types. A separate test checks that an empty initializer gives zeros, false flags and a null JSON
 * value.
 */
#include "motion-meta/src/tags_impl/tag_value.h"
#include "motion-meta/src/util/debug_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using util::debug_value;

// Holds the finished text instead of the record, because a parameterized suite needs one parameter
// type. debug_value therefore runs while the table is built, not in the test body.
struct TextCase {
    const char* name;
    std::string text;
    std::string want;
};

class RecordDebugText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordDebugText, Prints) { EXPECT_EQ(GetParam().text, GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Records, RecordDebugText,
    ::testing::Values(
        TextCase{"empty_list", debug_value(std::vector<TimeVector3<double>>{}), "[]"},
        TextCase{"time_vector_i64f64", debug_value(std::vector<TimeVector3I64F64>{{1.0, -2, 3, 4}}),
                 "[TimeVector3 { t: 1.0, x: -2, y: 3, z: 4 }]"},
        TextCase{"time_vector_i64", debug_value(TimeVector3<std::int64_t>{1, -2, 3, 4}),
                 "TimeVector3 { t: 1, x: -2, y: 3, z: 4 }"},
        TextCase{"vector3_i8", debug_value(Vector3<std::int8_t>{-128, 0, 127}), "Vector3 { x: -128, y: 0, z: 127 }"},
        TextCase{"time_quaternion", debug_value(TimeQuaternion{2.5, {1.0, 0.0, -0.0, 1e16}}),
                 "TimeQuaternion { t: 2.5, v: Quaternion { w: 1.0, x: 0.0, y: -0.0, z: 1e16 } }"},
        TextCase{"time_array2", debug_value(TimeArray2{0.0001, {0.00001, 250.0}}),
                 "TimeArray2 { t: 0.0001, v: [1e-5, 250.0] }"},
        TextCase{"tuple", debug_value(Uuid{1, 2, 3, 4294967295u}), "(1, 2, 3, 4294967295)"},
        TextCase{"f32_tenth", debug_value(F32x2{0.1f, -2.5f}), "(0.1, -2.5)"},
        TextCase{"gps", debug_value(GpsData{true, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}),
                 "GpsData { is_acquired: true, unix_timestamp: 1.0, lat: 2.0, lon: 3.0, speed: 4.0, track: 5.0, "
                 "altitude: 6.0 }"},
        TextCase{"scalars",
                 debug_value(std::vector<Scalar>{{std::uint16_t{7}}, {true}, {std::string("a\"")}, {1.0f}}),
                 "[u16(7), bool(true), String(\"a\\\"\"), f32(1.0)]"},
        TextCase{"json", debug_value(Json::parse(R"({"a":[1,-2,1.5,null,true,"x"],"b":{}})")),
                 "Object {\"a\": Array [Number(1), Number(-2), Number(1.5), Null, Bool(true), String(\"x\")], "
                 "\"b\": Object {}}"},
        TextCase{"empty_json_array", debug_value(Json::array()), "Array []"}),
    [](const auto& i) { return std::string(i.param.name); });

// The parse-failure default: every number 0, every flag false.
TEST(RecordDefaults, AreZero) {
    EXPECT_EQ(GpsData{}, (GpsData{false, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(TimeArray8{}.v, (std::array<double, 8>{}));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the commas inside the template argument list.
    EXPECT_EQ((TimeVector3<std::int64_t, double>{}), (TimeVector3<std::int64_t, double>{0.0, 0, 0, 0}));
    EXPECT_TRUE(Json{}.is_null());
    // A default scalar holds the first alternative of its variant, so reordering the alternatives
    // would change what the default means.
    EXPECT_EQ(Scalar{}.value.index(), 0u);
}

}  // namespace
