#pragma once
// The batch runs for processors with AVX2 (F16C as well for half floats), bilinear and,
// for 8-bit and 32-bit float pixels, the 4- and 8-tap kinds: eight positions converted
// and checked in one register, and the pixels of a group of eight wholly inside summed
// without a test per position; every other group goes through the batch sampler's body.
// The caller checks the processor.

#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/interpolation_tables.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "src/core/stabilization/sampling/sample_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tarvelon_core::stabilization {

#if defined(__x86_64__) && defined(__GNUC__)
namespace detail {

// fixed_positions_near on eight lanes, the same operations; `reach` is all ones where it holds.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i fixed_positions_near8(__m256 c, __m256& reach) noexcept {
    const __m256 t = _mm256_mul_ps(c, _mm256_set1_ps(32.0f));
    reach = _mm256_and_ps(_mm256_cmp_ps(t, _mm256_set1_ps(1073741824.0f), _CMP_LT_OQ),
                          _mm256_cmp_ps(t, _mm256_set1_ps(-1073741824.0f), _CMP_GT_OQ));
    const __m256 kept = _mm256_and_ps(t, reach);
    const __m256i i = _mm256_cvttps_epi32(kept);
    const __m256 f = _mm256_sub_ps(kept, _mm256_cvtepi32_ps(i));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(i, up), down);
}

// All ones where lo <= b <= hi.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i within8(__m256i b, __m256i lo, __m256i hi) noexcept {
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(lo, b), _mm256_cmpgt_epi32(b, hi)),
                               _mm256_set1_epi32(-1));
}

// The tap origins a bilinear sample may have for both of its taps in both rows to lie
// inside the source rectangle.
struct BilinearBounds8 {
    __m256i lo_u, hi_u, lo_v, hi_v;
};

template <class Px>
[[gnu::target("avx2"), gnu::always_inline]] inline void bilinear_bounds8(const InputFrame<Px>& in,
                                                                        BilinearBounds8& b) noexcept {
    const auto bound = [](std::int64_t x) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
    };
    b.lo_u = _mm256_set1_epi32(bound(in.col_begin()));
    b.hi_u = _mm256_set1_epi32(bound(in.col_end() - 2));
    b.lo_v = _mm256_set1_epi32(bound(in.row_begin()));
    b.hi_v = _mm256_set1_epi32(bound(in.row_end() - 2));
}

// Eight bilinear positions: their tap origins (bu, bv) and phases (ax, ay), and whether
// all eight are given (`ok`), within reach of the fixed-point form and inside `b`.
[[gnu::target("avx2"), gnu::always_inline]] inline bool bilinear_group8(const BilinearBounds8& b, const float* u,
                                                                       const float* v, const std::int32_t* ok,
                                                                       __m256i& bu, __m256i& bv, __m256i& ax,
                                                                       __m256i& ay) noexcept {
    __m256 reach_u;
    __m256 reach_v;
    const __m256i pu = fixed_positions_near8(_mm256_loadu_ps(u), reach_u);
    const __m256i pv = fixed_positions_near8(_mm256_loadu_ps(v), reach_v);
    const __m256i phase = _mm256_set1_epi32((1 << kInterBits) - 1);
    bu = _mm256_srai_epi32(pu, kInterBits);
    bv = _mm256_srai_epi32(pv, kInterBits);
    ax = _mm256_and_si256(pu, phase);
    ay = _mm256_and_si256(pv, phase);
    const __m256i has = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ok));
    __m256i all = _mm256_andnot_si256(_mm256_cmpeq_epi32(has, _mm256_setzero_si256()),
                                      _mm256_castps_si256(_mm256_and_ps(reach_u, reach_v)));
    all = _mm256_and_si256(all, _mm256_and_si256(within8(bu, b.lo_u, b.hi_u), within8(bv, b.lo_v, b.hi_v)));
    return _mm256_movemask_ps(_mm256_castsi256_ps(all)) == 0xff;
}

// The 8 bytes (two pixels) at `top` and at `bottom`, in one register.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i two_rows(const std::byte* top,
                                                                   const std::byte* bottom) noexcept {
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(t), reinterpret_cast<const double*>(bottom)));
}

