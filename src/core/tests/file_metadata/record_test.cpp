// The file-metadata record in CBOR: its written bytes, what its reader accepts, and the
// failures with their classes and texts.
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/file_metadata/members.h"
#include "src/core/tests/file_metadata/records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace file_metadata_test;
using tarvelon_core::CameraIdentifier;
using tarvelon_core::ReadoutDirection;
using tarvelon_core::file_metadata::read_file_metadata_cbor;
using tarvelon_core::file_metadata::ReadError;
using tarvelon_core::file_metadata::write_file_metadata_record;
using tarvelon_core::gyro_source::Vec3;
using support::json::Value;
using Class = ReadError::Class;

// Encodes a record and returns its bytes. A write failure is reported through EXPECT, because a
// fatal ASSERT returns without a value and so does not compile in a function that returns one; the
// buffer comes back as it then stands.
Bytes written(const GyroFileData& d) {
    Bytes out;
    EXPECT_TRUE(write_file_metadata_record(d, out).has_value());
    return out;
}

// On refused input this reports the error text and hands back a default record, so the calling
// test goes on and its own checks can fail as well. The streamed r.error() is evaluated just in
// the failing case, when there is an error to read.
GyroFileData read_ok(const Bytes& b) {
    auto r = read_file_metadata_cbor(b);
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    return r ? std::move(*r) : GyroFileData{};
}

// A top-level map of one field.
Bytes field(std::string_view name, Bytes value) { return map({{name, std::move(value)}}); }

// ---- The empty record -------------------------------------------------------------

TEST(FileMetadataRecord, EmptyRecordIsThe339ByteMapAndReadsBack) {
    // Nineteen fields: the head byte B3 is A0, the mark of a map, plus 19. Unset optionals are
    // written as null (F6), empty lists as 80, empty maps as A0 and the false flag as F4, so a
    // default record still names its fields, in this fixed order.
    const Bytes want = cat({hex("B3"),
                            text("imu_orientation"), hex("F6"),
                            text("raw_imu"), hex("80"),
                            text("quaternions"), hex("A0"),
                            text("gravity_vectors"), hex("F6"),
                            text("image_orientations"), hex("F6"),
                            text("detected_source"), hex("F6"),
                            text("frame_readout_time"), hex("F6"),
                            text("frame_readout_direction"), text("TopToBottom"),
                            text("frame_rate"), hex("F6"),
                            text("camera_identifier"), hex("F6"),
                            text("lens_profile"), hex("F6"),
                            text("lens_positions"), hex("A0"),
                            text("lens_params"), hex("A0"),
                            text("digital_zoom"), hex("F6"),
                            text("has_accurate_timestamps"), hex("F4"),
                            text("additional_data"), hex("F6"),
                            text("per_frame_time_offsets"), hex("80"),
                            text("camera_stab_data"), hex("80"),
                            text("mesh_correction"), hex("80")});
    // Checks the expected bytes themselves first, so that a slip in the list above is not mistaken
    // for a change in the writer.
    ASSERT_EQ(want.size(), 339u);
    const Bytes b = written(GyroFileData{});
    EXPECT_EQ(b, want);
    EXPECT_TRUE(read_ok(b) == GyroFileData{});
    // A0 is a map without entries. A missing field takes its default, so the reader does not
    // depend on the nulls that the writer puts out.
    EXPECT_TRUE(read_ok(hex("A0")) == GyroFileData{});
}

// ---- Members as bytes ----------------------------------------------------------------

