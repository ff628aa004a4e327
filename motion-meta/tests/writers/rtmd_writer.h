#pragma once
// Builds Sony RTMD bytes for tests, fuzz seeds and benchmarks: big-endian fields, the
// MXF array header that the list values start with, and whole packets of items.

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

namespace motion_meta::writers::rtmd {

using Bytes = std::vector<std::uint8_t>;

template <class T>
void put(Bytes& out, T v) {
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u;
    std::memcpy(&u, &v, sizeof(T));
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Values of one type, big-endian, back to back.
template <class T>
Bytes be(std::initializer_list<T> values) {
    Bytes out;
    for (T v : values) put(out, v);
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Element count (signed, as the readers take it), then element size.
inline Bytes array_header(std::int32_t count, std::uint32_t element_size) {
    Bytes out;
    put(out, count);
    put(out, element_size);
    return out;
}

// A block of IMU samples: the header for `samples.size()` elements of 6 bytes and
// the samples as i16 triples.
inline Bytes imu_block(const std::vector<std::array<std::int16_t, 3>>& samples) {
    Bytes out = array_header(static_cast<std::int32_t>(samples.size()), 6);
    for (const auto& s : samples) {
        for (std::int16_t v : s) put(out, v);
    }
    return out;
}

}  // namespace motion_meta::writers::rtmd
