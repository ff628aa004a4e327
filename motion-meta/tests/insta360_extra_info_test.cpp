/*
 * Tests the decoding of protobuf bytes into an ExtraMetadata and its conversion to JSON. Inputs
 * are mostly assembled with ProtobufWriter, merged into a fresh message by decode, and checked as
 * fields or as an error with its description and field path. The JSON tests fill the structure
 * directly and go through json_of. The last test joins both halves by cutting one encoded message
 * at each length short of the full one.
 */
#include "motion-meta/src/insta360/extra_info.h"
#include "motion-meta/tests/writers/insta360_writer.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace motion_meta;
using insta360::ExtraMetadata;
using test::ProtobufWriter;
using Stack = std::vector<std::pair<std::string_view, std::string_view>>;

support::Expected<ExtraMetadata, insta360::DecodeError> decode(const std::vector<std::uint8_t>& bytes) {
    ExtraMetadata m;
    if (auto r = m.merge(bytes); !r) return support::unexpected(std::move(r.error()));
    return m;
}

support::json::Value json_of(const ExtraMetadata& m) {
    auto j = insta360::extra_metadata_to_json(m);
    // EXPECT and not ASSERT, as gtest's fatal macros need a function that returns void; a failure
    // is recorded and the caller goes on with a default Value.
    EXPECT_TRUE(j.has_value());
    return j ? *j : support::json::Value();
}

// n nested groups of field 66 around nothing.
ProtobufWriter groups(int n) {
    ProtobufWriter w;
    // Opening all groups before closing one is what nests them: n = 2 writes start, start, end,
    // end, a depth of 2.
    for (int i = 0; i < n; ++i) w.start_group(66);
    for (int i = 0; i < n; ++i) w.end_group(66);
    return w;
}

TEST(InstaExtraMessage, EmptyPayloadKeepsDefaults) {
    auto m = decode({});
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->camera_type.empty());
    EXPECT_FALSE(m->user_options || m->dimension || m->image_translate || m->thumbnail_gyro_index ||
                 m->file_group_info || m->window_crop_info || m->resolution_size || m->gyro_cfg_info);
}

// A message field that occurs twice merges field by field, so x stays 1920 while y goes from 1080
// to 1440. Lists append across packed and unpacked forms, and gps_sources keeps its 0 too.
TEST(InstaExtraMessage, RepeatedFieldsMergeAndLastScalarWins) {
    ProtobufWriter w;
    w.string(54, "1_2").string(54, "3_4");
    w.message(19, ProtobufWriter().sint(1, 1920).sint(2, 1080)).message(19, ProtobufWriter().sint(2, 1440));
    const float two[] = {1.5f, -2.0f};
    w.packed_floats(60, two).f32(60, 3.25f);
    w.uint(35, 2).uint(35, 0);
    // Just the low 32 bits are kept: 0x1E, which is 30.
    w.uint(20, 0x1'0000'001Eull);  // more than 32 significant bits
    // A boolean must come out true for 2 as well as for 1.
    w.uint(62, 2);
    w.sint(15, -1);
    auto m = decode(w.out);
    ASSERT_TRUE(m.has_value()) << m.error().debug_text();
    EXPECT_EQ(m->offset_v3, "3_4");
    ASSERT_TRUE(m->dimension);
    EXPECT_EQ(m->dimension->x, 1920);
    EXPECT_EQ(m->dimension->y, 1440);
    EXPECT_EQ(m->photo_rot, (std::vector<float>{1.5f, -2.0f, 3.25f}));
    EXPECT_EQ(m->gps_sources, (std::vector<std::int32_t>{2, 0}));
    EXPECT_EQ(m->frame_rate, 30);
    EXPECT_TRUE(m->is_raw_gyro);
    EXPECT_EQ(m->hdr_state, -1);
}

TEST(InstaExtraMessage, UndeclaredFieldsAreSkippedWhateverTheirWireType) {
    ProtobufWriter w;
    // Numbers 66 and 1000 each come with two wire types here, so skipping has to go by the type on
    // the wire and not by the field number.
    w.uint(66, 5).fixed64(1000, 7).string(66, "x").f32(1000, 1.0f);
    // Field 1 is text in the outer message, so the varint in this group would raise a wire type
    // error if it were not skipped along with the group.
    w.start_group(1000).uint(1, 1).string(2, "in").end_group(1000);
    w.string(2, "Insta360 GO 3");
    w.message(13, ProtobufWriter().uint(40, 1).string(1, "vivid"));
    auto m = decode(w.out);
    ASSERT_TRUE(m.has_value()) << m.error().debug_text();
    EXPECT_EQ(m->camera_type, "Insta360 GO 3");
    ASSERT_TRUE(m->user_options);
    EXPECT_EQ(m->user_options->filter, "vivid");
}

