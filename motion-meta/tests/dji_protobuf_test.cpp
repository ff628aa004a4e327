/*
 * Builds protobuf messages byte by byte with a writer, decodes them as DJI metadata and checks the
 * fields, the merging rules and the exact errors. An error carries a description and a stack of
 * message and field names, which grows as the failure passes outwards through the nested messages.
 * The last group turns clip metadata into JSON, from structs filled by hand or from decoded bytes,
 * and compares the text.
 */
#include "motion-meta/src/dji/dji.h"
#include "motion-meta/src/dji/protobuf.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/tests/writers/protobuf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace motion_meta;
using dji::decode_protobuf;
using test::ProtobufWriter;
using Stack = std::vector<std::pair<std::string_view, std::string_view>>;

// Wraps a message as one field of the top message: 1 is the clip, 2 the stream and 3 the frame
// metadata.
ProtobufWriter product(std::uint32_t field, const ProtobufWriter& inner) { return ProtobufWriter().message(field, inner); }

TEST(DjiProtobuf, EmptySampleHasNoParts) {
    // Zero bytes are a valid message, so this is a success with nothing set, not an error.
    auto m = decode_protobuf({});
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->clip_meta || m->stream_meta || m->frame_meta);
}

TEST(DjiProtobuf, UnassignedNumbersAreSkipped) {
    ProtobufWriter header;
    // The skipped string stands before field 10 and must be passed by its exact length, or the
    // product name would be misread. The group must be skipped together with the field inside it.
    header.string(4, "skipped").string(10, "Osmo").start_group(12).uint(1, 5).end_group(12);
    ProtobufWriter clip;
    // A varint, a four-byte and an eight-byte value, so that each of these wire types has to be
    // skipped by its own size.
    clip.message(1, header).uint(6, 9).f32(7, 1.0f).fixed64(20, 3);
    auto m = decode_protobuf(product(1, clip).out);
    ASSERT_TRUE(m.has_value()) << m.error().debug_text();
    ASSERT_TRUE(m->clip_meta && m->clip_meta->clip_meta_header);
    EXPECT_EQ(m->clip_meta->clip_meta_header->product_name, "Osmo");
}

TEST(DjiProtobuf, RepeatedNestedMessagesMerge) {
    const float three[] = {0.25f, 0.5f, 0.75f};
    ProtobufWriter top;
    // Field 1 of the top message is sent twice. Both copies go into the same ClipMeta, and so do
    // the messages nested in them.
    top.message(1, ProtobufWriter()
                       .message(1, ProtobufWriter().string(10, "first").uint(9, 5))
                       .message(3, ProtobufWriter().packed_floats(1, three)));
    top.message(1, ProtobufWriter()
                       .message(1, ProtobufWriter().string(10, "second"))
                       .message(3, ProtobufWriter().f32(1, 1.0f))
                       .message(11, ProtobufWriter().f32(1, 30.0f)));
    auto m = decode_protobuf(top.out);
    ASSERT_TRUE(m.has_value()) << m.error().debug_text();
    const dji::ClipMeta& c = *m->clip_meta;
    // The scalar of the second replaces the first's; what it lacks stays.
    EXPECT_EQ(c.clip_meta_header->product_name, "second");
    EXPECT_EQ(c.clip_meta_header->clip_timestamp, 5u);
    // Repeated values append across the copies and across encodings: three floats from a packed
    // run, then one sent on its own.
    EXPECT_EQ(c.distortion_coefficients->coeffients, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    // Only the second copy has this message, so merging must also create what was not there yet.
    EXPECT_EQ(c.sensor_fps->sensor_frame_rate, 30.0f);
}

TEST(DjiProtobuf, ScalarRules) {
    ProtobufWriter header;
    header.uint(1, 1).uint(2, 0x1'0000'0003).uint(4, 2).sint(6, -2);  // 64-bit: all of it
    ProtobufWriter att;
    // Attitude is a repeated field, so each of these three messages adds an element; they do not
    // merge as single nested messages do. Fields 1 to 4 are w, x, y and z.
    att.message(3, ProtobufWriter().f32(1, 1.0f).f32(3, 3.0f).f32(4, 4.0f));  // no x
    att.message(3, ProtobufWriter().f32(1, 2.0f));
    att.message(3, ProtobufWriter().f32(2, 5.0f));
    ProtobufWriter frame;
    frame.message(1, header).message(3, ProtobufWriter().message(2, att));
    // The bytes call writes field 1 again as a length-delimited run, whose two bytes are the
    // varints 1 and 127.
    frame.message(2, ProtobufWriter().message(4, ProtobufWriter().uint(1, 7).bytes(1, std::vector<std::uint8_t>{1, 0x7F})));
    ProtobufWriter clip;
    clip.message(1, ProtobufWriter().sint(7, -1));
    auto m = decode_protobuf(ProtobufWriter().message(1, clip).message(3, frame).out);
    ASSERT_TRUE(m.has_value()) << m.error().debug_text();
    const dji::FrameMetaHeader& h = *m->frame_meta->frame_meta_header;
    EXPECT_EQ(h.frame_seq_num, 1);
    EXPECT_EQ(h.frame_timestamp, 0x1'0000'0003u);
    EXPECT_TRUE(h.check_code_enable);  // 2 reads as true
    EXPECT_EQ(h.check_code, -2);
    EXPECT_EQ(m->clip_meta->clip_meta_header->meta_encryption_type, -1);
    const auto& a = m->frame_meta->imu_frame_meta->imu_attitude_after_fusion->attitude;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].quaternion_w, 1.0f);
    // x was not sent, so it reads as zero.
    EXPECT_EQ(a[0].quaternion_x, 0.0f);
    EXPECT_EQ(a[0].quaternion_z, 4.0f);
    EXPECT_EQ(a[1].quaternion_w, 2.0f);
    // Only x was sent for the third element; it must not pick up values from the ones before it.
    EXPECT_EQ(a[2].quaternion_x, 5.0f);
    // One varint, then a packed run: appended in arrival order.
    EXPECT_EQ(m->frame_meta->camera_frame_meta->exposure_time->exposure_time, (std::vector<std::int32_t>{7, 1, 127}));
}

