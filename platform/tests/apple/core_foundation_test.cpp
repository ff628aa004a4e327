/*
 * Drives StandInCoreFoundation through the calls that make URLs, bookmarks, errors, strings and
 * data, and checks both the results and the reference bookkeeping. Objects returned by the create
 * and copy calls belong to the test, which releases them and then expects live_objects() to be 0.
 * Bytes go in through a borrowing span and come back through two-step reads, first the size and
 * then the content. A refused bookmark call returns null and hands back an error, whose
 * description a helper turns into text.
 */
#include "platform/apple/core_foundation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::apple {
namespace {

// The span borrows the characters, so the text must outlive the call that reads it. An embedded
// NUL survives when the view comes from a std::string, which carries its own length.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string url_text(CoreFoundation& cf, UrlRef url) {
    const Index n = cf.url_get_bytes(url, nullptr, 0);
    std::string out(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(cf.url_get_bytes(url, reinterpret_cast<std::uint8_t*>(out.data()), n), n);
    return out;
}

// The description through the copy-free pointer when there is one, else through the
// two-step byte conversion.
std::string description(CoreFoundation& cf, ErrorRef error, bool* direct) {
    // The copy call hands over a reference, which the release at the end of this function gives
    // back.
    StringRef s = cf.error_copy_description(error);
    std::string out;
    if (const char* p = cf.string_get_cstring_ptr(s, StringEncoding::Utf8)) {
        *direct = true;
        out = p;
    } else {
        *direct = false;
        const Index len = cf.string_get_length(s);
        Index used = 0;
        // The length counts UTF-16 units and the buffer needs bytes, so a first pass with a null
        // buffer measures them. A curly quote, for example, is one unit but three bytes.
        cf.string_get_bytes(s, {0, len}, StringEncoding::Utf8, 0, false, nullptr, 0, &used);
        out.resize(static_cast<std::size_t>(used));
        cf.string_get_bytes(s, {0, len}, StringEncoding::Utf8, 0, false, reinterpret_cast<std::uint8_t*>(out.data()),
                            used, &used);
    }
    // Released only after the text is in the result, because the direct pointer refers to storage
    // of the string object.
    cf.release(s);
    return out;
}

TEST(StandInCoreFoundation, UrlsOnlyFromUtf8) {
    StandInCoreFoundation cf;
    UrlRef url = cf.url_create_with_bytes(bytes_of("file:///Vid\xC3\xA9os/a.mp4"), StringEncoding::Utf8);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url_text(cf, url), "file:///Vid\xC3\xA9os/a.mp4");
    std::uint8_t small[4];
    // A buffer that is too small gives -1, not a shortened URL.
    EXPECT_EQ(cf.url_get_bytes(url, small, 4), -1);
    cf.release(url);
    // The byte 0xFF never occurs in UTF-8, so no URL is made and there is nothing to release.
    EXPECT_EQ(cf.url_create_with_bytes(bytes_of("file:///\xFF"), StringEncoding::Utf8), nullptr);
    EXPECT_EQ(cf.live_objects(), 0);
}

TEST(StandInCoreFoundation, CountsStartsAndStopsPerUrl) {
    StandInCoreFoundation cf;
    UrlRef a = cf.url_create_with_bytes(bytes_of("file:///a"), StringEncoding::Utf8);
    UrlRef a2 = cf.url_create_with_bytes(bytes_of("file:///a"), StringEncoding::Utf8);
    UrlRef b = cf.url_create_with_bytes(bytes_of("file:///b"), StringEncoding::Utf8);
    EXPECT_TRUE(cf.url_start_accessing_security_scoped_resource(a));
    EXPECT_TRUE(cf.url_start_accessing_security_scoped_resource(a2));
    EXPECT_TRUE(cf.url_start_accessing_security_scoped_resource(b));
    cf.url_stop_accessing_security_scoped_resource(a);
    EXPECT_EQ(cf.start_count("file:///a"), 2);
    EXPECT_EQ(cf.stop_count("file:///a"), 1);
    EXPECT_EQ(cf.start_count("file:///b"), 1);
    EXPECT_EQ(cf.stop_count("file:///b"), 0);
    EXPECT_EQ(cf.start_count("file:///c"), 0);
    cf.release(a);
    cf.release(a2);
    cf.release(b);
    EXPECT_EQ(cf.live_objects(), 0);
}

TEST(StandInCoreFoundation, BookmarkResolvesBack) {
    StandInCoreFoundation cf;
    // One file and one folder; the trailing slash alone decides the flag byte checked below.
    for (std::string_view text : {"file:///Users/me/clip%20one.mp4", "file:///Users/me/out/"}) {
        UrlRef url = cf.url_create_with_bytes(bytes_of(text), StringEncoding::Utf8);
        ErrorRef error = nullptr;
        DataRef data = cf.url_create_bookmark_data(url, kBookmarkCreationWithSecurityScope, nullptr, &error);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(error, nullptr);
        // Copied by length, since the flag byte of a file record is NUL and would end a C string
        // after four characters.
        const std::string record(reinterpret_cast<const char*>(cf.data_get_byte_ptr(data)),
                                 static_cast<std::size_t>(cf.data_get_length(data)));
        EXPECT_EQ(record, StandInCoreFoundation::bookmark_record(text));
        EXPECT_EQ(record.substr(0, 4), "TVBM");
        EXPECT_EQ(record[4], text.ends_with('/') ? '\1' : '\0');

        // Resolving from a fresh data object shows that the bytes alone carry the bookmark, not
        // the identity of the first object.
        DataRef copy = cf.data_create(bytes_of(record));
        UrlRef resolved = cf.url_create_by_resolving_bookmark_data(copy, kBookmarkResolutionWithSecurityScope,
                                                                   nullptr, &error);
        ASSERT_NE(resolved, nullptr);
        EXPECT_EQ(url_text(cf, resolved), text);
        for (auto* r : {resolved, url}) cf.release(r);
        for (auto* d : {data, copy}) cf.release(d);
    }
    EXPECT_EQ(cf.live_objects(), 0);
}

