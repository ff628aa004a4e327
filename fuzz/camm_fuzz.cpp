// The CAMM reader over bytes in memory: detection, the box structure, every camm
// track's samples and every tag's text.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/camm/mod.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)motion_meta::camm::detect(bytes);
    motion_meta::filesystem::MemoryStream stream(bytes);
    motion_meta::camm::CammReader reader;
    auto samples =
        motion_meta::camm::parse(reader, stream, bytes.size(), [](double) {}, motion_meta::make_cancel_flag(), {});
    if (!samples) return 0;
    tarvelon_fuzz::check(samples->size() == 1, "not exactly one sample");
    for (const auto& [group, tags] : *samples->front().tag_map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
    return 0;
}
