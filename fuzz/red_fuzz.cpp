// RED on arbitrary bytes: the input as a metadata record, as one part file walked over a
// memory stream (with every value's text), and as an RMD sidecar.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/red/mod.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

void touch(const motion_meta::GroupedTagMap& map) {
    for (const auto& [group, tags] : map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace red = motion_meta::red;
    const std::span<const std::uint8_t> bytes(data, size);
    {
        red::R3dReader reader;
        motion_meta::GroupedTagMap map;
        (void)red::insert_metadata_tags(reader, bytes, map, {});
        touch(map);
    }
    {
        red::R3dReader reader;
        red::ClipWalk walk;
        motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
        (void)red::walk_blocks(reader, stream, walk, motion_meta::make_cancel_flag(), {});
        touch(walk.clip);
        for (const auto& f : walk.frames) {
            if (f.tag_map) touch(*f.tag_map);
        }
    }
    const red::SidecarMap sidecar = red::parse_xml_bytes(bytes);
    motion_meta::GroupedTagMap clip;
    red::merge_sidecar(sidecar, clip, {});
    return 0;
}
