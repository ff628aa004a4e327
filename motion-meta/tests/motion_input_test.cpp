/*
 * Checks the queries that MotionInput answers from the format record it holds: camera type, camera
 * model, format kind and the normalized IMU orientation. Two tables drive most of it, with one
 * record, the input and the wanted answer per row, and a TEST_P body that wraps the record in a
 * MotionInput and compares. A new format or naming rule is covered by adding a row.
 */
#include "motion-meta/src/motion_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace motion_meta;

struct QueryCase {
    const char* name;
    SourceFormat format;
    std::string type;
    std::optional<std::string> model;
};

class CameraQueries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(CameraQueries, TypeAndModel) {
    const MotionInput input{GetParam().format, std::nullopt};
    EXPECT_EQ(input.camera_type(), GetParam().type);
    const std::string* model = input.camera_model();
    // A null pointer means no model, which is not the same as an empty one: the rows with ""
    // expect a pointer to an empty string. Stopping here on a mismatch keeps the dereference of
    // the wanted model below valid.
    ASSERT_EQ(model != nullptr, GetParam().model.has_value());
    if (model != nullptr) {
        EXPECT_EQ(*model, *GetParam().model);
    }
}

std::optional<std::string> none() { return std::nullopt; }

insta360::Insta360Reader insta360_with_model(std::string model) {
    insta360::Insta360Reader r;
    r.model = std::move(model);
    return r;
}

// Several types depend on the model. BrawReader and R3dReader drop the " RAW" ending as soon as a
// model is present, even an empty one. RuncamReader takes its type from the model's text and minds
// the case: "Mobius Maxi 4K" gives "Mobius", but "mobius maxi 4k" falls back to "Runcam".
// TcsvReader returns its own vendor unchanged, empty included, and a default record answers "tcsv"
// and "NoID". The names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    MotionInput, CameraQueries,
    ::testing::Values(
        QueryCase{"gopro", gopro::GoProReader{std::nullopt, 8.5, "HERO9 Black", false, false}, "GoPro", "HERO9 Black"},
        QueryCase{"gopro_no_model", gopro::GoProReader{}, "GoPro", none()},
        QueryCase{"sony", sony::SonyRecord{std::nullopt, "ILCE-7SM3", "FE 24mm"}, "Sony", "ILCE-7SM3"},
        QueryCase{"dji_csv", dji::DjiRecord{std::nullopt, "CSV flight log"}, "DJI", "CSV flight log"},
        QueryCase{"dji_clip_unread", dji::DjiRecord{}, "DJI", none()},
        QueryCase{"insta360", insta360_with_model("Insta360 X3"), "Insta360", "Insta360 X3"},
        QueryCase{"tcsv_vendor_case_kept", tarvelon::TcsvReader{std::nullopt, "GoPro", "HERO 8"}, "GoPro", "HERO 8"},
        QueryCase{"tcsv_defaults", tarvelon::TcsvReader{}, "tcsv", "NoID"},
        QueryCase{"tcsv_empty_vendor", tarvelon::TcsvReader{std::nullopt, "", "x"}, "", "x"},
        QueryCase{"blackbox_firmware", blackbox::BlackboxReader{"Betaflight 4.4.0", false}, "BlackBox",
                  "Betaflight 4.4.0"},
        QueryCase{"blackbox_no_firmware", blackbox::BlackboxReader{std::nullopt, true}, "BlackBox", none()},
        QueryCase{"braw_no_model", blackmagic::BrawReader{}, "Blackmagic RAW", none()},
        QueryCase{"braw_model", blackmagic::BrawReader{10.0, "Pocket Cinema Camera 6K"}, "Blackmagic",
                  "Pocket Cinema Camera 6K"},
        QueryCase{"braw_empty_model", blackmagic::BrawReader{std::nullopt, ""}, "Blackmagic", ""},
        QueryCase{"red_no_model", red::R3dReader{}, "RED RAW", none()},
        QueryCase{"red_empty_model", red::R3dReader{24.0, {"/a/A001.R3D"}, ""}, "RED", ""},
        QueryCase{"runcam_mobius", runcam::RuncamReader{{}, "Mobius Maxi 4K"}, "Mobius", "Mobius Maxi 4K"},
        QueryCase{"runcam_iflight", runcam::RuncamReader{{}, "iFlight GOCam GR"}, "iFlight", "iFlight GOCam GR"},
        QueryCase{"runcam_5_orange", runcam::RuncamReader{{}, "Runcam 5 Orange"}, "Runcam", "Runcam 5 Orange"},
        QueryCase{"runcam_thumb", runcam::RuncamReader{{}, "Thumb"}, "Runcam", "Thumb"},
        QueryCase{"runcam_mobius_other_case", runcam::RuncamReader{{}, "mobius maxi 4k"}, "Runcam", "mobius maxi 4k"},
        QueryCase{"runcam_no_model", runcam::RuncamReader{}, "Runcam", none()},
        QueryCase{"witmotion", witmotion::WitmotionReader{std::nullopt, witmotion::WitmotionFormat::Txt3}, "WitMotion",
                  none()},
        QueryCase{"phone_app", phone_apps::PhoneAppsReader{"/v/a.csv", "Sensor Logger"}, "Mobile app", "Sensor Logger"},
        QueryCase{"ardupilot_bin", ardupilot::ArduPilotReader{".bin"}, "ArduPilot", ".bin"},
        QueryCase{"vuze", vuze::VuzeReader{"VUZE XR"}, "Vuze", "VUZE XR"},
        QueryCase{"kandao", kandao::KandaoReader{}, "KanDao", none()},
        QueryCase{"qoocam_ego", kandao::qoocam_ego::QooCamEgoReader{"QooCam EGO"}, "KanDao", "QooCam EGO"},
        QueryCase{"qoocam_3_ultra", kandao::qoocam_ego::QooCamEgoReader{"QooCam 3 Ultra"}, "KanDao", "QooCam 3 Ultra"},
        QueryCase{"camm", camm::CammReader{15.0, std::nullopt}, "CAMM", none()},
        QueryCase{"esplog", esplog::EspLogReader{}, "EspLog", none()},
        QueryCase{"cooke", cooke::CookeReader{"YAML metadata"}, "Cooke /i", "YAML metadata"},
        QueryCase{"senseflow", senseflow::SenseFlowReader{}, "SenseFlow", none()},
        QueryCase{"freefly", freefly::FreeflyReader{}, "Freefly", none()}),
    [](const auto& i) { return std::string(i.param.name); });

