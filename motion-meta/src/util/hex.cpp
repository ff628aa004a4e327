/*
 * Turns bytes into hex text in three layouts, all of which take their digits from put_byte.
 * hex_dump adds a length line, row offsets and an ASCII column, and offset_width picks the
 * offsets' padding once for the whole dump.
 */
#include "motion-meta/src/util/hex.h"

#include <fmt/format.h>

namespace motion_meta::util {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

void put_byte(std::string& out, std::uint8_t b) {
    // High half first: 0xaf gives 'a', then 'f'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
}

// Offsets take as many digits as the last row's offset needs, but never fewer than 4.
int offset_width(std::size_t n) {
    // Small inputs return here because the subtraction below would wrap for fewer than 16 bytes.
    if (n <= 16) return 4;
    const std::uint64_t last = static_cast<std::uint64_t>(n) - 16;
    if (last < 0x10000) return 4;
    if (last < 0x1000000) return 6;
    if (last < 0x100000000) return 8;
    return 16;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        put_byte(out, b);
        out.push_back(' ');
    }
    return out;
}

std::string to_hex_plain(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) put_byte(out, b);
    return out;
}

std::string hex_dump(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    std::string out = fmt::format("Length: {} (0x{:x}) bytes\n", n, n);
    if (n == 0) return out;

    const int width = offset_width(n);
    // Per row: offset, ":   ", 16 columns (53 characters), "   ", up to 16 ASCII, '\n'.
    const std::size_t rows = (n + 15) / 16;
    out.reserve(out.size() + rows * (static_cast<std::size_t>(width) + 4 + 53 + 3 + 16 + 1));
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t start = row * 16;
        // 20 bytes make 2 rows: the second starts at 16 and holds 4.
        const std::size_t count = n - start < 16 ? n - start : 16;
        const auto line = bytes.subspan(start, count);
        fmt::format_to(std::back_inserter(out), "{:0{}x}:   ", start, width);
        for (std::size_t j = 0; j < 16; ++j) {
            if (j == 4 || j == 8 || j == 12) {
                out.append("  ");
            } else if (j != 0) {
                out.push_back(' ');
            }
            if (j < count) {
                put_byte(out, line[j]);
            } else {
                // Two blanks stand in for each missing byte, so the ASCII column of a short last
                // row keeps its place.
                out.append("  ");
            }
        }
        out.append("   ");
        // Bytes outside 0x20 to 0x7e become a dot, so a line feed in the data cannot break the
        // row.
        for (std::uint8_t b : line) out.push_back(b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.');
        if (row + 1 < rows) out.push_back('\n');
    }
    return out;
}

}  // namespace motion_meta::util
