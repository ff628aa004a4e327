/*
 * Writes files into a temporary folder and checks that support::read_text_file returns either the
 * complete text or nullopt, never a part of it. An empty file is a success with an empty string.
 */
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(ReadTextFile, WholeUtf8TextOrNothing) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("text_file_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto write = [&](const char* name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the path is returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    std::string big(200'000, 'a');  // more than one read
    // Puts a two-byte character at the very end.
    big += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"empty", "", std::string()},
        {"text", "{\"a\": \"\xE2\x82\xAC\"}\n", std::string("{\"a\": \"\xE2\x82\xAC\"}\n")},
        {"big", big, big},
        {"not_utf8", std::string("ab\xFF" "cd"), std::nullopt},
        {"cut_sequence", std::string("ab\xE2\x82"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::read_text_file(write(c.name, c.bytes)), c.want);
    }
    EXPECT_EQ(support::read_text_file((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(support::read_text_file(dir.string()), std::nullopt);  // a folder cannot be read
    fs::remove_all(dir);
}

}  // namespace
