/*
 * Checks the key that identifies a manager, the eviction order of the manager cache, and the state
 * a new instance starts with. The cache test is one long sequence in which each step relies on the
 * contents left by the one before. The instance test makes one instance from an empty id and one
 * from a given id, then compares ids, log lines and defaults.
 */
#include "common/src/base_instance.h"

#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelon_plugin_base {
namespace {

using ::testing::ElementsAre;

TEST(ManagerKey, JoinsPathStretchAndIdWithoutSeparator) {
    EXPECT_EQ(manager_key("/a/clip.mp4", false, "42"), "/a/clip.mp4false42");
    EXPECT_EQ(manager_key("/a/clip.mp4", true, "42"), "/a/clip.mp4true42");
}

// Lists the keys in the cache's own iteration order, which the test below expects to run from most
// to least recently used.
std::vector<std::string> keys(const ManagerCache& cache) {
    std::vector<std::string> out;
    for (const auto& [key, m] : cache) out.push_back(key);
    return out;
}

TEST(ManagerCache, DropsTheLeastRecentlyUsedOfAFullCache) {
    ManagerCache cache(kSharedCacheCapacity);
    std::vector<SharedManager> managers;
    // Eight entries fill the cache exactly, so the ninth insert further down has to push one out.
    for (int i = 0; i < 8; ++i) {
        managers.push_back(std::make_shared<tarvelon_core::StabManager>());
        cache.insert("k" + std::to_string(i), managers.back());
    }
    // A lookup refreshes k0; a membership test leaves k1 the oldest.
    EXPECT_EQ(cache.lookup("k0"), managers[0]);
    EXPECT_TRUE(cache.contains("k1"));
    cache.insert("k8", std::make_shared<tarvelon_core::StabManager>());
    // k8 is newest and k0 was moved up by its lookup; the rest keep their reverse insertion order,
    // and k1 is gone.
    EXPECT_THAT(keys(cache), ElementsAre("k8", "k0", "k7", "k6", "k5", "k4", "k3", "k2"));
    EXPECT_EQ(cache.lookup("k1"), nullptr);
    // The remaining reference is the one in the managers vector.
    EXPECT_EQ(managers[1].use_count(), 1) << "eviction drops the cache's reference only";

    // An existing key is replaced, not added.
    const auto replacement = std::make_shared<tarvelon_core::StabManager>();
    cache.insert("k5", replacement);
    EXPECT_EQ(cache.size(), 8u);
    EXPECT_EQ(cache.lookup("k5"), replacement);
    cache.remove("k5");
    EXPECT_FALSE(cache.contains("k5"));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(NewBaseInstance, FreshStateAndKey) {
    support::LogCapture logs;
    std::string empty;
    // An empty id is filled in through the reference, so the string is checked again after the
    // call.
    const BaseInstance fresh = new_base_instance(empty);
    EXPECT_TRUE(fresh.own_id);
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty.find_first_not_of("0123456789"), std::string::npos) << empty;
    // The round trip through a number would turn "007" into "7", so equality rules out padding.
    EXPECT_EQ(std::to_string(std::stoull(empty)), empty) << "no leading zeros";

    std::string given = "1234";
    const BaseInstance kept = new_base_instance(given);
    EXPECT_EQ(given, "1234");
    EXPECT_FALSE(kept.own_id);
    // The first line shows an empty id although one was generated, so the id is logged as it was
    // passed in.
    EXPECT_THAT(logs.texts("tarvelon_adobe", support::LogLevel::Info),
                ElementsAre("new_base_instance: \"\"", "new_base_instance: \"1234\""));

    EXPECT_TRUE(kept.first_load);
    EXPECT_TRUE(kept.cache_keyframes_every_frame);
    EXPECT_TRUE(kept.read_video_rotation);
    EXPECT_FALSE(kept.has_motion_data || kept.flip_overlay_y || kept.scale_video_by_stretch || kept.reserved_flag);
    EXPECT_EQ(kept.video_width + kept.video_height + kept.output_width + kept.output_height + kept.timeline_width +
                  kept.timeline_height + kept.frame_count,
              0u);
    EXPECT_EQ(kept.fps, 0.0);
    EXPECT_EQ(kept.managers.size(), 0u);
    EXPECT_EQ(kept.managers.capacity(), kInstanceCacheCapacity);
    ASSERT_NE(kept.host_keyframes, nullptr);
    EXPECT_TRUE(kept.host_keyframes->store.keyframes.empty());
    EXPECT_FALSE(kept.host_keyframes->prefer_project_keyframes);
}

}  // namespace
}  // namespace tarvelon_plugin_base
