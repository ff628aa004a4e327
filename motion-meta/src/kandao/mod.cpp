#include "motion-meta/src/kandao/mod.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/buffered_reader.h"
#include "motion-meta/src/util/utf8_text.h"
#include "support/endian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <cstring>
#include <string>
#include <utility>

namespace motion_meta::kandao {

namespace {

using support::unexpected;
using Samples = std::vector<TimeVector3<double>>;

constexpr std::size_t kWindow = 17;
constexpr std::size_t kBufferSize = 8 * 1024;

constexpr std::string_view kHeaderMarker = "KANDAO_IMU_DATA=";
constexpr std::string_view kDeviceMarker = "NARWAL_DEVICE_ID=";
constexpr std::string_view kGyroAccMarker = "GYROACC=";
constexpr std::string_view kMagMarker = "MAG=";
constexpr std::string_view kExpoMarker = "EXPO=";
static_assert(kDeviceMarker.size() == kWindow);

bool contains(std::span<const std::uint8_t> bytes, std::string_view needle) {
    const std::string_view hay(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return hay.find(needle) != std::string_view::npos;
}

enum class Block { Header, GyroAcc, Mag, Expo };

struct Scan {
    util::BufferedReader in;
    std::uint64_t pos = 0;  // of the reader, from the start of the stream
    const InputOptions& options;

    std::optional<std::uint32_t> device;
    Samples accl, gyro, magn;
    std::optional<double> first_ms, last_ms;
    std::vector<SampleInfo> out;

    Scan(filesystem::ReadSeek& stream, const InputOptions& o) : in(stream, kBufferSize), options(o) {}

    support::Expected<void, IoError> read(std::span<std::uint8_t> buf) {
        auto r = in.read_exact(buf);
        if (!r) return r;
        pos += buf.size();
        return {};
    }
    support::Expected<void, IoError> skip(std::uint64_t n) {
        auto r = in.skip(n);
        if (!r) return r;
        pos += n;
        return {};
    }
    support::Expected<std::uint32_t, IoError> u32() {
        std::array<std::uint8_t, 4> b{};
        if (auto r = read(b); !r) return unexpected(std::move(r.error()));
        return support::load_le<std::uint32_t>(b.data());
    }

    void seen(double ms) {
        if (!first_ms) first_ms = ms;
        last_ms = ms;
    }

    static double millis(const std::uint8_t* record) {
        return static_cast<double>(support::load_le<std::uint64_t>(record)) / 1000.0;
    }

    // n records of N bytes, fetched a buffer's worth at a time rather than one read each;
    // a chunk never outgrows the buffer, so a corrupt count costs only the bytes read.
    template <std::size_t N, class F>
    support::Expected<void, IoError> records(std::uint32_t n, F&& each) {
        std::array<std::uint8_t, (kBufferSize / N) * N> chunk;
        for (std::uint32_t left = n; left > 0;) {
            const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(left, chunk.size() / N));
            if (auto r = read(std::span(chunk).first(std::size_t{k} * N)); !r) return r;
            for (std::size_t i = 0; i < k; ++i) each(chunk.data() + i * N, left - i == 1);
            left -= k;
        }
        return {};
    }

    support::Expected<void, IoError> block(Block b) {
        switch (b) {
        case Block::Header: {
            std::array<std::uint8_t, 60> header{};
            return read(header);
        }
        case Block::GyroAcc: {
            if (auto r = skip(5); !r) return r;
            auto gyro_range = u32();
            if (!gyro_range) return unexpected(std::move(gyro_range.error()));
            if (auto r = skip(5); !r) return r;
            auto accl_range = u32();
            if (!accl_range) return unexpected(std::move(accl_range.error()));
            auto n = u32();
            if (!n) return unexpected(std::move(n.error()));
            // A range of 0 gives an infinite divisor and readings of 0, as stored.
            const double gyro_div = 32768.0 / static_cast<double>(*gyro_range);
            const double accl_div = 32768.0 / static_cast<double>(*accl_range);
            return records<20>(*n, [&](const std::uint8_t* r, bool) {
                const double ms = millis(r);
                seen(ms);
                const double t = ms / 1000.0;
                const auto v = [&](std::size_t at) {
                    return static_cast<double>(support::load_le<std::int16_t>(r + at));
                };
                gyro.push_back({t, v(8) / gyro_div, v(10) / gyro_div, v(12) / gyro_div});
                accl.push_back({t, v(14) / accl_div, v(16) / accl_div, v(18) / accl_div});
            });
        }
        case Block::Mag: {
            if (auto r = skip(9); !r) return r;
            auto n = u32();
            if (!n) return unexpected(std::move(n.error()));
            return records<14>(*n, [&](const std::uint8_t* r, bool) {
                const double ms = millis(r);
                seen(ms);
                const auto v = [&](std::size_t at) {
                    return static_cast<double>(support::load_le<std::int16_t>(r + at));
                };
                magn.push_back({ms / 1000.0, v(8), v(10), v(12)});
            });
        }
        case Block::Expo: {
            auto n = u32();
            if (!n) return unexpected(std::move(n.error()));
            return records<12>(*n, [&](const std::uint8_t* r, bool last) {
                const double ms = millis(r);
                if (!first_ms) first_ms = ms;
                if (last) last_ms = ms;
            });
        }
        }
        return {};
    }

    void text_tag(GroupedTagMap& map, GroupId group, TagId id, const char* description, const char* text) {
        insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                       TagValue::ready<TagKind::String>(text, &format_string)},
                   options);
    }
    // The last section hands its list over; the others copy it, keeping its capacity.
    void data_tag(GroupedTagMap& map, GroupId group, const char* description, Samples& list, bool last) {
        insert_tag(map, TagDescription{std::move(group), TagId::Data, std::nullopt, description,
                                       TagValue::ready<TagKind::Vec_TimeVector3_f64>(
                                           last ? std::move(list) : Samples(list), &format_debug_value<Samples>)},
                   options);
    }

