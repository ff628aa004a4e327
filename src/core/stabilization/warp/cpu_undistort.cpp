#include "src/core/stabilization/warp/cpu_undistort.h"

#include "src/core/stabilization/warp/fast_positions.h"
#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/sample_input.h"
#include "src/core/stabilization/sampling/sample_run.h"
#include "src/core/stabilization/sampling/sample_run_avx2.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/stabilization/stabilization_params.h"
#include "support/log.h"
#include "support/cpu_features.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelon_core::stabilization::cpu_undistort {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization::cpu_undistort";

using detail::FastMapping;
using detail::FastPositionsFn;
using detail::kBatch;

// The batch sampler compiled for AVX2 as well (the same operations, in three-operand
// forms), chosen with the position code.
template <class Px, int Taps>
using SampleRunFn = void (*)(const InputFrame<Px>&, const float*, const float*, const std::int32_t*, std::size_t,
                             const WorkingColor&, std::byte*) noexcept;

#if defined(__x86_64__) && defined(__GNUC__)
template <class Px, int Taps>
[[gnu::target("avx2")]] void sample_run_avx2(const InputFrame<Px>& in, const float* u, const float* v,
                                             const std::int32_t* ok, std::size_t n, const WorkingColor& bg,
                                             std::byte* out) noexcept {
    stabilization::detail::sample_run_body<Px, Taps>(in, u, v, ok, n, bg, out);
}
#endif

template <class Px, int Taps>
SampleRunFn<Px, Taps> sample_run_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2()) {
        namespace sd = stabilization::detail;
        if constexpr (Px::type == PixelType::U8x4 && Taps == 2) return sd::sample_run_bilinear_u8_avx2<>;
        if constexpr (Px::type == PixelType::F32x4 && Taps == 2) return sd::sample_run_bilinear_f32_avx2<>;
        if constexpr (Px::type == PixelType::F16x4 && Taps == 2) {
            if (support::cpu::has_avx2_f16c()) return sd::sample_run_bilinear_f16_avx2;
        }
        if constexpr ((Px::type == PixelType::U8x4 || Px::type == PixelType::F32x4) && Taps != 2)
            return sd::sample_run_separable_avx2<Px, Taps>;
        return sample_run_avx2<Px, Taps>;
    }
#endif
    return sample_run<Px, Taps>;
}

#if defined(__SSE2__)
// 32-bit float pixels straight into a 16-byte aligned output row, without the stack
// copy: each finished pixel is one non-temporal store.
template <int Taps>
void sample_run_streamed_sse2(const InputFrame<PixelF32x4>& in, const float* u, const float* v,
                              const std::int32_t* ok, std::size_t n, const WorkingColor& bg,
                              std::byte* out) noexcept {
    stabilization::detail::sample_run_body<PixelF32x4, Taps, true>(in, u, v, ok, n, bg, out);
}

template <int Taps>
SampleRunFn<PixelF32x4, Taps> sample_run_streamed_for_this_cpu() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (support::cpu::has_avx2()) {
        if constexpr (Taps == 2) return stabilization::detail::sample_run_bilinear_f32_avx2<true>;
        else return stabilization::detail::sample_run_separable_avx2<PixelF32x4, Taps, true>;
    }
#endif
    return sample_run_streamed_sse2<Taps>;
}
#endif

// How a run of directly sampled pixels reaches the output, chosen once per frame: into
// the stack copy, which is then streamed out, or, where the pixel type and the processor
// have a form for it, straight into an output run that starts 16-byte aligned.
template <class Px, int Taps>
struct DirectRuns {
    SampleRunFn<Px, Taps> to_copy = nullptr;
    SampleRunFn<Px, Taps> to_aligned = nullptr;  // none: every run goes through the copy
    bool prefetch = false;  // the runs ask for the next row's input lines themselves
};

template <class Px, int Taps>
DirectRuns<Px, Taps> direct_runs_for_this_cpu(const InputFrame<Px>& in) noexcept {
    (void)in;
    DirectRuns<Px, Taps> runs;
    runs.to_copy = sample_run_for_this_cpu<Px, Taps>();
#if defined(__SSE2__)
    if constexpr (Px::type == PixelType::F32x4) runs.to_aligned = sample_run_streamed_for_this_cpu<Taps>();
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Px::type == PixelType::U8x4 && Taps == 2) {
        if (support::cpu::has_avx2()) {
            runs.to_aligned = stabilization::detail::sample_run_bilinear_u8_avx2<true>;
            runs.prefetch = in.pixel_value_limit() >= 255.0f && stabilization::detail::bilinear_u8_narrow(in);
        }
    }
