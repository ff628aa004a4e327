// The OpenCL warp through an opencv_fisheye lens and a rolling shutter (one row
// transform per row), at 1920 x 1080 and 3840 x 2160, Lanczos4 and bilinear: a whole
// frame through OpenClUndistort::undistort from and to host memory, and on device buffers
// with the caller's queue as the compositing host's OpenCL row renders (float pixels),
// beside the same program's kernel alone on device buffers bound once (the launch and
// nothing else), and beside the CPU warp of the same frame. Steady frames only: the first
// frame after a back end's creation (where the program is built and the device compiles
// its kernel) is made before the timed loop and shown as `first_frame_ms`; the time a
// program build and a back end's way to its first frame take are benchmarks of their own.
// On this machine the device is PoCL's CPU device, which the benchmark admits for itself.
#include "src/core/gpu/opencl/opencl_context.h"
#include "src/core/gpu/opencl/opencl_undistort.h"
#include "src/core/gpu/opencl/warp_program.h"
#include "src/core/stabilization/warp/cpu_undistort.h"

#include "bench/rolling_rows.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core;
using namespace tarvelon_core::stabilization;
using distortion_models::DistortionModel;

template <class Px>
struct Scene {
    KernelParams params;
    StabData data;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    FrameBuffers buffers;

    int width;
    int height;

    Scene(InterpolationKind kind, int w, int h)
        : input(static_cast<std::size_t>(w) * h * Px::bytes), output(input.size()), width(w), height(h) {
        const float f = 0.6f * static_cast<float>(width);
        KernelParams& p = params;
        p.width = p.output_width = width;
        p.height = p.output_height = height;
        p.stride = p.output_stride = width * static_cast<int>(Px::bytes);
        p.matrix_count = height;
        p.interpolation = static_cast<std::int32_t>(kind);
        p.bytes_per_pixel = static_cast<std::int32_t>(Px::bytes);
        p.pix_element_count = 4;
        p.f = {f, f};
        p.c = {width / 2.0f, height / 2.0f};
        p.k = {0.05f, 0.01f, -0.002f, 0.0005f};
        p.fov = 1.0f;
        p.lens_correction_amount = 1.0f;
        p.light_refraction_coefficient = 1.0f;
        p.source_rect = {0, 0, width, height};
        p.output_rect = {0, 0, width, height};
        p.safe_area_rect = {0.0f, 0.0f, float(width), float(height)};
        p.max_pixel_value = Px::cpu_max_pixel_value;
        p.pixel_value_limit = Px::cpu_pixel_value_limit;
        p.background = {0, 0, 0, 1};
        data.kernel_params = p;
        data.matrices = bench::rolling_rows(width, height, f);
        for (std::size_t i = 0; i < input.size() / Px::bytes; ++i) {
            const float g = static_cast<float>((i * 37) % 251) / 251.0f * Px::cpu_max_pixel_value;
            Px::from_working({g, 0.5f * g, Px::cpu_max_pixel_value - g, Px::cpu_max_pixel_value})
                .store(reinterpret_cast<std::byte*>(input.data()) + i * Px::bytes);
        }
        const std::array<std::uint64_t, 3> size{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                                static_cast<std::uint64_t>(p.stride)};
        buffers.input.size = size;
        buffers.input.handle = gpu::CpuBuffer{input};
        buffers.output.size = size;
        buffers.output.handle = gpu::CpuBuffer{output};
    }
};

