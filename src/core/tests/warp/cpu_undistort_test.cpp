#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/tests/warp/warp_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

namespace {

using namespace warp_test;
using cpu_undistort::WarpError;
using cpu_undistort::warp_cpu;
using distortion_models::DistortionModel;

constexpr std::string_view kTarget = "tarvelon_core::stabilization::cpu_undistort";

template <class Px>
support::Expected<void, WarpError> warp(const Frame<Px>& in, Frame<Px>& out, const KernelParams& p,
                                        std::span<const float> matrices, std::span<const float> mesh = {},
                                        DistortionModel model = DistortionModel::OpencvFisheye) {
    return warp_cpu(Px::type, buffers_of(in, out), p, model, std::nullopt, matrices, {}, mesh);
}

// A mesh list that sends a frame down the per-pixel mapping without changing any
// position: a focal-plane index whose bands lie past the end of the list.
const std::vector<float> kInertMesh = {0.5f, 0, 0, 0, 0, 0, 0, 0, 0};

// The test lens: an opencv_fisheye of focal length 40 centred in a 64 x 48 frame, one
// matrix per row, and a background of distinct channels.
void set_fisheye_lens(KernelParams& p, std::int32_t h) {
    p.f = {40.0f, 40.0f};
    p.c = {32.0f, 24.0f};
    p.k = {0.05f, 0.01f, -0.002f, 0.0005f};
    p.matrix_count = h;
    p.background = {0.25f, 0.5f, 0.75f, 1.0f};
}

// A value per channel that every type stores exactly.
template <class Px>
WorkingColor pattern(std::int32_t x, std::int32_t y) {
    const float scale = Px::cpu_max_pixel_value == 1.0f ? 1.0f / 256.0f : 1.0f;
    const auto v = [&](int k) { return static_cast<float>((x * 37 + y * 11 + k * 71) % 256) * scale; };
    return {v(0), v(1), v(2), v(3)};
}

template <class Px>
Frame<Px> patterned(std::int32_t w, std::int32_t h) {
    Frame<Px> f(w, h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) f.set(x, y, pattern<Px>(x, y));
    return f;
}

template <class Px>
class Warp : public ::testing::Test {};
using AllPixels = ::testing::Types<PixelU8x4, PixelU16x4, PixelF16x4, PixelF32x4>;
TYPED_TEST_SUITE(Warp, AllPixels);

TYPED_TEST(Warp, IdentityReproducesTheInputForEverySeparableKind) {
    using Px = TypeParam;
    const Frame<Px> in = patterned<Px>(37, 19);
    const auto rows = identity_rows();
    for (const auto kind : {InterpolationKind::Bilinear, InterpolationKind::Bicubic, InterpolationKind::Lanczos4}) {
        for (const bool per_pixel : {false, true}) {
            Frame<Px> out(37, 19);
            ASSERT_TRUE(warp(in, out, identity_params<Px>(37, 19, 37, 19, kind), rows,
                             per_pixel ? std::span<const float>(kInertMesh) : std::span<const float>{}));
            EXPECT_EQ(out.bytes, in.bytes) << name(kind) << (per_pixel ? " per pixel" : " vector");
        }
    }
}

TYPED_TEST(Warp, SlotsOutsideTheOutputRectangleKeepTheirBytes) {
    using Px = TypeParam;
    const Frame<Px> in = patterned<Px>(8, 6);
    Frame<Px> out(12, 9, 0, std::byte{0xab});
    auto p = identity_params<Px>(8, 6, 8, 6);
    p.output_rect = {2, 1, 8, 6};
    p.output_stride = static_cast<std::int32_t>(out.stride);
    ASSERT_TRUE(warp(in, out, p, identity_rows()));
    for (std::int32_t y = 0; y < 9; ++y) {
        for (std::int32_t x = 0; x < 12; ++x) {
            const bool inside = x >= 2 && x < 10 && y >= 1 && y < 7;
            if (inside) {
                EXPECT_EQ(out.at(x, y), in.at(x - 2, y - 1)) << x << "," << y;
            } else {
                Px untouched;
                std::memset(&untouched.channels, 0xab, sizeof untouched.channels);
                EXPECT_EQ(out.at(x, y), untouched) << x << "," << y;
            }
        }
    }
    // A rectangle without width covers nothing.
    Frame<Px> none(12, 9, 0, std::byte{0xab});
    p.output_rect = {2, 1, 0, 6};
    ASSERT_TRUE(warp(in, none, p, identity_rows()));
    EXPECT_EQ(none.bytes, std::vector<std::byte>(none.bytes.size(), std::byte{0xab}));
}

TYPED_TEST(Warp, FillBackgroundStoresTheBackgroundPixelEvenInLimitedRange) {
    using Px = TypeParam;
    const Frame<Px> in = patterned<Px>(5, 4);
    Frame<Px> out(5, 4);
    auto p = identity_params<Px>(5, 4, 5, 4);
    p.background = {0.5f, 1.2f, -1.0f, 1.0f};
    p.flags = kFlagFillBackground | kFlagLimitedRange;
    ASSERT_TRUE(warp(in, out, p, identity_rows()));
    const float m = Px::cpu_max_pixel_value;
    const Px want = Px::from_working({0.5f * m, 1.2f * m, -1.0f * m, 1.0f * m});
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 5; ++x) EXPECT_EQ(out.at(x, y), want);
    if constexpr (std::is_same_v<Px, PixelU8x4>) {
        EXPECT_EQ(want, (PixelU8x4{{127, 255, 0, 255}}));
    }
}

