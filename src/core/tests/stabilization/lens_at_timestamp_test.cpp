/*
 * Checks how the lens of one frame is put together from a snapshot and a time in milliseconds. The
 * file data supplies lens positions, digital zoom or per-frame parameters, keyed in microseconds
 * where they vary with time; the profile supplies the camera matrix, the coefficients and a table
 * of profiles by focal length. The first tests settle which position applies to a time, the next
 * ones how the table turns it into a profile, and the last ones how the matrix is scaled to the
 * video and what per-frame data replaces.
 */
#include "src/core/stabilization/lens_at_timestamp.h"

#include "src/core/stabilization/compute_params.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelon_core {
namespace {

using gyro_source::GyroFileData;
using stabilization::ParamsSnapshot;

// The principal point is the exact centre and the calibration size equals the video size of the
// zoom tests, so fx comes through unscaled.
LensProfile at_focal(double focal_mm, double fx) {
    LensProfile p;
    p.calib_dimension = {1920, 1080};
    p.focal_length = focal_mm;
    p.fisheye_params.camera_matrix = {{{fx, 0, 960}, {0, fx, 540}, {0, 0, 1}}};
    return p;
}

// The table keys are focal lengths in millimetres times 1,000,000. The snapshot's own profile has
// its focal length cleared, so an empty focal length in the result shows that no table profile was
// used. Its fx of 1500 is also what the table gives at 47 mm, so fx alone would not tell the two
// apart there.
ParamsSnapshot zoom_snapshot() {
    ParamsSnapshot s;
    s.video_size = {1920, 1080};
    s.output_size = {1920, 1080};
    s.lens = at_focal(50, 1500);
    s.lens.focal_length.reset();
    s.lens.parsed_interpolations = {{24'000'000, at_focal(24, 1000)}, {70'000'000, at_focal(70, 2000)}};
    return s;
}

// Installs a new file data object, so whatever an earlier call had set is gone; set one complete
// record per call.
void set_file(ParamsSnapshot& s, GyroFileData data) {
    auto shared = gyro_source::new_shared_file_data();
    shared->data = std::move(data);
    s.gyro->track.file_data = shared;
}

void set_positions(ParamsSnapshot& s, std::map<std::int64_t, double> positions) {
    GyroFileData file;
    file.lens_positions = std::move(positions);
    set_file(s, file);
}

// Times are in milliseconds, while the positions they are matched with are keyed in microseconds.
struct NeighbourCase {
    const char* name;
    double t_ms;
    std::optional<double> focal;  // of the chosen profile; none: the snapshot's own
};

class LensPositionNeighbour : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(LensPositionNeighbour, PicksTheStrictlyNearerPosition) {
    ParamsSnapshot s = zoom_snapshot();
    set_positions(s, {{0, 24.0}, {40'000, 70.0}});
    EXPECT_EQ(lens_at_timestamp(s, false, GetParam().t_ms).focal_length, GetParam().focal);
}

// The reach is checked at its edge: 139.999 ms is 99,999 µs after the position at 40,000 and still
// takes it, 140 ms is 100,000 µs after and does not.
INSTANTIATE_TEST_SUITE_P(
    LensPositions, LensPositionNeighbour,
    ::testing::Values(
        NeighbourCase{"exact_first", 0.0, 24.0},
        NeighbourCase{"exact_second", 40.0, 70.0},
        NeighbourCase{"nearer_lower", 19.0, 24.0},
        NeighbourCase{"nearer_upper", 21.0, 70.0},
        NeighbourCase{"tie_chooses_neither", 20.0, std::nullopt},
        NeighbourCase{"within_reach_after", 139.999, 70.0},
        NeighbourCase{"out_of_reach_after", 140.0, std::nullopt},
        NeighbourCase{"before_first_within_reach", -10.0, 24.0},
        // The missing lower neighbour stands at -99,999 µs and is nearer.
        NeighbourCase{"before_first_beside_missing", -60.0, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// The frame's lens position over a sweep of times, below zero included, where the
// missing neighbour's place (-99,999 us) matters. Each span of the 500 us grid is worked
// out by hand from the rule: the strictly nearer neighbour within 99,999 us, none on a
// tie.
TEST(LensAtTimestamp, LensPositionSweep) {
    // A span holds for grid times up to and including last_us, so a tie that occurs at a single
    // time gets a span of its own.
    struct Span {
        std::int64_t last_us;  // from the previous span's end
        std::optional<double> focal;
    };
    struct Sweep {
        std::map<std::int64_t, double> positions;
        std::vector<Span> spans;  // up to 200,000 us
    };
    // Example from the second sweep: at -125,000 the position at -150,000 is 25,000 away and the
    // missing neighbour 25,001, so 24 mm wins; one step later it is 25,500 against 24,501 and
    // nothing is chosen.
    const Sweep sweeps[] = {
        // One position before zero and one after: below -60,000 the missing neighbour is
        // as near or nearer; a tie at 50,000.
        {{{-20'000, 24.0}, {120'000, 70.0}},
         {{-60'000, std::nullopt}, {49'500, 24.0}, {50'000, std::nullopt}, {200'000, 70.0}}},
        // Both before zero: out of reach below -350,000, a tie at -200,000, and from
        // -124,500 the missing neighbour is nearer than -150,000.
        {{{-250'000, 70.0}, {-150'000, 24.0}},
         {{-350'000, std::nullopt},
          {-200'500, 70.0},
          {-200'000, std::nullopt},
          {-125'000, 24.0},
          {200'000, std::nullopt}}},
    };
    for (const Sweep& sweep : sweeps) {
        ParamsSnapshot s = zoom_snapshot();
        set_positions(s, sweep.positions);
        // The index only moves forward, so spans must be in ascending order and the last must
        // reach 200,000, or the loop would run past the list.
        std::size_t span = 0;
        // Stepping in whole microseconds keeps the ties exact: multiples of 500 µs become
        // multiples of half a millisecond, which a double holds without rounding.
        for (std::int64_t t_us = -400'000; t_us <= 200'000; t_us += 500) {
            while (t_us > sweep.spans[span].last_us) ++span;
            const double t_ms = static_cast<double>(t_us) / 1000.0;
            EXPECT_EQ(lens_at_timestamp(s, false, t_ms).focal_length, sweep.spans[span].focal) << t_us;
        }
    }
}

struct ZoomCase {
    const char* name;
    double focal_mm;
    double fx;
    std::optional<double> focal;
};

class FocalLengthInterpolation : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(FocalLengthInterpolation, InterpolatesTheTable) {
    ParamsSnapshot s = zoom_snapshot();
    set_positions(s, {{0, GetParam().focal_mm}});
    const FrameLensParams lens = lens_at_timestamp(s, false, 0.0);
    EXPECT_NEAR(lens.fx(), GetParam().fx, 1e-9);
    EXPECT_NEAR(lens.fy(), GetParam().fx, 1e-9);
    // Must stop the test on a mismatch, because the optional is dereferenced below.
    ASSERT_EQ(lens.focal_length.has_value(), GetParam().focal.has_value());
    if (GetParam().focal) {
        EXPECT_NEAR(*lens.focal_length, *GetParam().focal, 1e-9);
    }
}

// The weights are linear in focal length over the 46 mm between the entries. For 35 mm they are
// (70 - 35) / 46 and (35 - 24) / 46, giving fx of about 1239.1. Outside the table one weight turns
// negative: 93 mm gives -0.5 and 1.5, hence 2500.
INSTANTIATE_TEST_SUITE_P(
    Zoom, FocalLengthInterpolation,
    ::testing::Values(
        ZoomCase{"between", 35.0, 1000.0 * 35 / 46 + 2000.0 * 11 / 46, 35.0},
        ZoomCase{"below_extrapolates", 18.0, 1000.0 * 52 / 46 + 2000.0 * -6 / 46, 18.0},
        ZoomCase{"above_extrapolates", 93.0, 1000.0 * -0.5 + 2000.0 * 1.5, 93.0},
        ZoomCase{"exact_entry", 70.0, 2000.0, 70.0},
        ZoomCase{"exact_first_entry", 24.0, 1000.0, 24.0}),
    [](const auto& i) { return std::string(i.param.name); });

// One entry leaves nothing to interpolate between, so 35 mm falls back to the own fx of 1500,
// while 24 mm matches the entry exactly and still uses it.
TEST(LensAtTimestamp, SingleEntryTableKeepsTheOwnProfile) {
    ParamsSnapshot s = zoom_snapshot();
    s.lens.parsed_interpolations.erase(70'000'000);
    set_positions(s, {{0, 35.0}, {1000, 24.0}});
    EXPECT_EQ(lens_at_timestamp(s, false, 0.0).fx(), 1500.0);
    EXPECT_EQ(lens_at_timestamp(s, false, 1.0).fx(), 1000.0);
}

TEST(LensAtTimestamp, InterpolatesCoefficientsCropAndSize) {
    ParamsSnapshot s = zoom_snapshot();
    auto& table = s.lens.parsed_interpolations;
    s.lens.fisheye_params.distortion_coeffs = {0, 0};
    table.at(24'000'000).fisheye_params.distortion_coeffs = {0.1, 0.2};
    table.at(70'000'000).fisheye_params.distortion_coeffs = {0.3, 0.4};
    table.at(70'000'000).crop = 2.0;
    table.at(70'000'000).calib_dimension = {3840, 2160};
    set_positions(s, {{0, 47.0}});  // halfway
    const FrameLensParams lens = lens_at_timestamp(s, false, 0.0);
    EXPECT_NEAR(lens.k[0], 0.2, 1e-12);
    EXPECT_NEAR(lens.k[1], 0.3, 1e-12);
    // fx 1500, crop 1.5, calibrated at 2880 x 1620: 1500 / 1.5 · 1920 / 2880.
    EXPECT_NEAR(lens.fx(), 1500.0 / 1.5 * 1920 / 2880, 1e-9);
    // Both table matrices have cx 960, which scaled by 1920 / 2880 would give 640. The expected
    // 960 comes from half the interpolated calibration width, and the crop does not divide it.
    EXPECT_NEAR(lens.cx(), 2880.0 / 2 * 1920 / 2880, 1e-9);
}

TEST(LensAtTimestamp, CameraMatrixScaledToTheVideo) {
    ParamsSnapshot s;
    s.video_size = {1920, 1080};
    s.lens.calib_dimension = {3840, 2160};
    // Keeps the off-centre principal point of the matrix, which the checks below rely on.
    s.lens.asymmetrical = true;
    s.lens.input_horizontal_stretch = 1.5;
    s.lens.input_vertical_stretch = 0.005;  // at most 0.01: none
    s.lens.fisheye_params.camera_matrix = {{{2000, 1, 1900}, {2, 2100, 1000}, {3, 4, 5}}};
    s.lens.fisheye_params.distortion_coeffs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    s.lens.fisheye_params.radial_distortion_limit = 2.5;
    const FrameLensParams lens = lens_at_timestamp(s, false, 0.0);
    // The result is stored by columns, the profile's matrix by rows. The x factor is 1920 / 3840 ·
    // 1.5 = 0.75 and the y factor 1080 / 2160 = 0.5, as the vertical stretch is ignored. Only the
    // focal lengths and the principal point are scaled; the other entries pass through.
    EXPECT_EQ(lens.camera_matrix, (std::array<double, 9>{2000 * 0.75, 2, 3, 1, 2100 * 0.5, 4, 1900 * 0.75, 500, 5}));
    EXPECT_EQ(lens.k[11], 12.0);
    EXPECT_EQ(lens.r_limit, 2.5);
    EXPECT_EQ(lens.input_horizontal_stretch, 1.5);
    // An ignored stretch is reported as 1, not as the profile's value.
    EXPECT_EQ(lens.input_vertical_stretch, 1.0);
    // The flip mirrors an asymmetrical principal point in the calibration frame.
    EXPECT_EQ(lens_at_timestamp(s, true, 0.0).cy(), (2160.0 - 1000) * 0.5);
}

// The default focal length is 0.8 · 1920 = 1536 pixels with a centred principal point. It follows
// the video width even when a calibration size is set: starting from 960 would give 768 · 2 = 1536
// instead of the expected 3072.
TEST(LensAtTimestamp, WithoutCameraMatrix) {
    ParamsSnapshot s;
    s.video_size = {1920, 1080};
    const FrameLensParams plain = lens_at_timestamp(s, false, 0.0);
    EXPECT_EQ(plain.camera_matrix, (std::array<double, 9>{1536, 0, 0, 0, 1536, 0, 960, 540, 1}));
    s.lens.calib_dimension = {960, 540};  // then scaled by the video / calibration size
    EXPECT_EQ(lens_at_timestamp(s, false, 0.0).fx(), 1536.0 * 2);
}

TEST(LensAtTimestamp, DigitalZoom) {
    ParamsSnapshot s;
    s.video_size = {1920, 1080};
    // A zoom of 0 counts as no zoom. Otherwise it multiplies both focal lengths, 1536 · 1.5 =
    // 2304, and leaves the centre alone.
    for (auto [zoom, want] : {std::pair{std::optional<double>{}, 1536.0}, {0.0, 1536.0}, {1.5, 2304.0}}) {
        GyroFileData file;
        file.digital_zoom = zoom;
        set_file(s, file);
        const FrameLensParams lens = lens_at_timestamp(s, false, 0.0);
        EXPECT_EQ(lens.fx(), want);
        EXPECT_EQ(lens.fy(), want);
        EXPECT_EQ(lens.cx(), 960.0);
    }
}

// Three records at 0, 10 and 20 ms each take a different route: a focal length in pixels, one
// derived from sensor data, and a coefficient list too long to use.
TEST(LensAtTimestamp, PerFrameLensParams) {
    ParamsSnapshot s;
    s.video_size = {1920, 1080};
    s.lens.calib_dimension = {960, 540};
    s.lens.fisheye_params.camera_matrix = {{{500, 0, 480}, {0, 500, 270}, {0, 0, 1}}};
    s.distortion_model = stabilization::distortion_models::DistortionModel::Poly3;
    GyroFileData file;
    gyro_source::LensParams pixels;
    pixels.pixel_focal_length = 1234.0f;
    pixels.focal_length = 12.0f;
    file.lens_params[0] = pixels;
    gyro_source::LensParams sensor;
    sensor.focal_length = 8.0f;
    sensor.pixel_pitch = std::array<std::uint32_t, 2>{1, 2000};  // 0.002 mm
    sensor.capture_area_size = std::array<float, 2>{4000, 2000};
    sensor.distortion_coefficients = {0.1};
    file.lens_params[10'000] = sensor;
    gyro_source::LensParams too_many;
    too_many.distortion_coefficients = std::vector<double>(13, 0.5);
    file.lens_params[20'000] = too_many;
    set_file(s, file);

    const FrameLensParams a = lens_at_timestamp(s, false, 0.0);
    EXPECT_EQ(a.fx(), 1234.0);  // in video pixels: not rescaled
    EXPECT_EQ(a.cx(), 960.0);
    EXPECT_EQ(a.focal_length, 12.0);

    const FrameLensParams b = lens_at_timestamp(s, false, 10.0);
    // The focal length is divided by the height of the capture area, 2000 · 0.002 = 4 mm, and
    // multiplied by the video height: 8 / 4 · 1080 = 2160. The unequal pitches make a mix-up of
    // the axes visible.
    EXPECT_NEAR(b.fx(), 8.0 / (2000 * 0.002) * 1080, 1e-9);
    EXPECT_EQ(b.k[0], 0.1);
    // Coefficients from the frame bring their own radius limit, computed for the snapshot's model;
    // 0 stands for no limit.
    EXPECT_EQ(b.r_limit, stabilization::distortion_models::radial_distortion_limit(
                             stabilization::distortion_models::DistortionModel::Poly3, b.k)
                             .value_or(0.0));

    const FrameLensParams c = lens_at_timestamp(s, false, 20.0);
    EXPECT_EQ(c.fx(), 1000.0);  // the profile's, scaled by 2
    EXPECT_EQ(c.k[0], 0.0);

    // A profile with four or more coefficients ignores the per-frame data.
    s.lens.fisheye_params.distortion_coeffs = {0, 0, 0, 0};
    // The number of coefficients decides, not their values: four zeros are enough to return to 500
    // · 2 instead of the frame's 1234.
    EXPECT_EQ(lens_at_timestamp(s, false, 0.0).fx(), 1000.0);
}

}  // namespace
}  // namespace tarvelon_core
