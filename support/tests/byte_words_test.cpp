#include "support/byte_words.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace words = support::byte_words;

// The plain twin of a mask: the first byte of the word's text for which `hit` holds.
std::optional<std::size_t> first_plain(const std::array<char, 8>& text, const std::function<bool(unsigned char)>& hit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hit(static_cast<unsigned char>(text[i]))) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> first_flag(std::uint64_t mask) {
    if (mask == 0) return std::nullopt;
    return words::first_flagged(mask);
}

// Every mask against its byte-by-byte twin: each byte value at each place of a word,
// over fillers on both sides of every limit (so a borrow from the byte below reaches
// it), and pseudo-random words.
TEST(ByteWords, FirstFlagMatchesAByteByByteScan) {
    struct Kind {
        const char* name;
        std::function<std::uint64_t(std::uint64_t)> mask;
        std::function<bool(unsigned char)> hit;
    };
    const std::array<Kind, 6> kinds = {{
        {"high", [](std::uint64_t w) { return words::high_bytes(w); }, [](unsigned char c) { return c >= 0x80; }},
        {"zero", [](std::uint64_t w) { return words::zero_bytes(w); }, [](unsigned char c) { return c == 0; }},
        {"below 0x20", [](std::uint64_t w) { return words::bytes_below(w, 0x20); },
         [](unsigned char c) { return c < 0x20; }},
        {"below 0x80", [](std::uint64_t w) { return words::bytes_below(w, 0x80); },
         [](unsigned char c) { return c < 0x80; }},
        {"quote", [](std::uint64_t w) { return words::bytes_equal(w, '"'); }, [](unsigned char c) { return c == '"'; }},
        {"0xFF", [](std::uint64_t w) { return words::bytes_equal(w, '\xFF'); },
         [](unsigned char c) { return c == 0xFF; }},
    }};
    const auto check = [&](const std::array<char, 8>& text) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i) w |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
        EXPECT_EQ(words::load(text.data()), w);
        for (const Kind& k : kinds) {
            EXPECT_EQ(first_flag(k.mask(w)), first_plain(text, k.hit))
                << k.name << " in " << std::string(text.data(), 8);
        }
        // The exact mask flags every such byte and no other.
        for (const char c : {'\0', ',', '\n', '"', '\x80', '\xFF'}) {
            std::uint64_t want = 0;
            for (std::size_t i = 0; i < 8; ++i) {
                if (text[i] == c) want |= std::uint64_t{0x80} << (8 * i);
            }
            EXPECT_EQ(words::all_bytes_equal(w, c), want)
                << static_cast<int>(c) << " in " << std::string(text.data(), 8);
        }
    };
    for (const unsigned char filler : {0x00, 0x01, 0x1F, 0x20, 0x21, 0x22, 0x7F, 0x80, 0x81, 0xFE, 0xFF}) {
        for (std::size_t at = 0; at < 8; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::array<char, 8> text;
                text.fill(static_cast<char>(filler));
                text[at] = static_cast<char>(b);
                check(text);
            }
        }
    }
    std::uint64_t seed = 7;
    for (int n = 0; n < 20000; ++n) {
        std::array<char, 8> text;
        for (char& c : text) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // Mostly bytes near the limits, so that several kinds meet in one word.
            constexpr std::array<unsigned char, 10> near = {0x00, 0x01, 0x1F, 0x20, 0x21, 0x22, 0x7F, 0x80, 0xFE, 0xFF};
            c = static_cast<char>((seed >> 63) ? near[(seed >> 40) % near.size()] : (seed >> 32) & 0xFF);
        }
        check(text);
    }
}

}  // namespace
