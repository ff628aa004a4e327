/*
 * Tests a camera reader by building small MP4-like files in memory and walking them. User-data
 * boxes give the model, the crop size and a YAML calibration, from which a lens profile is made;
 * separate boxes hold packed motion records that become gyroscope and accelerometer lists. The
 * read helper runs a parse and returns the samples together with the reader, since the model is
 * stored on the reader. Box order matters: a calibration ahead of the model box yields no profile.
 * Further tests cover logging, limits, damaged sizes, cancelling, skipping large media data and
 * the general detection chain.
 */
#include "motion-meta/src/vuze/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace vuze = motion_meta::vuze;
namespace fs = motion_meta::filesystem;
namespace t = motion_meta::test;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::IoErrorKind;
using motion_meta::Json;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using Samples = std::vector<motion_meta::TimeVector3<double>>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Log checks filter on this target, so messages from other modules do not disturb the expected
// lists.
constexpr std::string_view kTarget = "motion_meta::vuze";

// An OpenCV-style calibration as the camera writes it.
constexpr std::string_view kCalibration = R"(%YAML:1.0
CamModel_V2_Set:
   CAM_0:
      K: !!opencv-matrix
         rows: 3
         cols: 3
         dt: d
         data: [ 1000., 0., 1600., 0., 1000, 1088., 0., 0., 1 ]
      DistortionCoeffs: [ 0.1, -0.2, 0.01, 0.002 ]
      Size: [ 3200, 2176 ]
   CAM_1:
      K: !!opencv-matrix
         rows: 3
         cols: 3
         dt: d
         data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]
)";

// The nine matrix numbers of CAM_0 become three rows, and whole numbers such as 1000 come out as
// 1000.0. The dimensions come from the crop box the test adds, not from Size in the calibration;
// the two merely agree here. The comparison is on text, so member order counts as well.
constexpr std::string_view kGolden =
    R"({"calibrated_by":"Vuze","camera_brand":"Vuze","camera_model":"XR","calib_dimension":{"w":3200,"h":2176},)"
    R"("orig_dimension":{"w":3200,"h":2176},"frame_readout_time":0.0,"official":true,"fisheye_params":)"
    R"({"camera_matrix":[[1000.0,0.0,1600.0],[0.0,1000.0,1088.0],[0.0,0.0,1.0]],"distortion_coeffs":[0.1,-0.2,0.01,0.002]},)"
    R"("sync_settings":{"initial_offset":0,"initial_offset_inv":false,"search_size":0.5,"max_sync_points":5,)"
    R"("every_nth_frame":1,"time_per_syncpoint":0.6,"do_autosync":false},"calibrator_version":"---"})";

// The length is given explicitly because the payload contains zero bytes, at which a plain literal
// would end.
t::Bytes ftyp() { return t::box("ftyp", t::bytes_of(std::string_view("isom\0\0\2\0", 8))); }

// ftyp, then a movie box whose user data holds the boxes, then the top-level boxes.
t::Bytes file(const std::vector<t::Bytes>& udta, const std::vector<t::Bytes>& after = {}) {
    t::Bytes u;
    for (const auto& b : udta) t::put(u, b);
    t::Bytes f = ftyp();
    t::put(f, t::box("moov", t::box("udta", u)));
    for (const auto& b : after) t::put(f, b);
    return f;
}

// Records are laid end to end without padding, so the reader finds the next one only by knowing
// the length of the current one.
t::Bytes bmdt(const std::vector<t::Bytes>& records) {
    t::Bytes p;
    for (const auto& r : records) t::put(p, r);
    return t::box("bmdt", p);
}

// Keeps the reader next to the samples because parse writes the model into it and not into the
// return value.
struct Result {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> samples;
    vuze::VuzeReader reader;
};

// Each call starts with a new reader, so nothing carries over between parses. The stream is local
// and gone when the result is returned.
Result read(const t::Bytes& b, const motion_meta::ProgressCallback& progress = {},
            motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    fs::MemoryStream s(b);
    vuze::VuzeReader reader;
    auto r = vuze::parse(reader, s, progress, std::move(cancel), {});
    return {std::move(r), std::move(reader)};
}

