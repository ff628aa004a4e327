// Opening, reading, writing, testing and listing files.

#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/tests/filesystem/fs_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tarvelon_core::filesystem {
namespace {

using motion_meta::IoErrorKind;
using motion_meta::filesystem::SeekFrom;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::bytes_of;
using testing::file_text;
using testing::TempDir;
using testing::write_file;

// Runs the file functions on real files in a temporary folder of each test, with locations given
// as file URLs and, in places, as plain paths. Opening yields a wrapper that holds a descriptor
// and a use of the location in the process-wide access registry, and both end with the wrapper.
// That is why many tests finish by asking the registry for uses left open. Failures are compared
// by their I/O kind or by their whole debug text, and log lines are read under the target below.
constexpr std::string_view kTarget = "tarvelon_core::filesystem";

// Makes an owned copy, unlike bytes_of, which only views its argument. The braces choose the range
// constructor, because iterators don't convert to bytes.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// No use of the location is left open in the process's access registry.
void expect_no_open_use(std::string_view url) {
    // A key without a count passes too, as a call may fail before it registers anything. The
    // message may read *count because it is evaluated only on failure, and then count holds a
    // value.
    const auto count = apple::scoped_url_registry().use_count(apple::scoped_url_key(url, false));
    EXPECT_TRUE(!count || *count == 0) << url << " has " << *count << " uses";
}

// Another kind of error gives no value, which compares unequal to every IoErrorKind, so the
// caller's check fails instead of reading through a null pointer.
std::optional<IoErrorKind> io_kind(const FsError& e) {
    const auto* io = e.get_if<FsError::IOError>();
    return io ? std::optional(io->error.kind) : std::nullopt;
}

// One way of opening "f" and what must come of it. If opens is false the test ends early, and
// readable and after are not looked at.
struct ModeCase {
    const char* name;
    bool writing;
    bool create;
    bool exists;
    bool opens;
    bool readable;
    std::string after;  // the content after "ab" is written through the descriptor
};

class OpenModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OpenModes, Table) {
    const ModeCase& c = GetParam();
    TempDir tmp;
    if (c.exists) write_file(tmp.file("f"), "0123456789");
    {
        // The enclosing block ends the wrapper before the content and the registry are checked.
        auto f = open_file(tmp.url("f"), c.writing, c.create);
        ASSERT_EQ(f.has_value(), c.opens);
        if (!f) {
            EXPECT_EQ(io_kind(f.error()), IoErrorKind::NotFound);
            return;
        }
        // Ten bytes remain only if the file was there and was not truncated:
        // create_existing_truncated gives 0, but read_existing_create_ignored gives 10, because
        // create counts only together with writing.
        EXPECT_EQ(f->size(), c.exists && !(c.writing && c.create) ? 10u : 0u);
        std::uint8_t buf[4];
        EXPECT_EQ(f->read(buf).has_value(), c.readable);
        if (c.readable) {
            // The read has moved the position to 4. Without going back, write_existing would end
            // as "0123ab6789" instead of "ab23456789".
            ASSERT_TRUE(f->seek(SeekFrom::Start, 0));
        }
        // Writes through the raw descriptor to see its access mode; on one opened for reading
        // only, write returns -1.
        const bool wrote = ::write(*f->fd(), "ab", 2) == 2;
        EXPECT_EQ(wrote, c.writing);
    }
    EXPECT_EQ(file_text(tmp.file("f")), c.after);
    expect_no_open_use(tmp.url("f"));
}

