// The GPMF walk on arbitrary bytes: both group modes and every value's text, so that
// each parse and format function runs on whatever the walk built.

#include "motion-meta/src/gopro/klv.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void touch_every_value(const motion_meta::GroupedTagMap& map) {
    for (const auto& [group, tags] : map) {
        for (const auto& [id, tag] : tags) {
            (void)tag.value.to_string();
            (void)tag.value.debug_text();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const motion_meta::InputOptions options;
    for (bool single_group : {false, true}) {
        auto map = motion_meta::gopro::parse_klv(bytes, motion_meta::GroupId::Default, single_group, options);
        if (map) touch_every_value(*map);
    }
    return 0;
}
