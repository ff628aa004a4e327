// Converting between URLs and paths, and the names and folders of locations.

#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

namespace tarvelon_core::filesystem {
namespace {

using ::testing::ElementsAre;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Pins down how locations are converted, mostly in tables of plain text: file URL to path, path to
// URL, location to registry key, folder and name to URL, and image pattern to the name of one
// frame. The tests of names, folders and moved videos need real entries on disk, because the
// answer depends on what exists there. They also hold the sandbox variable at a known state, since
// it changes how folders are found. Functions that answer with text give an empty one on failure,
// and the log tells a failure from an empty input.
constexpr std::string_view kTarget = "tarvelon_core::filesystem";

struct ParseCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    std::string location;
    // Holds the path or the error; a bare string in a row becomes the path.
    support::Expected<std::string, FsError> want;
};

FsError invalid(std::string_view url, UrlErrorKind kind) { return FsError::InvalidUrl{std::string(url), kind}; }
FsError not_a_file(std::string_view location) { return FsError::NotAFile{std::string(location)}; }

class ParseFileUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFileUrl, Path) {
    const ParseCase& c = GetParam();
    const auto got = parse_file_url(c.location);
    // Both sides must agree on success before either is read, as the branches below take the value
    // or the error of both.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? *got : debug_text(got.error()));
    if (got) {
        EXPECT_EQ(*got, *c.want);
    } else {
        // The debug text covers the kind of the error together with the location it carries.
        EXPECT_EQ(debug_text(got.error()), debug_text(c.want.error()));
    }
}

using support::unexpected;

