// The Metal stand-in alone: descriptors, textures over buffers, the scripted alignment,
// a queue's device, and references that balance.

#include "platform/apple/metal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform::apple::metal {
namespace {

TEST(Metal, DescriptorFieldsReachTheTexture) {
    ObjectRef device = standin::new_device(256);
    ObjectRef buffer = standin::new_buffer(device, 512 * 4);
    ObjectRef d = texture_descriptor_new();
    set_width(d, 100);
    set_height(d, 4);
    set_depth(d, 1);
    set_texture_type(d, kTextureType2D);
    set_pixel_format(d, 70);
    set_storage_mode(d, kStorageModePrivate);
    set_usage(d, kUsageShaderRead | kUsageRenderTarget);
    // The last field, 5, is the two usage bits combined: shader read is 1 and render target is 4.
    const standin::TextureFields want{100, 4, 1, kTextureType2D, 70, kStorageModePrivate, 5};
    EXPECT_EQ(standin::fields(d), want);
    // Four rows of 512 bytes fill the 2048-byte buffer exactly, the largest layout that still
    // fits.
    ObjectRef t = new_texture_with_descriptor(buffer, d, 0, 512);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(standin::fields(t), want);
    EXPECT_EQ(standin::bytes_per_row(t), 512u);
    release(t);
    release(d);
    release(buffer);
    release(device);
}

TEST(Metal, TextureViewsTheBufferAndKeepsItAlive) {
    const auto before = standin::counters();
    ObjectRef device = standin::new_device(16);
    ObjectRef buffer = standin::new_buffer(device, 64 * 3);
    ObjectRef d = texture_descriptor_new();
    set_width(d, 16);
    set_height(d, 3);
    // Rows past the buffer's end: no texture.
    EXPECT_EQ(new_texture_with_descriptor(buffer, d, 0, 65), nullptr);
    // With the offset the three rows would end at 1 + 3 * 64 = 193, one byte past the 192 in the
    // buffer.
    EXPECT_EQ(new_texture_with_descriptor(buffer, d, 1, 64), nullptr);
    ObjectRef t = new_texture_with_descriptor(buffer, d, 0, 64);
    ASSERT_NE(t, nullptr);
    // One reference from the creation and one held by the texture; the two refused attempts above
    // must have left none behind.
    EXPECT_EQ(standin::reference_count(buffer), 2);
    release(buffer);  // the texture's reference remains
    // Byte 64 is the first of row 1. It is written through the buffer and read through the
    // texture, so both must share one memory.
    buffer_contents(buffer)[64] = 9;
    EXPECT_EQ(standin::contents(t)[64], 9);
    EXPECT_EQ(standin::contents(t).size(), 64u * 3);
    release(t);
    release(d);
    release(device);
    const auto after = standin::counters();
    EXPECT_EQ(after.alive, before.alive);
    // A new call gives its object a first reference that is not counted as a retain, so buffer,
    // descriptor, texture and device account for four extra releases. The texture's hold on the
    // buffer adds one to both sides.
    EXPECT_EQ(after.retains - before.retains, after.releases - before.releases - 4);  // four made by new calls
}

TEST(Metal, AlignmentAndQueueDevice) {
    for (std::uint64_t alignment : {0u, 16u, 256u}) {
        ObjectRef device = standin::new_device(alignment);
        EXPECT_EQ(minimum_linear_texture_alignment(device, 70), alignment);
        ObjectRef queue = standin::new_command_queue(device);
        // The returned device is borrowed: the count read next is still 1, so the caller must not
        // release it for this call.
        EXPECT_EQ(device_of(queue), device);
        EXPECT_EQ(standin::reference_count(device), 1);  // the queue does not own its device
        release(queue);
        release(device);
    }
    // Both queries accept null and answer with 0 or null.
    EXPECT_EQ(minimum_linear_texture_alignment(nullptr, 70), 0u);
    EXPECT_EQ(device_of(nullptr), nullptr);
}

}  // namespace
}  // namespace platform::apple::metal
