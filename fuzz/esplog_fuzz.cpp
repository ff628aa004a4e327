// The ESP32 gyro log reader over bytes in memory with a low sample cap, every tag's
// text read; and the block decoder on an 8000-byte window of the input, whose table
// and on-demand forms must agree bit for bit. A cut input gives an error or one sample.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/esplog/mini_decompressor.h"
#include "motion-meta/src/esplog/mod.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace md = motion_meta::esplog::mini_decompressor;

// Enough for a few full blocks, small enough to keep each run short.
constexpr std::uint64_t kFuzzCap = 1u << 18;

tarvelon_fuzz::Outcome read_log(const std::uint8_t* data, std::size_t size) {
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = motion_meta::esplog::parse(stream, [](double) {}, motion_meta::make_cancel_flag(), {}, kFuzzCap);
    if (!samples) return std::nullopt;
    tarvelon_fuzz::check(samples->size() == 1, "a log gave other than one sample");
    for (const auto& [group, tags] : *samples->front().tag_map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
    return samples->size();
}

void blocks(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // The first two bytes the sample count, the rest the window.
    const std::size_t n = (std::size_t{data[0]} | (std::size_t{data[1]} << 8)) % 4096;
    std::vector<std::uint8_t> window(md::kWindowSize, 0);
    std::copy_n(data + 2, std::min(size - 2, window.size()), window.begin());
    std::vector<md::Triple> a(n), b(n);
    const md::Triple start{1, -2, 3};
    const auto fast = md::decompress_block(window, start, a);
    const auto plain = md::decompress_block_on_demand(window, start, b);
    tarvelon_fuzz::check(fast == plain, "the table decode differs from the on-demand one");
    if (fast) {
        tarvelon_fuzz::check(a == b, "the table decode wrote other samples");
        tarvelon_fuzz::check(fast->bytes_used >= 6 && fast->bytes_used <= md::kWindowSize, "bytes used out of range");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const tarvelon_fuzz::Outcome whole = read_log(data, size);
    tarvelon_fuzz::check_cuts(data, size, whole, read_log);
    blocks(data, size);
    return 0;
}
