// The Kandao IMU data file reader over bytes in memory: detection, then the whole scan
// with the size given right and too large, with every tag's text; a cut input gives an
// error or no more samples.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/kandao/mod.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

tarvelon_fuzz::Outcome read(const std::uint8_t* data, std::size_t size, std::uint64_t claimed) {
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = motion_meta::kandao::parse(stream, claimed, [](double) {}, motion_meta::make_cancel_flag(), {});
    if (!samples) return std::nullopt;
    for (const auto& s : *samples) {
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    return samples->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    (void)motion_meta::kandao::detect(std::span<const std::uint8_t>(data, size));
    const tarvelon_fuzz::Outcome whole = read(data, size, size);
    (void)read(data, size, size + 17);
    tarvelon_fuzz::check_cuts(data, size, whole, [](const std::uint8_t* d, std::size_t n) { return read(d, n, n); });
    return 0;
}