// Returns a reference into the result, which must outlive it. The samples must hold a value, so
// tests assert success before calling this.
const GroupedTagMap& tags(const Result& r) { return *r.samples->at(0).tag_map; }
const Samples& list(const GroupedTagMap& m, GroupId g) {
    return *motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(m.at(g), TagId::Data);
}
// Gives null when the lens group is missing, so a test can check that no profile was made without
// reaching into an absent group.
const Json* profile(const GroupedTagMap& m) {
    auto it = m.find(GroupId::Lens);
    return it == m.end() ? nullptr : motion_meta::get_t<TagKind::Json>(it->second, TagId::Data);
}

TEST(VuzeDetect, NeedsAllFourBoxNames) {
    // The four names may stand anywhere and in any order among other bytes. The next probe lacks
    // "slno", and the last is shorter than a single name.
    EXPECT_TRUE(vuze::detect(t::bytes_of("cali..slno.modl.bmdt")));
    EXPECT_FALSE(vuze::detect(t::bytes_of("bmdt modl cali")));
    EXPECT_FALSE(vuze::detect(t::bytes_of("bmd")));
}

TEST(VuzeParse, CalibrationGivesTheGoldenLensProfile) {
    support::LogCapture logs;
    // The model repeats its prefix on purpose: "VuzeVuzeXR" must give "XR", so removing the prefix
    // once is not enough. The model and crop boxes come before the calibration, so both are known
    // when it is read.
    auto r = read(file({t::box("modl", t::bytes_of("VuzeVuzeXR")), t::box("slno", t::bytes_of("123")),
                        t::box("rcrp", t::bytes_of("0 0 3200 2176")), t::box("cali", t::bytes_of(kCalibration))}));
    ASSERT_TRUE(r.samples) << r.samples.error().text();
    EXPECT_EQ(r.reader.model, "XR");
    const GroupedTagMap& m = tags(r);
    ASSERT_NE(profile(m), nullptr);
    EXPECT_EQ(m.at(GroupId::Lens).at(TagId::Data).value.to_string(), kGolden);
    EXPECT_EQ(m.at(GroupId::Lens).at(TagId::Data).description, "Lens profile");
    const Json& doc = *motion_meta::get_t<TagKind::Json>(m.at(GroupId::Default), TagId::Metadata);
    // The whole calibration is kept as metadata, including fields the profile does not use, and an
    // integer there stays an integer.
    EXPECT_EQ(doc["CamModel_V2_Set"]["CAM_0"]["K"]["rows"], Json(3));
    // With no motion box the lists are empty, but the units and orientations are still written.
    EXPECT_TRUE(list(m, GroupId::Gyroscope).empty());
    EXPECT_EQ(m.at(GroupId::Gyroscope).at(TagId::Unit).value.to_string(), "deg/s");
    EXPECT_EQ(m.at(GroupId::Accelerometer).at(TagId::Orientation).value.to_string(), "xYz");
    EXPECT_EQ(r.samples->at(0).duration_ms, 0.0);
    EXPECT_THAT(logs.texts(kTarget), IsEmpty());
}

TEST(VuzeParse, ModelText) {
    // Only the word "Vuze" is removed. The blank in " XR" and a trailing zero byte stay, so the
    // text is neither trimmed nor cut at the zero; the explicit length 3 keeps that byte in the
    // literal.
    for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"VuzeXR", "XR"}, {"Vuze XR", " XR"}, {"Vuze", ""}, {std::string("XR\0", 3), std::string("XR\0", 3)}}) {
        auto r = read(file({t::box("modl", t::bytes_of(text))}));
        ASSERT_TRUE(r.samples);
        EXPECT_EQ(r.reader.model, want);
    }
}

// The sizes are signed because a negative number in the box is passed on as it is.
struct CropCase {
    const char* name;
    std::vector<std::string> rcrp;  // boxes in order
    std::int32_t w, h;
};

class VuzeCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(VuzeCrop, SizeFromFourNumbers) {
    // The model box goes first, since a calibration read without a model gives no profile and
    // there would be no size to check. The crop boxes also precede the calibration.
    std::vector<t::Bytes> boxes{t::box("modl", t::bytes_of("XR"))};
    for (const auto& c : GetParam().rcrp) boxes.push_back(t::box("rcrp", t::bytes_of(c)));
    boxes.push_back(t::box("cali", t::bytes_of(kCalibration)));
    auto r = read(file(boxes));
    ASSERT_TRUE(r.samples);
    const Json* p = profile(tags(r));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(motion_meta::format_json((*p)["calib_dimension"]),
              "{\"w\":" + std::to_string(GetParam().w) + ",\"h\":" + std::to_string(GetParam().h) + "}");
    EXPECT_EQ((*p)["orig_dimension"], (*p)["calib_dimension"]);
}

