/*
 * Checks how an input is matched to a format and read: first the small helpers, then the detection
 * chain over fake rows, then the built-in rows over tiny byte strings. The fake rows keep the real
 * gates but recognise plain text such as match:4; and log their calls in two globals. The Chain
 * fixture clears those logs before a test and pushes one input at a time through the chain.
 * Sidecar extends Chain with a temporary folder, so companion logs are found on disk while the
 * video itself stays in memory.
 */
#include "motion-meta/src/detect.h"

#include "motion-meta/tests/writers/mp4_writer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using motion_meta::CancelFlag;
using motion_meta::DetectArgs;
using motion_meta::FormatKind;
using motion_meta::FormatRow;
using motion_meta::InputOptions;
using motion_meta::IoError;
using motion_meta::IoErrorKind;
using motion_meta::MotionInput;
using motion_meta::ReadArgs;
using motion_meta::SampleInfo;
using motion_meta::SourceFormat;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(ProbeBlockLength, EachBoundBelongsToTheSmallerBlock) {
    // Pairs of file size and expected probe length. Each limit is tested at the limit and one byte
    // above it: 5 GiB still gives 4 MiB, 5 GiB + 1 gives 10 MiB.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 4 * kMiB},           {5 * kGiB, 4 * kMiB},          {5 * kGiB + 1, 10 * kMiB},
        {30 * kGiB, 10 * kMiB},  {30 * kGiB + 1, 30 * kMiB},    {60 * kGiB, 30 * kMiB},
        {60 * kGiB + 1, 100 * kMiB}, {100 * kGiB, 100 * kMiB},  {100 * kGiB + 1, 500 * kMiB},
    };
    for (auto [size, n] : cases) EXPECT_EQ(motion_meta::probe_block_length(size), n) << size;
}

struct ExtCase {
    // Becomes the suffix of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string path;
    // nullopt means the name has no extension; an empty string means it has one of length zero, as
    // in clip. with its final dot. The chain treats the two differently.
    std::optional<std::string> want;
};

class InputExtension : public ::testing::TestWithParam<ExtCase> {};

TEST_P(InputExtension, FromTheFileName) { EXPECT_EQ(motion_meta::input_extension(GetParam().path), GetParam().want); }

