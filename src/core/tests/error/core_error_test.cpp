/*
 * Checks how CoreError and FsError turn into text, how other errors are wrapped into a CoreError,
 * and how cause() finds the wrapped error again. Two tables hold one error per row with its debug
 * text, which names the variant and quotes strings, and its message, which reads as a sentence.
 * The tables are used twice: they feed the parameterised text suites, and the Causes test walks
 * them again to see that rows without an inner error report no cause. A new row must therefore
 * satisfy both uses.
 */
#include "src/core/error/core_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelon_core {
namespace {

using motion_meta::IoError;
using motion_meta::IoErrorKind;

struct TextCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    CoreError error;
    std::string debug;
    std::string message;
};

std::vector<TextCase> core_cases() {
    using E = CoreError;
    // A line of 0 in a JSON error means that there is no position: the message leaves it out,
    // while the debug text still prints line: 0, column: 0. FilesystemError puts the inner error's
    // debug form even into its message, so InvalidFD(-1) appears there and not the sentence that
    // FsError's own message gives. IOError uses the inner text as it stands, or the description of
    // the kind if there is no text.
    return {
        {"no_data", E::NoStabilizationData{1500000}, "NoStabilizationData(1500000)",
         "No stabilization data at 1500000. Make sure you called `ensure_ready_for_processing`"},
        {"no_data_negative", E::NoStabilizationData{-33366}, "NoStabilizationData(-33366)",
         "No stabilization data at -33366. Make sure you called `ensure_ready_for_processing`"},
        {"buffer_too_small", E::BufferTooSmall{}, "BufferTooSmall", "Buffer too small"},
        {"size_too_small", E::SizeTooSmall{}, "SizeTooSmall", "Size too small"},
        {"size_mismatch", E::SizeMismatch{{1920, 1080}, {1280, 720}},
         "SizeMismatch((1920, 1080), (1280, 720))", "Size mismatch ((1920, 1080) != ((1280, 720))"},
        {"size_mismatch_u64_max", E::SizeMismatch{{18446744073709551615u, 0}, {1, 2}},
         "SizeMismatch((18446744073709551615, 0), (1, 2))",
         "Size mismatch ((18446744073709551615, 0) != ((1, 2))"},
        {"invalid_stride", E::InvalidStride{100, 200}, "InvalidStride(100, 200)",
         "Invalid stride: 100 must be greater than width (200)"},
        {"invalid_stride_negative", E::InvalidStride{-4, 2147483647},
         "InvalidStride(-4, 2147483647)", "Invalid stride: -4 must be greater than width (2147483647)"},
        {"input_empty", E::InputBufferEmpty{}, "InputBufferEmpty", "Input buffer is empty"},
        {"output_empty", E::OutputBufferEmpty{}, "OutputBufferEmpty", "Output buffer is empty"},
        {"no_cached_wgpu", E::NoCachedWgpuInstance{"a\"b"}, "NoCachedWgpuInstance(\"a\\\"b\")",
         "Failed to find cached wgpu in process_pixels. Key: a\"b"},
        {"unsupported_format", E::UnsupportedFormat{"clip.xyz"}, "UnsupportedFormat(\"clip.xyz\")",
         "Unsupported file format clip.xyz"},
        {"invalid_data", E::InvalidData{}, "InvalidData", "Invalid data"},
        {"json_at_position", E::JSONError{{"expected value", 3, 7}},
         "JSONError(Error(\"expected value\", line: 3, column: 7))",
         "JSON error expected value at line 3 column 7"},
        {"json_without_position", E::JSONError{{"missing field `x`", 0, 0}},
         "JSONError(Error(\"missing field `x`\", line: 0, column: 0))",
         "JSON error missing field `x`"},
        {"filesystem_fd", E::FilesystemError{FsError::InvalidFD{-1}},
         "FilesystemError(InvalidFD(-1))", "Filesystem error InvalidFD(-1)"},
        // The inner text is quoted and escaped in both forms: a quote, a backslash, a
        // line feed and a combining mark (U+0301).
        {"filesystem_quoted_text", E::FilesystemError{FsError::NotAFile{"a\"b\\c\nd\xCC\x81"}},
         "FilesystemError(NotAFile(\"a\\\"b\\\\c\\nd\\u{301}\"))",
         "Filesystem error NotAFile(\"a\\\"b\\\\c\\nd\\u{301}\")"},
        {"filesystem_non_ascii", E::FilesystemError{FsError::NotAFolder{"/Vidéos/日本"}},
         "FilesystemError(NotAFolder(\"/Vidéos/日本\"))",
         "Filesystem error NotAFolder(\"/Vidéos/日本\")"},
        {"io_kind_only", E::IOError{IoError(IoErrorKind::NotFound)}, "IOError(Kind(NotFound))",
         "IO error entity not found"},
        {"io_with_text", E::IOError{IoError(IoErrorKind::PermissionDenied, "no \"x\"")},
         "IOError(Custom { kind: PermissionDenied, error: \"no \\\"x\\\"\" })",
         "IO error no \"x\""},
        {"unknown", E::Unknown{}, "Unknown", "Unknown error"},
    };
}

class CoreErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoreErrorText, BothForms) {
    const TextCase& c = GetParam();
    // Both checks are EXPECT, so a wrong debug text does not hide the result for the message.
    EXPECT_EQ(debug_text(c.error), c.debug);
    EXPECT_EQ(message(c.error), c.message);
}

INSTANTIATE_TEST_SUITE_P(Errors, CoreErrorText, ::testing::ValuesIn(core_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

struct FsTextCase {
    const char* name;
    FsError error;
    std::string debug;
    std::string message;
};

std::vector<FsTextCase> fs_cases() {
    using F = FsError;
    // InvalidUrl prints its URL and kind as one pair, hence the doubled parentheses in the debug
    // text. The optional length in Utf8Error shows as Some(1) or None. The backslash in
    // InvalidPath is doubled in the debug form alone.
    return {
        {"invalid_url", F::InvalidUrl{"http://[::1", UrlErrorKind::InvalidIpv6Address},
         "InvalidUrl((\"http://[::1\", InvalidIpv6Address))",
         "Invalid url (\"http://[::1\", InvalidIpv6Address)"},
        {"invalid_url_quoted", F::InvalidUrl{"x\ty", UrlErrorKind::RelativeUrlWithoutBase},
         "InvalidUrl((\"x\\ty\", RelativeUrlWithoutBase))",
         "Invalid url (\"x\\ty\", RelativeUrlWithoutBase)"},
        // Alone, a FsError's message form writes its text bare.
        {"not_a_file", F::NotAFile{"a\"b"}, "NotAFile(\"a\\\"b\")", "Not a file url a\"b"},
        {"not_a_folder", F::NotAFolder{"file:///tmp/x"}, "NotAFolder(\"file:///tmp/x\")",
         "Not a folder url file:///tmp/x"},
        {"no_parent", F::NoParent{"/"}, "NoParent(\"/\")", "Path doesn't have a parent /"},
        {"invalid_path", F::InvalidPath{"C:\\x"}, "InvalidPath(\"C:\\\\x\")", "Invalid path C:\\x"},
        {"invalid_fd", F::InvalidFD{-1}, "InvalidFD(-1)", "Invalid file descriptor -1"},
        {"unknown", F::Unknown{}, "Unknown", "Unknown error"},
        {"io", F::IOError{IoError(IoErrorKind::UnexpectedEof)}, "IOError(Kind(UnexpectedEof))",
         "IO error: unexpected end of file"},
        {"utf8_bad_sequence", F::Utf8Error{{5, 1}},
         "Utf8Error(Utf8Error { valid_up_to: 5, error_len: Some(1) })",
         "String error: Utf8Error { valid_up_to: 5, error_len: Some(1) }"},
        {"utf8_truncated", F::Utf8Error{{2, std::nullopt}},
         "Utf8Error(Utf8Error { valid_up_to: 2, error_len: None })",
         "String error: Utf8Error { valid_up_to: 2, error_len: None }"},
    };
}

class FsErrorText : public ::testing::TestWithParam<FsTextCase> {};

TEST_P(FsErrorText, BothForms) {
    const FsTextCase& c = GetParam();
    EXPECT_EQ(debug_text(c.error), c.debug);
    EXPECT_EQ(message(c.error), c.message);
}

INSTANTIATE_TEST_SUITE_P(Errors, FsErrorText, ::testing::ValuesIn(fs_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(UrlErrorKind, EveryKindHasItsOwnName) {
    // Listed in the order of the enumerators' values, because the loop casts its index to
    // UrlErrorKind: entry 0 must be EmptyHost and entry 9 Overflow. Moving or inserting an
    // enumerator needs the same change here, and one added at the end needs a new entry to be
    // covered.
    const std::vector<std::string> expected = {
        "EmptyHost",          "IdnaError",
        "InvalidPort",        "InvalidIpv4Address",
        "InvalidIpv6Address", "InvalidDomainCharacter",
        "RelativeUrlWithoutBase", "RelativeUrlWithCannotBeABaseBase",
        "SetHostOnCannotBeABaseUrl", "Overflow"};
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        EXPECT_EQ(name(static_cast<UrlErrorKind>(i)), expected[static_cast<std::size_t>(i)]);
    }
}

TEST(ErrorText, AppendsToWhatTheSinkHolds) {
    // Text already in the string must survive, and the appenders add no separator, so the two
    // results run together as "InvalidDataUnknown error".
    std::string out = "An error occured: ";
    append_debug(out, CoreError(CoreError::InvalidData{}));
    append_message(out, FsError(FsError::Unknown{}));
    EXPECT_EQ(out, "An error occured: InvalidDataUnknown error");
}

TEST(Conversions, IntoCoreErrorKeepTheInnerError) {
    const FsError fs = FsError::NoParent{"/"};
    const CoreError from_fs = to_core_error(fs);
    // ASSERT stops the test here on null, because the next line dereferences the pointer that
    // get_if returns.
    ASSERT_NE(from_fs.get_if<CoreError::FilesystemError>(), nullptr);
    EXPECT_EQ(from_fs.get_if<CoreError::FilesystemError>()->error, fs);

    const support::json::Error json{"trailing characters", 1, 4};
    const CoreError from_json = to_core_error(json);
    ASSERT_NE(from_json.get_if<CoreError::JSONError>(), nullptr);
    EXPECT_EQ(from_json.get_if<CoreError::JSONError>()->error, json);

    // Built from a system error number, whose text can differ by platform; the expected message
    // below is therefore put together from io.text() and not from a literal.
    const IoError io = IoError::from_errno(2);
    const CoreError from_io = to_core_error(io);
    ASSERT_NE(from_io.get_if<CoreError::IOError>(), nullptr);
    EXPECT_EQ(from_io.get_if<CoreError::IOError>()->error, io);
    EXPECT_EQ(message(from_io), "IO error " + io.text());
}

TEST(Causes, OnlyWrappingVariantsNameTheirInnerError) {
    const CoreError fs = to_core_error(FsError(FsError::InvalidFD{3}));
    // cause() answers with a variant of pointers, not copies, so the errors are kept in named
    // locals for as long as the pointers are used.
    const auto fs_cause = cause(fs);
    // Must hold before the std::get below, which throws if the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<const FsError*>(fs_cause));
    EXPECT_EQ(*std::get<const FsError*>(fs_cause), FsError(FsError::InvalidFD{3}));

    const CoreError json = to_core_error(support::json::Error{"x", 0, 0});
    ASSERT_TRUE(std::holds_alternative<const support::json::Error*>(cause(json)));
    EXPECT_EQ(std::get<const support::json::Error*>(cause(json))->message, "x");

    // A kind alone, without text, still counts as an inner error.
    const CoreError io = to_core_error(IoError(IoErrorKind::Other));
    ASSERT_TRUE(std::holds_alternative<const IoError*>(cause(io)));

    // The same rows as in the text suite; the temporary vector lives until the loop ends.
    for (const TextCase& c : core_cases()) {
        // get_if gives null for a different variant, so wraps is true just for the three variants
        // that hold an inner error. The other rows must answer std::monostate, which stands for no
        // cause.
        const bool wraps = c.error.get_if<CoreError::JSONError>() ||
                           c.error.get_if<CoreError::FilesystemError>() ||
                           c.error.get_if<CoreError::IOError>();
        EXPECT_EQ(!std::holds_alternative<std::monostate>(cause(c.error)), wraps) << c.name;
    }

    // For FsError the wrapping variants are IOError and Utf8Error.
    const FsError fio = FsError::IOError{IoError(IoErrorKind::NotFound)};
    ASSERT_TRUE(std::holds_alternative<const IoError*>(cause(fio)));
    EXPECT_EQ(std::get<const IoError*>(cause(fio))->kind, IoErrorKind::NotFound);
    const FsError futf = FsError::Utf8Error{{4, 2}};
    ASSERT_TRUE(std::holds_alternative<const Utf8DecodeError*>(cause(futf)));
    EXPECT_EQ(std::get<const Utf8DecodeError*>(cause(futf))->valid_up_to, 4u);
    // Rows such as InvalidUrl carry data too, but a URL kind is not reported as an inner error.
    for (const FsTextCase& c : fs_cases()) {
        const bool wraps = c.error.get_if<FsError::IOError>() || c.error.get_if<FsError::Utf8Error>();
        EXPECT_EQ(!std::holds_alternative<std::monostate>(cause(c.error)), wraps) << c.name;
    }
}

}  // namespace
}  // namespace tarvelon_core
