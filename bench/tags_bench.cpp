// Cost of the tag model on a reader's hot path: storing tags through the filters,
// cutting lazy values out of a shared buffer and the first typed read.

#include "motion-meta/src/tags_impl/tag_filter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace motion_meta;

// Six bytes are consumed per vector while that many remain, so the check covers all three
// dereferenced reads, and a tail of one to five bytes stays unread. The braced list guarantees
// that the reads run left to right. A 1200-byte span gives 200 vectors, which is what the reserve
// asks for.
support::Expected<std::vector<Vector3<std::int16_t>>, ParseError> parse_vectors(support::ByteCursor& c) {
    std::vector<Vector3<std::int16_t>> out;
    out.reserve(c.remaining() / 6);
    while (c.remaining() >= 6) out.push_back({*c.i16_be(), *c.i16_be(), *c.i16_be()});
    return out;
}

// Returns an empty string, so text formatting cannot add to the timings.
std::string no_text(const std::vector<Vector3<std::int16_t>>&) { return {}; }

InputOptions engine_options() {
    InputOptions o;
    // The second entry is the group of the last tag BM_BuildSample inserts, so each sample also
    // offers one tag from a denied group.
    o.denied_tags = {TagFilter::whole_group(GroupId::unknown_group(0xF000)),
                     TagFilter::whole_group(GroupId::unknown_group(0))};
    o.engine_read = true;
    return o;
}

// One sample of a GPMF-like reader: three IMU groups of 200 raw vectors plus a few
// small tags, the vectors kept as views into the reader's buffer.
void BM_BuildSample(benchmark::State& state) {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(3 * 1200, 1);
    const std::span<const std::uint8_t> whole(*buffer);
    const auto options = engine_options();
    for (auto _ : state) {
        GroupedTagMap map;
        std::size_t at = 0;
        for (auto g : {GroupId::Gyroscope, GroupId::Accelerometer, GroupId::Magnetometer}) {
            insert_tag(map,
                       {g, TagId::Data, std::nullopt, "Data",
                        TagValue::lazy<TagKind::Vec_Vector3_i16>(RawBytes::shared(buffer, whole.subspan(at, 1200)),
                                                                 no_text, parse_vectors)},
                       options);
            insert_tag(map, {g, TagId::Scale, std::nullopt, "Scale", TagValue::ready<TagKind::f64>(16.4, nullptr)},
                       options);
            insert_tag(map, {g, TagId::Unit, std::nullopt, "Unit", TagValue::ready<TagKind::String>("rad/s", nullptr)},
                       options);
            // Steps through 0, 1200 and 2400, and ends at 3600, the buffer's size, so no subspan
            // reaches past the end.
            at += 1200;
        }
        insert_tag(map, {GroupId::unknown_group(0), TagId::unknown(1), std::nullopt, "", TagValue::unknown({})},
                   options);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_BuildSample);

void BM_FirstTypedRead(benchmark::State& state) {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(1200, 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Built anew each round with the clock stopped, so the timed get_t meets a lazy value
        // nothing has read yet. One map made before the loop would measure repeated reads instead.
        TagMap tags;
        tags.emplace(TagId::Data, TagDescription{GroupId::Gyroscope, TagId::Data, std::nullopt, "Data",
                                                 TagValue::lazy<TagKind::Vec_Vector3_i16>(
                                                     RawBytes::shared(buffer, *buffer), no_text, parse_vectors)});
        state.ResumeTiming();
        benchmark::DoNotOptimize(get_t<TagKind::Vec_Vector3_i16>(tags, TagId::Data));
    }
}
BENCHMARK(BM_FirstTypedRead);

void BM_SettledTypedRead(benchmark::State& state) {
    TagMap tags;
    // All values are ready f64s made before the loop, so no parser runs and only the lookup among
    // five keys and the typed read are timed.
    for (auto id : {TagId::Data, TagId::Scale, TagId::Unit, TagId::Orientation, TagId::TimestampUs}) {
        tags.emplace(id, TagDescription{GroupId::Gyroscope, id, std::nullopt, "", TagValue::ready<TagKind::f64>(1.0, nullptr)});
    }
    for (auto _ : state) benchmark::DoNotOptimize(get_t<TagKind::f64>(tags, TagId::Orientation));
}
BENCHMARK(BM_SettledTypedRead);

}  // namespace

BENCHMARK_MAIN();
