// GoPro detection and reading on arbitrary bytes: the record the detector gives, then
// the reading of the same bytes as a memory stream, once as detected and once as a
// HERO5 clip so that the settings walk runs too, with every value's text.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/gopro/gopro.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void touch(const motion_meta::GroupedTagMap& map) {
    for (const auto& [group, tags] : map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
}

void read(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes, motion_meta::gopro::GoProReader reader) {
    motion_meta::filesystem::MemoryStream stream(bytes);
    auto samples = motion_meta::gopro::parse(stream, bytes->size(), [](double) {}, motion_meta::make_cancel_flag(),
                                             motion_meta::InputOptions{}, reader);
    if (!samples) return;
    for (const auto& s : *samples) {
        if (s.tag_map) touch(*s.tag_map);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto reader = motion_meta::gopro::detect(*bytes, motion_meta::InputOptions{});
    if (!reader) return 0;
    if (reader->probe_tags) touch(*reader->probe_tags);
    motion_meta::gopro::GoProReader hero5 = *reader;
    hero5.model = "HERO5 Black";
    read(bytes, std::move(*reader));
    read(bytes, std::move(hero5));
    return 0;
}
