// Writes the Insta360 fuzz seeds into <folder>/insta360/: one record per seed (its id
// byte, then its payload), and whole files without their last 32 bytes (the target
// appends the marker), from the tests' builders.
#include "motion-meta/tests/writers/insta360_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace mt = motion_meta::test;

// A folder or file that cannot be opened needs no check of its own: the stream is then in a failed
// state, the write does nothing and the returned state is false.
bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Takes the payload by value, so the insertion at the front shifts a copy the function owns. For
// example record(8, {1, 2, 3}) gives the bytes 8, 1, 2, 3.
std::vector<std::uint8_t> record(std::uint8_t id, std::vector<std::uint8_t> payload) {
    payload.insert(payload.begin(), id);
    return payload;
}

// Feeds both the "extra" record and the two whole files, so a field changed here changes three
// seeds.
mt::InstaExtraFields full_extra() {
    mt::InstaExtraFields f;
    f.camera_type = "Insta360 GO 3";
    f.offset_v3 = "0_0.01_1000_1100_2000_1500_1_2_3_0_0_0_0.1_0.2_0.3_0.4_0.5_4000_3000_0_0";
    f.dimension = std::array<std::int32_t, 2>{4000, 3000};
    f.window_crop_info = std::array<std::uint32_t, 4>{4000, 3000, 2000, 1500};
    f.first_frame_timestamp = 5000;
    f.rolling_shutter_time = 12.5;
    f.gyro_timestamp = 2000;
    f.is_has_gyro_timestamp = true;
    f.is_raw_gyro = true;
    f.gyro_cfg_info = std::array<std::uint32_t, 2>{8, 1000};
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "insta360";
    std::error_code ec;
    // With the error code nothing is thrown, and a folder that already exists is no error, so the
    // program can run again over the same corpus.
    std::filesystem::create_directories(dir, ec);

    mt::InstaBytes anchors;
    mt::insta_anchor_group(anchors, 18, {10, 20}, 1);
    // A group with an empty list between two filled ones, so that the seed also has a reader go on
    // past a group without values.
    mt::insta_anchor_group(anchors, 1, {}, 0);
    mt::insta_anchor_group(anchors, 1, {30, 40}, 2);
    mt::InstaBytes index;
    // Two entries of the same four values. Each starts with 1 or 3, which are also the id bytes of
    // the extra and IMU seeds below.
    index.u8(1).u8(0).u32(10).u32(0).u8(3).u8(0).u32(40).u32(16);

    // The string becomes the file name, so it must be unique: two seeds share the id 3, and under
    // one name the later would overwrite the earlier.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds = {
        {"index", record(0, index.out)},
        {"extra", record(1, mt::insta_extra_metadata(full_extra()))},
        {"thumbnail", record(2, std::vector<std::uint8_t>(8, 0x42))},
        {"imu_raw", record(3, mt::insta_raw_imu({{1000, {1, 2, 3, 4, 5, 6}}, {2000, {32768, 0, 65535, 7, 8, 9}}}))},
        {"imu", record(3, mt::insta_imu({{1000, {0.1, 0.2, 1.0, 0.01, 0.02, 0.03}}}))},
        {"exposure", record(4, mt::insta_exposure({{1000, 0.01}, {1033, 0.02}}))},
        {"timelapse", record(6, mt::InstaBytes().u64(1000).u64(2000).out)},
        {"gps", record(7, mt::insta_gps({{1700000000, 250, 'A', 45.5, 'S', 7.25, 'W', 10.0, 90.0, 120.5}}))},
        {"aaa", record(9, mt::insta_aaa(1, 1.5f, 0.01f, 3, 0xFFFFFFFFu))},
        {"anchors", record(10, anchors.out)},
        {"time_map", record(128, mt::insta_time_map(1, {{0.5, 1.0}, {1.5, 2.0}}))},
        {"unknown", record(8, std::vector<std::uint8_t>{1, 2, 3})},
    };
    const std::vector<std::uint8_t> extra = mt::insta_extra_metadata(full_extra());
    const std::vector<std::uint8_t> raw_imu = mt::insta_raw_imu({{1000, {1, 2, 3, 4, 5, 6}}});
    const std::vector<std::uint8_t> exposure = mt::insta_exposure({{1000, 0.01}});
    // The file must be at least as long as the marker, or the unsigned subtraction wraps to a huge
    // size. A file of 100 bytes with the 32-byte marker keeps its first 68.
    const auto file = [](std::vector<std::uint8_t> f) {
        f.resize(f.size() - mt::kInstaMarker.size());
        return f;
    };
    seeds.emplace_back("file_indexed", file(mt::insta_file({{3, raw_imu}, {1, extra}, {4, exposure}}, true)));
    // The same three records in another order, with a short record of id 8 among them and the last
    // argument left at its default.
    seeds.emplace_back("file_backward", file(mt::insta_file({{1, extra}, {3, raw_imu}, {8, {1, 2}}, {4, exposure}})));
    bool ok = !ec;
    // The write stands left of the && so that it runs even after an earlier failure; the other way
    // round, one failed seed would skip all the later ones.
    for (const auto& [name, bytes] : seeds) ok = write(dir / name, bytes) && ok;
    return ok ? 0 : 1;
}