// A row with "://" in it is treated as a URL, even "://x"; the others are paths kept as written,
// except that a leading "//?/" is dropped. Dot segments are resolved in URLs also when encoded, so
// "/a/%2e%2E/b" gives "/b". A percent sign without two hex digits after it stays: in
// "/100%25/a%zz%4" only %25 is decoded. Decoded bytes need not be UTF-8, but a zero byte is
// refused in URLs and in plain paths.
INSTANTIATE_TEST_SUITE_P(
    Locations, ParseFileUrl,
    ::testing::Values(
        ParseCase{"percent_space", "file:///Users/me/My%20Movies/a.mp4", "/Users/me/My Movies/a.mp4"},
        ParseCase{"localhost", "file://localhost/Users/me/a.mp4", "/Users/me/a.mp4"},
        ParseCase{"localhost_upper_case", "file://LOCALHOST/a", "/a"},
        ParseCase{"other_host", "file://server/share/a.mp4", unexpected(not_a_file("file://server/share/a.mp4"))},
        ParseCase{"ip_host", "file://[::1]/a", unexpected(not_a_file("file://[::1]/a"))},
        ParseCase{"relative_path", "file:a.mp4://", unexpected(not_a_file("file:a.mp4://"))},
        ParseCase{"plain_path", "/Users/me/a b.mp4", "/Users/me/a b.mp4"},
        ParseCase{"plain_relative_path", "a/b.mp4", "a/b.mp4"},
        ParseCase{"verbatim_prefix", "//?/C:/clips/a.mp4", "C:/clips/a.mp4"},
        ParseCase{"drive_root", "file:///C:", "/C:/"},
        ParseCase{"drive_root_bar", "file:///C|", "/C|/"},
        ParseCase{"encoded_slash", "file:///a%2Fb", "/a/b"},
        ParseCase{"stray_percent_stays", "file:///100%25/a%zz%4", "/100%/a%zz%4"},
        // Characters browsers leave unencoded in paths.
        ParseCase{"lenient_characters", "file:///a|b[1]^c{d}`e\\f", "/a|b[1]^c{d}`e\\f"},
        ParseCase{"unencoded_space_and_utf8", "file:///Vid\xC3\xA9os/a b.mp4", "/Vid\xC3\xA9os/a b.mp4"},
        ParseCase{"dot_segments", "file:///a/./b/../c", "/a/c"},
        ParseCase{"encoded_dot_segments", "file:///a/%2e%2E/b", "/b"},
        ParseCase{"repeated_slashes_kept", "file:///a//b/", "/a//b/"},
        ParseCase{"query_and_fragment_ignored", "file:///a/b.mp4?x=1#t=2", "/a/b.mp4"},
        ParseCase{"empty_authority_is_root", "file://", "/"},
        ParseCase{"root", "file:///", "/"},
        ParseCase{"not_utf8_bytes", "file:///%FF", "/\xFF"},
        ParseCase{"nul_byte", "file:///a%00b", unexpected(FsError(FsError::InvalidPath{"file:///a%00b"}))},
        ParseCase{"nul_in_plain_path", std::string("/a\0b", 4),
                  unexpected(FsError(FsError::InvalidPath{std::string("/a\0b", 4)}))},
        ParseCase{"no_scheme", "://x", unexpected(invalid("://x", UrlErrorKind::RelativeUrlWithoutBase))},
        ParseCase{"bad_scheme", "c d://x", unexpected(invalid("c d://x", UrlErrorKind::RelativeUrlWithoutBase))},
        ParseCase{"bad_host", "file://a b/x", unexpected(invalid("file://a b/x", UrlErrorKind::InvalidDomainCharacter))},
        ParseCase{"bad_port", "file://h:12a/x", unexpected(invalid("file://h:12a/x", UrlErrorKind::InvalidPort))},
        ParseCase{"bad_ipv6", "file://[zz]/x", unexpected(invalid("file://[zz]/x", UrlErrorKind::InvalidIpv6Address))}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(UrlToPath, AnswersEmptyTextOnFailure) {
    support::LogCapture logs;
    EXPECT_EQ(url_to_path("file://localhost/a%20b"), "/a b");
    EXPECT_EQ(url_to_path("/plain/path"), "/plain/path");
    // The byte FF is no UTF-8, so the text answer has the replacement character in its place,
    // where parse_file_url keeps the raw byte.
    EXPECT_EQ(url_to_path("file:///%FF"), "/\xEF\xBF\xBD");
    EXPECT_EQ(url_to_path("file://server/a"), "");
    // An empty location is a success with an empty path, which is why only the foreign host
    // appears among the errors.
    EXPECT_EQ(url_to_path(""), "");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Debug),
                ElementsAre("url_to_path | url: file://localhost/a%20b -> Ok(\"/a b\")",
                            "url_to_path | url: /plain/path -> Ok(\"/plain/path\")",
                            "url_to_path | url: file:///%FF -> Ok(\"/\xEF\xBF\xBD\")",
                            "url_to_path | url: file://server/a -> Err(NotAFile(\"file://server/a\"))",
                            "url_to_path | url:  -> Ok(\"\")"));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre("NotAFile(\"file://server/a\")"));
}

struct UrlCase {
    const char* name;
    std::string path;
    // Empty where no URL can be made, and for the empty path.
    std::string want;
};

class PathToUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(PathToUrl, Url) { EXPECT_EQ(path_to_url(GetParam().path), GetParam().want); }

