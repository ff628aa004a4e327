// Writes the GoPro fuzz seeds into <folder>/gopro/: a raw GPMF file of three device
// blocks with orientation streams, and a small GoPro clip with a "SETT" box.
#include "motion-meta/tests/writers/gopro_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Does not create the folder, so main makes it before the first call.
bool write(const std::filesystem::path& path, const motion_meta::test::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    namespace w = motion_meta::writers;
    const std::filesystem::path root = std::filesystem::path(argv[1]) / "gopro";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::vector<w::GpmfWriter> blocks;
    for (std::uint64_t i = 0; i < 3; ++i) {
        // The two streams carry their times differently: the first fills the leading field with
        // 1,000,000, 2,000,000 and 3,000,000 over the three blocks, the second leaves it empty and
        // puts 1000, 2000 and 3000 in the next. Each has eight values, two quaternions of four.
        w::GpmfWriter c = w::orientation_contents({1'000'000 * (i + 1), {}, 32767, {32767, 0, 0, 0, 0, 32767, 0, 0}},
                                                  w::OrientationStream{{}, 1000 * static_cast<std::uint32_t>(i + 1),
                                                                       {}, {32767, 0, 0, 0, 100, 200, 300, 400}});
        c.text("MINF", "HERO6 Black");
        // The orientation entries stand before GYRO because GPMF puts a stream's describing
        // entries ahead of its data. The three values differ, so a swapped axis changes the
        // result.
        c.nest("STRM", w::GpmfWriter().text("ORIN", "ZXY").text("ORIO", "XYZ").values<std::int16_t>("GYRO", 's', 3, {1, 2, 3}));
        blocks.push_back(c);
    }
    bool ok = !ec && write(root / "raw_gpmf", w::raw_gpmf(blocks));
    // Written even if the raw file failed, since the call stands before ok.
    ok = write(root / "small_gopro.mp4", motion_meta::test::small_gopro_mp4().bytes()) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
