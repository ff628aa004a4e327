// The default services read MXF files through the Sony reader's decoders: the frame
// rate of an RTMD packet, then the descriptor's local set.

#include "src/core/manager/video_metadata.h"

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/tests/writers/mxf_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <gtest/gtest.h>

namespace tarvelon_core {
namespace {

namespace mxfw = motion_meta::writers::mxf;
namespace rtmd = motion_meta::writers::rtmd;

TEST(VideoMetadataSony, AnMxfThroughTheDefaultServices) {
    mxfw::MxfWriter w;
    w.anc(rtmd::RtmdWriter().item(0x8106, rtmd::be<std::int32_t>({50, 1})).bytes());
    w.essence(100);
    w.descriptor(rtmd::cat({mxfw::local_item(0x3209, rtmd::be<std::uint32_t>({3840})),
                            mxfw::local_item(0x3208, rtmd::be<std::uint32_t>({2160})),
                            mxfw::local_item(0x3002, rtmd::be<std::uint64_t>({500}))}));
    const auto& bytes = w.bytes();
    motion_meta::filesystem::MemoryStream stream(bytes);
    auto read = read_video_metadata_from(stream, bytes.size(), "clip.mxf", default_video_load_services());
    ASSERT_TRUE(read) << debug_text(read.error());
    EXPECT_EQ(read->width, 3840u);
    EXPECT_EQ(read->height, 2160u);
    EXPECT_EQ(read->fps, 50.0);  // from the packet: the descriptor names no rate
    EXPECT_EQ(read->duration_s, 10.0);

    // A descriptor's own rate wins.
    mxfw::MxfWriter rated;
    rated.anc(rtmd::RtmdWriter().item(0x8106, rtmd::be<std::int32_t>({50, 1})).bytes());
    rated.descriptor(rtmd::cat({mxfw::sample_rate_item(30000, 1001), mxfw::local_item(0x3002, rtmd::be<std::uint64_t>({30}))}));
    motion_meta::filesystem::MemoryStream again(rated.bytes());
    read = read_video_metadata_from(again, rated.bytes().size(), "clip.mxf", default_video_load_services());
    ASSERT_TRUE(read) << debug_text(read.error());
    EXPECT_EQ(read->fps, 30000.0 / 1001.0);
}

}  // namespace
}  // namespace tarvelon_core
