#pragma once
// Numeric conversions with defined results on any input. A static_cast of an
// out-of-range real to an integer is undefined behaviour; outside data goes through here.

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace support {

// Real to integer, truncating toward zero, saturating at the type's limits; NaN gives 0.
template <std::integral I>
constexpr I saturating_cast(double v) noexcept {
    if (std::isnan(v)) return 0;
    // One past the largest value: 2^digits, exact in a double for every integer type.
    constexpr double hi = 2.0 * static_cast<double>(std::numeric_limits<I>::max() / 2 + 1);
    constexpr double lo = std::is_signed_v<I> ? -hi : 0.0;
    if (v >= hi) return std::numeric_limits<I>::max();
    if (v <= lo) return std::numeric_limits<I>::min();
    return static_cast<I>(v);  // in range: truncates toward zero
}

// Real to integer, rounding half away from zero, saturating; NaN gives 0.
template <std::integral I>
constexpr I round_cast(double v) noexcept {
    if (std::isnan(v)) return 0;
    return saturating_cast<I>(std::round(v));
}

// Double to float, rounded to nearest. NaN stays NaN; a value that rounds to a finite
// float gives that float, so values just above the largest float (less than half a unit
// in the last place above it) give the largest float; beyond that, the signed infinity.
// The plain conversion of a value outside the float range is undefined.
inline float to_f32(double v) noexcept {
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    // The largest float plus half a unit in its last place: the tie rounds to even, which
    // is infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isnan(v) || std::fabs(v) <= kMax) return static_cast<float>(v);
    const float big =
        std::fabs(v) < kOverflow ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
    return std::signbit(v) ? -big : big;
}

// Integer to integer: the value when it fits, else nothing.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From v) noexcept {
    if (std::in_range<To>(v)) return static_cast<To>(v);
    return std::nullopt;
}

// Integer to integer, saturating at the target's limits.
template <std::integral To, std::integral From>
constexpr To saturate(From v) noexcept {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

namespace detail {
// Unsigned type to wrap I in: types narrower than int would promote to int, whose
// overflow is undefined (65535 * 65535 as uint16_t).
template <std::integral I>
using wrap_t = std::common_type_t<std::make_unsigned_t<I>, unsigned>;
}  // namespace detail

// Two's-complement wrapping arithmetic, for formats that count on wrap-around.
template <std::integral I>
constexpr I wrapping_add(I a, I b) noexcept {
    using U = detail::wrap_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <std::integral I>
constexpr I wrapping_sub(I a, I b) noexcept {
    using U = detail::wrap_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <std::integral I>
constexpr I wrapping_mul(I a, I b) noexcept {
    using U = detail::wrap_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}
template <std::integral I>
constexpr I wrapping_neg(I a) noexcept {
    return wrapping_sub<I>(I{0}, a);
}

// Saturating integer arithmetic.
template <std::integral I>
constexpr I saturating_add(I a, I b) noexcept {
    I r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<I>) return b < 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return std::numeric_limits<I>::max();
}
template <std::integral I>
constexpr I saturating_sub(I a, I b) noexcept {
    I r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<I>) return b > 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return std::numeric_limits<I>::min();
}
template <std::integral I>
constexpr I saturating_mul(I a, I b) noexcept {
    I r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<I>)
        return ((a < 0) != (b < 0)) ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return std::numeric_limits<I>::max();
}

// Checked arithmetic for sizes claimed by outside data.
template <std::integral I>
constexpr std::optional<I> checked_add(I a, I b) noexcept {
    I r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
template <std::integral I>
constexpr std::optional<I> checked_mul(I a, I b) noexcept {
    I r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace support
