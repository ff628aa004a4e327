/*
 * Walks the typed records of a log from front to back and builds one sample from them. parse reads
 * each type byte and record handles the payload; gyroscope blocks and accelerometer records only
 * collect raw values in Walk. Times and units are known once a duration record arrives, when
 * close_span converts what is pending and moves the clock on. Values still pending when the walk
 * stops are not emitted. At the end result moves the finished series into a tag map.
 */
#include "motion-meta/src/esplog/mod.h"

#include "motion-meta/src/esplog/mini_decompressor.h"
#include "motion-meta/src/util/buffered_reader.h"
#include "motion-meta/src/util/text_log.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>

namespace motion_meta::esplog {

namespace {

namespace md = mini_decompressor;
using support::load_le;
using support::unexpected;
using util::Series;

constexpr double kMicro = 0.000001;
constexpr double kPi = 3.141592653589793;
// The decoded sums are angles per sample interval, so they become a rate only after multiplying by
// the sample rate.
constexpr double kAngleUnit = 7.450580596923828e-9;  // 2^-27 radian per sample interval
constexpr double kAcclUnit = 0.0004882961516159551;  // 16 / 32767 g

// Records that end the walk, whatever the cause; its message follows the prefix.
struct RecordError {
    std::string text;
};

// Everything one parse carries from record to record. Settings stay in force until a later record
// of the same type replaces them.
struct Walk {
    // A size of 0 is passed on as no size, since parse leaves it 0 when the end cannot be found.
    Walk(filesystem::ReadSeek& s, std::uint64_t size)
        : in(s, util::BufferedReader::kDefaultCapacity, size == 0 ? std::nullopt : std::optional(size)) {}

