/*
 * Turns brand, model, per-sample metadata tags, video size and frame rate into a camera identity,
 * and checks both its fields and the identifier string that lens profiles are looked up by. Sample
 * collects tags in a grouped map and converts to SampleInfo; identify hands a list of those to
 * identify_camera with default video values. The tests then go brand by brand, since each reads
 * different tags and a different number of samples. The last part covers the rules for the string
 * itself: lower case, blanks, dashes, malformed bytes, and the replacements that let newer GoPro
 * models share a profile.
 */
#include "src/core/gyro_source/camera_identifier.h"

#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "src/core/lens/lens_profile_database.h"
#include "support/json.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagDescription;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagValue;
using support::json::Value;
using tarvelon_core::CameraIdentifier;
using tarvelon_core::identify_camera;
using tarvelon_core::normalize_gopro_model;

namespace {

// Wraps a four-character code as an unknown tag id, the form in which the GoPro tests address
// VFOV, EISA, EISE, ZFOV and PRJT.
TagId key(std::string_view fourcc) { return TagId::unknown(motion_meta::fourcc(fourcc)); }

// Builds one sample's tag map.
class Sample {
public:
    // Returns the builder itself, so that calls can be chained and a whole sample fits in one
    // expression.
    Sample& text(GroupId g, TagId id, std::string v) {
        return add(std::move(g), std::move(id), TagValue::ready<TagKind::String>(std::move(v), nullptr));
    }
    Sample& f32(GroupId g, TagId id, float v) {
        return add(std::move(g), std::move(id), TagValue::ready<TagKind::f32>(v, nullptr));
    }
    // The text must be valid JSON, because the parse result is dereferenced without a check.
    Sample& json(GroupId g, TagId id, const char* v) {
        return add(std::move(g), std::move(id), TagValue::ready<TagKind::Json>(*support::json::parse(v), nullptr));
    }
    // The implicit conversion lets a braced list of Sample expressions initialise a vector of
    // SampleInfo. The map is copied, so the builder can still be used afterwards; fields other
    // than tag_map stay as constructed.
    operator SampleInfo() const {
        SampleInfo s;
        s.tag_map = map_;
        return s;
    }

private:
    // Group and id are stored twice, as map keys and inside the description. A second value for
    // the same group and id replaces the first.
    Sample& add(GroupId g, TagId id, TagValue v) {
        map_[g].insert_or_assign(id, TagDescription{g, id, std::nullopt, "test", std::move(v)});
        return *this;
    }
    motion_meta::GroupedTagMap map_;
};

// A sample with its tag map left as constructed, put in front of others to show whether a brand
// looks beyond the first sample.
SampleInfo no_tags() { return SampleInfo{}; }

// The default size and rate explain the ending "3840x2160@59940" in many expected strings. Model
// and samples are taken by value, so the pointers handed to identify_camera stay valid for the
// whole call.
CameraIdentifier identify(std::string brand, std::string model, std::vector<SampleInfo> samples,
                          std::uint64_t w = 3840, std::uint64_t h = 2160, double fps = 59.94) {
    return identify_camera(std::move(brand), &model, &samples, w, h, fps);
}

// CRC-32 in lower-case hex without leading zeros. Eight digits at most plus the terminator fit the
// nine bytes of the buffer.
std::string crc_hex(std::string_view text) {
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    char buf[9];
    std::snprintf(buf, sizeof buf, "%lx", crc);
    return buf;
}

// ---- Worked examples ------------------------------------------------------------------

TEST(IdentifyCamera, GoProWorkedExample) {
    // VFOV "L" becomes "Linear" and EISE "N" becomes "NO-EIS". In the identifier the blank in the
    // model goes, 59.94 fps becomes 59940, and the stabilisation part comes last, after the rate.
    const auto id = identify("GoPro", "HERO5 Black",
                             {Sample().text(GroupId::Default, key("VFOV"), "L").text(GroupId::Default, key("EISE"), "N")},
                             2704, 2028, 59.94);
    EXPECT_EQ(id.model, "HERO5 Black");
    EXPECT_EQ(id.lens_info, "Linear");
    EXPECT_EQ(id.additional, "NO-EIS");
    EXPECT_EQ(id.fps, 59940u);
    EXPECT_EQ(id.identifier, "gopro-hero5black-linear-2704x2028@59940-no-eis");
}

TEST(IdentifyCamera, SonyWorkedExample) {
    // The lens info keeps a blank before "mm" while the identifier drops it, so the two strings
    // cannot be compared directly.
    const auto id = identify("Sony", "ILCE-6700", {Sample().f32(GroupId::Lens, TagId::FocalLength, 15.0f)});
    EXPECT_EQ(id.lens_info, "15.00 mm");
    EXPECT_EQ(id.focal_length, 15.0);
    EXPECT_EQ(id.lens_model, "");
    EXPECT_EQ(id.identifier, "sony-ilce-6700-15.00mm-3840x2160@59940");
}

TEST(IdentifyCamera, FindsTheBuiltInProfiles) {
    tarvelon_core::LensProfileDatabase db;
    // The directory does not exist, so the lookups below depend on what the database holds without
    // any files from it.
    db.load_all("/nonexistent-tarvelon-data-dir");
    const auto hero5 = identify("GoPro", "HERO5 Black",
                                {Sample().text(GroupId::Default, key("VFOV"), "L").text(GroupId::Default, key("EISE"), "N")},
                                2704, 2028, 59.94);
    // GoPro identifiers are normalised before the lookup. The identity itself keeps the true
    // model, as the HERO12 case below shows.
    EXPECT_NE(db.find(normalize_gopro_model(hero5.identifier)), nullptr);
    // A HERO12 clip finds the HERO11 profile.
    const auto hero12 = identify("GoPro", "GoPro HERO12 Black",
                                 {Sample().text(GroupId::Default, key("VFOV"), "W").text(GroupId::Default, key("EISE"), "N")},
                                 5312, 4648, 29.97);
    EXPECT_EQ(hero12.identifier, "gopro-hero12black-wide-5312x4648@29970-no-eis");
    // Without the normalisation the key would still say hero12black; with it the profile found is
    // the one for HERO11 Black.
    const auto* p = db.find(normalize_gopro_model(hero12.identifier));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->camera_model, "HERO11 Black");
    const auto sony = identify("Sony", "ILCE-6700", {Sample().f32(GroupId::Lens, TagId::FocalLength, 15.0f)});
    // The Sony identifier is used as a key directly, with no normalisation step.
    EXPECT_NE(db.find(sony.identifier), nullptr);
}

