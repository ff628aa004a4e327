/*
 * Reads a stream to its end as checked UTF-8 text, and finds Unicode white space for blank tests
 * and trimming. The size the stream claims steers the first reservation alone; reading goes on
 * until a read gives zero bytes. Validity is tested once over the whole text, so a sequence split
 * between two chunks is no error.
 */
#include "motion-meta/src/util/utf8_text.h"

#include "support/utf8.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace motion_meta::util {

namespace {

// A size a stream claims is not trusted further than this for one allocation.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;

// The bytes left from the position, as the stream tells them; 0 when it cannot.
support::Expected<std::uint64_t, IoError> claimed_rest(filesystem::ReadSeek& stream) {
    auto here = stream.stream_position();
    if (!here) return support::unexpected(std::move(here.error()));
    auto end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!end) return support::unexpected(std::move(end.error()));
    // The seek to the end moved the stream; without going back, the reading would start there and
    // miss the text.
    if (*end != *here) {
        auto back = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*here));
        if (!back) return support::unexpected(std::move(back.error()));
    }
    // A position past the end gives 0 instead of wrapping the unsigned difference.
    return *end > *here ? *end - *here : 0;
}

}  // namespace

support::Expected<std::string, IoError> read_utf8_to_end(filesystem::ReadSeek& stream) {
    auto rest = claimed_rest(stream);
    if (!rest) return support::unexpected(std::move(rest.error()));
    std::string out;
    try {
        out.reserve(static_cast<std::size_t>(std::min(*rest, kMaxReserve)));
        std::uint8_t chunk[64 * 1024];
        for (;;) {
            auto n = stream.read(chunk);
            if (!n) {
                // An interrupted read is tried again, and the bytes gathered so far stay in place.
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return support::unexpected(std::move(n.error()));
            }
            if (*n == 0) break;
            out.append(reinterpret_cast<const char*>(chunk), *n);
        }
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        // A text longer than a string can hold is reported like memory that ran out.
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    if (!support::utf8::is_valid(out)) {
        return support::unexpected(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return out;
}

bool is_white_space(char32_t c) noexcept {
    if (c <= 0x7F) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_blank(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (!is_white_space(b)) return false;
            ++i;
            continue;
        }
        const support::utf8::Decoded d = support::utf8::decode(text, i);
        if (!d.valid || !is_white_space(d.code_point)) return false;
        i += d.length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const support::utf8::Decoded d = support::utf8::decode(text, i);
        if (!d.valid || !is_white_space(d.code_point)) {
            // begin still at text.size() means that no text was met yet, so it is set once, while
            // end moves with each further piece. For " a b " begin is 1 and end is 4, and the
            // inner space stays.
            if (begin == text.size()) begin = i;
            end = i + d.length;
        }
        i += d.length;
    }
    // White space alone leaves begin at the size and end at 0, which gives an empty view.
    // Otherwise the result points into the argument's bytes, which must outlive it.
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace motion_meta::util
