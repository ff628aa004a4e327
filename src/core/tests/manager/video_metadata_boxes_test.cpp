// The default services read MP4 files through the motion-metadata library's box reader.

#include "src/core/manager/video_metadata.h"

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/tests/writers/mp4_fixtures.h"

#include <gtest/gtest.h>

namespace tarvelon_core {
namespace {

TEST(VideoMetadataBoxes, AnMp4ThroughTheDefaultServices) {
    const auto bytes = motion_meta::test::gopro_clip().bytes();
    motion_meta::filesystem::MemoryStream stream(bytes);
    auto read = read_video_metadata_from(stream, bytes.size(), "clip.mp4", default_video_load_services());
    ASSERT_TRUE(read) << debug_text(read.error());
    EXPECT_EQ(read->width, 1920u);
    EXPECT_EQ(read->height, 1080u);

    // The same numbers as the box reader's own answer for the video track.
    motion_meta::filesystem::MemoryStream again(bytes);
    auto file = motion_meta::util::parse_mp4(again, bytes.size());
    ASSERT_TRUE(file);
    auto info = motion_meta::util::video_track_info(file->tracks.front());
    ASSERT_TRUE(info);
    EXPECT_EQ(read->rotation, info->rotation);
    EXPECT_EQ(read->fps, info->fps);
    EXPECT_EQ(read->duration_s, info->duration_s);
    EXPECT_NE(read->rotation, 0);
}

}  // namespace
}  // namespace tarvelon_core