TEST(IdentifyCamera, FromAMotionInput) {
    motion_meta::MotionInput input{motion_meta::gopro::GoProReader{}, std::nullopt};
    // Only the model is set on the reader. The brand "GoPro" expected further down is not passed
    // in by the test, so it has to follow from the input's format.
    std::get<motion_meta::gopro::GoProReader>(input.format).model = "HERO5 Black";
    EXPECT_EQ(identify_camera(input, 2704, 2028, 59.94).identifier, "");  // no samples: no lens info
    input.samples = std::vector<SampleInfo>{
        Sample().text(GroupId::Default, key("VFOV"), "L").text(GroupId::Default, key("EISE"), "N")};
    const auto id = identify_camera(input, 2704, 2028, 59.94);
    EXPECT_EQ(id.brand, "GoPro");
    EXPECT_EQ(id.identifier, "gopro-hero5black-linear-2704x2028@59940-no-eis");
}

// ---- GoPro ------------------------------------------------------------------------------

struct GoProCase {
    // Also used as the test's name suffix, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::pair<const char*, const char*>> texts;  // Default-group text tags
    // Unset means that the sample gets no ZFOV tag, which is not the same as a ZFOV of zero.
    std::optional<float> zfov;
    const char* lens_info;
    const char* additional;
};

class GoProTags : public ::testing::TestWithParam<GoProCase> {};

