/*
 * Checks how a project path becomes osascript arguments, how the script is launched, and how a
 * project file is found beside a video. The argument tests are pure string comparisons, while the
 * launch tests put a shell script named osascript first on PATH and read back what it recorded.
 * The search tests create real files in temporary folders. PATH belongs to the whole process, so
 * the tests that change it put the earlier value back before they end.
 */
#include "common/src/desktop_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvelon_plugin_base {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kActivate = "tell application \"Tarvelon\" to activate";

// The path is inserted as it stands, so the cases below have to spell out the escaping they
// expect.
std::string open_script(const std::string& hfs) {
    return "tell application \"Tarvelon\" to open file \"" + hfs + "\"";
}

// An absent path and an empty one are different cases: the first gives no arguments at all, the
// second a script that only activates the application.
struct ArgsCase {
    const char* name;
    std::optional<std::string> path;
    std::vector<std::string> want;
};

class OsascriptArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(OsascriptArguments, FollowTheScripts) {
    const auto& c = GetParam();
    const auto args = c.path ? osascript_arguments(std::string_view(*c.path)) : osascript_arguments(std::nullopt);
    EXPECT_EQ(args, c.want);
}

// Slashes turn into colons and leading colons are dropped: "//x/p" becomes "::x:p" and then "x:p".
// A colon already in the path stays, so "/a:b/p.tarvelon" ends up as "a:b:p.tarvelon". Quotes and
// backslashes each gain a backslash in front.
INSTANTIATE_TEST_SUITE_P(
    DesktopApp, OsascriptArguments,
    ::testing::Values(
        ArgsCase{"volume_path", "/Volumes/Disk/p.tarvelon", {"-e", open_script("Volumes:Disk:p.tarvelon")}},
        ArgsCase{"colon_kept", "/a:b/p.tarvelon", {"-e", open_script("a:b:p.tarvelon")}},
        ArgsCase{"relative", "rel/p.tarvelon", {"-e", open_script("rel:p.tarvelon")}},
        ArgsCase{"leading_colons", "//x/p", {"-e", open_script("x:p")}},
        // A path cannot end the string literal and add commands of its own.
        ArgsCase{"quote_injection", "/p\" & do shell script \"touch /tmp/x\" & \"",
                 {"-e", open_script("p\\\" & do shell script \\\"touch :tmp:x\\\" & \\\"")}},
        ArgsCase{"backslash", "/a\\b", {"-e", open_script("a\\\\b")}},
        ArgsCase{"empty_path", "", {"-e", kActivate}},
        ArgsCase{"no_path", std::nullopt, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// A folder of its own, removed at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X characters in place, so it needs a writable string that lives
        // until the path is copied.
        std::string tmpl = (fs::temp_directory_path() / "plugbase-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns.
    void touch(const std::string& name) const { std::ofstream(path_ / name) << "x"; }

private:
    fs::path path_;
};

// A stand-in osascript first on PATH: records its arguments one a line, optionally
// after flooding its output.
class FakeOsascript : public ::testing::Test {
protected:
    void install(bool flood) {
        const fs::path script = dir_.path() / "osascript";
        // With flood set, the script writes 4,000,000 bytes to its output and 1,000,000 to its
        // error stream before it records anything, so a parent that did not read them would leave
        // it stuck. The record is opened with `>`, so each run replaces the last one, and a run
        // without arguments leaves it empty. The exit status of 3 shows that a failing script is
        // tolerated.
        std::ofstream(script) << "#!/bin/sh\n"
                              << (flood ? "head -c 4000000 /dev/zero\nhead -c 1000000 /dev/zero >&2\n" : "")
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record().string() << "'\n"
                              << "exit 3\n";
        // The file needs execute permission to be started through PATH.
        fs::permissions(script, fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        // The value is copied because the setenv that follows can invalidate the pointer from
        // getenv.
        old_path_ = old != nullptr ? old : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
    fs::path record() const { return dir_.path() / "args.txt"; }
    std::vector<std::string> recorded() const {
        std::ifstream in(record());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir dir_;
    std::string old_path_;
};

TEST_F(FakeOsascript, RunsWithTheScriptAndWaits) {
    install(false);
    open_desktop_app(std::string_view("/Volumes/Disk/p.tarvelon"));
    // The record can be read straight away only because the call returns after the child has
    // finished.
    EXPECT_THAT(recorded(), ElementsAre("-e", open_script("Volumes:Disk:p.tarvelon")));
    open_desktop_app(std::string_view(""));
    EXPECT_THAT(recorded(), ElementsAre("-e", kActivate));
    open_desktop_app(std::nullopt);
    // An empty record means the script did run, with no arguments; had it not been started, the
    // two lines of the previous call would still be there.
    EXPECT_THAT(recorded(), IsEmpty());
}

// The child's output is read and dropped, so a full pipe cannot block the wait.
TEST_F(FakeOsascript, ChildOutputIsDrained) {
    install(true);
    open_desktop_app(std::string_view(""));
    EXPECT_THAT(recorded(), ElementsAre("-e", kActivate));
}

TEST(OpenDesktopApp, MissingOsascriptIsIgnored) {
    const char* old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    // An empty folder as the whole PATH leaves no osascript to find; the test passes if the call
    // simply returns.
    TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    open_desktop_app(std::string_view("/p.tarvelon"));
    ::setenv("PATH", saved.c_str(), 1);
}

struct FindCase {
    const char* name;
    std::vector<std::string> files;  // in the video's folder
    const char* video;
    std::optional<std::string> want;  // a file name in the folder
};

class FindProjectFile : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindProjectFile, BesideTheVideo) {
    const auto& c = GetParam();
    TempDir dir;
    for (const auto& f : c.files) dir.touch(f);
    const auto got = find_project_file((dir.path() / c.video).string());
    if (c.want) {
        EXPECT_EQ(got, (dir.path() / *c.want).string());
    } else {
        EXPECT_EQ(got, std::nullopt);
    }
}

// A file with the video's exact stem wins over a longer name, so a.tarvelon is chosen before
// a_stab.tarvelon. Failing that, a name that merely begins with the stem is enough, which is why
// "ab.tarvelon" matches "a.mp4". Upper and lower case count in both stem and extension, and the
// video itself need not exist.
INSTANTIATE_TEST_SUITE_P(
    DesktopApp, FindProjectFile,
    ::testing::Values(FindCase{"same_name", {"a.mp4", "a.tarvelon", "a_stab.tarvelon"}, "a.mp4", "a.tarvelon"},
                      FindCase{"stem_prefix", {"a.mp4", "a_stab.tarvelon"}, "a.mp4", "a_stab.tarvelon"},
                      FindCase{"longer_stem", {"a.mp4", "ab.tarvelon"}, "a.mp4", "ab.tarvelon"},
                      FindCase{"other_stem", {"a.mp4", "b.tarvelon"}, "a.mp4", std::nullopt},
                      FindCase{"case_differs", {"a.mp4", "A.tarvelon", "a.TARVELON"}, "a.mp4", std::nullopt},
                      FindCase{"no_extension", {"clip", "clip.tarvelon"}, "clip", "clip.tarvelon"},
                      FindCase{"video_absent", {"a_1.tarvelon"}, "a.mp4", "a_1.tarvelon"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FindProjectFileFolder, UnlistableFolderOnlyTakesTheSameName) {
    // Permission bits do not stop root from listing a folder, so a folder that does not exist
    // takes the place of the unreadable one.
    if (::geteuid() == 0) {
        // root lists any folder; the unreadable folder is then a readable one.
        TempDir dir;
        EXPECT_EQ(find_project_file((dir.path() / "missing" / "a.mp4").string()), std::nullopt);
        return;
    }
    TempDir dir;
    dir.touch("a_stab.tarvelon");
    // Without read permission the folder cannot be listed, but write and execute still let files
    // be created in it and opened by name. The prefix match needs a listing and fails; the exact
    // name does not.
    fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(find_project_file((dir.path() / "a.mp4").string()), std::nullopt);
    dir.touch("a.tarvelon");
    EXPECT_EQ(find_project_file((dir.path() / "a.mp4").string()), (dir.path() / "a.tarvelon").string());
    // Read permission has to come back before TempDir's destructor, which must list the folder to
    // empty it.
    fs::permissions(dir.path(), fs::perms::owner_all);
}

}  // namespace
}  // namespace tarvelon_plugin_base
