// The Cooke lens-data YAML reader over bytes in memory: detection, then the whole
// reading through the YAML helper, with the tags' text forms.
#include "motion-meta/src/cooke/mod.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)motion_meta::cooke::detect(std::span<const std::uint8_t>(data, size));
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = motion_meta::cooke::parse(stream, motion_meta::make_cancel_flag(), {});
    if (!samples) return 0;
    for (const auto& sample : *samples) {
        if (!sample.tag_map) continue;
        for (const auto& [group, tags] : *sample.tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    return 0;
}
