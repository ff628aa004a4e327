/*
 * Runs the OpenCL warp back end on a device and compares its bytes with those of the CPU warp,
 * within one step per channel. The shared fixture holds one 64 x 48 picture, a parameter record
 * and a table of row matrices; a test creates a back end from the record and then hands it frames
 * through undistort. What is fixed at creation (buffer lengths, drawing size) must be changed
 * before that call, while per-frame values may change after it. Output bytes start at 0x5a, which
 * lets a refused frame be shown to have written nothing. Later tests use memory of a host's own
 * OpenCL context, or images behind texture names, and these go through process-wide state: the
 * shared context and the installed sharing object.
 */
#include "src/core/gpu/opencl/opencl_undistort.h"
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/tests/gpu_opencl/opencl_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>
#include <string>

namespace tarvelon_core::gpu {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace opencl_test;
using stabilization::FrameBuffers;
using stabilization::PixelType;

// Log target by which captured messages are filtered; the expected lines are found only under this
// exact name.
constexpr std::string_view kTarget = "tarvelon_core::gpu::opencl";

// Members are built in the order they stand: the environment variable is set before anything else,
// and the buffer descriptors come last because they describe the two frames above them. Reordering
// them would hand out descriptors of frames that do not exist yet.
struct Fixture : ::testing::Test {
    // At 4 bytes per pixel a row takes 256 bytes and the frame 12288, the figures that the
    // expected messages below quote.
    static constexpr std::int32_t w = 64, h = 48;
    ScopedEnv policy{"TARVELON_OPENCL_CPU", "1"};
    Frame<PixelU8x4> in = test_picture<PixelU8x4>(w, h);
    // The 0x5a fill is the mark that output_untouched looks for.
    Frame<PixelU8x4> out{w, h, 0, std::byte{0x5a}};
    KernelParams p = [] {
        auto k = identity_params<PixelU8x4>(w, h, w, h);
        set_fisheye_lens(k, 40.0f, 32.0f, 24.0f);
        whole_safe_area(k);
        // One matrix per row: 48 matrices of 14 floats make 672 floats. The count has to agree
        // with the length of the row table below.
        k.matrix_count = h;
        return k;
    }();
    // Uses the same focal length 40 and centre (32, 24) as the lens set in the parameters, so
    // matrices and lens describe one camera.
    std::vector<float> rows = rolling_rows(h, 40.0f, 32.0f, 24.0f, 0.05, 0.002);
    FrameBuffers buffers = host_buffers(in, out);