TEST(FileMetadataMembers, WrittenBytes) {
    using namespace tarvelon_core::file_metadata;
    // The member writers take a Writer and not a buffer, so this helper makes both, runs the
    // callback and returns the bytes.
    auto bytes_of = [](auto write) {
        Bytes out;
        support::cbor::Writer w(out);
        write(w);
        return out;
    };
    // The components go out as x, y, z, w: the identity's 1 comes last, after three zeros, and
    // these values fit the two-byte float form.
    EXPECT_EQ(bytes_of([](Writer& w) { write_quaternion(w, Eigen::Quaterniond::Identity()); }),
              hex("84 F9 00 00 F9 00 00 F9 00 00 F9 3C 00"));

    Value v = Value::object();
    v["a"] = 1;
    v["b"] = Value::array({true, nullptr, 2.5, -3, "x"});
    // 1 becomes 01. -3 becomes 22, because CBOR stores a negative number n as -1 - n, here 2. 2.5
    // stays a float and takes the two-byte form.
    EXPECT_EQ(bytes_of([&](Writer& w) { write_json(w, v); }), hex("A2 61 61 01 61 62 85 F5 F6 F9 41 00 22 61 78"));

    // Every field, none ones as null, zero numbers as 00.
    const Bytes id = bytes_of([](Writer& w) { write_camera_identifier(w, CameraIdentifier{}); });
    // Eleven entries in the order written. focal_length is an optional and gives null, while empty
    // texts stay texts and are not turned into null.
    EXPECT_EQ(id, map({{"brand", text("")}, {"model", text("")}, {"lens_model", text("")}, {"lens_info", text("")},
                       {"focal_length", hex("F6")}, {"camera_setting", text("")}, {"fps", hex("00")},
                       {"video_width", hex("00")}, {"video_height", hex("00")}, {"additional", text("")},
                       {"identifier", text("")}}));

    // A 32-bit field never takes the 8-byte form.
    tarvelon_core::gyro_source::LensParams p;
    // 1.1 has no short binary form, so it does not fit the two-byte float and has to use the
    // four-byte one.
    p.focal_length = 1.1f;
    const Bytes lens = bytes_of([&](Writer& w) { write_lens_params(w, p); });
    // One byte for the map head, one for the text head and twelve for the letters of focal_length
    // put the value at 14, where it takes five bytes. This holds as long as focal_length is the
    // first field written.
    EXPECT_EQ(Bytes(lens.begin() + 14, lens.begin() + 19), hex("FA 3F 8C CC CD"));
}

// ---- Failures ------------------------------------------------------------------------

struct FailCase {
    const char* name;
    Bytes bytes;
    Class kind;
    std::string message;
    // Byte position of the offending item, counted from the start of the input. For null_for_bool
    // it is 25: one byte for the map head, one for the text head and 23 for the letters of
    // has_accurate_timestamps. For bad UTF-8 it is the head of the text, not the bad byte. A row
    // without a number demands an error without an offset.
    std::optional<std::size_t> offset = std::nullopt;
};

class RecordFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(RecordFails, WithClassAndText) {
    auto r = read_file_metadata_cbor(GetParam().bytes);
    // Stops here if the input was accepted, since there is no error to read then.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, GetParam().kind) << r.error().to_string();
    EXPECT_EQ(r.error().message, GetParam().message);
    EXPECT_EQ(r.error().offset, GetParam().offset);
}

// A record whose raw_imu list holds one sample with just the given fields, so that a row shows the
// field under test and little else.
Bytes imu(std::initializer_list<std::pair<std::string_view, Bytes>> sample) {
    return field("raw_imu", array({map(sample)}));
}
Bytes stab(std::initializer_list<std::pair<std::string_view, Bytes>> sample) {
    return field("camera_stab_data", array({map(sample)}));
}
// 81 opens an array of one element and 80 is an empty array, so depth 3 gives 81 81 80. depth must
// be at least 1, because depth - 1 wraps around at 0.
Bytes nested_arrays(std::size_t depth) {
    Bytes b(depth - 1, 0x81);
    b.push_back(0x80);
    return b;
}
// 1.0, 2.0, 3.0 and 4.0 as half-precision floats. Float fields refuse integers, as the
// integer_for_float row shows, so the plain integers 01 to 04 would not do.
const Bytes kOne = hex("F9 3C 00");
const Bytes kTwo = hex("F9 40 00");
const Bytes kThree = hex("F9 42 00");
const Bytes kFour = hex("F9 44 00");

