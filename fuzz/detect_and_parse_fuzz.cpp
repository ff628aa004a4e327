// Format detection over bytes in memory: the first byte picks the file name's extension
// (none, empty, and those of every gate), the rest is the file. Nothing beside the input
// is opened.
#include "motion-meta/src/detect.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

// Index 2 is "clip.mp4": the seed program writes that byte in front of its MP4 files.
constexpr const char* kPaths[] = {
    "clip",      "clip.",      "clip.mp4",  "clip.mov", "clip.360",  "clip.gpmf", "clip.mxf",
    "clip.csv",  "clip.insv",  "clip.mkv",  "clip.tcsv", "clip.txt", "clip.bin",  "clip.bfl",
    "clip.bbl",  "clip.braw",  "clip.r3d",  "clip.log", "clip.yml",  "clip.yaml", "CLIP.MP4",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* path = kPaths[data[0] % std::size(kPaths)];
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data + 1, data + size));
    motion_meta::InputOptions options;
    options.no_other_files = true;
    auto result = motion_meta::detect_and_parse(stream, size - 1, path, [](double) {},
                                                motion_meta::make_cancel_flag(), std::move(options));
    if (result) (void)result->camera_type();
    return 0;
}