// Only absolute paths get a URL. The "//?/" prefix goes first, so "//?/Users/x" becomes the
// relative "Users/x" and fails, while "//?//Users/x" becomes "/Users/x". Repeated slashes and "."
// segments vanish but ".." stays. A backslash is encoded as part of a name, yet one at the very
// end also brings a closing slash. Text that is already a URL comes back untouched, even with a
// space in it.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathToUrl,
    ::testing::Values(UrlCase{"space_and_number_sign", "/Users/me/a b#1.mp4", "file:///Users/me/a%20b%231.mp4"},
                      UrlCase{"root", "/", "file:///"},
                      UrlCase{"relative", "clips/a.mp4", ""},
                      UrlCase{"trailing_slash", "/Users/me/out/", "file:///Users/me/out/"},
                      UrlCase{"normalised", "/a//b/./c", "file:///a/b/c"},
                      UrlCase{"parent_kept", "/a/../b", "file:///a/../b"},
                      UrlCase{"reserved_characters", "/a%b?c\"<>{}`", "file:///a%25b%3Fc%22%3C%3E%7B%7D%60"},
                      UrlCase{"left_as_is", "/a|b[1]^c:d@e&f", "file:///a|b[1]^c:d@e&f"},
                      UrlCase{"utf8_and_controls", "/caf\xC3\xA9\t\x7F", "file:///caf%C3%A9%09%7F"},
                      UrlCase{"backslashes", "/a\\b\\", "file:///a%5Cb%5C/"},
                      UrlCase{"verbatim_prefix_leaves_relative", "//?/Users/x", ""},
                      UrlCase{"verbatim_prefix", "//?//Users/x", "file:///Users/x"},
                      UrlCase{"url_unchanged", "file:///x y", "file:///x y"},
                      UrlCase{"empty", "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PathToUrl, RelativePathLogsError) {
    support::LogCapture logs;
    EXPECT_EQ(path_to_url("clips/a.mp4"), "");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Debug),
                ElementsAre("path_to_url | path: clips/a.mp4 -> Err(NotAFile(\"clips/a.mp4\"))"));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre("NotAFile(\"clips/a.mp4\")"));
}

TEST(PathToUrl, RoundTripsThroughParse) {
    // These paths have no repeated slashes, "." segments or trailing backslash, since path_to_url
    // changes those: "/a//b" would come back as "/a/b".
    for (const std::string path : {"/a b/c#d/e%f/g?h", "/a|b[1]^{c}`d\\e", "/Vid\xC3\xA9os/\xFF\x01", "/C:/x",
                                   "/~user/-._!$&'()*+,;=:@", "/"}) {
        const std::string url = path_to_url(path);
        ASSERT_FALSE(url.empty()) << path;
        EXPECT_EQ(parse_file_url(url).value_or("<error>"), path) << url;
        // Everything outside printable ASCII must be encoded. The two bounds catch bytes from 0x80
        // up whether char is signed, where they are negative, or unsigned.
        for (char c : url) EXPECT_TRUE(c > ' ' && c < 0x7F) << url;
    }
}

struct KeyCase {
    const char* name;
    std::string location;
    bool folder;
    // Empty if the location has no key.
    std::string want;
};

class ScopedUrlKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ScopedUrlKey, Key) {
    EXPECT_EQ(apple::scoped_url_key(GetParam().location, GetParam().folder), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScopedUrlKey,
    ::testing::Values(KeyCase{"plain_path", "/Users/me/a.mp4", false, ""},
                      KeyCase{"plain_path_folder", "/Users/me/", true, ""},
                      KeyCase{"empty", "", true, ""},
                      KeyCase{"refused_url", "c d://x", true, ""},
                      KeyCase{"canonical", "FILE:///a b/./c%7e", false, "file:///a%20b/c~"},
                      KeyCase{"folder_without_slash", "file:///x/out", true, "file:///x/out/"},
                      KeyCase{"folder_with_slash", "file:///x/out/", true, "file:///x/out/"},
                      KeyCase{"file_keeps_no_slash", "file:///x/out", false, "file:///x/out"}),
    [](const auto& i) { return std::string(i.param.name); });

class Names : public ::testing::Test {
protected:
    // "clip.RDC" is made as a folder on purpose: unlike "folder", it is expected to count as a
    // file name.
    void SetUp() override {
        std::filesystem::create_directories(tmp_.file("folder"));
        std::filesystem::create_directories(tmp_.file("clip.RDC"));
        write_file(tmp_.file("a b.mp4"), "x");
    }
    TempDir tmp_;
    // Unset for every test of the fixture, whatever the environment holds, and restored
    // afterwards.
    ScopedEnv not_sandboxed_{"APP_SANDBOX_CONTAINER_ID", std::nullopt};
};

TEST_F(Names, GetFilename) {
    support::LogCapture logs;
    EXPECT_EQ(get_filename(""), "");
    EXPECT_EQ(get_filename("clip.mp4"), "clip.mp4");
    EXPECT_EQ(get_filename(".."), "..");  // a bare name is itself
    EXPECT_EQ(get_filename("file:///nowhere/clip%20one.mp4"), "clip one.mp4");
    // Nothing exists at this path, so its last part counts as a file name; a trailing slash or
    // "/." is passed over.
    EXPECT_EQ(get_filename("/nowhere/b/"), "b");
    EXPECT_EQ(get_filename("/nowhere/b/."), "b");
    EXPECT_EQ(get_filename("C:\\clips\\a.mp4"), "C:\\clips\\a.mp4");  // no "/": a bare name
    EXPECT_EQ(get_filename("/nowhere/C:\\a.mp4"), "C:\\a.mp4");
    EXPECT_EQ(get_filename("file:///nowhere/%FF.mp4"), "\xEF\xBF\xBD.mp4");
    EXPECT_EQ(get_filename(tmp_.url("a%20b.mp4")), "a b.mp4");
    // The counterpart of "/nowhere/b/": this folder exists, so there is no file name to give.
    EXPECT_EQ(get_filename(tmp_.url("folder")), "");
    EXPECT_EQ(get_filename(tmp_.file("folder")), "");
    EXPECT_EQ(get_filename("/"), "");
    EXPECT_EQ(get_filename(tmp_.url("clip.RDC")), "clip.RDC");
    // Has to come before the two calls below, which do log errors; the empty answers so far are
    // not failures.
    EXPECT_TRUE(logs.texts(kTarget, support::LogLevel::Error).empty());

    EXPECT_EQ(get_filename("/nowhere/b/.."), "");
    EXPECT_EQ(get_filename("file://server/a.mp4"), "");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("NotAFile(\"/nowhere/b/..\")", "NotAFile(\"file://server/a.mp4\")"));
}

TEST_F(Names, GetFolderNotSandboxed) {
    support::LogCapture logs;
    EXPECT_EQ(get_folder(""), "");
    // A location that ends in a slash is returned as it stands, whether or not it exists.
    EXPECT_EQ(get_folder("file:///anything/x/"), "file:///anything/x/");
    EXPECT_EQ(get_folder(tmp_.url("a%20b.mp4")), tmp_.url());
    // An existing folder is its own folder and gains the closing slash; a file gives its parent.
    EXPECT_EQ(get_folder(tmp_.url("folder")), tmp_.url("folder/"));
    // A plain path is answered with a URL too.
    EXPECT_EQ(get_folder(tmp_.file("a b.mp4")), tmp_.url());
    EXPECT_EQ(get_folder("file:///nowhere/x.mp4"), "file:///nowhere/");
    EXPECT_EQ(get_folder("file:///x.mp4"), "file:///");
    EXPECT_EQ(get_folder("/"), "/");
    EXPECT_EQ(get_folder("clip.mp4"), "");  // the parent of a relative name is the empty path
    EXPECT_TRUE(logs.texts(kTarget, support::LogLevel::Error).empty());
    EXPECT_EQ(get_folder("file://server/x.mp4"), "");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre("NotAFile(\"file://server/x.mp4\")"));
}

TEST_F(Names, GetFolderSandboxed) {
    // Sits on top of the fixture's unset variable. It ends first, so the variable is unset again
    // before the fixture restores the outer value.
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");  // set, even empty
    std::filesystem::create_directories(tmp_.file("granted/sub/deep"));
    folder_access_granted(tmp_.url("granted"));
    // The answer is the granted ancestor and not the direct parent "granted/sub/deep/".
    EXPECT_EQ(get_folder(tmp_.url("granted/sub/deep/clip.mp4")), tmp_.url("granted/"));
    EXPECT_EQ(get_folder(tmp_.url("granted/clip.mp4")), tmp_.url("granted/"));
    // Answered as written in the location, found under its canonical key.
    EXPECT_EQ(get_folder(tmp_.url("gr%61nted/clip.mp4")), tmp_.url("gr%61nted/"));
    EXPECT_EQ(get_folder(tmp_.url("other/clip.mp4")), "");
    // The file exists, but in the sandbox a folder without a grant is not given out.
    EXPECT_EQ(get_folder(tmp_.url("a%20b.mp4")), "");
    // A refused URL grants nothing, not even the plain paths its empty key would match.
    folder_access_granted("c d://x");
    // Both the plain path here and the refused URL have the empty key, so a grant stored under it
    // would match this call.
    EXPECT_EQ(get_folder(tmp_.file("granted/clip.mp4")), "");
}

