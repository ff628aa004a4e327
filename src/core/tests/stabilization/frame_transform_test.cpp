/*
 * Runs small synthetic clips through frame_transform_rows, compute_row_transform and
 * compute_frame_fovs, and compares the results with values worked out by hand. Most tests take a
 * snapshot with a plain lens and no motion, change a few settings or install a file record, then
 * read the returned StabData. Since the matrices handed to the kernel are inverses, the rotation
 * tests invert a row again and strip the camera matrix to get back an angle. Track and lens data
 * are keyed in microseconds while frame times are passed in milliseconds, so the two must be kept
 * in step when a case is edited. Log lines are captured where a fallback is expected to warn or to
 * stay silent.
 */
#include "src/core/stabilization/frame_transform.h"

#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/lens_at_timestamp.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace tarvelon_core::stabilization {
namespace {

using gyro_source::GyroFileData;
using keyframes::Keyframe;
using keyframes::KeyframeType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Log target used to pick out the captured lines. It has to match the target the transform code
// logs under, or the checks on captured messages no longer look at that code's lines.
constexpr const char* kTarget = "tarvelon_core::stabilization::frame_transform";

// Focal length 1000 px with the principal point at the exact centre. Dividing by 2.0 keeps the
// half pixel for odd sizes. camera_matrix below builds the same values for the expectations, so
// change both together.
LensProfile plain_lens(std::uint64_t w, std::uint64_t h) {
    LensProfile p;
    p.calib_dimension = {w, h};
    p.fisheye_params.camera_matrix = {{{1000, 0, w / 2.0}, {0, 1000, h / 2.0}, {0, 0, 1}}};
    return p;
}

// Output size equals video size, which makes the width ratio 1, so a test that doesn't touch the
// sizes sees field of view values without an extra factor.
ParamsSnapshot snapshot(std::uint64_t w = 3840, std::uint64_t h = 2160) {
    ParamsSnapshot s;
    s.video_size = {w, h};
    s.output_size = {w, h};
    s.lens = plain_lens(w, h);
    s.fps = 30.0;
    return s;
}

// Installs a file record into the snapshot's track.
void set_file(ParamsSnapshot& s, GyroFileData data) {
    // Puts a newly made holder into the track instead of editing the current one, so the previous
    // record is replaced as a whole. Finish filling the data before the call: `data` is taken by
    // value, and later changes to the caller's copy don't reach the snapshot.
    auto shared = gyro_source::new_shared_file_data();
    shared->data = std::move(data);
    s.gyro->track.file_data = shared;
}

// The camera turning about its y axis at 90 degrees a second from t = 0.
void turning_camera(ParamsSnapshot& s) {
    // Keys are microseconds and duration_ms is milliseconds, so 1'000'000 and 1000.0 are the same
    // instant; 500 ms lies at 45 degrees. Smoothed orientations stay unset, which leaves a row's
    // angle relative to the orientation at the frame's own time.
    auto& track = s.gyro->track;
    track.duration_ms = 1000.0;
    track.quaternions[0] = Eigen::Quaterniond::Identity();
    track.quaternions[1'000'000] = Eigen::Quaterniond(Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitY()));
}

// Each row takes kRowTransformSize floats, of which the first nine are the 3x3 matrix in row-major
// order, the order in which Eigen's comma initializer fills. The slots after them hold the
// in-camera stabilization shifts.
Eigen::Matrix3d row_matrix(const StabData& d, std::size_t row) {
    Eigen::Matrix3d t;
    const float* e = d.matrices.data() + row * kRowTransformSize;
    t << e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8];
    return t;
}

// Turn about y of a row: M = K⁻¹ · T⁻¹, the same for both axis flips.
double row_angle(const StabData& d, std::size_t row, const Eigen::Matrix3d& k) {
    // The row holds T = (K · M)⁻¹, so its inverse is K · M, and multiplying by K⁻¹ leaves M. The
    // angle comes from two entries of the first column, so a common positive scale would not
    // change it. T must be invertible, and k must be the matrix the snapshot's lens was built
    // with.
    const Eigen::Matrix3d m = k.inverse() * row_matrix(d, row).inverse();
    return std::atan2(m(2, 0), m(0, 0));
}