TEST(StandInCoreFoundation, RefusesNonFileUrlWithDescription) {
    StandInCoreFoundation cf;
    UrlRef url = cf.url_create_with_bytes(bytes_of("https://example.com/a"), StringEncoding::Utf8);
    ErrorRef error = nullptr;
    EXPECT_EQ(cf.url_create_bookmark_data(url, kBookmarkCreationWithSecurityScope, nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    // Starts as true so that the false expected below must have been written by the helper.
    bool direct = true;
    // Not ASCII: the description comes through the byte conversion.
    EXPECT_EQ(description(cf, error, &direct),
              "Cannot make a bookmark of \u201chttps://example.com/a\u201d: it is not a file URL.");
    EXPECT_FALSE(direct);
    cf.release(error);
    cf.release(url);
    EXPECT_EQ(cf.live_objects(), 0);
}

TEST(StandInCoreFoundation, MalformedBookmarkDataGivesError) {
    const std::vector<std::string> malformed = {
        "",
        "TVBM",
        "TVBM\1",
        "XXXX\0file:///a",
        std::string("TVBM\2file:///a", 14),
        std::string("TVBM\1file:///a", 14),   // folder flag without the slash
        std::string("TVBM\0file:///a/", 15),  // a slash without the folder flag
        std::string("TVBM\0file:///\xFF", 14),
    };
    StandInCoreFoundation cf;
    for (const std::string& record : malformed) {
        DataRef data = cf.data_create(bytes_of(record));
        ErrorRef error = nullptr;
        EXPECT_EQ(cf.url_create_by_resolving_bookmark_data(data, kBookmarkResolutionWithSecurityScope, nullptr,
                                                           &error),
                  nullptr)
            << record;
        ASSERT_NE(error, nullptr);
        bool direct = false;
        EXPECT_EQ(description(cf, error, &direct), "The bookmark data isn't in the correct format.");
        EXPECT_TRUE(direct);
        cf.release(error);
        cf.release(data);
    }
    EXPECT_EQ(cf.live_objects(), 0);
}

TEST(StandInCoreFoundation, StringBytesCountUtf16Units) {
    StandInCoreFoundation cf;
    UrlRef url = cf.url_create_with_bytes(bytes_of("x:\xF0\x9F\x8E\xA5"), StringEncoding::Utf8);  // U+1F3A5
    ErrorRef error = nullptr;
    // A URL without the file scheme is refused, which is the way to get a description holding a
    // character outside the 16-bit range.
    ASSERT_EQ(cf.url_create_bookmark_data(url, 0, nullptr, &error), nullptr);
    StringRef s = cf.error_copy_description(error);
    const std::string want = "Cannot make a bookmark of \u201cx:\U0001F3A5\u201d: it is not a file URL.";
    // 51 ASCII characters, the two quotes of one unit each and the emoji's two.
    EXPECT_EQ(cf.string_get_length(s), 55);
    Index used = 0;
    EXPECT_EQ(cf.string_get_bytes(s, {0, 55}, StringEncoding::Utf8, 0, false, nullptr, 0, &used), 55);
    // In UTF-8 the same 55 units take 61 bytes: 51 for the ASCII part, 6 for the two quotes and 4
    // for the emoji.
    EXPECT_EQ(used, static_cast<Index>(want.size()));
    // A buffer too small takes whole characters only: the 26 before the opening quote and
    // the quote's three bytes, not the "x" after them.
    std::uint8_t buf[30];
    // The return value counts converted units, 26 + 1 = 27, while used counts bytes, 26 + 3 = 29.
    EXPECT_EQ(cf.string_get_bytes(s, {0, 55}, StringEncoding::Utf8, 0, false, buf, 29, &used), 27);
    EXPECT_EQ(used, 29);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 29), want.substr(0, 29));
    cf.release(s);
    cf.release(error);
    cf.release(url);
    EXPECT_EQ(cf.live_objects(), 0);
}

TEST(StandInCoreFoundation, SecondReleaseIsIgnored) {
    StandInCoreFoundation cf;
    DataRef data = cf.data_create(bytes_of("abc"));
    EXPECT_EQ(cf.live_objects(), 1);
    cf.release(data);
    // The count stays at 0 and does not fall to -1, and the released reference can still be
    // queried, giving length 0 and a null pointer.
    cf.release(data);
    EXPECT_EQ(cf.live_objects(), 0);
    EXPECT_EQ(cf.data_get_length(data), 0);
    EXPECT_EQ(cf.data_get_byte_ptr(data), nullptr);
}

}  // namespace
}  // namespace platform::apple
