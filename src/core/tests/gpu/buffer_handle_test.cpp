/*
 * Checks that the kind of a buffer handle follows the variant's alternatives, that debug_text
 * prints each alternative with its members, and that copies of a handle refer to the same host
 * memory.
 */
#include "src/core/gpu/buffer_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tarvelon_core::gpu {
namespace {

// Turns a number into a handle with a known printed form. Nothing lies at such an address, so the
// result may be printed or compared but not dereferenced.
HostObject object_at(std::uintptr_t address) { return reinterpret_cast<HostObject>(address); }

TEST(BufferHandle, TagsFollowTheVariantOrder) {
    EXPECT_EQ(kind(BufferHandle{}), BufferKind::None);
    EXPECT_EQ(kind(BufferHandle{CpuBuffer{}}), BufferKind::Cpu);
    EXPECT_EQ(kind(BufferHandle{OpenClBuffer{}}), BufferKind::OpenCL);
    EXPECT_EQ(kind(BufferHandle{OpenGlBuffer{}}), BufferKind::OpenGL);
    EXPECT_EQ(kind(BufferHandle{MetalTexture{}}), BufferKind::Metal);
    // Pins the number itself, so a change to the order that shifts this tag is noticed.
    EXPECT_EQ(static_cast<int>(kind(BufferHandle{MetalBuffer{}})), 5);
}

TEST(BufferHandle, DebugTextOfEveryVariant) {
    std::array<std::uint8_t, 3> bytes{1, 0, 255};
    EXPECT_EQ(debug_text(BufferHandle{}), "None");
    EXPECT_EQ(debug_text(CpuBuffer{bytes}), "Cpu { buffer: [1, 0, 255] }");
    EXPECT_EQ(debug_text(CpuBuffer{}), "Cpu { buffer: [] }");
    EXPECT_EQ(debug_text(OpenClBuffer{object_at(0xab), object_at(0x10)}), "OpenCL { texture: 0xab, queue: 0x10 }");
    EXPECT_EQ(debug_text(OpenGlBuffer{7, object_at(0x1f00)}), "OpenGL { texture: 7, context: 0x1f00 }");
    // A null handle is printed as 0x0, like any other address.
    EXPECT_EQ(debug_text(MetalTexture{object_at(0xdead), nullptr}), "Metal { texture: 0xdead, command_queue: 0x0 }");
    EXPECT_EQ(debug_text(MetalBuffer{object_at(0x1), object_at(0x2)}),
              "MetalBuffer { buffer: 0x1, command_queue: 0x2 }");
}

TEST(BufferHandle, CopiesShareTheHostMemory) {
    std::array<std::uint8_t, 4> bytes{};
    const BufferHandle a = CpuBuffer{bytes};
    const BufferHandle b = a;
    // The handle is const but the bytes it views are not, so the write goes through to the array
    // that both copies refer to.
    std::get<CpuBuffer>(b).buffer[2] = 9;
    EXPECT_EQ(bytes[2], 9);
    EXPECT_EQ(std::get<CpuBuffer>(a).buffer.data(), bytes.data());
}

}  // namespace
}  // namespace tarvelon_core::gpu
