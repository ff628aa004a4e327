// A project carries its clip's file metadata as zlib-compressed CBOR. These measure, on
// a record of a million IMU samples with quaternions and lens data, the CBOR writer
// against zlib level 9 over the same bytes, and the CBOR reader against inflating them:
// neither CBOR step should weigh against the zlib step beside it.
#include "src/core/file_metadata/file_metadata.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tarvelon_core::file_metadata::GyroFileData;
using Bytes = std::vector<std::uint8_t>;

// The sample index doubles as the time in milliseconds, so a million samples cover 1,000 s, a
// little under 17 minutes of recording.
constexpr std::size_t kSamples = 1'000'000;

// Smooth motion with sensor noise at 1 kHz; lens data once per 30 fps frame.
const GyroFileData& record() {
    // Built on the first call and then shared. Each benchmark that uses it asks for it before its
    // timed loop, so the build stays out of the measured time. The fixed seed gives every run the
    // same samples with the same standard library.
    static const GyroFileData d = [] {
        GyroFileData r;
        std::mt19937_64 rng(3);
        std::normal_distribution<double> noise(0.0, 0.01);
        r.raw_imu.reserve(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i);  // milliseconds
            motion_meta::IMUData s;
            s.timestamp_ms = t;
            // The noise makes neighbouring doubles differ in their low bits, so zlib finds far
            // less repetition than the smooth sines alone would give it.
            s.gyro = motion_meta::Vec3{std::sin(t * 1e-3) + noise(rng), std::cos(t * 7e-4) + noise(rng), noise(rng)};
            s.accl = motion_meta::Vec3{noise(rng), 9.81 + noise(rng), noise(rng)};
            r.raw_imu.push_back(s);
            // AngleAxisd needs a unit axis, hence normalized(). The angle grows by 0.0001 rad per
            // millisecond, which is 0.1 rad/s.
            const Eigen::Quaterniond q(Eigen::AngleAxisd(t * 1e-4, Eigen::Vector3d(0.3, 0.9, 0.1).normalized()));
            // Keys are microseconds while the IMU timestamps are milliseconds: sample 5 has
            // timestamp_ms 5.0 and key 5000.
            r.quaternions.try_emplace(static_cast<std::int64_t>(i) * 1000, q);
            // One entry per 33 ms approximates the frame interval. Indexes 0, 33, 66 up to 999,999
            // give 30,304 lens entries, each under a key that also exists in the quaternions.
            if (i % 33 == 0) {
                const auto key = static_cast<std::int64_t>(i) * 1000;
                r.lens_positions[key] = 0.5 + 0.1 * std::sin(t * 1e-4);
                tarvelon_core::gyro_source::LensParams p;
                p.focal_length = static_cast<float>(24.0 + std::sin(t * 1e-5));
                p.pixel_pitch = std::array<std::uint32_t, 2>{3760, 3760};
                p.sensor_size_px = std::array<std::uint32_t, 2>{6000, 4000};
                p.pixel_focal_length = static_cast<float>(6382.9 + std::cos(t * 1e-5));
                p.distortion_coefficients = {0.01, -0.002, 0.0003, 1e-5};
                p.focus_distance = 3.5f;
                r.lens_params[key] = p;
            }
        }
        r.detected_source = "Sony";
        r.frame_rate = 29.97;
        return r;
    }();
    return d;
}

// The record is encoded once. These bytes are the input of the deflate and read benchmarks, and
// their count is the basis of the rate in all four binary benchmarks.
const Bytes& record_bytes() {
    static const Bytes b = [] {
        Bytes out;
        (void)tarvelon_core::file_metadata::write_file_metadata_record(record(), out);
        return out;
    }();
    return b;
}

const Bytes& compressed() {
    static const Bytes z = [] {
        const Bytes& in = record_bytes();
        // compress2 takes the buffer's capacity in size and replaces it with the compressed
        // length. compressBound gives the worst case, and the resize below cuts the buffer to what
        // was written.
        uLongf size = compressBound(static_cast<uLong>(in.size()));
        Bytes out(size);
        compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9);
        out.resize(size);
        return out;
    }();
    return z;
}

void BM_WriteRecordCbor(benchmark::State& state) {
    const GyroFileData& d = record();
    for (auto _ : state) {
        // A new vector each pass keeps the cost of growing the output in the measurement. The
        // deflate loop likewise allocates its buffer on every pass.
        Bytes out;
        auto r = tarvelon_core::file_metadata::write_file_metadata_record(d, out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts CBOR bytes, not passes, so it compares directly with the deflate rate. If
    // record_bytes() is first needed here, its encoding runs after the timed loop has ended.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_bytes().size()));
}
BENCHMARK(BM_WriteRecordCbor)->Unit(benchmark::kMillisecond);

void BM_DeflateLevel9(benchmark::State& state) {
    const Bytes& in = record_bytes();
    for (auto _ : state) {
        // Must be set again on each pass, because compress2 overwrites it with the compressed
        // length and the next call reads it as the capacity.
        uLongf size = compressBound(static_cast<uLong>(in.size()));
        Bytes out(size);
        const int r = compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
// Iterations(1) fixes a single pass instead of letting the library repeat it until the timing
// settles.
BENCHMARK(BM_DeflateLevel9)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadRecordCbor(benchmark::State& state) {
    const Bytes& in = record_bytes();
    for (auto _ : state) {
        // The decoded record is destroyed at the end of each pass, so releasing its containers is
        // part of the measured time.
        auto d = tarvelon_core::file_metadata::read_file_metadata_cbor(in);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ReadRecordCbor)->Unit(benchmark::kMillisecond);

void BM_Inflate(benchmark::State& state) {
    const Bytes& z = compressed();
    // uncompress needs room for the whole output and the zlib stream does not carry that length,
    // so it is taken from the CBOR bytes. The rate also counts these inflated bytes rather than
    // the compressed ones.
    const std::size_t size = record_bytes().size();
    for (auto _ : state) {
        Bytes out(size);
        uLongf n = static_cast<uLongf>(size);
        const int r = uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);

// The whole text form both ways, for scale.
void BM_EncodeText(benchmark::State& state) {
    const GyroFileData& d = record();
    for (auto _ : state) {
        auto text = tarvelon_core::file_metadata::encode_file_metadata(d);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeText)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodeText(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the slow encoding then happens once, before the timing.
    static const std::string text = *tarvelon_core::file_metadata::encode_file_metadata(record());
    for (auto _ : state) {
        auto d = tarvelon_core::file_metadata::decode_file_metadata(text);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_DecodeText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