// Tokens that are not 32-bit integers are dropped, and the box counts only if exactly four remain;
// the last two are the size. "+12 1.5 0 7 -4" loses 1.5 and leaves 12, 0, 7, -4. "2176\n" is no
// integer because of the line break, so that box has three numbers and the earlier 10 by 20 stays.
// 2147483648 is one above the largest value and is dropped too. Without a usable box the size is 0
// by 0.
INSTANTIATE_TEST_SUITE_P(
    Vuze, VuzeCrop,
    ::testing::Values(CropCase{"none", {}, 0, 0}, CropCase{"four", {"0 0 3200 2176"}, 3200, 2176},
                      CropCase{"three", {"0 3200 2176"}, 0, 0}, CropCase{"five", {"0 0 0 3200 2176"}, 0, 0},
                      CropCase{"plus_and_real", {"+12 1.5 0 7 -4"}, 7, -4},
                      CropCase{"double_space", {"0  0 3200 2176"}, 3200, 2176},
                      CropCase{"line_break_spoils_the_last", {"0 0 10 20", "0 0 3200 2176\n"}, 10, 20},
                      CropCase{"out_of_range", {"0 0 3200 2147483648"}, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VuzeParse, CalibrationFailuresAreLogged) {
    support::LogCapture logs;
    // Before any "modl": the calibration is kept, the profile is not made.
    auto early = read(file({t::box("cali", t::bytes_of(kCalibration)), t::box("modl", t::bytes_of("XR"))}));
    ASSERT_TRUE(early.samples);
    EXPECT_EQ(profile(tags(early)), nullptr);
    // The missing profile does not cost the metadata: the calibration was readable and is stored.
    EXPECT_NE(tags(early).at(GroupId::Default).find(TagId::Metadata), tags(early).at(GroupId::Default).end());
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Failed to get lens profile"));

    // Cleared before each step, so that the lists below hold only the messages of one parse.
    logs.clear();
    auto bad = read(file({t::box("cali", t::bytes_of("%YAML:1.0\na: [1, 2\n"))}));
    ASSERT_TRUE(bad.samples);
    // Unreadable YAML leaves no metadata either, so the default group is absent. The parse as a
    // whole still succeeds.
    EXPECT_EQ(tags(bad).count(GroupId::Default), 0u);
    ASSERT_EQ(logs.texts(kTarget).size(), 1u);
    EXPECT_THAT(logs.texts(kTarget)[0], ::testing::StartsWith("Failed to parse YAML: "));
    // The logged text starts with the line break that followed "%YAML:1.0": the directive is cut
    // off before the text goes to the YAML parser.
    EXPECT_THAT(logs.texts(kTarget)[0], ::testing::EndsWith("\n\na: [1, 2\n"));

    logs.clear();
    auto other = read(file({t::box("cali", t::bytes_of("%YAML:1.0\nOther: 1\n"))}));
    ASSERT_TRUE(other.samples);
    // This YAML is valid but has no CamModel_V2_Set node. It is logged with the same prefix, but
    // with no parser error between the prefix and the text.
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Failed to parse YAML: \nOther: 1\n"));
}

TEST(VuzeParse, MotionRecordsWithinTheLimits) {
    support::LogCapture logs;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For these three records the tag is also the length of the body. With the two bytes of the
    // tag itself, 12, 14 and 32 make 14, 16 and 34 bytes. The tag is little-endian, so setting
    // byte 0 is enough. A wrong length here would put the reader out of step for the motion
    // records behind them.
    t::Bytes skipped12(14, 0), skipped14(16, 0), skipped32(34, 0);
    skipped12[0] = 12, skipped14[0] = 14, skipped32[0] = 32;
    // The limits include their end points: 10 for acceleration and 360 for rotation pass, 11 and
    // 361 do not. NaN passes because a comparison with it is false. The last record breaks both
    // limits but logs only the gyroscope, so that check comes first and ends the work on the
    // record.
    auto r = read(file({t::box("slno", {}),
                        bmdt({t::vuze_motion(1'000'000, {1, 2, 3}, {4, 5, 6}), skipped12, skipped14, skipped32,
                              t::vuze_motion(2'000'000, {10, -10, 0}, {360, -360, nan}),
                              t::vuze_motion(3'000'000, {0, 0, 0}, {400, 0, 0}),
                              t::vuze_motion(4'000'000, {11, 0, 0}, {0, 0, 0}),
                              t::vuze_motion(5'000'000, {20, 0, 0}, {0, -361, 0})})}));
    ASSERT_TRUE(r.samples) << r.samples.error().text();
    const Samples& gyro = list(tags(r), GroupId::Gyroscope);
    ASSERT_EQ(gyro.size(), 2u);
    // The record time is in microseconds and the list time in seconds, so 1000000 becomes 1.0. The
    // second triple given to the writer is the rotation.
    EXPECT_EQ(gyro[0], (motion_meta::TimeVector3<double>{1.0, 4, 5, 6}));
    EXPECT_EQ(gyro[1].x, 360.0);
    EXPECT_TRUE(std::isnan(gyro[1].z));
    EXPECT_EQ(list(tags(r), GroupId::Accelerometer)[1], (motion_meta::TimeVector3<double>{2.0, 10, -10, 0}));
    EXPECT_EQ(r.samples->at(0).duration_ms, 5000.0);  // dropped records still time the sample
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Invalid gyro value 400.0000 0.0000 0.0000",
                                                 "Invalid accel value 11.0000 0.0000 0.0000",
                                                 "Invalid gyro value 0.0000 -361.0000 0.0000"));
}