// The scene of a benchmark's arguments: kind, width, height.
template <class Px>
Scene<Px> scene_of(const benchmark::State& state) {
    return Scene<Px>(static_cast<InterpolationKind>(state.range(0)), static_cast<int>(state.range(1)),
                     static_cast<int>(state.range(2)));
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Steady frames of a back end made and run once before the loop; `first_frame_ms` is
// that creation and first frame.
template <class Px>
void BM_OpenClUndistort(benchmark::State& state) {
    Scene<Px> s = scene_of<Px>(state);
    const auto t0 = std::chrono::steady_clock::now();
    auto made = gpu::OpenClUndistort::create(s.params, opencl_type_texts(Px::type), 0, 11, s.buffers, 0);
    if (!made) {
        state.SkipWithError(made.error().text.c_str());
        return;
    }
    if (const auto first = (*made)->undistort(s.buffers, s.data, {}); !first.written) {
        state.SkipWithError(first.error.c_str());
        return;
    }
    state.counters["first_frame_ms"] = ms_since(t0);
    for (auto _ : state) {
        const auto outcome = (*made)->undistort(s.buffers, s.data, {});
        if (!outcome.written) state.SkipWithError(outcome.error.c_str());
    }
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// The host's OpenCL row: input and output are device buffers given with the caller's
// queue, so that a frame is the launch and its bindings, no copies to or from the host.
template <class Px>
void BM_OpenClUndistortDeviceBuffers(benchmark::State& state) {
    Scene<Px> s = scene_of<Px>(state);
    if (!gpu::init_opencl_context(nullptr)) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    cl::Context context;
    cl::Device device;
    {
        std::shared_lock lock(gpu::opencl_context().lock);
        context = gpu::opencl_context().value->context;
        device = gpu::opencl_context().value->device;
    }
    cl::CommandQueue queue(context, device);
    cl::Buffer in(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, s.input.size(), s.input.data());
    cl::Buffer out(context, CL_MEM_READ_WRITE, s.output.size());
    stabilization::FrameBuffers b = s.buffers;
    gpu::OpenClBuffer in_handle;
    in_handle.texture = static_cast<void*>(in.get());
    in_handle.queue = static_cast<void*>(queue.get());
    gpu::OpenClBuffer out_handle = in_handle;
    out_handle.texture = static_cast<void*>(out.get());
    b.input.handle = in_handle;
    b.output.handle = out_handle;
    const auto t0 = std::chrono::steady_clock::now();
    auto made = gpu::OpenClUndistort::create(s.params, opencl_type_texts(Px::type), 0, 11, b, 0);
    if (!made) {
        state.SkipWithError(made.error().text.c_str());
        return;
    }
    if (const auto first = (*made)->undistort(b, s.data, {}); !first.written) {
        state.SkipWithError(first.error.c_str());
        return;
    }
    queue.finish();
    state.counters["first_frame_ms"] = ms_since(t0);
    for (auto _ : state) {
        const auto outcome = (*made)->undistort(b, s.data, {});
        queue.finish();
        if (!outcome.written) state.SkipWithError(outcome.error.c_str());
    }
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// The same program's kernel on device buffers that hold the frame already.
template <class Px>
struct BoundKernel {
    cl::CommandQueue queue;
    cl::Kernel kernel;
    std::vector<cl::Buffer> buffers;
    cl::NDRange range;
    bool ready = false;

    explicit BoundKernel(const Scene<Px>& s) : range(static_cast<std::size_t>(s.width), static_cast<std::size_t>(s.height)) {
        if (!gpu::init_opencl_context(nullptr)) return;
        std::shared_lock lock(gpu::opencl_context().lock);
        const gpu::OpenClContext& ctx = *gpu::opencl_context().value;
        const auto text = gpu::specialise_program(
            gpu::warp_program_template(),
            gpu::ProgramConfig{0, s.params.bytes_per_pixel, s.params.interpolation, opencl_type_texts(Px::type), 0, 11});
        cl::Program program(ctx.context, *text);
        if (program.build(std::vector<cl::Device>{ctx.device}, nullptr) != CL_SUCCESS) return;
        queue = cl::CommandQueue(ctx.context, ctx.device);
        auto* in = const_cast<std::uint8_t*>(s.input.data());
        auto* params = const_cast<KernelParams*>(&s.params);
        auto* matrices = const_cast<float*>(s.data.matrices.data());
        buffers = {cl::Buffer(ctx.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, s.input.size(), in),
                   cl::Buffer(ctx.context, CL_MEM_WRITE_ONLY, s.output.size()),
                   cl::Buffer(ctx.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof(KernelParams), params),
                   cl::Buffer(ctx.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                              s.data.matrices.size() * sizeof(float), matrices),
                   cl::Buffer(ctx.context, CL_MEM_READ_ONLY, 4),
                   cl::Buffer(ctx.context, CL_MEM_READ_ONLY, kMeshBlockSize * sizeof(float))};
        kernel = cl::Kernel(program, "undistort_image");
        for (cl_uint i = 0; i < buffers.size(); ++i) kernel.setArg(i, buffers[i]);
        ready = true;
    }
    void run() {
        queue.enqueueNDRangeKernel(kernel, cl::NullRange, range, cl::NullRange);
        queue.finish();
    }
};

template <class Px>
void BM_OpenClKernelAlone(benchmark::State& state) {
    Scene<Px> s = scene_of<Px>(state);
    BoundKernel<Px> k(s);
    if (!k.ready) {
        state.SkipWithError("no OpenCL program");
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    k.run();  // the device's compilation of the kernel
    state.counters["first_frame_ms"] = ms_since(t0);
    for (auto _ : state) k.run();
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// undistort and the kernel alone in turns, so that the load of a shared machine weighs
// on both alike: the time is undistort's, `over_kernel` the ratio of the two sums.
template <class Px>
void BM_OpenClUndistortOverKernel(benchmark::State& state) {
    Scene<Px> s = scene_of<Px>(state);
    BoundKernel<Px> k(s);
    auto made = gpu::OpenClUndistort::create(s.params, opencl_type_texts(Px::type), 0, 11, s.buffers, 0);
    if (!k.ready || !made) {
        state.SkipWithError("no OpenCL back end");
        return;
    }
    k.run();
    (void)(*made)->undistort(s.buffers, s.data, {});
    double undistort_s = 0.0;
    double kernel_s = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto outcome = (*made)->undistort(s.buffers, s.data, {});
        const auto t1 = std::chrono::steady_clock::now();
        k.run();
        const auto t2 = std::chrono::steady_clock::now();
        if (!outcome.written) state.SkipWithError(outcome.error.c_str());
        undistort_s += std::chrono::duration<double>(t1 - t0).count();
        kernel_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["over_kernel"] = kernel_s > 0.0 ? undistort_s / kernel_s : 0.0;
}

// The OpenCL kernel alone and the CPU warp of the same frame in turns: the time is the
// CPU warp's, `over_opencl` the ratio of the sums (below 1: the CPU warp is faster).
template <class Px>
void BM_CpuWarpOverOpenCl(benchmark::State& state) {
    Scene<Px> s = scene_of<Px>(state);
    BoundKernel<Px> k(s);
    if (!k.ready) {
        state.SkipWithError("no OpenCL program");
        return;
    }
    cpu_undistort::CpuFrameBuffers b;
    b.input.bytes = std::as_bytes(std::span(s.input));
    b.output.bytes = std::as_writable_bytes(std::span(s.output));
    b.input.width = b.output.width = static_cast<std::uint64_t>(s.width);
    b.input.height = b.output.height = static_cast<std::uint64_t>(s.height);
    b.input.stride = b.output.stride = static_cast<std::uint64_t>(s.params.stride);
    const auto warp = [&] {
        auto r = cpu_undistort::warp_cpu(Px::type, b, s.params, DistortionModel::OpencvFisheye, std::nullopt,
                                         s.data.matrices, {}, {});
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    };
    k.run();
    warp();
    double cpu_s = 0.0;
    double kernel_s = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        warp();
        const auto t1 = std::chrono::steady_clock::now();
        k.run();
        const auto t2 = std::chrono::steady_clock::now();
        cpu_s += std::chrono::duration<double>(t1 - t0).count();
        kernel_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["over_opencl"] = kernel_s > 0.0 ? cpu_s / kernel_s : 0.0;
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// One build of the Lanczos4 RGBA8 program (the compiler's front end), and the making of
// a back end up to its first finished frame (the build, the kernel and its code for the
// device, the buffers), with the implementation's cache of built programs off.
void BM_OpenClProgramBuild(benchmark::State& state) {
    if (!gpu::init_opencl_context(nullptr)) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    std::shared_lock lock(gpu::opencl_context().lock);
    const gpu::OpenClContext& ctx = *gpu::opencl_context().value;
    const auto text = gpu::specialise_program(
        gpu::warp_program_template(),
        gpu::ProgramConfig{0, 4, 8, opencl_type_texts(PixelType::U8x4), 0, 11});
    for (auto _ : state) {
        cl::Program program(ctx.context, *text);
        if (program.build(std::vector<cl::Device>{ctx.device}, nullptr) != CL_SUCCESS) state.SkipWithError("build failed");
    }
}

void BM_OpenClBackEndToFirstFrame(benchmark::State& state) {
    Scene<PixelU8x4> s(InterpolationKind::Lanczos4, 3840, 2160);
    for (auto _ : state) {
        auto made = gpu::OpenClUndistort::create(s.params, opencl_type_texts(PixelType::U8x4), 0, 11, s.buffers, 0);
        if (!made || !(*made)->undistort(s.buffers, s.data, {}).written) state.SkipWithError("no back end");
    }
}

// Arguments: kind, width, height.
void frames(benchmark::internal::Benchmark* b, bool manual) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (const auto kind : {InterpolationKind::Lanczos4, InterpolationKind::Bilinear})
            b->Args({static_cast<int>(kind), w, h});
    b->ArgNames({"kind", "w", "h"})->Unit(benchmark::kMillisecond)->MinTime(1.0);
    if (manual) {
        b->UseManualTime();
    } else {
        b->UseRealTime();
    }
}
void kinds(benchmark::internal::Benchmark* b) { frames(b, false); }
void manual_kinds(benchmark::internal::Benchmark* b) { frames(b, true); }

BENCHMARK(BM_OpenClUndistort<PixelU8x4>)->Apply(kinds);
BENCHMARK(BM_OpenClKernelAlone<PixelU8x4>)->Apply(kinds);
BENCHMARK(BM_OpenClUndistortOverKernel<PixelU8x4>)->Apply(manual_kinds);
BENCHMARK(BM_CpuWarpOverOpenCl<PixelU8x4>)->Apply(manual_kinds);
BENCHMARK(BM_OpenClUndistort<PixelF32x4>)->Apply(kinds);
BENCHMARK(BM_OpenClUndistortDeviceBuffers<PixelF32x4>)->Apply(kinds);
BENCHMARK(BM_OpenClKernelAlone<PixelF32x4>)->Apply(kinds);
BENCHMARK(BM_OpenClUndistortOverKernel<PixelF32x4>)->Apply(manual_kinds);
BENCHMARK(BM_CpuWarpOverOpenCl<PixelF32x4>)->Apply(manual_kinds);
BENCHMARK(BM_OpenClProgramBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenClBackEndToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // This machine's device is PoCL's CPU device; its cache of built programs would turn
    // every build after the first into a file read.
    setenv(gpu::kAdmitCpuVariable, "1", 0);
    setenv("POCL_KERNEL_CACHE", "0", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