#endif
#endif
    return runs;
}

// ---------------------------------------------------------------------------------------

// Whether output slot x (or row y) lies in the warped image: its mapping through the
// output rectangle lands in 0 .. output size. For an integer bound n and p >= 0,
// trunc(p) < n is p < n.
inline bool in_output(float p, std::int32_t n) noexcept {
    return p >= 0.0f && static_cast<double>(p) < static_cast<double>(n);
}

// What every row of one frame reads; built once by the driver, shared read-only.
template <class Px>
struct WarpRowContext {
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
    std::optional<FastMapping> fast;
    float range_offset;  // limited range: (16/255) max_pixel_value
    float range_scale;   // limited range: 219/255 luma, 224/255 chroma
    FastPositionsFn fast_positions = detail::fast_positions_sse2;
    bool margin_feather = false;  // background mode MarginWithFeather
    // Separable kinds without limited range or feather: a batch of positions is sampled
    // straight into pixels (bilinear 8- and 16-bit frames in integer arithmetic).
    bool direct_sampling = false;
    // The slots of a row inside the output rectangle, the same for every row.
    std::size_t first_slot = 0;
    std::size_t last_slot = 0;
    // The rolling-shutter row choice's lens bounds, which `fast` points to.
    detail::RowBounds row_bounds;
    // The frame's memory of the lens models' warnings: one line per frame, not per pixel.
    distortion_models::WarnOnce* warned = nullptr;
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
    std::size_t first = slots;
    std::size_t last = 0;
    for (std::size_t x = 0; x < slots; ++x) {
        const float px = (static_cast<float>(x) - static_cast<float>(r[0])) * static_cast<float>(p.output_width) / rdx;
        if (in_output(px, p.output_width)) {
            first = std::min(first, x);
            last = x + 1;
        } else if (last != 0) {
            break;
        }
    }
    ctx.first_slot = first;
    ctx.last_slot = last;
}

