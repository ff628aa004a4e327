// The Vuze reader over bytes in memory: detection, the box walk with its calibration
// YAML and motion records, and every tag's text (the JSON ones through format_json).
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/vuze/mod.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)motion_meta::vuze::detect(bytes);
    motion_meta::filesystem::MemoryStream stream(bytes);
    motion_meta::vuze::VuzeReader reader;
    auto samples = motion_meta::vuze::parse(reader, stream, [](double) {}, motion_meta::make_cancel_flag(), {});
    if (!samples) return 0;
    tarvelon_fuzz::check(samples->size() == 1, "not exactly one sample");
    for (const auto& [group, tags] : *samples->front().tag_map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
    return 0;
}
