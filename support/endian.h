#pragma once
// Loads of numbers in a named byte order from bytes the caller has already bounded
// (a cursor's checked span, a record whose size was checked once). support::ByteCursor
// reads through these; code that indexes a checked record uses them directly.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace support {

namespace detail {

template <std::size_t N>
struct UnsignedOfWidth;
template <>
struct UnsignedOfWidth<1> {
    using type = std::uint8_t;
};
template <>
struct UnsignedOfWidth<2> {
    using type = std::uint16_t;
};
template <>
struct UnsignedOfWidth<4> {
    using type = std::uint32_t;
};
template <>
struct UnsignedOfWidth<8> {
    using type = std::uint64_t;
};

template <class U>
constexpr U byte_swapped(U v) noexcept {
    if constexpr (sizeof(U) == 1) return v;
    else if constexpr (sizeof(U) == 2) return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4) return static_cast<U>(__builtin_bswap32(v));
    else return static_cast<U>(__builtin_bswap64(v));
}

}  // namespace detail

// T (an integer other than bool, float or double) from the sizeof(T) bytes at p in
// byte order E; a real is the IEEE value of those bits. One load and at most one swap: a loop byte by
// byte is not always folded into a load by the compiler.
template <class T, std::endian E>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
T load(const std::uint8_t* p) noexcept {
    using U = typename detail::UnsignedOfWidth<sizeof(T)>::type;
    U v;
    std::memcpy(&v, p, sizeof(T));
    if constexpr (E != std::endian::native) v = detail::byte_swapped(v);
    return std::bit_cast<T>(v);
}

template <class T>
T load_be(const std::uint8_t* p) noexcept {
    return load<T, std::endian::big>(p);
}
template <class T>
T load_le(const std::uint8_t* p) noexcept {
    return load<T, std::endian::little>(p);
}
// The same at byte `at` of a span that holds sizeof(T) bytes there.
template <class T>
T load_be(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return load<T, std::endian::big>(b.data() + at);
}
template <class T>
T load_le(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return load<T, std::endian::little>(b.data() + at);
}

// The bytes as one unsigned number, for fields whose width the data states: an empty
// span is 0; past 8 bytes only the low 64 bits count (the last 8 bytes big-endian, the
// first 8 little-endian).
constexpr std::uint64_t load_be_uint(std::span<const std::uint8_t> b) noexcept {
    std::uint64_t v = 0;
    for (const std::uint8_t x : b) v = (v << 8) | x;
    return v;
}
constexpr std::uint64_t load_le_uint(std::span<const std::uint8_t> b) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < b.size() && i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
}

}  // namespace support
