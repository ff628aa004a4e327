#pragma once
// Text forms of raw bytes for log messages and for tag values of unknown kind.

#include <cstdint>
#include <span>
#include <string>

namespace motion_meta::util {

// Two lower-case hex digits and one blank per byte: {0x61, 0x62} -> "61 62 ".
std::string to_hex(std::span<const std::uint8_t> bytes);

// Two lower-case hex digits per byte, nothing between: {0x0a, 0xff} -> "0aff".
std::string to_hex_plain(std::span<const std::uint8_t> bytes);

// "Length: N (0xN) bytes\n", then rows of 16 bytes: offset, hex in groups of four and
// the printable ASCII column. Every byte is shown; no line feed after the last row.
std::string hex_dump(std::span<const std::uint8_t> bytes);

}  // namespace motion_meta::util
