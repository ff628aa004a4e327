// Writes the project fuzz seeds that need the tests' builders (compact sample texts and a
// file-metadata record) into <folder>/project_motion_check/ and <folder>/project_import/:
// compact_samples.json as the corpus holds it, and record_samples.json. The other seeds
// of those folders are plain texts kept as they are.
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/tests/manager/compact_arrays_writer.h"
#include "support/json.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using tarvelon_core::testing::CompactBytes;
namespace json = support::json;

// basE91 texts hold quotes and backslashes: written as JSON strings.
std::string json_string(const std::string& s) { return json::write(json::Value(s)); }

// Each of the four arrays starts with its count, which must match the entries appended after it: 2
// for the raw samples, 1 for the others. The texts then go through json_string, and the closing
// "}}" ends gyro_source and the whole object.
std::string compact_samples() {
    CompactBytes raw;
    raw.u64(2).sample({0, motion_meta::Vec3{1, 0, 0}, {}, {}}).sample({10, motion_meta::Vec3{1, 0, 0}, {}, {}});
    CompactBytes q;
    // Given with length 2, unlike the unit quaternion of the orientations below, so the seed also
    // holds one that is not normalised.
    q.u64(1).quaternion(5000, {0, 0, 0, 2});
    CompactBytes orientations;
    orientations.u64(1).quaternion(1, {0, 0, 0, 1});
    CompactBytes gravity;
    gravity.u64(1).i64(7).f64(0).f64(-9.81).f64(0);
    return R"({"video_info": {"duration_ms": 1000}, "gyro_source": {"filepath": "file:///log.bin", "raw_imu": )" +
           json_string(raw.text()) + R"(, "quaternions": )" + json_string(q.text()) + R"(, "image_orientations": )" +
           json_string(orientations.text()) + R"(, "gravity_vectors": )" + json_string(gravity.text()) + "}}";
}

// Returns an empty text when the encoding fails; write() refuses that, so the failure reaches the
// exit code.
std::string file_metadata() {
    tarvelon_core::gyro_source::GyroFileData data;
    data.detected_source = "Seed";
    for (int i = 0; i < 30; ++i) {
        // Thirty samples spread over one second, in milliseconds: i = 3 gives 100 and the last, i
        // = 29, about 966.7. This agrees with the 30 frames, 30 fps and 1000 ms of the video_info
        // below.
        const double t = i * (1000.0 / 30.0);
        data.raw_imu.push_back({t, motion_meta::Vec3{std::sin(t * 1e-2), 0.1, 0}, motion_meta::Vec3{0, 9.81, 0}, {}});
    }
    auto text = tarvelon_core::file_metadata::encode_file_metadata(data);
    if (!text) return {};
    return R"({"video_info": {"width": 64, "height": 48, "num_frames": 30, "fps": 30, "duration_ms": 1000}, )"
           R"("gyro_source": {"filepath": "file:///log.bin", "file_metadata": )" +
           json_string(*text) + "}}";
}

// The empty text is turned away before the file is opened, so a failed encoding neither creates an
// empty seed nor truncates one written earlier.
bool write(const std::filesystem::path& path, const std::string& text) {
    if (text.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    bool ok = true;
    // Both folders get the same two files, since both targets read project texts.
    for (const char* target : {"project_motion_check", "project_import"}) {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / target;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // When the folder could not be made, this write is skipped. The old value of ok comes
        // last, so a failure in the first folder is kept while the second is still written.
        ok = !ec && write(folder / "compact_samples.json", compact_samples()) && ok;
        ok = write(folder / "record_samples.json", file_metadata()) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
