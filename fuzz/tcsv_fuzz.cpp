// The gyro CSV log on arbitrary bytes: detection on the bytes as they are and with a
// first line in front, and the reading through a memory stream with every tag's text.
// A log that reads gives one sample with its data, unit, scale and orientation tags.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/tarvelon/tcsv.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

void read(const std::vector<std::uint8_t>& bytes) {
    (void)motion_meta::tarvelon::detect(bytes);
    motion_meta::filesystem::MemoryStream stream(bytes);
    auto samples = motion_meta::tarvelon::parse(stream, nullptr, {});
    if (!samples) return;
    tarvelon_fuzz::check(samples->size() == 1 && samples->front().tag_map, "a log gives one sample with tags");
    std::size_t tags = 0;
    for (const auto& [group, map] : *samples->front().tag_map) {
        for (const auto& [id, tag] : map) {
            (void)tag.value.to_string();
            ++tags;
        }
    }
    tarvelon_fuzz::check(tags >= 13, "a log gives its IMU tags and the extra metadata");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    read(bytes);
    constexpr std::string_view kFirst = "TARVELON IMU LOG\n";
    bytes.insert(bytes.begin(), kFirst.begin(), kFirst.end());
    read(bytes);
    return 0;
}
