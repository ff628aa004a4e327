#pragma once
// Builds GPMF bytes for tests, fuzz seeds and benchmarks: items with their 8-byte
// header (key, type character, structure size, repeat), payload and zero padding to 4
// bytes, and nested containers. Headers may be made to lie about their payload, so that
// the readers' checks can be shown to hold.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace motion_meta::writers {

using Bytes = std::vector<std::uint8_t>;

// Numbers as GPMF stores them: big-endian, floats by their bits.
template <class T>
void append_be(Bytes& out, T v) {
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u;
    std::memcpy(&u, &v, sizeof(T));
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

template <class T>
Bytes be(std::initializer_list<T> values) {
    Bytes out;
    for (T v : values) append_be(out, v);
    return out;
}

inline Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class GpmfWriter {
public:
    // A header alone, its sizes as given, nothing after it.
    GpmfWriter& header(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat) {
        for (std::size_t i = 0; i < 4; ++i) bytes_.push_back(i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0);
        bytes_.push_back(static_cast<std::uint8_t>(type));
        bytes_.push_back(struct_size);
        bytes_.push_back(static_cast<std::uint8_t>(repeat >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(repeat & 0xFF));
        return *this;
    }
    // One item: the header, the payload as given (normally struct_size x repeat bytes)
    // and zero padding to the next multiple of 4.
    GpmfWriter& item(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                     const Bytes& payload) {
        header(key, type, struct_size, repeat);
        return raw(payload).pad();
    }
    // A 'c' text of structure size 1, one structure per byte.
    GpmfWriter& text(std::string_view key, std::string_view s) {
        return item(key, 'c', 1, static_cast<std::uint16_t>(s.size()), text_bytes(s));
    }
    // `values` as structures of `per_structure` elements of T.
    template <class T>
    GpmfWriter& values(std::string_view key, char type, std::size_t per_structure, const std::vector<T>& values) {
        Bytes payload;
        for (T v : values) append_be(payload, v);
        return item(key, type, static_cast<std::uint8_t>(per_structure * sizeof(T)),
                    static_cast<std::uint16_t>(values.size() / per_structure), payload);
    }
    // A container (type 0) holding `inner`: structure size 1 and the byte count as
    // repeat, or structure size 4 for contents past 65,535 bytes.
    GpmfWriter& nest(std::string_view key, const GpmfWriter& inner) {
        const std::size_t n = inner.bytes_.size();
        if (n <= 0xFFFF) {
            header(key, 0, 1, static_cast<std::uint16_t>(n));
        } else {
            header(key, 0, 4, static_cast<std::uint16_t>((n + 3) / 4));
        }
        return raw(inner.bytes_).pad();
    }
    GpmfWriter& raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    GpmfWriter& pad() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }

    const Bytes& bytes() const { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }

private:
    Bytes bytes_;
};

// ---- Fixtures ------------------------------------------------------------------

// The contents of a typical device block: the device's name and model, a gyroscope
// stream and an accelerometer stream, each with its timing, name, unit, scale,
// orientation and temperature items before its samples.
inline GpmfWriter worked_device_contents() {
    GpmfWriter gyro;
    gyro.values<std::uint64_t>("STMP", 'J', 1, {1'000'000})
        .values<std::uint32_t>("TSMP", 'L', 1, {200})
        .text("STNM", "Gyroscope")
        .text("SIUN", "rad/s")
        .values<std::int16_t>("SCAL", 's', 1, {939})
        .text("ORIN", "ZXY")
        .values<float>("TMPC", 'f', 1, {41.5f})
        .values<std::int16_t>("GYRO", 's', 3, {1, 2, 3, -4, -5, -6});
    GpmfWriter accl;
    accl.values<std::uint64_t>("STMP", 'J', 1, {1'000'500})
        .values<std::uint32_t>("TSMP", 'L', 1, {200})
        .text("STNM", "Accelerometer")
        .text("SIUN", "m/s\xB2")
        .values<std::int16_t>("SCAL", 's', 1, {418})
        .text("ORIN", "ZXY")
        .values<float>("TMPC", 'f', 1, {41.5f})
        .values<std::int16_t>("ACCL", 's', 3, {10, 20, 30});
    GpmfWriter devc;
    devc.text("DVNM", "Camera").text("MINF", "HERO9 Black").nest("STRM", gyro).nest("STRM", accl);
    return devc;
}

// The same as a whole "DEVC" item.
inline GpmfWriter worked_device_block() {
    GpmfWriter w;
    w.nest("DEVC", worked_device_contents());
    return w;
}

namespace detail {

template <class T>
std::vector<T> ramp(std::size_t n, T start, T step) {
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T>(start + static_cast<T>(i) * step);
    return out;
}

// A stream's descriptive items, then its samples (added by the caller).
inline GpmfWriter stream_head(std::string_view name, std::string_view unit, std::uint32_t samples) {
    GpmfWriter s;
    s.values<std::uint64_t>("STMP", 'J', 1, {12'345'678})
        .values<std::uint32_t>("TSMP", 'L', 1, {samples})
        .text("STNM", name)
        .text("SIUN", unit)
        .values<std::int16_t>("SCAL", 's', 1, {100})
        .text("ORIN", "ZXY")
        .values<float>("TMPC", 'f', 1, {43.25f});
    return s;
}

}  // namespace detail

// The contents of one second of a recent camera's device block: gyroscope and
// accelerometer at 200 Hz, camera and image orientation at 60 Hz, gravity, shutter,
// white balance, ISO and GPS at 18 Hz, every stream with its descriptive items.
inline GpmfWriter one_second_device_contents() {
    using detail::ramp;
    using detail::stream_head;
    GpmfWriter devc;
    devc.text("DVNM", "Camera").text("MINF", "HERO11 Black");
    devc.nest("STRM", stream_head("Gyroscope", "rad/s", 200).values("GYRO", 's', 3, ramp<std::int16_t>(600, -300, 1)));
    devc.nest("STRM", stream_head("Accelerometer", "m/s\xB2", 200)
                          .values("ACCL", 's', 3, ramp<std::int16_t>(600, 100, 3)));
    devc.nest("STRM", stream_head("CameraOrientation", "", 60).values("CORI", 's', 4, ramp<std::int16_t>(240, 0, 7)));
    devc.nest("STRM", stream_head("ImageOrientation", "", 60).values("IORI", 's', 4, ramp<std::int16_t>(240, 5, 11)));
    devc.nest("STRM", stream_head("Gravity Vector", "", 60).values("GRAV", 's', 3, ramp<std::int16_t>(180, -90, 1)));
    devc.nest("STRM", stream_head("Exposure time (shutter speed)", "s", 60)
                          .values("SHUT", 'f', 1, ramp<float>(60, 0.001f, 0.0001f)));
    devc.nest("STRM", stream_head("White Balance temperature (Kelvin)", "K", 10)
                          .values("WBAL", 'S', 1, ramp<std::uint16_t>(10, 5000, 10)));
    devc.nest("STRM", stream_head("Sensor ISO", "", 60).values("ISOE", 'S', 1, ramp<std::uint16_t>(60, 100, 1)));
    devc.nest("STRM", stream_head("GPS (Lat., Long., Alt., 2D speed, 3D speed)", "deg", 18)
                          .values("GPS5", 'l', 5, ramp<std::int32_t>(90, 377'000'000, 13)));
    return devc;
}

}  // namespace motion_meta::writers