TEST(GetFileUrl, EncodesTheName) {
    EXPECT_EQ(get_file_url("file:///x/", "a b.mp4", false), "file:///x/a%20b.mp4");
    EXPECT_EQ(get_file_url("file:///x", "a b.mp4", false), "file:///x/a%20b.mp4");
    // The name is taken as one part of the path: its slash becomes %2F and its percent sign %25,
    // so it can't lead into another folder. Letters, digits and "-._~" stay.
    EXPECT_EQ(get_file_url("file:///x", "Az09-._~%/\xC3\xA9", true), "file:///x/Az09-._~%25%2F%C3%A9");
    // The name is encoded even behind a plain folder path, so "%05d" becomes "%2505d".
    EXPECT_EQ(get_file_url("/plain/dir", "clip%05d.png", false), "/plain/dir/clip%2505d.png");
    // A closing backslash counts as a separator, so no slash is added.
    EXPECT_EQ(get_file_url("C:\\dir\\", "a", false), "C:\\dir\\a");
    EXPECT_EQ(get_file_url("", "a", false), "");
    support::LogCapture logs;
    get_file_url("file:///x", "a b", false);
    EXPECT_THAT(logs.texts(kTarget),
                ElementsAre("get_file_url | folder_url: file:///x | filename: a b | can_create: false -> "
                            "Ok(\"file:///x/a%20b\")"));
}

struct ProbeCase {
    const char* name;
    std::string file;
    std::uint32_t first_frame;
    std::string want;
};

class ImageSequenceProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ImageSequenceProbe, Name) {
    EXPECT_EQ(detail::image_sequence_probe(GetParam().file, GetParam().first_frame).value_or("<none>"),
              GetParam().want);
}

