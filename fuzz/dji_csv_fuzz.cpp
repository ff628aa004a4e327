// DJI flight-log CSVs on arbitrary bytes: the reading through a memory stream, with
// every tag's text. A log that reads gives exactly one sample with its nine tags
// unless the bytes stop being UTF-8.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/dji/csv.h"
#include "motion-meta/src/filesystem/stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = motion_meta::dji::csv::parse(stream, {});
    if (!samples) return 0;
    tarvelon_fuzz::check(samples->size() == 1 && samples->front().tag_map, "a log gives one sample with tags");
    std::size_t tags = 0;
    for (const auto& [group, map] : *samples->front().tag_map) {
        for (const auto& [id, tag] : map) {
            (void)tag.value.to_string();
            ++tags;
        }
    }
    tarvelon_fuzz::check(tags == 9, "a log gives its nine tags");
    return 0;
}