// Expected K for plain_lens, in double precision so that rounding in the float rows is the main
// error the tolerances have to cover.
Eigen::Matrix3d camera_matrix(double w, double h) {
    Eigen::Matrix3d k;
    k << 1000, 0, w / 2, 0, 1000, h / 2, 0, 0, 1;
    return k;
}

// With no motion the row is plain K⁻¹: 1/1000 = 0.001 on the diagonal, −960/1000 = −0.96 and
// −540/1000 = −0.54 in the last column. Rounding to float near 0.96 costs up to about 3e-8, which
// fits under the 1e-7 tolerance.
TEST(FrameTransformRows, IdentityMotionGivesTheInverseCameraMatrix) {
    ParamsSnapshot s = snapshot(1920, 1080);
    const StabData d = frame_transform_rows(s, 0, 0.0);
    // The count and size checks are fatal because the loops below index the vector directly.
    ASSERT_EQ(d.kernel_params.matrix_count, 1);
    ASSERT_EQ(d.matrices.size(), kRowTransformSize);
    const Eigen::Matrix3d want = camera_matrix(1920, 1080).inverse();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.matrices[r * 3 + c], want(r, c), 1e-7) << r << "," << c;
    }
    // The shift slots must be exactly zero, not merely small, when the clip has no stabilization
    // data.
    for (std::size_t i = 9; i < kRowTransformSize; ++i) EXPECT_EQ(d.matrices[i], 0.0f);
    EXPECT_EQ(d.kernel_params.f, (std::array<float, 2>{1000, 1000}));
    EXPECT_EQ(d.kernel_params.c, (std::array<float, 2>{960, 540}));
    EXPECT_EQ(d.kernel_params.fov, 1.0f);
    EXPECT_EQ(d.kernel_params.distortion_model, 1);
    EXPECT_EQ(d.kernel_params.digital_lens, 1);
    EXPECT_EQ(d.kernel_params.width, 0);  // the render path's fields stay 0
    EXPECT_EQ(d.fov, 1.0);
    EXPECT_EQ(d.minimal_fov, 1.0);
    EXPECT_TRUE(d.mesh_data.empty());
}

TEST(FrameTransformRows, SkipRotationIgnoresTheMotion) {
    ParamsSnapshot s = snapshot(1920, 1080);
    turning_camera(s);
    s.skip_rotation = true;
    // The fixed video rotation has to be dropped along with the gyro motion, so the row is still
    // the bare K⁻¹.
    s.video_rotation = 30.0;
    const StabData d = frame_transform_rows(s, 0, 500.0);
    EXPECT_TRUE(row_matrix(d, 0).isApprox(camera_matrix(1920, 1080).inverse(), 1e-6));
}

// One readout setting with the expected number of transforms and the sign of the turn from the
// first to the last of them. On the 3840x2160 clip, vertical readouts give one transform per line
// (2160) and horizontal ones one per column (3840).
struct ReadoutCase {
    const char* name;
    ReadoutDirection direction;
    bool inverted;
    double readout_ms;
    std::size_t count;
    int time_sign;  // +1: later rows are exposed later; 0: one transform
};

