/*
 * Runs process_pixels on a small synthetic shaking clip and checks the pixels, the reported back
 * end, the log lines and the state left in the manager. Tests that need a GPU install a factory
 * whose back ends only record calls or fail to start, so the choice of back end and the fall to
 * the CPU warp can be followed without a device. The locking tests hold the stabilizer or the
 * parameters on the test thread and render on another. Factory, back-end caches and device list
 * live outside the manager and have to be reset between tests.
 */
#include "src/core/manager/process_pixels.h"

#include "src/core/stabilization/kernel_params.h"
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/tests/manager/manager_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A back end that records what it was handed.
struct Seen {
    int undistorts = 0;
    // Size of the overlay handed over with each frame, in call order; 0 means that no canvas was
    // sent.
    std::vector<std::size_t> drawings;
};
class RecordingBackend : public gpu::WarpBackend {
public:
    // With `writes` false the back end takes the frame but reports it as not written, with the
    // reason "lost".
    RecordingBackend(Seen* seen, bool writes) : seen_(seen), writes_(writes) {}
    gpu::WarpOutcome undistort(const FrameBuffers&, const StabData&, std::span<const std::uint8_t> drawing) override {
        ++seen_->undistorts;
        seen_->drawings.push_back(drawing.size());
        return {writes_, writes_ ? "" : "lost"};
    }

private:
    // Not owned. A cached back end may be destroyed only in TearDown, after the test's local Seen
    // is gone, so destruction must not touch it.
    Seen* seen_;
    bool writes_;
};

// A 64 × 48 clip ready to render: sizes applied, smoothing and zoom done.
std::shared_ptr<StabManager> ready_clip(std::uint64_t w = 64, std::uint64_t h = 48) {
    auto m = tarvelon_core::testing::shaking_clip(2.0, 30, w, h);
    recompute_all(*m);
    apply_sizes(*m);
    return m;
}

using Frame = tarvelon_core::testing::CpuFrame;

class ProcessPixels : public ::testing::Test {
protected:
    // The installed factories capture locals of the test body by reference. They must be gone,
    // together with the back ends kept in the caches, before the next test renders.
    void TearDown() override {
        set_backend_factory({});
        clear_opencl_cache();
        clear_webgpu_cache();
    }
    std::vector<std::string> lines(support::LogLevel level) const {
        return log.texts("tarvelon_core::stabilization", level);
    }
    support::LogCapture log;
};

TEST_F(ProcessPixels, EmptyHostBuffersComeFirst) {
    auto m = ready_clip();
    request_recompute(*m);
    FrameBuffers b;
    b.input.handle = gpu::CpuBuffer{};
    b.output.handle = gpu::CpuBuffer{};
    // Both buffers are empty, and the error names the input, so that one is checked first. The
    // flags set just before are still up afterwards: the check comes ahead of any recomputation.
    auto r = process_pixels<PixelType::U8x4>(*m, 0, b);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get_if<CoreError::InputBufferEmpty>(), nullptr);
    EXPECT_TRUE(*m->smoothing_dirty && *m->zoom_dirty && *m->stabilizer_dirty) << "nothing ran";

    Frame f(64, 48);
    f.buffers.output.handle = gpu::CpuBuffer{};
    r = process_pixels<PixelType::U8x4>(*m, 0, f.buffers);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get_if<CoreError::OutputBufferEmpty>(), nullptr);
}

