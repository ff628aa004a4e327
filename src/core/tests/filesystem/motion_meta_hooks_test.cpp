// The motion readers reach files through the file-access layer once it is installed.

#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/tests/filesystem/fs_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvelon_core::filesystem {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::TempDir;
using testing::write_file;

namespace mm = motion_meta::filesystem;

// The check of the readers' plain behaviour has to come before the installation, because a second
// installation fails and the first one still holds for whatever runs after it in this test.
TEST(MotionMetaHooks, InstalledOnce) {
    TempDir tmp;
    testing::ScopedEnv not_sandboxed("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    write_file(tmp.file("clip one.mp4"), "motion");
    const std::string url = tmp.url("clip%20one.mp4");
    // The readers' own functions know nothing of URLs.
    EXPECT_EQ(mm::get_filename(url), "clip%20one.mp4");

    ASSERT_TRUE(install_motion_meta_hooks());
    EXPECT_EQ(mm::get_filename(url), "clip one.mp4");
    // The folder comes back as a URL in the form that the folder listing below takes as its
    // argument.
    EXPECT_EQ(mm::get_folder(url), tmp.url());
    EXPECT_THAT(mm::list_folder(tmp.url()), ElementsAre(Pair("clip one.mp4", url)));
    const auto bytes = mm::read(url);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "motion");
    // A count of 0 that is present means access to this file was started and every start was
    // matched by a stop. The entry outlives its last stop until the delayed release, so it can
    // still be seen here.
    const auto count = apple::scoped_url_registry().use_count(apple::scoped_url_key(url, false));
    EXPECT_TRUE(count && *count == 0);

    const auto again = install_motion_meta_hooks();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Functions can be set only once");
}

}  // namespace
}  // namespace tarvelon_core::filesystem
