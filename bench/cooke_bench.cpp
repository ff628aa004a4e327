// The Cooke lens-data YAML reader over a synthetic hour at 25 frames per second: per
// frame one lens-state record and one gyroscope and one accelerometer record of eight
// readings each (270,000 records, about 100 MB), beside libyaml's bare event parse of
// the same text, record by record as the reader cuts it and in one pass. All report
// the text's bytes and its records, so their rates compare directly.

#include "motion-meta/src/cooke/mod.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/tests/writers/cooke_writer.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <yaml.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ck = motion_meta::test::cooke;

constexpr int kFramesPerSecond = 25;
constexpr int kSeconds = 3600;
// With 90,000 frames this gives 270,000 records, to which the header record adds one.
constexpr std::size_t kRecordsPerFrame = 3;

// FocusDistance is the one value that varies: it runs from 2000 to 2499 and repeats every 500
// frames, so frame 501 gives 2001.
std::string lens_state(int frame) {
    return fmt::format(
        "FocusDistance: {}\nApertureValue: 2.8\nApertureRingTPosition:\n  TNumber: 2.8\n  Tenths: 0\n"
        "FocalLength: 50.0\nHyperfocalDistance: 30000\nNearFocusDistance: 2500\nFarFocusDistance: 3000\n"
        "HorizontalFov: 38.6\nEntrancePupilPosition: -64\nSerialNumber: \"123456\"\n",
        2000 + frame % 500);
}

// Makes eight repeatable readings from the running index frame * 8 + i; salt keeps the gyroscope
// and accelerometer values apart. The moduli bound the axes to ±2000, ±498 and ±1500. For frame 0,
// i 1 and salt 1, v is 38 and the reading is (-1962, -460, -1462).
std::vector<ck::Xyz> readings(int frame, int salt) {
    std::vector<ck::Xyz> out;
    for (int i = 0; i < 8; ++i) {
        const int v = (frame * 8 + i) * 37 + salt;
        out.push_back({double(v % 4001 - 2000), double(v % 997 - 498), double(v % 3001 - 1500)});
    }
    return out;
}

// Builds the text once, on the first call. The reference is to a static, so views taken from it
// stay valid while the benchmarks run.
const std::shared_ptr<const std::vector<std::uint8_t>>& hour_text() {
    static const auto text = [] {
        std::string s;
        // The added newline leaves a blank line after each record, the separator that
        // BM_libyaml_events_per_record searches for.
        s += ck::record("rt.header.lens.info", "LensType: zoom\nSerialNumber: \"123456\"\n") + "\n";
        for (int frame = 0; frame < kFramesPerSecond * kSeconds; ++frame) {
            const int seconds = frame / kFramesPerSecond;
            // The last frame, 89,999, falls in second 3599 and becomes 0, 59, 59 and frame 24.
            const std::string tc =
                ck::timecode(seconds / 3600, seconds / 60 % 60, seconds % 60, frame % kFramesPerSecond);
            // The tick count wraps at 65536: frame 10 gives 60000 and frame 11 gives 66000 - 65536
            // = 464. The largest product, 539,994,000, still fits an int.
            const auto ticks = static_cast<std::int64_t>(frame * 6000 % 65536);
            s += ck::record("rt.temporal.lens.general", tc + lens_state(frame)) + "\n";
            s += ck::raw_record("gyro", ticks, readings(frame, 1), tc) + "\n";
            s += ck::raw_record("accelerometer", ticks, readings(frame, 2), tc) + "\n";
        }
        return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    }();
    return text;
}

// A view without a copy, valid as long as the vector is.
std::string_view as_text(const std::vector<std::uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Takes the bytes of one iteration. They are multiplied by the iteration count here, while the
// counter flag makes the library do the same for the records before dividing by time.
void report(benchmark::State& state, std::size_t bytes) {
    const auto records = static_cast<double>(1 + kRecordsPerFrame * kFramesPerSecond * kSeconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["records"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
}

// Events of one text until its end; false on a parse error.
bool parse_events(std::string_view text, std::size_t& events) {
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) return false;
    // Setting the encoding spares libyaml its detection from a byte order mark.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    // libyaml keeps a pointer to the text instead of copying it, so the text must outlive the
    // parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool ok = true;
    for (;;) {
        yaml_event_t event;
        // A failed parse yields no event to delete, but the parser itself must still be released,
        // hence the break instead of a return.
        if (yaml_parser_parse(&parser, &event) == 0) {
            ok = false;
            break;
        }
        // Adds to the caller's count without resetting it, so a caller can sum over many records.
        ++events;
        // The type is read before the delete, which clears the event.
        const bool end = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        if (end) break;
    }
    yaml_parser_delete(&parser);
    return ok;
}

void BM_cooke_parse_hour(benchmark::State& state) {
    const auto& text = hour_text();
    for (auto _ : state) {
        motion_meta::filesystem::MemoryStream stream(text);
        auto samples = motion_meta::cooke::parse(stream, motion_meta::make_cancel_flag(), {});
        // One sample per frame plus one is expected, 90,001, not one per record.
        if (!samples || samples->size() != std::size_t{kFramesPerSecond * kSeconds + 1}) state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(samples);
    }
    report(state, text->size());
}

void BM_libyaml_events_per_record(benchmark::State& state) {
    const std::string_view text = as_text(*hour_text());
    for (auto _ : state) {
        // Each record gets its own parser, so this loop also pays for 270,001 set-ups and
        // releases.
        std::size_t events = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t cut = text.find("\n\n", pos);
            // Without a further separator the rest of the text is one record; pos then lands
            // beyond the end and the loop stops.
            if (cut == std::string_view::npos) cut = text.size();
            if (!parse_events(text.substr(pos, cut - pos), events)) state.SkipWithError("bad parse");
            pos = cut + 2;
        }
        benchmark::DoNotOptimize(events);
    }
    report(state, text.size());
}

// The records as one mapping with repeated keys, which the event parser does not mind.
void BM_libyaml_events_one_pass(benchmark::State& state) {
    const std::string_view text = as_text(*hour_text());
    for (auto _ : state) {
        // One parser covers the whole text, so comparing this with the loop above shows what
        // restarting per record costs.
        std::size_t events = 0;
        if (!parse_events(text, events)) state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(events);
    }
    report(state, text.size());
}

}  // namespace

BENCHMARK(BM_cooke_parse_hour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyaml_events_per_record)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyaml_events_one_pass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
