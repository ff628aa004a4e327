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

// An RTMD packet: items of a tag, a length and a value, universal labels, nested
// packets and terminators, in the order added.
class RtmdWriter {
public:
    RtmdWriter& item(std::uint16_t tag, const Bytes& value) {
        put(bytes_, tag);
        put(bytes_, static_cast<std::uint16_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    // An item header whose length claims more (or less) than the value given.
    RtmdWriter& lying_item(std::uint16_t tag, std::uint16_t length, const Bytes& value) {
        put(bytes_, tag);
        put(bytes_, length);
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    // A 16-byte SMPTE label 06 0E 2B 34 ..., which carries no length.
    RtmdWriter& label() {
        const Bytes l = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0C, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
        bytes_.insert(bytes_.end(), l.begin(), l.end());
        return *this;
    }
    RtmdWriter& nested(const RtmdWriter& inner) { return item(0x8300, inner.bytes()); }
    RtmdWriter& end(std::uint16_t terminator = 0x0000) {
        put(bytes_, terminator);
        return *this;
    }
    RtmdWriter& raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A sample of an MP4 RTMD track: the 28-byte header (its first two bytes 00 1C) and
// the packet.
inline Bytes mp4_rtmd_sample(const Bytes& packet, std::uint16_t header_size = 0x1C) {
    Bytes out;
    put(out, header_size);
    out.resize(28, 0);
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

}  // namespace motion_meta::writers::rtmd