    // What the CPU warp makes of the fixture's frame.
    Frame<PixelU8x4> on_cpu() const {
        // Gets the same 0x5a fill as the fixture's output, so slots that neither warp writes
        // compare equal.
        Frame<PixelU8x4> cpu(w, h, 0, std::byte{0x5a});
        // Reads the fixture's parameters and rows as they stand at the call, so a test's edits to
        // them count here too. No drawing is passed, which makes the result the picture without an
        // overlay.
        auto done = stabilization::cpu_undistort::warp_cpu(PixelType::U8x4, buffers_of(in, cpu), p,
                                                           stabilization::distortion_models::DistortionModel::OpencvFisheye,
                                                           std::nullopt, rows, {}, {});
        // EXPECT rather than ASSERT, because an ASSERT can only return from a function that
        // returns void.
        EXPECT_TRUE(done);
        return cpu;
    }
    bool output_untouched() const {
        return std::all_of(out.bytes.begin(), out.bytes.end(), [](std::byte b) { return b == std::byte{0x5a}; });
    }
};

using Backend = Fixture;

// The capacity counts floats, 14 for each line that is read out. Rows are the lines normally, 1080
// x 14 = 15120; with the horizontal shutter flag the columns are, 1920 x 14 = 26880.
TEST_F(Backend, MatricesBufferHoldsOneTransformPerReadoutLine) {
    Frame<PixelU8x4> big_in(1920, 1080);
    Frame<PixelU8x4> big_out(1920, 1080);
    const FrameBuffers b = host_buffers(big_in, big_out);
    auto k = identity_params<PixelU8x4>(1920, 1080, 1920, 1080);
    const auto rows_of_1080 = make_backend(PixelType::U8x4, k, b);
    ASSERT_TRUE(rows_of_1080);
    EXPECT_EQ(rows_of_1080->matrices_capacity(), 15'120u);
    // The capacity is settled at creation, so the changed flag needs a second back end to show.
    k.flags = stabilization::kFlagHorizontalShutter;
    const auto columns_of_1920 = make_backend(PixelType::U8x4, k, b);
    ASSERT_TRUE(columns_of_1920);
    EXPECT_EQ(columns_of_1920->matrices_capacity(), 26'880u);
}

// The back end writes straight into the fixture's output frame, whose bytes are then compared with
// the CPU result.
TEST_F(Backend, WritesWhatTheCpuWarpWritesInPlace) {
    auto backend = make_backend(PixelType::U8x4, p, buffers);
    ASSERT_TRUE(backend);
    const auto outcome = backend->undistort(buffers, stab_data(p, rows), {});
    ASSERT_TRUE(outcome.written) << outcome.error;
    const Frame<PixelU8x4> cpu = on_cpu();
    // Only the largest difference is kept, so a bad warp gives one failure with its size instead
    // of thousands of lines.
    int worst = 0;
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        // A std::byte has no arithmetic, and the difference may be negative, hence the conversion
        // to int on both sides.
        worst = std::max(worst, std::abs(int(out.bytes[i]) - int(cpu.bytes[i])));
    }
    // A difference of one step is accepted, as the two warps may round a channel differently.
    EXPECT_LE(worst, 1);
}

TEST_F(Backend, SlotsOutsideTheOutputRectangleKeepTheHostsBytes) {
    // The rectangle is x, y, width, height: it covers columns 8 to 39 and rows 4 to 27. So (40,
    // 28) is the first slot diagonally past its far corner, and (20, 10) lies inside.
    p.output_rect = {8, 4, 32, 24};  // the picture in a part of the buffer
    auto backend = make_backend(PixelType::U8x4, p, buffers);
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->undistort(buffers, stab_data(p, rows), {}).written);
    EXPECT_EQ(out.at(0, 0), (PixelU8x4{{0x5a, 0x5a, 0x5a, 0x5a}}));
    EXPECT_EQ(out.at(40, 28), (PixelU8x4{{0x5a, 0x5a, 0x5a, 0x5a}}));
    // Guards against a warp that writes nothing at all, which would satisfy the two checks above.
    EXPECT_NE(out.at(20, 10), (PixelU8x4{{0x5a, 0x5a, 0x5a, 0x5a}}));
}

TEST_F(Backend, FillsWithTheBackgroundWhenTheFrameSaysSo) {
    auto backend = make_backend(PixelType::U8x4, p, buffers);  // built without bit 4
    ASSERT_TRUE(backend);
    // Only the frame's copy of the parameters gets the flag. This works without a rebuild because
    // the program keeps its test of bit 4 as a run-time test, while the other flags become
    // constants.
    KernelParams fill = p;
    fill.flags |= stabilization::kFlagFillBackground;
    ASSERT_TRUE(backend->undistort(buffers, stab_data(fill, rows), {}).written);
    // Checks a coarse grid, 7 rows by 13 columns. With the fill on, each of these pixels must be
    // the background colour that came with the fixture's parameters, wherever the lens would have
    // sampled.
    for (std::int32_t y = 0; y < h; y += 7)
        for (std::int32_t x = 0; x < w; x += 5) EXPECT_EQ(out.at(x, y), (PixelU8x4{{63, 127, 191, 255}})) << x << "," << y;
}

// One way in which a frame can disagree with the back end it is given to, and the single log line
// this must produce.
struct MismatchCase {
    const char* name;
    // The first argument is the record inside the second, so a change made through either reaches
    // the same frame. The buffers are the test's own copy.
    std::function<void(KernelParams&, stabilization::StabData&, std::vector<std::uint8_t>&, FrameBuffers&)> change;
    const char* line;
};

// Takes the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class BackendMismatch : public Fixture, public ::testing::WithParamInterface<MismatchCase> {};

// Lives at namespace scope so that the bytes are still there when undistort runs, after the
// function that pointed the input handle at them has returned.
std::vector<std::uint8_t> longer_input;

// A length mismatch is reported by the log alone: the frame counts as not written, but the
// outcome's error text stays empty. Callers therefore have to test the written flag and not the
// text.
TEST_P(BackendMismatch, IsLoggedAndLeavesTheOutput) {
    auto backend = make_backend(PixelType::U8x4, p, buffers);  // canvas of 0: 4-byte drawing buffer
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->drawing_length(), 4u);
    auto data = stab_data(p, rows);
    std::vector<std::uint8_t> drawing;
    FrameBuffers b = buffers;
    GetParam().change(data.kernel_params, data, drawing, b);
    // The capture starts after the back end is made, so only lines from the frame itself are
    // counted; ElementsAre then demands exactly one error.
    support::LogCapture logs;
    const auto outcome = backend->undistort(b, data, drawing);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAre(GetParam().line));
    EXPECT_TRUE(output_untouched());
}