// 32 bytes to a 16-byte aligned address with non-temporal stores.
[[gnu::target("avx2"), gnu::always_inline]] inline void stream_halves(std::byte* out, __m256i v) noexcept {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
}

// Step K of a group of eight: pixel K's sum in the lower lane, pixel K + 4's in the
// upper one, so that each takes its weights by an in-lane shuffle and the packs leave
// the pixels in order. pshufb pairs the left and right byte of each channel, pmaddubsw
// weighs them by (32 - ax, ax), pmaddwd the two rows by (32 - ay, ay).
template <int K, bool Narrow>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i bilinear_u8_step(
    const InputFrame<PixelU8x4>& in, const std::byte* base, const std::byte* below, const std::uint32_t* off,
    const std::int32_t* cu, const std::int32_t* cv, __m256i wh, __m256i wv) noexcept {
    constexpr int a = K;
    constexpr int b = K + 4;
    __m128i rows_a;
    __m128i rows_b;
    if constexpr (Narrow) {
        rows_a = two_rows(base + off[a], below + off[a]);
        rows_b = two_rows(base + off[b], below + off[b]);
    } else {
        rows_a = two_rows(in.pixel_address(cu[a], cv[a]), in.pixel_address(cu[a], cv[a] + 1));
        rows_b = two_rows(in.pixel_address(cu[b], cv[b]), in.pixel_address(cu[b], cv[b] + 1));
    }
    // Per 128-bit lane: the bytes of a row's left and right pixel channel by channel, and
    // then the 16-bit sums of the upper and lower row channel by channel.
    const __m256i pair_bytes = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                                3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i pair_words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i taps =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(rows_a), rows_b, 1), pair_bytes);
    constexpr int pick = K * 0x55;  // dword K of each lane, four times
    const __m256i rows = _mm256_maddubs_epi16(taps, _mm256_shuffle_epi32(wh, pick));
    const __m256i sum = _mm256_madd_epi16(_mm256_shuffle_epi8(rows, pair_words), _mm256_shuffle_epi32(wv, pick));
    return _mm256_srli_epi32(sum, 2 * kInterBits);
}

