// The release of the global data and the log file's opening, in-process.

#include "src/dispatch.h"
#include "src/lib/logger.h"
#include "src/lib/registry.h"
#include "src/parameters/parameters.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace tarvelon_adobe;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The local pointer and the cache entry both hold the manager, so a use count of 1 after the drop
// shows that the cache has let go of its share. The drop leaves plugin_global in place and
// emptied, which is why its cache can still be asked for its size.
TEST(DropPluginGlobal, ReleasesInstancesAndCacheWithThreeLines) {
    const std::uint64_t id = new_shared_instance();
    GlobalData global;
    auto manager = std::make_shared<tarvelon_core::StabManager>();
    global.plugin_global->cache.insert("key", manager);
    support::LogCapture logs;
    drop_plugin_global(global);
    EXPECT_EQ(get_shared_instance(id), nullptr);
    EXPECT_EQ(global.plugin_global->cache.size(), 0u);
    EXPECT_EQ(manager.use_count(), 1);
    EXPECT_THAT(logs.texts("tarvelon_adobe", support::LogLevel::Info),
                ElementsAre(MatchesRegex("dropping plugin: 0x[0-9a-f]+"), "arc count: 2",
                            MatchesRegex("dropped plugin: 0x[0-9a-f]+")));
}

TEST(LogFileOpen, RefusesALinkAndTakesTheNextFolder) {
    // The process id keeps runs that overlap from colliding on the folders, since mkdir fails on a
    // name that exists.
    const std::string base = ::testing::TempDir() + "tarvelon_open_" + std::to_string(getpid());
    const std::string a = base + "_a", b = base + "_b";
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
    const std::string link = a + "/tarvelon-adobe.log";
    // The link dangles: its target is not created here, so an open that followed the link and
    // created the file would leave "victim" in the second folder.
    ASSERT_EQ(::symlink((b + "/victim").c_str(), link.c_str()), 0);
    std::string path;
    // Candidates are tried in order: the empty name, the missing folder and the folder holding the
    // link are passed over, so the last one supplies the file.
    const int fd = open_log_file({"", "/nonexistent/folder", a, b}, &path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(path, b + "/tarvelon-adobe.log");
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(fd);
    EXPECT_NE(::access((b + "/victim").c_str(), F_OK), 0);
    // Without the second folder no candidate is left, and the result is -1.
    EXPECT_EQ(open_log_file({"/nonexistent/folder", a}), -1);
    // The log and the link go first because rmdir removes only empty folders.
    std::remove(path.c_str());
    std::remove(link.c_str());
    ::rmdir(a.c_str());
    ::rmdir(b.c_str());
}

TEST(LogFileOpen, TemporaryFolderIsTmpdirElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(temporary_folder(), "/some/where");
    unsetenv("TMPDIR");
    EXPECT_EQ(temporary_folder(), "/tmp");
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(ParamIndexMap, TheFirstMapOfferedStays) {
    using tarvelon_plugin_base::ParamId;
    parameters::ParamIndexMap first, second;
    first.entries[static_cast<std::size_t>(ParamId::Fov)] = parameters::ParamIndexEntry{25, platform::adobe::ParamType::FloatSlider};
    second.entries[static_cast<std::size_t>(ParamId::Fov)] = parameters::ParamIndexEntry{99, platform::adobe::ParamType::FloatSlider};
    (void)parameters::param_index(ParamId::Fov, &first);  // a ParamsSetup of this process may have come first: same index
    // The second map offers 99, yet the answer stays 25 from the map already held.
    EXPECT_EQ(parameters::param_index(ParamId::Fov, &second)->index, 25);
    EXPECT_EQ(parameters::param_index(ParamId::Fov)->index, 25);
    EXPECT_FALSE(parameters::param_index(ParamId::VideoSpeed).has_value());
}

}  // namespace
