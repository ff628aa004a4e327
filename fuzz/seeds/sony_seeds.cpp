// Writes the Sony fuzz seeds from the tests' writers: RTMD packets into
// <folder>/sony_rtmd/, and MXF and MP4 files into <folder>/sony_mxf/.
#include "motion-meta/tests/writers/mp4_fixtures.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/mxf_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace rtmd = motion_meta::writers::rtmd;
namespace mxfw = motion_meta::writers::mxf;
namespace mt = motion_meta::test;

// The result is the stream's state after the write, so a file that did not open also gives false.
bool write(const std::filesystem::path& path, const rtmd::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Only the first value of the first IMU block depends on v, so packets made with 1, 2 and 3 can be
// told apart by that number and are otherwise equal.
rtmd::Bytes frame_packet(std::int16_t v) {
    rtmd::RtmdWriter inner;
    // These items are collected in a writer of their own, because nested() below takes a filled
    // writer and places its items inside the packet.
    inner.item(0xE435, rtmd::be<std::int32_t>({800})).item(0xE43A, {0x04, 0x20});
    return rtmd::RtmdWriter()
        .label()
        .item(0x8000, {0x80, 0x00})
        .item(0x8106, rtmd::be<std::int32_t>({50, 1}))
        .item(0xE40E, rtmd::be<std::int32_t>({16500}))
        .item(0xE408, rtmd::be<std::int32_t>({2}))
        .item(0xE409, rtmd::be<std::uint32_t>({100, 50}))
        .item(0xE43B, rtmd::imu_block({{v, 2, 3}, {4, 5, 6}}))
        .item(0xE44B, rtmd::imu_block({{7, 8, 9}}))
        .item(0xE208, {'N', 'L', 'Z', '\n', '\r'})
        .item(0xE209, {})
        .nested(inner)
        .end()
        .bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path packets = std::filesystem::path(argv[1]) / "sony_rtmd";
    const std::filesystem::path files = std::filesystem::path(argv[1]) / "sony_mxf";
    std::error_code ec;
    std::filesystem::create_directories(packets, ec);
    std::filesystem::create_directories(files, ec);
    bool ok = !ec && write(packets / "frame", frame_packet(1));
    // The second item claims 10 bytes but carries 2, so the value runs past the end of the packet;
    // no end() follows it.
    ok = write(packets / "cut_value", rtmd::RtmdWriter().item(0x8000, {0x80, 0}).lying_item(0xE40E, 10, {1, 2}).bytes()) && ok;

    mxfw::MxfWriter mxf;
    // The order of the calls is the order in the file: one packet, the essence, then five raw
    // bytes that the walk has to get past before the last two packets. The rate 30000/1001 is
    // about 29.97 frames per second.
    mxf.descriptor(mxfw::sample_rate_item(30000, 1001)).anc(frame_packet(1)).essence(64).raw({1, 2, 3, 4, 5});
    mxf.anc(frame_packet(2)).anc(frame_packet(3));
    ok = write(files / "clip.mxf", mxf.bytes()) && ok;

    mt::Mp4Writer mp4;
    mt::Mp4Track m = mt::metadata_track(0);
    m.sample_entry = "rtmd";
    // The middle sample is four bare bytes without the wrapping of mp4_rtmd_sample, so a reader
    // meets a sample that holds no packet between two that do.
    m.samples = {mt::sample(rtmd::mp4_rtmd_sample(frame_packet(1)), 40), mt::sample({1, 2, 3, 4}, 40),
                 mt::sample(rtmd::mp4_rtmd_sample(frame_packet(2)), 40)};
    // The track list takes a copy of m, so its sample entry and samples have to be set before this
    // line.
    mp4.tracks = {mt::video_track(0, 1, -1, 0), m};
    ok = write(files / "clip.mp4", mp4.bytes()) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