// A pattern is a percent sign, one to five characters that form a number up to 65535, and "d". The
// frame number is filled up with zeros to that width, also without a leading 0: "%+3d" with 7
// gives "007". It is never cut, so "%2d" with 12345 gives all five digits. Anything else stays in
// the name as it is; in "a%5x%3d.png" the first percent sign keeps the good "%3d" behind it from
// being replaced too.
INSTANTIATE_TEST_SUITE_P(
    Names, ImageSequenceProbe,
    ::testing::Values(ProbeCase{"width_05", "img_%05d.png", 17, "img_00017.png"},
                      ProbeCase{"every_occurrence", "a%03d_%03d.png", 3, "a003_003.png"},
                      ProbeCase{"plus_sign", "img_%+3d.png", 7, "img_007.png"},
                      ProbeCase{"narrower_than_number", "img_%2d.png", 12345, "img_12345.png"},
                      ProbeCase{"width_zero", "img_%00000d.png", 17, "img_17.png"},
                      ProbeCase{"no_width", "img_%d.png", 17, "img_%d.png"},
                      ProbeCase{"lone_sign", "img_%+d.png", 17, "img_%+d.png"},
                      ProbeCase{"minus_sign", "img_%-3d.png", 17, "img_%-3d.png"},
                      ProbeCase{"six_between", "img_%000005d.png", 17, "img_%000005d.png"},
                      ProbeCase{"other_character", "a%5x%3d.png", 1, "a%5x%3d.png"},
                      ProbeCase{"width_above_16_bits", "img_%65536d.png", 1, "img_%65536d.png"},
                      ProbeCase{"no_pattern", "clip.mp4", 1, "clip.mp4"},
                      ProbeCase{"percent_without_d", "100%.mp4", 1, "100%.mp4"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ImageSequenceProbe, NoLongerThanAFileName) {
    // The largest 32-bit number has 10 digits, so 245 zeros go before it to fill 255 characters,
    // the longest name allowed.
    const auto widest = detail::image_sequence_probe("%255d", 4294967295u);
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->size(), 255u);
    EXPECT_TRUE(widest->ends_with("004294967295"));
    // One character over the limit gives no name at all, unlike a malformed pattern, which leaves
    // the name unchanged.
    EXPECT_EQ(detail::image_sequence_probe("%256d", 1), std::nullopt);
    EXPECT_EQ(detail::image_sequence_probe("%65535d", 1), std::nullopt);
    // Many patterns in a long name: refused before anything is built.
    std::string many;
    // Built out, this would take 100000 times 9999 characters, close to a gigabyte, so the length
    // has to be added up first.
    for (int i = 0; i < 100000; ++i) many += "%9999d";
    EXPECT_EQ(detail::image_sequence_probe(many, 1), std::nullopt);
}

class GetNewVideofileUrl : public ::testing::Test {
protected:
    TempDir tmp_;
    // With the variable unset, folders are found without a grant.
    ScopedEnv not_sandboxed_{"APP_SANDBOX_CONTAINER_ID", std::nullopt};
};

TEST_F(GetNewVideofileUrl, FindsMovedImageSequence) {
    // Only frame 17 exists, so the first frame passed in decides whether the sequence is found.
    write_file(tmp_.file("img_00017.png"), "png");
    const std::string project = tmp_.url("project.tarvelon");
    // In a URL the pattern's percent sign is written %25.
    EXPECT_EQ(get_new_videofile_url("file:///moved_away_tv/img_%2505d.png", project, 17), tmp_.url("img_%2505d.png"));
    EXPECT_EQ(get_new_videofile_url("/moved_away_tv/img_%05d.png", project, 17), tmp_.url("img_%2505d.png"));
    // Frame 18 would be "img_00018.png", which isn't there, so the old location comes back
    // unchanged.
    EXPECT_EQ(get_new_videofile_url("file:///moved_away_tv/img_%2505d.png", project, 18),
              "file:///moved_away_tv/img_%2505d.png");
}

TEST_F(GetNewVideofileUrl, FindsMovedVideo) {
    write_file(tmp_.file("clip one.mp4"), "mp4");
    support::LogCapture logs;
    // The name is decoded to "clip one.mp4" for the search and encoded again in the answer.
    EXPECT_EQ(get_new_videofile_url("file:///moved_away_tv/clip%20one.mp4", tmp_.url("p.tarvelon"), 0),
              tmp_.url("clip%20one.mp4"));
    EXPECT_THAT(logs.texts("tarvelon_core"),
                ElementsAre("get_new_videofile_url: file:///moved_away_tv/clip%20one.mp4"));
}

TEST_F(GetNewVideofileUrl, KeepsVideoOtherwise) {
    write_file(tmp_.file("clip.mp4"), "mp4");
    EXPECT_EQ(get_new_videofile_url(tmp_.url("clip.mp4"), tmp_.url("p.tarvelon"), 0), tmp_.url("clip.mp4"));
    // Without a project file there is no folder to search, so the old location is kept even though
    // nothing exists there.
    EXPECT_EQ(get_new_videofile_url("file:///moved_away_tv/clip.mp4", std::nullopt, 0),
              "file:///moved_away_tv/clip.mp4");
    // Not beside the project either: a failed search also keeps the old location and doesn't
    // answer with empty text.
    EXPECT_EQ(get_new_videofile_url("file:///moved_away_tv/other.mp4", tmp_.url("p.tarvelon"), 0),
              "file:///moved_away_tv/other.mp4");
}

}  // namespace
}  // namespace tarvelon_core::filesystem