    void close(std::uint32_t number, bool last = false) {
        GroupedTagMap map;
        insert_tag(map, TagDescription{GroupId::Default, TagId::custom("DeviceID"), std::nullopt, "Device ID",
                                       TagValue::ready<TagKind::u32>(number, &format_debug_value<std::uint32_t>)},
                   options);
        data_tag(map, GroupId::Accelerometer, "Accelerometer data", accl, last);
        data_tag(map, GroupId::Gyroscope, "Gyroscope data", gyro, last);
        data_tag(map, GroupId::Magnetometer, "Magnetometer data", magn, last);
        text_tag(map, GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", "g");
        text_tag(map, GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", "deg/s");
        text_tag(map, GroupId::Magnetometer, TagId::Unit, "Magnetometer unit", "\u03bcT");
        text_tag(map, GroupId::Gyroscope, TagId::Orientation, "IMU orientation", "xYz");
        text_tag(map, GroupId::Accelerometer, TagId::Orientation, "IMU orientation", "xYz");
        text_tag(map, GroupId::Magnetometer, TagId::Orientation, "IMU orientation", "xYz");

        SampleInfo s;
        s.tag_map = std::move(map);
        const double first = first_ms.value_or(0.0);
        s.timestamp_ms = first;
        s.duration_ms = last_ms.value_or(0.0) - first;
        out.push_back(std::move(s));
        // The lists keep their capacity for the next section.
        accl.clear();
        gyro.clear();
        magn.clear();
        first_ms.reset();
        last_ms.reset();
    }
};

struct Marker {
    std::string_view text;
    Block block;
};
constexpr Marker kBlockMarkers[] = {
    {kHeaderMarker, Block::Header},
    {kGyroAccMarker, Block::GyroAcc},
    {kMagMarker, Block::Mag},
    {kExpoMarker, Block::Expo},
};

}  // namespace

std::optional<KandaoReader> detect(std::span<const std::uint8_t> probe) {
    if (contains(probe, "KANDAO_IMU_DATA") && contains(probe, "GYROACC")) return KandaoReader{};
    return std::nullopt;
}

std::optional<std::uint32_t> device_number(std::span<const std::uint8_t, 2> chars) {
    // Each byte is the character of that code point, so 0x85 and 0xA0 are white space.
    std::size_t lo = 0, hi = 2;
    while (lo < hi && util::is_white_space(chars[lo])) ++lo;
    while (hi > lo && util::is_white_space(chars[hi - 1])) --hi;
    if (lo < hi && chars[lo] == '+') ++lo;
    if (lo == hi) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = lo; i < hi; ++i) {
        if (chars[i] < '0' || chars[i] > '9') return std::nullopt;
        v = v * 10 + (chars[i] - '0');
    }
    return v;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options) {
    Scan scan(stream, options);
    std::array<std::uint8_t, kWindow> window{};
    for (;;) {
        if (scan.pos > size || size - scan.pos < kWindow) break;
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        if (progress) progress(static_cast<double>(scan.pos) / static_cast<double>(size));
        if (auto r = scan.read(window); !r) return unexpected(std::move(r.error()));

        const std::string_view w(reinterpret_cast<const char*>(window.data()), window.size());
        // Every marker ends in '=', which a window holding one must contain.
        if (w.find('=') == std::string_view::npos) continue;
        if (w == kDeviceMarker) {
            std::array<std::uint8_t, 2> chars{};
            if (auto r = scan.read(chars); !r) return unexpected(std::move(r.error()));
            if (auto number = device_number(chars)) {
                if (scan.device) scan.close(*scan.device);
                scan.device = number;
            }
            continue;
        }
        for (const Marker& m : kBlockMarkers) {
            const std::size_t at = w.find(m.text);
            if (at == std::string_view::npos) continue;
            // Back to the byte after the marker: never forward, and inside the buffer.
            const auto back = static_cast<std::int64_t>(kWindow - (at + m.text.size()));
            if (back > 0) {
                auto r = scan.in.seek(filesystem::SeekFrom::Current, -back);
                if (!r) return unexpected(std::move(r.error()));
                scan.pos -= static_cast<std::uint64_t>(back);
            }
            if (auto r = scan.block(m.block); !r) return unexpected(std::move(r.error()));
            break;
        }
    }
    if (scan.device) scan.close(*scan.device, true);
    return std::move(scan.out);
}

}  // namespace motion_meta::kandao
