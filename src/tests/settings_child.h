#pragma once
// The desktop application's settings are read once per process from the data folder,
// which follows the effective user's home in the user database. A test that needs
// settings of its own runs its body in a fresh process (a death-test child, re-executed
// in the threadsafe style so that no store is inherited) as a user without a database
// entry, whose HOME is a folder holding the given settings file.

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tarvelon_tests {

// A user id with no user-database entry; none when this process cannot become one.
inline std::optional<uid_t> unlisted_uid() {
    if (::geteuid() != 0) return std::nullopt;
    for (uid_t u = 61000; u < 62000; ++u) {
        if (::getpwuid(u) == nullptr) return u;
    }
    return std::nullopt;
}

// Runs `body` under the settings file `settings` (none: no file) and ends the process
// with 0 when it answers no problem, else prints the problem and ends with 1.
[[noreturn]] inline void exit_with_settings(const std::optional<std::string>& settings, uid_t uid,
                                            const std::function<std::string()>& body) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "settings-child-XXXXXX").string();
    const fs::path home = ::mkdtemp(tmpl.data());
    const fs::path data = home / "Library" / "Application Support" / "Tarvelon";
    fs::create_directories(data);
    if (settings) std::ofstream(data / "settings.json") << *settings;
    for (const fs::path& p : {home, home / "Library", home / "Library" / "Application Support", data}) {
        fs::permissions(p, fs::perms::all);
    }
    ::setenv("HOME", home.c_str(), 1);
    if (::seteuid(uid) != 0) {
        std::fprintf(stderr, "seteuid failed\n");
        std::_Exit(2);
    }
    const std::string problem = body();
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    std::fflush(nullptr);
    std::_Exit(problem.empty() ? 0 : 1);
}

}  // namespace tarvelon_tests

// The body runs in the child; its answer is the child's problem text (empty: none).
#define EXPECT_WITH_SETTINGS(settings, body)                                                                \
    do {                                                                                                   \
        const auto uid_ = ::tarvelon_tests::unlisted_uid();                                                \
        if (!uid_) GTEST_SKIP() << "needs to run as root to take a user without a home";                    \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                    \
        EXPECT_EXIT(::tarvelon_tests::exit_with_settings((settings), *uid_, (body)),                       \
                    ::testing::ExitedWithCode(0), "");                                                     \
    } while (0)