class ReadoutDirections : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(ReadoutDirections, CountAndOrderOfRows) {
    const ReadoutCase& c = GetParam();
    ParamsSnapshot s = snapshot();
    turning_camera(s);
    s.frame_readout_direction = c.direction;
    s.framebuffer_inverted = c.inverted;
    s.frame_readout_time = c.readout_ms;
    // Frame 15 at 30 fps falls on 500 ms, so index and timestamp name the same frame, in the
    // middle of the turn.
    const StabData d = frame_transform_rows(s, 15, 500.0);
    ASSERT_EQ(d.kernel_params.matrix_count, static_cast<std::int32_t>(c.count));
    ASSERT_EQ(d.matrices.size(), c.count * kRowTransformSize);
    if (c.time_sign == 0) {
        // Although the camera stands at 45 degrees here, the result is 0: with one transform the
        // row is exposed at the frame's own time and its turn cancels out.
        EXPECT_NEAR(row_angle(d, 0, camera_matrix(3840, 2160)), 0.0, 1e-6);
        return;
    }
    // 90°/s over 20 ms of readout: the first and last rows are 1.8° apart, less one line.
    const double lines = static_cast<double>(c.count);
    // Taking the difference removes any angle common to all rows. For 2160 rows the expected size
    // is 0.0314159 · 2159/2160 ≈ 0.0314014 rad. One line is worth about 1.45e-5 rad there, more
    // than the 1e-5 tolerance, so being off by a line shows.
    const double spread = row_angle(d, c.count - 1, camera_matrix(3840, 2160)) - row_angle(d, 0, camera_matrix(3840, 2160));
    EXPECT_NEAR(spread, c.time_sign * std::numbers::pi / 2 * 0.020 * (lines - 1) / lines, 1e-5);
}

// The sign of the readout time is ignored, and zero or NaN means a single transform. An inverted
// framebuffer swaps the order for vertical readouts but not for horizontal ones, because it
// reverses rows and leaves columns alone. The names become test names, so they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadoutDirections,
    ::testing::Values(
        ReadoutCase{"top_to_bottom", ReadoutDirection::TopToBottom, false, 20.0, 2160, 1},
        ReadoutCase{"negative_time_keeps_direction", ReadoutDirection::TopToBottom, false, -20.0, 2160, 1},
        ReadoutCase{"bottom_to_top", ReadoutDirection::BottomToTop, false, 20.0, 2160, -1},
        ReadoutCase{"left_to_right", ReadoutDirection::LeftToRight, false, 20.0, 3840, 1},
        ReadoutCase{"right_to_left", ReadoutDirection::RightToLeft, false, 20.0, 3840, -1},
        ReadoutCase{"inverted_top_to_bottom", ReadoutDirection::TopToBottom, true, 20.0, 2160, -1},
        ReadoutCase{"inverted_bottom_to_top", ReadoutDirection::BottomToTop, true, 20.0, 2160, 1},
        ReadoutCase{"inverted_left_to_right", ReadoutDirection::LeftToRight, true, 20.0, 3840, 1},
        ReadoutCase{"inverted_right_to_left", ReadoutDirection::RightToLeft, true, 20.0, 3840, -1},
        ReadoutCase{"global_shutter", ReadoutDirection::TopToBottom, false, 0.0, 1, 0},
        ReadoutCase{"global_shutter_sideways", ReadoutDirection::LeftToRight, false, 0.0, 1, 0},
        ReadoutCase{"nan_readout_is_global", ReadoutDirection::TopToBottom, false,
                    std::numeric_limits<double>::quiet_NaN(), 1, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// The size is a claim taken from the snapshot, and 2^40 rows of floats would need terabytes. The
// code falls back to one transform for the frame and logs a single warning.
TEST(FrameTransformRows, ClaimedSizeBeyondAnySensorGetsOneMatrix) {
    support::LogCapture logs;
    ParamsSnapshot s = snapshot(1920, 1080);
    turning_camera(s);
    s.frame_readout_time = 20.0;
    s.video_size = {1920, std::uint64_t{1} << 40};
    const StabData d = frame_transform_rows(s, 0, 500.0);
    EXPECT_EQ(d.kernel_params.matrix_count, 1);
    EXPECT_EQ(d.matrices.size(), kRowTransformSize);
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn),
                ElementsAre("Video size 1920x1099511627776 is too large for per-row transforms; using one per frame"));

    // The limit is inclusive: a height of exactly kMaxRowTransforms still gets one transform per
    // row.
    s.video_size = {1920, kMaxRowTransforms};
    EXPECT_EQ(frame_transform_rows(s, 0, 500.0).kernel_params.matrix_count, static_cast<std::int32_t>(kMaxRowTransforms));
}