// The result is lower case and starts after the last dot. A dot that opens the name does not
// count, so .mp4 has no extension, while ..mp4 has one after its second dot. Trailing slashes and
// /. parts are dropped first, but a final .. names no file and gives nullopt. The byte FF is not
// UTF-8 and comes back as the three bytes of U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Detect, InputExtension,
    ::testing::Values(ExtCase{"plain", "/v/clip.mp4", "mp4"}, ExtCase{"upper_case", "/v/CLIP.MP4", "mp4"},
                      ExtCase{"last_dot", "/v/a.tar.GZ", "gz"}, ExtCase{"no_dot", "/v/clip", std::nullopt},
                      ExtCase{"leading_dot_only", "/v/.mp4", std::nullopt}, ExtCase{"two_leading_dots", "/v/..mp4", "mp4"},
                      ExtCase{"ends_in_dot", "/v/clip.", ""}, ExtCase{"trailing_separators", "/v/clip.mov//", "mov"},
                      ExtCase{"dot_components", "/v/clip.bin/./.", "bin"}, ExtCase{"repeated_separators", "v//clip.csv", "csv"},
                      ExtCase{"dot_folder_only", "/v.d/clip", std::nullopt}, ExtCase{"empty", "", std::nullopt},
                      ExtCase{"root", "/", std::nullopt}, ExtCase{"current", ".", std::nullopt},
                      ExtCase{"current_slash", "./", std::nullopt}, ExtCase{"parent", "/v/clip.mp4/..", std::nullopt},
                      ExtCase{"backslash_is_a_byte", "C:\\v\\clip.MP4", "mp4"},
                      ExtCase{"not_utf8", "/v/clip.m\xff", "m\xEF\xBF\xBD"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FormatRows, TwentyInFormatKindOrderWithTheirGates) {
    const auto rows = motion_meta::format_rows();
    ASSERT_EQ(rows.size(), motion_meta::kSourceFormats);
    // A row's index must equal its enum value; the fakes below cast the index straight to a
    // FormatKind.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i);
    EXPECT_THAT(rows[0].gate, ElementsAre("mp4", "mov", "360", "gpmf"));
    EXPECT_THAT(rows[4].gate, ElementsAre("mp4", "mov", "mkv", "tcsv", "csv", "txt", "bin"));
    // An empty gate lets the row run whatever the extension, which is why these two rows are still
    // tried for a name ending in a dot.
    EXPECT_TRUE(rows[8].gate.empty());
    EXPECT_TRUE(rows[10].gate.empty());
    namespace el = motion_meta::extension_list;
    // The matchers compare order as well as content, so mp4_mov and mov_mp4 are distinct lists
    // here.
    EXPECT_THAT(el::txt_bin(), ElementsAre("txt", "bin"));
    EXPECT_THAT(el::bin_log(), ElementsAre("bin", "log"));
    EXPECT_THAT(el::mp4_mov(), ElementsAre("mp4", "mov"));
    EXPECT_THAT(el::bin(), ElementsAre("bin"));
    EXPECT_THAT(el::yml_yaml(), ElementsAre("yml", "yaml"));
    EXPECT_THAT(el::mov_mp4(), ElementsAre("mov", "mp4"));
    // Row positions with the shared list each one must carry. Moving a row in the table means
    // moving its position here too.
    const std::pair<std::size_t, std::span<const std::string_view>> gated[] = {
        {9, el::txt_bin()},  {11, el::bin_log()}, {12, el::mp4_mov()},  {13, el::bin()},      {14, el::mp4_mov()},
        {15, el::mp4_mov()}, {16, el::bin()},     {17, el::yml_yaml()}, {18, el::bin()},      {19, el::mov_mp4()}};
    for (auto [position, list] : gated) EXPECT_THAT(rows[position].gate, ElementsAreArray(list)) << position;
}

// ---- the chain over fake rows

struct ReadCall {
    FormatKind kind;
    // Stream position on entry, taken before the fake consumes anything.
    std::uint64_t position;
    std::uint64_t size;
    // The whole source as the reading saw it, which tells a sidecar's bytes from the video's.
    mt::Bytes content;
    InputOptions options;
    // Kept so that a test can compare the pointer inside with the caller's own.
    CancelFlag cancel;
};

// Rows in the order their detection was called, misses included. The row functions are free
// templates with no object to write to, so the logs have to be global.
std::vector<FormatKind> g_detected;
std::vector<ReadCall> g_reads;

// Views the bytes without copying, so the buffer must outlive the result.
std::string_view text(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A fake family matches a probe holding "match:<its index>;" or "fail:<its index>;"; its
// reading fails for the second.
template <std::size_t I>
std::optional<SourceFormat> fake_detect(const DetectArgs& a) {
    // Logged before the test of the probe, so rows that do not match are seen too.
    g_detected.push_back(static_cast<FormatKind>(I));
    const std::string_view p = text(a.probe);
    // The semicolon closes the index: without it row 1 would also accept match:10;.
    if (p.find(fmt::format("match:{};", I)) == std::string_view::npos &&
        p.find(fmt::format("fail:{};", I)) == std::string_view::npos) {
        return std::nullopt;
    }
    return SourceFormat(std::in_place_index<I>);
}

template <std::size_t I>
support::Expected<std::vector<SampleInfo>, IoError> fake_read(SourceFormat& record, ReadArgs a) {
    // Braced initialisers run left to right and this statement comes before read_exact, so the
    // position is the one the chain handed over.
    ReadCall call{static_cast<FormatKind>(I), a.stream.stream_position().value(), a.size, {}, a.options, a.cancel};
    call.content.resize(static_cast<std::size_t>(a.size));
    (void)a.stream.read_exact(call.content);
    // Logged before the outcome is chosen, so a failing read leaves an entry as well.
    g_reads.push_back(call);
    if (text(call.content).find("fail:") != std::string_view::npos) return support::unexpected(IoError(IoErrorKind::Other, "bad"));
    // Changes the lent record so that a test can see whether the chain stores this very object.
    // With a plain if, the member access would have to compile for every alternative.
    if constexpr (I == static_cast<std::size_t>(FormatKind::Blackmagic)) std::get<I>(record).model = "filled";
    // Success with no samples, as distinct from the failure above; other content yields two
    // default samples.
    if (text(call.content).find("empty") != std::string_view::npos) return std::vector<SampleInfo>{};
    return std::vector<SampleInfo>(2);
}

// Expands to one row per index, each with its own instance of the two fakes, in table order.
template <std::size_t... I>
std::array<FormatRow, sizeof...(I)> make_fake_rows(std::index_sequence<I...>) {
    // Only the gates come from the real table, so the extension tests exercise the gates in use.
    const auto real = motion_meta::format_rows();
    return {FormatRow{static_cast<FormatKind>(I), real[I].gate, fake_detect<I>, fake_read<I>}...};
}

const std::array<FormatRow, motion_meta::kSourceFormats> kFakeRows =
    make_fake_rows(std::make_index_sequence<motion_meta::kSourceFormats>{});

struct Chain : ::testing::Test {
    void SetUp() override {
        g_detected.clear();
        g_reads.clear();
    }
    // Runs one input through the fake rows from a fresh stream whose stated size is the length of
    // the content. It does not clear the logs, so a second call in the same test appends to them.
    support::Expected<MotionInput, IoError> run(std::string_view content, std::string_view path, InputOptions options = {},
                                                CancelFlag cancel = motion_meta::make_cancel_flag()) {
        fs::MemoryStream s(mt::bytes_of(content));
        return motion_meta::detect_and_parse_with(kFakeRows, s, content.size(), path, {}, std::move(cancel),
                                                  std::move(options));
    }
    // The expected detection log when no gate holds a row back and nothing matches.
    static std::vector<FormatKind> all_rows() {
        std::vector<FormatKind> out;
        for (std::size_t i = 0; i < motion_meta::kSourceFormats; ++i) out.push_back(static_cast<FormatKind>(i));
        return out;
    }
};

TEST_F(Chain, TheExtensionOpensTheGates) {
    // With no extension at all the gates are not applied, so each row gets its turn.
    EXPECT_EQ(run("nothing", "/v/clip").error().text(), "Unsupported file format");
    EXPECT_EQ(g_detected, all_rows());

    // Here the extension is present but empty. It is in no list, so just the rows without a gate
    // remain.
    g_detected.clear();
    EXPECT_FALSE(run("nothing", "/v/clip.").has_value());
    EXPECT_THAT(g_detected, ElementsAre(FormatKind::Runcam, FormatKind::MobileApp));

    g_detected.clear();
    EXPECT_FALSE(run("nothing", "/v/CLIP.MP4").has_value());
    // Saved to show that CLIP.MP4 opens the same gates in the same order as clip.mp4.
    const std::vector<FormatKind> upper = g_detected;
    g_detected.clear();
    EXPECT_FALSE(run("nothing", "/v/clip.mp4").has_value());
    EXPECT_EQ(g_detected, upper);
    EXPECT_THAT(g_detected, ElementsAre(FormatKind::GoPro, FormatKind::Sony, FormatKind::DJI, FormatKind::Insta360,
                                        FormatKind::Tcsv, FormatKind::RED, FormatKind::Runcam, FormatKind::MobileApp,
                                        FormatKind::Vuze, FormatKind::QooCamEgo, FormatKind::Camm, FormatKind::Freefly));
}

TEST_F(Chain, TheFirstMatchIsReadWithTheStreamAtItsStart) {
    InputOptions options;
    options.first_sample_only = true;
    auto cancel = motion_meta::make_cancel_flag();
    // The probe satisfies rows 0 and 1 and names row 1 first. Row order decides, not the order in
    // the text, so GoPro wins and row 1 is never asked.
    auto r = run("xx match:1; match:0; xx", "/v/clip.mp4", options, cancel);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::GoPro);
    ASSERT_TRUE(r->samples.has_value());
    EXPECT_EQ(r->samples->size(), 2u);
    EXPECT_THAT(g_detected, ElementsAre(FormatKind::GoPro));
    ASSERT_EQ(g_reads.size(), 1u);
    // Detection has already taken a probe from this stream, so position 0 shows that it was
    // rewound. The size is the full 23 characters of the content.
    EXPECT_EQ(g_reads[0].position, 0u);
    EXPECT_EQ(g_reads[0].size, 23u);
    EXPECT_TRUE(g_reads[0].options.first_sample_only);
    // The same flag object must reach the reading, or a cancellation by the caller would go
    // unnoticed there.
    EXPECT_EQ(g_reads[0].cancel.get(), cancel.get());
}

TEST_F(Chain, AFailedReadingKeepsTheFormatWithoutSamples) {
    // Row 4 recognises the probe, then its reading returns an error. The chain still succeeds with
    // the kind and leaves samples unset, so callers must check samples separately.
    auto r = run("fail:4;", "/v/log.csv");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::Tcsv);
    EXPECT_FALSE(r->samples.has_value());
    // A lent record is stored as the reading left it; an empty list stays a list.
    auto braw = run("match:6; empty", "/v/clip.braw");
    ASSERT_TRUE(braw.has_value());
    // The value was set through the reference given to the reading, so it would be missing if the
    // chain stored a fresh record.
    EXPECT_EQ(std::get<motion_meta::blackmagic::BrawReader>(braw->format).model, "filled");
    ASSERT_TRUE(braw->samples.has_value());
    EXPECT_TRUE(braw->samples->empty());
}