TEST_F(ProcessPixels, ClipTime) {
    auto m = ready_clip();
    EXPECT_EQ(clip_time(*m, 123'456), 123'456);
    m->settings->value.frame_offset = 3;
    // Three frames at 30 fps are 100000 us.
    EXPECT_EQ(clip_time(*m, 0), 100'000);
    m->settings->value.fps_scale = 2.0;
    EXPECT_EQ(clip_time(*m, 1), 50'001) << "(1 + 100000) / 2 rounds half away from zero";
    // The scale of 2 is still set, so the saturated time is halved too: the largest 64-bit value
    // rounds to 2^63 as a double and ends as 2^62.
    m->settings->value.fps = 0.0;  // an offset over no frame rate is infinite: saturates
    EXPECT_EQ(clip_time(*m, 0), std::int64_t{1} << 62) << "the largest time, halved in double precision";
}

TEST_F(ProcessPixels, RunsThePendingRecomputations) {
    auto m = ready_clip();
    m->settings->value.fov = 1.25;
    request_recompute(*m);
    Frame f(64, 48);
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, f.buffers));
    EXPECT_FALSE(*m->smoothing_dirty || *m->zoom_dirty || *m->stabilizer_dirty);
    // The snapshot holds the new field of view, so the render itself carried the changed setting
    // to the stabilizer before drawing.
    EXPECT_EQ(m->stabilizer->stabilizer.snapshot.fov, 1.25);
}

TEST_F(ProcessPixels, ACpuFrameIsTheWarpOfItsData) {
    auto m = ready_clip();
    Frame f(64, 48);
    const std::int64_t t = 200'000;
    auto r = process_pixels<PixelType::U8x4>(*m, t, f.buffers);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->backend, "CPU");

    // The same frame by hand.
    Frame g(64, 48);
    // Read after the render, so the stabilizer already holds the state that the first frame was
    // made from.
    const Stabilizer& st = m->stabilizer->stabilizer;
    const StabData d = compute_stab_data(PixelType::U8x4, stab_data_source(st, g.buffers, false), t, g.buffers.geometry());
    cpu_undistort::CpuFrameBuffers view;
    // The stride is in bytes: 64 pixels of 4 bytes make 256.
    view.input = {std::as_bytes(std::span(g.in)), 64, 48, 256};
    view.output = {std::as_writable_bytes(std::span(g.out)), 64, 48, 256};
    ASSERT_TRUE(cpu_undistort::warp_cpu(PixelType::U8x4, view, d.kernel_params, st.snapshot.distortion_model,
                                        std::nullopt, d.matrices, {}, d.mesh_data));
    EXPECT_EQ(f.out, g.out);
    EXPECT_EQ(r->fov, d.fov);
    EXPECT_EQ(r->minimal_fov, d.minimal_fov);
    // Guards against two black frames comparing equal.
    EXPECT_NE(f.out, std::vector<std::uint8_t>(f.out.size(), 0));
}

TEST_F(ProcessPixels, SizesAndStrides) {
    auto m = ready_clip(64, 4);
    Frame four(64, 4);
    EXPECT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, four.buffers));
    // Four rows are accepted and three are not. The clip itself has four, yet the error is about
    // the small size and not about the mismatch.
    Frame three(64, 3);
    auto r = process_pixels<PixelType::U8x4>(*m, 0, three.buffers);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get_if<CoreError::SizeTooSmall>(), nullptr);

    // A stride of bytes below the row's width times the pixel size.
    Frame narrow(64, 4);
    // One byte short of a row: 255 against 64 * 4 = 256. The frame above, with exactly 256,
    // passes.
    narrow.buffers.input.size[2] = 64 * 4 - 1;
    r = process_pixels<PixelType::U8x4>(*m, 0, narrow.buffers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (CoreError{CoreError::InvalidStride{255, 256}}));
    EXPECT_EQ(message(r.error()), "Invalid stride: 255 must be greater than width (256)");

    // The stabilizer's size beyond 32 bits cannot be what the kernel record holds.
    m->stabilizer->stabilizer.input_size = {(std::uint64_t{1} << 32) + 64, 4};
    r = process_pixels<PixelType::U8x4>(*m, 0, four.buffers);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "Size mismatch ((4294967360, 4) != ((64, 4))");
}