// The groups of eight of sample_run_bilinear_u8_avx2 (see there), with the test of
// `Narrow` (every tap's offset from the first pixel fits 32 bits, so that a group's
// offsets are made in one register) taken once per run instead of once per pixel pair.
// With `Narrow`, each group also asks for the input line two rows below its first
// position, as prefetch_next_row in the warp does for the runs that do not do it here.
template <bool Stream, bool Narrow>
[[gnu::target("avx2"), gnu::always_inline]] inline std::size_t bilinear_u8_groups(
    const InputFrame<PixelU8x4>& in, const float* u, const float* v, const std::int32_t* ok, std::size_t n,
    const WorkingColor& bg, std::byte* out) noexcept {
    using Px = PixelU8x4;
    BilinearBounds8 bounds;
    bilinear_bounds8(in, bounds);
    const __m256i one = _mm256_set1_epi32(1 << kInterBits);
    const std::byte* base = in.pixel_address(0, 0);
    const std::int64_t stride = in.pixel_address(0, 1) - base;
    const std::byte* below = base + stride;
    const __m256i stride_v = _mm256_set1_epi32(Narrow ? static_cast<std::int32_t>(stride) : 0);
    // The offset of the source rectangle's last pixel: a prefetch two rows down stays
    // inside the frame's bytes where its offset is no larger.
    const std::int64_t last_offset = (in.row_end() - 1) * stride + (in.col_end() - 1) * 4;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i bu, bv, ax, ay;
        if (!bilinear_group8(bounds, u + i, v + i, ok + i, bu, bv, ax, ay)) {
            if constexpr (Stream) {
                alignas(32) std::byte group[8 * Px::bytes];
                sample_run_body<Px, 2>(in, u + i, v + i, ok + i, 8, bg, group);
                stream_halves(out + i * Px::bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(group)));
            } else {
                sample_run_body<Px, 2>(in, u + i, v + i, ok + i, 8, bg, out + i * Px::bytes);
            }
            continue;
        }
        // (32 - ax, ax) as two bytes, twice per dword; (32 - ay, ay) as two words.
        __m256i wh = _mm256_or_si256(_mm256_sub_epi32(one, ax), _mm256_slli_epi32(ax, 8));
        wh = _mm256_or_si256(wh, _mm256_slli_epi32(wh, 16));
        const __m256i wv = _mm256_or_si256(_mm256_sub_epi32(one, ay), _mm256_slli_epi32(ay, 16));
        alignas(32) std::int32_t cu[8];
        alignas(32) std::int32_t cv[8];
        // Offsets of non-negative columns and rows, so unsigned: no widening per address.
        alignas(32) std::uint32_t off[8];
        if constexpr (Narrow) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(off),
                               _mm256_add_epi32(_mm256_mullo_epi32(bv, stride_v), _mm256_slli_epi32(bu, 2)));
            const std::int64_t ahead = static_cast<std::int64_t>(off[0]) + 2 * stride;
            if (ahead <= last_offset) __builtin_prefetch(base + ahead);
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(cu), bu);
            _mm256_store_si256(reinterpret_cast<__m256i*>(cv), bv);
        }
        __m256i sums[4];
        sums[0] = bilinear_u8_step<0, Narrow>(in, base, below, off, cu, cv, wh, wv);
        sums[1] = bilinear_u8_step<1, Narrow>(in, base, below, off, cu, cv, wh, wv);
        sums[2] = bilinear_u8_step<2, Narrow>(in, base, below, off, cu, cv, wh, wv);
        sums[3] = bilinear_u8_step<3, Narrow>(in, base, below, off, cu, cv, wh, wv);
        // Lanes hold pixels (0 1 2 3 | 4 5 6 7) after the packs.
        const __m256i words_lo = _mm256_packus_epi32(sums[0], sums[1]);
        const __m256i words_hi = _mm256_packus_epi32(sums[2], sums[3]);
        const __m256i pixels = _mm256_packus_epi16(words_lo, words_hi);
        if constexpr (Stream) {
            stream_halves(out + i * Px::bytes, pixels);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * Px::bytes), pixels);
        }
    }
    return i;
}

// Whether sample_run_bilinear_u8_avx2 takes its groups in the narrow form (and so asks
// for the next row's input lines itself) on this frame.
[[gnu::always_inline]] inline bool bilinear_u8_narrow(const InputFrame<PixelU8x4>& in) noexcept {
    const std::byte* base = in.pixel_address(0, 0);
    const std::int64_t stride = in.pixel_address(0, 1) - base;
    return stride > 0 && in.row_begin() >= 0 && in.col_begin() >= 0 &&
           (in.row_end() - 1) * stride + (in.col_end() - 1) * 4 <= INT32_MAX;
}

// sample_run<PixelU8x4, 2> for processors with AVX2 (the caller checks): eight positions
// are converted and checked in one register, and where all eight have their taps inside,
// their pixels are summed two to a register: pmaddubsw weighs the left and right byte of
// each channel by (32 - ax, ax), pmaddwd the two rows by (32 - ay, ay). That is the
// exact integer sum of bilinear_fixed_store, so the pixels are the same; any other group
// of eight goes through sample_run_body. With `Stream` (`out` 16-byte aligned) each
// group of eight is written with non-temporal stores.
template <bool Stream = false>
[[gnu::target("avx2")]] inline void sample_run_bilinear_u8_avx2(const InputFrame<PixelU8x4>& in, const float* u,
                                                                const float* v, const std::int32_t* ok,
                                                                std::size_t n, const WorkingColor& bg,
                                                                std::byte* out) noexcept {
    using Px = PixelU8x4;
    if (!(in.pixel_value_limit() >= 255.0f)) {
        sample_run_body<Px, 2>(in, u, v, ok, n, bg, out);
        return;
    }
    const std::size_t i = bilinear_u8_narrow(in) ? bilinear_u8_groups<Stream, true>(in, u, v, ok, n, bg, out)
                                                 : bilinear_u8_groups<Stream, false>(in, u, v, ok, n, bg, out);
    if (i < n) sample_run_body<Px, 2>(in, u + i, v + i, ok + i, n - i, bg, out + i * Px::bytes);
}

