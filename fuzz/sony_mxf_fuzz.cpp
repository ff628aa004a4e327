// The Sony reading over any bytes in memory: the MXF walk when they start with the
// label prefix, the MP4 reading otherwise; then every value's text. A reading never
// returns more samples than the input has bytes for.

#include "motion-meta/src/sony/sony.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;
    const std::vector<std::uint8_t> bytes(data, data + size);
    motion_meta::filesystem::MemoryStream stream(bytes);
    motion_meta::sony::SonyRecord record;
    auto samples = motion_meta::sony::parse(stream, size, motion_meta::InputOptions{}, motion_meta::make_cancel_flag(),
                                            motion_meta::ProgressCallback([](double) {}), record);
    if (!samples) return 0;
    // Each sample takes at least its key and length in MXF, its table entry in MP4.
    tarvelon_fuzz::check(samples->size() <= size / 4 + 1, "no more samples than the bytes can hold");
    for (const auto& s : *samples) {
        if (!s.tag_map) continue;
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    return 0;
}
