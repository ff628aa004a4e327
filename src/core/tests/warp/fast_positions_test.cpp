#include "src/core/stabilization/warp/fast_positions.h"
#include "src/core/tests/warp/warp_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace warp_test;
using namespace tarvelon_core::stabilization::cpu_undistort::detail;
using distortion_models::DistortionModel;

// Row transforms R(row) · K⁻¹ of a camera rolled by `roll0` on the first row and by
// `per_row` more on each, pitched a little, through an output lens of focal length fo
// centred at (cx, cy).
std::vector<float> rolled_rows(std::size_t count, double fo, double cx, double cy, double roll0, double per_row) {
    std::vector<float> m(count * kRowTransformSize, 0.0f);
    for (std::size_t r = 0; r < count; ++r) {
        const double a = roll0 + per_row * static_cast<double>(r);
        const double p = 0.02 + 1e-4 * static_cast<double>(r);
        const double ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p);
        // Rx(p) · Rz(a) · K⁻¹
        const double rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
        const double rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
        const double kinv[3][3] = {{1 / fo, 0, -cx / fo}, {0, 1 / fo, -cy / fo}, {0, 0, 1}};
        double t[3][3] = {}, u[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) t[i][j] += rx[i][k] * rz[k][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) u[i][j] += t[i][k] * kinv[k][j];
        float* e = m.data() + r * kRowTransformSize;
        for (int i = 0; i < 9; ++i) e[i] = static_cast<float>(u[i / 3][i % 3]);
    }
    return m;
}

struct RowRun {
    std::vector<std::int32_t> rows;
    std::size_t exact = 0;  // slots that went through the exact pass
};

// Every slot of every output row of a w x h frame through `rows_fn`, kBatch at a time.
RowRun rows_of_frame(FastRowsFn rows_fn, const FastMapping& m, const std::vector<float>& matrices, std::int32_t w,
                     std::int32_t h, float dx, float dy) {
    RowRun run;
    run.rows.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::size_t x0 = 0; x0 < static_cast<std::size_t>(w); x0 += kBatch) {
            const std::size_t n = std::min(kBatch, static_cast<std::size_t>(w) - x0);
            run.exact += rows_fn(m, matrices.data(), x0, n, dx, static_cast<float>(y) + dy,
                                 run.rows.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x0);
        }
    }
    return run;
}

struct Lens {
    std::int32_t w, h;
    KernelParams p;
    std::vector<float> matrices;
};

// The interpolated row choice against the exact pass on every slot of the frame, on
// both vector widths: the same rows everywhere, with some slots through each route.
void expect_exact_rows(const Lens& l, float dx = 0.0f, float dy = 0.0f) {
    auto m = fast_mapping_of(l.p, DistortionModel::OpencvFisheye, std::nullopt, l.matrices, {}, 0.0f);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->rolling_shutter);
    const RowBounds bounds = row_bounds_of(*m);
    for (const FastRowsFn fn : {fast_rows_sse2, fast_rows_for_this_cpu()}) {
        m->row_bounds = nullptr;
        const RowRun exact = rows_of_frame(fn, *m, l.matrices, l.w, l.h, dx, dy);
        ASSERT_EQ(exact.exact, exact.rows.size());
        m->row_bounds = &bounds;
        const RowRun fast = rows_of_frame(fn, *m, l.matrices, l.w, l.h, dx, dy);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < fast.rows.size(); ++i) {
            if (fast.rows[i] != exact.rows[i]) {
                if (differ++ < 5) {
                    ADD_FAILURE() << "slot " << i % static_cast<std::size_t>(l.w) << ", row "
                                  << i / static_cast<std::size_t>(l.w) << ": " << fast.rows[i] << " instead of "
                                  << exact.rows[i];
                }
            }
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(fast.exact, 0u);                 // the fallback ran
        EXPECT_LT(fast.exact, fast.rows.size() / 2);  // and the interpolation mostly
        m->row_bounds = nullptr;
    }
}