TEST_F(ProcessPixels, RefreshUpdatesTheDataOfATime) {
    auto m = ready_clip();
    Frame f(64, 48);
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 100'000, f.buffers));
    // The data of a rendered time is kept under that time, which gives the following refreshes
    // something stale to find.
    EXPECT_NE(m->stabilizer->stabilizer.stab_data.find(100'000), nullptr);
    EXPECT_TRUE(lines(support::LogLevel::Warn).empty());

    f.buffers.input.rotation = 90.0f;  // a new key, so a refresh, and the stored data is stale
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 100'000, f.buffers));
    EXPECT_THAT(lines(support::LogLevel::Warn), ElementsAre("Updating stab params at 100000"));
    EXPECT_EQ(m->stabilizer->stabilizer.stab_data.find(100'000)->kernel_params.input_rotation, 90.0f);

    // Drops the rotation's warning so that the next check sees only what the stride change logs.
    log.clear();
    // Rows of 80 pixels take 320 bytes. The rotation stays at 90 so that the stride alone differs
    // from the stored data.
    Frame wide(64, 48, 80);
    wide.buffers.input.rotation = 90.0f;
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 100'000, wide.buffers));
    EXPECT_THAT(lines(support::LogLevel::Warn), ElementsAre("Stride mismatch (256 != 320 || 256 != 320)"));
    EXPECT_EQ(m->stabilizer->stabilizer.stab_data.find(100'000)->kernel_params.stride, 320);
}

TEST_F(ProcessPixels, ABusyStabilizerGivesUpAfterTheWait) {
    auto m = ready_clip();
    m->stabilizer->render_lock_timeout_ms = 50;
    Frame f(64, 48);
    // Held by the test thread until the end, so the render can only run out of its 50 ms. It runs
    // on its own thread because a thread must not lock again a mutex it already holds.
    std::unique_lock held(m->stabilizer->lock);
    std::optional<support::Expected<RenderInfo, CoreError>> r;
    std::thread renderer([&] { r = process_pixels<PixelType::U8x4>(*m, 0, f.buffers); });
    renderer.join();
    // Two conditions in one: the thread delivered a result, and that result is an error.
    ASSERT_TRUE(r && !*r);
    EXPECT_NE(r->error().get_if<CoreError::Unknown>(), nullptr);
}

// A recomputation sequence (or a parameter change) holding the parameters longer than
// the wait: a render that finds work pending, and one that finds none, both give up.
TEST_F(ProcessPixels, ALongRecomputationGivesUpAfterTheWait) {
    for (const bool flagged : {true, false}) {
        SCOPED_TRACE(flagged ? "recomputation pending" : "nothing pending");
        auto m = ready_clip();
        m->stabilizer->render_lock_timeout_ms = 50;
        if (flagged) request_recompute(*m);
        Frame f(64, 48);
        auto held = lock_parameters(*m);
        const auto start = std::chrono::steady_clock::now();
        auto render = std::async(std::launch::async, [&] { return process_pixels<PixelType::U8x4>(*m, 0, f.buffers); });
        // The 20 s bound turns a render that waits without limit into a failed test instead of a
        // hung one.
        const bool ended = render.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        const auto waited = std::chrono::steady_clock::now() - start;
        // Must come before the assertion below. On failure the test returns, and the destructor of
        // an async future waits for its task; `render` is destroyed before `held`, so a render
        // stuck on this lock would block for good.
        held.unlock();
        ASSERT_TRUE(ended) << "the render still waits";
        // Shows that the render really waited and did not give up at the first failed attempt.
        EXPECT_GE(waited, std::chrono::milliseconds(50));
        const auto r = render.get();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().get_if<CoreError::Unknown>(), nullptr);
        // The flags are as they were set, so a pending recomputation is not lost and the next
        // render can still do it.
        EXPECT_EQ(*m->smoothing_dirty && *m->zoom_dirty && *m->stabilizer_dirty, flagged) << "nothing ran";
    }
}

TEST_F(ProcessPixels, NoGpuMeansOneSetUpPerKey) {
    int made = 0;
    BackendFactory f;
    // Accepts whatever arguments the factory is called with and fails, counting each attempt.
    f.opencl = [&](auto&&...) -> BackendResult {
        ++made;
        return support::unexpected(BackendInitError{BackendInitError::Kind::Backend, "no device"});
    };
    set_backend_factory(std::move(f));
    auto m = ready_clip();
    m->stabilizer->stabilizer.cache_backends = true;
    Frame frame(64, 48);
    for (int i = 0; i < 3; ++i) {
        auto r = process_pixels<PixelType::U8x4>(*m, i * 33'333, frame.buffers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->backend, "CPU");
    }
    // Three frames at different times share one key, so the failed set-up is remembered and
    // neither tried nor logged again.
    EXPECT_EQ(made, 1);
    EXPECT_THAT(lines(support::LogLevel::Error), ElementsAre("OpenCL error init_backends: no device"));
    EXPECT_EQ(m->stabilizer->stabilizer.current_backend.kind, BackendKind::Cpu);
}

TEST_F(ProcessPixels, GpuFramesAndTheCanvasHandOff) {
    Seen seen;
    BackendFactory f;
    f.opencl = [&](auto&&...) -> BackendResult { return std::unique_ptr<gpu::WarpBackend>(new RecordingBackend(&seen, true)); };
    set_backend_factory(std::move(f));
    auto m = ready_clip();
    auto& st = m->stabilizer->stabilizer;
    st.cache_backends = true;
    // The drawing flag has to be set before the sizes are applied again, since that call gives the
    // canvas its cells; the assertion below makes sure it did.
    st.base_flags = static_cast<std::uint32_t>(kFlagDrawing);
    apply_sizes(*m);
    const std::size_t cells = st.canvas.data.size();
    ASSERT_GT(cells, 0u);

    Frame frame(64, 48);
    // Something drawn: the whole canvas goes with every frame.
    st.canvas.put_point(10, 10, 1, 0, 1, false, 1);
    // The refresh redraws the overlay (no zoom points: a clean canvas), so draw after it.
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, frame.buffers));
    // The previous frame already brought the data up to date for the same buffers and time, so no
    // refresh wipes this point before it is sent.
    st.canvas.put_point(10, 10, 1, 0, 1, false, 1);
    auto r = process_pixels<PixelType::U8x4>(*m, 0, frame.buffers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->backend, "OpenCL");
    // The back end still holds the drawn point, so the emptied canvas has to be sent once more to
    // remove it.
    st.canvas.clear();  // the overlay turned off
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, frame.buffers));
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, frame.buffers));
    // First frame: clean but never sent; then drawn; then the cleared canvas once; then nothing.
    EXPECT_THAT(seen.drawings, ElementsAre(cells, cells, cells, 0u));
}

