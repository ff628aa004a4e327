/*
 * Warps a frame by inverse mapping: an output slot inside the output rectangle gets a source
 * position, and the input is sampled there. warp_cpu picks the pixel format, warp_frame checks the
 * buffers and builds one read-only context, and run_rows spreads the rows over TBB tasks that
 * write disjoint byte ranges. Each row is handled in batches, positions first and samples second.
 * Positions come from the four-lane form when fast_mapping_of accepts the frame, otherwise from
 * undistort_pixel. find_slot_range has to run before the rows, because the slot range starts out
 * empty and an empty range skips every row.
 */
#include "src/core/stabilization/cpu_undistort.h"

#include "src/core/stabilization/interpolation.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/stabilization_params.h"
#include "support/log.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelon_core::stabilization::cpu_undistort {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization::cpu_undistort";

// ---------------------------------------------------------------------------------------
// Four-lane single-precision vectors, one SSE register on baseline x86-64; lane for
// lane the arithmetic is the same IEEE single-precision arithmetic as the scalar mapping.

constexpr int kLanes = 4;
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

inline F4 splat(float v) noexcept { return F4{v, v, v, v}; }

inline F4 vsqrt(F4 v) noexcept {
#if defined(__SSE2__)
    return F4(_mm_sqrt_ps(__m128(v)));
#else
    F4 r;
    for (int i = 0; i < kLanes; ++i) r[i] = std::sqrt(v[i]);
    return r;
#endif
}

// atan for x >= 0 (NaN stays NaN): the classic three-interval reduction with a degree-9
// odd polynomial, within two units in the last place of the library's atanf, without a
// call the compiler cannot vectorise.
inline F4 vatan_nonneg(F4 x) noexcept {
    // The limits are tan(3π/8) and tan(π/8). For x = 1 the middle case gives 0 / 2, so the result
    // is π/4; for infinity the top case gives -1 / inf, so the result is π/2. A NaN fails both
    // comparisons and passes through as x.
    const I4 big = x > splat(2.414213562373095f);
    const I4 mid = x > splat(0.4142135623730950f);
    const F4 y0 = big ? splat(std::numbers::pi_v<float> / 2.0f)
                      : (mid ? splat(std::numbers::pi_v<float> / 4.0f) : splat(0.0f));
    const F4 num = big ? splat(-1.0f) : (mid ? x - 1.0f : x);
    const F4 den = big ? x : (mid ? x + 1.0f : splat(1.0f));
    // One division serves all three intervals, since num and den were selected per lane
    // beforehand.
    const F4 xr = num / den;
    const F4 z = xr * xr;
    const F4 p = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
                  3.33329491539e-1f) *
                     z * xr +
                 xr;
    return y0 + p;
}

// Per-frame constants of the vector form of undistort_pixel. Only built for frames that
// need none of the steps it leaves out (see fast_mapping_of).
struct FastMapping {
    bool fisheye = false;  // else the direction itself (all-zero fisheye coefficients)
    float k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float t3x = 0, t3y = 0, t3z = 0;
    // Square of the largest undistorted radius; 0 switches the test off.
    float r_limit_sq = 0;
    float hstretch = 0, vstretch = 0;  // 0: none
    // Output rectangle mapping and zoom centre.
    float rx = 0, ry = 0, ow = 0, oh = 0, rdx = 1, rdy = 1, t2x = 0, t2y = 0;
    // Rolling shutter.
    std::size_t count = 0;
    // Matrix row used for the first estimate of a pixel's sensor line.
    std::size_t middle = 0;
    bool multi = false;
    bool horizontal = false;
    // Upper clamp of a sensor line: the frame width for a horizontal shutter, else the height.
    std::int32_t limit = 0;
    // Input rotation, background mode, source rectangle.
    bool rotate = false;
    // frame_x and frame_y are the frame size after the input rotation, equal to w and h without
    // one.
    float ca = 1, sa = 0, w = 0, h = 0, frame_x = 0, frame_y = 0;
    // 1 clamps to the frame edge, 2 mirrors at it, and 3 keeps frame coordinates for feathered().
    // Other values leave the position as it is.
    std::int32_t mode = 0;
    float sx = 0, sy = 0, sw = 0, sh = 0;
    // Quotients taken once per frame instead of per pixel; within an ulp of the
    // per-pixel form, exact for an output and source rectangle of the frame's own size.
    float x_scale = 1, source_scale_x = 1, source_scale_y = 1;
};