// Copies a finished run of output pixels into the frame, with non-temporal stores where
// the destination is 16-byte aligned: the frame is written once and not read back here,
// so it should not push the input out of the caches.
inline void stream_out(std::byte* dst, const std::byte* src, std::size_t n) noexcept {
#if defined(__SSE2__)
    const auto misalign = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(dst) & 15u);
    const std::size_t head = std::min(n, (16 - misalign) & 15u);
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 16 <= n; i += 16) {
        __m128i v;
        std::memcpy(&v, src + i, sizeof v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
    std::memcpy(dst + i, src + i, n - i);
#else
    std::memcpy(dst, src, n);
#endif
}

struct Positions {
    alignas(32) std::array<float, kBatch> u;
    alignas(32) std::array<float, kBatch> v;
    alignas(32) std::array<std::int32_t, kBatch> ok;
};

using detail::kInvalidBelow;

template <class Px>
void batch_positions(const WarpRowContext<Px>& ctx, std::size_t x0, std::size_t n, float y, float dx,
                     Positions& out) noexcept {
    if (ctx.fast) {
        if (ctx.fast->row_count == 0) {
            out.ok.fill(0);
        } else {
            ctx.fast_positions(*ctx.fast, ctx.matrices.data(), x0, n, dx, y, out.u.data(), out.v.data(),
                               out.ok.data());
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = undistort_pixel(Point2{static_cast<float>(x0 + i) + dx, y}, ctx.params, ctx.matrices,
                                       ctx.distortion_model, ctx.r_limit_sq, ctx.output_center,
                                       ctx.output_focal, ctx.digital_lens, ctx.mesh, ctx.warned);
        // The GPU programs' validity test, which a NaN fails (a diverged digital-lens
        // inversion, say): the pixel is the background there too, not the corner pixel.
        const bool valid = s && s->x > kInvalidBelow;
        out.ok[i] = valid ? -1 : 0;
        out.u[i] = valid ? s->x : 0.0f;
        out.v[i] = valid ? s->y : 0.0f;
    }
}

// The input lines the next output row will read: one output row further down the
// source positions move by about one input row, so the tap rows of the next row are the
// ones below the lowest of this row's. Asked for a row ahead, the lines are in the cache
// when that row starts; a slanted path through the input otherwise meets a cold line
// every few pixels, a pattern the processor's own prefetching does not follow.
template <class Px, int Taps>
[[gnu::always_inline]] inline void prefetch_next_row(const InputFrame<Px>& in, const Positions& s,
                                                     std::size_t n) noexcept {
    constexpr std::size_t step = Px::bytes >= 32 ? 1 : 32 / Px::bytes;  // twice per cache line
    constexpr float below = static_cast<float>(Taps == 0 ? 3 : Taps / 2 + 1);
    for (std::size_t i = 0; i < n; i += step) {
        const float u = s.u[i];
        const float v = s.v[i] + below;
        // Only positions well inside the frame (NaN fails): the address must exist.
        if (s.ok[i] != 0 && u >= 0.0f && v >= 0.0f && u < 1073741824.0f && v < 1073741824.0f) {
            const auto c = static_cast<std::int64_t>(u);
            const auto r = static_cast<std::int64_t>(v);
            if (in.contains(c, r)) __builtin_prefetch(in.pixel_address(c, r));
        }
    }
}

// Kind tags: Taps 2, 4 and 8 are the separable kinds, 0 the EWA kinds.
template <class Px, int Taps>
inline WorkingColor sample(const WarpRowContext<Px>& ctx, float u, float v, Jacobian j) noexcept {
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
    const float feather = std::fmax(p.background_margin_feather * (h - 1.0f), 0.0001f);
    float alpha = 1.0f;
    float qx = sxp;
    float qy = syp;
    if (sxp < feather || sxp > (w - 1.0f) - feather || syp < feather || syp > (h - 1.0f) - feather) {
        // fmin ignores a NaN operand.
        const float m = std::fmin(std::fmin(sxp, syp), std::fmin((w - 1.0f) - sxp, (h - 1.0f) - syp));
        const float a = m / feather;
        alpha = std::isnan(a) ? 1.0f : std::clamp(a, 0.0f, 1.0f);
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
    const WorkingColor c1 = sample<Px, Taps>(ctx, sxp * sw / fw + srx, syp * sh / fh + sry, j);
    const WorkingColor c2 = sample<Px, Taps>(ctx, qx * sw / fw + srx, qy * sh / fh + sry, j);
    WorkingColor c;
    for (std::size_t i = 0; i < 4; ++i) c[i] = alpha * c1[i] + (1.0f - alpha) * c2[i];
    return c;
}


template <class Px, int Taps>
void warp_row(const WarpRowContext<Px>& ctx, const DirectRuns<Px, Taps>& runs, std::size_t y_index, std::byte* row,
              std::size_t row_bytes) noexcept {
    const KernelParams& p = ctx.params;
    const auto& r = p.output_rect;
    const float y = static_cast<float>(y_index);
    const float rdy = static_cast<float>(static_cast<std::int64_t>(r[1]) + r[3]) - static_cast<float>(r[1]);
    const float py = (y - static_cast<float>(r[1])) * static_cast<float>(p.output_height) / rdy;
    if (!in_output(py, p.output_height)) return;
    const std::size_t slots = row_bytes / Px::bytes;  // a shorter last slot is left alone
    const std::size_t first = ctx.first_slot;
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
    alignas(64) std::array<std::byte, kBatch * Px::bytes> done;
    for (std::size_t x0 = first; x0 < last; x0 += kBatch) {
        const std::size_t n = std::min(kBatch, last - x0);
        batch_positions(ctx, x0, n, y, 0.0f, s);
        if (!runs.prefetch) prefetch_next_row<Px, Taps>(ctx.input, s, n);
        if constexpr (ewa) {
            batch_positions(ctx, x0, n, y, 0.01f, sx);
            batch_positions(ctx, x0, n, y + 0.01f, 0.0f, sy);
        }
        if constexpr (!ewa) {
            if (ctx.direct_sampling) {
                std::byte* dst = row + x0 * Px::bytes;
                if (runs.to_aligned && (reinterpret_cast<std::uintptr_t>(dst) & 15u) == 0) {
                    runs.to_aligned(ctx.input, s.u.data(), s.v.data(), s.ok.data(), n, ctx.background_color, dst);
                } else {
                    runs.to_copy(ctx.input, s.u.data(), s.v.data(), s.ok.data(), n, ctx.background_color,
                                 done.data());
                    stream_out(dst, done.data(), n * Px::bytes);
                }
                continue;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            WorkingColor c;
            if (s.ok[i] == 0) {
                c = ctx.background_color;
            } else {
                const float u = s.u[i];
                const float v = s.v[i];
                Jacobian j{1.0f, 0.0f, 0.0f, 1.0f};
                if constexpr (ewa) {
                    const float ux = sx.ok[i] != 0 ? sx.u[i] : 0.0f;
                    const float vx = sx.ok[i] != 0 ? sx.v[i] : 0.0f;
                    const float uy = sy.ok[i] != 0 ? sy.u[i] : 0.0f;
                    const float vy = sy.ok[i] != 0 ? sy.v[i] : 0.0f;
                    j = Jacobian{(ux - u) / 0.01f, (uy - u) / 0.01f, (vx - v) / 0.01f, (vy - v) / 0.01f};
                }
                c = ctx.margin_feather ? feathered<Px, Taps>(ctx, u, v, j) : sample<Px, Taps>(ctx, u, v, j);
            }
            if (ctx.limited_range) {
                for (float& ch : c) ch = ctx.range_offset + ch * ctx.range_scale;
            }
            Px::from_working(c).store(done.data() + i * Px::bytes);
        }
        stream_out(row + x0 * Px::bytes, done.data(), n * Px::bytes);
    }
}

// One run of rows, [first_row, first_row + count); `bytes` starts at the first row.
template <class Px, int Taps>
void warp_rows(const WarpRowContext<Px>& ctx, const DirectRuns<Px, Taps>& runs, std::size_t first_row,
               std::span<std::byte> bytes) noexcept {
    std::size_t y = first_row;
    for (std::size_t off = 0; off < bytes.size(); off += ctx.stride, ++y) {
        const std::size_t len = std::min(ctx.stride, bytes.size() - off);
        warp_row<Px, Taps>(ctx, runs, y, bytes.data() + off, len);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed rows are complete before the task reports done
#endif
}

// Output rows per task of a frame's warp (see run_rows).
constexpr std::size_t kRowsPerTask = 8;

template <class Px, int Taps>
void run_rows(const WarpRowContext<Px>& ctx, std::span<std::byte> out) {
    DirectRuns<Px, Taps> runs;
    if constexpr (Taps != 0) {
        if (ctx.direct_sampling) runs = direct_runs_for_this_cpu<Px, Taps>(ctx.input);
    }
    const std::size_t rows = (out.size() + ctx.stride - 1) / ctx.stride;
    // Tasks of a few rows each, taken in turn by whichever thread is free: on a machine
    // shared with other work a thread that loses its core holds up no more than its few
    // rows, where the scheduler's own split would leave it a large share.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, rows, kRowsPerTask),
        [&](const tbb::blocked_range<std::size_t>& r) {
            const std::size_t begin = r.begin() * ctx.stride;
            const std::size_t end = std::min(out.size(), r.end() * ctx.stride);
            warp_rows<Px, Taps>(ctx, runs, r.begin(), out.subspan(begin, end - begin));
        },
        tbb::simple_partitioner());
}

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

    const std::vector<double> wide_mesh(mesh.begin(), mesh.end());
    WorkingColor bg;
    for (std::size_t i = 0; i < 4; ++i) bg[i] = params.background[i] * params.max_pixel_value;
    // A limit of 0 or less means none; squaring would turn a negative one into a limit.
    const float r_limit_sq = params.r_limit > 0.0f ? params.r_limit * params.r_limit : 0.0f;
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
        detail::fast_mapping_of(params, model, digital_lens, matrices, wide_mesh, r_limit_sq),
        16.0f / 255.0f * params.max_pixel_value,
        params.plane_index == 0 ? 0.85882352f : 0.87843137f,
        detail::fast_positions_sse2,
        false,
        false,
        0,
        0,
        {},
    };

    distortion_models::WarnOnce warned;
    ctx.warned = &warned;
    find_slot_range(ctx);
    if (ctx.fast) {
        ctx.fast_positions = detail::fast_positions_for_this_cpu();
        if (ctx.fast->rolling_shutter) {
            ctx.row_bounds = detail::row_bounds_of(*ctx.fast);
            ctx.fast->row_bounds = &ctx.row_bounds;
        }
    }
    ctx.margin_feather = background_mode_of(params) == BackgroundMode::MarginWithFeather;
    ctx.direct_sampling = !ctx.limited_range && !ctx.margin_feather;
    std::span<std::byte> bytes = *out.bytes;
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - ctx.stride) {
        return support::unexpected(WarpError::InvalidOutputStride);  // rows could not be counted
    }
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