// Writing makes a missing file even when create is false. Of the writing rows only write_existing
// can also be read; the others get a descriptor for writing alone.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenModes,
    ::testing::Values(ModeCase{"read_existing", false, false, true, true, true, "0123456789"},
                      ModeCase{"read_existing_create_ignored", false, true, true, true, true, "0123456789"},
                      ModeCase{"read_missing", false, false, false, false, false, ""},
                      ModeCase{"read_missing_not_created", false, true, false, false, false, ""},
                      // Reading and writing: the content past what is written stays.
                      ModeCase{"write_existing", true, false, true, true, true, "ab23456789"},
                      ModeCase{"write_missing_created", true, false, false, true, false, "ab"},
                      ModeCase{"create_existing_truncated", true, true, true, true, false, "ab"},
                      ModeCase{"create_missing", true, true, false, true, false, "ab"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(OpenFile, EmptyLocationFailsAsTheSystemDoes) {
    auto f = open_file("", false, false);
    ASSERT_FALSE(f);
    EXPECT_EQ(debug_text(f.error()),
              "IOError(Custom { kind: NotFound, error: \"No such file or directory (os error 2)\" })");
}

TEST(OpenFile, LogsAndDropsTheWrapper) {
    TempDir tmp;
    write_file(tmp.file("f"), "abc");
    const std::string url = tmp.url("f");
    support::LogCapture logs;
    {
        auto f = open_file(url, false, false);
        ASSERT_TRUE(f);
        // The use count stays at 1 after the move, so the use passes to the new wrapper and is not
        // registered a second time.
        FileWrapper moved = std::move(*f);  // the moved-from wrapper drops nothing
        EXPECT_EQ(apple::scoped_url_registry().use_count(apple::scoped_url_key(url, false)), 1);
    }
    expect_no_open_use(url);
    const auto texts = logs.texts(kTarget, support::LogLevel::Debug);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "open_file | url: " + url + " | writing: false");
    // Two wrapper objects end in the block above, but only the one that holds the file logs a
    // drop.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "FileWrapper::drop " + url), 1);
    EXPECT_EQ(texts.back(), "FileWrapper::drop " + url);
}

TEST(FileWrapper, ReadsAndSeeks) {
    TempDir tmp;
    write_file(tmp.file("f"), "0123456789");
    auto f = open_file(tmp.file("f"), false, false);
    ASSERT_TRUE(f);
    std::array<std::uint8_t, 4> a{};
    std::array<std::uint8_t, 4> b{};
    // Three back from the end of ten bytes is 7, which leaves "789" to read. The fallback 99 turns
    // an error into a plain mismatch.
    EXPECT_EQ(f->seek(SeekFrom::End, -3).value_or(99), 7u);
    const std::span<std::uint8_t> bufs[] = {{}, a, b};
    EXPECT_EQ(f->read_vectored(bufs).value_or(99), 3u);  // into the first non-empty buffer only
    EXPECT_EQ(std::string(a.begin(), a.begin() + 3), "789");
    EXPECT_EQ(b, (std::array<std::uint8_t, 4>{}));
    // At the end of the file a read succeeds with 0 bytes; it is not an error.
    EXPECT_EQ(f->read(a).value_or(99), 0u);
    // The position is 10 after the reads, so stepping back 9 gives 1.
    EXPECT_EQ(f->seek(SeekFrom::Current, -9).value_or(99), 1u);
    EXPECT_EQ(f->seek(SeekFrom::Start, 20).value_or(99), 20u);  // past the end is allowed
    EXPECT_EQ(f->seek(SeekFrom::Start, -1).error().kind, IoErrorKind::InvalidInput);
    // A step back of 100 from position 20 would land at -80; a target below zero is refused,
    // whichever origin it is counted from.
    EXPECT_EQ(f->seek(SeekFrom::Current, -100).error().kind, IoErrorKind::InvalidInput);

    // A descriptor of -1 stands for no file: reading and seeking report errors, and fd() gives no
    // value.
    FileWrapper none("nothing", 0, -1);
    EXPECT_EQ(none.read(a).error().kind, IoErrorKind::Other);
    EXPECT_EQ(none.seek(SeekFrom::Start, 0).error().kind, IoErrorKind::Other);
    EXPECT_EQ(none.fd(), std::nullopt);
}

TEST(Read, WholeFileAsBytesAndText) {
    TempDir tmp;
    std::string content(300000, '\0');
    // The letters repeat every 26 bytes, which divides no power of two, so a lost or doubled block
    // of such a size would shift the text and be noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    write_file(tmp.file("big"), content);
    EXPECT_EQ(read(tmp.url("big")).value_or(std::vector<std::uint8_t>{}), bytes(content));
    EXPECT_EQ(read_to_string(tmp.file("big")).value_or(""), content);
    write_file(tmp.file("empty"), "");
    // The fallback is "x" and not empty, or a failed read would look like an empty file.
    EXPECT_EQ(read(tmp.url("empty")).value_or(bytes("x")), bytes(""));
    expect_no_open_use(tmp.url("big"));
}

TEST(Read, MissingFileLeavesNoOpenUse) {
    TempDir tmp;
    support::LogCapture logs;
    auto got = read(tmp.url("missing"));
    ASSERT_FALSE(got);
    EXPECT_EQ(io_kind(got.error()), IoErrorKind::NotFound);
    expect_no_open_use(tmp.url("missing"));
    EXPECT_EQ(logs.texts(kTarget, support::LogLevel::Debug).front(), "read | url: " + tmp.url("missing"));
    // A folder opens but does not read.
    auto folder = read(tmp.url());
    // The system lets a folder be opened for reading and fails only at the read, so the use is
    // already open when the error comes. Only an I/O error is required, not a certain kind.
    ASSERT_FALSE(folder);
    EXPECT_TRUE(io_kind(folder.error()).has_value());
    expect_no_open_use(tmp.url());
}

TEST(ReadToString, RefusesNonUtf8) {
    TempDir tmp;
    // The literal is split because "cd" would otherwise be read as more digits of the hex escape.
    write_file(tmp.file("bad"), "ab\xFF" "cd");
    write_file(tmp.file("cut"), "ab\xE2\x82");
    auto bad = read_to_string(tmp.url("bad"));
    ASSERT_FALSE(bad);
    // Two bytes are valid, then one byte can't belong to any character.
    EXPECT_EQ(bad.error(), FsError(FsError::Utf8Error{{2, 1}}));
    auto cut = read_to_string(tmp.url("cut"));
    ASSERT_FALSE(cut);
    // No length is given here: E2 82 begins a three-byte character and the text ends before its
    // last byte, so the bytes are incomplete rather than wrong.
    EXPECT_EQ(cut.error(), FsError(FsError::Utf8Error{{2, std::nullopt}}));
}

TEST(Write, CreatesOrTruncates) {
    TempDir tmp;
    ASSERT_TRUE(write(tmp.url("new%20file"), bytes_of("hello")));
    EXPECT_EQ(file_text(tmp.file("new file")), "hello");
    // Shorter than the content before it; without truncation "xello" would remain.
    ASSERT_TRUE(write(tmp.url("new%20file"), bytes_of("x")));
    EXPECT_EQ(file_text(tmp.file("new file")), "x");
    // Writing no bytes still creates the file.
    ASSERT_TRUE(write(tmp.url("empty"), {}));
    EXPECT_TRUE(std::filesystem::exists(tmp.file("empty")));
    // Missing parent folders are not created.
    auto failed = write(tmp.url("no/such/folder"), bytes_of("x"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(io_kind(failed.error()), IoErrorKind::NotFound);
    expect_no_open_use(tmp.url("new%20file"));
    expect_no_open_use(tmp.url("no/such/folder"));
}

TEST(Exists, AnyKindOfEntryFollowingLinks) {
    TempDir tmp;
    write_file(tmp.file("f"), "x");
    std::filesystem::create_directory(tmp.file("d"));
    std::filesystem::create_symlink(tmp.file("f"), tmp.file("link"));
    std::filesystem::create_symlink(tmp.file("gone"), tmp.file("dangling"));
    EXPECT_TRUE(exists(tmp.url("f")));
    EXPECT_TRUE(exists(tmp.file("f")));
    EXPECT_TRUE(exists(tmp.url("d")));
    EXPECT_TRUE(exists(tmp.url("link")));
    EXPECT_FALSE(exists(tmp.url("dangling")));
    EXPECT_FALSE(exists(tmp.url("missing")));
    EXPECT_TRUE(exists_in_folder(tmp.url(), "f"));
    // The same folder with its closing slash cut off, so the separator has to be put in when it is
    // missing.
    EXPECT_TRUE(exists_in_folder(tmp.url().substr(0, tmp.url().size() - 1), "f"));
    // An empty name doesn't fall back to the folder itself, though that exists.
    EXPECT_FALSE(exists_in_folder(tmp.url(), ""));
    EXPECT_FALSE(exists_in_folder("", "f"));
    EXPECT_TRUE(can_open_file(tmp.url("f")));
    EXPECT_FALSE(can_open_file(tmp.url("missing")));
    expect_no_open_use(tmp.url("f"));
}

TEST(Exists, EmptyAndBadLocations) {
    support::LogCapture logs;
    EXPECT_FALSE(exists(""));
    // The empty text reaches neither the registry nor the platform.
    EXPECT_TRUE(logs.texts("tarvelon_core::filesystem::apple").empty());
    // A host other than localhost makes the URL no file. The caller sees false in both cases, but
    // only this one logs an error.
    EXPECT_FALSE(exists("file://server/x"));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Debug),
                ElementsAre("exists | url:  -> Ok(false)",
                            "exists | url: file://server/x -> Err(NotAFile(\"file://server/x\"))"));
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre("NotAFile(\"file://server/x\")"));
}

