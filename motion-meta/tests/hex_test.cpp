/*
 * Pins down the exact text of two byte formatters: to_hex, a flat run of digit pairs, and
 * hex_dump, a table of offsets, grouped hex and readable characters. Both are driven by rows of
 * the same type, which pair some bytes with the complete expected string, so even a moved blank
 * fails. A separate test builds dumps of more than 65,000 bytes and looks only at the offsets of
 * the first and last rows.
 */
#include "motion-meta/src/util/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using motion_meta::util::hex_dump;
using motion_meta::util::to_hex;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct HexCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
};

class ToHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(ToHex, WritesTwoDigitsAndABlankPerByte) { EXPECT_EQ(to_hex(GetParam().bytes), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Hex, ToHex,
                         ::testing::Values(HexCase{"empty", {}, ""}, HexCase{"abc", bytes_of("abc"), "61 62 63 "},
                                           HexCase{"extremes", {0x00, 0x0f, 0xab, 0xff}, "00 0f ab ff "}),
                         [](const auto& i) { return std::string(i.param.name); });

class HexDump : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexDump, MatchesTheExactText) { EXPECT_EQ(hex_dump(GetParam().bytes), GetParam().want); }

// 19 characters and two unprintable bytes make 21: one full row of 16 and a short one of 5.
std::vector<std::uint8_t> twenty_one() {
    auto b = bytes_of("0123456789abcdefXYZ");
    b.push_back(0x00);
    b.push_back(0xff);
    return b;
}

// A full hex column is 50 characters wide, so a lone byte is followed by 48 blanks to keep the
// text column in place. Bytes outside 0x20 to 0x7e show as a dot. The empty dump ends in a
// newline, the others do not.
INSTANTIATE_TEST_SUITE_P(
    Hex, HexDump,
    ::testing::Values(
        HexCase{"empty", {}, "Length: 0 (0x0) bytes\n"},
        HexCase{"one_byte", {0x41}, "Length: 1 (0x1) bytes\n0000:   41" + std::string(48, ' ') + "   A"},
        HexCase{"two_rows", twenty_one(),
                "Length: 21 (0x15) bytes\n"
                "0000:   30 31 32 33  34 35 36 37  38 39 61 62  63 64 65 66   0123456789abcdef\n"
                "0010:   58 59 5a 00  ff                                      XYZ.."},
        HexCase{"full_row_control_and_high_bytes",
                {0x1f, 0x20, 0x7e, 0x7f, 0x80, 0x0a, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a},
                "Length: 16 (0x10) bytes\n"
                "0000:   1f 20 7e 7f  80 0a 41 42  43 44 45 46  47 48 49 4a   . ~...ABCDEFGHIJ"}),
    [](const auto& i) { return std::string(i.param.name); });

// The width follows n - 16, so the last row of 65551 bytes (offset 0x10000) still has
// the four-digit minimum and prints its five digits unpadded.
TEST(HexDumpWidth, SwitchesToSixDigitsAt65552Bytes) {
    for (std::size_t n : {std::size_t{65551}, std::size_t{65552}}) {
        const std::string dump = hex_dump(std::vector<std::uint8_t>(n, 0x2e));
        const auto second_line = dump.find('\n') + 1;
        const std::string want = n == 65552 ? "000000:   " : "0000:   ";
        EXPECT_EQ(dump.substr(second_line, want.size()), want) << n;
        const auto last = dump.rfind('\n') + 1;
        // Both sizes end in a row at 0x10000, of 15 or 16 bytes, so only the padding differs. The
        // fill byte prints as a dot and adds no colon or newline to the search.
        EXPECT_EQ(dump.substr(last, dump.find(':', last) - last), n == 65552 ? "010000" : "10000") << n;
        EXPECT_NE(dump.back(), '\n');
    }
}

}  // namespace