// A capture area covering 1080 of 2160 sensor lines halves the readout from 20 ms to 10 ms, so the
// rows span about 0.9 degrees instead of 1.8. The number of rows still follows the video height.
TEST(FrameTransformRows, CaptureAreaScalesTheReadout) {
    ParamsSnapshot s = snapshot();
    turning_camera(s);
    s.frame_readout_time = 20.0;
    GyroFileData file;
    gyro_source::LensParams half;
    half.capture_area_size = std::array<float, 2>{3840, 1080};
    half.sensor_size_px = std::array<std::uint32_t, 2>{3840, 2160};
    // The key is the frame's timestamp of 500 ms in microseconds.
    file.lens_params[500'000] = half;
    set_file(s, file);
    const StabData d = frame_transform_rows(s, 15, 500.0);
    const Eigen::Matrix3d k = camera_matrix(3840, 2160);
    const double spread = row_angle(d, 2159, k) - row_angle(d, 0, k);
    EXPECT_NEAR(spread, std::numbers::pi / 2 * 0.010 * 2159 / 2160, 1e-5);
}

// The frame index, not the timestamp, selects the offset. Frame 1 at 200 ms moves to 300 ms and
// reads 27 degrees; frame 2 lies past the end of the list, gets no offset and reads 18 degrees.
TEST(FrameTransformRows, PerFrameTimeOffsetShiftsTheFrameTime) {
    ParamsSnapshot s = snapshot(1920, 1080);
    turning_camera(s);
    // With S = O, a global-shutter row turns by Q = S(t')·conj(O(t'))·O(t') = O(t').
    s.gyro->track.smoothed_quaternions = s.gyro->track.quaternions;
    GyroFileData file;
    file.per_frame_time_offsets = {0.0, 100.0};
    set_file(s, file);
    const Eigen::Matrix3d k = camera_matrix(1920, 1080);
    EXPECT_NEAR(row_angle(frame_transform_rows(s, 1, 200.0), 0, k), std::numbers::pi / 2 * 0.3, 1e-6);
    EXPECT_NEAR(row_angle(frame_transform_rows(s, 2, 200.0), 0, k), std::numbers::pi / 2 * 0.2, 1e-6);
}

// The kernel's field of view and the one stored in StabData have separate expectations because the
// overview setting and the lens's optimal value change one of them without the other.
struct FovCase {
    const char* name;
    double fov;
    std::optional<double> fov_keyframe;
    std::array<std::uint64_t, 2> output;
    bool overview;
    std::optional<double> optimal_fov;
    std::vector<double> fovs;
    float kernel_fov;
    double stab_fov;
};

class FrameFov : public ::testing::TestWithParam<FovCase> {};

TEST_P(FrameFov, KernelAndStoredFieldOfView) {
    const FovCase& c = GetParam();
    ParamsSnapshot s = snapshot(1920, 1080);
    s.fov = c.fov;
    s.output_size = c.output;
    s.fov_overview = c.overview;
    s.lens.optimal_fov = c.optimal_fov;
    s.fovs = c.fovs;
    // A single keyframe at time 0 also has to hold for the later timestamp of 33 ms used below.
    if (c.fov_keyframe) s.keyframes.keyframes[KeyframeType::Fov][0] = Keyframe{0, *c.fov_keyframe, {}};
    // Frame 1 is asked for, so the second entry of `fovs` applies, and a list with one entry is
    // already too short.
    const StabData d = frame_transform_rows(s, 1, 33.0);
    EXPECT_FLOAT_EQ(d.kernel_params.fov, c.kernel_fov);
    EXPECT_DOUBLE_EQ(d.fov, c.stab_fov);
}

// The lower limit of 0.001 is applied before the ratio of widths: −2 becomes 0.001, and 1920/960
// doubles it to 0.002. An output width of 0 counts as 1 pixel, giving a ratio of 1920. An optimal
// value of 0.8 divides the stored result when zoom values exist (2 / 0.8 = 2.5) and otherwise
// multiplies the kernel's (1 · 0.8).
INSTANTIATE_TEST_SUITE_P(
    Fov, FrameFov,
    ::testing::Values(
        FovCase{"plain", 1.0, {}, {1920, 1080}, false, {}, {}, 1.0f, 1.0},
        FovCase{"ratio_of_widths", 1.0, {}, {960, 540}, false, {}, {}, 2.0f, 2.0},
        FovCase{"zero_output_is_one_pixel", 1.0, {}, {0, 0}, false, {}, {}, 1920.0f, 1920.0},
        FovCase{"keyframe_wins", 1.0, 1.5, {1920, 1080}, false, {}, {}, 1.5f, 1.5},
        FovCase{"zero_keyframe_floors", 1.0, 0.0, {1920, 1080}, false, {}, {}, 0.001f, 0.001},
        FovCase{"negative_fov_floors", -2.0, {}, {960, 1080}, false, {}, {}, 0.002f, 0.002},
        FovCase{"zoom_entry_of_the_frame", 1.0, {}, {1920, 1080}, false, {}, {9.0, 1.25}, 1.25f, 1.25},
        FovCase{"past_zoom_list_reads_one", 1.0, {}, {1920, 1080}, false, {}, {9.0}, 1.0f, 1.0},
        FovCase{"overview_only_in_kernel", 1.0, {}, {1920, 1080}, true, {}, {2.0, 2.0}, 4.0f, 2.0},
        FovCase{"optimal_fov_with_zoom_divides_stored", 1.0, {}, {1920, 1080}, false, 0.8, {2.0, 2.0}, 2.0f, 2.5},
        FovCase{"optimal_fov_without_zoom_multiplies_kernel", 1.0, {}, {1920, 1080}, false, 0.8, {}, 0.8f, 1.0}),
    [](const auto& i) { return std::string(i.param.name); });

// Gives each setting a distinct value so that a swapped field shows up. The centre offsets come
// out as 0.1 · 1920 / 2 = 96 and −0.2 · 1080 / 2 = −108; the second is negated because the
// framebuffer is inverted.
TEST(FrameTransformRows, KernelParamsFromKeyframesAndSettings) {
    ParamsSnapshot s = snapshot(1920, 1080);
    s.output_size = {960, 540};  // ratio 2
    s.background_mode = 3;
    s.lens_correction_amount = 0.25;
    s.background_margin = 0.1;
    s.light_refraction_coefficient = 1.33;
    s.adaptive_zoom_center_offset = {0.1, 0.2};
    s.framebuffer_inverted = true;
    // Five values for four kernel slots: the fifth is dropped rather than written past the array.
    s.digital_lens_params = std::vector<double>{1, 2, 3, 4, 5};
    s.lens.fisheye_params.distortion_coeffs = {0.5, 0.25};
    s.keyframes.keyframes[KeyframeType::BackgroundFeather][0] = Keyframe{0, 0.05, {}};
    const StabData d = frame_transform_rows(s, 0, 0.0);
    const KernelParams& k = d.kernel_params;
    EXPECT_EQ(k.background_mode, 3);
    EXPECT_FLOAT_EQ(k.lens_correction_amount, 0.25f);
    EXPECT_FLOAT_EQ(k.background_margin, 0.1f);
    EXPECT_FLOAT_EQ(k.background_margin_feather, 0.05f);
    EXPECT_FLOAT_EQ(k.light_refraction_coefficient, 1.33f);
    EXPECT_FLOAT_EQ(k.translation2d[0], 0.1f * 1920 / 2);
    EXPECT_FLOAT_EQ(k.translation2d[1], -0.2f * 1080 / 2);  // bottom-up rows
    EXPECT_EQ(k.digital_lens_params, (std::array<float, 4>{1, 2, 3, 4}));
    // Two coefficients are supplied, and the slot after them must read 0.
    EXPECT_EQ(k.k[0], 0.5f);
    EXPECT_EQ(k.k[1], 0.25f);
    EXPECT_EQ(k.k[2], 0.0f);
    EXPECT_FLOAT_EQ(k.input_horizontal_stretch, 1.0f);
    EXPECT_FLOAT_EQ(k.input_vertical_stretch, 1.0f);
}

// A curve with the same value at both ends, so the result doesn't depend on which sensor line is
// sampled, as long as it lies between 0 and 5000. For the sensor shift curve, z is a roll in
// thousandths of a degree: 3000 becomes 3 degrees.
gyro_source::CatmullRom constant_curve(double x, double y, double z) {
    return {{{0.0, {x, y, z}}, {5000.0, {x, y, z}}}};
}

// A shift is the curve value times video size over crop size, divided by the pixel pitch of that
// axis. For x the factor is 1920/960/1 = 2, so 1 gives 2 and −1 gives −2; for y it is 1080/540/2 =
// 1, so 2 and 0.5 come through unchanged. The roll takes no such factor.
TEST(FrameTransformRows, InCameraStabilizationShifts) {
    ParamsSnapshot s = snapshot(1920, 1080);
    s.frame_readout_time = 10.0;
    GyroFileData file;
    gyro_source::CameraStabData stab;
    stab.sensor_size = {3840, 2160};
    stab.crop_area = {0, 100, 960, 540};  // half the video size: shifts double
    stab.pixel_pitch = {1, 2};
    stab.offset = 10;
    stab.ibis_spline = constant_curve(1.0, 2.0, 3000.0);
    stab.ois_spline = constant_curve(-1.0, 0.5, 0.0);
    file.camera_stab_data = {stab};
    set_file(s, file);

    const StabData d = frame_transform_rows(s, 0, 0.0);
    ASSERT_EQ(d.kernel_params.matrix_count, 1080);
    // Reads the last row, which shows that the shifts are filled in down to the end of the frame.
    const float* last = d.matrices.data() + 1079 * kRowTransformSize;
    EXPECT_FLOAT_EQ(last[kRowIbisShiftX], 2.0f);
    EXPECT_FLOAT_EQ(last[kRowIbisShiftY], 2.0f);  // 2 · 1080 / 540 / 2
    EXPECT_FLOAT_EQ(last[kRowIbisRoll], static_cast<float>(3.0 * std::numbers::pi / 180.0));
    EXPECT_FLOAT_EQ(last[kRowOisShiftX], -2.0f);
    EXPECT_FLOAT_EQ(last[kRowOisShiftY], 0.5f);

    // Frames without data and the frames of a skipped rotation without readout have none.
    const StabData other = frame_transform_rows(s, 1, 33.0);
    EXPECT_EQ(other.matrices[kRowIbisShiftX], 0.0f);
    // Skipping the rotation does not by itself remove the shifts; they go once the readout time is
    // 0 as well.
    s.skip_rotation = true;
    EXPECT_FLOAT_EQ(frame_transform_rows(s, 0, 0.0).matrices[kRowIbisShiftX], 2.0f);
    s.frame_readout_time = 0.0;
    EXPECT_EQ(frame_transform_rows(s, 0, 0.0).matrices[kRowIbisShiftX], 0.0f);
}

TEST(FrameTransformRows, InvertedFramebufferMirrorsTheSensorLine) {
    ParamsSnapshot s = snapshot(1920, 1080);
    s.frame_readout_time = 10.0;
    s.framebuffer_inverted = true;
    GyroFileData file;
    gyro_source::CameraStabData stab;
    stab.sensor_size = {1920, 1080};
    stab.crop_area = {0, 0, 1920, 1080};
    stab.pixel_pitch = {1, 1};
    // The shift grows with the sensor line: x = line.
    stab.ibis_spline = {{{0.0, {0, 0, 1000}}, {2000.0, {2000, 0, 1000}}}};
    file.camera_stab_data = {stab};
    set_file(s, file);
    const StabData d = frame_transform_rows(s, 0, 0.0);
    EXPECT_NEAR(d.matrices[kRowIbisShiftX], 1080.0f, 1e-3);  // row 0 is sensor line 1080
    EXPECT_NEAR(d.matrices[100 * kRowTransformSize + kRowIbisShiftX], 980.0f, 1e-3);
    // Mirroring the rows also reverses the sense of rotation, so a curve value of 1000, one
    // degree, arrives negated.
    EXPECT_FLOAT_EQ(d.matrices[kRowIbisRoll], static_cast<float>(-std::numbers::pi / 180.0));
}

// Crop sizes and pixel pitches of 0 or NaN come from files and projects: their shifts
// count as none instead of reaching the warp as NaN or infinity.
TEST(FrameTransformRows, UnusableStabScalesGiveNoShift) {
    struct Case {
        const char* name;
        std::array<float, 4> crop;
        std::array<std::uint32_t, 2> pitch;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case would break the scale in its own way: a division by a zero crop, a division by a
    // zero pitch, or a NaN carried through from the crop.
    for (const Case& c : {Case{"zero crop", {0, 0, 0, 0}, {1, 1}}, Case{"zero pitch", {0, 0, 960, 540}, {0, 0}},
                          Case{"nan crop", {0, 0, nan, nan}, {1, 1}}}) {
        ParamsSnapshot s = snapshot(1920, 1080);
        s.frame_readout_time = 10.0;
        GyroFileData file;
        gyro_source::CameraStabData stab;
        stab.sensor_size = {3840, 2160};
        stab.crop_area = c.crop;
        stab.pixel_pitch = c.pitch;
        stab.ibis_spline = constant_curve(1.0, 2.0, 3000.0);
        // The y value of 0 matters: zero times an infinite scale is NaN, whereas the nonzero
        // values would turn into infinity.
        stab.ois_spline = constant_curve(-1.0, 0.0, 0.0);
        file.camera_stab_data = {stab};
        set_file(s, file);
        const StabData d = frame_transform_rows(s, 0, 0.0);
        // Samples every hundredth row to keep the number of checks small. The exact comparison
        // also rejects NaN, which is unequal to everything.
        for (std::size_t row = 0; row < static_cast<std::size_t>(d.kernel_params.matrix_count); row += 100) {
            const float* m = d.matrices.data() + row * kRowTransformSize;
            for (std::size_t k : {kRowIbisShiftX, kRowIbisShiftY, kRowOisShiftX, kRowOisShiftY}) {
                EXPECT_EQ(m[k], 0.0f) << c.name << " row " << row << " slot " << k;
            }
        }
    }
}

// The two meshes begin with the same leading values and differ in length, 29 against 20. The good
// one must come back unchanged, and the short one is dropped whole instead of being cut or padded.
TEST(FrameTransformRows, MeshValuesAreCopiedOrDroppedWithAWarning) {
    ParamsSnapshot s = snapshot(1920, 1080);
    GyroFileData file;
    std::vector<float> good(29, 0.0f);
    good[0] = 9;
    good[9] = 8;
    std::vector<float> bad(20, 0.0f);
    bad[0] = 9;
    bad[9] = 8;  // its band rates would run past the end
    file.mesh_correction = {{{}, good}, {{}, bad}};
    set_file(s, file);

    support::LogCapture logs;
    EXPECT_EQ(frame_transform_rows(s, 0, 0.0).mesh_data, good);
    EXPECT_TRUE(frame_transform_rows(s, 1, 33.0).mesh_data.empty());
    // Frame 2 has no mesh entry. That is an ordinary case and adds no warning, so the one line
    // expected below belongs to frame 1.
    EXPECT_TRUE(frame_transform_rows(s, 2, 66.0).mesh_data.empty());
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn),
                ElementsAre("Ignoring the lens mesh of frame 1: 20 values do not fit the mesh block"));
}