// ---- the built-in rows

struct RealCase {
    const char* name;
    mt::Bytes bytes;
    std::string path;
    // nullopt where the chain must answer with the unsupported format error.
    std::optional<FormatKind> want;
};

// Filler followed by the 32-character marker at the very end. The size must be at least 32, or the
// unsigned subtraction wraps; 33 gives a single x before the marker.
mt::Bytes marker_file(std::size_t size) {
    return mt::bytes_of(std::string(size - 32, 'x') + "8db42d694ccc418790edff439fe026bf");
}

class BuiltInRows : public ::testing::TestWithParam<RealCase> {};

TEST_P(BuiltInRows, RunTheMarkerAndMagicTests) {
    const auto& c = GetParam();
    fs::MemoryStream s(c.bytes);
    auto r = motion_meta::detect_and_parse(s, c.bytes.size(), c.path, {}, motion_meta::make_cancel_flag(), {});
    if (!c.want) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), IoError(IoErrorKind::Other, "Unsupported file format"));
        return;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), *c.want);
    EXPECT_FALSE(r->samples.has_value());  // one byte beside the mark: the reading fails
    EXPECT_EQ(r->camera_model(), nullptr);
}

// Pairs of inputs one byte apart: the 32-byte marker or the 7-byte magic alone is refused, and one
// byte more is accepted. The rest vary only the path, to show that a closed gate refuses matching
// bytes and a missing extension opens it.
INSTANTIATE_TEST_SUITE_P(
    Detect, BuiltInRows,
    ::testing::Values(RealCase{"marker_alone", marker_file(32), "/v/a.insv", std::nullopt},
                      RealCase{"marker_after_a_byte", marker_file(33), "/v/a.insv", FormatKind::Insta360},
                      RealCase{"marker_in_a_csv", marker_file(33), "/v/a.csv", std::nullopt},
                      RealCase{"magic_alone", mt::bytes_of("EspLog0"), "/v/a.bin", std::nullopt},
                      RealCase{"magic_and_a_byte", mt::bytes_of("EspLog0x"), "/v/a.bin", FormatKind::EspLog},
                      RealCase{"magic_without_extension", mt::bytes_of("EspLog0x"), "/v/a", FormatKind::EspLog},
                      RealCase{"magic_in_a_txt", mt::bytes_of("EspLog0x"), "/v/a.txt", std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// Holds 100 bytes that cannot be read.
class Broken final : public fs::ReadSeek {
public:
    // Fails on any call, so the error seen by the caller must come from the first attempt to read.
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t>) override {
        return support::unexpected(IoError(IoErrorKind::PermissionDenied, "no"));
    }
    support::Expected<std::uint64_t, IoError> seek(fs::SeekFrom w, std::int64_t o) override {
        // An end-relative seek counts from 100 and others from 0, so asking for the length
        // succeeds and only reading fails.
        return static_cast<std::uint64_t>((w == fs::SeekFrom::End ? 100 : 0) + o);
    }
};

TEST(DetectAndParse, TheProbesErrorsComeFirst) {
    // One path that could have a sidecar and one with no name at all; the error must be the same
    // for both.
    for (const char* path : {"/v/clip.mp4", ""}) {
        Broken b;
        // The stream's own error comes back unchanged and is not turned into the unsupported
        // format message.
        EXPECT_EQ(motion_meta::detect_and_parse(b, 100, path, {}, motion_meta::make_cancel_flag(), {}).error(),
                  IoError(IoErrorKind::PermissionDenied, "no"));
        fs::MemoryStream empty(mt::Bytes{});
        EXPECT_EQ(motion_meta::detect_and_parse(empty, 0, path, {}, motion_meta::make_cancel_flag(), {}).error(),
                  IoError(IoErrorKind::Other, "File is empty or there was an error trying to load it."));
    }
}

// ---- sidecar logs, in a folder of their own through the built-in file access

class Sidecar : public Chain {
protected:
    void SetUp() override {
        // This override hides the base version, so the logs are cleared only if it is called here.
        Chain::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/mmdetXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // Takes the overload that reports through ec, so a failed removal does not throw out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string file(const std::string& name, std::string_view content) {
        const std::string p = root_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned. An existing file is replaced.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // A socket: it exists, but opening it fails.
    void socket_file(const std::string& name) {
        const std::string p = root_ + "/" + name;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Strictly less, to leave room for the terminating zero that the zeroed struct provides.
        ASSERT_LT(p.size(), sizeof(addr.sun_path));
        std::copy(p.begin(), p.end(), addr.sun_path);
        // Binding creates the name in the folder, and it stays there after the descriptor is
        // closed.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    support::Expected<MotionInput, IoError> video(const std::string& name, InputOptions options = {}) {
        // The content matches no fake row and the video is never written to disk, so a successful
        // result can only come from a sidecar.
        return run("unknown video", root_ + "/" + name, std::move(options));
    }
    std::string root_;
};

TEST_F(Sidecar, TheFirstExtensionFoundIsRead) {
    file("clip.tcsv", "match:4;");
    file("clip.csv", "match:5;");
    // Both logs would be recognised, so the kind shows which was opened: tcsv goes before csv.
    auto r = video("clip.mp4");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::Tcsv);
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_EQ(g_reads[0].content, mt::bytes_of("match:4;"));
    // The sidecar's own length, not the 13 bytes of the video.
    EXPECT_EQ(g_reads[0].size, 8u);

    std::filesystem::remove(root_ + "/clip.tcsv");
    // This file and clip.csv would both give BlackBox, so the extra text is what proves that bbl
    // goes before csv.
    file("clip.bbl", "match:5; bbl");
    g_reads.clear();
    auto b = video("clip.mp4");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->kind(), FormatKind::BlackBox);
    EXPECT_EQ(g_reads.at(0).content, mt::bytes_of("match:5; bbl"));
}

TEST_F(Sidecar, AnUnrecognisedSidecarEndsTheSearch) {
    file("clip.tcsv", "nothing here");
    file("clip.csv", "match:5;");
    // The tcsv opens but matches no row, and the search stops there although the csv beside it
    // would have matched.
    EXPECT_EQ(video("clip.mov").error(), IoError(IoErrorKind::Other, "Unsupported file format"));
    EXPECT_TRUE(g_reads.empty());
    // An empty one ends it with its own error.
    file("clip.tcsv", "");
    EXPECT_EQ(video("clip.mov").error().text(), "File is empty or there was an error trying to load it.");
}

TEST_F(Sidecar, OneThatCannotBeOpenedIsPassedOver) {
    // Contrast with the test above: failing to open moves on to the next name, while opening
    // without a match ends the search.
    socket_file("clip.tcsv");
    file("clip.bbl", "match:5;");
    auto r = video("clip.mkv");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::BlackBox);
}