// The matrix figures are floats: 48 rows hold 672, and one matrix more makes 686. The input
// figures are bytes: 64 x 48 x 4 = 12288, against four more. The drawing is measured against the
// 4-byte buffer of a back end without a canvas.
INSTANTIATE_TEST_SUITE_P(
    Backend, BackendMismatch,
    ::testing::Values(
        MismatchCase{"more_rows_than_the_buffer",
                     [](auto&, auto& d, auto&, auto&) { d.matrices.resize(d.matrices.size() + 14, 0.0f); },
                     "Buffer size mismatch matrices! 672 vs 686"},
        MismatchCase{"more_matrices_counted_than_given",
                     [](auto& kp, auto& d, auto&, auto&) {
                         // Ten matrices, 140 floats, fit easily into the 672 of the buffer. What
                         // fails is the count of eleven, which would need 154 and read past the
                         // given data.
                         d.matrices.resize(14 * 10);
                         kp.matrix_count = 11;
                     },
                     "Buffer size mismatch matrices! 140 vs 154"},
        MismatchCase{"drawing_of_another_length", [](auto&, auto&, auto& drawing, auto&) { drawing.resize(10); },
                     "Buffer size mismatch drawing_buffer! 4 vs 10"},
        MismatchCase{"mesh_longer_than_the_block", [](auto&, auto& d, auto&, auto&) { d.mesh_data.resize(840); },
                     "Buffer size mismatch buf_mesh_data! 839 vs 840"},
        MismatchCase{"input_of_another_length",
                     [](auto&, auto&, auto&, FrameBuffers& b) {
                         // One pixel more than the 12288 bytes the back end was built for; a
                         // longer input is refused just like the other mismatches.
                         longer_input.assign(64 * 48 * 4 + 4, 0);
                         b.input.handle = CpuBuffer{longer_input};
                     },
                     "Buffer size mismatch input! 12288 vs 12292"}),
    [](const auto& i) { return std::string(i.param.name); });

// The matrix buffer's size is an upper limit and not an exact match: 14 floats go into room for
// 672. The count and the table have to shrink together, or the frame is refused as in the
// counted-matrices case above.
TEST_F(Backend, FewerRowsThanTheBufferHoldsAreFine) {
    auto backend = make_backend(PixelType::U8x4, p, buffers);
    ASSERT_TRUE(backend);
    p.matrix_count = 1;
    std::vector<float> one(rows.begin(), rows.begin() + 14);
    EXPECT_TRUE(backend->undistort(buffers, stab_data(p, one), {}).written);
}