// Puts the case's tags into the Default group of a single sample, so what comes out depends on how
// the tags combine and not on which sample is read.
TEST_P(GoProTags, LensInfoAndAdditional) {
    Sample s;
    for (const auto& [k, v] : GetParam().texts) s.text(GroupId::Default, key(k), v);
    if (GetParam().zfov) s.f32(GroupId::Default, key("ZFOV"), *GetParam().zfov);
    const auto id = identify("GoPro", "HERO9 Black", {s});
    EXPECT_EQ(id.lens_info, GetParam().lens_info);
    EXPECT_EQ(id.additional, GetParam().additional);
}

// EISA decides over EISE unless it is "N/A": EISA "Y" with EISE "N" gives "EIS-Y", and other EISA
// text such as "HS High" is kept. VFOV letters turn into names, while an unknown letter or longer
// text passes through. ZFOV matters only with linear: 79.9 turns it into "Narrow", 80.0 leaves
// "Linear", and 60 with "W" stays "Wide". PRJT "GPMW" makes it "Max Wide"; "GPRC" changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Camera, GoProTags,
    ::testing::Values(
        GoProCase{"eisa_na_then_eise", {{"EISA", "N/A"}, {"EISE", "Y"}}, {}, "", "EIS-Y"},
        GoProCase{"eisa_y", {{"EISA", "Y"}, {"EISE", "N"}}, {}, "", "EIS-Y"},
        GoProCase{"eisa_n", {{"EISA", "N"}}, {}, "", "NO-EIS"},
        GoProCase{"eisa_other_kept", {{"EISA", "HS High"}, {"EISE", "Y"}}, {}, "", "HS High"},
        GoProCase{"vfov_letters", {{"VFOV", "H"}}, {}, "Hyper", ""},
        GoProCase{"vfov_m", {{"VFOV", "M"}}, {}, "Medium", ""},
        GoProCase{"vfov_n", {{"VFOV", "N"}}, {}, "Narrow", ""},
        GoProCase{"vfov_s", {{"VFOV", "S"}}, {}, "Super", ""},
        GoProCase{"vfov_w", {{"VFOV", "W"}}, {}, "Wide", ""},
        GoProCase{"vfov_x", {{"VFOV", "X"}}, {}, "Max", ""},
        GoProCase{"vfov_unknown_letter", {{"VFOV", "Q"}}, {}, "Q", ""},
        GoProCase{"vfov_longer_text", {{"VFOV", "WL"}}, {}, "WL", ""},
        GoProCase{"zfov_below_80", {{"VFOV", "L"}}, 79.9f, "Narrow", ""},
        GoProCase{"zfov_at_80", {{"VFOV", "L"}}, 80.0f, "Linear", ""},
        GoProCase{"zfov_needs_linear", {{"VFOV", "W"}}, 60.0f, "Wide", ""},
        GoProCase{"prjt_max_wide", {{"VFOV", "W"}, {"PRJT", "GPMW"}}, {}, "Max Wide", ""},
        GoProCase{"prjt_other", {{"VFOV", "W"}, {"PRJT", "GPRC"}}, {}, "Wide", ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IdentifyCamera, GoProReadsOnlyTheFirstSampleWithADefaultGroup) {
    // The first two samples have no Default group and are passed over. The third supplies "S" and
    // ends the search, so the EISE tag of the fourth is not borrowed and the identifier gets no
    // stabilisation part.
    const auto id = identify("GoPro", "HERO9 Black",
                             {no_tags(), Sample().f32(GroupId::Lens, TagId::FocalLength, 3.0f),
                              Sample().text(GroupId::Default, key("VFOV"), "S"),
                              Sample().text(GroupId::Default, key("VFOV"), "W").text(GroupId::Default, key("EISE"), "Y")});
    EXPECT_EQ(id.lens_info, "Super");
    EXPECT_EQ(id.additional, "");
    // The 3.0 in the Lens group of the second sample is not picked up for GoPro.
    EXPECT_FALSE(id.focal_length);
    EXPECT_EQ(id.identifier, "gopro-hero9black-super-3840x2160@59940");
}

// ---- Sony ------------------------------------------------------------------------------

constexpr const char* kDistortion =
    R"({"focal_length_nm": 15000000, "effective_sensor_height_nm": 15600000, "unk1": [1, -2],
        "coeff_scale": 0.5, "coeffs": [1.25, 2, 3]})";