// The taps and the store of the float bilinear run: 32-bit float pixels as they are,
// with non-temporal stores under `Stream` (`out` 16-byte aligned).
template <bool Stream>
struct FloatPixelsF32 {
    using Px = PixelF32x4;
    static constexpr bool stream = Stream;
    // Both taps of a row at `p`.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void row(const std::byte* p, __m128& left,
                                                                     __m128& right) noexcept {
        const auto* f = reinterpret_cast<const float*>(p);
        left = _mm_loadu_ps(f);
        right = _mm_loadu_ps(f + 4);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline void store(std::byte* out, __m128 c) noexcept {
        if constexpr (Stream) {
            _mm_stream_ps(reinterpret_cast<float*>(out), c);
        } else {
            _mm_storeu_ps(reinterpret_cast<float*>(out), c);
        }
    }
};

// Half-float pixels converted by vcvtph2ps and vcvtps2ph. Both are exact where the
// conversions here are (every half is a float; results round to nearest even, subnormal
// halves included); they differ only in the payload of a NaN tap, and a NaN sum is
// stored as 0 either way. Not always_inline: the shared body is compiled for AVX2 alone,
// and these are inlined where it lands, in a function compiled for F16C as well.
struct FloatPixelsF16 {
    using Px = PixelF16x4;
    static constexpr bool stream = false;
    // Both taps of a row, eight halves, in one conversion.
    [[gnu::target("avx2,f16c")]] static inline void row(const std::byte* p, __m128& left, __m128& right) noexcept {
        const __m256 taps = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        left = _mm256_castps256_ps128(taps);
        right = _mm256_extractf128_ps(taps, 1);
    }
    [[gnu::target("avx2,f16c")]] static inline void store(std::byte* out, __m128 c) noexcept {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvtps_ph(c, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
};

// sample_run<Io::Px, 2> for the float pixel types: eight positions converted and checked
// in one register; where all eight have their taps inside, each pixel is the sum of
// separable_inside and the limit of store_limited, the same float operations in the same
// order, without a test per position. Any other group of eight goes through
// sample_run_body. `Io` reads the taps of a row and stores a pixel.
template <class Io>
[[gnu::target("avx2"), gnu::always_inline]] inline void sample_run_bilinear_float_avx2(
    const InputFrame<typename Io::Px>& in, const float* u, const float* v, const std::int32_t* ok, std::size_t n,
    const WorkingColor& bg, std::byte* out) noexcept {
    using Px = typename Io::Px;
    BilinearBounds8 bounds;
    bilinear_bounds8(in, bounds);
    const __m128 limit = _mm_set1_ps(in.pixel_value_limit());
    const __m128 zero = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i bu, bv, ax, ay;
        if (!bilinear_group8(bounds, u + i, v + i, ok + i, bu, bv, ax, ay)) {
            sample_run_body<Px, 2, Io::stream>(in, u + i, v + i, ok + i, 8, bg, out + i * Px::bytes);
            continue;
        }
        alignas(32) std::int32_t cu[8];
        alignas(32) std::int32_t cv[8];
        alignas(32) std::int32_t px[8];
        alignas(32) std::int32_t py[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(cu), bu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cv), bv);
        _mm256_store_si256(reinterpret_cast<__m256i*>(px), ax);
        _mm256_store_si256(reinterpret_cast<__m256i*>(py), ay);
        for (int k = 0; k < 8; ++k) {
            const auto& wx = kBilinearWeights[static_cast<std::size_t>(px[k])];
            const auto& wy = kBilinearWeights[static_cast<std::size_t>(py[k])];
            __m128 top_left, top_right, bottom_left, bottom_right;
            Io::row(in.pixel_address(cu[k], cv[k]), top_left, top_right);
            Io::row(in.pixel_address(cu[k], cv[k] + 1), bottom_left, bottom_right);
            const __m128 wx0 = _mm_set1_ps(wx[0]);
            const __m128 wx1 = _mm_set1_ps(wx[1]);
            // 0 + first product as in separable_inside: a -0 product becomes +0.
            const __m128 row0 = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(wx0, top_left)), _mm_mul_ps(wx1, top_right));
            const __m128 row1 =
                _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(wx0, bottom_left)), _mm_mul_ps(wx1, bottom_right));
            const __m128 sum = _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(_mm_set1_ps(wy[0]), row0)),
                                          _mm_mul_ps(_mm_set1_ps(wy[1]), row1));
            const __m128 limited = _mm_and_ps(_mm_min_ps(sum, limit), _mm_cmpord_ps(sum, sum));
            Io::store(out + (i + static_cast<std::size_t>(k)) * Px::bytes, limited);
        }
    }
    if (i < n) sample_run_body<Px, 2, Io::stream>(in, u + i, v + i, ok + i, n - i, bg, out + i * Px::bytes);
}