Lens fisheye_lens(std::int32_t w, std::int32_t h, double roll0, double per_row) {
    Lens l{w, h, identity_params<PixelU8x4>(w, h, w, h), {}};
    const float f = 0.6f * static_cast<float>(w);
    l.p.f = {f, f};
    l.p.c = {static_cast<float>(w) / 2.0f, static_cast<float>(h) / 2.0f};
    l.p.k = {0.05f, 0.01f, -0.002f, 0.0005f};
    l.p.matrix_count = h;
    l.matrices = rolled_rows(static_cast<std::size_t>(h), 1.1 * f, w / 2.0, h / 2.0, roll0, per_row);
    return l;
}

// Under a strong rolling-shutter rotation (the roll grows by 0.29 degrees from one row
// to the next, the middle row's is 75 degrees) a row of slots crosses a row boundary at
// almost every slot.
TEST(FastRowChoice, StrongRollingShutterGivesTheExactRowOnEverySlot) {
    expect_exact_rows(fisheye_lens(640, 360, 0.4, 0.005));
}

TEST(FastRowChoice, OffsetPositionsStretchAndHorizontalShutter) {
    Lens l = fisheye_lens(500, 300, -0.3, 0.004);
    expect_exact_rows(l, 0.01f, 0.0f);
    expect_exact_rows(l, 0.0f, 0.01f);
    l.p.input_horizontal_stretch = 1.25f;
    l.p.input_vertical_stretch = 0.8f;
    expect_exact_rows(l);
    Lens hz = fisheye_lens(300, 200, 0.2, 0.0);
    hz.p.flags |= kFlagHorizontalShutter;
    hz.p.matrix_count = hz.w;
    hz.matrices = rolled_rows(static_cast<std::size_t>(hz.w), 1.1 * hz.p.f[0], 150.0, 100.0, 0.2, 0.004);
    expect_exact_rows(hz);
    // A zoomed, shifted output rectangle: positions that are not whole numbers.
    Lens z = fisheye_lens(400, 240, 0.5, 0.003);
    z.p.output_rect = {7, 3, 389, 230};
    z.p.translation2d = {3.3f, -1.7f};
    expect_exact_rows(z);
}

// A short focal length puts the ends of each row beyond the rays the lens bounds cover:
// the spans there take the exact pass, the middle ones of the same batches interpolate.
TEST(FastRowChoice, SpansBeyondTheLensBoundsTakeTheExactPass) {
    Lens l = fisheye_lens(1280, 48, 0.1, 0.0005);
    l.p.f = {130.0f, 130.0f};
    l.matrices = rolled_rows(static_cast<std::size_t>(l.h), 143.0, 640.0, 24.0, 0.1, 0.0005);
    auto m = fast_mapping_of(l.p, DistortionModel::OpencvFisheye, std::nullopt, l.matrices, {}, 0.0f);
    ASSERT_TRUE(m);
    const RowBounds bounds = row_bounds_of(*m);
    for (const FastRowsFn fn : {fast_rows_sse2, fast_rows_for_this_cpu()}) {
        m->row_bounds = nullptr;
        const RowRun exact = rows_of_frame(fn, *m, l.matrices, l.w, l.h, 0.0f, 0.0f);
        m->row_bounds = &bounds;
        const RowRun fast = rows_of_frame(fn, *m, l.matrices, l.w, l.h, 0.0f, 0.0f);
        EXPECT_EQ(fast.rows, exact.rows);
        EXPECT_GE(fast.exact, fast.rows.size() / 5);  // at least the first span of every row
        EXPECT_LT(fast.exact, fast.rows.size() * 4 / 5);
    }
}

