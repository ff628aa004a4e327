/*
 * Checks the clip metadata reader that default_video_load_services() supplies, on streams held in
 * memory: a crop size written as two big-endian floats comes back as JSON, and bytes without a
 * metadata box give an InvalidData error, not an empty object.
 */
#include "src/core/manager/loading.h"

#include "motion-meta/tests/writers/braw_writer.h"

#include <gtest/gtest.h>

namespace {

namespace mt = motion_meta::test;

TEST(DefaultVideoLoadServices, ReadsBlackmagicClipMetadata) {
    const mt::Bytes file = mt::braw_meta({"crop_size"}, {{1, 71, mt::be_f32_pair(6144.0f, 3456.0f)}});
    motion_meta::filesystem::MemoryStream s(file);
    auto r = tarvelon_core::default_video_load_services().braw_read_metadata(s, file.size());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dump(), R"({"crop_size":[6144.0,3456.0]})");

    const mt::Bytes none = mt::bytes_of("no metadata box here");
    motion_meta::filesystem::MemoryStream t(none);
    auto e = tarvelon_core::default_video_load_services().braw_read_metadata(t, none.size());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().kind, motion_meta::IoErrorKind::InvalidData);
}

}  // namespace