// sample_run<PixelF32x4, 2> for processors with AVX2 (the caller checks). With `Stream`
// (`out` 16-byte aligned) the pixels are written with non-temporal stores.
template <bool Stream = false>
[[gnu::target("avx2")]] inline void sample_run_bilinear_f32_avx2(const InputFrame<PixelF32x4>& in, const float* u,
                                                                 const float* v, const std::int32_t* ok,
                                                                 std::size_t n, const WorkingColor& bg,
                                                                 std::byte* out) noexcept {
    sample_run_bilinear_float_avx2<FloatPixelsF32<Stream>>(in, u, v, ok, n, bg, out);
}

// sample_run<PixelF16x4, 2> for processors with AVX2 and F16C (the caller checks).
[[gnu::target("avx2,f16c")]] inline void sample_run_bilinear_f16_avx2(const InputFrame<PixelF16x4>& in, const float* u,
                                                                      const float* v, const std::int32_t* ok,
                                                                      std::size_t n, const WorkingColor& bg,
                                                                      std::byte* out) noexcept {
    sample_run_bilinear_float_avx2<FloatPixelsF16>(in, u, v, ok, n, bg, out);
}


// The 4- and 8-tap kinds for processors with AVX2: two output pixels to a register, the
// first in the lower four lanes and the second in the upper four, each lane the same
// single-precision multiplies and adds in the same order as separable_inside (no fused
// multiply-add), so the pixels are the same bit for bit at twice the lanes per
// instruction. Tap weights are spread over the lanes once per pair and kept for all of
// its rows.
template <class Px, int Taps>
struct PairTaps;

// 8-bit taps: sixteen bytes (four pixels) of each of the two rows in one register, one
// byte shuffle per tap widening its four channels to dwords in both halves.
template <int Taps>
struct PairTaps<PixelU8x4, Taps> {
    static constexpr int kLoads = Taps / 4;
    __m256i bytes[kLoads];
    [[gnu::target("avx2"), gnu::always_inline]] inline void load(const std::byte* a, const std::byte* b) noexcept {
        for (int k = 0; k < kLoads; ++k)
            bytes[k] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k)), 1);
    }
    [[gnu::target("avx2"), gnu::always_inline]] inline __m256 tap(int i) const noexcept {
        const int t = 4 * (i % 4);
        const __m256i widen = _mm256_setr_epi8(
            static_cast<char>(t), -1, -1, -1, static_cast<char>(t + 1), -1, -1, -1, static_cast<char>(t + 2), -1, -1,
            -1, static_cast<char>(t + 3), -1, -1, -1, static_cast<char>(t), -1, -1, -1, static_cast<char>(t + 1), -1,
            -1, -1, static_cast<char>(t + 2), -1, -1, -1, static_cast<char>(t + 3), -1, -1, -1);
        return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes[i / 4], widen));
    }
};

