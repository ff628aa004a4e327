// Writes the DJI fuzz seeds: metadata samples into <folder>/dji_protobuf/ (a full one,
// one with every clip field, one that fails inside an attitude quaternion) and a small
// flight log into <folder>/dji_csv/.
#include "motion-meta/tests/writers/protobuf_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

namespace mt = motion_meta::test;

// Takes a span so that built byte vectors and the text log can both be passed. It creates no
// folder, so main must do that first.
bool write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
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
    const std::filesystem::path root(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(root / "dji_protobuf", ec);
    std::filesystem::create_directories(root / "dji_csv", ec);

    const mt::DjiClipFields clip{"DJI Osmo Action 4", 10000000, std::vector<float>{0.1f, -0.02f, 0.003f, 0.0004f},
                                 1600.5f, 50.0f, 25.0f};
    // The three attitudes are no rotation, a turn of 120 degrees (a half in each component) and
    // the first one negated, which is the same rotation with the opposite sign.
    const mt::DjiFrameFields frame{true, 1000000, true, {{1, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {-1, 0, 0, 0}}, 0.5f};
    bool ok = !ec && write(root / "dji_protobuf" / "sample", mt::dji_sample(clip, frame));

    mt::ProtobufWriter header;
    header.string(1, "dvtm_ac203.proto").string(2, "01.01").string(3, "02.00").string(5, "SN123")
        .string(6, "10.01.30").uint(7, 1).sint(8, -1).uint(9, 1700000000000000).string(10, "DJI Mini 4 Pro");
    // The header becomes field 1 of this message, which is itself wrapped in field 1 when written.
    // Field 12 is a group: it has no length prefix and ends at the end mark with the same number.
    mt::ProtobufWriter all;
    all.message(1, header)
        .message(2, mt::ProtobufWriter().uint(1, 1).uint(2, 1))
        .message(5, mt::ProtobufWriter().uint(1, 1))
        .message(9, mt::ProtobufWriter().uint(1, 2))
        .message(10, mt::ProtobufWriter().uint(1, 2000))
        .start_group(12).uint(1, 3).end_group(12);
    ok = write(root / "dji_protobuf" / "clip_fields", mt::ProtobufWriter().message(1, all).out) && ok;

    // Nested through fields 3, 3, 2 and 3, the innermost message holds only an integer in field 2,
    // so a reader gets five levels down before it meets the bad value.
    mt::ProtobufWriter bad_att;
    bad_att.message(3, mt::ProtobufWriter().uint(2, 1));
    const auto bad = mt::ProtobufWriter()
                         .message(3, mt::ProtobufWriter().message(3, mt::ProtobufWriter().message(2, bad_att)))
                         .out;
    ok = write(root / "dji_protobuf" / "bad_quaternion", bad) && ok;

    // A title line precedes the 15 column names. The first row is plain; the second has a quoted
    // number and ends in CRLF; the third has spaces around a number, an empty accelY and only 8
    // fields, stopping after gyroZ.
    constexpr std::string_view kLog =
        "DJI flight log\n"
        "Clock:Tick|,Clock:offsetTime,IMU_ATTI(0):accelX,IMU_ATTI(0):accelY,IMU_ATTI(0):accelZ,"
        "IMU_ATTI(0):gyroX,IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):magX,IMU_ATTI(0):magY,IMU_ATTI(0):magZ,"
        "IMU_ATTI(0):quatW:D,IMU_ATTI(0):quatX:D,IMU_ATTI(0):quatY:D,IMU_ATTI(0):quatZ:D\n"
        "1,0.0,0.01,-0.02,1.0,0.5,-0.5,0.1,20.1,-3.2,40.5,1,0,0,0\n"
        "2,0.02,0.01,-0.02,1.0,0.5,\"-0.5\",0.1,20.1,-3.2,40.5,0.99,0.01,0.0,0.1\r\n"
        "3, 0.04 ,0.01,,1.0,0.5,-0.5,0.1\n";
    // The span uses the view's size, so the literal's closing null byte stays out of the file.
    ok = write(root / "dji_csv" / "flight_log.csv",
               std::span(reinterpret_cast<const std::uint8_t*>(kLog.data()), kLog.size())) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
