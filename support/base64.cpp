/*
 * Turns bytes into Base64 text and back, both directions resting on the same alphabet. The
 * decoder's lookup table is computed from it at compile time. Decoding checks the whole text first
 * and builds its result in a local vector, which is moved to the caller only at the end.
 */
#include "support/base64.h"

#include <array>
#include <utility>

namespace support {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> v{};
    v.fill(kInvalid);
    for (std::uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
    return v;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        // The bytes of "Man" make 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (const std::size_t rest = bytes.size() - i) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::size_t base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.empty() || text.size() % 4 != 0) return 0;
    std::size_t pad = 0;
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t body = text.size() - pad;
    // The padding sign is not in the alphabet, so one inside the body is refused here too.
    for (std::size_t i = 0; i < body; ++i) {
        if (kValues[static_cast<unsigned char>(text[i])] == kInvalid) return 0;
    }
    // Bits below the last byte must be zero.
    const std::uint8_t last = kValues[static_cast<unsigned char>(text[body - 1])];
    // "QQ==" passes, as Q is 16 and its low four bits are zero; "QR==" fails, as R is 17.
    if ((pad == 1 && (last & 0x03) != 0) || (pad == 2 && (last & 0x0F) != 0)) return 0;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 - pad);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        acc = (acc << 6) | kValues[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Drops the bits already written, so acc never holds more than the few still waiting.
            acc &= (1u << bits) - 1;
        }
    }
    out = std::move(bytes);
    return out.size();
}

}  // namespace support
