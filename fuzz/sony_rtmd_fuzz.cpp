// RTMD packets on any bytes: the packet decoding, the post-pass over the sample it
// gives (twice, as a file of two packets would be), and every value's text.

#include "motion-meta/src/sony/sony.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;
    const motion_meta::InputOptions options;
    auto map = motion_meta::sony::parse_rtmd(std::span(data, size), options);
    if (!map) return 0;
    std::vector<motion_meta::SampleInfo> samples(2);
    samples[0].tag_map = *map;
    samples[1].tag_map = std::move(*map);
    motion_meta::sony::SonyRecord record;
    record.lens_model = "lens";
    motion_meta::sony::finalize_samples(record, samples, options);
    for (const auto& s : samples) {
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) {
                (void)tag.value.to_string();
                (void)tag.value.debug_text();
            }
        }
    }
    return 0;
}