// With drawing on and a canvas scale of 1 there is one cell per pixel, 64 x 48 = 3072. The
// shortage is noticed when a frame is run, not when the back end is created.
TEST_F(Backend, ADrawingProgramNeedsACanvasForItsCells) {
    p.flags |= stabilization::kFlagDrawing;
    p.canvas_scale = 1.0f;
    auto backend = make_backend(PixelType::U8x4, p, buffers, 0, 11, 64);  // far fewer cells than pixels
    ASSERT_TRUE(backend);
    support::LogCapture logs;
    // The drawing passed here is empty, so the 3072 in the message comes from the canvas and not
    // from uploaded cells.
    EXPECT_FALSE(backend->undistort(buffers, stab_data(p, rows), {}).written);
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Buffer size mismatch drawing_buffer! 64 vs 3072"));
}

TEST_F(Backend, DrawsTheOverlayCellsOfEachStage) {
    p.flags |= stabilization::kFlagDrawing;
    p.canvas_scale = 1.0f;
    // Room for exactly one cell per output pixel, which the canvas scale of 1 asks for.
    auto backend = make_backend(PixelType::U8x4, p, buffers, 0, 11, 64 * 48);
    ASSERT_TRUE(backend);
    std::vector<std::uint8_t> cells(64 * 48, 0);
    // Cells lie row by row, so (20, 10) is cell 10 x 64 + 20 = 660.
    cells[10 * 64 + 20] = cell_value(1, 0, 1);  // opaque red on the output at (20, 10)
    cells[30 * 64 + 40] = cell_value(2, 2, 1);  // half green at (40, 30)
    ASSERT_TRUE(backend->undistort(buffers, stab_data(p, rows), cells).written);
    EXPECT_EQ(out.at(20, 10), (PixelU8x4{{255, 0, 0, 255}}));
    const Frame<PixelU8x4> cpu = on_cpu();
    // The CPU frame has no overlay, which makes it the colour that lies under the half-transparent
    // cell.
    const WorkingColor under = cpu.color(40, 30);
    const PixelU8x4 half = out.at(40, 30);
    // Half of the full green plus half of the green below. The tolerance is wider than one step
    // because both the colour below and the blended result have already been rounded.
    EXPECT_NEAR(half.channels[1], 0.5 * 255 + 0.5 * under[1], 1.5);
    // An empty drawing keeps the cells uploaded before.
    std::fill(out.bytes.begin(), out.bytes.end(), std::byte{0});
    // The output was cleared just before, so red at (20, 10) can only come from this second run,
    // drawn with the cells that stayed in the back end.
    ASSERT_TRUE(backend->undistort(buffers, stab_data(p, rows), {}).written);
    EXPECT_EQ(out.at(20, 10), (PixelU8x4{{255, 0, 0, 255}}));
}

// The CPU frame serves as the undimmed picture, and the expected dimming is applied to it here by
// halving.
TEST_F(Backend, DimsOutsideTheSafeAreaAndTwiceNearIt) {
    p.safe_area_rect = {16.0f, 12.0f, 48.0f, 36.0f};
    auto backend = make_backend(PixelType::U8x4, p, buffers);
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->undistort(buffers, stab_data(p, rows), {}).written);
    const Frame<PixelU8x4> cpu = on_cpu();
    // Each halving is an integer division, as on bytes: 201 becomes 100, then 50. Alpha is left
    // out of the halving but still compared, so a dimming that touched it would fail.
    const auto expect_scaled = [&](std::int32_t x, std::int32_t y, int halvings) {
        PixelU8x4 want = cpu.at(x, y);
        for (int i = 0; i < halvings; ++i)
            for (std::size_t k = 0; k < 3; ++k) want.channels[k] = static_cast<std::uint8_t>(want.channels[k] / 2);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(out.at(x, y).channels[k], want.channels[k], 1) << x << "," << y;
    };
    // Inside the safe area: no dimming.
    expect_scaled(30, 20, 0);
    // The left edge is at x = 16. Column 14 lies outside by 2, so it is halved for being outside
    // and once more for being near the edge; column 2 is 14 away and is halved once.
    expect_scaled(14, 20, 2);  // within 5 of the edge
    expect_scaled(2, 20, 1);
}

