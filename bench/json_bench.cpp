// Projects and lens databases are large JSON texts read on load; these measure the
// reader, the skip of unknown members and the writer on a project-sized document, and
// the conversion of a CBOR map with many keys.
#include "support/cbor.h"
#include "support/json.h"
#include "support/number_text.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// A map of state.range(0) keys: each key is looked up in the object being built.
void BM_CborMapToJson(benchmark::State& state) {
    support::json::Value v = support::json::Value::object();
    for (std::int64_t i = 0; i < state.range(0); ++i) v["key " + std::to_string(i)] = i;
    const std::vector<std::uint8_t> bytes = support::json::Value::to_cbor(v);
    const auto item = support::cbor::decode(std::span<const std::uint8_t>(bytes));
    if (!item) {
        state.SkipWithError("the map does not decode");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        support::cbor::Item copy = *item;  // the conversion takes over the item
        state.ResumeTiming();
        auto json = support::cbor::to_json(std::move(copy));
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CborMapToJson)->Arg(1000)->Arg(80000);

}  // namespace

BENCHMARK_MAIN();