TYPED_TEST(Warp, PixelsWithoutASourcePositionTakeTheBackground) {
    using Px = TypeParam;
    const Frame<Px> in = patterned<Px>(6, 4);
    Frame<Px> out(6, 4, 0, std::byte{0x11});
    auto p = identity_params<Px>(6, 4, 6, 4);
    p.background = {0.0f, 0.0f, 0.0f, 1.0f};
    auto rows = identity_rows();
    rows[8] = -1.0f;  // W < 0: every ray points behind the camera
    ASSERT_TRUE(warp(in, out, p, rows));
    const float m = Px::cpu_max_pixel_value;
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 6; ++x) EXPECT_EQ(out.color(x, y), (WorkingColor{0, 0, 0, m}));
}

// A position that is not a number (a lens inversion that diverged) is no position, on
// the vector path and on the per-pixel one (which the inert mesh selects), as the GPU
// programs' validity test has it: not the colour of the frame's corner.
TYPED_TEST(Warp, PositionsThatAreNotANumberTakeTheBackground) {
    using Px = TypeParam;
    const Frame<Px> in = patterned<Px>(6, 4);
    for (const auto& mesh : {std::vector<float>{}, kInertMesh}) {
        Frame<Px> out(6, 4, 0, std::byte{0x11});
        auto p = identity_params<Px>(6, 4, 6, 4);
        p.background = {0.0f, 0.0f, 0.0f, 1.0f};
        auto rows = identity_rows();
        rows[2] = std::numeric_limits<float>::quiet_NaN();  // x of every ray
        ASSERT_TRUE(warp(in, out, p, rows, mesh));
        const float m = Px::cpu_max_pixel_value;
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 6; ++x)
                EXPECT_EQ(out.color(x, y), (WorkingColor{0, 0, 0, m})) << x << "," << y << " mesh " << mesh.size();
    }
}

TEST(WarpRadiusLimit, OnlyAPositiveLimitCutsTheImage) {
    using Px = PixelU8x4;
    const Frame<Px> in = patterned<Px>(6, 4);
    for (float limit : {-2.0f, 2.0f}) {
        Frame<Px> out(6, 4, 0, std::byte{0x11});
        auto p = identity_params<Px>(6, 4, 6, 4);  // f = 1, c = 0: the radius is the pixel's distance
        p.background = {0.0f, 0.0f, 0.0f, 255.0f};
        p.r_limit = limit;
        ASSERT_TRUE(warp(in, out, p, identity_rows()));
        EXPECT_EQ(out.color(1, 1), in.color(1, 1)) << limit;
        if (limit > 0) {
            EXPECT_EQ(out.color(5, 3), (WorkingColor{0, 0, 0, 255})) << limit;
        } else {
            EXPECT_EQ(out.color(5, 3), in.color(5, 3)) << limit;
        }
    }
}

