// The OpenCL warp against the CPU warp on the same frames: every pixel type and kind,
// through a fisheye lens, with a global and a rolling shutter.

#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/tests/gpu_opencl/opencl_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace opencl_test;
using tarvelon_core::stabilization::cpu_undistort::warp_cpu;
using tarvelon_core::stabilization::distortion_models::DistortionModel;

// A roll of 0 per row stands for a global shutter and makes the test use a single matrix.
struct Shutter {
    const char* name;
    double per_row;  // roll per row, radians
};

// One run of the comparison. The members with defaults let most cases name only type, kind and
// shutter.
struct Case {
    PixelType type;
    InterpolationKind kind;
    Shutter shutter;
    BackgroundMode mode = BackgroundMode::SolidColor;
    const char* extra = "";  // a name for the settings below
    std::int32_t flags = 0;
    float r_limit = 0.0f;
};

// Gives the part of a test name that tells the modes apart; the default mode adds nothing.
std::string mode_name(BackgroundMode m) {
    switch (m) {
    case BackgroundMode::SolidColor: return "";
    case BackgroundMode::EdgeRepeat: return "_edge_repeat";
    case BackgroundMode::EdgeMirror: return "_edge_mirror";
    case BackgroundMode::MarginWithFeather: return "_margin_feather";
    }
    return "";
}

std::string type_name(PixelType t) {
    switch (t) {
    case PixelType::U8x4: return "U8x4";
    case PixelType::U16x4: return "U16x4";
    case PixelType::F16x4: return "F16x4";
    case PixelType::F32x4: return "F32x4";
    }
    return "?";
}

// Result of comparing two frames. worst and outside are measured against the tolerance, so 1 is
// the limit for worst whatever the pixel type.
struct Differences {
    double worst = 0.0;     // in units of the tolerance
    double outside = 0.0;   // share of pixels beyond the tolerance
    double mean_abs = 0.0;  // mean absolute difference per channel, full scale 1
};

template <class Px>
Differences compare(const Frame<Px>& a, const Frame<Px>& b, double tolerance) {
    Differences d;
    std::size_t beyond = 0;
    double sum = 0.0;
    for (std::int32_t y = 0; y < a.h; ++y) {
        for (std::int32_t x = 0; x < a.w; ++x) {
            const WorkingColor ca = a.color(x, y);
            const WorkingColor cb = b.color(x, y);
            // A pixel is judged by its worst channel, so it counts once in beyond even if all four
            // channels are off.
            double pixel_worst = 0.0;
            for (std::size_t k = 0; k < 4; ++k) {
                const double diff = std::fabs(double(ca[k]) - double(cb[k]));
                pixel_worst = std::max(pixel_worst, diff / tolerance);
                // Dividing by the type's largest value makes the mean comparable between pixel
                // types.
                sum += diff / Px::cpu_max_pixel_value;
            }
            d.worst = std::max(d.worst, pixel_worst);
            if (pixel_worst > 1.0) ++beyond;
        }
    }
    const double pixels = static_cast<double>(a.w) * a.h;
    d.outside = static_cast<double>(beyond) / pixels;
    d.mean_abs = sum / (4.0 * pixels);
    return d;
}

