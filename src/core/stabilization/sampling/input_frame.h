#pragma once
// An input frame checked once for sampling, from a frame record or the sampler fields
// alone. Positions are in input-buffer pixels; integer positions are pixel centres.

#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/sampling/pixel_types.h"
#include "support/expected.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace tarvelon_core::stabilization {

enum class SamplingError { PixelSizeMismatch, RectOutsideBuffer };

constexpr std::string_view message(SamplingError e) {
    switch (e) {
    case SamplingError::PixelSizeMismatch: return "bytes per pixel does not match the pixel type";
    case SamplingError::RectOutsideBuffer: return "source rectangle reaches outside the input buffer";
    }
    return "unknown";  // unreachable
}

// The frame-record fields the samplers read, by these names: `stride` (input row bytes),
// `bytes_per_pixel`, `source_rect` (x, y, w, h of the frame in the buffer),
// `pixel_value_limit`, `ewa_coeffs_p` and `ewa_coeffs_q`.
template <class P>
concept SamplerParamsSource = requires(const P& p) {
    { p.stride } -> std::convertible_to<std::int32_t>;
    { p.bytes_per_pixel } -> std::convertible_to<std::int32_t>;
    { std::span<const std::int32_t, 4>(p.source_rect) };
    { p.pixel_value_limit } -> std::convertible_to<float>;
    { std::span<const float, 4>(p.ewa_coeffs_p) };
    { std::span<const float, 4>(p.ewa_coeffs_q) };
};

// The sampler fields alone, for callers without a frame record.
struct SamplerParams {
    std::int32_t stride = 0;
    std::int32_t bytes_per_pixel = 0;
    std::array<std::int32_t, 4> source_rect{};
    float pixel_value_limit = 0.0f;
    std::array<float, 4> ewa_coeffs_p{};
    std::array<float, 4> ewa_coeffs_q{};
};

// One input frame checked for sampling: every pixel of the source rectangle lies
// inside the bytes, so a sample never reads outside them. Holds a view of the bytes
// (which must outlive it) and the frame's limit and EWA filter. Read-only; shareable
// between the threads of one frame.
template <class Px>
class InputFrame {
public:
    bool contains(std::int64_t col, std::int64_t row) const noexcept {
        return col >= x0_ && col < x1_ && row >= y0_ && row < y1_;
    }
    bool contains_row(std::int64_t row) const noexcept { return row >= y0_ && row < y1_; }
    bool contains_col(std::int64_t col) const noexcept { return col >= x0_ && col < x1_; }
    // Only for a position that `contains`.
    WorkingColor pixel(std::int64_t col, std::int64_t row) const noexcept {
        return Px::load(pixel_address(col, row)).to_working();
    }
    // Only for a position that `contains`, so that the address lies inside the bytes.
    const std::byte* pixel_address(std::int64_t col, std::int64_t row) const noexcept {
        return data_ + (row * stride_ + col * static_cast<std::int64_t>(Px::bytes));
    }
    float pixel_value_limit() const noexcept { return limit_; }
    const EwaFilter& ewa_filter() const noexcept { return filter_; }
    // The source rectangle: columns [col_begin, col_end), rows [row_begin, row_end).
    std::int64_t col_begin() const noexcept { return x0_; }
    std::int64_t col_end() const noexcept { return x1_; }
    std::int64_t row_begin() const noexcept { return y0_; }
    std::int64_t row_end() const noexcept { return y1_; }

    // See make_input_frame.
    template <SamplerParamsSource P>
    static support::Expected<InputFrame, SamplingError> make(std::span<const std::byte> bytes, const P& params);

private:
    InputFrame() = default;
    const std::byte* data_ = nullptr;
    std::int64_t stride_ = 0;
    std::int64_t x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
    float limit_ = 0.0f;
    EwaFilter filter_{};
};

// Checks the record against the pixel type and the bytes: `bytes_per_pixel` must be the
// type's size, and a non-empty source rectangle must lie inside the bytes at the
// record's stride, each of its rows inside one stride. An empty rectangle is valid:
// every tap is then background.
template <class Px, SamplerParamsSource P>
support::Expected<InputFrame<Px>, SamplingError> make_input_frame(std::span<const std::byte> bytes,
                                                                  const P& params) {
    return InputFrame<Px>::make(bytes, params);
}

template <class Px>
template <SamplerParamsSource P>
support::Expected<InputFrame<Px>, SamplingError> InputFrame<Px>::make(std::span<const std::byte> bytes,
                                                                      const P& params) {
    const auto bpp = static_cast<std::int32_t>(params.bytes_per_pixel);
    if (bpp != static_cast<std::int32_t>(Px::bytes)) return support::unexpected(SamplingError::PixelSizeMismatch);
    const std::span<const std::int32_t, 4> rect(params.source_rect);
    const std::int64_t x = rect[0];
    const std::int64_t y = rect[1];
    const std::int64_t w = rect[2];
    const std::int64_t h = rect[3];
    const auto stride = static_cast<std::int64_t>(static_cast<std::int32_t>(params.stride));
    InputFrame f;
    f.data_ = bytes.data();
    f.stride_ = stride;
    f.limit_ = static_cast<float>(params.pixel_value_limit);
    const std::span<const float, 4> p(params.ewa_coeffs_p);
    const std::span<const float, 4> q(params.ewa_coeffs_q);
    f.filter_ = EwaFilter{{p[0], p[1], p[2], p[3]}, {q[0], q[1], q[2], q[3]}};
    if (w > 0 && h > 0) {
        // Each row of the rectangle within its stride, and the last pixel within the
        // bytes; every other pixel ends before that one. No overflow: each factor is
        // below 2^33.
        const std::int64_t row_end = (x + w) * static_cast<std::int64_t>(Px::bytes);
        if (x < 0 || y < 0 || row_end > stride) return support::unexpected(SamplingError::RectOutsideBuffer);
        const std::int64_t end = (y + h - 1) * stride + row_end;
        if (std::cmp_greater(end, bytes.size())) return support::unexpected(SamplingError::RectOutsideBuffer);
        f.x0_ = x;
        f.x1_ = x + w;
        f.y0_ = y;
        f.y1_ = y + h;
    }
    return f;
}
}  // namespace tarvelon_core::stabilization