TEST(WarpLimitedRange, RemapsToVideoLevels) {
    struct Case {
        std::int32_t plane;
        float in;
        std::uint8_t want;
    };
    for (const Case c : {Case{0, 0.0f, 16}, Case{0, 255.0f, 235}, Case{1, 255.0f, 240}, Case{1, 0.0f, 16}}) {
        Frame<PixelU8x4> in(4, 4);
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 4; ++x) in.set(x, y, {c.in, c.in, c.in, c.in});
        Frame<PixelU8x4> out(4, 4);
        auto p = identity_params<PixelU8x4>(4, 4, 4, 4);
        p.flags = kFlagLimitedRange;
        p.plane_index = c.plane;
        ASSERT_TRUE(warp(in, out, p, identity_rows()));
        EXPECT_EQ(out.at(1, 2), (PixelU8x4{{c.want, c.want, c.want, c.want}})) << "plane " << c.plane << " " << c.in;
    }
}

// The input holds its own coordinates (red = x, green = y), so that a bilinear sample
// reads back the source position to within the 1/32-pixel phase.
Frame<PixelF32x4> coordinate_frame(std::int32_t w, std::int32_t h) {
    Frame<PixelF32x4> f(w, h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) f.set(x, y, {float(x), float(y), 0.0f, 1.0f});
    return f;
}

// Row transforms of a camera rolled by `roll0` at the top row and a little more per row
// (a rolling shutter), through a lens of focal length f and centre c: R(row) · K⁻¹.
std::vector<float> rolling_rows(std::size_t count, float f, float cx, float cy, double roll0, double per_row) {
    std::vector<float> m(count * kRowTransformSize, 0.0f);
    for (std::size_t r = 0; r < count; ++r) {
        const double a = roll0 + per_row * static_cast<double>(r);
        const double ca = std::cos(a), sa = std::sin(a);
        float* e = m.data() + r * kRowTransformSize;
        // [ca -sa 0; sa ca 0; 0 0 1] · [1/f 0 -cx/f; 0 1/f -cy/f; 0 0 1]
        e[0] = float(ca / f), e[1] = float(-sa / f), e[2] = float((-ca * cx + sa * cy) / f);
        e[3] = float(sa / f), e[4] = float(ca / f), e[5] = float((-sa * cx - ca * cy) / f);
        e[8] = 1.0f;
    }
    return m;
}

struct MappingCase {
    const char* name;
    BackgroundMode mode;
    float rotation;
    bool per_pixel;
};

class WarpMatchesPointMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(WarpMatchesPointMapping, AtSampledPixels) {
    const MappingCase& c = GetParam();
    constexpr std::int32_t w = 64, h = 48;
    const Frame<PixelF32x4> in = coordinate_frame(w, h);
    const bool turned = c.rotation != 0.0f;
    const std::int32_t ow = turned ? h : w, oh = turned ? w : h;
    Frame<PixelF32x4> out(ow, oh);
    auto p = identity_params<PixelF32x4>(w, h, ow, oh);
    set_fisheye_lens(p, h);
    p.background_mode = static_cast<std::int32_t>(c.mode);
    p.input_rotation = c.rotation;
    const auto rows = rolling_rows(h, 40.0f, 32.0f, 24.0f, 0.05, 0.002);
    const std::vector<float> mesh = c.per_pixel ? kInertMesh : std::vector<float>{};
    ASSERT_TRUE(warp(in, out, p, rows, mesh));

