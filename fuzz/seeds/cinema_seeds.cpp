// Writes the Blackmagic RAW and RED fuzz seeds into <folder>/braw/ and <folder>/red/: a
// small clip with clip metadata, frame records and motion samples, a frame record alone;
// a part file with clip header, frames, motion and text blocks, a metadata record and
// a sidecar.
#include "motion-meta/tests/writers/braw_writer.h"
#include "motion-meta/tests/writers/r3d_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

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
    namespace mt = motion_meta::test;
    const std::filesystem::path braw = std::filesystem::path(argv[1]) / "braw";
    const std::filesystem::path red = std::filesystem::path(argv[1]) / "red";
    std::error_code ec;
    std::filesystem::create_directories(braw, ec);
    std::filesystem::create_directories(red, ec);
    bool ok = !ec && write(braw / "clip.braw", mt::braw_clip().bytes());
    ok = write(braw / "frame.bmdf", mt::bmdf({{"srte", mt::Bytes{0, 0, 0x5D, 0xC0, 0, 0, 3, 0xE9}},
                                              {"wtin", mt::Bytes{0xFF, 0xCE}},
                                              {"fcln", mt::braw_text("35mm")}})) && ok;

    const mt::Bytes record = mt::red_record({mt::red_text_item(0xA0, "KOMODO 6K"), mt::red_text_item(0x70, "Lens"),
                                             mt::red_item(0x30, 0x66, mt::Bytes{25}),
                                             mt::red_item(0x40, 0x80, mt::Bytes{0xFF, 0xFF, 0, 2, 0, 10})});
    mt::Bytes imu = mt::imu_record(1000, 100, -200, 0, 15, -30, 0);
    mt::put(imu, mt::imu_record(2000, 1, 2, 3, 4, 5, 6));
    // Block sizes of 4096 or just over keep the seeds small.
    ok = write(red / "A_001.R3D",
               mt::red_file({mt::red_clip_header(record), mt::red_frame(record, 4096),
                             mt::red_payload_block(mt::kRdxMotion, imu),
                             mt::red_payload_block(mt::kRdxText, mt::bytes_of("t,x\n1,2\n"))})) && ok;
    ok = write(red / "record", record) && ok;
    ok = write(red / "A.RMD", mt::bytes_of(R"(<clip><lens type="string" value="A &amp;lt; B"/>)"
                                           R"(<fittype type="string" value="Fit Width 1.3x"/>)"
                                           R"(<frame_rate_override num="24000" den="1001"/></clip>)")) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