struct Failure {
    const char* name;
    // The complete encoded input, handed to the decoder as it is.
    std::vector<std::uint8_t> bytes;
    std::string description;
    // Pairs of message and field, innermost first; empty when the fault lies in a key of the top
    // message.
    Stack stack;
};

std::vector<Failure> failures() {
    std::vector<Failure> out;
    // Five bytes of packed floats: the second element needs three bytes more.
    ProtobufWriter five;
    // Field 1 with wire type 2 and length 5: the four bytes of 1.0f in little-endian order, then
    // one stray byte that starts a second float.
    five.key(1, 2).varint(5).raw(std::vector<std::uint8_t>{0, 0, 0x80, 0x3F, 0});
    const Stack coeff_stack = {{"LensDistortionCoefficients", "coeffients"},
                               {"ClipMeta", "distortion_coefficients"},
                               {"ProductMeta", "clip_meta"}};
    // The two extra varints take four bytes, so the three that the float still needs are in the
    // buffer but belong to other fields. The error is therefore about the declared length.
    out.push_back({"packed_past_payload",
                   ProtobufWriter().message(1, ProtobufWriter().message(3, five)).uint(5, 1).uint(5, 1).out,
                   "delimited length exceeded", coeff_stack});
    // The same payload with nothing after it: now the buffer itself runs out first, and the
    // description changes.
    out.push_back({"packed_past_end", product(1, ProtobufWriter().message(3, five)).out, "buffer underflow",
                   coeff_stack});
    out.push_back({"focal_length_as_varint",
                   product(1, ProtobufWriter().message(8, ProtobufWriter().uint(1, 24))).out,
                   "invalid wire type: Varint (expected ThirtyTwoBit)",
                   {{"DigitalFocalLength", "focal_length"},
                    {"ClipMeta", "digital_focal_length"},
                    {"ProductMeta", "clip_meta"}}});
    // Key 0 means field number 0, which is not allowed.
    out.push_back({"tag_zero", {0x00}, "invalid tag value: 0", {}});
    // The low three bits give wire type 7 and the rest gives field number 0. Both are invalid, and
    // the wire type is the one reported.
    out.push_back({"wire_type_seven", {0x07}, "invalid wire type value: 7", {}});
    // A key fault inside a payload adds no pair at its own level.
    out.push_back({"tag_zero_nested", ProtobufWriter().key(1, 2).varint(1).varint(0).out, "invalid tag value: 0",
                   {{"ProductMeta", "clip_meta"}}});
    ProtobufWriter bad_name;
    // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue it.
    bad_name.key(10, 2).varint(2).raw(std::vector<std::uint8_t>{0xC3, 0x28});
    out.push_back({"product_name_not_utf8", product(1, ProtobufWriter().message(1, bad_name)).out,
                   "invalid string value: data is not UTF-8 encoded",
                   {{"ClipMetaHeader", "product_name"}, {"ClipMeta", "clip_meta_header"}, {"ProductMeta", "clip_meta"}}});
    // The name claims 9 bytes; 2 follow.
    ProtobufWriter long_name;
    long_name.key(3, 2).varint(9).raw(std::vector<std::uint8_t>{'a', 'b'});
    ProtobufWriter stream_top;
    // The lengths are written by hand so that both wrappers are correct: the name's key, length
    // and two letters make 4, and with the inner header of 2 the outer length is 6. Only the
    // name's own claim of 9 is wrong.
    stream_top.key(2, 2).varint(2 + 2 + 2).key(1, 2).varint(4).raw(long_name.out);
    out.push_back({"string_past_end", stream_top.out, "buffer underflow",
                   {{"StreamMetaHeader", "stream_name"}, {"StreamMeta", "stream_meta_header"},
                    {"ProductMeta", "stream_meta"}}});
    ProtobufWriter att;
    // A varint where field 2 expects a float, placed four messages below the top one, so the stack
    // must hold five pairs in order.
    att.message(3, ProtobufWriter().uint(2, 1));
    out.push_back({"quaternion_field",
                   product(3, ProtobufWriter().message(3, ProtobufWriter().message(2, att))).out,
                   "invalid wire type: Varint (expected ThirtyTwoBit)",
                   {{"Quaternion", "quaternion_x"},
                    {"DeviceAttitude", "attitude"},
                    {"FrameMetaOfImu", "imu_attitude_after_fusion"},
                    {"FrameMeta", "imu_frame_meta"},
                    {"ProductMeta", "frame_meta"}}});
    out.push_back({"nested_as_varint", ProtobufWriter().uint(3, 1).out,
                   "invalid wire type: Varint (expected LengthDelimited)", {{"ProductMeta", "frame_meta"}}});
    // No group was opened, so the end tag is refused at the key, and no pair is added.
    out.push_back({"lone_end_group", ProtobufWriter().end_group(9).out, "unexpected end group tag", {}});
    return out;
}