// The kinds have to stay in step with the alternatives of SourceFormat. These four are samples, so
// a mismatch between them can go unseen; add the new kind here when the variant grows.
TEST(MotionInputQueries, KindFollowsTheVariantOrder) {
    EXPECT_EQ((MotionInput{gopro::GoProReader{}, {}}.kind()), FormatKind::GoPro);
    EXPECT_EQ((MotionInput{tarvelon::TcsvReader{}, {}}.kind()), FormatKind::Tcsv);
    EXPECT_EQ((MotionInput{kandao::qoocam_ego::QooCamEgoReader{}, {}}.kind()), FormatKind::QooCamEgo);
    EXPECT_EQ((MotionInput{freefly::FreeflyReader{}, {}}.kind()), FormatKind::Freefly);
}

// Compares addresses, not text: the pointer leads to the string inside input and is valid only
// while that record lives unchanged.
TEST(MotionInputQueries, ModelPointsIntoTheRecord) {
    const MotionInput input{sony::SonyRecord{std::nullopt, "FX3", std::nullopt}, std::nullopt};
    EXPECT_EQ(input.camera_model(), &*std::get<sony::SonyRecord>(input.format).model);
}

struct OrientationCase {
    const char* name;
    SourceFormat format;
    std::string given;
    std::string want;
};

class NormalizeOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(NormalizeOrientation, ByFormat) {
    const MotionInput input{GetParam().format, std::nullopt};
    EXPECT_EQ(input.normalize_imu_orientation(GetParam().given), GetParam().want);
}

// The SonyRecord rows swap the first two letters and flip the case of the third: "XYZ" becomes
// "YXz" and "ZYx" becomes "YZX". A third character without case stays, as in "XY1". Length counts
// characters, not bytes: "\xc3\xa9X" is three bytes but two characters, so it is left alone. The
// BlackboxReader rows give "ZYx" whatever comes in, even for an empty string. The remaining
// formats return their input untouched, with no check of its length.
INSTANTIATE_TEST_SUITE_P(
    MotionInput, NormalizeOrientation,
    ::testing::Values(OrientationCase{"sony_xyz", sony::SonyRecord{}, "XYZ", "YXz"},
                      OrientationCase{"sony_lower", sony::SonyRecord{}, "xyz", "yxZ"},
                      OrientationCase{"sony_mixed", sony::SonyRecord{}, "yXz", "XyZ"},
                      OrientationCase{"sony_zyx", sony::SonyRecord{}, "ZYx", "YZX"},
                      OrientationCase{"sony_third_not_letter", sony::SonyRecord{}, "XY1", "YX1"},
                      OrientationCase{"sony_not_three_chars_unchanged", sony::SonyRecord{}, "\xc3\xa9X", "\xc3\xa9X"},
                      OrientationCase{"blackbox_xyz", blackbox::BlackboxReader{}, "XYZ", "ZYx"},
                      OrientationCase{"blackbox_long", blackbox::BlackboxReader{}, "XYZXY", "ZYx"},
                      OrientationCase{"blackbox_empty", blackbox::BlackboxReader{}, "", "ZYx"},
                      OrientationCase{"gopro_kept", gopro::GoProReader{}, "zYX", "zYX"},
                      OrientationCase{"dji_kept_any_length", dji::DjiRecord{}, "Xy", "Xy"},
                      OrientationCase{"freefly_kept_empty", freefly::FreeflyReader{}, "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