// Everything undistort_pixel computes that a frame may need and the vector form does
// not: the partial lens correction, a digital lens, the lens mesh and focal-plane bands,
// refraction, in-camera shifts and lens models other than opencv_fisheye.
std::optional<FastMapping> fast_mapping_of(const KernelParams& p, DistortionModel model,
                                           std::optional<DistortionModel> digital_lens,
                                           std::span<const float> matrices, std::span<const double> mesh,
                                           float r_limit_sq) {
    if (model != DistortionModel::OpencvFisheye) return std::nullopt;
    if (p.lens_correction_amount < 1.0f) return std::nullopt;
    if (digital_lens && (p.flags & kFlagDigitalLens) != 0) return std::nullopt;
    const float lrc = p.light_refraction_coefficient;
    if (lrc != 1.0f && lrc > 0.0f) return std::nullopt;
    // The negated comparison also turns away a NaN, which a plain "> 0.0" would let through.
    if (mesh.size() >= kMeshHeaderSize && !(mesh[kMeshFocalPlaneIndex] <= 0.0)) return std::nullopt;

    FastMapping m;
    const std::size_t available = matrices.size() / kRowTransformSize;
    // Limited to the whole rows really present in the span, so later indexing stays inside it. A
    // zero or negative matrix_count gives 0, and fast_positions4 then reports no position at all.
    m.count = p.matrix_count > 0 ? std::min<std::size_t>(static_cast<std::size_t>(p.matrix_count), available) : 0;
    // A single nonzero shift in any row sends the whole frame to undistort_pixel; the choice is
    // not made per row.
    for (std::size_t r = 0; r < m.count; ++r) {
        const float* e = matrices.data() + r * kRowTransformSize;
        for (std::size_t i = kRowIbisShiftX; i <= kRowOisShiftY; ++i) {
            if (e[i] != 0.0f) return std::nullopt;
        }
    }
    m.multi = p.matrix_count > 1;
    // Half of the requested count, held to the last row present: 1080 requested rows give 540, but
    // with 400 present it is 399.
    m.middle = m.count > 0 ? std::min(static_cast<std::size_t>(p.matrix_count) / 2, m.count - 1) : 0;
    m.horizontal = (p.flags & kFlagHorizontalShutter) != 0;
    m.limit = std::max<std::int32_t>(m.horizontal ? p.width : p.height, 0);

    m.fisheye = !(p.k[0] == 0.0f && p.k[1] == 0.0f && p.k[2] == 0.0f && p.k[3] == 0.0f);
    m.k0 = p.k[0], m.k1 = p.k[1], m.k2 = p.k[2], m.k3 = p.k[3];
    m.fx = p.f[0], m.fy = p.f[1], m.cx = p.c[0], m.cy = p.c[1];
    m.t3x = p.translation3d[0], m.t3y = p.translation3d[1], m.t3z = p.translation3d[2];
    m.r_limit_sq = r_limit_sq;
    // A stretch of 0.001 or less is stored as 0, which rotate_and_distort4 reads as "do not
    // divide".
    m.hstretch = p.input_horizontal_stretch > 0.001f ? p.input_horizontal_stretch : 0.0f;
    m.vstretch = p.input_vertical_stretch > 0.001f ? p.input_vertical_stretch : 0.0f;

    const auto& r = p.output_rect;
    m.rx = static_cast<float>(r[0]);
    m.ry = static_cast<float>(r[1]);
    // The sum is taken in 64 bits because left edge plus width can overflow 32 bits.
    // find_slot_range and warp_row build their extents the same way, so keep the three in step.
    m.rdx = static_cast<float>(static_cast<std::int64_t>(r[0]) + r[2]) - m.rx;
    m.rdy = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - m.ry;
    m.ow = static_cast<float>(p.output_width);
    m.oh = static_cast<float>(p.output_height);
    m.t2x = p.translation2d[0];
    m.t2y = p.translation2d[1];

    m.w = static_cast<float>(p.width);
    m.h = static_cast<float>(p.height);
    m.frame_x = m.w;
    m.frame_y = m.h;
    if (p.input_rotation != 0.0f) {
        const float a = p.input_rotation * std::numbers::pi_v<float> / 180.0f;
        m.rotate = true;
        m.ca = std::cos(a);
        m.sa = std::sin(a);
        // A 1920 x 1080 frame turned by 90 degrees becomes 1080 x 1920. Rounding removes the tiny
        // cosine that remains because π/2 is not exact in single precision.
        m.frame_x = std::round(std::fabs(m.ca * m.w - m.sa * m.h));
        m.frame_y = std::round(std::fabs(m.sa * m.w + m.ca * m.h));
    }
    m.mode = p.background_mode;
    const auto& s = p.source_rect;
    m.sx = static_cast<float>(s[0]);
    m.sy = static_cast<float>(s[1]);
    m.sw = static_cast<float>(static_cast<std::int64_t>(s[0]) + s[2]) - m.sx;
    m.sh = static_cast<float>(static_cast<std::int64_t>(s[1]) + s[3]) - m.sy;
    m.x_scale = m.ow / m.rdx;
    m.source_scale_x = m.sw / m.frame_x;
    m.source_scale_y = m.sh / m.frame_y;
    return m;
}

