/*
 * Reads the raw bytes, mends two known byte pairs, checks the result as UTF-8 and only then lets
 * read_tab_table cut it up. The order matters, because the unmended degree signs would fail the
 * check and the header names would not match kColumns. The UTF-8 error text is built only after
 * that check has failed.
 */
#include "motion-meta/src/witmotion/txt4.h"

#include "motion-meta/src/witmotion/text_values.h"
#include "support/utf8.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace motion_meta::witmotion::txt4 {

namespace {

// Time first, then the value names in the order that add_row counts them.
enum Name : std::size_t { kTime, kAccel, kNames = kAccel + detail::kValueColumns };

// "\xC2\xB0" is the degree sign.
constexpr std::array<std::string_view, kNames> kColumns = {
    "Chip Time()",
    "Acceleration X(g)",
    "Acceleration Y(g)",
    "Acceleration Z(g)",
    "Angular velocity X(\xC2\xB0/s)",
    "Angular velocity Y(\xC2\xB0/s)",
    "Angular velocity Z(\xC2\xB0/s)",
    "Angle X(\xC2\xB0)",
    "Angle Y(\xC2\xB0)",
    "Angle Z(\xC2\xB0)",
    "Magnetic field X(uT)",
    "Magnetic field Y(uT)",
    "Magnetic field Z(uT)",
    "Quaternions 0()",
    "Quaternions 1()",
    "Quaternions 2()",
    "Quaternions 3()",
};

// Where the text stops being UTF-8, in the words of the usual decoders.
IoError utf8_error(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const support::utf8::Decoded d = support::utf8::decode(text, i);
        if (!d.valid) {
            const auto lead = static_cast<unsigned char>(text[i]);
            // Incomplete means that the bad sequence runs to the end of the text and starts with a
            // byte that can lead a multi-byte one. If five bytes end in a bad sequence of length 2
            // led by 0xE2, then 3 + 2 == 5 and index 3 is named.
            const bool cut_short = i + d.length == text.size() && lead >= 0xC2 && lead <= 0xF4;
            return IoError(IoErrorKind::InvalidData,
                           cut_short ? fmt::format("incomplete utf-8 byte sequence from index {}", i)
                                     : fmt::format("invalid utf-8 sequence of {} bytes from index {}", d.length, i));
        }
        i += d.length;
    }
    return IoError(IoErrorKind::InvalidData);  // unreachable for text that failed the check
}

}  // namespace

void repair(std::string& bytes) noexcept {
    // No replacement makes or breaks another, so one pass gives what repeating
    // first-match replacements would.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        // Compared as unsigned, since a signed char could never equal 0xA1.
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        if (a == 0xA1 && (b == 0xE3 || b == 0xE6)) {
            bytes[i] = '\xC2';
            bytes[i + 1] = '\xB0';
            // Together with the loop's own step this moves past the pair just written.
            ++i;
        } else if (a == '?' && b == 't') {
            bytes[i] = 'u';
            bytes[i + 1] = 'T';
            ++i;
        }
    }
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options) {
    auto bytes = detail::read_bytes_to_end(stream, size);
    if (!bytes) return support::unexpected(std::move(bytes.error()));
    // Must come before the check: 0xA1 cannot start a UTF-8 sequence.
    repair(*bytes);
    // The repair keeps the length, so the index in the message also fits the bytes as they were
    // read.
    if (!support::utf8::is_valid(*bytes)) return support::unexpected(utf8_error(*bytes));
    const detail::TabLayout layout{kColumns, kTime, kAccel, /*skip_start_time=*/false};
    return detail::read_tab_table(*bytes, layout, options);
}

}  // namespace motion_meta::witmotion::txt4