// Input that ends early is Eof, reserved codes and invalid UTF-8 are Syntax, a value of the wrong
// type, length or range is Semantic, and nesting that is too deep has its own class. A field given
// twice is refused even with equal values, unlike a key in a timestamp map. Lengths are not
// reported alike: four elements in a gravity vector are called length 3, four in a sample's gyro
// length 4.
INSTANTIATE_TEST_SUITE_P(
    FileMetadataRecord, RecordFails,
    ::testing::Values(
        FailCase{"duplicate_with_equal_values", map({{"raw_imu", hex("80")}, {"raw_imu", hex("80")}}),
                 Class::Semantic, "duplicate field `raw_imu`"},
        FailCase{"duplicate_in_member", imu({{"timestamp_ms", kOne}, {"timestamp_ms", kOne}}), Class::Semantic,
                 "duplicate field `timestamp_ms`"},
        FailCase{"sample_without_timestamp", imu({{"gyro", hex("F6")}}), Class::Semantic,
                 "missing field `timestamp_ms`"},
        FailCase{"spline_without_points", stab({{"ibis_spline", hex("A0")}}), Class::Semantic, "missing field `points`"},
        FailCase{"integer_key", hex("A1 00 F6"), Class::Semantic, "invalid type: integer `0`, expected str or bytes"},
        FailCase{"key_of_4097_bytes", cat({hex("A1 79 10 01"), Bytes(4097, 'a'), hex("F6")}), Class::Semantic,
                 "invalid type: string, expected str or bytes"},
        FailCase{"indefinite_key", hex("A1 7F 61 61 FF F6"), Class::Semantic,
                 "invalid type: string, expected str or bytes"},
        FailCase{"null_for_bool", field("has_accurate_timestamps", hex("F6")), Class::Semantic, "expected bool", 25},
        FailCase{"integer_for_float", field("frame_rate", hex("18 1E")), Class::Semantic,
                 "invalid type: integer `30`, expected float"},
        FailCase{"negative_for_float", field("frame_rate", hex("38 18")), Class::Semantic,
                 "invalid type: integer `-25`, expected float"},
        FailCase{"integer_for_enum", field("frame_readout_direction", hex("01")), Class::Semantic,
                 "invalid type: integer `1`, expected enum"},
        FailCase{"map_for_enum", field("frame_readout_direction", map({{"BottomToTop", hex("F6")}})),
                 Class::Semantic, "invalid type: map, expected enum"},
        FailCase{"lower_case_variant", field("frame_readout_direction", text("bottomtotop")), Class::Semantic,
                 "unknown variant `bottomtotop`, expected one of `TopToBottom`, `BottomToTop`, `LeftToRight`, "
                 "`RightToLeft`"},
        FailCase{"vector_of_two", field("gravity_vectors", cat({hex("A1 00"), array({kOne, kTwo})})), Class::Semantic,
                 "invalid length 2, expected a matrix array"},
        FailCase{"vector_of_four", field("gravity_vectors", cat({hex("A1 00"), array({kOne, kTwo, kThree, kFour})})),
                 Class::Semantic, "invalid length 3, expected a matrix array"},
        FailCase{"indefinite_vector_of_four", field("gravity_vectors", cat({hex("A1 00 9F"), kOne, kTwo, kThree, kFour,
                                                                             hex("FF")})),
                 Class::Semantic, "invalid length 3, expected a matrix array"},
        FailCase{"integer_in_vector", field("gravity_vectors", cat({hex("A1 00"), array({kOne, kTwo, hex("03")})})),
                 Class::Semantic, "invalid type: integer `3`, expected float"},
        FailCase{"vector_cut_after_two", cat({hex("A1"), text("gravity_vectors"), hex("A1 00 83"), kOne, kTwo}),
                 Class::Eof, "failed to fill whole buffer"},
        FailCase{"quaternion_of_three", field("quaternions", cat({hex("A1 00"), array({kOne, kTwo, kThree})})),
                 Class::Semantic, "invalid length 3, expected a matrix array"},
        FailCase{"sample_vector_of_two", imu({{"timestamp_ms", kOne}, {"gyro", array({kOne, kTwo})}}), Class::Semantic,
                 "invalid length 2, expected an array of length 3"},
        FailCase{"sample_vector_of_four", imu({{"timestamp_ms", kOne}, {"gyro", array({kOne, kTwo, kThree, kFour})}}),
                 Class::Semantic, "invalid length 4, expected an array of length 3"},
        FailCase{"spline_point_of_one", stab({{"ois_spline", map({{"points", array({array({hex("F9 38 00")})})}})}}),
                 Class::Semantic, "invalid length 1, expected a tuple of size 2"},
        FailCase{"crop_area_of_one", stab({{"crop_area", array({kOne})}}), Class::Semantic,
                 "invalid length 1, expected a tuple of size 4"},
        FailCase{"pair_of_three", stab({{"sensor_size", array({hex("01"), hex("02"), hex("03")})}}), Class::Semantic,
                 "invalid length 3, expected a tuple of size 2"},
        FailCase{"u32_of_5000000000", stab({{"sensor_size", array({hex("1B 00 00 00 01 2A 05 F2 00"), hex("01")})}}),
                 Class::Semantic, "invalid value: integer `5000000000`, expected u32"},
        FailCase{"negative_u32", stab({{"sensor_size", array({hex("20"), hex("01")})}}), Class::Semantic,
                 "unexpected negative integer"},
        FailCase{"u64_bignum_past_64_bits",
                 field("camera_identifier", map({{"fps", hex("C2 49 01 00 00 00 00 00 00 00 00")}})), Class::Semantic,
                 "integer too large"},
        FailCase{"float_for_u32", stab({{"pixel_pitch", array({kOne, hex("01")})}}), Class::Semantic,
                 "invalid type: floating point `1.0`, expected integer"},
        FailCase{"bignum_key_past_i64", field("lens_positions", cat({hex("A1 C2 48 80 00 00 00 00 00 00 00"), kOne})),
                 Class::Semantic, "integer too large"},
        FailCase{"text_key_in_timestamp_map", field("lens_positions", cat({hex("A1"), text("1"), kOne})),
                 Class::Semantic, "invalid type: string, expected integer"},
        FailCase{"byte_for_imu_sample", field("raw_imu", hex("41 07")), Class::Semantic,
                 "invalid type: integer `7`, expected struct IMUData"},
        FailCase{"byte_for_stab_sample", field("camera_stab_data", hex("41 09")), Class::Semantic,
                 "invalid type: integer `9`, expected struct CameraStabData"},
        FailCase{"byte_for_mesh_entry", field("mesh_correction", hex("41 02")), Class::Semantic,
                 "invalid type: integer `2`, expected a tuple of size 2"},
        FailCase{"json_number_below_i64", field("additional_data", hex("3B 80 00 00 00 00 00 00 00")), Class::Semantic,
                 "JSON number out of range"},
        FailCase{"array_for_camera", field("camera_identifier", hex("80")), Class::Semantic,
                 "invalid type: sequence, expected map"},
        FailCase{"integer_for_camera_text", field("camera_identifier", map({{"brand", hex("05")}})), Class::Semantic,
                 "invalid type: integer `5`, expected string"},
        FailCase{"map_for_list", field("per_frame_time_offsets", hex("A0")), Class::Semantic,
                 "invalid type: map, expected array"},
        FailCase{"array_for_record", hex("80"), Class::Semantic, "invalid type: sequence, expected map"},
        FailCase{"break_for_record", hex("FF"), Class::Semantic, "invalid type: break, expected map"},
        FailCase{"true_for_record", hex("F5"), Class::Semantic, "invalid type: boolean `true`, expected map"},
        FailCase{"half_for_record", hex("F9 3E 00"), Class::Semantic, "invalid type: floating point `1.5`, expected map"},
        FailCase{"short_definite_map", cat({hex("B3"), text("raw_imu"), hex("80")}), Class::Eof,
                 "failed to fill whole buffer"},
        FailCase{"empty_input", {}, Class::Eof, "failed to fill whole buffer"},
        FailCase{"additional_information_28", cat({hex("A1"), text("raw_imu"), hex("1C")}), Class::Syntax,
                 "reserved additional information", 9},
        FailCase{"invalid_utf8_key", hex("A1 62 C3 28 F6"), Class::Syntax, "invalid UTF-8 in text string", 1},
        FailCase{"invalid_utf8_in_skipped_value", cat({hex("A1"), text("thumbnail"), hex("81 61 FF")}), Class::Syntax,
                 "invalid UTF-8 in text string", 12},
        FailCase{"lens_profile_256_deep", field("lens_profile", nested_arrays(256)), Class::RecursionLimit,
                 "recursion limit exceeded"},
        FailCase{"skipped_value_256_deep", field("thumbnail", nested_arrays(256)), Class::RecursionLimit,
                 "recursion limit exceeded"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Accepted forms ----------------------------------------------------------------

TEST(FileMetadataRecord, AcceptsTagsIndefiniteFormsAndByteStringKeys) {
    // Tags before the map, a key, a value and an array element; an indefinite map with
    // an indefinite array and a chunked text; a byte-string key.
    const Bytes b = cat({hex("C1 BF"),
                         hex("C2"), text("per_frame_time_offsets"), hex("9F F9 3C 00 C3 F9 40 00 FF"),
                         text("detected_source"), hex("C1 7F 62 47 6F 63 50 72 6F FF"),
                         hex("4A"), Bytes{'f', 'r', 'a', 'm', 'e', '_', 'r', 'a', 't', 'e'}, hex("F9 4F 80"),
                         text("thumbnail"), map({{"a", array({hex("01"), text("x"), hex("A0")})}}),
                         text("frame_readout_direction"), hex("D8 20"), text("LeftToRight"),
                         text("th\xC3\xBCmbnail"), hex("01"),
                         text("raw_imu"), array({map({{"timestamp_ms", kOne},
                                                      {"gyro", array({kOne, cat({hex("C1"), kTwo}), kThree})}})}),
                         hex("FF")});
    // The tags are looked through in each of these places, and the two entries with unknown names
    // are skipped, one holding a nested map and the other a plain integer.
    const GyroFileData d = read_ok(b);
    EXPECT_EQ(d.per_frame_time_offsets, (std::vector<double>{1.0, 2.0}));
    // The text arrives behind a tag in two chunks, of two and three letters, which are joined.
    EXPECT_EQ(d.detected_source, "GoPro");
    // The key for this value was a byte string of ten letters; it names the field just as a text
    // key does.
    EXPECT_EQ(d.frame_rate, 30.0);
    EXPECT_EQ(d.frame_readout_direction, ReadoutDirection::LeftToRight);
    ASSERT_EQ(d.raw_imu.size(), 1u);
    // The tag in front of the middle element is not counted as an element of its own.
    EXPECT_EQ(d.raw_imu[0].gyro, (Vec3{1.0, 2.0, 3.0}));
}

TEST(FileMetadataRecord, ByteStringsAsListsAndGroups) {
    // A byte string in place of a list of numbers is read as one number per byte: 42 01 02 gives
    // 1.0 and 2.0. In an array the integer 1 would be refused for a float.
    const GyroFileData d = read_ok(map({{"per_frame_time_offsets", hex("42 01 02")},
                                        {"raw_imu", hex("40")},
                                        {"camera_stab_data", hex("5F FF")},
                                        {"gravity_vectors", hex("A1 00 43 01 02 03")}}));
    EXPECT_EQ(d.per_frame_time_offsets, (std::vector<double>{1.0, 2.0}));
    // An empty byte string has no bytes to turn into samples, so it reads as an empty list; with
    // one byte inside, the same field fails, as in byte_for_imu_sample. The 5F FF used for
    // camera_stab_data is the chunked form without chunks.
    EXPECT_TRUE(d.raw_imu.empty());
    EXPECT_TRUE(d.camera_stab_data.empty());
    ASSERT_TRUE(d.gravity_vectors.has_value());
    EXPECT_EQ(d.gravity_vectors->at(0), (Vec3{1.0, 2.0, 3.0}));
    // A leading group drops the bytes past its size; an exact one refuses them.
    const GyroFileData s = read_ok(stab({{"sensor_size", hex("43 05 06 07")}}));
    // Three bytes for a pair: 5 and 6 are kept and 7 is dropped. Given as an array of three
    // elements, the same field is refused (pair_of_three).
    EXPECT_EQ(s.camera_stab_data.at(0).sensor_size, (std::array<std::uint32_t, 2>{5, 6}));
    auto exact = read_file_metadata_cbor(field("gravity_vectors", hex("A1 00 44 01 02 03 04")));
    ASSERT_FALSE(exact.has_value());
    EXPECT_EQ(exact.error().message, "invalid length 3, expected a matrix array");
}

TEST(FileMetadataRecord, TimestampMaps) {
    // A repeated key takes the later value; keys out of order are sorted; a bignum
    // with leading zero bytes reads by its value.
    const GyroFileData d = read_ok(map({{"lens_positions", cat({hex("A3 19 03 E8 F9 38 00 19 03 E8"), real(0.7),
                                                              hex("C2 43 00 00 05"), kOne})},
                                        {"quaternions", cat({hex("A3 05"), array({kOne, kOne, kOne, kOne}),
                                                             hex("01"), array({kTwo, kTwo, kTwo, kTwo}),
                                                             hex("05"), array({kThree, kThree, kThree, kFour})})}}));
    // Key 1000 comes twice, with 0.5 and then 0.7, and key 5 comes between them as a bignum of the
    // bytes 00 00 05.
    EXPECT_EQ(d.lens_positions, (std::map<std::int64_t, double>{{5, 1.0}, {1000, 0.7}}));
    ASSERT_EQ(d.quaternions.size(), 2u);
    // The keys arrived as 5, 1, 5. The second entry for 5 replaced the first, so two entries
    // remain and the map begins with 1.
    EXPECT_EQ(d.quaternions.begin()->first, 1);
    EXPECT_EQ(d.quaternions.at(1).w(), 2.0);
    // coeffs() lists x, y, z, w, so the 4 is w, the same order as in the bytes.
    EXPECT_EQ(d.quaternions.at(5).coeffs(), Eigen::Vector4d(3, 3, 3, 4));  // as stored, not normalised

    // CBOR holds a negative key as -1 - n; n = 2^63 - 1 gives -2^63, the lowest key that fits the
    // signed 64-bit type.
    const GyroFileData n = read_ok(field("lens_positions", cat({hex("A1 3B 7F FF FF FF FF FF FF FF"), kOne})));
    EXPECT_EQ(n.lens_positions.begin()->first, std::numeric_limits<std::int64_t>::min());
}

TEST(FileMetadataRecord, NoneAndEmptyStayApart) {
    // Null (F6) and undefined (F7) both read as none.
    const GyroFileData none = read_ok(map({{"gravity_vectors", hex("F6")}, {"image_orientations", hex("F7")}}));
    EXPECT_FALSE(none.gravity_vectors.has_value());
    EXPECT_FALSE(none.image_orientations.has_value());
    // An empty map is a value: the optional is set and holds no entries.
    const GyroFileData empty = read_ok(map({{"gravity_vectors", hex("A0")}, {"image_orientations", hex("A0")}}));
    ASSERT_TRUE(empty.gravity_vectors.has_value());
    EXPECT_TRUE(empty.gravity_vectors->empty());
    EXPECT_TRUE(empty.image_orientations.has_value());
    const Bytes none_bytes = written(none);
    const Bytes empty_bytes = written(empty);
    // Undefined is not remembered: both forms of none are written as null, just as in a default
    // record.
    EXPECT_EQ(none_bytes, written(GyroFileData{}));
    EXPECT_NE(none_bytes, empty_bytes);
    // The distinction has to survive writing and reading back, not just the first read.
    EXPECT_TRUE(read_ok(empty_bytes) == empty);
    // A tag in front of null is not "none": the value's rule then refuses the null.
    EXPECT_FALSE(read_file_metadata_cbor(field("frame_rate", hex("C1 F6"))).has_value());
}

TEST(FileMetadataMembers, ReadValues) {
    // The members are given with few of their fields, or none; what is left out must come back as
    // its default.
    const GyroFileData d = read_ok(map(
        {{"raw_imu", array({map({{"timestamp_ms", hex("F9 45 00")}})})},
         {"camera_identifier", hex("A0")},
         {"camera_stab_data",
          array({hex("A0"), map({{"sensor_size", array({hex("1A EE 6B 28 00"), hex("01")})},
                                 {"ibis_spline", map({{"points", array({array({hex("F9 38 00"),
                                                                                array({kOne, kTwo, kThree})})})}})}})})},
         {"lens_params", cat({hex("A1 00"), map({{"focal_length", real(1.1)}, {"pixel_pitch", hex("F6")}})})},
         {"mesh_correction", array({array({array({kOne}), hex("41 02")})})}}));
    ASSERT_EQ(d.raw_imu.size(), 1u);
    // timestamp_ms is the field that a sample cannot do without; the other three are none here.
    EXPECT_EQ(d.raw_imu[0], (motion_meta::IMUData{5.0, std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_TRUE(d.camera_identifier.has_value());
    EXPECT_EQ(*d.camera_identifier, CameraIdentifier{});
    ASSERT_EQ(d.camera_stab_data.size(), 2u);
    EXPECT_EQ(d.camera_stab_data[0], tarvelon_core::gyro_source::CameraStabData{});
    // 4000000000 is above the signed 32-bit maximum of 2147483647 but below 2^32, so it must pass
    // as unsigned. The failure table has 5000000000, which no longer fits.
    EXPECT_EQ(d.camera_stab_data[1].sensor_size, (std::array<std::uint32_t, 2>{4000000000u, 1}));
    ASSERT_EQ(d.camera_stab_data[1].ibis_spline.points.size(), 1u);
    // A spline point is a pair in the bytes: the time 0.5, then the vector.
    EXPECT_EQ(d.camera_stab_data[1].ibis_spline.points[0].t, 0.5);
    EXPECT_EQ(d.camera_stab_data[1].ibis_spline.points[0].value, (Vec3{1, 2, 3}));
    // Compared with 1.1f, because the field is 32 bits wide and the double 1.1 is a different
    // number.
    EXPECT_EQ(d.lens_params.at(0).focal_length, 1.1f);
    EXPECT_EQ(d.mesh_correction.at(0).first, std::vector<double>{1.0});
    // The second list came as the byte string 41 02, and its elements are floats where the first
    // list has doubles.
    EXPECT_EQ(d.mesh_correction.at(0).second, std::vector<float>{2.0f});
    // Written back, the 32-bit focal length takes the single-precision form.
    const Bytes again = written(d);
    // The head and letters of focal_length followed by its four-byte float. Searching for key and
    // value together avoids a match with the same number elsewhere in the record.
    const Bytes single = hex("6C 66 6F 63 61 6C 5F 6C 65 6E 67 74 68 FA 3F 8C CC CD");
    EXPECT_NE(std::search(again.begin(), again.end(), single.begin(), single.end()), again.end());
}

TEST(FileMetadataMembers, ThirtyTwoBitFieldsNarrowSafely) {
    const GyroFileData d = read_ok(field(
        "lens_params", cat({hex("A1 00"), map({{"focal_length", real(1e39)}, {"focus_distance", real(-1e300)},
                                               {"pixel_focal_length", hex("FB 7F F0 00 00 20 00 00 01")}})})));
    const auto& p = d.lens_params.at(0);
    // 1e39 is above the largest float, about 3.4e38, and -1e300 is far below its negative. Both
    // become infinity of their own sign, and the read does not fail.
    EXPECT_EQ(p.focal_length, std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.focus_distance, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(p.pixel_focal_length.has_value());
    // The input double has bits 29 and 0 of its fraction set. Narrowing drops the low 29 bits, 0
    // to 28, which leaves 1 in the float's fraction and so the pattern checked below. isnan alone
    // would not notice a NaN whose bits had changed.
    EXPECT_TRUE(std::isnan(*p.pixel_focal_length));
    // A signalling NaN keeps its pattern through the 32-bit field and back.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*p.pixel_focal_length), 0x7f800001u);
    // A NaN compares unequal to itself, so the written bytes are compared here and not the
    // records.
    EXPECT_EQ(written(read_ok(written(d))), written(d));
}

TEST(FileMetadataMembers, JsonValues) {
    // The same bytes that the WrittenBytes test expects from write_json, now read in the other
    // direction.
    const Bytes example = hex("A2 61 61 01 61 62 85 F5 F6 F9 41 00 22 61 78");
    const GyroFileData d = read_ok(map({{"additional_data", example}, {"lens_profile", hex("F9 40 00")}}));
    EXPECT_EQ(support::json::write(d.additional_data), R"({"a":1,"b":[true,null,2.5,-3,"x"]})");
    // The kind of a number follows its encoding: 1 is unsigned, -3 is signed, and the lens profile
    // F9 40 00 stays a float although its value is the whole number 2.
    EXPECT_TRUE(d.additional_data["a"].is_number_unsigned());
    EXPECT_TRUE(d.additional_data["b"][3].is_number_integer());
    ASSERT_TRUE(d.lens_profile.has_value());
    EXPECT_TRUE(d.lens_profile->is_number_float());

    // NaN and infinity become null; a repeated key keeps its place with the later value;
    // tags are looked through and bignums are integers; undefined is null.
    const GyroFileData j = read_ok(field(
        "additional_data",
        cat({hex("BF 61 6E 82 F9 7E 00 F9 7C 00 61 6B 01 61 6D C1 C2 42 01 00 61 6B 02 61 75 F7 FF")})));
    // k comes as 1 before m and again as 2 after it: it keeps its first place and takes the later
    // value. m is the two-byte bignum 01 00, which is 256, behind one more tag.
    EXPECT_EQ(support::json::write(j.additional_data), R"({"n":[null,null],"k":2,"m":256,"u":null})");

    // A JSON null lens profile reads back as none.
    GyroFileData null_profile;
    // The optional is set but holds a JSON null. That is written the same way as an unset
    // optional, so the reader cannot tell the two apart.
    null_profile.lens_profile = Value();
    EXPECT_FALSE(read_ok(written(null_profile)).lens_profile.has_value());

    // 255 levels within the record's map read.
    EXPECT_TRUE(read_file_metadata_cbor(field("lens_profile", nested_arrays(255))).has_value());
    // The record's own map adds a level, so 255 arrays make 256 in total; the failure table shows
    // that one more is refused. A skipped value is held to the same limit as one that is kept.
    EXPECT_TRUE(read_file_metadata_cbor(field("thumbnail", nested_arrays(255))).has_value());
}

// ---- Round trips and cut records ---------------------------------------------------

TEST(FileMetadataRecord, RandomRecordsRoundTrip) {
    // The fixed seed makes the generator give the same sequence in each run, so a failure can be
    // repeated.
    std::mt19937_64 rng(2024);
    for (std::size_t n : {0u, 1u, 2u, 7u, 40u}) {
        for (int rep = 0; rep < 5; ++rep) {
            const GyroFileData d = random_record(rng, n);
            const Bytes b = written(d);
            const GyroFileData back = read_ok(b);
            EXPECT_TRUE(back == d) << n;
            // Writing the record again must give the same bytes; this would show a difference that
            // == on the records does not look at.
            EXPECT_EQ(written(back), b) << n;
            // JSON numbers keep their kinds.
            if (d.lens_profile) {
                // The kind is checked by itself, since a number could keep its value and still
                // turn from integer to float on the way. A random profile, when there is one, has
                // to carry these three members.
                EXPECT_TRUE((*back.lens_profile)["count"].is_number_unsigned());
                EXPECT_TRUE((*back.lens_profile)["delta"].is_number_integer());
                EXPECT_TRUE((*back.lens_profile)["whole"].is_number_float());
            }
        }
    }
}

TEST(FileMetadataRecord, IllFormedTextIsWrittenSoThatItReadsBack) {
    GyroFileData d;
    // FF cannot occur in UTF-8, and C3 opens a two-byte character that is not finished. The hex
    // escape ends before the P because P is not a hex digit; a letter from A to F there would be
    // taken into the number.
    d.detected_source = std::string("Go\xFFPro\xC3");
    CameraIdentifier id;
    id.model = std::string("\xED\xA0\x80");  // a surrogate
    d.camera_identifier = id;
    // Both a key and a value are ill-formed here, so the replacement has to reach inside JSON
    // objects as well.
    d.additional_data = Value::object({{std::string("k\x80"), std::string("\xF5")}});
    const Bytes b = written(d);
    const GyroFileData back = read_ok(b);
    // FF and C3 have each been replaced by U+FFFD, which is EF BF BD in UTF-8, and the letters
    // around them stay. The record read back thus differs from d, so the two are not compared.
    EXPECT_EQ(back.detected_source, "Go\xEF\xBF\xBDPro\xEF\xBF\xBD");
    // The replacement leaves well-formed text, so writing a second time changes nothing.
    EXPECT_EQ(written(back), b);
}

TEST(FileMetadataRecord, EveryCutFailsCleanly) {
    std::mt19937_64 rng(5);
    // Elements of a braced list are evaluated from left to right, so the two draws from rng come
    // in a fixed order.
    const std::vector<Bytes> records{written(GyroFileData{}), written(random_record(rng, 3)),
                                     written(random_record(rng, 6))};
    for (const Bytes& b : records) {
        // Starts with no bytes at all and stops one byte short of the full record, which would be
        // accepted.
        for (std::size_t cut = 0; cut < b.size(); ++cut) {
            // The span ends at the cut, so the reader sees the data stop there although the buffer
            // goes on.
            auto r = read_file_metadata_cbor(std::span<const std::uint8_t>(b.data(), cut));
            ASSERT_FALSE(r.has_value()) << cut;
            // A cut must be reported as Eof even where it falls inside a key, a number or a text,
            // which keeps a truncated record apart from a malformed one. ASSERT ends the test at
            // the first miss instead of repeating it for the remaining cuts.
            ASSERT_EQ(r.error().kind, Class::Eof) << cut << " " << r.error().to_string();
        }
    }
}

}  // namespace