// Input that cannot be warped is refused with an error text, unlike the length mismatches above,
// which are only logged. The first four refusals come from creation, the last two from running a
// frame.
TEST_F(Backend, RefusesWhatItCannotWarp) {
    KernelParams low = p;
    low.height = 3;
    auto made = OpenClUndistort::create(low, stabilization::opencl_type_texts(PixelType::U8x4), 0, 11, buffers, 0);
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().text, HasSubstr("height 3"));

    FrameBuffers empty = buffers;
    // Only the buffer description is emptied; the parameters still ask for 48 rows, so the message
    // shows that the buffer's own size is checked.
    empty.output.size[0] = 0;
    made = OpenClUndistort::create(p, stabilization::opencl_type_texts(PixelType::U8x4), 0, 11, empty, 0);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "output of 0 x 48 pixels");

    // The parameters still say 4 bytes per pixel while float4 takes 16, so the type texts and the
    // record contradict each other.
    made = OpenClUndistort::create(p, stabilization::opencl_type_texts(PixelType::F32x4), 0, 11, buffers, 0);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "4 bytes per pixel do not match the pixel type float4");

    FrameBuffers metal = buffers;
    // The refusal depends on the kind of handle. The two values matter only because they are
    // printed in the messages expected below.
    metal.input.handle = MetalTexture{reinterpret_cast<HostObject>(0x10), reinterpret_cast<HostObject>(0x20)};
    made = OpenClUndistort::create(p, stabilization::opencl_type_texts(PixelType::U8x4), 0, 11, metal, 0);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "Unsupported buffer Metal { texture: 0x10, command_queue: 0x20 }");

    auto backend = make_backend(PixelType::U8x4, p, buffers);
    ASSERT_TRUE(backend);
    // The same handle is refused again at frame time with a text that names the input, because a
    // frame can bring other buffers than those the back end was built with.
    EXPECT_EQ(backend->undistort(metal, stab_data(p, rows), {}).error,
              "Unsupported input buffer Metal { texture: 0x10, command_queue: 0x20 }");
    KernelParams outside = p;
    // Starting at column 1 with a width of 64 needs column 64, one past the last column of the
    // buffer.
    outside.source_rect = {1, 0, 64, 48};
    const auto refused = backend->undistort(buffers, stab_data(outside, rows), {});
    EXPECT_FALSE(refused.written);
    EXPECT_EQ(refused.error, "source rectangle reaches outside the input buffer");
    EXPECT_TRUE(output_untouched());
}

// OpenCL memory of the host's own context and queue on the PoCL device.
struct HostOpenCl {
    cl::Context context;
    cl::CommandQueue queue;
    cl::Buffer input;
    cl::Buffer output;