// The list is read by frame index, and a frame past its end gets 1.0.
TEST(FrameTransformRows, MinimalFovOfTheFrame) {
    ParamsSnapshot s = snapshot(1920, 1080);
    s.minimal_fovs = {0.5, 0.75};
    EXPECT_EQ(frame_transform_rows(s, 1, 33.0).minimal_fov, 0.75);
    EXPECT_EQ(frame_transform_rows(s, 2, 66.0).minimal_fov, 1.0);
}

// Stores the address of the track, not a copy, so pass a named track that outlives the returned
// inputs.
FrameRowInputs row_inputs(const gyro_source::GyroTrack& track, const Eigen::Matrix3d& k) {
    FrameRowInputs in;
    in.track = &track;
    in.camera_matrix = k;
    return in;
}

// A zero third diagonal entry makes the product singular. The pseudo-inverse inverts the nonzero
// entries and keeps the zero, so diag(2, 4, 0) gives diag(0.5, 0.25, 0). This counts as a normal
// result, hence no log line.
TEST(ComputeRowTransform, RankDeficientProductUsesThePseudoInverse) {
    gyro_source::GyroTrack track;
    Eigen::Matrix3d k = Eigen::Matrix3d::Zero();
    k(0, 0) = 2.0;
    k(1, 1) = 4.0;  // no motion: M = D · I · D = I, P = diag(2, 4, 0)
    support::LogCapture logs;
    const RowTransform row = compute_row_transform(row_inputs(track, k), 0);
    EXPECT_THAT(std::vector<float>(row.begin(), row.begin() + 9),
                ElementsAre(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0));
    EXPECT_TRUE(logs.texts(kTarget).empty());
}

