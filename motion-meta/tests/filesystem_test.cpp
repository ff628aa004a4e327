/*
 * Checks path splitting, sibling search, folder listing, whole-file reads, the in-memory stream
 * and the hook table of the filesystem module. Path cases come from a parameter table and touch no
 * disk. Disk cases share a fixture that gives each test its own folder and removes it afterwards.
 * The last test works on "mem:" paths held in a store shared by the whole process, so it clears
 * that store before and after use.
 */
#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/tests/mem_hooks.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
using motion_meta::IoErrorKind;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One input path with its three expected parts. The name becomes the suffix of the generated test
// name, so it must be unique in the table and hold only letters, digits and underscores.
struct PathCase {
    const char* name;
    std::string path;
    std::string filename, folder, extension;
};

class DefaultPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(DefaultPaths, SplitOnEitherSeparator) {
    const auto& c = GetParam();
    // The defaults are called directly here and in the next check, so an installed hook table
    // cannot change the result. The extension goes through the public function.
    EXPECT_EQ(fs::defaults::get_filename(c.path), c.filename);
    EXPECT_EQ(fs::defaults::get_folder(c.path), c.folder);
    EXPECT_EQ(fs::get_extension(c.path), c.extension);
}

// The last '/' decides when there is one, and '\\' counts only without it: "/a\\b/c\\d.txt" gives
// folder "/a\\b" and filename "c\\d.txt". A path ending in a separator has an empty filename and
// is its own folder, and a bare name is its own folder too. Extensions come out in lower case and
// from the filename alone, so the dot in "/v.d/clip" counts for nothing.
INSTANTIATE_TEST_SUITE_P(
    Filesystem, DefaultPaths,
    ::testing::Values(PathCase{"posix", "/v/clip.mp4", "clip.mp4", "/v", "mp4"},
                      PathCase{"windows", "C:\\v\\clip.mp4", "clip.mp4", "C:\\v", "mp4"},
                      PathCase{"slash_before_backslash", "/a\\b/c\\d.txt", "c\\d.txt", "/a\\b", "txt"},
                      PathCase{"trailing_slash", "/v/dir/", "", "/v/dir/", ""},
                      PathCase{"trailing_backslash", "C:\\v\\", "", "C:\\v\\", ""},
                      PathCase{"bare_name", "clip.mp4", "clip.mp4", "clip.mp4", "mp4"},
                      PathCase{"upper_case_extension", "/v/CLIP.MP4", "CLIP.MP4", "/v", "mp4"},
                      PathCase{"last_dot_wins", "/v/a.tar.gz", "a.tar.gz", "/v", "gz"},
                      PathCase{"dot_in_folder_only", "/v.d/clip", "clip", "/v.d", ""},
                      PathCase{"ends_with_dot", "/v/clip.", "clip.", "/v", ""},
                      PathCase{"empty", "", "", "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

// A fresh folder under /tmp (a path without dots, which the sibling search relies on).
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/mmfsXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // With an error code, a failed clean-up does not throw out of the fixture.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Creates the missing parent folders, replaces the content of an existing file and returns the
    // full path, which tests compare with search results.
    std::string touch(const std::string& rel, const std::string& content = "") {
        const std::string p = root_ + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        // The temporary stream is destroyed at the end of the statement, so the content is written
        // and the file closed before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string root_;
};

TEST_F(TempFolder, FindsASiblingWithAnotherExtension) {
    const std::string video = touch("v/clip.mp4");
    // Asked before the file exists, to show that a candidate path is returned only when it is
    // really there.
    EXPECT_EQ(fs::find_with_extension(video, "csv"), std::nullopt);
    const std::string csv = touch("v/clip.csv");
    EXPECT_EQ(fs::find_with_extension(video, "csv"), csv);
    // The empty extension means the bare stem.
    EXPECT_EQ(fs::find_with_extension(video, ""), std::nullopt);
    const std::string bare = touch("v/clip");
    EXPECT_EQ(fs::find_with_extension(video, ""), bare);
}

TEST_F(TempFolder, SiblingNamesMatchByteForByte) {
    const std::string video = touch("v/clip.mp4");
    // Stem and extension both differ from the wanted "clip.csv" in case alone.
    touch("v/CLIP.CSV");
    EXPECT_EQ(fs::find_with_extension(video, "csv"), std::nullopt);
}

TEST_F(TempFolder, LastDotOfTheWholePathIsTriedFirst) {
    // The last dot of this path is in the folder name. Cutting there leaves root_ + "/v", so the
    // candidate is root_ + "/v.csv", a file beside the folder and not inside it.
    const std::string input = root_ + "/v.d/clip";
    touch("v.d/clip");
    EXPECT_EQ(fs::find_with_extension(input, "csv"), std::nullopt);
    const std::string odd = touch("v.csv");
    EXPECT_EQ(fs::find_with_extension(input, "csv"), odd);
}

TEST_F(TempFolder, ListsFilesAndFoldersButNotLinks) {
    touch("d/a.txt");
    std::filesystem::create_directories(root_ + "/d/sub");
    std::filesystem::create_symlink(root_ + "/d/a.txt", root_ + "/d/link");
    // 0xFF is not valid UTF-8. The listing replaces it with U+FFFD (EF BF BD) in both the name and
    // the path, so the listed path no longer names the file on disk.
    touch("d/bad\xff");
    const std::string d = root_ + "/d";
    using Entry = fs::FolderEntry;
    EXPECT_THAT(fs::list_folder(d), UnorderedElementsAre(Entry{"a.txt", d + "/a.txt"}, Entry{"sub", d + "/sub"},
                                                         Entry{"bad\xef\xbf\xbd", d + "/bad\xef\xbf\xbd"}));
    // No second '/' after a folder path that ends with one.
    touch("e/x");
    EXPECT_THAT(fs::list_folder(root_ + "/e/"), ElementsAre(Entry{"x", root_ + "/e/x"}));
    // A folder that cannot be found gives an empty list, which a caller cannot tell from an empty
    // folder.
    EXPECT_TRUE(fs::list_folder(root_ + "/missing").empty());
}

TEST_F(TempFolder, OpensAndReadsWholeFiles) {
    // The explicit length is needed because the content starts with a NUL; without it the string
    // would be empty.
    const std::string p = touch("f.bin", std::string("\x00\x01\x02\x03\x04", 5));
    auto opened = fs::open_file(p);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size, 5u);
    std::uint8_t buf[3];
    // Three back from the end of five bytes is offset 2, so the exact read yields 2, 3, 4 and ends
    // at the end of the file.
    ASSERT_TRUE(opened->stream->seek(fs::SeekFrom::End, -3).has_value());
    ASSERT_TRUE(opened->stream->read_exact(buf).has_value());
    EXPECT_THAT(buf, ElementsAre(2, 3, 4));
    EXPECT_EQ(fs::read(p).value(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));

    const auto missing = fs::read(root_ + "/none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    // A NUL would cut the path short in the system call.
    const auto nul = fs::open_file(p + std::string("\0x", 2));
    // The path cut at the NUL would be f.bin itself, which exists, so the refusal has to come
    // before the system call or the open would succeed.
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind, IoErrorKind::InvalidInput);
}

TEST(MemoryStream, ReadsSeeksAndReportsShortReads) {
    fs::MemoryStream s(std::vector<std::uint8_t>{1, 2, 3, 4});
    std::uint8_t two[2];
    ASSERT_TRUE(s.read_exact(two).has_value());
    EXPECT_EQ(*s.stream_position(), 2u);
    // The position goes from 2 back to 1, which leaves three bytes for the four-byte read below. A
    // plain read may return less than asked, and 0 marks the end.
    EXPECT_EQ(*s.seek(fs::SeekFrom::Current, -1), 1u);
    std::uint8_t four[4];
    EXPECT_EQ(*s.read(four), 3u);
    EXPECT_EQ(*s.read(four), 0u);
    EXPECT_EQ(*s.seek(fs::SeekFrom::Start, 3), 3u);
    // Only one byte is left from offset 3, and an exact read of two reports that as an error,
    // unlike a plain read.
    const auto eof = s.read_exact(two);
    ASSERT_FALSE(eof.has_value());
    EXPECT_EQ(eof.error(), motion_meta::IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    // Five back from the end of four bytes would be offset -1. A target before the start is
    // refused, also for INT64_MIN, which has no positive counterpart to negate into.
    EXPECT_FALSE(s.seek(fs::SeekFrom::End, -5).has_value());
    EXPECT_FALSE(s.seek(fs::SeekFrom::Current, INT64_MIN).has_value());
    EXPECT_EQ(*s.seek(fs::SeekFrom::End, 10), 14u);  // past the end is allowed
    EXPECT_EQ(*s.read(four), 0u);
}

TEST(FilesystemFunctionsText, ShowsTheHookAddresses) {
    // An empty function slot is shown as address 0x0.
    EXPECT_EQ(fs::debug_text(fs::FilesystemFunctions{}),
              "FilesystemFunctions { get_filename: 0x0, get_folder: 0x0, list_folder: 0x0, open_file: 0x0 }");
}

// The executable's one hook table: "mem:" paths from its tree, the rest to the defaults,
// so the tests above pass whether they run before or after it is installed.
std::string other_filename(std::string_view) { return "other"; }

TEST(FilesystemHooks, InstalledOnceAndUsedByEveryFunction) {
    auto& mem = motion_meta::test::MemHooks::get();
    mem.clear();
    // The name in the wrong case is added first, so a search that ignored case could pick it
    // instead of the lower-case file.
    mem.add_file("mem:/v/CLIP.CSV", std::vector<std::uint8_t>{1});
    mem.add_file("mem:/v/clip.csv", std::vector<std::uint8_t>{7, 8});

    EXPECT_EQ(fs::find_with_extension("mem:/v/clip.mp4", "csv"), "mem:/v/clip.csv");
    EXPECT_EQ(fs::read("mem:/v/clip.csv").value(), (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(fs::get_extension("mem:/v/clip.MOV"), "mov");
    EXPECT_GE(mem.counts().total(), 5);

    // This must come after the store has been used: with no table installed yet the call would
    // succeed, and other_filename would serve the rest of the process. The error hands the refused
    // table back to the caller.
    const auto again = fs::set_filesystem_functions({other_filename, nullptr, nullptr, nullptr});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "Functions can be set only once");
    EXPECT_EQ(fs::debug_text(again.error().refused),
              fmt::format("FilesystemFunctions {{ get_filename: 0x{:x}, get_folder: 0x0, list_folder: 0x0, "
                          "open_file: 0x0 }}",
                          reinterpret_cast<std::uintptr_t>(&other_filename)));
    EXPECT_EQ(fs::get_filename("/v/clip.mp4"), "clip.mp4");  // the first hooks stay
    mem.clear();
}

}  // namespace