// With no focal length, a checksum of the distortion data stands in for the lens info, so
// different distortion data normally leads to a different identifier.
TEST(IdentifyCamera, SonyLensFingerprint) {
    const auto id = identify("Sony", "ILCE-7M4",
                             {Sample()
                                  .text(GroupId::Lens, TagId::DisplayName, "FE 24-70mm")
                                  .json(GroupId::custom("LensDistortion"), TagId::Data, kDistortion)});
    EXPECT_EQ(id.lens_model, "FE 24-70mm");
    // The checksum covers the bytes of a rebuilt compact JSON text, so key order and number
    // spelling matter. The two nanometre values form "unk1", the source's own "unk1" moves to
    // "unk2", and scale and coefficients follow as "unk3" and "unk4".
    const std::string expected = crc_hex(R"({"unk1":[15000000,15600000],"unk2":[1,-2],"unk3":0.5,"unk4":[1.25,2,3]})");
    EXPECT_EQ(id.lens_info, expected);
    EXPECT_EQ(id.identifier, "sony-ilce-7m4-fe24-70mm-" + expected + "-3840x2160@59940");
}

TEST(IdentifyCamera, SonyFingerprintOnlyWithoutFocalLengthAndWithEveryPart) {
    // A focal length takes precedence: the same distortion data is present here, yet the lens info
    // is the formatted length.
    const auto with_focal = identify("Sony", "ILCE-7M4",
                                     {Sample()
                                          .f32(GroupId::Lens, TagId::FocalLength, 24.5f)
                                          .json(GroupId::custom("LensDistortion"), TagId::Data, kDistortion)});
    EXPECT_EQ(with_focal.lens_info, "24.50 mm");
    // One of the needed keys alone yields no checksum. The lens info then stays empty, and without
    // it no identifier is built.
    const auto incomplete = identify(
        "Sony", "ILCE-7M4", {Sample().json(GroupId::custom("LensDistortion"), TagId::Data, R"({"focal_length_nm": 1})")});
    EXPECT_EQ(incomplete.lens_info, "");
    EXPECT_EQ(incomplete.identifier, "");
    // Only the first sample counts.
    const auto second = identify("Sony", "ILCE-7M4", {no_tags(), Sample().f32(GroupId::Lens, TagId::FocalLength, 24.0f)});
    EXPECT_EQ(second.lens_info, "");
}

// ---- Insta360 ----------------------------------------------------------------------------

TEST(IdentifyCamera, Insta360Metadata) {
    // The metadata sits in the second sample and is still found. The model loses its leading
    // brand, "FovTypeUltrawide" loses "FovType", and 110.6 is rounded to 111 and appended. A false
    // flowstate flag gives "NO-EIS".
    const auto id = identify(
        "Insta360", "Insta360 GO 3",
        {no_tags(), Sample().json(GroupId::Default, TagId::Metadata,
                                  R"({"fov_type": "FovTypeUltrawide", "fov": 110.6, "is_flowstate_online": false})")});
    EXPECT_EQ(id.model, "GO 3");
    EXPECT_EQ(id.lens_info, "Ultrawide 111");
    EXPECT_EQ(id.additional, "NO-EIS");
    EXPECT_EQ(id.identifier, "insta360-go3-ultrawide111-3840x2160@59940-no-eis");

    // A field of view of 0 is not appended, so "Linear" stands alone, and a true flag gives "EIS".
    const auto flow = identify("Insta360", "X3",
                               {Sample().json(GroupId::Default, TagId::Metadata,
                                              R"({"fov_type": "Linear", "fov": 0, "is_flowstate_online": true})")});
    EXPECT_EQ(flow.lens_info, "Linear");
    EXPECT_EQ(flow.additional, "EIS");
}