    // The output gets the same 0x5a fill as the fixture's frame, so it can be compared with the
    // CPU result byte by byte. Its size is a separate argument so that a test can make it too
    // short.
    HostOpenCl(const Frame<PixelU8x4>& in, std::size_t output_bytes) {
        std::vector<cl::Platform> platforms;
        cl::Platform::get(&platforms);
        std::vector<cl::Device> devices;
        // Takes the first device of the first platform; at() throws when there is none, so a
        // machine without OpenCL fails here and not in a later call.
        platforms.at(0).getDevices(CL_DEVICE_TYPE_ALL, &devices);
        context = cl::Context(devices.at(0));
        queue = cl::CommandQueue(context, devices.at(0));
        input = cl::Buffer(context, CL_MEM_READ_WRITE, in.bytes.size());
        queue.enqueueWriteBuffer(input, CL_TRUE, 0, in.bytes.size(), in.bytes.data());
        output = cl::Buffer(context, CL_MEM_READ_WRITE, output_bytes);
        std::vector<std::uint8_t> fill(output_bytes, 0x5a);
        // The write blocks until the copy is done, which it must, since the fill vector is gone
        // when the constructor returns.
        queue.enqueueWriteBuffer(output, CL_TRUE, 0, fill.size(), fill.data());
    }
    // Sizes and strides are taken from the given description and only the handles are replaced.
    // The handles are raw and add no reference, so this object has to outlive each description
    // made from it.
    FrameBuffers buffers(const FrameBuffers& like, bool texture_copy) {
        FrameBuffers b = like;
        b.input.handle = OpenClBuffer{input(), queue()};
        b.input.texture_copy = texture_copy;
        b.output.handle = OpenClBuffer{output(), queue()};
        return b;
    }
    std::vector<std::uint8_t> read_output(std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        // The queue runs in order and the read blocks, so the bytes include the work queued on it
        // before.
        queue.enqueueReadBuffer(output, CL_TRUE, 0, n, bytes.data());
        return bytes;
    }
};

// A back end given memory of a host's queue has to work in that queue's context, since OpenCL
// memory cannot be used from another one. The process-wide context is therefore switched to the
// host's.
TEST_F(Backend, AHostQueueSwitchesTheContextAndKeepsItsKey) {
    HostOpenCl host(in, out.bytes.size());
    // Both ways of taking the input must give the same picture; the second pass begins with the
    // host's context already in place.
    for (bool copy : {false, true}) {
        const FrameBuffers b = host.buffers(buffers, copy);
        auto backend = make_backend(PixelType::U8x4, p, b);
        ASSERT_TRUE(backend);
        {
            // The block releases the lock before the next back end is made. Making one may have to
            // replace the context, which cannot happen while this thread still holds the lock.
            std::shared_lock lock(opencl_context().lock);
            ASSERT_TRUE(opencl_context().value);
            // Compares raw handles, so it proves that this is the host's very context and not a
            // similar one on the same device.
            EXPECT_EQ(opencl_context().value->context(), host.context());
            EXPECT_EQ(opencl_context().value->key, opencl_context_key(b));
        }
        // The warp is queued on the host's own queue, which puts it in order with the host's other
        // commands.
        EXPECT_EQ(backend->queue()(), host.queue());
        // A later back end of the same key stays on the host's context.
        auto again = make_backend(PixelType::U8x4, p, b);
        ASSERT_TRUE(again);
        {
            std::shared_lock lock(opencl_context().lock);
            EXPECT_EQ(opencl_context().value->context(), host.context());
        }
        const auto outcome = backend->undistort(b, stab_data(p, rows), {});
        ASSERT_TRUE(outcome.written) << outcome.error;
        // Waits until the queued warp has finished before its result is read.
        host.queue.finish();
        const Frame<PixelU8x4> cpu = on_cpu();
        const auto got = host.read_output(out.bytes.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(cpu.bytes[i])));
        EXPECT_LE(worst, 1) << "texture_copy " << copy;
    }
}

TEST_F(Backend, HostOpenClOutputMustHoldItsRows) {
    // Four bytes short: 12284 are there, while 48 rows of 256 bytes need 12288. Creation still
    // succeeds, and the shortage is an error when the frame is run.
    HostOpenCl host(in, out.bytes.size() - 4);
    const FrameBuffers b = host.buffers(buffers, false);
    auto backend = make_backend(PixelType::U8x4, p, b);
    ASSERT_TRUE(backend);
    const auto outcome = backend->undistort(b, stab_data(p, rows), {});
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.error, "output memory of 12284 bytes does not hold 48 rows at stride 256");
}

