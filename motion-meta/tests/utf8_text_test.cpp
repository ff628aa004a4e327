/*
 * Checks two groups of text helpers: reading the rest of a stream as strict UTF-8, and testing for
 * or trimming Unicode white space. The stream tests cover a start in the middle, a large input,
 * ill-formed bytes and a stream that fails. The white space tests first pin single characters and
 * then the string functions built on that idea, including how ill-formed bytes count.
 */
#include "motion-meta/src/util/utf8_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace util = motion_meta::util;
using motion_meta::IoError;
using motion_meta::IoErrorKind;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ReadUtf8ToEnd, FromThePositionToTheEnd) {
    fs::MemoryStream s(bytes_of("skip\xC3\xA9t\xC3\xA9"));
    // Moves past the four bytes of "skip", so the result shows that reading starts at the current
    // position and does not rewind.
    ASSERT_TRUE(s.seek(fs::SeekFrom::Start, 4).has_value());
    auto text = util::read_utf8_to_end(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "\xC3\xA9t\xC3\xA9");
}

TEST(ReadUtf8ToEnd, LargerThanOneChunk) {
    const std::string big(200000, 'a');
    fs::MemoryStream s(bytes_of(big));
    auto text = util::read_utf8_to_end(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, big);
}

TEST(ReadUtf8ToEnd, BytesThatAreNotUtf8) {
    // Four ways to be ill-formed: a byte that cannot occur, a two-byte sequence cut by the end, an
    // encoded surrogate, and an overlong form of "/". Each gives the same InvalidData error.
    for (const char* bad : {"a\xFF", "\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
        fs::MemoryStream s(bytes_of(bad));
        auto text = util::read_utf8_to_end(s);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
}

// Claims 1 TiB and fails on the first read.
class Failing final : public fs::ReadSeek {
public:
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t>) override {
        return support::unexpected(IoError(IoErrorKind::PermissionDenied, "no"));
    }
    // Asking for the end reports 2^40 bytes, which a reader might take as a size hint.
    support::Expected<std::uint64_t, IoError> seek(fs::SeekFrom w, std::int64_t) override {
        return w == fs::SeekFrom::End ? std::uint64_t{1} << 40 : 0;
    }
};

TEST(ReadUtf8ToEnd, PassesTheStreamErrorOnWithoutReservingTheClaim) {
    // A reader that reserved the claimed size up front would hit an allocation failure before the
    // first read could report PermissionDenied.
    Failing s;
    auto text = util::read_utf8_to_end(s);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), IoError(IoErrorKind::PermissionDenied, "no"));
}

TEST(WhiteSpace, TheUnicodeProperty) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(util::is_white_space(c)) << static_cast<unsigned>(c);
    }
    // The zero-width characters and U+180E resemble spaces but lack the White_Space property, so a
    // parser must not trim them.
    for (char32_t c : {U'\0', U'\x08', U'\x0E', U'x', U'\u200B', U'\u180E', U'\uFEFF', U'\u2060'}) {
        EXPECT_FALSE(util::is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, BlankAndTrimmed) {
    EXPECT_TRUE(util::is_blank(""));
    // Includes the two-byte no-break space and the three-byte ideographic space, so the scan has
    // to step by character and not by byte.
    EXPECT_TRUE(util::is_blank(" \t\r\n\xC2\xA0\xE3\x80\x80"));
    EXPECT_FALSE(util::is_blank(" x "));
    EXPECT_FALSE(util::is_blank(" \xC2"));  // ill-formed is no white space
    EXPECT_EQ(util::trim_white_space("\xC2\xA0 ab c\t\xE2\x80\xA8"), "ab c");
    // The ill-formed byte stops the trimming from both sides and is kept as it is.
    EXPECT_EQ(util::trim_white_space(" \xFF "), "\xFF");
    EXPECT_EQ(util::trim_white_space("   "), "");
    EXPECT_EQ(util::trim_white_space("abc"), "abc");
}

}  // namespace