// ---- Other brands ------------------------------------------------------------------------

TEST(IdentifyCamera, CaddxKeepsWideAndReadsOneSample) {
    // Caddx has the lens info "wide" without any tag. The focal length in the second sample
    // neither replaces it nor is stored.
    const auto id = identify("Caddx", "Peanut", {no_tags(), Sample().f32(GroupId::Lens, TagId::FocalLength, 2.0f)});
    EXPECT_EQ(id.lens_info, "wide");
    EXPECT_FALSE(id.focal_length);
    EXPECT_EQ(id.identifier, "caddx-peanut-wide-3840x2160@59940");
}

TEST(IdentifyCamera, RuncamIgnoresTheLensName) {
    // The name in the Lens group would become the lens model for other brands, as the next test
    // shows; for Runcam it stays empty.
    const auto id = identify("Runcam", "Thumb 2", {Sample().text(GroupId::Lens, TagId::Name, "Wide lens")});
    EXPECT_EQ(id.lens_model, "");
    EXPECT_EQ(id.lens_info, "wide");
}

TEST(IdentifyCamera, SecondSampleWhenTheFirstGaveNoLensInfo) {
    // The first sample has a name but no lens info, so the second is read too and its name
    // replaces "Lens A". Its 35 mm settles the lens info, and the 50 mm of the third is not used.
    const auto id = identify("Blackmagic RAW", "Pocket 6K",
                             {Sample().text(GroupId::Lens, TagId::Name, "Lens A"),
                              Sample().f32(GroupId::Lens, TagId::FocalLength, 35.0f).text(GroupId::Lens, TagId::Name, "Lens B"),
                              Sample().f32(GroupId::Lens, TagId::FocalLength, 50.0f)});
    EXPECT_EQ(id.lens_model, "Lens B");
    EXPECT_EQ(id.lens_info, "35.00 mm");
    EXPECT_EQ(id.focal_length, 35.0);
}

struct MetadataCase {
    const char* name;
    // Parsed and stored as the Metadata tag of the Default group.
    const char* json;
    const char* lens_info;
    // Unset means that no number may be stored, even where the lens info holds text.
    std::optional<double> focal_length;
    const char* lens_model;
    const char* camera_setting;
};

class OtherMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(OtherMetadata, Fields) {
    const auto id = identify("DJI", "Action 4", {Sample().json(GroupId::Default, TagId::Metadata, GetParam().json)});
    EXPECT_EQ(id.lens_info, GetParam().lens_info);
    EXPECT_EQ(id.focal_length, GetParam().focal_length);
    EXPECT_EQ(id.lens_model, GetParam().lens_model);
    EXPECT_EQ(id.camera_setting, GetParam().camera_setting);
}