// An all-zero and an all-NaN camera matrix both end in a row of zeros, shift slots included, so no
// NaN is passed on.
TEST(ComputeRowTransform, NoPseudoInverseGivesZerosAndOneErrorLine) {
    gyro_source::GyroTrack track;
    for (const Eigen::Matrix3d& k :
         {Eigen::Matrix3d(Eigen::Matrix3d::Zero()),
          Eigen::Matrix3d(Eigen::Matrix3d::Constant(std::numeric_limits<double>::quiet_NaN()))}) {
        // A fresh capture for each matrix, so each of them has to produce its own single error
        // line.
        support::LogCapture logs;
        const RowTransform row = compute_row_transform(row_inputs(track, k), 0);
        for (float v : row) EXPECT_EQ(v, 0.0f);
        const auto errors = logs.texts(kTarget, support::LogLevel::Error);
        // Fatal on a mismatch, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], HasSubstr("Failed to multiply matrices: [["));
    }
}

// The angle is measured across the frame diagonal with the vertical focal length: 2 · atan(5000 /
// (2 · 2500)) = 90 degrees. The horizontal focal length stays at 1000, which would give about 136
// degrees, so using the wrong one is noticed. A hundred frames still share one entry when the lens
// doesn't change.
TEST(ComputeFrameFovs, OneEntryWithoutPerFrameLensData) {
    ParamsSnapshot s = snapshot(3000, 4000);
    s.lens = plain_lens(3000, 4000);
    s.lens.fisheye_params.camera_matrix[1][1] = 2500;  // fy: the diagonal is 5000
    s.frame_count = 100;
    compute_frame_fovs(s);
    ASSERT_EQ(s.lens_fovs.size(), 1u);
    EXPECT_NEAR(s.lens_fovs[0], 90.0, 1e-12);
}

