/*
 * Tests how a time in microseconds becomes a frame's kernel parameters, and how such results are
 * cached by time. The kernel-parameter tests share one path: a `Rig` holds a parameter snapshot
 * and the sizes of both buffers, `source()` joins the snapshot to the other settings, and
 * `compute_stab_data` turns these, a pixel type and a time into the record that is checked. Tests
 * that alter the snapshot do so before they call `source()`. The cache tests need none of this and
 * store nearly empty records.
 */
#include "src/core/stabilization/warp/stab_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tarvelon_core::stabilization;

// At 30 fps half a frame lasts 16 666.7 µs, so 16 667 µs gives frame 1 and 16 666 µs still gives
// 0. -50 000 µs is exactly -1.5 frames and must give -2, which rounding halves upwards would miss.
TEST(FrameIndex, RoundsTheFrameOfATime) {
    struct Case {
        double fps;
        std::int64_t t_us;
        std::int64_t want;
    };
    // A NaN rate gives frame 0, and products too large for the result stop at the ends of the
    // signed 32-bit range.
    for (const Case c : {Case{30, 0, 0}, Case{30, 1'000'000, 30}, Case{30, 16'667, 1}, Case{30, 16'666, 0},
                         Case{30, -16'667, -1}, Case{30, -50'000, -2}, Case{std::nan(""), 1'000'000, 0},
                         Case{1e12, std::numeric_limits<std::int64_t>::max(), 2147483647},
                         Case{1e12, std::numeric_limits<std::int64_t>::min(), -2147483648LL}}) {
        EXPECT_EQ(frame_index_at(c.fps, c.t_us), c.want) << c.fps << " " << c.t_us;
    }
}

struct Rig {
    ParamsSnapshot snap;
    FrameGeometry geometry;

    Rig() {
        snap.fps = 30.0;
        snap.background_color = {0.1f, 0.2f, 0.3f, 1.0f};
        geometry.input.size = {1920, 1080, 7680};
        // 64 bytes more than the 1280 * 4 of a tight row, so a stride recomputed from the width
        // would not match.
        geometry.output.size = {1280, 720, 5120 + 64};
    }
    StabDataSource source(InterpolationKind kind = InterpolationKind::Bilinear, bool wgpu = false) const {
        StabDataSource s{snap, {}, {}, {}, 0, false, {}};
        s.interpolation = kind;
        s.input_size = {1920, 1080};
        s.output_size = {1280, 720};
        s.canvas_scale = 3;
        s.backend_is_wgpu = wgpu;
        return s;
    }
};