// A numeric focal length replaces the lens info: 24 over "x" gives "24.00mm", without the blank
// used for the Lens group tag. Text is kept as it is and its leading number is stored, 35 for
// "35mm"; the blank at the start of " 35mm" prevents the number but not the text. A boolean is
// ignored, and a top-level array leaves the four fields empty.
INSTANTIATE_TEST_SUITE_P(
    Camera, OtherMetadata,
    ::testing::Values(
        MetadataCase{"lens_info_text", R"({"lens_info": "Wide"})", "Wide", {}, "", ""},
        MetadataCase{"focal_number", R"({"lens_info": "x", "focal_length": 24})", "24.00mm", 24.0, "", ""},
        MetadataCase{"focal_text", R"({"focal_length": "35mm"})", "35mm", 35.0, "", ""},
        MetadataCase{"focal_text_unparsable", R"({"focal_length": " 35mm"})", " 35mm", {}, "", ""},
        MetadataCase{"focal_other_kind", R"({"focal_length": true})", "", {}, "", ""},
        MetadataCase{"lens_type_and_setting", R"({"lens_type": "Fisheye", "resolution_format_name": "4K 4:3"})", "", {},
                     "Fisheye", "4K 4:3"},
        MetadataCase{"not_an_object", R"([1, 2])", "", {}, "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IdentifyCamera, LogsTheMetadata) {
    // Has to exist before the call below, whose messages it collects; the call's return value is
    // not needed.
    support::LogCapture logs;
    identify("DJI", "Action 4", {Sample().json(GroupId::Default, TagId::Metadata, R"({"lens_info": "Wide"})")});
    const auto texts = logs.texts("tarvelon_core::camera_identifier", support::LogLevel::Debug);
    // Exactly two messages, in this order: the input before the identity is worked out, then the
    // result.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], R"(Camera ID Brand: DJI, Model: Action 4, Metadata: {"lens_info":"Wide"})");
    // Compared as literal text, so adding, renaming or reordering a printed field means changing
    // this string as well. An unset focal length prints as None.
    EXPECT_EQ(texts[1],
              "CameraIdentifier {\n"
              "    brand: \"DJI\",\n"
              "    model: \"Action 4\",\n"
              "    lens_model: \"\",\n"
              "    lens_info: \"Wide\",\n"
              "    focal_length: None,\n"
              "    camera_setting: \"\",\n"
              "    fps: 59940,\n"
              "    video_width: 3840,\n"
              "    video_height: 2160,\n"
              "    additional: \"\",\n"
              "    identifier: \"dji-action4-wide-3840x2160@59940\",\n"
              "}");
}

// ---- Identifier rules --------------------------------------------------------------------

TEST(IdentifyCamera, RedIgnoresTheFrameRate) {
    // The identity keeps the real rate, 23976, but the identifier ends in "@0", so RED clips that
    // differ only in rate share one identifier. This holds for both "RED RAW" and "RED".
    const auto raw = identify("RED RAW", "KOMODO", {Sample().f32(GroupId::Lens, TagId::FocalLength, 50.0f)}, 6144, 3240, 23.976);
    EXPECT_EQ(raw.fps, 23976u);
    EXPECT_EQ(raw.identifier, "redraw-komodo-50.00mm-6144x3240@0");
    const auto red = identify("RED", "V-RAPTOR", {Sample().f32(GroupId::Lens, TagId::FocalLength, 50.0f)}, 8192, 4320, 60);
    EXPECT_EQ(red.identifier, "red-v-raptor-50.00mm-8192x4320@0");
}

TEST(IdentifyCamera, BrandEqualToModelGivesNoIdentifier) {
    // Taking the brand out of the model leaves nothing, and an empty model prevents an identifier.
    const auto id = identify("Caddx", "Caddx", {});
    EXPECT_EQ(id.model, "");
    EXPECT_EQ(id.identifier, "");
}

TEST(IdentifyCamera, ModelLosesTheBrandAndUnicodeWhiteSpace) {
    // An ideographic space in front, a no-break space and a tab behind: trimming has to know more
    // than ASCII blanks.
    const auto id = identify("GoPro", "\u3000GoPro HERO10 Black\u00A0\t", {Sample().text(GroupId::Default, key("VFOV"), "W")});
    EXPECT_EQ(id.model, "HERO10 Black");
    // Brand removal is case-sensitive.
    EXPECT_EQ(identify("GoPro", "gopro Max", {}).model, "gopro Max");
}

TEST(IdentifyCamera, NoModelOrSamples) {
    // Null is accepted for both model and samples. Runcam still gets its "wide", but the missing
    // model keeps the identifier empty.
    const auto id = identify_camera("Runcam", nullptr, nullptr, 1920, 1080, 30);
    EXPECT_EQ(id.model, "");
    EXPECT_EQ(id.lens_info, "wide");
    EXPECT_EQ(id.identifier, "");
}

TEST(IdentifyCamera, IdentifierIsLowerCaseWithoutSpacesOrDoubledDashes) {
    // Joining the parts without blanks would give "zoom--xä--l--1920x1080"; each doubled dash then
    // shrinks to one, including those made by the dashes around "L". Ü and Ä are lowered too, so
    // ASCII-only lowering is not enough.
    const auto id = identify("Ünicam", "Zoom -- X  Ä", {Sample().json(GroupId::Default, TagId::Metadata, R"({"lens_info": "-L-"})")},
                             1920, 1080, 25);
    EXPECT_EQ(id.identifier, "ünicam-zoom-xä-l-1920x1080@25000");
}

struct LowerCaseCase {
    const char* name;
    const char* model;
    const char* identifier;
};

class IdentifierLowerCase : public ::testing::TestWithParam<LowerCaseCase> {};

// Malformed bytes stay as they are and take no character after them along.
TEST_P(IdentifierLowerCase, LowersEveryCharacterAroundMalformedBytes) {
    // Caddx needs no samples for its lens info, so the model is the only part that varies between
    // cases.
    EXPECT_EQ(identify("Caddx", GetParam().model, {}).identifier, GetParam().identifier);
}

// After E9, a lead byte with no continuation, the "P" is still lowered. C3 84 is a valid Ä and
// becomes C3 A4. Literals such as "\x80" "B" are split because a hex escape would otherwise take
// the B as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Camera, IdentifierLowerCase,
    ::testing::Values(LowerCaseCase{"stray_lead_byte", "Thumb\xE9Pro", "caddx-thumb\xE9pro-wide-3840x2160@59940"},
                      LowerCaseCase{"lead_byte_cut_short", "Cam\xE2\x82X", "caddx-cam\xE2\x82x-wide-3840x2160@59940"},
                      LowerCaseCase{"stray_continuation", "A\x80" "B", "caddx-a\x80" "b-wide-3840x2160@59940"},
                      LowerCaseCase{"lead_at_the_end", "CAM\xC3", "caddx-cam\xC3-wide-3840x2160@59940"},
                      LowerCaseCase{"valid_two_bytes", "\xC3\x84" "B", "caddx-\xC3\xA4" "b-wide-3840x2160@59940"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IdentifyCamera, MalformedBytesAreNoWhiteSpace) {
    // C2 20 is no no-break space (C2 A0): the model keeps it and its blank.
    EXPECT_EQ(identify("Brand", "\xC2 Cam\xC2", {}).model, "\xC2 Cam\xC2");
    // Here the byte sequences are complete, C2 A0 and E3 80 80, and both are trimmed. The literal
    // is split so that the C of "Cam" is not read as part of the escape.
    EXPECT_EQ(identify("Brand", "\xC2\xA0" "Cam\xE3\x80\x80", {}).model, "Cam");
}

TEST(IdentifyCamera, FrameRate) {
    struct Case {
        double fps;
        std::uint64_t want;
    };
    // Rates are held in thousandths of a frame. NaN, negative and huge values need rules of their
    // own because C++ leaves converting them to an unsigned integer undefined: the first two give
    // 0, and 1e300 gives the largest value.
    for (const auto& c : {Case{23.976, 23976}, Case{29.97, 29970}, Case{std::nan(""), 0}, Case{-30, 0},
                          Case{1e300, std::numeric_limits<std::uint64_t>::max()}}) {
        EXPECT_EQ(identify("X", "Y", {}, 1, 1, c.fps).fps, c.want) << c.fps;
    }
}

// HERO12, HERO13 and the mini models are mapped to hero11black, and the text after the model is
// kept. The "mini" has to go along with the number, or the key would read hero11blackmini. HERO10
// passes unchanged.
TEST(NormalizeGoproModel, Replacements) {
    EXPECT_EQ(normalize_gopro_model("gopro-hero12black-wide"), "gopro-hero11black-wide");
    EXPECT_EQ(normalize_gopro_model("gopro-hero13black-wide"), "gopro-hero11black-wide");
    EXPECT_EQ(normalize_gopro_model("gopro-hero12blackmini-wide"), "gopro-hero11black-wide");
    EXPECT_EQ(normalize_gopro_model("gopro-hero11blackmini-linear"), "gopro-hero11black-linear");
    EXPECT_EQ(normalize_gopro_model("gopro-hero10black-wide"), "gopro-hero10black-wide");
}

}  // namespace
