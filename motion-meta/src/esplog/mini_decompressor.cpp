/*
 * Decodes one entropy-coded gyroscope block into running sums per axis. A single decode template
 * handles the header, the coder state, the sums and the check; the frequency model is passed in,
 * so the table lookup and the on-demand bisection share every other step. Both models take their
 * numbers from cumulative, which keeps them in agreement. The tables are built on first use and
 * then shared by later calls; all other state lives in arguments and locals.
 */
#include "motion-meta/src/esplog/mini_decompressor.h"

#include "support/endian.h"

#include <algorithm>
#include <cmath>

namespace motion_meta::esplog::mini_decompressor {

namespace {

constexpr std::uint32_t kTotal = 32768;  // 2^15: every scale's frequencies add up to it
// The state is refilled while below this. Shifting a value under 2^23 left by 8 stays under 2^31,
// so a refill loses no bits.
constexpr std::uint32_t kRenormBound = std::uint32_t{1} << 23;
constexpr std::size_t kHeaderSize = 6;

// 2^(k - 6): the variance 2b^2 of the scale index k.
constexpr double kScales[kScaleCount] = {0.015625, 0.03125, 0.0625, 0.125, 0.25, 0.5, 1,   2,
                                         4,        8,       16,     32,    64,   128, 256, 512};

// cum on demand, as the coder's tables were made: every value with the system's exp.
struct OnDemand {
    double b;
    std::uint32_t cum(std::int32_t s) const { return cumulative(s, b); }
    std::int32_t find(std::uint32_t slot) const { return decode_symbol(slot, b); }
};

using Row = std::array<std::uint32_t, kCumulativeCount>;

// Entry i of a row holds cum(i - 128). The static local is initialised once even when several
// threads arrive together, and is only read afterwards.
const std::array<Row, kScaleCount>& tables() {
    static const std::array<Row, kScaleCount> t = [] {
        std::array<Row, kScaleCount> out{};
        for (unsigned k = 0; k < kScaleCount; ++k) {
            const double b = laplace_scale(k);
            for (std::size_t i = 0; i < kCumulativeCount; ++i) out[k][i] = cumulative(static_cast<std::int32_t>(i) - 128, b);
        }
        return out;
    }();
    return t;
}

struct Table {
    const Row* row;
    std::uint32_t cum(std::int32_t s) const { return (*row)[static_cast<std::size_t>(s + 128)]; }
    std::int32_t find(std::uint32_t slot) const {
        // row[0] = 0 <= slot < 32768 = row[257]: the index lies in 0 to 256.
        const auto it = std::upper_bound(row->begin(), row->end(), slot);
        // The entry before the first one above the slot starts the symbol. Slot 0 gives index 1,
        // hence symbol -128.
        return static_cast<std::int32_t>(it - row->begin()) - 1 - 128;
    }
};

template <class MakeModel>
std::optional<BlockResult> decode(std::span<const std::uint8_t> window, Triple sums, std::span<Triple> out,
                                  MakeModel make_model) {
    const std::size_t limit = std::min(window.size(), kWindowSize);
    if (limit < kHeaderSize) return std::nullopt;
    // Five bits, so 0 to 31: the shift below is defined for a 32-bit value.
    const unsigned shift = window[0] & 0x1Fu;
    const unsigned scale_index = window[1] & 0x1Fu;
    const unsigned check_value = window[1] >> 5;
    if (scale_index >= kScaleCount) return std::nullopt;
    const auto model = make_model(scale_index);
    std::uint32_t state = support::load_le<std::uint32_t>(window, 2);
    std::size_t pos = kHeaderSize;
    std::uint8_t check = 0;
    std::size_t written = 0;

    while (written < out.size()) {
        std::int32_t symbols[3];
        for (std::int32_t& s : symbols) {
            const std::uint32_t slot = state & 0x7FFFu;
            s = model.find(slot);
            // The symbol -128 always owns slot 0, so a state of zero ends here too.
            if (s == -128) return std::nullopt;
            const std::uint32_t start = model.cum(s);
            const std::uint32_t freq = (s == 128 ? kTotal : model.cum(s + 1)) - start;
            // The inverse coder step: with state 3 x 32768 + 100, start 90 and frequency 20, the
            // new state is 3 x 20 + 10 = 70.
            state = freq * (state >> 15) + slot - start;
            while (state < kRenormBound) {
                if (pos >= limit) return std::nullopt;
                state = (state << 8) | window[pos++];
            }
        }
        bool continuation = false;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // Symbol 128 wraps to -128 here, so a difference lies in -128 to 127.
            const auto d = static_cast<std::int8_t>(static_cast<std::uint8_t>(symbols[axis]));
            continuation = continuation || d == 127 || d == -127;
            // Shifted and summed in 32-bit two's complement, wrapping.
            const std::uint32_t step = static_cast<std::uint32_t>(static_cast<std::int32_t>(d)) << shift;
            sums[axis] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sums[axis]) + step);
        }
        // A difference of 200 can arrive as 127, then 73: only the second triple writes. With an
        // empty output no symbol is read and the block is its header alone.
        if (!continuation) out[written++] = sums;
        for (std::int32_t s : symbols) check = static_cast<std::uint8_t>(check + static_cast<std::uint8_t>(s));
    }
    // Symbols 3, -1 and 7 sum to 9, so the header must hold 1. On failure the output may already
    // be overwritten, but the caller's sums are untouched, as sums is a copy.
    if ((check & 7u) != check_value) return std::nullopt;
    return BlockResult{pos, written, sums};
}

}  // namespace

double laplace_scale(unsigned scale_index) { return std::sqrt(kScales[scale_index % kScaleCount] * 0.5); }

// 32511 is 32768 - 257: adding symbol + 128 gives each of the 257 symbols at least one slot, so no
// frequency is zero. With b = 1, cum(0) is 9859 + 128 = 9987 and cum(1) is 22651 + 129 = 22780.
std::uint32_t cumulative(std::int32_t symbol, double b) {
    if (symbol <= -128) return 0;
    if (symbol >= 129) return kTotal;
    const double x = static_cast<double>(symbol) + -0.5;
    const double f = x < 0.0 ? std::exp(x / b) * 0.5 : 1.0 - std::exp(-x / b) * 0.5;
    const double share = std::clamp(32511.0 * f, 0.0, 4294967295.0);
    return static_cast<std::uint32_t>(share) + static_cast<std::uint32_t>(symbol + 128);
}

std::int32_t decode_symbol(std::uint32_t slot, double b) {
    // cum(lo) <= slot < cum(hi) throughout, with cum(-129) below every slot and
    // cum(129) = 32768 above.
    std::int32_t lo = -129;
    std::int32_t hi = 129;
    while (hi - lo > 1) {
        // Division truncates towards zero, yet mid stays strictly between the bounds because they
        // differ by at least 2, so the loop ends.
        const std::int32_t mid = (lo + hi) / 2;
        if (cumulative(mid, b) <= slot) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::optional<BlockResult> decompress_block(std::span<const std::uint8_t> window, Triple integrator,
                                            std::span<Triple> out) {
    return decode(window, integrator, out, [](unsigned k) { return Table{&tables()[k]}; });
}

std::optional<BlockResult> decompress_block_on_demand(std::span<const std::uint8_t> window, Triple integrator,
                                                      std::span<Triple> out) {
    return decode(window, integrator, out, [](unsigned k) { return OnDemand{laplace_scale(k)}; });
}

}  // namespace motion_meta::esplog::mini_decompressor