// A 3x3 matrix in row order, despite the name: four lanes of nine elements, so that each lane can
// carry the matrix of its own sensor line.
struct Mat4 {
    F4 e0, e1, e2, e3, e4, e5, e6, e7, e8;
};

// Gives all four lanes the same matrix, read from the first nine floats of a row.
inline Mat4 broadcast_matrix(const float* e) noexcept {
    return Mat4{splat(e[0]), splat(e[1]), splat(e[2]), splat(e[3]), splat(e[4]),
                splat(e[5]), splat(e[6]), splat(e[7]), splat(e[8])};
}

// rotate_and_distort on four positions through one matrix per lane; `ok` lanes are -1
// where a position exists.
inline void rotate_and_distort4(const FastMapping& m, const Mat4& e, F4 px, F4 py, F4& u, F4& v,
                                I4& ok) noexcept {
    // Depth after rotation; the translation is added to the rotated vector, not to the input
    // position.
    const F4 w = px * e.e6 + py * e.e7 + e.e8 + m.t3z;
    // A point at or behind the camera plane has no image. A NaN depth fails the comparison too, so
    // its lane is dropped.
    ok = w > 0.0f;
    const F4 x = px * e.e0 + py * e.e1 + e.e2 + m.t3x;
    const F4 y = px * e.e3 + py * e.e4 + e.e5 + m.t3y;
    if (m.r_limit_sq > 0.0f) {
        // Compares the squared radius before distortion, which avoids a square root. This can only
        // clear lanes, never bring back one that the depth test dropped.
        const I4 beyond = (x * x + y * y) / (w * w) > m.r_limit_sq;
        ok &= ~beyond;
    }
    // One division for both: within an ulp of x / w and y / w.
    const F4 inv_w = 1.0f / w;
    // Dropped lanes are computed along with the others and may hold infinities or NaN here, so
    // callers have to look at ok before using u and v.
    F4 a = x * inv_w;
    F4 b = y * inv_w;
    if (m.fisheye) {
        const F4 r2 = a * a + b * b;
        const F4 r = vsqrt(r2);
        const F4 theta = vatan_nonneg(r);
        const F4 t2 = theta * theta;
        const F4 t4 = t2 * t2;
        const F4 t6 = t4 * t2;
        const F4 t8 = t6 * t2;
        const F4 theta_d = theta * (1.0f + m.k0 * t2 + m.k1 * t4 + m.k2 * t6 + m.k3 * t8);
        // At the optical centre r is 0 and theta_d / r would be 0 / 0. The factor 1 keeps a and b
        // there instead of turning the centre pixel into NaN.
        const F4 scale = r2 != 0.0f ? theta_d / r : splat(1.0f);
        a = a * scale;
        b = b * scale;
    }
    u = m.fx * a + m.cx;
    v = m.fy * b + m.cy;
    if (m.hstretch != 0.0f) u = u / m.hstretch;
    if (m.vstretch != 0.0f) v = v / m.vstretch;
}

// The sensor line of a coordinate: nearest integer, halves away from zero, NaN 0,
// clamped to 0 .. limit.
inline std::size_t line_of(float v, std::int32_t limit) noexcept {
    // Written as a negation so that NaN takes this exit along with zero and negative values.
    if (!(v > 0.0f)) return 0;
    const double d = static_cast<double>(v) + 0.5;  // exact: v is a single
    // Has to come before the cast, since converting infinity or a huge value to an integer is
    // undefined. The result may equal limit, one past the last line, which fast_positions4 clamps
    // to its last matrix.
    if (d >= static_cast<double>(limit)) return static_cast<std::size_t>(limit);
    return static_cast<std::size_t>(d);  // truncation is floor for d > 0
}

