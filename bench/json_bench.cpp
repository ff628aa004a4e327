// Projects and lens databases are large JSON texts read on load; these measure the
// reader, the skip of unknown members and the writer on a project-sized document.
#include "support/json.h"
#include "support/number_text.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Motion samples as a project holds them: many small arrays of reals.
std::string document(int samples) {
    std::string text = "{\"name\":\"clip \\u00e9\",\"samples\":[";
    for (int i = 0; i < samples; ++i) {
        if (i) text += ',';
        const double t = i * 1.0 / 200.0;
        text += "[" + support::json_real(t) + "," + support::json_real(0.001 * i) + "," +
                support::json_real(-0.25 + i * 1e-6) + "," + std::to_string(i) + "]";
    }
    text += "],\"done\":true}";
    return text;
}

void BM_JsonParse(benchmark::State& state) {
    const std::string text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = support::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse)->Arg(1000)->Arg(100000);

void BM_JsonSkip(benchmark::State& state) {
    const std::string text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        support::json::Reader r(text);
        auto s = r.skip_value();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonSkip)->Arg(100000);

void BM_JsonWrite(benchmark::State& state) {
    const auto v = support::json::parse(document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto text = support::json::write(*v);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_JsonWrite)->Arg(100000);

void BM_JsonReal(benchmark::State& state) {
    double x = 0.1;
    for (auto _ : state) {
        auto s = support::json_real(x);
        benchmark::DoNotOptimize(s);
        x += 1.37e-3;
    }
}
BENCHMARK(BM_JsonReal);

}  // namespace

BENCHMARK_MAIN();