// 32-bit float taps as they are: tap i of both rows in one register.
template <int Taps>
struct PairTaps<PixelF32x4, Taps> {
    const float* a_ = nullptr;
    const float* b_ = nullptr;
    [[gnu::target("avx2"), gnu::always_inline]] inline void load(const std::byte* a, const std::byte* b) noexcept {
        a_ = reinterpret_cast<const float*>(a);
        b_ = reinterpret_cast<const float*>(b);
    }
    [[gnu::target("avx2"), gnu::always_inline]] inline __m256 tap(int i) const noexcept {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a_ + 4 * i)), _mm_loadu_ps(b_ + 4 * i), 1);
    }
};

// Weight `Taps` of the table rows of a (lower half) and b (upper half), each spread over
// its four lanes.
template <int Taps>
[[gnu::target("avx2"), gnu::always_inline]] inline void pair_weights(const float* a, const float* b,
                                                                    __m256 (&w)[Taps]) noexcept {
    for (int k = 0; k < Taps; k += 4) {
        const __m256 both =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a + k)), _mm_loadu_ps(b + k), 1);
        w[k] = _mm256_permute_ps(both, 0x00);
        w[k + 1] = _mm256_permute_ps(both, 0x55);
        w[k + 2] = _mm256_permute_ps(both, 0xaa);
        w[k + 3] = _mm256_permute_ps(both, 0xff);
    }
}