// Source positions of four output slots (x0 + lane + dx, y + dy).
void fast_positions4(const FastMapping& m, std::span<const float> matrices, float x0, float dx, float y,
                     float* out_u, float* out_v, std::int32_t* out_ok) noexcept {
    // Only ok is written here; out_u and out_v keep whatever they held, which is fine as long as
    // readers test ok first.
    if (m.count == 0) {
        for (int i = 0; i < kLanes; ++i) out_ok[i] = 0;
        return;
    }
    const F4 lane{0, 1, 2, 3};
    // The slot index is formed before dx is added, in the same order as in the scalar branch of
    // batch_positions.
    const F4 bx = (x0 + lane) + dx;
    F4 px = (bx - m.rx) * m.x_scale + m.t2x;
    F4 py = (splat(y) - m.ry) * m.oh / m.rdy + m.t2y;

    std::array<std::size_t, kLanes> line{};
    // First guess: the output position itself stands for the sensor line.
    for (int i = 0; i < kLanes; ++i) line[i] = line_of(m.horizontal ? px[i] : py[i], m.limit);
    // With a matrix per line, the line depends on where the pixel lands in the source, which in
    // turn depends on the matrix. One pass through the middle matrix breaks the circle by
    // estimating the landing place. Lanes without a position in that pass keep the first guess.
    if (m.multi) {
        F4 mu;
        F4 mv;
        I4 mok;
        rotate_and_distort4(m, broadcast_matrix(matrices.data() + m.middle * kRowTransformSize), px, py, mu, mv,
                            mok);
        for (int i = 0; i < kLanes; ++i) {
            if (mok[i] != 0) line[i] = line_of(m.horizontal ? mu[i] : mv[i], m.limit);
        }
    }
    std::array<std::size_t, kLanes> row{};
    bool same = true;
    for (int i = 0; i < kLanes; ++i) {
        row[i] = std::min(line[i], m.count - 1);
        same = same && row[i] == row[0];
    }
    Mat4 e;
    // Lanes that share a row need one broadcast; otherwise the nine elements are gathered lane by
    // lane from up to four rows.
    if (same) {
        e = broadcast_matrix(matrices.data() + row[0] * kRowTransformSize);
    } else {
        for (int i = 0; i < kLanes; ++i) {
            const float* r = matrices.data() + row[i] * kRowTransformSize;
            e.e0[i] = r[0], e.e1[i] = r[1], e.e2[i] = r[2], e.e3[i] = r[3], e.e4[i] = r[4];
            e.e5[i] = r[5], e.e6[i] = r[6], e.e7[i] = r[7], e.e8[i] = r[8];
        }
    }
    F4 u;
    F4 v;
    I4 ok;
    rotate_and_distort4(m, e, px, py, u, v, ok);

    if (m.rotate) {
        // Rotates about the frame centre, then moves the origin to the corner of the rotated
        // frame, whose size can differ from w and h.
        const F4 x = u - m.w / 2.0f;
        const F4 yy = v - m.h / 2.0f;
        u = m.ca * x - m.sa * yy + m.frame_x / 2.0f;
        v = m.sa * x + m.ca * yy + m.frame_y / 2.0f;
    }
    switch (m.mode) {
    case 1: {
        // NaN becomes 3, as in the scalar form.
        const F4 lo = splat(3.0f);
        u = u > lo ? u : lo;
        v = v > lo ? v : lo;
        // The upper bound is applied last, so it wins in a frame under 6 pixels wide: with w = 4
        // the result is 1, not 3.
        const F4 hx = splat(m.w - 3.0f);
        const F4 hy = splat(m.h - 3.0f);
        u = u < hx ? u : hx;
        v = v < hy ? v : hy;
        break;
    }
    case 2:
        for (int i = 0; i < kLanes; ++i) {
            const float rx = std::round(u[i]);
            const float ry = std::round(v[i]);
            const float w3 = m.w - 3.0f;
            const float h3 = m.h - 3.0f;
            if (rx > w3) u[i] = 2.0f * w3 - rx;
            if (rx < 3.0f) u[i] = 6.0f - rx;
            if (ry > h3) v[i] = 2.0f * h3 - ry;
            if (ry < 3.0f) v[i] = 6.0f - ry;
        }
        break;
    default: break;
    }
    // In mode 3 feathered() measures distances to the frame edges and applies the source rectangle
    // itself; scaling here as well would apply it twice.
    if (m.mode != 3) {
        u = m.sx + u * m.source_scale_x;
        v = m.sy + v * m.source_scale_y;
    }
    std::memcpy(out_u, &u, sizeof u);
    std::memcpy(out_v, &v, sizeof v);
    std::memcpy(out_ok, &ok, sizeof ok);
}

// ---------------------------------------------------------------------------------------

