#pragma once
// GPMF, GoPro's key-length-value telemetry: the 8-byte item header, the lazily parsed
// value of one item, and the walk that turns a block of items into one sample's tags.
//
// An item is key (4 bytes), type character, structure size (bytes per structure),
// repeat (structures, 16-bit big-endian), then structure size x repeat payload bytes
// padded to a multiple of 4. Type character 0 marks an item whose payload holds items.

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_ids.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/tag_value.h"
#include "support/byte_cursor.h"
#include "support/endian.h"
#include "support/expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace motion_meta::gopro::klv {

inline constexpr std::string_view kTarget = "motion_meta::gopro::klv";
inline constexpr std::size_t kHeaderSize = 8;

// A key's bytes read big-endian ("GYRO" is 0x4759524F): the number of Unknown tags.
inline std::uint32_t key_code(const std::array<std::uint8_t, 4>& key) noexcept {
    return support::load_be<std::uint32_t>(key.data());
}

struct KlvHeader {
    std::array<std::uint8_t, 4> key{};
    std::uint8_t type_char = 0;
    std::uint8_t struct_size = 0;
    std::uint16_t repeat = 0;
    // The layout text of a '?' item: the last TYPE of its nesting level, filled by the
    // walk (the decoder leaves it empty).
    std::optional<std::string> complex_type;

    std::uint32_t key_code() const noexcept { return klv::key_code(key); }
    constexpr std::size_t payload_size() const noexcept { return std::size_t{struct_size} * repeat; }
};

// The fields of the 8 header bytes, and nothing else: the one decoding of a header.
KlvHeader decode_header(std::span<const std::uint8_t, kHeaderSize> bytes);

// Decodes the header at the cursor and moves it 8 bytes on. Fails with an unexpected
// end: without message when the whole buffer is shorter than 8 bytes (the cursor does
// not move); "failed to fill whole buffer" when fewer than 8 bytes are left (the cursor
// is then at the end); without message, after logging "Invalid tag: {key}, len: {n},
// Available: {m}" at error level, when the payload is longer than the bytes after the
// header (the cursor stays 8 bytes on). Padding after the payload is not required.
support::Expected<KlvHeader, ParseError> parse_header(support::ByteCursor& cursor);

// The value of one item, chosen by its type character and layout; `item` runs from the
// key to the last payload byte (no padding). Nothing is decoded yet: the value keeps a
// copy of the bytes (for '?', behind the expanded TYPE text) and parses them on first
// access. Never fails: a type without a decoding gives Unknown.
TagValue parse_value(const KlvHeader& header, std::span<const std::uint8_t> item);

// The key as UTF-8 text, each ill-formed part one U+FFFD ("GYRO"; a byte 0xE9 alone
// gives U+FFFD): the tags' descriptions and the log lines.
std::string key_text(const std::array<std::uint8_t, 4>& key);

// The tag of an item by its key, and the group of a nested block by the key of its
// last item; unlisted keys give Unknown(key number) and Custom(key as Latin-1 text).
TagId tag_id_for_key(const std::array<std::uint8_t, 4>& key);
GroupId group_for_key(const std::array<std::uint8_t, 4>& key);

// The length of the longest prefix of `block` made of whole items (header, payload and
// padding; the last item's padding may be missing): where a block cut short can still
// be walked. Logs nothing.
std::size_t whole_items_length(std::span<const std::uint8_t> block);

// Nesting levels the walk descends into, the top level included. Real blocks nest three
// (device, stream, value); the bound keeps hostile input from making the walk's stack
// and its group scans grow.
inline constexpr std::size_t kMaxDepth = 32;

}  // namespace motion_meta::gopro::klv

namespace motion_meta::gopro {

// The tags of one GPMF block. Value items at the top level go to `group`; each nested
// block goes to `group` too when `single_group` is set, else to the group chosen by the
// key of its last item. Items are stored in order through `insert_tag` with `options`,
// so a later item replaces an earlier one with the same group and tag. Fails, giving no
// tags at all, with the first header error (an unexpected end), with invalid data when
// containers nest deeper than klv::kMaxDepth levels, or when memory runs out.
support::Expected<GroupedTagMap, IoError> parse_klv(std::span<const std::uint8_t> block, GroupId group,
                                                    bool single_group, const InputOptions& options);

}  // namespace motion_meta::gopro
