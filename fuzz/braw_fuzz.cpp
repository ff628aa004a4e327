// Blackmagic RAW on arbitrary bytes: detection, the clip metadata and the whole reading
// of the bytes as a memory stream (with every value's text), and the frame record
// decoder on the input itself.

#include "motion-meta/src/blackmagic/mod.h"
#include "motion-meta/src/filesystem/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bm = motion_meta::blackmagic;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)bm::detect(bytes);
    (void)bm::read_frame_metadata(bytes);

    auto shared = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    {
        motion_meta::filesystem::MemoryStream stream(shared);
        bm::BrawReader reader;
        (void)bm::read_metadata(reader, stream, size);
    }
    motion_meta::filesystem::MemoryStream stream(shared);
    bm::BrawReader reader;
    auto samples = bm::parse(reader, stream, size, [](double) {}, motion_meta::make_cancel_flag(), {});
    if (!samples) return 0;
    for (const auto& s : *samples) {
        if (!s.tag_map) continue;
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    return 0;
}
