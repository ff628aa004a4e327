// The Freefly frame-metadata reader over bytes in memory: detection, then the reading
// with every tag's text, once with the first-sample-only option; a cut input gives an
// error or no more samples.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/freefly/mod.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

tarvelon_fuzz::Outcome read(const std::uint8_t* data, std::size_t size, bool first_only = false) {
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    motion_meta::InputOptions options;
    options.first_sample_only = first_only;
    auto samples = motion_meta::freefly::parse(stream, size, [](double) {}, motion_meta::make_cancel_flag(), options);
    if (!samples) return std::nullopt;
    if (first_only) tarvelon_fuzz::check(samples->size() <= 2, "first sample only gave more");
    for (const auto& s : *samples) {
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    return samples->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    (void)motion_meta::freefly::detect(std::span<const std::uint8_t>(data, size), "");
    const tarvelon_fuzz::Outcome whole = read(data, size);
    (void)read(data, size, true);
    tarvelon_fuzz::check_cuts(data, size, whole, [](const std::uint8_t* d, std::size_t n) { return read(d, n); });
    return 0;
}
