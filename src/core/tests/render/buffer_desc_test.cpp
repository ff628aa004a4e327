/*
 * Pins down which bytes the hash of a buffer description covers, in which order, and which changes
 * move it. Expected values are built by writing the same fields into a byte string and taking
 * zlib's CRC-32 of it, apart from the code under test. The last test checks the geometry taken
 * from a pair of buffers.
 */
#include "src/core/stabilization/render/buffer_desc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

using gpu::HostObject;

// The address is made up and serves as a number to hash; it must never be dereferenced.
HostObject object_at(std::uintptr_t address) { return reinterpret_cast<HostObject>(address); }

// Little-endian bytes, as the hash is defined over them.
struct Bytes {
    std::string b;
    // Shifting puts the low byte first whatever the byte order of the machine: 1920 is 0x780 and
    // gives 80 07 and six zero bytes. Returning the object lets the fields be chained in hash
    // order.
    Bytes& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    std::uint32_t crc() const {
        return static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
    }
};

BufferDesc desc(std::uint64_t w, std::uint64_t h, std::uint64_t stride) {
    BufferDesc d;
    d.size = {w, h, stride};
    return d;
}

TEST(HashBufferDesc, MatchesTheDefinedBytes) {
    BufferDesc plain = desc(1920, 1080, 7680);
    // A missing rect and a missing handle add no bytes, while a rotation of zero still adds four:
    // 3 times 8 plus 4 makes 28 bytes.
    EXPECT_EQ(hash_buffer_desc(plain), Bytes{}.u64(1920).u64(1080).u64(7680).u32(0).crc());

    BufferDesc full = plain;
    full.rect = std::array<std::uint64_t, 4>{1, 2, 3, 4};
    full.rotation = 90.0f;
    full.handle = gpu::OpenGlBuffer{7, object_at(0x1f00)};
    // The rect comes between size and rotation, the handle last: the 32-bit texture name, then the
    // 64-bit context.
    EXPECT_EQ(hash_buffer_desc(full), Bytes{}
                                          .u64(1920).u64(1080).u64(7680)
                                          .u64(1).u64(2).u64(3).u64(4)
                                          .u32(std::bit_cast<std::uint32_t>(90.0f))
                                          .u32(7).u64(0x1f00)
                                          .crc());
    full.texture_copy = true;  // the texture name drops out, the context stays
    EXPECT_EQ(hash_buffer_desc(full), Bytes{}
                                          .u64(1920).u64(1080).u64(7680)
                                          .u64(1).u64(2).u64(3).u64(4)
                                          .u32(std::bit_cast<std::uint32_t>(90.0f))
                                          .u64(0x1f00)
                                          .crc());

    BufferDesc cl = plain;
    cl.handle = gpu::OpenClBuffer{object_at(0xabc), object_at(0x10)};  // the memory object never counts
    EXPECT_EQ(hash_buffer_desc(cl), Bytes{}.u64(1920).u64(1080).u64(7680).u32(0).u64(0x10).crc());

    FrameBuffers pair{plain, cl};
    // The pair is hashed over the two 32-bit hashes, input first, so swapping input and output
    // gives another value.
    EXPECT_EQ(hash_frame_buffers(pair), Bytes{}.u32(hash_buffer_desc(plain)).u32(hash_buffer_desc(cl)).crc());
    EXPECT_NE(hash_frame_buffers(pair), hash_frame_buffers(FrameBuffers{cl, plain}));
}

TEST(HashBufferDesc, WhatChangesTheHash) {
    std::vector<std::uint8_t> mem_a(64), mem_b(64);
    BufferDesc a = desc(4, 4, 16);
    a.handle = gpu::CpuBuffer{mem_a};
    BufferDesc b = a;
    b.handle = gpu::CpuBuffer{mem_b};
    EXPECT_EQ(hash_buffer_desc(a), hash_buffer_desc(b)) << "a host memory address is not hashed";
    // As the memory address does not count, the stride is now the only difference that can show.
    b.size[2] = 32;
    EXPECT_NE(hash_buffer_desc(a), hash_buffer_desc(b)) << "stride";

    BufferDesc m1 = desc(4, 4, 16);
    m1.handle = gpu::MetalTexture{object_at(0x100), object_at(0x9)};
    BufferDesc m2 = m1;
    m2.handle = gpu::MetalTexture{object_at(0x200), object_at(0x9)};
    EXPECT_NE(hash_buffer_desc(m1), hash_buffer_desc(m2)) << "used in place";
    // With a copy per frame the texture address drops out of the hash, but the command queue still
    // counts, as 0x9 against 0x8 shows below.
    m1.texture_copy = m2.texture_copy = true;
    EXPECT_EQ(hash_buffer_desc(m1), hash_buffer_desc(m2)) << "copied every frame";
    m2.handle = gpu::MetalTexture{object_at(0x200), object_at(0x8)};
    EXPECT_NE(hash_buffer_desc(m1), hash_buffer_desc(m2)) << "another command queue";

    BufferDesc mb1 = desc(4, 4, 16);
    mb1.handle = gpu::MetalBuffer{object_at(0x100), object_at(0x9)};
    BufferDesc mb2 = mb1;
    mb2.handle = gpu::MetalBuffer{object_at(0x300), object_at(0x9)};
    EXPECT_NE(hash_buffer_desc(mb1), hash_buffer_desc(mb2));
    mb1.texture_copy = mb2.texture_copy = true;
    EXPECT_EQ(hash_buffer_desc(mb1), hash_buffer_desc(mb2));

    BufferDesc whole = desc(4, 4, 16);
    BufferDesc rect = whole;
    // The presence of a rect alone adds 32 bytes, even when it covers the full 4 by 4 buffer.
    rect.rect = std::array<std::uint64_t, 4>{0, 0, 4, 4};
    EXPECT_NE(hash_buffer_desc(whole), hash_buffer_desc(rect)) << "a rect of the whole buffer is still a rect";

    BufferDesc zero = whole;
    zero.rotation = 0.0f;
    BufferDesc negative_zero = whole;
    // The two zeros compare equal as floats, but the hash takes their bits: 0x00000000 against
    // 0x80000000.
    negative_zero.rotation = -0.0f;
    EXPECT_EQ(hash_buffer_desc(whole), hash_buffer_desc(zero));
    EXPECT_NE(hash_buffer_desc(whole), hash_buffer_desc(negative_zero));
}

TEST(FrameBuffers, GeometryIsTheDescriptions) {
    FrameBuffers f{desc(8, 6, 32), desc(4, 4, 16)};
    // The rect is set on the output only and the rotation on the input only, so mixed-up sides
    // would show.
    f.output.rect = std::array<std::uint64_t, 4>{1, 1, 2, 2};
    f.input.rotation = 180.0f;
    const FrameGeometry g = f.geometry();
    EXPECT_EQ(g.input.size, (std::array<std::uint64_t, 3>{8, 6, 32}));
    EXPECT_EQ(g.input.rotation, 180.0f);
    EXPECT_EQ(g.output.rect, f.output.rect);
}

}  // namespace
}  // namespace tarvelon_core::stabilization
