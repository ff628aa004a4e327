// Bookmark texts over the platform stand-in.

#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "support/base91.h"
#include "support/crc32.h"
#include "support/log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

namespace tarvelon_core::filesystem::apple {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using filesystem::testing::TempDir;
using filesystem::testing::write_file;

// Checks the round trip from a location to a bookmark text and back, over a substitute platform
// whose bookmark records, live objects and access counts the tests can read. The expected text is
// rebuilt on its own here: the platform's record, compressed by zlib at level 9, then written as
// base91. The round-trip tests also look into the process-wide access registry to see that access
// begun on the way has ended. Failing calls answer with empty text, and their reason is looked up
// among the error lines logged under the target below.
constexpr std::string_view kTarget = "tarvelon_core::filesystem::apple";

// The reference form of dynamic_cast throws std::bad_cast if the process runs over another
// implementation, so no test goes on to read counters that aren't there.
platform::apple::StandInCoreFoundation& stand_in() {
    return dynamic_cast<platform::apple::StandInCoreFoundation&>(platform::apple::core_foundation());
}

// compressBound gives the worst-case length, so compress2 can't run out of room. The level is part
// of the expected text, since it already shows in the header bytes of a zlib stream.
std::string zlib9_base91(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> z(size);
    EXPECT_EQ(compress2(z.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
              Z_OK);
    // compress2 has replaced size with the length it used; without this cut the zero tail of the
    // buffer would be encoded too.
    z.resize(size);
    return support::base91::encode(z);
}

// The form in which log lines stand for a bookmark text: its length and checksum tell texts apart
// without giving their content.
std::string summary(std::string_view text) {
    return fmt::format("<{} chars, crc32 {:08X}>", text.size(), support::crc32(text));
}

// An empty answer fails as well as a count above zero, so this also demands that the registry
// knows the key. The folder flag must match the one used for the bookmark, because folder keys end
// in a slash.
void expect_no_open_use(std::string_view location, bool folder) {
    const auto count = scoped_url_registry().use_count(scoped_url_key(location, folder));
    EXPECT_TRUE(count && *count == 0) << location;
}

TEST(Bookmark, TextIsBase91OfZlib9OfThePlatformData) {
    TempDir tmp;
    const std::string url = tmp.url("clip%20one.mp4");
    const std::int64_t objects = stand_in().live_objects();
    const std::string text = create_bookmark(url, false);
    EXPECT_EQ(text, zlib9_base91(platform::apple::StandInCoreFoundation::bookmark_record(url)));
    const ResolvedBookmark back = resolve_bookmark(text, std::nullopt);
    EXPECT_EQ(back.location, url);
    EXPECT_FALSE(back.is_stale);
    expect_no_open_use(url, false);
    EXPECT_EQ(stand_in().live_objects(), objects);
}

TEST(Bookmark, FolderRoundTrip) {
    TempDir tmp;
    const std::string folder = tmp.url("out");
    const std::string text = create_bookmark(folder, true);
    EXPECT_EQ(text, zlib9_base91(platform::apple::StandInCoreFoundation::bookmark_record(folder)));
    EXPECT_EQ(resolve_bookmark(text, std::nullopt).location, folder);
    expect_no_open_use(folder, true);
    // Creating and resolving together began access to the folder exactly once.
    EXPECT_EQ(stand_in().start_count(scoped_url_key(folder, true)), 1);
}

TEST(Bookmark, LogLinesKeepTheTextOut) {
    TempDir tmp;
    const std::string url = tmp.url("a.mp4");
    support::LogCapture logs;
    const std::string text = create_bookmark(url, false);
    resolve_bookmark(text, std::nullopt);
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Debug),
                ::testing::Contains("create_bookmark | url: " + url + " -> " + summary(text)));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Debug),
                ::testing::Contains("resolve_bookmark | bookmark_data: " + summary(text) + " -> \"" + url + "\""));
    // Searches the records of every level and target. An empty text would be found at position 0
    // of each record, so the test can't pass on a bookmark that was not made.
    for (const auto& r : logs.records()) EXPECT_EQ(r.text.find(text), std::string::npos) << r.text;
}