// Whether output slot x (or row y) lies in the warped image: its mapping through the
// output rectangle lands in 0 .. output size. For an integer bound n and p >= 0,
// trunc(p) < n is p < n.
inline bool in_output(float p, std::int32_t n) noexcept {
    // Compared in double because a float cannot hold every 32-bit bound exactly. A NaN fails the
    // first test and counts as outside.
    return p >= 0.0f && static_cast<double>(p) < static_cast<double>(n);
}

// What every row of one frame reads; built once by the driver, shared read-only.
template <class Px>
struct WarpRowContext {
    // Held by reference, and the spans in this struct borrow their data as well, so the owners
    // must outlive run_rows.
    const KernelParams& params;
    WorkingColor background_color;
    bool fill_background;
    Px background_pixel;
    std::span<const float> matrices;
    DistortionModel distortion_model;
    std::optional<DistortionModel> digital_lens;
    float r_limit_sq;
    std::span<const double> mesh;
    Point2 output_center;
    Point2 output_focal;
    InputFrame<Px> input;
    std::span<const std::uint8_t> drawing;  // not drawn on the CPU
    bool limited_range;
    bool is_luma_plane;
    // Derived once per frame.
    std::size_t stride;  // output bytes per row
    // Empty when the frame needs undistort_pixel for each pixel.
    std::optional<FastMapping> fast;
    float range_offset;  // limited range: (16/255) max_pixel_value
    float range_scale;   // limited range: 219/255 luma, 224/255 chroma
    // The slots of a row inside the output rectangle, the same for every row.
    std::size_t first_slot = 0;
    std::size_t last_slot = 0;
};

// The run [first, last) of slots of a full row whose mapping through the output
// rectangle lands inside the output width; the mapping is monotonic in x, so the inside
// slots are contiguous.
template <class Px>
void find_slot_range(WarpRowContext<Px>& ctx) noexcept {
    const KernelParams& p = ctx.params;
    const auto& r = p.output_rect;
    const float rdx = static_cast<float>(static_cast<std::int64_t>(r[0]) + r[2]) - static_cast<float>(r[0]);
    const std::size_t slots = ctx.stride / Px::bytes;
    // These start values describe an empty run, so warp_row returns at once if no slot lands
    // inside. With a rectangle starting at 100, 1280 wide, and an output width of 1280, the run
    // becomes [100, 1380), provided the stride holds that many slots.
    std::size_t first = slots;
    std::size_t last = 0;
    for (std::size_t x = 0; x < slots; ++x) {
        const float px = (static_cast<float>(x) - static_cast<float>(r[0])) * static_cast<float>(p.output_width) / rdx;
        if (in_output(px, p.output_width)) {
            first = std::min(first, x);
            last = x + 1;
        } else if (last != 0) {
            // The run has been left; by monotonicity no later slot can be inside again.
            break;
        }
    }
    ctx.first_slot = first;
    ctx.last_slot = last;
}

// Pixels per batch of source positions; the scratch lives on the stack.
constexpr std::size_t kBatch = 64;
// batch_positions writes whole groups of four, so a short batch spills past n. A batch of 62 fills
// 64 entries, which fits only while kBatch is a multiple of the lane count.
static_assert(kBatch % kLanes == 0);

// Left uninitialised by warp_row. Only the first n entries of a batch count, and u and v have
// meaning only where ok is nonzero.
struct Positions {
    alignas(32) std::array<float, kBatch> u;
    alignas(32) std::array<float, kBatch> v;
    alignas(32) std::array<std::int32_t, kBatch> ok;
};