TEST(InstaExtraMessage, VectorMergeReadsOneDelimitedValue) {
    // The leading 4 is the length, which merge reads itself: two fields of two bytes each, a tag
    // and a value.
    const auto bytes = ProtobufWriter().varint(4).uint(1, 7).uint(2, 9).out;
    support::protobuf::WireReader r(bytes);
    insta360::Vector2 v{1, 2};
    ASSERT_TRUE(v.merge(support::protobuf::WireType::LengthDelimited, r).has_value());
    EXPECT_EQ(v.x, 7);
    EXPECT_EQ(v.y, 9);
    EXPECT_TRUE(r.empty());
    support::protobuf::WireReader r2(bytes);
    EXPECT_FALSE(v.merge(support::protobuf::WireType::Varint, r2).has_value());
}

struct BadCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string description;
    // Innermost field first, then the field that contains it. Empty when no declared field was
    // being read, as for a bad tag or a skipped group.
    Stack stack;
};

class InstaExtraMessageFails : public ::testing::TestWithParam<BadCase> {};

TEST_P(InstaExtraMessageFails, WithItsTextAndPath) {
    auto m = decode(GetParam().bytes);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().description, GetParam().description);
    EXPECT_EQ(m.error().stack, GetParam().stack);
}

// All five bytes are present, so the read passes the stated length but not the end of the buffer,
// and the error is `delimited length exceeded` rather than `buffer underflow`.
std::vector<std::uint8_t> short_user_options() {
    // The nested length says 3, its only field takes 5.
    return ProtobufWriter().key(13, 2).varint(3).string(1, "abc").out;
}

// In packed_floats_of_six_bytes the second float would end at byte 8, past the stated 6; the
// two-byte field after it keeps the buffer long enough that underflow does not apply. A length
// beyond the payload, even a huge one, must report underflow. Groups fail at depth 101 on the top
// level but at 100 inside a message, which uses up one level itself.
INSTANTIATE_TEST_SUITE_P(
    Insta360, InstaExtraMessageFails,
    ::testing::Values(
        BadCase{"camera_type_as_varint", ProtobufWriter().uint(2, 1).out,
                "invalid wire type: Varint (expected LengthDelimited)", {{"ExtraMetadata", "camera_type"}}},
        BadCase{"double_as_fixed32", ProtobufWriter().f32(25, 1.0f).out,
                "invalid wire type: ThirtyTwoBit (expected SixtyFourBit)", {{"ExtraMetadata", "rolling_shutter_time"}}},
        BadCase{"filter_not_utf8",
                ProtobufWriter().message(13, ProtobufWriter().string(1, "\xff\xfe")).out,
                "invalid string value: data is not UTF-8 encoded",
                {{"ExtraUserOptions", "filter"}, {"ExtraMetadata", "user_options"}}},
        BadCase{"user_options_shorter_than_its_field", short_user_options(), "delimited length exceeded",
                {{"ExtraMetadata", "user_options"}}},
        BadCase{"packed_floats_of_six_bytes",
                ProtobufWriter().bytes(60, std::vector<std::uint8_t>(6, 0)).uint(7, 1).out,
                "delimited length exceeded", {{"ExtraMetadata", "photo_rot"}}},
        BadCase{"text_longer_than_payload", ProtobufWriter().key(1, 2).varint(5).raw(std::vector<std::uint8_t>{'a'}).out,
                "buffer underflow", {{"ExtraMetadata", "serial_number"}}},
        BadCase{"huge_length", ProtobufWriter().key(11, 2).varint(0xFFFF'FFFF'FFFFull).out, "buffer underflow",
                {{"ExtraMetadata", "gps"}}},
        BadCase{"cut_double", ProtobufWriter().key(28, 1).raw(std::vector<std::uint8_t>{1, 2, 3}).out,
                "buffer underflow", {{"ExtraMetadata", "gyro_timestamp"}}},
        BadCase{"field_zero", ProtobufWriter().key(0, 0).varint(1).out, "invalid tag value: 0", {}},
        BadCase{"wire_type_seven", ProtobufWriter().key(3, 7).out, "invalid wire type value: 7", {}},
        BadCase{"lone_end_group", ProtobufWriter().end_group(66).out, "unexpected end group tag", {}},
        BadCase{"groups_past_top_budget", groups(101).out, "recursion limit reached", {}},
        BadCase{"groups_past_nested_budget", ProtobufWriter().message(13, groups(100)).out, "recursion limit reached",
                {{"ExtraMetadata", "user_options"}}},
        BadCase{"cut_varint", std::vector<std::uint8_t>{0x38, 0x80}, "invalid varint",
                {{"ExtraMetadata", "creation_time"}}}),
    [](const auto& i) { return std::string(i.param.name); });

