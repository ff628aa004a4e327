/*
 * Checks a stabilizer's defaults, the kernel flags derived from it and the key that identifies its
 * back end. kernel_flags takes the base flags, recomputes some bits from the snapshot, the buffers
 * and the frame, and keeps the others. The cache key is the CRC-32 of a text that joins the buffer
 * hash, lens models, flags, sizes, interpolation and thread number, so a change in one of these
 * parts leads to another back end.
 */
#include "src/core/stabilization/render/stabilizer.h"

#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/stabilization/kernel_params.h"
#include "support/crc32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

BufferDesc desc(std::uint64_t w, std::uint64_t h) {
    BufferDesc d;
    d.size = {w, h, w * 4};
    return d;
}

// A stabilizer whose stored sizes match the buffers below, so that no rect bit follows.
Stabilizer matching() {
    Stabilizer st;
    st.input_size = {8, 6};
    st.output_size = {4, 4};
    return st;
}

FrameBuffers buffers() { return {desc(8, 6), desc(4, 4)}; }

// Puts a new file data object in place instead of changing the current one, so data shared with
// others stays as it was. Mesh entries and stabilization entries are both looked up by frame
// number; stab_frames says how many default entries exist.
void set_file(Stabilizer& st, std::vector<gyro_source::MeshCorrection> mesh, std::size_t stab_frames) {
    auto shared = gyro_source::new_shared_file_data();
    shared->data.mesh_correction = std::move(mesh);
    shared->data.camera_stab_data.resize(stab_frames);
    st.snapshot.gyro->track.file_data = shared;
}

gyro_source::MeshCorrection mesh(std::vector<float> f32) { return {{}, std::move(f32)}; }

TEST(Stabilizer, Defaults) {
    const Stabilizer st;
    EXPECT_EQ(st.stab_data.size(), 0u);
    EXPECT_EQ(st.current_backend.kind, BackendKind::None);
    EXPECT_EQ(st.current_backend.key, 0u);
    EXPECT_EQ(st.interpolation, InterpolationKind::Bilinear);
    EXPECT_FALSE(st.cache_backends);
    EXPECT_FALSE(st.opencl_backend || st.webgpu_backend || st.preferred_backend || st.pending_device);
    EXPECT_TRUE(st.canvas.data.empty());
}

TEST(KernelFlags, FromTheSnapshotAndTheBuffers) {
    struct Case {
        const char* what;
        // Changes a matching stabilizer and buffer pair, which on their own give 0.
        std::function<void(Stabilizer&, FrameBuffers&)> set_up;
        std::int32_t expected;
    };
    // The value is captured by copy, because the returned function outlives this call.
    const auto lrc = [](double v) { return [v](Stabilizer& st, FrameBuffers&) { st.snapshot.light_refraction_coefficient = v; }; };
    // Bits 2, 16, 32, 64, 128 and 2048 are worked out anew, so stale ones vanish: 31 in the base
    // comes out as 13. Bits 1, 4, 8, 256, 512 and 1024 of the base stay. In a mesh list a first
    // value of 20 sets 512. A first value of 2 does not, but points at element 2, where 5.0 sets
    // 1024 and -1.0 does not; a first value of 3 lies past a list of three.
    const std::vector<Case> cases{
        {"nothing", [](Stabilizer&, FrameBuffers&) {}, 0},
        {"base bits 2 and 16 are recomputed, others kept",
         [](Stabilizer& st, FrameBuffers&) { st.base_flags = 2 | 16 | 1 | 4 | 8; }, 1 | 4 | 8},
        {"digital lens", [](Stabilizer& st, FrameBuffers&) { st.snapshot.digital_lens = 7; }, 2},
        {"sideways readout",
         [](Stabilizer& st, FrameBuffers&) { st.snapshot.frame_readout_direction = ReadoutDirection::RightToLeft; }, 16},
        {"bottom-up readout is not sideways",
         [](Stabilizer& st, FrameBuffers&) { st.snapshot.frame_readout_direction = ReadoutDirection::BottomToTop; }, 0},
        {"input rect of the whole buffer",
         [](Stabilizer&, FrameBuffers& b) { b.input.rect = std::array<std::uint64_t, 4>{0, 0, 8, 6}; }, 32},
        {"input size differs from the stored one", [](Stabilizer& st, FrameBuffers&) { st.input_size = {8, 5}; }, 32},
        {"output size differs", [](Stabilizer& st, FrameBuffers&) { st.output_size = {5, 4}; }, 64},
        {"stale rect bits are cleared", [](Stabilizer& st, FrameBuffers&) { st.base_flags = 32 | 64; }, 0},
        {"inverted", [](Stabilizer& st, FrameBuffers&) { st.snapshot.framebuffer_inverted = true; }, 128},
        {"stale inverted bit is cleared", [](Stabilizer& st, FrameBuffers&) { st.base_flags = 128; }, 0},
        {"refraction 1.33", lrc(1.33), 2048},
        {"refraction 0", lrc(0.0), 0},
        {"refraction negative", lrc(-1.0), 0},
        {"refraction NaN", lrc(std::numeric_limits<double>::quiet_NaN()), 0},
        {"stale refraction bit is cleared", [](Stabilizer& st, FrameBuffers&) { st.base_flags = 2048; }, 0},
        {"refraction keyframed",
         [](Stabilizer& st, FrameBuffers&) {
             // Having a keyframe is enough for the bit: the coefficient in the snapshot keeps its
             // default, which alone gives 0.
             st.snapshot.keyframes.keyframes[keyframes::KeyframeType::LightRefractionCoeff][0] = {0, 1.0};
         },
         2048},
        {"plain mesh", [](Stabilizer& st, FrameBuffers&) { set_file(st, {mesh({20.0f, 1.0f})}, 0); }, 512},
        {"focal plane block", [](Stabilizer& st, FrameBuffers&) { set_file(st, {mesh({2.0f, 0.0f, 5.0f})}, 0); }, 1024},
        {"focal plane block not positive",
         [](Stabilizer& st, FrameBuffers&) { set_file(st, {mesh({2.0f, 0.0f, -1.0f})}, 0); }, 0},
        {"focal plane index outside the list",
         [](Stabilizer& st, FrameBuffers&) { set_file(st, {mesh({3.0f, 0.0f, 5.0f})}, 0); }, 0},
        {"empty mesh entry", [](Stabilizer& st, FrameBuffers&) { set_file(st, {mesh({})}, 0); }, 0},
        {"in-camera stabilization data", [](Stabilizer& st, FrameBuffers&) { set_file(st, {}, 1); }, 256},
        {"per-frame bits of the base stay",
         [](Stabilizer& st, FrameBuffers&) { st.base_flags = 256 | 512 | 1024; }, 256 | 512 | 1024},
    };
    for (const Case& c : cases) {
        Stabilizer st = matching();
        FrameBuffers b = buffers();
        c.set_up(st, b);
        EXPECT_EQ(kernel_flags(st, 0, b), c.expected) << c.what;
    }
}