    const std::vector<double> wide(mesh.begin(), mesh.end());
    int checked = 0;
    for (std::int32_t y = 0; y < oh; ++y) {
        for (std::int32_t x = 0; x < ow; ++x) {
            const auto s = undistort_pixel({float(x), float(y)}, p, rows, DistortionModel::OpencvFisheye,
                                           p.r_limit * p.r_limit, output_center(p), output_focal_length(p),
                                           std::nullopt, wide);
            const WorkingColor got = out.color(x, y);
            if (!s) {
                EXPECT_EQ(got, p.background) << x << "," << y;
                continue;
            }
            if (s->x < 1.0f || s->y < 1.0f || s->x > float(w - 2) || s->y > float(h - 2)) continue;
            EXPECT_NEAR(got[0], s->x, 0.02) << x << "," << y;
            EXPECT_NEAR(got[1], s->y, 0.02) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, ow * oh / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Warp, WarpMatchesPointMapping,
    ::testing::Values(MappingCase{"solid", BackgroundMode::SolidColor, 0.0f, false},
                      MappingCase{"solid_per_pixel", BackgroundMode::SolidColor, 0.0f, true},
                      MappingCase{"edge_repeat", BackgroundMode::EdgeRepeat, 0.0f, false},
                      MappingCase{"edge_mirror", BackgroundMode::EdgeMirror, 0.0f, false},
                      MappingCase{"edge_mirror_per_pixel", BackgroundMode::EdgeMirror, 0.0f, true},
                      MappingCase{"input_rotation_90", BackgroundMode::SolidColor, 90.0f, false},
                      MappingCase{"input_rotation_90_per_pixel", BackgroundMode::SolidColor, 90.0f, true}),
    [](const auto& i) { return std::string(i.param.name); });

// The vector positions and the integer bilinear sampler of 8- and 16-bit frames against
// the per-pixel mapping and the float sampler, through a fisheye lens and a rolling
// shutter: on a smooth ramp a position that rounds to the neighbouring 1/32 phase moves
// the value by at most a unit or so of the ramp's slope.
template <class Px>
void expect_fast_bilinear_near_reference(float scale, int tolerance) {
    constexpr std::int32_t w = 64, h = 48;
    Frame<Px> in(w, h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const float g = static_cast<float>(2 * x + 2 * y) * scale;
            in.set(x, y, {g, static_cast<float>(w - 1 - x) * 3.0f * scale, static_cast<float>(y) * 5.0f * scale, g});
        }
    auto p = identity_params<Px>(w, h, w, h);
    set_fisheye_lens(p, h);
    const auto rows = rolling_rows(h, 40.0f, 32.0f, 24.0f, 0.05, 0.002);
    Frame<Px> fast(w, h);
    Frame<Px> reference(w, h);
    ASSERT_TRUE(warp(in, fast, p, rows));
    ASSERT_TRUE(warp(in, reference, p, rows, kInertMesh));
    int worst = 0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            for (std::size_t k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(int(fast.at(x, y).channels[k]) - int(reference.at(x, y).channels[k])));
    EXPECT_LE(worst, tolerance);
}

TEST(WarpFastBilinear, StaysNearThePerPixelPathForIntegerPixels) {
    expect_fast_bilinear_near_reference<PixelU8x4>(1.0f, 1);
    expect_fast_bilinear_near_reference<PixelU16x4>(256.0f, 49);
}

// Float and bilinear 8-bit pixels go straight into a 16-byte aligned output row and
// through a staging copy otherwise: both give the same bytes, through a fisheye lens and
// a rolling shutter that reach inside, across the edges of and past the input frame.
template <class Px>
void expect_aligned_rows_match_unaligned() {
    constexpr std::int32_t w = 64, h = 48;
    Frame<Px> in(w, h);
    std::uint32_t seed = 12345;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            WorkingColor c;
            for (float& ch : c) {
                seed = seed * 1664525u + 1013904223u;
                // Past both ends of the type's range.
                ch = (static_cast<float>(seed >> 8) / 16777216.0f * 1.5f - 0.25f) * Px::cpu_max_pixel_value;
            }
            in.set(x, y, c);
        }
    auto p = identity_params<Px>(w, h, w, h);
    set_fisheye_lens(p, h);
    p.r_limit = 0.8f;  // the corners have no source position
    const auto rows = rolling_rows(h, 40.0f, 32.0f, 24.0f, 0.05, 0.002);
    for (const auto kind : {InterpolationKind::Bilinear, InterpolationKind::Bicubic, InterpolationKind::Lanczos4}) {
        p.interpolation = static_cast<std::int32_t>(kind);
        // Tight rows (all aligned), and rows four bytes longer (every other one misaligned).
        for (const std::size_t pad : {std::size_t{0}, std::size_t{4}}) {
            const std::size_t stride = w * Px::bytes + pad;
            p.output_stride = static_cast<std::int32_t>(stride);
            std::vector<std::vector<std::byte>> results;
            for (const std::size_t offset : {std::size_t{0}, std::size_t{4}}) {
                std::vector<float> storage((stride * h + 32) / sizeof(float), 0.0f);  // float-aligned
                auto* base = reinterpret_cast<std::byte*>(storage.data());
                const auto misalign = reinterpret_cast<std::uintptr_t>(base) & 15u;
                std::byte* start = base + ((16 - misalign) & 15u) + offset;
                Frame<Px> unused(w, h, stride);
                auto b = buffers_of(in, unused);
                b.output.bytes = std::span<std::byte>(start, stride * h);
                ASSERT_TRUE(warp_cpu(Px::type, b, p, DistortionModel::OpencvFisheye, std::nullopt, rows, {}, {}));
                results.emplace_back(start, start + stride * h);
            }
            EXPECT_EQ(results[0], results[1]) << name(kind) << " pad " << pad;
        }
    }
}

TEST(WarpOutput, AlignedAndUnalignedRowsGetTheSameBytes) {
    expect_aligned_rows_match_unaligned<PixelF32x4>();
    expect_aligned_rows_match_unaligned<PixelU8x4>();
}

// Row matrices far apart (each turned by a few degrees more than the one before), so
// that a slot given a neighbouring row's matrix lands pixels away: a run of slots meets
// one row, two neighbouring ones or, under the steep roll, several; with fewer matrices
// than lines the lowest row of a run is the last matrix; and a horizontal shutter picks
// by column. The vector path must map every slot through its own row's matrix.
struct RowChoiceCase {
    const char* name;
    double per_row;
    std::int32_t matrices;
    bool horizontal;
};

class WarpRowMatrices : public ::testing::TestWithParam<RowChoiceCase> {};

TEST_P(WarpRowMatrices, EverySlotTakesItsOwnRowsMatrix) {
    const RowChoiceCase& c = GetParam();
    constexpr std::int32_t w = 64, h = 48;
    const Frame<PixelF32x4> in = coordinate_frame(w, h);
    Frame<PixelF32x4> out(w, h);
    auto p = identity_params<PixelF32x4>(w, h, w, h);
    set_fisheye_lens(p, c.matrices);
    if (c.horizontal) p.flags |= kFlagHorizontalShutter;
    const auto rows = rolling_rows(static_cast<std::size_t>(c.matrices), 40.0f, 32.0f, 24.0f, -0.3, c.per_row);
    ASSERT_TRUE(warp(in, out, p, rows));
    int checked = 0;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const auto s = undistort_pixel({float(x), float(y)}, p, rows, DistortionModel::OpencvFisheye, 0.0f,
                                           output_center(p), output_focal_length(p), std::nullopt, {});
            if (!s || s->x < 1.0f || s->y < 1.0f || s->x > float(w - 2) || s->y > float(h - 2)) continue;
            EXPECT_NEAR(out.color(x, y)[0], s->x, 0.02) << x << "," << y;
            EXPECT_NEAR(out.color(x, y)[1], s->y, 0.02) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, w * h / 8);
}