TEST_F(ProcessPixels, AFrameTheGpuDidNotWriteGoesToTheCpu) {
    Seen seen;
    BackendFactory f;
    f.opencl = [&](auto&&...) -> BackendResult { return std::unique_ptr<gpu::WarpBackend>(new RecordingBackend(&seen, false)); };
    set_backend_factory(std::move(f));
    auto m = ready_clip();
    m->stabilizer->stabilizer.cache_backends = true;
    Frame frame(64, 48);
    auto r = process_pixels<PixelType::U8x4>(*m, 0, frame.buffers);
    ASSERT_TRUE(r);
    // The same call goes on to the CPU warp, so the caller still gets a finished frame although
    // the GPU was tried once and failed.
    EXPECT_EQ(r->backend, "CPU");
    EXPECT_EQ(seen.undistorts, 1);
    EXPECT_THAT(lines(support::LogLevel::Error), Contains("OpenCL error undistort: lost"));

    // GPU input cannot go to the CPU warp.
    FrameBuffers gl = frame.buffers;
    gl.input.handle = gpu::OpenGlBuffer{3, nullptr};
    r = process_pixels<PixelType::U8x4>(*m, 0, gl);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get_if<CoreError::Unknown>(), nullptr);
}

// A device index left by the host is applied once, on the next frame, before its set-up:
// the chosen device is selected, then the back end built on it; -1 leaves the CPU warp.
TEST_F(ProcessPixels, APendingDeviceIsSetBeforeTheSetUp) {
    // Records selections and set-ups in one list, so that their order can be checked and not just
    // their number.
    std::vector<std::string> events;
    Seen seen;
    BackendFactory f;
    f.opencl = [&](auto&&...) -> BackendResult {
        events.push_back("opencl");
        return std::unique_ptr<gpu::WarpBackend>(new RecordingBackend(&seen, true));
    };
    f.select_opencl_device = [&](std::size_t i, const FrameBuffers&) -> std::optional<std::string> {
        events.push_back("select " + std::to_string(i));
        return std::nullopt;
    };
    set_backend_factory(std::move(f));
    {
        // The pending index counts within this list, so 1 means the second entry. The list has its
        // own lock, separate from the manager's.
        std::unique_lock l(device_descriptions().lock);
        device_descriptions().entries = {"[OpenCL] A", "[OpenCL] B"};
    }
    auto m = ready_clip();
    auto& st = m->stabilizer->stabilizer;
    Frame frame(64, 48);
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, frame.buffers));
    st.pending_device = 1;
    auto r = process_pixels<PixelType::U8x4>(*m, 0, frame.buffers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->backend, "OpenCL");
    EXPECT_FALSE(st.pending_device);
    // This third frame adds no event: the pending index was used up and the new back end is kept.
    ASSERT_TRUE(process_pixels<PixelType::U8x4>(*m, 0, frame.buffers));
    EXPECT_THAT(events, ElementsAre("opencl", "select 1", "opencl"));

    st.pending_device = -1;
    r = process_pixels<PixelType::U8x4>(*m, 0, frame.buffers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->backend, "CPU");
    // Choosing -1 neither selects a device nor builds a back end, so the list has not grown.
    EXPECT_EQ(events.size(), 3u);
    {
        // TearDown does not reset the device list, so the test empties it itself.
        std::unique_lock l(device_descriptions().lock);
        device_descriptions().entries.clear();
    }
}

TEST_F(ProcessPixels, TwoThreadsRenderOneManager) {
    auto m = ready_clip();
    m->stabilizer->stabilizer.cache_backends = true;
    std::atomic<int> rendered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            // Each thread has its own buffers; the manager is all they share.
            Frame f(64, 48);
            for (int n = 0; n < 6; ++n) {
                // One thread asks for a recomputation halfway, so the work falls due while the
                // other is rendering.
                if (n == 3 && i == 0) request_recompute(*m);
                if (process_pixels<PixelType::U8x4>(*m, n * 33'333, f.buffers)) rendered.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Two threads of six frames each: no render may fail or give up on a lock because of the other
    // thread.
    EXPECT_EQ(rendered.load(), 12);
}

}  // namespace
}  // namespace tarvelon_core::stabilization