// Pinhole rows (no fisheye coefficients) whose middle matrix puts output row y on sensor
// line y + 0.5 plus a slope of a millionth of a line per slot: every slot sits on or
// within the bound of a rounding boundary, so all but the samples take the fallback,
// which must round halves up as the exact pass does.
TEST(FastRowChoice, SlotsOnARowBoundaryTakeTheExactPass) {
    constexpr std::int32_t w = 256, h = 64;
    for (const float slope : {0.0f, 1e-6f, -1e-6f}) {
        Lens l{w, h, identity_params<PixelU8x4>(w, h, w, h), std::vector<float>(h * kRowTransformSize, 0.0f)};
        l.p.matrix_count = h;
        for (std::int32_t r = 0; r < h; ++r) {
            float* e = l.matrices.data() + static_cast<std::size_t>(r) * kRowTransformSize;
            e[0] = 1.0f, e[4] = 1.0f, e[8] = 1.0f;
            e[3] = slope;
            e[5] = 0.5f - slope * 128.0f;
        }
        auto m = fast_mapping_of(l.p, DistortionModel::OpencvFisheye, std::nullopt, l.matrices, {}, 0.0f);
        ASSERT_TRUE(m);
        ASSERT_FALSE(m->fisheye);
        const RowBounds bounds = row_bounds_of(*m);
        for (const FastRowsFn fn : {fast_rows_sse2, fast_rows_for_this_cpu()}) {
            m->row_bounds = nullptr;
            const RowRun exact = rows_of_frame(fn, *m, l.matrices, w, h, 0.0f, 0.0f);
            m->row_bounds = &bounds;
            const RowRun fast = rows_of_frame(fn, *m, l.matrices, w, h, 0.0f, 0.0f);
            EXPECT_EQ(fast.rows, exact.rows) << slope;
            EXPECT_GE(fast.exact, fast.rows.size() * 15 / 16 - fast.rows.size() / 64) << slope;
            if (slope == 0.0f) {
                EXPECT_EQ(exact.rows[5 * w + 17], 6);  // 5.5 rounds up
            }
        }
    }
}

// The common frame's mapping (a fisheye lens and nothing else) against the general one,
// which a radius limit too far out to cut anything selects: the same bits on every slot,
// whatever run a slot is in, on both widths.
TEST(FastPositions, TheCommonFrameMapsAsTheGeneralFormOnEverySlotAndRun) {
    Lens l = fisheye_lens(700, 40, 0.3, 0.004);
    auto plain = fast_mapping_of(l.p, DistortionModel::OpencvFisheye, std::nullopt, l.matrices, {}, 0.0f);
    ASSERT_TRUE(plain);
    const RowBounds bounds = row_bounds_of(*plain);
    plain->row_bounds = &bounds;
    FastMapping general = *plain;
    general.radius_limit_sq = 1e30f;
    const std::size_t w = static_cast<std::size_t>(l.w);
    for (const FastPositionsFn fn : {fast_positions_sse2, fast_positions_for_this_cpu()}) {
        for (const std::size_t run : {kBatch, std::size_t{1}, std::size_t{13}, std::size_t{100}}) {
            std::size_t differ = 0;
            for (std::int32_t y = 0; y < l.h; ++y) {
                for (std::size_t x0 = 0; x0 < w; x0 += run) {
                    const std::size_t n = std::min(run, w - x0);
                    std::vector<float> u[2], v[2];
                    std::vector<std::int32_t> ok[2];
                    for (int k = 0; k < 2; ++k) {
                        u[k].assign(kBatch, 0.0f), v[k].assign(kBatch, 0.0f), ok[k].assign(kBatch, 0);
                        fn(k == 0 ? *plain : general, l.matrices.data(), x0, n, 0.25f, static_cast<float>(y) + 0.5f,
                           u[k].data(), v[k].data(), ok[k].data());
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                        const bool same = std::memcmp(&u[0][i], &u[1][i], sizeof(float)) == 0 &&
                                          std::memcmp(&v[0][i], &v[1][i], sizeof(float)) == 0 && ok[0][i] == ok[1][i];
                        if (!same && differ++ < 3) {
                            ADD_FAILURE() << "run " << run << ", slot " << x0 + i << ", row " << y << ": " << u[0][i]
                                          << ", " << v[0][i] << " instead of " << u[1][i] << ", " << v[1][i];
                        }
                    }
                }
            }
            EXPECT_EQ(differ, 0u) << run;
        }
    }
}

}  // namespace