template <class Px>
void batch_positions(const WarpRowContext<Px>& ctx, std::size_t x0, std::size_t n, float y, float dx,
                     Positions& out) noexcept {
    if (ctx.fast) {
        // The final group may compute up to three slots beyond n; they are never read.
        for (std::size_t i = 0; i < n; i += kLanes) {
            fast_positions4(*ctx.fast, ctx.matrices, static_cast<float>(x0 + i), dx, y, out.u.data() + i,
                            out.v.data() + i, out.ok.data() + i);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = undistort_pixel(Point2{static_cast<float>(x0 + i) + dx, y}, ctx.params, ctx.matrices,
                                       ctx.distortion_model, ctx.r_limit_sq, ctx.output_center,
                                       ctx.output_focal, ctx.digital_lens, ctx.mesh);
        // Uses the same -1 and 0 as the vector comparison, so readers need not know which branch
        // ran.
        out.ok[i] = s ? -1 : 0;
        out.u[i] = s ? s->x : 0.0f;
        out.v[i] = s ? s->y : 0.0f;
    }
}

// Kind tags: Taps 2, 4 and 8 are the separable kinds, 0 the EWA kinds.
template <class Px, int Taps>
inline WorkingColor sample(const WarpRowContext<Px>& ctx, float u, float v, Jacobian j) noexcept {
    // The EWA kinds shape their filter by the Jacobian; the separable kinds have a fixed number of
    // taps and take none.
    if constexpr (Taps == 0) {
        return sample_input<Px>(ctx.input, u, v, j, ctx.background_color);
    } else {
        (void)j;
        return sample_input<Px, Taps>(ctx.input, u, v, ctx.background_color);
    }
}

// Margin with feather: blends the sample at s with one pulled in towards the centre.
template <class Px, int Taps>
WorkingColor feathered(const WarpRowContext<Px>& ctx, float sxp, float syp, Jacobian j) noexcept {
    const KernelParams& p = ctx.params;
    const float w = static_cast<float>(p.width);
    const float h = static_cast<float>(p.height);
    // The feather width is a fraction of the height for both axes. The small floor keeps the
    // division below from dividing by zero when the feather is 0.
    const float feather = std::fmax(p.background_margin_feather * (h - 1.0f), 0.0001f);
    float alpha = 1.0f;
    float qx = sxp;
    float qy = syp;
    if (sxp < feather || sxp > (w - 1.0f) - feather || syp < feather || syp > (h - 1.0f) - feather) {
        // fmin ignores a NaN operand.
        const float m = std::fmin(std::fmin(sxp, syp), std::fmin((w - 1.0f) - sxp, (h - 1.0f) - syp));
        // With a feather of 100, a sample 25 pixels from the nearest edge gets alpha 0.25: a
        // quarter of its own colour and three quarters of the pulled-in one. Outside the frame m
        // is negative and alpha clamps to 0.
        const float a = m / feather;
        alpha = std::isnan(a) ? 1.0f : std::clamp(a, 0.0f, 1.0f);
        // Scales about the centre: with w = 1000 and a margin of 0.1, position 0 moves to 50 and
        // position 500 stays put.
        qx = (((sxp / w) - 0.5f) * (1.0f - p.background_margin) + 0.5f) * w;
        qy = (((syp / h) - 0.5f) * (1.0f - p.background_margin) + 0.5f) * h;
    }
    float fw = w;
    float fh = h;
    if (p.input_rotation != 0.0f) {
        const float theta = p.input_rotation * 0.017453292f;
        fw = std::round(std::fabs(std::cos(theta) * w - std::sin(theta) * h));
        fh = std::round(std::fabs(std::sin(theta) * w + std::cos(theta) * h));
    }
    const auto& s = p.source_rect;
    const float srx = static_cast<float>(s[0]);
    const float sry = static_cast<float>(s[1]);
    const float sw = static_cast<float>(static_cast<std::int64_t>(s[0]) + s[2]) - srx;
    const float sh = static_cast<float>(static_cast<std::int64_t>(s[1]) + s[3]) - sry;
    // Positions were kept in frame pixels until here; this maps both into the source rectangle.
    // Away from the margin the two coincide and alpha is 1.
    const WorkingColor c1 = sample<Px, Taps>(ctx, sxp * sw / fw + srx, syp * sh / fh + sry, j);
    const WorkingColor c2 = sample<Px, Taps>(ctx, qx * sw / fw + srx, qy * sh / fh + sry, j);
    WorkingColor c;
    for (std::size_t i = 0; i < 4; ++i) c[i] = alpha * c1[i] + (1.0f - alpha) * c2[i];
    return c;
}


template <class Px, int Taps>
void warp_row(const WarpRowContext<Px>& ctx, std::size_t y_index, std::byte* row, std::size_t row_bytes) noexcept {
    const KernelParams& p = ctx.params;
    const auto& r = p.output_rect;
    const float y = static_cast<float>(y_index);
    const float rdy = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - static_cast<float>(r[1]);
    const float py = (y - static_cast<float>(r[1])) * static_cast<float>(p.output_height) / rdy;
    // Rows outside the output rectangle are not touched, so the output keeps its earlier bytes
    // there.
    if (!in_output(py, p.output_height)) return;
    const std::size_t slots = row_bytes / Px::bytes;  // a shorter last slot is left alone
    const std::size_t first = ctx.first_slot;
    // The last row of the buffer can be shorter than the stride, so the frame-wide range is cut to
    // the slots it really has.
    const std::size_t last = std::min(ctx.last_slot, slots);
    if (first >= last) return;

    if (ctx.fill_background) {
        for (std::size_t x = first; x < last; ++x) ctx.background_pixel.store(row + x * Px::bytes);
        return;
    }

    constexpr bool ewa = Taps == 0;
    Positions s;
    Positions sx;  // EWA: at x + 0.01
    Positions sy;  // EWA: at y + 0.01
    for (std::size_t x0 = first; x0 < last; x0 += kBatch) {
        const std::size_t n = std::min(kBatch, last - x0);
        batch_positions(ctx, x0, n, y, 0.0f, s);
        if constexpr (ewa) {
            // The Jacobian comes from finite differences, which takes two more position passes,
            // one nudged in x and one in y. The separable kinds skip both.
            batch_positions(ctx, x0, n, y, 0.01f, sx);
            batch_positions(ctx, x0, n, y + 0.01f, 0.0f, sy);
        }
        for (std::size_t i = 0; i < n; ++i) {
            WorkingColor c;
            if (s.ok[i] == 0) {
                c = ctx.background_color;
            } else {
                const float u = s.u[i];
                const float v = s.v[i];
                // Identity for the separable kinds, where sample() ignores it.
                Jacobian j{1.0f, 0.0f, 0.0f, 1.0f};
                if constexpr (ewa) {
                    const float ux = sx.ok[i] != 0 ? sx.u[i] : 0.0f;
                    const float vx = sx.ok[i] != 0 ? sx.v[i] : 0.0f;
                    const float uy = sy.ok[i] != 0 ? sy.u[i] : 0.0f;
                    const float vy = sy.ok[i] != 0 ? sy.v[i] : 0.0f;
                    // The order is du/dx, du/dy, dv/dx, dv/dy. If u grows by 0.02 over the 0.01
                    // step, du/dx is 2, meaning two source pixels per output pixel.
                    j = Jacobian{(ux - u) / 0.01f, (uy - u) / 0.01f, (vx - v) / 0.01f, (vy - v) / 0.01f};
                }
                c = p.background_mode == 3 ? feathered<Px, Taps>(ctx, u, v, j) : sample<Px, Taps>(ctx, u, v, j);
            }
            if (ctx.limited_range) {
                // With a maximum of 255, full-scale luma becomes 16 + 255 * 0.8588 = 235 and zero
                // becomes 16. All four channels are scaled, and so is the background colour used
                // for slots without a position.
                for (float& ch : c) ch = ctx.range_offset + ch * ctx.range_scale;
            }
            Px::from_working(c).store(row + (x0 + i) * Px::bytes);
        }
    }
}

// One run of rows, [first_row, first_row + count); `bytes` starts at the first row.
template <class Px, int Taps>
void warp_rows(const WarpRowContext<Px>& ctx, std::size_t first_row, std::span<std::byte> bytes) noexcept {
    std::size_t y = first_row;
    for (std::size_t off = 0; off < bytes.size(); off += ctx.stride, ++y) {
        const std::size_t len = std::min(ctx.stride, bytes.size() - off);
        warp_row<Px, Taps>(ctx, y, bytes.data() + off, len);
    }
}

template <class Px, int Taps>
void run_rows(const WarpRowContext<Px>& ctx, std::span<std::byte> out) {
    // Rounds up so that a partial last row counts: 250 bytes at a stride of 100 make three rows.
    // warp_frame has already made sure that this sum cannot overflow.
    const std::size_t rows = (out.size() + ctx.stride - 1) / ctx.stride;
    // Blocks until all rows are done, which is what allows the lambda to capture by reference.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& r) {
        const std::size_t begin = r.begin() * ctx.stride;
        // A partial last row ends before its full stride, hence the cut to the buffer size.
        const std::size_t end = std::min(out.size(), r.end() * ctx.stride);
        warp_rows<Px, Taps>(ctx, r.begin(), out.subspan(begin, end - begin));
    });
}