TEST(VuzeParse, UnknownTagEndsItsBoxOnly) {
    for (auto [tag, text] : {std::pair{13, "Unknown Vuze tag: 000d"}, std::pair{40, "Unknown Vuze tag: 0028"}}) {
        // Created anew in each round, so that each tag is checked against its own message only.
        support::LogCapture logs;
        t::Bytes unknown;
        t::put16le(unknown, static_cast<std::uint16_t>(tag));
        // The zeros fill up the record so that more bytes follow the tag. The reader cannot know
        // the length of an unknown record and has no way to find the next one.
        unknown.resize(40, 0);
        auto r = read(file({bmdt({t::vuze_motion(1000, {}, {}), unknown, t::vuze_motion(2000, {}, {})}),
                            bmdt({t::vuze_motion(3000, {}, {})})}));
        ASSERT_TRUE(r.samples);
        // One record came before the unknown tag and one is in the next box. The record after the
        // tag is lost, since the rest of its box is skipped.
        EXPECT_EQ(list(tags(r), GroupId::Gyroscope).size(), 2u);
        EXPECT_THAT(logs.texts(kTarget), ElementsAre(text));
    }
}

TEST(VuzeParse, Failures) {
    // A record cut 2 bytes in fails the whole parse.
    t::Bytes cut = t::vuze_motion(1000, {}, {});
    // Leaves only the tag, which announces a motion record with no body behind it.
    cut.resize(2);
    auto r = read(file({bmdt({t::vuze_motion(1000, {}, {})}), bmdt({cut})}));
    // The complete record in the first box does not rescue the result: a failure partway returns
    // the error and no samples.
    ASSERT_FALSE(r.samples);
    EXPECT_EQ(r.samples.error().text(), "failed to fill whole buffer");
    // A skipped record whose body does not fit.
    t::Bytes short32(20, 0);
    // The tag promises 32 bytes, but only 20 - 2 = 18 follow.
    short32[0] = 32;
    EXPECT_FALSE(read(file({bmdt({short32})})).samples);
    // A payload larger than the file fails before it is read.
    t::Bytes huge;
    // The size field claims almost 4 GiB in a file of a few dozen bytes. The size has to be
    // checked against the stream before a buffer of that length is made.
    t::put32(huge, 0xFFFFFFF0u), t::put(huge, "cali");
    auto h = read(file({}, {huge}));
    ASSERT_FALSE(h.samples);
    EXPECT_EQ(h.samples.error().kind, IoErrorKind::UnexpectedEof);
    // A read box smaller than its header, and a wrapping 64-bit size, end the walk.
    t::Bytes tiny;
    // A box header alone takes 8 bytes, so a size of 4 cannot be right, and stepping by it would
    // land inside the same header.
    t::put32(tiny, 4), t::put(tiny, "bmdt");
    t::Bytes wrap;
    // A 32-bit size of 1 means that a 64-bit size follows the name. With all bits set, adding it
    // to the position overflows and could send the walk backwards.
    t::put32(wrap, 1), t::put(wrap, "free"), t::put64(wrap, ~std::uint64_t{0});
    for (const auto& stop : {tiny, wrap}) {
        auto s = read(file({}, {stop, bmdt({t::vuze_motion(1000, {}, {})})}));
        ASSERT_TRUE(s.samples);
        // Bad sizes of this sort end the walk without an error. The motion box behind them is not
        // reached, so the list exists but is empty.
        EXPECT_TRUE(list(tags(s), GroupId::Gyroscope).empty());
    }
}