INSTANTIATE_TEST_SUITE_P(
    Warp, WarpRowMatrices,
    ::testing::Values(RowChoiceCase{"gentle", 0.02, 48, false}, RowChoiceCase{"steep", 0.05, 48, false},
                      RowChoiceCase{"fewer_matrices_than_lines", 0.05, 20, false},
                      RowChoiceCase{"horizontal", 0.02, 64, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(WarpFeather, FarFromTheEdgesIsTheSampleAndMarginZeroChangesNothing) {
    constexpr std::int32_t w = 32, h = 24;
    const Frame<PixelF32x4> in = coordinate_frame(w, h);
    auto p = identity_params<PixelF32x4>(w, h, w, h);
    p.background_mode = static_cast<std::int32_t>(BackgroundMode::MarginWithFeather);
    p.background_margin = 0.0f;
    p.background_margin_feather = 0.1f;
    Frame<PixelF32x4> out(w, h);
    ASSERT_TRUE(warp(in, out, p, identity_rows()));
    EXPECT_EQ(out.bytes, in.bytes);

    // With a margin, a pixel on the left edge (alpha 0) shows the pulled-in point.
    p.background_margin = 0.5f;
    ASSERT_TRUE(warp(in, out, p, identity_rows()));
    EXPECT_NEAR(out.color(0, 12)[0], ((0.0f / w - 0.5f) * 0.5f + 0.5f) * w, 0.02);
    EXPECT_EQ(out.color(16, 12), in.color(16, 12));  // farther than the feather from every edge
}

TEST(WarpFeather, InputRotation90MapsThroughTheRotatedFrameSize) {
    // A 16 x 8 input turned by 90 degrees is a frame of 8 x 16: the feather path maps a
    // position s to s.x · 16 / 8 and s.y · 8 / 16 in the source rectangle.
    const Frame<PixelF32x4> in = coordinate_frame(16, 8);
    auto p = identity_params<PixelF32x4>(16, 8, 8, 16);
    p.background_mode = static_cast<std::int32_t>(BackgroundMode::MarginWithFeather);
    p.input_rotation = 90.0f;
    Frame<PixelF32x4> out(8, 16);
    const auto rows = identity_rows();
    ASSERT_TRUE(warp(in, out, p, rows));
    int checked = 0;
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            const auto s = undistort_pixel({float(x), float(y)}, p, rows, DistortionModel::OpencvFisheye, 0.0f,
                                           output_center(p), output_focal_length(p), std::nullopt, {});
            ASSERT_TRUE(s);
            const float u = s->x * 16.0f / 8.0f;
            const float v = s->y * 8.0f / 16.0f;
            if (u < 1.0f || v < 1.0f || u > 14.0f || v > 6.0f) continue;
            EXPECT_NEAR(out.color(x, y)[0], u, 0.02) << x << "," << y;
            EXPECT_NEAR(out.color(x, y)[1], v, 0.02) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

TEST(WarpEwa, EveryKindKeepsAConstantFrame) {
    Frame<PixelF32x4> in(24, 16);
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 24; ++x) in.set(x, y, {0.25f, 0.5f, 0.75f, 1.0f});
    const auto rows = rolling_rows(16, 20.0f, 12.0f, 8.0f, 0.02, 0.001);
    for (const auto& [kind, bc] : {std::pair{InterpolationKind::RobidouxSharp, kRobidouxSharpBc},
                                   std::pair{InterpolationKind::Robidoux, kRobidouxBc},
                                   std::pair{InterpolationKind::Mitchell, kMitchellBc},
                                   std::pair{InterpolationKind::CatmullRom, kCatmullRomBc}}) {
        auto p = identity_params<PixelF32x4>(24, 16, 24, 16, kind);
        p.f = {20.0f, 20.0f};
        p.c = {12.0f, 8.0f};
        p.matrix_count = 16;
        const EwaFilter filter = ewa_filter(bc);
        p.ewa_coeffs_p = filter.p;
        p.ewa_coeffs_q = filter.q;
        p.background_mode = static_cast<std::int32_t>(BackgroundMode::EdgeRepeat);  // every tap reads the frame
        Frame<PixelF32x4> out(24, 16);
        ASSERT_TRUE(warp(in, out, p, rows));
        for (const auto& [x, y] : {std::pair{12, 8}, std::pair{3, 3}, std::pair{20, 14}}) {
            const WorkingColor c = out.color(x, y);
            EXPECT_NEAR(c[0], 0.25f, 1e-5) << name(kind);
            EXPECT_NEAR(c[3], 1.0f, 1e-5) << name(kind);
        }
    }
}

TEST(WarpDriver, RejectsBuffersItCannotWarpBeforeWritingAnything) {
    const Frame<PixelU8x4> in = patterned<PixelU8x4>(4, 4);
    const auto rows = identity_rows();
    const auto p = identity_params<PixelU8x4>(4, 4, 4, 4);
    struct Case {
        const char* name;
        std::function<void(cpu_undistort::CpuFrameBuffers&, KernelParams&)> change;
        WarpError want;
    };
    const std::vector<Case> cases = {
        {"input_on_gpu", [](auto& b, auto&) { b.input.bytes.reset(); }, WarpError::NotInCpuMemory},
        {"output_on_gpu", [](auto& b, auto&) { b.output.bytes.reset(); }, WarpError::NotInCpuMemory},
        {"output_stride_below_width", [](auto& b, auto&) { b.output.stride = 15; }, WarpError::InvalidOutputStride},
        {"input_stride_below_width", [](auto& b, auto&) { b.input.stride = 12; }, WarpError::InvalidInputStride},
        {"pixel_size", [](auto&, auto& k) { k.bytes_per_pixel = 8; }, WarpError::PixelSizeMismatch},
        {"source_rect_past_the_bytes", [](auto&, auto& k) { k.source_rect = {0, 1, 4, 4}; }, WarpError::InputTooSmall},
        {"source_rect_past_the_stride", [](auto&, auto& k) { k.source_rect = {1, 0, 4, 4}; }, WarpError::InputTooSmall},
    };
    for (const Case& c : cases) {
        Frame<PixelU8x4> out(4, 4, 0, std::byte{0x5a});
        auto b = buffers_of(in, out);
        auto k = p;
        c.change(b, k);
        const auto r = warp_cpu(PixelType::U8x4, b, k, DistortionModel::OpencvFisheye, std::nullopt, rows, {}, {});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.want) << c.name;
        EXPECT_EQ(out.bytes, std::vector<std::byte>(out.bytes.size(), std::byte{0x5a})) << c.name;
    }
}

TEST(WarpDriver, ZeroOutputStrideLogsTheOutputSize) {
    const Frame<PixelU8x4> in = patterned<PixelU8x4>(4, 4);
    Frame<PixelU8x4> out(4, 4);
    auto b = buffers_of(in, out);
    b.output.width = 1920;
    b.output.height = 1080;
    b.output.stride = 0;
    support::LogCapture logs;
    const auto r = warp_cpu(PixelType::U8x4, b, identity_params<PixelU8x4>(4, 4, 4, 4), DistortionModel::OpencvFisheye,
                            std::nullopt, identity_rows(), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WarpError::ZeroOutputStride);
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ::testing::ElementsAre("buffers.output_size: (1920, 1080, 0)"));
}

TEST(WarpDriver, CutsTheOutputByItsLengthAndLeavesAShortSlotAlone) {
    // 10 bytes at stride 4: rows of 4, 4 and 2 bytes; the last row has no whole pixel.
    const Frame<PixelU8x4> in = patterned<PixelU8x4>(1, 3);
    std::vector<std::byte> out(10, std::byte{0x77});
    cpu_undistort::CpuFrameBuffers b;
    b.input.bytes = std::span<const std::byte>(in.bytes);
    b.input.width = 1, b.input.height = 3, b.input.stride = 4;
    b.output.bytes = std::span<std::byte>(out);
    b.output.width = 1, b.output.height = 3, b.output.stride = 4;
    ASSERT_TRUE(warp_cpu(PixelType::U8x4, b, identity_params<PixelU8x4>(1, 3, 1, 3), DistortionModel::OpencvFisheye,
                         std::nullopt, identity_rows(), {}, {}));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, in.bytes.begin()));
    EXPECT_EQ(out[8], std::byte{0x77});
    EXPECT_EQ(out[9], std::byte{0x77});

    // No bytes at all: nothing to do, and no error.
    b.output.bytes = std::span<std::byte>();
    EXPECT_TRUE(warp_cpu(PixelType::U8x4, b, identity_params<PixelU8x4>(1, 3, 1, 3), DistortionModel::OpencvFisheye,
                         std::nullopt, identity_rows(), {}, {}));
}