// separable_inside for the pair at fixed-point positions (fu_a, fv_a) and (fu_b, fv_b).
template <class Px, int Taps>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 separable_pair(const InputFrame<Px>& in, std::int32_t fu_a,
                                                                        std::int32_t fv_a, std::int32_t fu_b,
                                                                        std::int32_t fv_b) noexcept {
    const auto& table = weight_table<Taps>();
    constexpr std::int32_t phase_mask = (1 << kInterBits) - 1;
    __m256 wx[Taps];
    __m256 wy[Taps];
    pair_weights<Taps>(table[static_cast<std::size_t>(fu_a & phase_mask)].data(),
                       table[static_cast<std::size_t>(fu_b & phase_mask)].data(), wx);
    pair_weights<Taps>(table[static_cast<std::size_t>(fv_a & phase_mask)].data(),
                       table[static_cast<std::size_t>(fv_b & phase_mask)].data(), wy);
    const std::int64_t ua = fu_a >> kInterBits;
    const std::int64_t va = fv_a >> kInterBits;
    const std::int64_t ub = fu_b >> kInterBits;
    const std::int64_t vb = fv_b >> kInterBits;
    const __m256 zero = _mm256_setzero_ps();
    __m256 sum = zero;
    for (int j = 0; j < Taps; ++j) {
        PairTaps<Px, Taps> taps;
        taps.load(in.pixel_address(ua, va + j), in.pixel_address(ub, vb + j));
        // separable_inside starts each row at 0 + the first product; that only turns a -0
        // into +0, and a zero row adds nothing to `sum`, which starts at +0 and so never
        // is -0: the same result without the addition.
        __m256 value = _mm256_mul_ps(wx[0], taps.tap(0));
        for (int i = 1; i < Taps; ++i) value = _mm256_add_ps(value, _mm256_mul_ps(wx[i], taps.tap(i)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(wy[j], value));
    }
    return sum;
}

// store_limited's limit, NaN to 0, clamp and truncation on a pair.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i limited_u8_pair(__m256 c, __m256 limit) noexcept {
    const __m256 limited = _mm256_and_ps(_mm256_min_ps(c, limit), _mm256_cmp_ps(c, c, _CMP_ORD_Q));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(limited, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(clamped);
}

// sample_run<Px, Taps> for 8-bit and 32-bit float pixels and the 4- and 8-tap kinds on
// processors with AVX2 (the caller checks): eight positions converted and checked in one
// register; where all eight have every tap inside, they are summed two to a register by
// separable_pair and stored as store_limited stores them; any other group of eight goes
// through sample_run_body. With `Stream` (32-bit float pixels, `out` 16-byte aligned)
// the pixels are written with non-temporal stores.
template <class Px, int Taps, bool Stream = false>
[[gnu::target("avx2")]] inline void sample_run_separable_avx2(const InputFrame<Px>& in, const float* u,
                                                              const float* v, const std::int32_t* ok, std::size_t n,
                                                              const WorkingColor& bg, std::byte* out) noexcept {
    static_assert(Taps == 4 || Taps == 8);
    static_assert(Px::type == PixelType::U8x4 || Px::type == PixelType::F32x4);
    static_assert(!Stream || Px::type == PixelType::F32x4);
    const auto bound = [](std::int64_t x) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
    };
    const __m256i lo_u = _mm256_set1_epi32(bound(in.col_begin()));
    const __m256i hi_u = _mm256_set1_epi32(bound(in.col_end() - Taps));
    const __m256i lo_v = _mm256_set1_epi32(bound(in.row_begin()));
    const __m256i hi_v = _mm256_set1_epi32(bound(in.row_end() - Taps));
    const __m256 s_offset = _mm256_set1_ps(static_cast<float>(Taps / 2 - 1));
    const __m256 limit = _mm256_set1_ps(in.pixel_value_limit());
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 reach_u;
        __m256 reach_v;
        const __m256i pu = fixed_positions_near8(_mm256_sub_ps(_mm256_loadu_ps(u + i), s_offset), reach_u);
        const __m256i pv = fixed_positions_near8(_mm256_sub_ps(_mm256_loadu_ps(v + i), s_offset), reach_v);
        const __m256i bu = _mm256_srai_epi32(pu, kInterBits);
        const __m256i bv = _mm256_srai_epi32(pv, kInterBits);
        const __m256i has = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ok + i));
        __m256i all = _mm256_andnot_si256(_mm256_cmpeq_epi32(has, _mm256_setzero_si256()),
                                          _mm256_castps_si256(_mm256_and_ps(reach_u, reach_v)));
        all = _mm256_and_si256(all, _mm256_and_si256(within8(bu, lo_u, hi_u), within8(bv, lo_v, hi_v)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(all)) != 0xff) {
            sample_run_body<Px, Taps, Stream>(in, u + i, v + i, ok + i, 8, bg, out + i * Px::bytes);
            continue;
        }
        alignas(32) std::int32_t fu[8];
        alignas(32) std::int32_t fv[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(fu), pu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(fv), pv);
        if constexpr (Px::type == PixelType::U8x4) {
            __m256i px[4];
            for (int k = 0; k < 4; ++k)
                px[k] = limited_u8_pair(separable_pair<Px, Taps>(in, fu[2 * k], fv[2 * k], fu[2 * k + 1], fv[2 * k + 1]),
                                        limit);
            // Lanes hold pixels (0 2 4 6 | 1 3 5 7) after the packs.
            const __m256i words_lo = _mm256_packs_epi32(px[0], px[1]);
            const __m256i words_hi = _mm256_packs_epi32(px[2], px[3]);
            const __m256i pixels = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words_lo, words_hi), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * Px::bytes), pixels);
        } else {
            for (int k = 0; k < 4; ++k) {
                const __m256 c = separable_pair<Px, Taps>(in, fu[2 * k], fv[2 * k], fu[2 * k + 1], fv[2 * k + 1]);
                const __m256 limited = _mm256_and_ps(_mm256_min_ps(c, limit), _mm256_cmp_ps(c, c, _CMP_ORD_Q));
                auto* a = reinterpret_cast<float*>(out + (i + 2 * static_cast<std::size_t>(k)) * Px::bytes);
                if constexpr (Stream) {
                    _mm_stream_ps(a, _mm256_castps256_ps128(limited));
                    _mm_stream_ps(a + 4, _mm256_extractf128_ps(limited, 1));
                } else {
                    _mm_storeu_ps(a, _mm256_castps256_ps128(limited));
                    _mm_storeu_ps(a + 4, _mm256_extractf128_ps(limited, 1));
                }
            }
        }
    }
    if (i < n) sample_run_body<Px, Taps, Stream>(in, u + i, v + i, ok + i, n - i, bg, out + i * Px::bytes);
}

}  // namespace detail
#endif

}  // namespace tarvelon_core::stabilization