TEST(ComputeStabData, FillsTheBufferAndStabilizerFields) {
    Rig s;
    auto src = s.source();
    std::int64_t asked = -1;
    // The callback records the frame it is asked about: 1 s at 30 fps is frame 30, and the
    // starting -1 would show that it never ran.
    src.kernel_flags = [&](std::int64_t frame) {
        asked = frame;
        return kFlagLimitedRange | kFlagOutputRect;
    };
    const StabData d = compute_stab_data(PixelType::U16x4, src, 1'000'000, s.geometry);
    const KernelParams& k = d.kernel_params;
    EXPECT_EQ(asked, 30);
    EXPECT_EQ(k.flags, kFlagLimitedRange | kFlagOutputRect);
    EXPECT_EQ(k.interpolation, 2);
    // The stride is taken as given: 1920 pixels of 8 bytes would need 15360, yet the record keeps
    // 7680.
    EXPECT_EQ((std::array{k.width, k.height, k.stride}), (std::array{1920, 1080, 7680}));
    EXPECT_EQ((std::array{k.output_width, k.output_height, k.output_stride}), (std::array{1280, 720, 5184}));
    EXPECT_EQ(k.bytes_per_pixel, 8);
    EXPECT_EQ(k.pix_element_count, 4);
    EXPECT_EQ(k.background, s.snap.background_color);
    EXPECT_EQ(k.canvas_scale, 3.0f);
    // Absent rectangles and rotations: the whole buffers, no rotation.
    EXPECT_EQ(k.source_rect, (std::array{0, 0, 1920, 1080}));
    EXPECT_EQ(k.output_rect, (std::array{0, 0, 1280, 720}));
    EXPECT_EQ(k.input_rotation, 0.0f);
    EXPECT_EQ(k.output_rotation, 0.0f);
    // Neither overlay: the safe area is the whole output.
    EXPECT_EQ(k.safe_area_rect, (std::array{0.0f, 0.0f, 1280.0f, 720.0f}));
    EXPECT_EQ(k.ewa_coeffs_p, (std::array{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(k.ewa_coeffs_q, (std::array{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(k.matrix_count, 1);
    EXPECT_EQ(d.matrices.size(), kRowTransformSize);
}

// Rotations pass through with their sign, so -180 is not turned into 180.
TEST(ComputeStabData, TakesRectanglesAndRotationsFromTheBuffers) {
    Rig s;
    s.geometry.input.rect = std::array<std::uint64_t, 4>{10, 20, 1900, 1040};
    s.geometry.input.rotation = 90.0f;
    s.geometry.output.rect = std::array<std::uint64_t, 4>{(1ULL << 32) + 5, 6, 1270, 700};
    s.geometry.output.rotation = -180.0f;
    const KernelParams k = compute_stab_data(PixelType::F32x4, s.source(), 0, s.geometry).kernel_params;
    EXPECT_EQ(k.source_rect, (std::array{10, 20, 1900, 1040}));
    EXPECT_EQ(k.output_rect, (std::array{5, 6, 1270, 700}));  // low 32 bits
    EXPECT_EQ(k.input_rotation, 90.0f);
    EXPECT_EQ(k.output_rotation, -180.0f);
}

// For the float types the nominal maximum is 1, but the limit is the largest finite float, so
// values above 1 are not cut. The wgpu switch brings U8x4 down to 1 while U16x4 keeps 65535.
TEST(ComputeStabData, PixelRangeByType) {
    struct Case {
        PixelType type;
        bool wgpu;
        float max;
        float limit;
        std::int32_t bytes;
    };
    for (const Case c : {Case{PixelType::U8x4, false, 255.0f, 255.0f, 4}, Case{PixelType::U8x4, true, 1.0f, 1.0f, 4},
                         Case{PixelType::U16x4, false, 65535.0f, 65535.0f, 8},
                         Case{PixelType::U16x4, true, 65535.0f, 65535.0f, 8},
                         Case{PixelType::F16x4, false, 1.0f, 3.4028235e38f, 8},
                         Case{PixelType::F32x4, true, 1.0f, 3.4028235e38f, 16}}) {
        Rig s;
        const KernelParams k = compute_stab_data(c.type, s.source(InterpolationKind::Bilinear, c.wgpu), 0, s.geometry).kernel_params;
        EXPECT_EQ(k.max_pixel_value, c.max) << static_cast<int>(c.type) << c.wgpu;
        EXPECT_EQ(k.pixel_value_limit, c.limit) << static_cast<int>(c.type) << c.wgpu;
        EXPECT_EQ(k.bytes_per_pixel, c.bytes) << static_cast<int>(c.type);
    }
}

TEST(ComputeStabData, EwaCoefficientsOnlyForTheEwaKinds) {
    Rig s;
    const KernelParams cr = compute_stab_data(PixelType::U8x4, s.source(InterpolationKind::CatmullRom), 0, s.geometry).kernel_params;
    EXPECT_EQ(cr.interpolation, 13);
    // The two cubics of the Catmull-Rom kernel, constant term first, for distances 0 to 1 and 1 to
    // 2. They meet at zero: 1 - 2.5 + 1.5 = 0 and 2 - 4 + 2.5 - 0.5 = 0.
    EXPECT_EQ(cr.ewa_coeffs_p, (std::array{1.0f, 0.0f, -2.5f, 1.5f}));
    EXPECT_EQ(cr.ewa_coeffs_q, (std::array{2.0f, -4.0f, 2.5f, -0.5f}));
    for (const auto kind : {InterpolationKind::Bicubic, InterpolationKind::Lanczos4}) {
        const KernelParams k = compute_stab_data(PixelType::U8x4, s.source(kind), 0, s.geometry).kernel_params;
        EXPECT_EQ(k.ewa_coeffs_p, (std::array{0.0f, 0.0f, 0.0f, 0.0f}));
    }
    const KernelParams m = compute_stab_data(PixelType::U8x4, s.source(InterpolationKind::Mitchell), 0, s.geometry).kernel_params;
    // The comparison below is exact, so this must be the same seven-digit third that the
    // coefficients are computed from.
    const float b = 0.3333333f;
    EXPECT_EQ(m.ewa_coeffs_p[0], (6.0f - 2.0f * b) / 6.0f);
}

// Rectangles are left, top, right, bottom, centred in the output. The overview cases keep fov /
// (fov + 1) of each side: fov 4 keeps 4/5, 1024 of 1280 pixels, which leaves margins of 128. The
// safe-area cases keep 1 / fov: fov 4 keeps 320 pixels, from 480 to 800.
TEST(ComputeStabData, SafeAreaRectangle) {
    struct Case {
        const char* name;
        bool overview;
        bool safe_area;
        double window;
        double fov;
        std::array<float, 4> want;
    };
    // Output 1280 x 720; the minimal fov of a frame without a zoom list is 1.
    for (const Case c : {Case{"overview_no_window", true, false, 0.0, 1.0, {320, 180, 960, 540}},
                         Case{"overview_window", true, false, 4.0, 1.0, {320, 180, 960, 540}},
                         Case{"overview_window_fov_4", true, false, 4.0, 4.0, {128, 72, 1152, 648}},
                         Case{"safe_area_window", false, true, 4.0, 2.0, {320, 180, 960, 540}},
                         Case{"safe_area_no_window", false, true, 0.0, 4.0, {480, 270, 800, 450}},
                         Case{"safe_area_nan_window", false, true, std::nan(""), 2.0, {320, 180, 960, 540}}}) {
        Rig s;
        s.snap.fov_overview = c.overview;
        s.snap.show_safe_area = c.safe_area;
        s.snap.adaptive_zoom_window = c.window;
        s.snap.fov = c.fov;
        const KernelParams k = compute_stab_data(PixelType::U8x4, s.source(), 0, s.geometry).kernel_params;
        EXPECT_EQ(k.safe_area_rect, c.want) << c.name;
    }
}

// The fov serves as a label that tells which insert an entry came from.
StabData marked(float v) {
    StabData d;
    d.fov = v;
    return d;
}

TEST(StabDataCache, KeepsTheTimesNearestTheNewest) {
    StabDataCache cache(3);
    for (std::int64_t t : {0, 33, 66, 100}) cache.insert(t, marked(float(t)));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find(0), nullptr);  // farthest from 100
    ASSERT_NE(cache.find(33), nullptr);

    // Scrubbing back keeps the frames around the new position.
    cache.insert(40, marked(40));
    // From 40 the other times are 7, 26 and 60 away, so 100 goes although it is the latest time.
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find(100), nullptr);
    EXPECT_NE(cache.find(33), nullptr);
    EXPECT_NE(cache.find(66), nullptr);

    // The same time replaces its entry.
    cache.insert(40, marked(7));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find(40)->fov, 7.0);

    // A clip rendered from start to end never holds more than the capacity.
    StabDataCache bounded;
    for (std::int64_t f = 0; f < 10'000; ++f) bounded.insert(f * 33'367, StabData{});
    EXPECT_EQ(bounded.size(), StabDataCache::kDefaultCapacity);
    // The entry just inserted is at distance 0 from the newest time, so it must outlive the
    // eviction it causes.
    EXPECT_NE(bounded.find(9'999 * 33'367), nullptr);
    bounded.clear();
    EXPECT_EQ(bounded.size(), 0u);
}

}  // namespace