// OpenGL sharing as a platform with it would give: real OpenCL images, one per texture
// name, of the sizes the test gives them.
class ImagesForTextures final : public GlSharing {
public:
    // Width and height by texture name; a name that is missing here is answered as an invalid GL
    // object.
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> sizes;
    // Shared by the back end and by the tests' own upload and download, so both sides see the same
    // pixels.
    std::map<std::uint32_t, cl::Image2D> images;
    // Counts successful requests, not distinct images: asking again for a known texture counts
    // too.
    int made = 0;
    int acquired = 0;
    int released = 0;
    bool fail_acquire = false;

    std::optional<cl_context_properties> share_group() override { return std::nullopt; }
    support::Expected<cl::Image2D, OpenClError> image_from_texture(const cl::Context& context, cl_mem_flags flags,
                                                                   std::uint32_t texture) override {
        const auto size = sizes.find(texture);
        if (size == sizes.end()) return support::unexpected(cl_failure("clCreateFromGLTexture", CL_INVALID_GL_OBJECT));
        // Stays at success when the image already exists, so the check further down only catches a
        // failed creation.
        cl_int err = CL_SUCCESS;
        // The host's texture: the same image whichever side asks for it.
        if (!images.contains(texture)) {
            // Created for reading and writing whatever the caller asked for, because the same
            // image also serves the test's transfers in both directions.
            images[texture] = cl::Image2D(context, CL_MEM_READ_WRITE, cl::ImageFormat(CL_RGBA, CL_UNSIGNED_INT8),
                                          size->second.first, size->second.second, 0, nullptr, &err);
        }
        (void)flags;
        if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateImage", err));
        ++made;
        return images[texture];
    }
    cl_int acquire(const cl::CommandQueue&, const cl::Image2D&) override {
        // Counts the attempt even when it is about to fail.
        ++acquired;
        return fail_acquire ? CL_INVALID_GL_OBJECT : CL_SUCCESS;
    }
    cl_int release(const cl::CommandQueue&, const cl::Image2D&) override {
        ++released;
        return CL_SUCCESS;
    }
};

// Installs its sharing object for the lifetime of one test and takes it out again afterwards,
// since the setting is process-wide. The test keeps its own pointer to it in order to read the
// counters.
struct GlBackend : Fixture {
    std::shared_ptr<ImagesForTextures> gl = std::make_shared<ImagesForTextures>();
    GlBackend() { set_gl_sharing(gl); }
    ~GlBackend() override { set_gl_sharing(nullptr); }

    // Both sides name the same GL context and ask for a texture copy, so two results of this
    // function differ in nothing but their texture names.
    FrameBuffers gl_buffers(std::uint32_t in_texture, std::uint32_t out_texture) const {
        FrameBuffers b = buffers;
        b.input.handle = OpenGlBuffer{in_texture, reinterpret_cast<HostObject>(0x1f00)};
        b.input.texture_copy = true;
        b.output.handle = OpenGlBuffer{out_texture, reinterpret_cast<HostObject>(0x1f00)};
        b.output.texture_copy = true;
        return b;
    }
    // Creates the image if the back end has not asked for it yet, in the context of the back end's
    // queue, as an image can only be used within its own context.
    void upload(std::uint32_t texture, const OpenClUndistort& backend) {
        if (!gl->images.contains(texture)) {  // the host made the texture before handing it over
            gl->images[texture] = cl::Image2D(backend.queue().getInfo<CL_QUEUE_CONTEXT>(), CL_MEM_READ_WRITE,
                                              cl::ImageFormat(CL_RGBA, CL_UNSIGNED_INT8), w, h);
        }
        // A 2D image takes a depth of 1 in the region, and a row pitch of 0 means tightly packed
        // rows, which is how the fixture's frame lies.
        backend.queue().enqueueWriteImage(gl->images.at(texture), CL_TRUE, {0, 0, 0}, {std::size_t(w), std::size_t(h), 1},
                                          0, 0, in.bytes.data());
    }
    std::vector<std::uint8_t> download(std::uint32_t texture, const OpenClUndistort& backend) {
        std::vector<std::uint8_t> bytes(in.bytes.size());
        backend.queue().enqueueReadImage(gl->images.at(texture), CL_TRUE, {0, 0, 0},
                                         {std::size_t(w), std::size_t(h), 1}, 0, 0, bytes.data());
        return bytes;
    }
};