TEST(KernelFlags, PerFrameBitsFollowTheFrame) {
    Stabilizer st = matching();
    // Frame 0 has an empty mesh and the one stabilization entry, hence 256; frame 1 has a mesh but
    // no such entry, hence 512. Frame 2 and the largest possible number lie past both lists and
    // give 0 instead of an error.
    set_file(st, {mesh({}), mesh({20.0f})}, 1);
    EXPECT_EQ(kernel_flags(st, 0, buffers()), 256);
    EXPECT_EQ(kernel_flags(st, 1, buffers()), 512);
    EXPECT_EQ(kernel_flags(st, 2, buffers()), 0);
    EXPECT_EQ(kernel_flags(st, std::numeric_limits<std::uint64_t>::max(), buffers()), 0);
}

TEST(CacheKey, TextAndChecksum) {
    Stabilizer st;  // stored sizes 0, so both rect bits are set
    // Of these two bits only 8 reaches the key; bit 4 is taken out. With both rect bits the flags
    // part reads 104.
    st.base_flags = 4 | 8;
    const FrameBuffers b = buffers();
    const std::string text = cache_key_bytes(st, b);
    // No digital lens leaves its part empty, which is why two bars stand side by side after the
    // lens model.
    const std::string expected = std::to_string(hash_frame_buffers(b)) + "|opencv_fisheye||2|" +
                                 std::to_string(8 | 32 | 64) + "|(0, 0)|(0, 0)|Bilinear|ThreadId(" +
                                 std::to_string(thread_number()) + ")";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(cache_key(st, b), support::crc32(text));

    st.snapshot.distortion_model = distortion_models::DistortionModel::Sony;
    st.snapshot.digital_lens = 9;
    st.interpolation = InterpolationKind::CatmullRom;
    st.input_size = {8, 6};
    st.output_size = {4, 4};
    // The flags part is now 10: 8 from the base and 2 for the digital lens. The rect bits are gone
    // because the stored sizes match the buffers.
    EXPECT_EQ(cache_key_bytes(st, b), std::to_string(hash_frame_buffers(b)) + "|sony|gopro_hyperview|13|10|(8, 6)|(4, 4)|CatmullRom|ThreadId(" +
                                           std::to_string(thread_number()) + ")");
}

TEST(CacheKey, WhatChangesIt) {
    Stabilizer st = matching();
    const FrameBuffers b = buffers();
    const std::uint32_t key = cache_key(st, b);
    st.base_flags = 4;  // background fill is per frame, not per back end
    EXPECT_EQ(cache_key(st, b), key);
    st.snapshot.background_color = {1, 2, 3, 4};
    EXPECT_EQ(cache_key(st, b), key);
    // The stabilization entry sets bit 256, which is part of the flags in the key text, unlike the
    // fill bit and the colour above.
    set_file(st, {}, 1);  // in-camera data at frame 0
    EXPECT_NE(cache_key(st, b), key);
}

TEST(CacheKey, DiffersBetweenThreads) {
    const Stabilizer st = matching();
    const FrameBuffers b = buffers();
    const std::uint32_t here = cache_key(st, b);
    EXPECT_EQ(cache_key(st, b), here);
    // Sized before the threads start, so the elements never move and each thread writes its own
    // place without a lock.
    std::vector<std::uint64_t> numbers(4);
    std::vector<std::uint32_t> keys(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The index is copied because the loop goes on changing it; the rest is shared by
        // reference and stays valid until the joins.
        threads.emplace_back([&, i] {
            numbers[i] = thread_number();
            keys[i] = cache_key(st, b);
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> distinct(numbers.begin(), numbers.end());
    // Counting the main thread as well, five different numbers are expected for four threads.
    distinct.insert(thread_number());
    EXPECT_EQ(distinct.size(), numbers.size() + 1);
    for (std::uint32_t k : keys) EXPECT_NE(k, here);
    // A thread started after the others ended still gets a new number.
    std::uint64_t later = 0;
    std::thread([&] { later = thread_number(); }).join();
    EXPECT_EQ(distinct.count(later), 0u);
}

}  // namespace
}  // namespace tarvelon_core::stabilization
