// The WitMotion readers on arbitrary bytes: the first byte picks the layout (binary
// stream or one of the four text tables), the rest is the file, read through the entry
// from a memory stream, with every tag's text. A file that reads gives one sample with
// the eleven tags; detection runs on the same bytes and must not crash.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/witmotion/mod.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tarvelon_fuzz::mute_log_output();
    namespace wm = motion_meta::witmotion;
    const std::vector<std::uint8_t> file(data + 1, data + size);
    (void)wm::detect(file);
    const wm::WitmotionReader reader{std::nullopt, static_cast<wm::WitmotionFormat>(data[0] % 5)};
    motion_meta::filesystem::MemoryStream stream(file);
    auto samples = wm::parse(reader, stream, file.size(), motion_meta::make_cancel_flag(), {});
    if (reader.format == wm::WitmotionFormat::Binary) {
        tarvelon_fuzz::check(samples.has_value(), "the binary stream never fails");
    }
    if (!samples) return 0;
    tarvelon_fuzz::check(samples->size() == 1 && samples->front().tag_map, "a file gives one sample with tags");
    std::size_t tags = 0;
    for (const auto& [group, map] : *samples->front().tag_map) {
        for (const auto& [id, tag] : map) {
            (void)tag.value.to_string();
            ++tags;
        }
    }
    tarvelon_fuzz::check(tags == 11, "a file gives the eleven tags");
    return 0;
}
