// Writes the seeds of the 360-camera targets into <folder>/{kandao,qoocam_ego,vuze,camm}/
// from the tests' builders: a Kandao file with a header, two devices and each block; a
// QooCam 3 Ultra file with kfix and kvar boxes; a Vuze file with every read box; a clip
// with a CAMM track of every packet type.
#include "motion-meta/tests/writers/mp4_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace t = motion_meta::test;

// Creates the folder first, which is no error when it already exists. Both that step and the
// stream must succeed for a true result.
bool write(const std::filesystem::path& folder, const char* name, const t::Bytes& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return !ec && static_cast<bool>(out);
}

t::Bytes kandao() {
    t::Bytes b = t::bytes_of("KANDAO_IMU_DATA=");
    // The tag's 16 characters and these 60 zeros put 76 bytes ahead of the first device.
    b.resize(b.size() + 60, 0);
    t::put(b, t::kandao_device("01"));
    t::put(b, t::kandao_gyroacc(2000, 16, {{1'000'000, {16384, 0, -16384, 2048, 0, 0}}, {1'010'000, {1, 2, 3, 4, 5, 6}}}));
    // This number is padded with a space where the first device has a zero, so both forms occur.
    t::put(b, t::kandao_device(" 2"));
    // Laid out by hand: four tag bytes, nine zeros, a 32-bit 1, a 64-bit 2,000,000 and three
    // 16-bit 7s, 31 bytes in all.
    t::put(b, t::bytes_of("MAG="));
    b.resize(b.size() + 9, 0);
    t::put32le(b, 1);
    t::put64le(b, 2'000'000);
    for (int i = 0; i < 3; ++i) t::put16le(b, 7);
    // Unlike the block before it, this one has its fields straight after the tag, and 17 dots
    // follow them to the end of the file.
    t::put(b, t::bytes_of("EXPO="));
    t::put32le(b, 1);
    t::put64le(b, 2'500'000);
    t::put32le(b, 1);
    b.resize(b.size() + 17, '.');
    return b;
}

t::Bytes qoocam() {
    // The records are joined before the boxes are built, because the IMU entry states their total
    // size. The second comes 5,000 later and is negative on all six axes, so sign handling is
    // covered.
    t::Bytes imu = t::qoocam_imu(1'000'000, {100, 200, 300, 4, 5, 6});
    t::put(imu, t::qoocam_imu(1'005'000, {-1, -2, -3, -4, -5, -6}));
    t::Bytes exp;
    // Two 32-bit values make the 8 bytes that the EXP entry counts. The comma operator runs left
    // to right, so 10 is stored before 2000.
    t::put32le(exp, 10), t::put32le(exp, 2000);
    t::Bytes d;
    t::putf64le(d, 1.5);
    const std::string_view info = "V_G_RANGE=2000 V_A_RANGE=8";
    t::Bytes f = t::box("ftyp", t::bytes_of("isom"));
    t::put(f, t::box("free", t::bytes_of("QooCam 3 Ultra")));
    t::put(f, t::box("kfix", t::qoocam_section({t::qoocam_entry("LENS_INDEX", "U8", 1, t::Bytes{1}),
                                                t::qoocam_entry("SN", "CHAR", 2, t::bytes_of("A1"))})));
    // Counts are in elements of the named type: 8 for the bytes of EXP, but 1 for D, whose single
    // double takes eight bytes. F counts one FLOAT and carries no payload, so a reader also meets
    // an entry that promises more than it holds.
    t::put(f, t::box("kvar", t::qoocam_section({t::qoocam_entry("INFO", "CHAR", static_cast<std::uint32_t>(info.size()), t::bytes_of(info)),
                                                t::qoocam_entry("IMU", "U8", static_cast<std::uint32_t>(imu.size()), imu),
                                                t::qoocam_entry("EXP", "U8", 8, exp), t::qoocam_entry("D", "DOUBLE", 1, d),
                                                t::qoocam_entry("F", "FLOAT", 1, {})})));
    return f;
}

t::Bytes vuze() {
    // The matrix centre, 1600 and 1088, is half of the 3200 by 2176 in the rcrp box, so the two
    // boxes agree with each other.
    const std::string_view cali = "%YAML:1.0\nCamModel_V2_Set:\n  CAM_0:\n    K: !!opencv-matrix\n      rows: 3\n"
                                  "      data: [ 1000., 0., 1600., 0., 1000., 1088., 0., 0., 1. ]\n"
                                  "    DistortionCoeffs: [ 0.1, -0.2, 0.01, 0.002 ]\n";
    t::Bytes u;
    t::put(u, t::box("modl", t::bytes_of("VuzeXR")));
    t::put(u, t::box("slno", t::bytes_of("1")));
    t::put(u, t::box("rcrp", t::bytes_of("0 0 3200 2176")));
    t::put(u, t::box("cali", t::bytes_of(cali)));
    t::Bytes motion;
    t::put(motion, t::vuze_motion(1'000'000, {0, 0, 1}, {1, 2, 3}));
    t::put(motion, t::vuze_motion(1'002'000, {0, 0, 1}, {400, 2, 3}));
    t::Bytes skip(14, 0);
    skip[0] = 12;
    t::put(motion, skip);
    t::Bytes f = t::box("ftyp", t::bytes_of("isom"));
    t::put(f, t::box("moov", t::box("udta", u)));
    t::put(f, t::box("bmdt", motion, true));
    return f;
}

t::Bytes camm() {
    t::Bytes skew, fix5, fix6;
    t::put32le(skew, 1000), t::put32le(skew, 16'000'000);
    t::putf64le(fix5, 1), t::putf64le(fix5, 2), t::putf64le(fix5, 3);
    // These fields take 8 + 4 + 8 + 8 = 28 bytes; the resize below adds 28 zeros to reach the 56
    // of a type 6 packet.
    t::putf64le(fix6, 4), t::put32le(fix6, 3), t::putf64le(fix6, 5), t::putf64le(fix6, 6);
    fix6.resize(56, 0);
    t::Mp4Writer w;
    // Types 0 to 7 come in order, then 9, which CAMM does not define, so that a reader meets an
    // unknown packet as well.
    w.tracks = {t::camm_track({t::camm_vec3(0, 0, 0, 1.5f), t::camm_packet(1, skew), t::camm_vec3(2, 1, 2, 3),
                               t::camm_vec3(3, 0, 0, 9.8f), t::camm_vec3(4, 1, 1, 1), t::camm_packet(5, fix5),
                               t::camm_packet(6, fix6), t::camm_vec3(7, 20, 30, 40), t::camm_vec3(9, 0, 0, 0)},
                              30000, 1001)};
    return w.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    bool ok = write(root / "kandao", "two_devices.bin", kandao());
    // The write stands left of ok so that && cannot skip it: after one failure the other seeds are
    // still written, and the exit status is still 1.
    ok = write(root / "qoocam_ego", "ultra.mp4", qoocam()) && ok;
    ok = write(root / "vuze", "xr.mp4", vuze()) && ok;
    ok = write(root / "camm", "every_packet.mp4", camm()) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