TEST(ComputeFrameFovs, OneEntryPerFrameWithPerFrameLensData) {
    ParamsSnapshot s = snapshot(1920, 1080);
    s.lens.fisheye_params.camera_matrix = {};  // per-frame data decides
    s.frame_count = 3;
    // At 10 fps the frames fall on 0, 100 and 200 ms, exactly the microsecond keys used for the
    // lens entries below.
    s.fps = 10.0;
    GyroFileData file;
    for (std::int64_t i = 0; i < 3; ++i) {
        gyro_source::LensParams p;
        // 1000, 1100 and 1200 are exact in float, so the narrowing doesn't eat into the 1e-9
        // tolerance.
        p.pixel_focal_length = static_cast<float>(1000 + 100 * i);
        file.lens_params[i * 100'000] = p;
    }
    set_file(s, file);
    compute_frame_fovs(s);
    ASSERT_EQ(s.lens_fovs.size(), 3u);
    // The diagonal is about 2202.9 px, so the angle falls from about 95.5 degrees at frame 0 to
    // about 85.1 at frame 2 as the focal length grows.
    const double d = std::sqrt(1920.0 * 1920 + 1080.0 * 1080);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(s.lens_fovs[i], 2 * std::atan(d / (2 * (1000.0 + 100 * i))) * 180 / std::numbers::pi, 1e-9);
    }
}

}  // namespace
}  // namespace tarvelon_core::stabilization