TEST(Bookmark, EmptyTexts) {
    support::LogCapture logs;
    EXPECT_EQ(create_bookmark("", false), "");
    // An empty location is answered before anything is logged, at any level; for an empty bookmark
    // text only the absence of errors is required.
    EXPECT_THAT(logs.records(), IsEmpty());
    const ResolvedBookmark r = resolve_bookmark("", std::nullopt);
    EXPECT_EQ(r.location, "");
    EXPECT_FALSE(r.is_stale);
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), IsEmpty());
}

TEST(Bookmark, Failures) {
    support::LogCapture logs;
    EXPECT_EQ(create_bookmark("https://example.com/a.mp4", false), "");
    // These bytes are good base91 but not zlib: the first two, 0x6E and 0x6F, make 28271, which
    // leaves 30 when divided by 31, while a zlib header must leave 0.
    EXPECT_EQ(resolve_bookmark(support::base91::encode(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'z'}),
                               std::nullopt)
                  .location,
              "");
    // This text unpacks without trouble, so it gets past zlib and is refused by the platform
    // instead.
    EXPECT_EQ(resolve_bookmark(zlib9_base91("TVBM\2garbage"), std::nullopt).location, "");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("Failed to create bookmark: Cannot make a bookmark of \u201chttps://example.com/a.mp4\u201d: "
                            "it is not a file URL.",
                            "Failed to resolve bookmark: incorrect header check",
                            "Failed to resolve bookmark: The bookmark data isn't in the correct format."));
}

TEST(Bookmark, EveryCutResolvesToNothing) {
    const std::string text = create_bookmark("file:///Users/me/clips/a.mp4", false);
    // With an empty text the loop would run zero times and prove nothing.
    ASSERT_FALSE(text.empty());
    for (std::size_t n = 0; n < text.size(); ++n) {
        EXPECT_EQ(resolve_bookmark(text.substr(0, n), std::nullopt).location, "") << n;
    }
}

TEST(Bookmark, RelativeToUsedOnlyWhenItExists) {
    TempDir tmp;
    const std::string video = "file:///Users/me/clips/a.mp4";
    const std::string text = create_bookmark(video, false);
    write_file(tmp.file("project.tarvelon"), "{}");
    const std::string project = tmp.url("project.tarvelon");
    EXPECT_EQ(resolve_bookmark(text, project).location, video);
    // One start and no open use: access to an existing project file is begun for the resolving and
    // ended again.
    EXPECT_EQ(stand_in().start_count(scoped_url_key(project, false)), 1);
    expect_no_open_use(project, false);

    // Host data may point anywhere: a missing project file is not created.
    const std::string missing = tmp.url("moved.tarvelon");
    EXPECT_EQ(resolve_bookmark(text, missing).location, video);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("moved.tarvelon")));
    EXPECT_EQ(resolve_bookmark(text, tmp.url("new_folder/")).location, video);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("new_folder")));
}

TEST(CfErrorToString, DirectAndConvertedDescriptions) {
    auto& cf = stand_in();
    const auto url = [&](std::string_view s) {
        return cf.url_create_with_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()},
                                        platform::apple::StringEncoding::Utf8);
    };
    platform::apple::UrlRef web = url("https://example.com/\xC3\xA9");
    platform::apple::ErrorRef error = nullptr;
    // The failing call fills in error, which the test then owns and must release before the
    // variable is used for the next failure.
    EXPECT_EQ(cf.url_create_bookmark_data(web, platform::apple::kBookmarkCreationWithSecurityScope, nullptr, &error),
              nullptr);
    EXPECT_EQ(cf_error_to_string(error), "Cannot make a bookmark of \u201chttps://example.com/\u00e9\u201d: it is not a file URL.");
    cf.release(error);
    const std::uint8_t junk[] = {1, 2, 3};
    platform::apple::DataRef data = cf.data_create(junk);
    EXPECT_EQ(cf.url_create_by_resolving_bookmark_data(data, platform::apple::kBookmarkResolutionWithSecurityScope,
                                                       nullptr, &error),
              nullptr);
    EXPECT_EQ(cf_error_to_string(error), "The bookmark data isn't in the correct format.");
    cf.release(error);
    cf.release(data);
    cf.release(web);
}

}  // namespace
}  // namespace tarvelon_core::filesystem::apple
