// A video file's container headers: any bytes, under a name of each route, give metadata
// or an I/O error, never a crash, and never more memory than the bytes allow (a claimed
// length is checked against the file before anything is read into memory).

#include "motion-meta/src/filesystem/stream.h"
#include "src/core/manager/video_metadata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelon_core;
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    for (std::string_view name : {"clip.mxf", "clip.mp4"}) {
        motion_meta::filesystem::MemoryStream stream(bytes);
        auto r = read_video_metadata_from(stream, size, name, default_video_load_services());
        // Both names pass the gate; what fails after it is a read or a container parse.
        if (!r && r.error().get_if<CoreError::IOError>() == nullptr) std::abort();
    }
    return 0;
}
