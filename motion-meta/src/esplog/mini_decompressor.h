#pragma once
// One compressed gyroscope block of an ESP32 gyro log: a 6-byte header (shift, scale
// index and a 3-bit check, the initial state), then bytes of a static rANS coder with
// 15-bit probabilities over a discretised Laplace distribution of the 257 symbols -128
// to 128. Each triple of symbols is a difference added to the running sums per axis; a
// triple holding 127 or -127 adds but writes no sample. Pure functions: the caller owns
// the window, the output buffer and the running sums.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace motion_meta::esplog::mini_decompressor {

// No block reaches past this many bytes, header included.
inline constexpr std::size_t kWindowSize = 8000;
inline constexpr std::size_t kScaleCount = 16;
// Cumulative values of the symbols -128 to 129 (129 the end, 32768).
inline constexpr std::size_t kCumulativeCount = 258;

using Triple = std::array<std::int32_t, 3>;

struct BlockResult {
    std::size_t bytes_used = 0;  // header included; at least 6
    std::size_t samples_written = 0;
    Triple integrator{};
    bool operator==(const BlockResult&) const = default;
};

// The Laplace scale b of a scale index below 16: sqrt(2^(index - 6) x 0.5).
double laplace_scale(unsigned scale_index);

// cum(s) for s from -128 to 129, computed with the system's exp; the slots of s are
// cum(s) to cum(s + 1) - 1.
std::uint32_t cumulative(std::int32_t symbol, double b);

// The symbol s with cum(s) <= slot < cum(s + 1), slot 0 to 32767: a bisection that
// evaluates cum on demand.
std::int32_t decode_symbol(std::uint32_t slot, double b);

// Decodes one block at the window's start into all of `out` (N triples, N may be 0),
// continuing from `integrator`. The window is read up to kWindowSize bytes and never
// past its end. None when a symbol is -128, a byte past the window is needed, the
// check fails, or the scale index is 16 or more (no such scale). Uses the cumulative
// values of all 16 scales, computed once per process with exp.
std::optional<BlockResult> decompress_block(std::span<const std::uint8_t> window, Triple integrator,
                                            std::span<Triple> out);

// The same, computing every cumulative value on demand: the reference the table
// must match bit for bit.
std::optional<BlockResult> decompress_block_on_demand(std::span<const std::uint8_t> window, Triple integrator,
                                                      std::span<Triple> out);

}  // namespace motion_meta::esplog::mini_decompressor