TEST_F(GlBackend, WarpsFromTextureToTextureAndFollowsANewTexture) {
    gl->sizes = {{1, {w, h}}, {2, {w, h}}, {3, {w, h}}};
    const FrameBuffers b = gl_buffers(1, 2);
    auto backend = make_backend(PixelType::U8x4, p, b);
    ASSERT_TRUE(backend);
    // One image for the input and one for the output, both requested while the back end is
    // created.
    EXPECT_EQ(gl->made, 2);
    upload(1, *backend);
    const auto outcome = backend->undistort(b, stab_data(p, rows), {});
    ASSERT_TRUE(outcome.written) << outcome.error;
    // Each image is acquired once for the frame and released once after it; an unbalanced count
    // would leave a texture held.
    EXPECT_EQ(gl->acquired, 2);
    EXPECT_EQ(gl->released, 2);
    const Frame<PixelU8x4> cpu = on_cpu();
    const auto got = download(2, *backend);
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(cpu.bytes[i])));
    EXPECT_LE(worst, 1);

    // The host hands another texture of the same configuration: a new image follows it.
    const FrameBuffers next = gl_buffers(3, 2);
    upload(3, *backend);
    ASSERT_TRUE(backend->undistort(next, stab_data(p, rows), {}).written);
    // Only the new input texture leads to a request. The output texture is unchanged, so its image
    // is kept and the count rises from 2 to 3.
    EXPECT_EQ(gl->made, 3);
}

// One column more gives 65 x 48 x 4 = 12480 bytes against 12288. The check comes before the
// acquire, so a refused frame leaves no texture held.
TEST_F(GlBackend, TextureOfAnotherSizeIsAMismatch) {
    gl->sizes = {{1, {w + 1, h}}, {2, {w, h}}};
    const FrameBuffers b = gl_buffers(1, 2);
    auto backend = make_backend(PixelType::U8x4, p, b);
    ASSERT_TRUE(backend);
    support::LogCapture logs;
    EXPECT_FALSE(backend->undistort(b, stab_data(p, rows), {}).written);
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Buffer size mismatch image_src! 12288 vs 12480"));
    EXPECT_EQ(gl->acquired, 0);
}

TEST_F(GlBackend, FailedAcquireIsAnError) {
    gl->sizes = {{1, {w, h}}, {2, {w, h}}};
    const FrameBuffers b = gl_buffers(1, 2);
    auto backend = make_backend(PixelType::U8x4, p, b);
    ASSERT_TRUE(backend);
    // Set after creation, so the failure strikes while the frame is run.
    gl->fail_acquire = true;
    const auto outcome = backend->undistort(b, stab_data(p, rows), {});
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.error, "clEnqueueAcquireGLObjects: CL_INVALID_GL_OBJECT (-60)");
}

// With nothing installed the sharing object still exists and can be called, but offers no share
// group and refuses images. The empty context shows that the refusal does not depend on a usable
// one.
TEST(GlSharingDefault, OffersNothing) {
    const auto sharing = gl_sharing();
    EXPECT_EQ(sharing->share_group(), std::nullopt);
    const auto image = sharing->image_from_texture(cl::Context(), CL_MEM_READ_ONLY, 7);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().code, CL_INVALID_OPERATION);
}

}  // namespace
}  // namespace tarvelon_core::gpu
