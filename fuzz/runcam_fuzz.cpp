// The RunCam gyro CSV reader over bytes in memory: detection of the input as a log
// opened itself, then the reading from the record's content and from the stream, which
// must agree; every tag's text read.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/runcam/mod.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

namespace runcam = motion_meta::runcam;

// Joins the text of every tag of the first sample in the maps' own order, so that equal strings
// mean equal readings. The sample and its tag map are dereferenced unchecked, so the list must not
// be empty.
std::string texts(const std::vector<motion_meta::SampleInfo>& samples) {
    std::string all;
    for (const auto& [group, tags] : *samples.front().tag_map) {
        for (const auto& [id, tag] : tags) all += tag.value.to_string() + "\n";
    }
    return all;
}

tarvelon_fuzz::Outcome read_log(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    runcam::RuncamReader reader;
    // The low bit of the first byte picks the model, and that byte stays in the log: "a" (97, odd)
    // sets one, "t" (116, even) none. The size test comes first so that empty input is not
    // indexed.
    reader.model = size > 0 && data[0] % 2 ? std::optional<std::string>("Runcam 5 Orange") : std::nullopt;
    motion_meta::filesystem::MemoryStream stream(bytes);
    auto from_stream = runcam::parse(reader, stream, motion_meta::make_cancel_flag(), {});
    // Set only after the stream reading, so that the first parse has no content to draw on; the
    // second gets an empty stream and can take its bytes only from here.
    reader.content = bytes;
    motion_meta::filesystem::MemoryStream unused(std::vector<std::uint8_t>{});
    auto from_content = runcam::parse(reader, unused, motion_meta::make_cancel_flag(), {});
    tarvelon_fuzz::check(from_stream.has_value() == from_content.has_value() || size == 0,
                         "the stream and the content read differently");
    if (!from_content) return std::nullopt;
    tarvelon_fuzz::check(from_content->size() == 1, "a log gave other than one sample");
    if (from_stream) tarvelon_fuzz::check(texts(*from_stream) == texts(*from_content), "the two readings differ");
    return from_content->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    (void)runcam::detect(std::span<const std::uint8_t>(data, size), "/logs/RC_0001.csv", true);
    const tarvelon_fuzz::Outcome whole = read_log(data, size);
    tarvelon_fuzz::check_cuts(data, size, whole, read_log);
    return 0;
}