TEST(ListFolder, FilesAndFoldersOnly) {
    TempDir tmp;
    write_file(tmp.file("a b.txt"), "x");
    std::filesystem::create_directory(tmp.file("sub"));
    std::filesystem::create_symlink(tmp.file("a b.txt"), tmp.file("link"));
    // The link is left out although it points to a listed file, so entries are judged without
    // following links. Names are plain and URLs encoded; the order is not fixed, as the system
    // gives entries in any order.
    EXPECT_THAT(list_folder(tmp.url()),
                UnorderedElementsAre(Pair("a b.txt", tmp.url("a%20b.txt")), Pair("sub", tmp.url("sub"))));
    EXPECT_THAT(list_folder(tmp.path()),
                UnorderedElementsAre(Pair("a b.txt", tmp.url("a%20b.txt")), Pair("sub", tmp.url("sub"))));
    EXPECT_TRUE(list_folder(tmp.url("missing")).empty());
    EXPECT_TRUE(list_folder(tmp.url("a%20b.txt")).empty());
    EXPECT_TRUE(list_folder("").empty());

    // A folder with a single entry, so the logged list doesn't depend on the order of entries.
    TempDir one;
    write_file(one.file("x"), "");
    support::LogCapture logs;
    list_folder(one.url());
    EXPECT_EQ(logs.texts(kTarget, support::LogLevel::Debug).back(),
              "list_folder | folder_url: " + one.url() + " -> Ok([(\"x\", \"" + one.url("x") + "\")])");
}

TEST(OpenFileHook, StreamOverTheWrapper) {
    TempDir tmp;
    write_file(tmp.file("f"), "hook bytes");
    auto opened = open_file_hook(tmp.url("f"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size, 10u);
    std::array<std::uint8_t, 10> buf{};
    ASSERT_TRUE(opened->stream->read_exact(buf));
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "hook bytes");
    // The stream owns the wrapper, so the use ends here and not before.
    opened->stream.reset();
    expect_no_open_use(tmp.url("f"));

    support::LogCapture logs;
    auto missing = open_file_hook(tmp.url("missing"));
    ASSERT_FALSE(missing);
    const std::string why = "IOError(Custom { kind: NotFound, error: \"No such file or directory (os error 2)\" })";
    // The hook reports every failure of this kind as Other; NotFound survives only inside the
    // text.
    EXPECT_EQ(missing.error(), motion_meta::IoError(IoErrorKind::Other, why));
    EXPECT_THAT(logs.texts("tarvelon_core::util", support::LogLevel::Error), ElementsAre("Failed to open file: " + why));
}

}  // namespace
}  // namespace tarvelon_core::filesystem