// The stride is in bytes and may include padding: 1920 pixels of 4 bytes need at least 7680.
bool stride_fits(std::uint64_t stride, std::uint64_t width, std::size_t pixel_bytes) {
    // width * pixel_bytes cannot overflow for any width that fits in host memory; a
    // larger one is not a valid buffer either.
    if (width > std::numeric_limits<std::uint64_t>::max() / pixel_bytes) return false;
    return stride >= width * pixel_bytes;
}

template <class Px>
support::Expected<void, WarpError> warp_frame(const CpuFrameBuffers& buffers, const KernelParams& params,
                                              DistortionModel model, std::optional<DistortionModel> digital_lens,
                                              std::span<const float> matrices, std::span<const std::uint8_t> drawing,
                                              std::span<const float> mesh) {
    if (!buffers.input.bytes || !buffers.output.bytes) return support::unexpected(WarpError::NotInCpuMemory);
    const CpuOutputBuffer& out = buffers.output;
    // Checked early because find_slot_range and run_rows rely on a nonzero stride, the latter as a
    // divisor.
    if (out.stride == 0) {
        support::log_error(kTarget, "buffers.output_size: ({}, {}, {})", out.width, out.height, out.stride);
        return support::unexpected(WarpError::ZeroOutputStride);
    }
    if (static_cast<std::size_t>(params.bytes_per_pixel) != Px::bytes || params.bytes_per_pixel < 0) {
        return support::unexpected(WarpError::PixelSizeMismatch);
    }
    if (!stride_fits(out.stride, out.width, Px::bytes)) return support::unexpected(WarpError::InvalidOutputStride);
    if (!stride_fits(buffers.input.stride, buffers.input.width, Px::bytes)) {
        return support::unexpected(WarpError::InvalidInputStride);
    }
    auto input = make_input_frame<Px>(*buffers.input.bytes, params);
    if (!input) {
        return support::unexpected(input.error() == SamplingError::PixelSizeMismatch ? WarpError::PixelSizeMismatch
                                                                                      : WarpError::InputTooSmall);
    }

    // The mapping code reads the mesh as double. The copy is a local, so it outlives the span
    // stored in ctx.
    const std::vector<double> wide_mesh(mesh.begin(), mesh.end());
    WorkingColor bg;
    for (std::size_t i = 0; i < 4; ++i) bg[i] = params.background[i] * params.max_pixel_value;
    const float r_limit_sq = params.r_limit * params.r_limit;
    // Initialised by position: a field added to or moved in WarpRowContext must be matched here.
    // The two slot bounds are left to their defaults.
    WarpRowContext<Px> ctx{
        params,
        bg,
        (params.flags & kFlagFillBackground) != 0,
        Px::from_working(bg),
        matrices,
        model,
        digital_lens,
        r_limit_sq,
        wide_mesh,
        output_center(params),
        output_focal_length(params),
        *input,
        drawing,
        (params.flags & kFlagLimitedRange) != 0,
        params.plane_index == 0,
        static_cast<std::size_t>(out.stride),
        fast_mapping_of(params, model, digital_lens, matrices, wide_mesh, r_limit_sq),
        16.0f / 255.0f * params.max_pixel_value,
        params.plane_index == 0 ? 0.85882352f : 0.87843137f,
    };

    find_slot_range(ctx);
    std::span<std::byte> bytes = *out.bytes;
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - ctx.stride) {
        return support::unexpected(WarpError::InvalidOutputStride);  // rows could not be counted
    }
    // The tap count becomes a template argument here, so the choice is made once per frame and not
    // per pixel. Unknown values fall back to Lanczos4.
    switch (static_cast<InterpolationKind>(params.interpolation)) {
    case InterpolationKind::Bilinear: run_rows<Px, 2>(ctx, bytes); break;
    case InterpolationKind::Bicubic: run_rows<Px, 4>(ctx, bytes); break;
    case InterpolationKind::RobidouxSharp:
    case InterpolationKind::Robidoux:
    case InterpolationKind::Mitchell:
    case InterpolationKind::CatmullRom: run_rows<Px, 0>(ctx, bytes); break;
    case InterpolationKind::Lanczos4:
    default: run_rows<Px, 8>(ctx, bytes); break;
    }
    return {};
}

}  // namespace

// Turns the runtime pixel type into a template argument for warp_frame. Errors are returned before
// the first row is written, and success means that all rows are finished.
support::Expected<void, WarpError> warp_cpu(PixelType type, const CpuFrameBuffers& buffers, const KernelParams& params,
                                            DistortionModel distortion_model,
                                            std::optional<DistortionModel> digital_lens,
                                            std::span<const float> matrices, std::span<const std::uint8_t> drawing,
                                            std::span<const float> mesh) {
    switch (type) {
    case PixelType::U8x4:
        return warp_frame<PixelU8x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    case PixelType::U16x4:
        return warp_frame<PixelU16x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    case PixelType::F16x4:
        return warp_frame<PixelF16x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    case PixelType::F32x4:
        return warp_frame<PixelF32x4>(buffers, params, distortion_model, digital_lens, matrices, drawing, mesh);
    }
    return support::unexpected(WarpError::PixelSizeMismatch);  // unreachable
}

}  // namespace tarvelon_core::stabilization::cpu_undistort