TEST(VuzeParse, WideBoxesAreSkippedAndRead) {
    // The last argument selects the form with a 64-bit size, whose header is 16 bytes instead of
    // 8. The first box checks that it is skipped by the right distance, the second that its
    // payload starts at the right place.
    auto r = read(file({}, {t::box("free", t::Bytes(30, 0), true), t::box("bmdt", t::vuze_motion(1000, {}, {}), true)}));
    ASSERT_TRUE(r.samples);
    EXPECT_EQ(list(tags(r), GroupId::Gyroscope).size(), 1u);
}

TEST(VuzeParse, CancelKeepsWhatWasRead) {
    auto cancel = motion_meta::make_cancel_flag();
    int calls = 0;
    // The flag is set from inside the second progress call. Two records are in the lists by then;
    // the third record and the second motion box are not read. The flag is shared between the
    // callback and the parser, so the store is seen although the handle is passed by value.
    auto r = read(file({t::box("cali", t::bytes_of(kCalibration))},
                       {bmdt({t::vuze_motion(1000, {}, {}), t::vuze_motion(2000, {}, {}), t::vuze_motion(3000, {}, {})}),
                        bmdt({t::vuze_motion(4000, {}, {})})}),
                  [&](double) {
                      if (++calls == 2) cancel->store(true);
                  },
                  cancel);
    ASSERT_TRUE(r.samples);
    EXPECT_EQ(list(tags(r), GroupId::Gyroscope).size(), 2u);
    // A cancelled parse still returns a value and writes its tags, including the calibration read
    // before the motion data.
    EXPECT_EQ(tags(r).at(GroupId::Default).count(TagId::Metadata), 1u);
    EXPECT_EQ(tags(r).at(GroupId::Accelerometer).size(), 3u);
}

// Counts the seeks that move the stream.
class SeekCounter final : public fs::ReadSeek {
public:
    // Borrows the inner stream, which must outlive this object. The position starts at 0, so the
    // inner stream must not have been moved before.
    explicit SeekCounter(fs::ReadSeek& inner) : inner_(inner) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        auto n = inner_.read(buf);
        // A read moves the position too. Without this, a seek to where the stream already stands
        // would be counted as a move.
        if (n) pos_ += *n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom whence, std::int64_t offset) override {
        auto r = inner_.seek(whence, offset);
        // Counts only successful seeks from the start that change the position. Going back to
        // offset 0 and asking for the end are left out, since a reader may do those to find the
        // stream's size.
        if (r && *r != pos_ && whence == fs::SeekFrom::Start && offset != 0) ++moves;
        if (r) pos_ = *r;
        return r;
    }
    int moves = 0;

private:
    fs::ReadSeek& inner_;
    std::uint64_t pos_ = 0;
};