// The other side of both limits: depth 100 at the top, 99 within one nested message.
TEST(InstaExtraMessage, GroupsUpToTheBudgetAreSkipped) {
    EXPECT_TRUE(decode(groups(100).out).has_value());
    EXPECT_TRUE(decode(ProtobufWriter().message(13, groups(99)).out).has_value());
}

// Unset fields are not left out: absent messages become null, lists [], and enumerations the name
// of value 0. Comparing the whole text fixes the key order too.
TEST(InstaExtraJson, EmptyMessageGivesSixtyFiveKeys) {
    const auto j = json_of(ExtraMetadata{});
    EXPECT_EQ(j.size(), 65u);
    EXPECT_EQ(support::json::write(j),
              R"({"serial_number":"","camera_type":"","fw_version":"","file_type":"","offset":"","ip":"",)"
              R"("creation_time":0,"export_time":0,"file_size":0,"total_time":0,"gps":"","orientation":"",)"
              R"("user_options":null,"gyro":"","hdr_state":"NotHdr","hdr_identifier":"","original_offset":"",)"
              R"("trigger_source":"Unknown","dimension":null,"frame_rate":0,"image_translate":null,"gamma_mode":"",)"
              R"("thumbnail_gyro_index":null,"first_frame_timestamp":0,"rolling_shutter_time":0.0,)"
              R"("file_group_info":null,"window_crop_info":null,"gyro_timestamp":0.0,"is_has_gyro_timestamp":false,)"
              R"("timelapse_interval":0,"gyro_calib":"","evo_status_mode":"UnknownStatusMode","evo_status_id":"",)"
              R"("original_offset_3d":"","gps_sources":[],"first_gps_timestamp":0,"orientation_calib":"",)"
              R"("is_collected":false,"recycle_time":0,"total_frames":0,"is_selfie":false,)"
              R"("is_flowstate_online":false,"is_dewarp":false,"resolution_size":null,"battery_type":"Thick",)"
              R"("cam_posture":"CameraRotate0","fov_type":"FovTypeUnknown","distance":0.0,"fov":0.0,)"
              R"("gyro_filter_type":"Unknown","gyro_type":"InsdevImuType20948",)"
              R"("media_data_rotate_angel":"MediaDataRotateUnknown","offset_v2":"","offset_v3":"",)"
              R"("original_offset_v2":"","original_offset_v3":"","focus_sensor":"Unknown",)"
              R"("expect_output_type":"Default","timelapse_interval_in_millisecond":false,"photo_rot":[],)"
              R"("audio_mode":"AudioModeUnknown","is_raw_gyro":false,"raw_capture_type":0,"pts_type":0,)"
              R"("gyro_cfg_info":null})");
}

// A number without a name stays a number in a single field, as with 7, 2 and -1, but is dropped
// from a list: three gps_sources give two names, and {6, 9} gives one.
TEST(InstaExtraJson, EnumerationsByNameOrNumber) {
    ExtraMetadata m;
    m.hdr_state = 7;
    m.media_data_rotate_angel = 2;
    m.fov_type = -1;
    m.cam_posture = 3;
    m.gps_sources = {0, 5, 2};
    m.user_options.emplace().offset_convert_states = {6, 9};
    m.user_options->logo_type = 2;
    m.file_group_info.emplace().type = 17;
    const auto j = json_of(m);
    EXPECT_EQ(j["hdr_state"], 7);
    EXPECT_EQ(j["media_data_rotate_angel"], 2);
    EXPECT_EQ(j["fov_type"], -1);
    EXPECT_EQ(j["cam_posture"], "CameraRotate270");
    EXPECT_EQ(support::json::write(j["gps_sources"]), R"(["Gsv","Remote"])");
    EXPECT_EQ(support::json::write(j["user_options"]["offset_convert_states"]), R"(["FpvProtect"])");
    EXPECT_EQ(j["user_options"]["logo_type"], "InstaLogo");
    EXPECT_EQ(j["file_group_info"]["type"], "VideoSlowmotion");
}

struct OffsetCase {
    const char* name;
    std::string text;
    std::string json;  // compact form of the "offset" value
};

class InstaExtraOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(InstaExtraOffset, DecodesOrKeepsTheText) {
    ExtraMetadata m;
    m.offset = GetParam().text;
    m.original_offset_v3 = GetParam().text;
    const auto j = json_of(m);
    EXPECT_EQ(support::json::write(j["offset"]), GetParam().json);
    EXPECT_EQ(support::json::write(j["original_offset_v3"]), GetParam().json);
}

// Decoding is all or nothing: one piece that is empty, holds a blank or is not a number keeps the
// whole text. 1_inf does parse, but JSON has no infinity, so that element is null.
INSTANTIATE_TEST_SUITE_P(Insta360, InstaExtraOffset,
                         ::testing::Values(OffsetCase{"numbers", "2_1.5_-3e2", "[2.0,1.5,-300.0]"},
                                           OffsetCase{"empty_piece", "2__3", R"("2__3")"},
                                           OffsetCase{"word", "2_x", R"("2_x")"},
                                           OffsetCase{"infinite", "1_inf", "[1.0,null]"},
                                           OffsetCase{"leading_separator", "_1", R"("_1")"},
                                           OffsetCase{"trailing_separator", "1_", R"("1_")"},
                                           OffsetCase{"blank", "1_ 2", R"("1_ 2")"},
                                           OffsetCase{"single", "0.5", "[0.5]"},
                                           OffsetCase{"empty", "", R"("")"}),
                         [](const auto& i) { return std::string(i.param.name); });

// One 8-byte time and six 8-byte numbers make 56 bytes. Resizing to 55 cuts off the last byte, and
// 64 adds eight bytes of filler.
std::vector<std::uint8_t> gyro_block(std::size_t size, bool time_first) {
    test::InstaBytes b;
    if (time_first) b.u64(1234);
    // The third number is a NaN, which JSON can show just as null; the others run 0, 0.5, 1.5, 2
    // and 2.5.
    for (int i = 0; i < 6; ++i) b.f64(i == 2 ? std::bit_cast<double>(0x7FF8'0000'0000'0000ull) : 0.5 * i);
    if (!time_first) b.u64(1234);
    b.out.resize(size, 0xAB);
    return b.out;
}

// A block under 56 bytes falls back to hex, two digits a byte, so 55 bytes give 110 characters.
// With 64 bytes the surplus is ignored. gyro has its time in front and gyro_calib at the end, and
// the two name it differently in JSON.
TEST(InstaExtraJson, BytesAsHexAndGyroBlocksDecoded) {
    ExtraMetadata m;
    m.gps = {0x0A, 0xFF};
    m.gyro = gyro_block(55, true);
    m.gyro_calib = gyro_block(64, false);
    m.orientation_calib = gyro_block(56, true);
    auto j = json_of(m);
    EXPECT_EQ(j["gps"], "0aff");
    ASSERT_TRUE(j["gyro"].is_string());
    EXPECT_EQ(j["gyro"].get<std::string>().size(), 110u);
    EXPECT_EQ(support::json::write(j["gyro_calib"]),
              R"({"numbers":[0.0,0.5,null,1.5,2.0,2.5],"unix_timestamp":1234})");
    EXPECT_TRUE(j["orientation_calib"].is_string());  // not one of the decoded keys

    m.gyro = gyro_block(64, true);
    j = json_of(m);
    EXPECT_EQ(support::json::write(j["gyro"]), R"({"numbers":[0.0,0.5,null,1.5,2.0,2.5],"timestamp":1234})");
    // The decoded value keeps its key's place.
    auto it = j.begin();
    // gyro is the fourteenth key, thirteen steps from the first.
    for (int i = 0; i < 13; ++i) ++it;
    EXPECT_EQ(it.key(), "gyro");
}

TEST(InstaExtraMessage, EveryTruncationFailsCleanly) {
    test::InstaExtraFields f;
    f.camera_type = "Insta360 ONE X2";
    f.offset_v3 = "1_2_3";
    f.dimension = std::array<std::int32_t, 2>{1920, 1080};
    f.window_crop_info = std::array<std::uint32_t, 4>{1920, 1080, 1920, 1080};
    f.rolling_shutter_time = 12.5;
    f.gyro_cfg_info = std::array<std::uint32_t, 2>{8, 1000};
    const auto full = test::insta_extra_metadata(f);
    // Unless the uncut message decodes, failures in the loop would say nothing about the cuts.
    ASSERT_TRUE(decode(full).has_value());
    // A cut between two fields leaves a shorter but valid message, so success is accepted here;
    // such a message must then convert to JSON, which json_of checks. n = 0 is the empty payload.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        auto m = decode(cut);
        if (m) (void)json_of(*m);
    }
}

}  // namespace