TEST(DjiProtobuf, FailuresCarryTheirTextAndStack) {
    for (const Failure& f : failures()) {
        auto m = decode_protobuf(f.bytes);
        // Stops at the first case that decodes, because error() below needs a failure; mismatched
        // texts only get reported and the loop goes on.
        ASSERT_FALSE(m.has_value()) << f.name;
        EXPECT_EQ(m.error().description, f.description) << f.name;
        EXPECT_EQ(m.error().stack, f.stack) << f.name;
    }
}

TEST(DjiProtobuf, DebugTextOfAFailure) {
    auto m = decode_protobuf(product(1, ProtobufWriter().message(8, ProtobufWriter().uint(1, 24))).out);
    ASSERT_FALSE(m.has_value());
    // Pins the whole text, including quotes, punctuation and the innermost-first order of the
    // pairs.
    EXPECT_EQ(m.error().debug_text(),
              "DecodeError { description: \"invalid wire type: Varint (expected ThirtyTwoBit)\", stack: "
              "[(\"DigitalFocalLength\", \"focal_length\"), (\"ClipMeta\", \"digital_focal_length\"), "
              "(\"ProductMeta\", \"clip_meta\")] }");
}

TEST(DjiProtobuf, EveryCutOfASampleFailsCleanly) {
    test::DjiClipFields clip{"DJI Osmo", 10000000, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}, 500.5f, 50.0f, 25.0f};
    test::DjiFrameFields frame{true, 123456, true, {{1, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}}, 0.5f};
    const auto bytes = test::dji_sample(clip, frame);
    // The full sample must decode, or the failures of its prefixes would prove nothing.
    ASSERT_TRUE(decode_protobuf(bytes).has_value());
    // A cut may still end between fields of the top message; it then decodes to less.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        auto m = decode_protobuf(std::span(bytes).first(n));
        if (m) {
            // The full length is left out of the loop, so a prefix that decodes must have stopped
            // before the frame message was complete. For example, the empty prefix at n = 0
            // decodes with nothing set.
            EXPECT_FALSE(m->frame_meta.has_value()) << n;
        }
    }
}