template <class Px>
void expect_agreement(const Case& c) {
    constexpr std::int32_t w = 160, h = 120;
    Frame<Px> in = test_picture<Px>(w, h);
    auto p = identity_params<Px>(w, h, w, h, c.kind);
    set_fisheye_lens(p, 100.0f, 80.0f, 60.0f);
    p.fov = 1.5f;  // zoomed out: the frame edges and the background show
    whole_safe_area(p);
    p.background_mode = static_cast<std::int32_t>(c.mode);
    p.flags = c.flags;
    p.plane_index = 1;
    p.r_limit = c.r_limit;
    p.background_margin = 0.1f;
    p.background_margin_feather = 0.05f;
    const bool rolling = c.shutter.per_row != 0.0;
    // A rolling shutter needs one matrix for each of the 120 rows, a global one just one.
    // matrix_count has to agree with the rows built below.
    const std::size_t count = rolling ? static_cast<std::size_t>(h) : 1;
    p.matrix_count = static_cast<std::int32_t>(count);
    const auto filter = tarvelon_core::stabilization::ewa_filter(c.kind);
    p.ewa_coeffs_p = filter.p;
    p.ewa_coeffs_q = filter.q;
    // The focal length is divided by the field of view, 100 / 1.5 or about 66.7, so the matrices
    // zoom out as p.fov says.
    const auto rows = rolling_rows(count, 100.0f / p.fov, 80.0f, 60.0f, 0.04, c.shutter.per_row);

    // Both outputs start with the same filler byte, not zero, so a pixel that only one of the
    // warps writes shows up as a difference.
    Frame<Px> cpu(w, h, 0, std::byte{0x5a});
    Frame<Px> gpu(w, h, 0, std::byte{0x5a});
    ASSERT_TRUE(warp_cpu(Px::type, buffers_of(in, cpu), p, DistortionModel::OpencvFisheye, std::nullopt, rows, {}, {}));
    const auto buffers = host_buffers(in, gpu);
    auto backend = make_backend(Px::type, p, buffers);
    ASSERT_TRUE(backend);
    const auto outcome = backend->undistort(buffers, stab_data(p, rows), {});
    ASSERT_TRUE(outcome.written) << outcome.error;

    const bool ewa = tarvelon_core::stabilization::is_ewa(c.kind);
    // The unit is one step for 8-bit pixels and 1/1024 of the full scale for the other types. The
    // EWA kinds are allowed twice that.
    const double unit = Px::type == PixelType::U8x4 ? 1.0 : Px::cpu_max_pixel_value / 1024.0;
    const double tolerance = unit * (ewa ? 2.0 : 1.0);
    // The corners see nothing of the input (the weights of a row need not sum to 1).
    for (std::size_t k = 0; k < 4 && c.mode == BackgroundMode::SolidColor && c.flags == 0; ++k) {
        // Checked only for a solid background without flags, since an edge mode or limited range
        // would change the expected value. The bound is one unit, for the EWA kinds too.
        EXPECT_NEAR(gpu.color(0, 0)[k], p.background[k] * p.max_pixel_value, unit) << k;
    }
    const Differences d = compare(cpu, gpu, tolerance);
    if (rolling) {
        // Of the 160 * 120 = 19,200 pixels at most 19 may exceed the tolerance, and the next check
        // holds even those to four times the tolerance.
        EXPECT_LE(d.outside, 0.001);
        EXPECT_LE(d.worst, 4.0);
    } else {
        // With a single matrix no pixel at all may exceed the tolerance.
        EXPECT_LE(d.worst, 1.0);
    }
    // The limit on single pixels would let a small shift of the whole picture pass. A mean of 1e-5
    // is about a hundredth of 1/1024, so it catches such a shift in float pixels.
    if (Px::type == PixelType::F32x4) {
        EXPECT_LE(d.mean_abs, ewa ? 2e-5 : 1e-5);
    }
}

class WarpAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(WarpAgreement, MatchesTheCpuWarp) {
    const Case& c = GetParam();
    // Turns the type known at run time into the template argument that the frames and parameters
    // are built with.
    switch (c.type) {
    case PixelType::U8x4: expect_agreement<PixelU8x4>(c); break;
    case PixelType::U16x4: expect_agreement<PixelU16x4>(c); break;
    case PixelType::F16x4: expect_agreement<PixelF16x4>(c); break;
    case PixelType::F32x4: expect_agreement<PixelF32x4>(c); break;
    }
}

std::vector<Case> cases() {
    std::vector<Case> all;
    // Every kind runs on every type with a global shutter; the rolling shutter is tried with three
    // kinds per type to keep the number of runs down.
    for (PixelType t : {PixelType::U8x4, PixelType::U16x4, PixelType::F16x4, PixelType::F32x4}) {
        for (InterpolationKind k : tarvelon_core::stabilization::kInterpolationKinds) {
            all.push_back({t, k, {"global", 0.0}});
        }
        // At 0.0015 radians per row the roll adds up to about 0.18 radians over the 120 rows.
        all.push_back({t, InterpolationKind::Bilinear, {"rolling", 0.0015}});
        all.push_back({t, InterpolationKind::Lanczos4, {"rolling", 0.0015}});
        all.push_back({t, InterpolationKind::Robidoux, {"rolling", 0.0015}});
    }
    // The other background modes run on one type and one kind only.
    for (BackgroundMode m : {BackgroundMode::EdgeRepeat, BackgroundMode::EdgeMirror, BackgroundMode::MarginWithFeather}) {
        all.push_back({PixelType::U16x4, InterpolationKind::Bicubic, {"rolling", 0.0015}, m});
    }
    // Limited range after the limit, also on the background; rays beyond the lens's
    // radius limit stay background under an edge mode.
    all.push_back({PixelType::U8x4, InterpolationKind::Lanczos4, {"global", 0.0}, BackgroundMode::SolidColor,
                   "_limited_range", tarvelon_core::stabilization::kFlagLimitedRange});
    all.push_back({PixelType::F16x4, InterpolationKind::Bilinear, {"rolling", 0.0015}, BackgroundMode::EdgeRepeat,
                   "_radius_limit", 0, 0.9f});
    return all;
}

// Names within a suite must be unique and made of letters, digits and underscores. The two special
// cases need their extra text: without it the limited-range case would share its name with the
// plain U8x4 Lanczos4 run.
INSTANTIATE_TEST_SUITE_P(Frames, WarpAgreement, ::testing::ValuesIn(cases()), [](const auto& i) {
    return type_name(i.param.type) + "_" + std::string(tarvelon_core::stabilization::name(i.param.kind)) + "_" +
           i.param.shutter.name + mode_name(i.param.mode) + i.param.extra;
});

}  // namespace