// An opencv_standard lens whose inverse fails in the outer part of the frame, with a
// partial lens correction (the per-pixel path): every one of those pixels hits the
// fault, but the frame logs it once, however many threads share its rows; the next
// frame logs it once again.
TEST(WarpDriver, ANegativeIcdistIsLoggedOncePerFrame) {
    const std::string target = "tarvelon_core::stabilization::distortion_models::opencv_standard";
    const Frame<PixelU8x4> in = patterned<PixelU8x4>(64, 48);
    auto p = identity_params<PixelU8x4>(64, 48, 64, 48);
    set_fisheye_lens(p, 48);
    p.k = {0, 0, 0, 0, 0, -10.0f};  // icdist < 0 beyond 0.32 output focal lengths
    p.lens_correction_amount = 0.5f;
    const auto rows = identity_rows(48);
    support::LogCapture logs;
    for (int frame = 1; frame <= 2; ++frame) {
        Frame<PixelU8x4> out(64, 48);
        ASSERT_TRUE(warp(in, out, p, rows, {}, DistortionModel::OpencvStandard));
        EXPECT_EQ(logs.texts(target).size(), static_cast<std::size_t>(frame));
    }
    EXPECT_THAT(logs.texts(target), ::testing::Each("icdist < 0"));
}

TEST(WarpDriver, FullLensCorrectionLeavesNoDivisionByZero) {
    // lens_correction_amount 1: the output focal length divides by 0.001, not by 0.
    auto p = identity_params<PixelU8x4>(4, 4, 4, 4);
    p.f = {100.0f, 80.0f};
    p.fov = 2.0f;
    EXPECT_EQ(output_focal_length(p), (Point2{50.0f / 0.001f, 40.0f / 0.001f}));
}

}  // namespace