TEST_F(Sidecar, OnlyBesideAVideoAndWhenOtherFilesMayBeOpened) {
    file("clip.tcsv", "match:4;");
    InputOptions options;
    options.no_other_files = true;
    // Three ways to get no sidecar: the option forbids it, mxf is not an extension that looks for
    // one, and a name without extension does not either. The log would match if opened, so the
    // empty read log proves that it was not.
    EXPECT_EQ(video("clip.mp4", options).error().text(), "Unsupported file format");
    EXPECT_EQ(video("clip.mxf").error().text(), "Unsupported file format");
    EXPECT_EQ(video("clip").error().text(), "Unsupported file format");
    EXPECT_TRUE(g_reads.empty());
}

TEST_F(Sidecar, UpperCaseNamesComeLast) {
    // The only file in the folder, so on a case-sensitive file system a match shows that
    // upper-case names are looked up too.
    file("clip.CSV", "match:5;");
    auto r = video("clip.mov");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), FormatKind::BlackBox);
}

TEST_F(Sidecar, IsReadWithTheDefaultOptions) {
    file("clip.tcsv", "match:4;");
    InputOptions options;
    options.first_sample_only = true;
    options.engine_read = true;
    // Three settings moved away from their defaults. They apply to the video, and none may leak
    // into the reading of the sidecar.
    options.allowed_tags.insert(motion_meta::TagFilter::whole_group(motion_meta::GroupId::Gyroscope));
    auto r = video("clip.mp4", options);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_FALSE(g_reads[0].options.first_sample_only);
    EXPECT_FALSE(g_reads[0].options.engine_read);
    EXPECT_TRUE(g_reads[0].options.allowed_tags.empty());
}

}  // namespace