    util::BufferedReader in;
    std::array<std::uint8_t, md::kWindowSize> window{};  // not cleared between blocks
    // Carried from block to block, because each block stores only differences from the previous
    // one.
    md::Triple integrator{};
    // Its length is the setting: decompress_block fills exactly this many triples. It is empty
    // until a type 1 record arrives.
    std::vector<md::Triple> block;  // samples per block
    std::uint8_t accl_count = 0;
    std::vector<md::Triple> pending_gyro;
    std::vector<std::array<std::int16_t, 3>> pending_accl;
    // Seconds; the start of the span now being collected.
    double time = 0.0;
    std::string orientation = "xyz";
    Series gyro, accl;
    // Counts the samples of every accepted block, including those a span of zero length later
    // drops.
    std::uint64_t decoded = 0;
};

support::Expected<void, RecordError> read(Walk& w, std::span<std::uint8_t> out) {
    if (auto r = w.in.read_exact(out); !r) return unexpected(RecordError{r.error().text()});
    return {};
}

template <std::size_t N>
support::Expected<std::array<std::uint8_t, N>, RecordError> take(Walk& w) {
    std::array<std::uint8_t, N> b{};
    if (auto r = read(w, b); !r) return unexpected(std::move(r.error()));
    return b;
}

// Spreads the pending samples evenly over the span, the first at its start. Four samples in 2000
// us fall at 0, 0.5, 1 and 1.5 ms after the clock, and the next span starts at 2 ms.
void close_span(Walk& w, std::uint32_t duration_us, support::LogLimiter& limiter) {
    const double d = static_cast<double>(duration_us);
    const double length = d * kMicro;
    const std::size_t n = w.pending_gyro.size();
    if (duration_us == 0 && n > 0) {
        // Their rate would be infinite: the values would be infinite or NaN.
        limiter.log(support::LogLevel::Warn, "Span of 0 us", "Span of 0 us: {} gyroscope samples dropped", n);
    } else if (n > 0) {
        // Samples per second, times 180 / pi, times the angle unit: 1000 samples in 1000000 us
        // give about 0.000427 deg/s per count. Regrouping the factors can change the last bits of
        // the result.
        const double g = ((((static_cast<double>(n) / d) * 1000000.0) * 180.0) / kPi) * kAngleUnit;
        for (std::size_t i = 0; i < n; ++i) {
            const md::Triple& s = w.pending_gyro[i];
            w.gyro.push_back({static_cast<double>(i) / static_cast<double>(n) * length + w.time,
                              static_cast<double>(s[0]) * g, static_cast<double>(s[1]) * g,
                              static_cast<double>(s[2]) * g});
        }
    }
    // The accelerometer has its own count, and so its own spacing over the same span. In a span of
    // 0 us these samples are still emitted, all at the clock's time.
    const std::size_t m = w.pending_accl.size();
    for (std::size_t j = 0; j < m; ++j) {
        const auto& a = w.pending_accl[j];
        w.accl.push_back({static_cast<double>(j) / static_cast<double>(m) * length + w.time,
                          static_cast<double>(a[0]) * kAcclUnit, static_cast<double>(a[1]) * kAcclUnit,
                          static_cast<double>(a[2]) * kAcclUnit});
    }
    w.pending_gyro.clear();
    w.pending_accl.clear();
    // The clock moves even when nothing was pending, so an empty span still takes up its time.
    w.time += length;
}

// End stops the walk without a message; a RecordError also stops it, but parse logs a warning.
enum class Step { Next, End };

// A block does not state its length in bytes. The window is therefore filled as far as the stream
// allows, decoded, and the stream then set back to the first byte the decoder did not use.
support::Expected<Step, RecordError> block(Walk& w, std::uint64_t max_samples) {
    std::size_t got = 0;
    while (got < w.window.size()) {
        auto n = w.in.read(std::span(w.window).subspan(got));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return unexpected(RecordError{n.error().text()});
        }
        // The end of the stream is no error here: the last blocks of a file rarely have a full
        // window after them.
        if (*n == 0) break;
        got += *n;
    }
    // Tested before decoding, so the pending list cannot grow past the cap. Reaching the cap
    // exactly is allowed.
    if (w.decoded + w.block.size() > max_samples) return unexpected(RecordError{"too many samples"});
    auto r = md::decompress_block(w.window, w.integrator, w.block);
    if (!r) return Step::End;
    w.decoded += w.block.size();
    w.pending_gyro.insert(w.pending_gyro.end(), w.block.begin(), w.block.end());
    // Taken over only from an accepted block.
    w.integrator = r->integrator;
    // With 8000 bytes read and 1200 used this is -6800, which puts the next type byte next in the
    // stream.
    const auto back = static_cast<std::int64_t>(r->bytes_used) - static_cast<std::int64_t>(got);
    if (auto s = w.in.seek(filesystem::SeekFrom::Current, back); !s) return unexpected(RecordError{s.error().text()});
    return Step::Next;
}

// Handles the payload of one record; parse has already consumed the type byte. Each case must
// consume its payload exactly, or the next type byte is read from the wrong place.
support::Expected<Step, RecordError> record(Walk& w, std::uint8_t type, std::uint64_t max_samples,
                                            support::LogLimiter& limiter) {
    switch (type) {
    case 1: {
        auto rev = take<1>(w);
        if (!rev) return unexpected(std::move(rev.error()));
        if ((*rev)[0] != 1) return unexpected(RecordError{"Unsupported algo revision"});
        auto n = take<2>(w);
        if (!n) return unexpected(std::move(n.error()));
        // A 16-bit count, so a block holds at most 65535 triples.
        w.block.assign(std::size_t{load_le<std::uint16_t>(*n, 0)}, md::Triple{});
        return Step::Next;
    }
    case 2: {
        auto d = take<4>(w);
        if (!d) return unexpected(std::move(d.error()));
        close_span(w, load_le<std::uint32_t>(*d, 0), limiter);
        return Step::Next;
    }
    case 3: return block(w, max_samples);
    case 4: {
        auto b = take<2>(w);  // the count, and a byte nothing uses
        if (!b) return unexpected(std::move(b.error()));
        w.accl_count = (*b)[0];
        return Step::Next;
    }
    case 5: {
        // Room for the largest one-byte count. Only the first accl_count x 6 bytes are filled, and
        // the span covers just those.
        std::array<std::uint8_t, 255 * 6> raw;
        const std::span<std::uint8_t> bytes(raw.data(), std::size_t{w.accl_count} * 6);
        if (auto r = read(w, bytes); !r) return unexpected(std::move(r.error()));
        const auto i16 = [&](std::size_t at) { return load_le<std::int16_t>(bytes, at); };
        for (std::size_t i = 0; i < w.accl_count; ++i) {
            // Sample 2 takes its axes from offsets 12, 14 and 16.
            w.pending_accl.push_back({i16(i * 6), i16(i * 6 + 2), i16(i * 6 + 4)});
        }
        return Step::Next;
    }
    case 6: {
        auto g = take<4>(w);
        if (!g) return unexpected(std::move(g.error()));
        const auto gap = load_le<std::int32_t>(*g, 0);
        // The gap is signed, so it can move the clock back. Samples already pending shift with it,
        // because close_span applies the clock only when the span ends.
        w.time += static_cast<double>(gap) * kMicro;
        return Step::Next;
    }
    case 7: {
        auto t = take<3>(w);
        if (!t) return unexpected(std::move(t.error()));
        const std::string_view text(reinterpret_cast<const char*>(t->data()), t->size());
        // The last valid or replaced text in the file counts for the whole output, since result
        // reads it once at the end.
        w.orientation = support::utf8::is_valid(text) ? std::string(text) : std::string("xyz");
        return Step::Next;
    }
    // Records carry no general length, so an unknown type cannot be skipped.
    default: return Step::End;
    }
}

// Needs at least one gyroscope sample, which parse checks first. The times must be read before the
// series is moved into the map.
std::vector<SampleInfo> result(Walk& w, const InputOptions& o) {
    using util::ImuSensor;
    SampleInfo s;
    s.timestamp_ms = w.gyro.front().t;  // seconds, as the sample times
    s.duration_ms = w.gyro.back().t - w.gyro.front().t;
    GroupedTagMap map;
    insert_tag(map, util::imu_data_tag(ImuSensor::Accelerometer, std::move(w.accl)), o);
    insert_tag(map, util::imu_data_tag(ImuSensor::Gyroscope, std::move(w.gyro)), o);
    insert_tag(map, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitG), o);
    insert_tag(map, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitDegPerSecond), o);
    insert_tag(map, util::imu_orientation_tag(ImuSensor::Gyroscope, w.orientation), o);
    insert_tag(map, util::imu_orientation_tag(ImuSensor::Accelerometer, w.orientation), o);
    s.tag_map = std::move(map);
    std::vector<SampleInfo> out;
    out.push_back(std::move(s));
    return out;
}

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options) {
    return parse(stream, progress, std::move(cancel), std::move(options), kMaxSamples);
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options, std::uint64_t max_samples) {
    // The progress is the fraction of the stream passed; its size only scales it.
    std::uint64_t size = 0;
    // A failure here costs only the progress value, while failing to return to the start below
    // ends the parse.
    if (auto end = stream.seek(filesystem::SeekFrom::End, 0)) size = *end;
    if (auto start = stream.seek(filesystem::SeekFrom::Start, 0); !start) return unexpected(std::move(start.error()));

    try {
        Walk w(stream, size);
        std::array<std::uint8_t, 7> magic{};
        // Reads past the magic; its content is not compared here.
        if (auto r = w.in.read_exact(magic); !r) return unexpected(std::move(r.error()));
        support::LogLimiter limiter(kTarget);
        for (;;) {
            std::uint8_t type = 0;
            // The normal way out: no further type byte. A read error at this point ends the walk
            // in the same way, without a warning.
            if (!w.in.read_exact(std::span(&type, 1))) break;
            // Relaxed order is enough, as the flag stands alone and guards no other data.
            if (cancel && cancel->load(std::memory_order_relaxed)) break;
            auto step = record(w, type, max_samples, limiter);
            if (!step) {
                support::log_warn(kTarget, "Unknown error during decode: {}", step.error().text);
                break;
            }
            if (*step == Step::End) break;
            auto pos = w.in.stream_position();
            if (!pos) {
                support::log_warn(kTarget, "Unknown error during decode: {}", pos.error().text());
                break;
            }
            // An unknown size reports 0 instead of dividing by zero, and the limit keeps the
            // fraction within 1 if the position passes the measured size.
            if (progress) progress(size == 0 ? 0.0 : std::min(1.0, static_cast<double>(*pos) / static_cast<double>(size)));
        }
        limiter.finish();
        // Also reached when the log holds only accelerometer data, or when cancelled before the
        // first span with gyroscope samples was closed.
        if (w.gyro.empty()) {
            support::log_error(kTarget, "No samples decoded");
            return unexpected(IoError(IoErrorKind::Other, "Could not decode any samples in this log file"));
        }
        return result(w, options);
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

}  // namespace motion_meta::esplog
