/*
 * Encodes bytes as basE91 and decodes them again. Bits are queued lowest first and taken in groups
 * of 13 or 14, each written as two base-91 digits with the low digit first. The decoder finds each
 * group's width from its value alone, so the two functions must keep the same rule.
 */
#include "support/base91.h"

#include <array>

namespace support::base91 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";
static_assert(kAlphabet.size() == 91);

// One past the highest digit, so it cannot be taken for a value.
constexpr std::uint8_t kSkip = 91;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kSkip;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // 16 bits of text carry at least 13 bits of data.
    out.reserve(bytes.size() / 13 * 16 + bytes.size() % 13 * 2 + 2);
    std::uint32_t queue = 0;
    unsigned bits = 0;
    for (std::uint8_t byte : bytes) {
        queue |= static_cast<std::uint32_t>(byte) << bits;
        bits += 8;
        // Waits for at least 14 bits, because either width may be needed.
        if (bits > 13) {
            std::uint32_t v = queue & 8191;
            // Two digits reach 91 * 91 - 1 = 8280. A 14-bit value fits only if its low 13 bits are
            // at most 88: 8192 + 88 = 8280.
            if (v > 88) {
                queue >>= 13;
                bits -= 13;
            } else {
                // Values up to 88 would leave room unused: take 14 bits instead.
                v = queue & 16383;
                queue >>= 14;
                bits -= 14;
            }
            out.push_back(kAlphabet[v % 91]);
            out.push_back(kAlphabet[v / 91]);
        }
    }
    if (bits > 0) {
        out.push_back(kAlphabet[queue % 91]);
        // Up to 13 bits may be left. A second digit is written when they could hold a whole byte
        // or when the value exceeds one digit: 100 becomes digits 9 and 1.
        if (bits > 7 || queue > 90) out.push_back(kAlphabet[queue / 91]);
    }
    return out;
}

std::vector<std::uint8_t> decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 16 * 13 + 13);
    std::uint32_t queue = 0;
    unsigned bits = 0;
    int pending = -1;  // the first character of a pair, until its second arrives
    for (char c : text) {
        const std::uint8_t d = kDecode[static_cast<unsigned char>(c)];
        if (d == kSkip) continue;
        if (pending < 0) {
            pending = d;
            continue;
        }
        const auto v = static_cast<std::uint32_t>(pending) + std::uint32_t{d} * 91;
        pending = -1;
        queue |= v << bits;
        bits += (v & 8191) > 88 ? 13 : 14;
        // A pair brings at least 13 bits, so one byte is always ready; at most 7 bits stay queued.
        do {
            out.push_back(static_cast<std::uint8_t>(queue & 0xff));
            queue >>= 8;
            bits -= 8;
        } while (bits > 7);
    }
    if (pending >= 0) out.push_back(static_cast<std::uint8_t>((queue | static_cast<std::uint32_t>(pending) << bits) & 0xff));
    return out;
}

}  // namespace support::base91