TEST(VuzeParse, MediaDataIsPassedWithOneSeek) {
    t::Mp4Layout l;
    t::Bytes head;
    // 3 GiB, given as a 64-bit size. The file is only described: the layout holds the header and
    // the motion box, with nothing stored for the range between them.
    const std::uint64_t mdat = std::uint64_t{3} << 30;
    t::put32(head, 1), t::put(head, "mdat"), t::put64(head, mdat);
    l.pieces.push_back({0, head});
    const t::Bytes motion = bmdt({t::vuze_motion(1000, {}, {})});
    // The box size includes its own header, so the next box begins exactly at offset mdat.
    l.pieces.push_back({mdat, motion});
    l.size = mdat + motion.size();
    t::LayoutStream inner(l);
    SeekCounter s(inner);
    vuze::VuzeReader reader;
    auto r = vuze::parse(reader, s, {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(list(*r->at(0).tag_map, GroupId::Gyroscope).size(), 1u);
    EXPECT_EQ(s.moves, 1);
    // Together with the single move this shows that the media data is jumped over, not read
    // through.
    EXPECT_LT(inner.bytes_read, 200u);
}

// An absent model differs from an empty one: without a model no profile is made, while an empty
// text is accepted.
struct ProfileCase {
    const char* name;
    std::optional<std::string> model;
    std::string node;  // JSON text
    bool made;
};

class VuzeLensProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(VuzeLensProfile, NeedsNineEntriesAndFourCoefficients) {
    const ProfileCase& c = GetParam();
    auto p = vuze::lens_profile_json(c.model, Json::parse(c.node), 1, 2);
    ASSERT_EQ(p.has_value(), c.made);
}

// The matrix in row order, with the values 2 and 3 in the third column of the first two rows.
constexpr const char* kNine = R"([1,0,2,0,1,3,0,0,1])";
std::string node(const std::string& data, const std::string& coeffs) {
    return R"({"CAM_0":{"K":{"data":)" + data + R"(},"DistortionCoeffs":)" + coeffs + "}}";
}

// The matrix needs exactly nine numbers, and entries that are not numbers are left out before
// counting, so nine numbers and a text still pass. The coefficients need at least four: three
// fail, eight pass. They must be a plain array; the same numbers inside an object are not found.
INSTANTIATE_TEST_SUITE_P(
    Vuze, VuzeLensProfile,
    ::testing::Values(ProfileCase{"absent_model", std::nullopt, "{}", false},
                      ProfileCase{"null_node", "XR", "null", false},
                      ProfileCase{"eight", "XR", node("[1,0,2,0,1,3,0,0]", "[1,2,3,4]"), false},
                      ProfileCase{"ten", "XR", node("[1,0,2,0,1,3,0,0,1,1]", "[1,2,3,4]"), false},
                      ProfileCase{"nine_and_a_text", "XR", node(R"([1,"a",0,2,0,1,3,0,0,1])", "[1,2,3,4]"), true},
                      ProfileCase{"three_coeffs", "XR", node(kNine, "[1,2,3]"), false},
                      ProfileCase{"eight_coeffs", "", node(kNine, "[1,2,3,4,5,6,7,8]"), true},
                      ProfileCase{"coeffs_as_object", "XR", node(kNine, R"({"data":[1,2,3,4]})"), false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VuzeLensProfile, KeepsEveryCoefficientAndTheSign) {
    auto p = vuze::lens_profile_json("", Json::parse(node(kNine, "[1,2,3,4,5]")), -5, 7);
    // Five coefficients come back in full rather than cut to four, and the width of -5 is written
    // as given, with no range check at this point.
    ASSERT_TRUE(p);
    EXPECT_EQ(motion_meta::format_json((*p)["fisheye_params"]["distortion_coeffs"]), "[1.0,2.0,3.0,4.0,5.0]");
    EXPECT_EQ(motion_meta::format_json((*p)["calib_dimension"]), R"({"w":-5,"h":7})");
    EXPECT_EQ((*p)["camera_model"], Json(""));
}

TEST(VuzeDetectAndParse, FillsTheRecordInPlace) {
    // The serial box is empty but needed, because detection looks for its name in the probe. The
    // model again precedes the calibration.
    const t::Bytes b = file({t::box("modl", t::bytes_of("VuzeXR")), t::box("slno", {}), t::box("cali", t::bytes_of(kCalibration))},
                            {bmdt({t::vuze_motion(1000, {}, {})})});
    fs::MemoryStream s(b);
    auto r = motion_meta::detect_and_parse(s, b.size(), "clip.mp4", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::Vuze);
    ASSERT_NE(r->camera_model(), nullptr);
    // The model is read during the parse, after the format was chosen, so finding it here shows
    // that the reader inside the result was filled and not a copy of it.
    EXPECT_EQ(*r->camera_model(), "XR");
    ASSERT_TRUE(r->samples);
}

}  // namespace
