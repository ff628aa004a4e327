// Writes the MP4 test fixtures as fuzz seeds: <folder>/mp4_walk/<name>.mp4, and the same
// files behind the byte that names them "clip.mp4" in <folder>/detect_and_parse/, with
// the Insta360 marker and ESP log magic tests' files.
#include "motion-meta/tests/writers/mp4_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool write(const std::filesystem::path& path, const motion_meta::test::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

motion_meta::test::Bytes with_path_byte(std::uint8_t path_index, const motion_meta::test::Bytes& file) {
    motion_meta::test::Bytes b{path_index};
    b.insert(b.end(), file.begin(), file.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    namespace mt = motion_meta::test;
    const std::filesystem::path root(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(root / "mp4_walk", ec);
    std::filesystem::create_directories(root / "detect_and_parse", ec);
    bool ok = !ec;
    for (const auto& [name, bytes] : mt::mp4_fixtures()) {
        ok = write(root / "mp4_walk" / (name + ".mp4"), bytes) && ok;
        ok = write(root / "detect_and_parse" / (name + ".mp4"), with_path_byte(2, bytes)) && ok;
    }
    // Path indices of the detect target: 8 is "clip.insv", 12 "clip.bin".
    ok = write(root / "detect_and_parse" / "insta360_marker", with_path_byte(8, mt::bytes_of("x8db42d694ccc418790edff439fe026bf"))) && ok;
    ok = write(root / "detect_and_parse" / "esplog_magic", with_path_byte(12, mt::bytes_of("EspLog0\x01"))) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
