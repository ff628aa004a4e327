// IMU samples from any JSON text, through the pull reader and through the value reader,
// which must agree: a text one reads, the other reads to the same sample.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/tags_impl/imu_data_json.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>

namespace json = support::json;
using motion_meta::IMUData;
using tarvelon_fuzz::check;

namespace {

support::Expected<IMUData, json::Error> read_text(std::string_view text) {
    json::Reader reader(text);
    auto sample = motion_meta::read_imu_data(reader);
    if (!sample) return sample;
    if (auto end = reader.finish(); !end) return support::unexpected(end.error());
    return sample;
}

// The vectors a sample has, and its time.
std::size_t parts(const IMUData& d) {
    return 1 + (d.gyro ? 1 : 0) + (d.accl ? 1 : 0) + (d.magn ? 1 : 0);
}

tarvelon_fuzz::Outcome outcome(const std::uint8_t* data, std::size_t size) {
    const auto sample = read_text(tarvelon_fuzz::text_of(data, size));
    if (!sample) return std::nullopt;
    return parts(*sample);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tarvelon_fuzz::text_of(data, size);
    const auto from_text = read_text(text);

    // The value tree is limited in depth where skipping a member is not.
    if (const auto value = json::parse(text)) {
        const auto from_tree = motion_meta::imu_data_from_json(*value);
        if (from_text) {
            check(from_tree.has_value(), "the value reader rejects a sample the pull reader reads");
            check(*from_tree == *from_text, "the pull and value readers read a sample differently");
        }
        if (!from_tree) check(!from_text, "the pull reader reads a sample the value reader rejects");
    }
    if (!from_text) return 0;
    tarvelon_fuzz::check_cuts(data, size, parts(*from_text), outcome);
    return 0;
}