// ---- JSON ------------------------------------------------------------------------

std::string json_text(const dji::ClipMeta& c) {
    auto j = dji::meta_to_json(c);
    EXPECT_TRUE(j.has_value());
    // An empty string after a failure, which cannot equal the JSON the tests expect.
    return j ? format_json(*j) : std::string();
}

TEST(DjiMetaJson, NineKeysInOrderAbsentAsNull) {
    dji::ClipMeta c;
    // The float 0.1f is widened to double before printing, hence the digits 0.10000000149011612 in
    // the text.
    c.sensor_fps = dji::SensorFrameRate{0.1f};
    EXPECT_EQ(json_text(c),
              "{\"clip_meta_header\":null,\"clip_streams_meta\":null,\"distortion_coefficients\":null,"
              "\"sensor_readout_time\":null,\"sensor_read_direction\":null,\"digital_focal_length\":null,"
              "\"eis_status\":null,\"imu_sampling_rate\":null,\"sensor_fps\":{\"sensor_frame_rate\":0.10000000149011612}}");
}

TEST(DjiMetaJson, EveryFieldOfPresentMessages) {
    // Fields sent out of order still come out in the table's order.
    ProtobufWriter header;
    // The largest 64-bit value must be printed as an integer, since a double would round it. The
    // quotes in the name check escaping, and header fields that are not sent come out as empty
    // strings or 0.
    header.uint(9, std::numeric_limits<std::uint64_t>::max()).sint(7, -1).string(10, "Osmo \"3\"");
    ProtobufWriter clip;
    // Fields go in from 11 down to 1, the reverse of the expected output. The coefficients include
    // NaN and infinity, which JSON cannot express, so they become null while -0.5 stays.
    clip.message(11, ProtobufWriter().f32(1, 24.0f))
        .message(10, ProtobufWriter().uint(1, 400))
        .message(9, ProtobufWriter().sint(1, -3))
        .message(8, ProtobufWriter().f32(1, 4.5f))
        .message(5, ProtobufWriter().sint(1, 1))
        .message(4, ProtobufWriter().uint(1, 10000000))
        .message(3, ProtobufWriter().f32(1, std::nanf("")).f32(1, -0.5f).f32(1, INFINITY))
        .message(2, ProtobufWriter().uint(1, 1).uint(2, 4294967295u))
        .message(1, header);
    auto m = decode_protobuf(product(1, clip).out);
    ASSERT_TRUE(m.has_value()) << m.error().debug_text();
    EXPECT_EQ(json_text(*m->clip_meta),
              "{\"clip_meta_header\":{\"proto_file_name\":\"\",\"library_proto_version\":\"\","
              "\"product_proto_version\":\"\",\"product_sn\":\"\",\"product_firmware_version\":\"\","
              "\"meta_encryption_type\":-1,\"meta_compression_type\":0,\"clip_timestamp\":18446744073709551615,"
              "\"product_name\":\"Osmo \\\"3\\\"\"},"
              "\"clip_streams_meta\":{\"video_stream_num\":1,\"audio_stream_num\":4294967295},"
              "\"distortion_coefficients\":{\"coeffients\":[null,-0.5,null]},"
              "\"sensor_readout_time\":{\"readout_time\":10000000},"
              "\"sensor_read_direction\":{\"direction\":1},"
              "\"digital_focal_length\":{\"focal_length\":4.5},"
              "\"eis_status\":{\"status\":-3},"
              "\"imu_sampling_rate\":{\"imu_sampling_rate\":400},"
              "\"sensor_fps\":{\"sensor_frame_rate\":24.0}}");
}

TEST(DjiMetaJson, EmptyCoefficientListIsAnEmptyArray) {
    dji::ClipMeta c;
    // Makes the message present with no elements. It must give an object with an empty array,
    // whereas the absent header below gives null.
    c.distortion_coefficients.emplace();
    auto j = dji::meta_to_json(c);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(format_json((*j)["distortion_coefficients"]), "{\"coeffients\":[]}");
    EXPECT_TRUE((*j)["clip_meta_header"].is_null());
}

}  // namespace
