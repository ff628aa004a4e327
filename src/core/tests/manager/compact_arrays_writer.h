/*
 * Builds the binary input for tests that read compact samples. The writers append to one byte
 * buffer and return the object, so calls chain and their order is the layout; text() then
 * compresses and encodes the buffer without changing it.
 */
#pragma once
// Writes the compact sample texts of project documents for the tests: fixed-width
// little-endian records, one zlib stream, basE91.

#include "motion-meta/src/tags_impl/imu_data.h"
#include "support/base91.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tarvelon_core::testing {

class CompactBytes {
public:
    CompactBytes& u64(std::uint64_t v) { return put(v); }
    CompactBytes& i64(std::int64_t v) { return put(v); }
    CompactBytes& f64(double v) { return put(std::bit_cast<std::uint64_t>(v)); }
    CompactBytes& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // A flag byte comes first and the three doubles follow only when it is 1, so a vector takes 25
    // bytes or 1.
    CompactBytes& vec(const std::optional<motion_meta::Vec3>& v) {
        u8(v ? 1 : 0);
        if (v)
            for (double x : *v) f64(x);
        return *this;
    }
    CompactBytes& sample(const motion_meta::IMUData& d) {
        f64(d.timestamp_ms);
        return vec(d.gyro).vec(d.accl).vec(d.magn);
    }
    CompactBytes& quaternion(std::int64_t t_us, std::array<double, 4> xyzw) {
        i64(t_us);
        for (double x : xyzw) f64(x);
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // basE91 over the zlib stream (level 9) of the bytes.
    std::string text() const {
        // size goes in as the capacity of z and comes back as the compressed length, which the
        // resize below trims to.
        uLongf size = compressBound(static_cast<uLong>(bytes_.size()));
        std::vector<std::uint8_t> z(size);
        compress2(z.data(), &size, bytes_.data(), static_cast<uLong>(bytes_.size()), 9);
        z.resize(size);
        return support::base91::encode(z);
    }

private:
    template <class U>
    CompactBytes& put(U v) {
        // Shifting puts the low byte first whatever the host's byte order: 0x0102 starts with 02,
        // 01.
        for (std::size_t i = 0; i < sizeof(U); ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tarvelon_core::testing
