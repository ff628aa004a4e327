/*
 * Follows the settings from the choice of data folder, through its creation, to parsing and
 * loading settings.json, and then tests the inflating of zlib data, both raw and written as base91
 * text. Tests that touch the disk work inside a TempDir, and those that check messages hold a
 * LogCapture across the call. Bad settings text gives an empty map, whereas bad compressed data
 * gives none or an error text, so an empty result and a failure stay distinct only for the latter.
 */
#include "src/core/settings/settings.h"

#include "support/base91.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvelon_core::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The log target that the captures filter by. It must match the one the settings code logs under,
// or the checks that expect no errors would pass without looking at anything.
constexpr std::string_view kTarget = "tarvelon_core::settings";

// A folder of its own per test (CTest runs test processes in parallel).
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string of our
        // own. If it fails, path_ stays empty.
        std::string tmpl = (fs::temp_directory_path() / "tv_settings_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The overload taking an error_code reports a failed removal through ec instead of
        // throwing, which a destructor must not do.
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_file(const std::string& path, std::string_view bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::uint8_t> zlib9(std::string_view data) {
    // compressBound gives the worst-case length. compress2 then replaces size with the length
    // really written, and the buffer is cut to it; leftover zeros would otherwise follow the
    // stream.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// nullopt stands for a home that is not known, and an empty string for one that is set but blank.
// An empty want means there is no data folder.
struct DirCase {
    const char* name;
    std::optional<std::string_view> home_env;
    std::optional<std::string_view> real_user_home;
    std::optional<std::string_view> effective_user_home;
    std::string want;
};

class DataDirRule : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDirRule, Path) {
    const DirCase& c = GetParam();
    EXPECT_EQ(data_dir_for(c.home_env, c.real_user_home, c.effective_user_home), c.want);
}

// The effective user's home comes first, and a blank one is passed over in favor of HOME. The real
// user's home serves when HOME is unset or blank. Joining must not double the slash: "/Users/me/"
// gives "/Users/me/Library/..." and "/" gives "/Library/...".
INSTANTIATE_TEST_SUITE_P(
    Homes, DataDirRule,
    ::testing::Values(
        // The user database's home wins over a HOME pointing into a container.
        DirCase{"user_database_wins", "/Users/me/Library/Containers/com.x/Data", std::nullopt, "/Users/me",
                "/Users/me/Library/Application Support/Tarvelon"},
        DirCase{"home_unset", std::nullopt, "/Users/me", "/Users/me",
                "/Users/me/Library/Application Support/Tarvelon"},
        DirCase{"home_unset_real_user_only", std::nullopt, "/Users/real", std::nullopt,
                "/Users/real/Library/Application Support/Tarvelon"},
        DirCase{"effective_user_replaces_real", std::nullopt, "/Users/real", "/Users/effective",
                "/Users/effective/Library/Application Support/Tarvelon"},
        DirCase{"home_only", "/Users/me", std::nullopt, std::nullopt, "/Users/me/Library/Application Support/Tarvelon"},
        DirCase{"trailing_slash", "/Users/me/", std::nullopt, std::nullopt,
                "/Users/me/Library/Application Support/Tarvelon"},
        DirCase{"root_home", std::nullopt, std::nullopt, "/", "/Library/Application Support/Tarvelon"},
        DirCase{"no_home", std::nullopt, std::nullopt, std::nullopt, ""},
        // An empty home would put the folder below whatever the working folder is.
        DirCase{"empty_home", "", std::nullopt, std::nullopt, ""},
        DirCase{"empty_home_real_user", "", "/Users/me", std::nullopt, "/Users/me/Library/Application Support/Tarvelon"},
        DirCase{"empty_effective_user", "/Users/me", std::nullopt, "",
                "/Users/me/Library/Application Support/Tarvelon"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CreateDataDir, MakesFolderAndLensProfiles) {
    TempDir tmp;
    // Nothing below the temporary folder exists yet, so every level of this path has to be
    // created, not just the last.
    const std::string dir = tmp.path() + "/home/Library/Application Support/Tarvelon";
    support::LogCapture logs;
    create_data_dir(dir);
    EXPECT_TRUE(fs::is_directory(dir + "/lens_profiles"));
    create_data_dir(dir);  // existing folders are no failure
    EXPECT_TRUE(logs.texts(kTarget, support::LogLevel::Error).empty());
}

TEST(CreateDataDir, LogsLensProfilesFailure) {
    TempDir tmp;
    // A regular file where a parent folder is needed makes creation fail whatever rights the test
    // runs with, even as root.
    write_file(tmp.path() + "/file", "x");
    const std::string dir = tmp.path() + "/file/Tarvelon";
    support::LogCapture logs;
    create_data_dir(dir);
    // ElementsAre allows exactly one error record, so the data folder, which cannot be created
    // either, must not add a second one.
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("Failed to create lens profiles directory at \"" + dir +
                            "/lens_profiles\": Not a directory (os error 20)"));
}

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, support::json::Value>> want;
};

class ParseSettings : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettings, Members) {
    const ParseCase& c = GetParam();
    const SettingsMap got = parse_settings(c.text);
    // Equal sizes and a match for each wanted key together mean the maps are equal, as the wanted
    // keys are distinct. The lookup uses ASSERT because it would be dereferenced at end()
    // otherwise.
    EXPECT_EQ(got.size(), c.want.size());
    for (const auto& [key, value] : c.want) {
        const auto it = got.find(key);
        ASSERT_NE(it, got.end()) << key;
        EXPECT_EQ(it->second, value) << key;
    }
}

// The whole text must be one valid object, with only whitespace around it. Members read before a
// fault are dropped too: "trailing_character" has two good members and still gives none.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSettings,
    ::testing::Values(
        ParseCase{"two_members",
                  " \n{\"lastProject\": \"/Users/me/a.tarvelon\", \"theme\": {\"dark\": true}}\n\t ",
                  {{"lastProject", "/Users/me/a.tarvelon"}, {"theme", support::json::Value::parse(R"({"dark":true})")}}},
        ParseCase{"trailing_character", "{\"lastProject\": \"a\", \"theme\": 1} x", {}},
        ParseCase{"second_object", "{\"a\": 1}{\"b\": 2}", {}},
        ParseCase{"array", "[{\"lastProject\": \"a\"}]", {}},
        ParseCase{"string", "\"lastProject\"", {}},
        ParseCase{"repeated_key_keeps_later", R"({"lastProject": "/a.tarvelon", "lastProject": "/b.tarvelon"})",
                  {{"lastProject", "/b.tarvelon"}}},
        ParseCase{"empty_object", "{}", {}},
        ParseCase{"empty_text", "", {}},
        ParseCase{"syntax_error", "{\"a\": }", {}},
        ParseCase{"not_utf8", "{\"a\": \"\xFF\"}", {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ParseSettings, EveryCutGivesNothing) {
    const std::string text = R"({"lastProject": "/Users/me/a.tarvelon", "n": [1, 2.5, null]})";
    // Shows first that the uncut text is valid; without this the loop could pass on a text that
    // never parses. The longest cut lacks just the closing brace.
    ASSERT_EQ(parse_settings(text).size(), 2u);
    for (std::size_t n = 0; n < text.size(); ++n) EXPECT_TRUE(parse_settings(text.substr(0, n)).empty()) << n;
}

TEST(LoadSettings, ReadsTheDataFoldersFile) {
    TempDir tmp;
    write_file(tmp.path() + "/settings.json", R"({"lastProject": "/Users/me/b.tarvelon", "count": 3})");
    // The capture has to be open before the load, since the path is logged during that call.
    support::LogCapture logs;
    const auto store = load_settings(tmp.path());
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Info),
                ElementsAre("Settings file path: " + tmp.path() + "/settings.json"));
    EXPECT_EQ(store->size(), 2u);
    EXPECT_EQ(store->get("lastProject"), support::json::Value("/Users/me/b.tarvelon"));
    EXPECT_EQ(store->get("count"), support::json::Value(3));
    EXPECT_EQ(store->get("missing"), std::nullopt);
}

TEST(LoadSettings, MissingOrUnreadableIsEmpty) {
    TempDir tmp;
    // This check must run before the folder is created under the same name below.
    EXPECT_EQ(load_settings(tmp.path())->size(), 0u);  // no file
    fs::create_directory(tmp.path() + "/settings.json");
    EXPECT_EQ(load_settings(tmp.path())->size(), 0u);  // a folder in its place
    support::LogCapture logs;
    EXPECT_EQ(load_settings("")->size(), 0u);  // no data folder: nothing is read
    // records() is not filtered by target or level, so this call may log nothing whatsoever.
    EXPECT_TRUE(logs.records().empty());
}

TEST(InflateBase91, RoundTrips) {
    std::string data;
    // Multiplying by 7919 scatters the numbers (0, 919, 838, ...), while the repeated word keeps
    // the data compressible. The largest product, 4999 * 7919, still fits an int.
    for (int i = 0; i < 5000; ++i) data += "frame " + std::to_string(i * 7919 % 1000) + ";";
    const std::string text = support::base91::encode(zlib9(data));
    const auto got = inflate_base91(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes(data));
    // Wrapped and indented by an editor: the same bytes.
    std::string wrapped;
    // Each run of 60 characters gets a newline and four spaces in front. Neither belongs to the
    // base91 alphabet, so the decoder has to skip them.
    for (std::size_t i = 0; i < text.size(); i += 60) wrapped += "\n    " + text.substr(i, 60);
    EXPECT_EQ(inflate_base91(wrapped), got);
    // An empty stream gives no bytes, which is not none.
    EXPECT_EQ(inflate_base91(support::base91::encode(zlib9(""))), std::vector<std::uint8_t>{});
}

TEST(InflateBase91, FaultsGiveNone) {
    EXPECT_EQ(inflate_base91(""), std::nullopt);
    EXPECT_EQ(inflate_base91("    \n"), std::nullopt);  // nothing of the alphabet
    EXPECT_EQ(inflate_base91(support::base91::encode(bytes("not a zlib stream at all"))), std::nullopt);
    const std::vector<std::uint8_t> z = zlib9("some bytes to squeeze, some bytes to squeeze");
    std::vector<std::uint8_t> bad_checksum = z;
    // A zlib stream ends with its Adler-32 checksum, so this flips one checksum bit and leaves the
    // compressed data intact. The data inflates in full and must still be refused.
    bad_checksum.back() ^= 1;
    EXPECT_EQ(inflate_base91(support::base91::encode(bad_checksum)), std::nullopt);
    // Every cut of the text leaves a stream without its end.
    const std::string text = support::base91::encode(z);
    // Starts at 1 because the empty text is checked above.
    for (std::size_t n = 1; n < text.size(); ++n) EXPECT_EQ(inflate_base91(text.substr(0, n)), std::nullopt) << n;
}

// The limit is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999. In the size
// checks, value_or turns a failure into an empty vector, so it shows up as size 0.
TEST(InflateZlib, ReasonsAndLimit) {
    const std::vector<std::uint8_t> z = zlib9(std::string(100000, 'a'));
    EXPECT_EQ(inflate_zlib(z).value_or(std::vector<std::uint8_t>{}).size(), 100000u);
    EXPECT_EQ(inflate_zlib(z, 100000).value_or(std::vector<std::uint8_t>{}).size(), 100000u);
    EXPECT_EQ(inflate_zlib(z, 99999).error(), "the zlib stream inflates to more than 99999 bytes");
    // The missing byte belongs to the checksum, so all the data is present and the stream still
    // counts as unfinished.
    EXPECT_EQ(inflate_zlib(std::span(z).first(z.size() - 1)).error(), "unexpected end of the zlib stream");
    // The first two bytes of a zlib stream, read as a big-endian number, must be divisible by 31.
    // "xy" is 0x7879 = 30841, which leaves 27.
    EXPECT_EQ(inflate_zlib(bytes("xyz not zlib")).error(), "incorrect header check");
    // Bytes after the stream's end are not part of it.
    std::vector<std::uint8_t> trailing = z;
    trailing.push_back(0x42);
    EXPECT_EQ(inflate_zlib(trailing).value_or(std::vector<std::uint8_t>{}).size(), 100000u);
}

}  // namespace
}  // namespace tarvelon_core::settings
