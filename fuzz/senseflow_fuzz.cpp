// The SenseFlow binary log over bytes in memory: detection, then the reading with every
// tag's text; a cut input gives an error or one sample, never more list entries.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/senseflow/mod.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

tarvelon_fuzz::Outcome read_log(const std::uint8_t* data, std::size_t size) {
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = motion_meta::senseflow::parse(stream, {}, motion_meta::make_cancel_flag());
    if (!samples) return std::nullopt;
    tarvelon_fuzz::check(samples->size() == 1, "a log gave other than one sample");
    for (const auto& [group, tags] : *samples->front().tag_map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
    return samples->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    (void)motion_meta::senseflow::detect(std::span<const std::uint8_t>(data, size));
    const tarvelon_fuzz::Outcome whole = read_log(data, size);
    tarvelon_fuzz::check_cuts(data, size, whole, read_log);
    return 0;
}
