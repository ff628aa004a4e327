// The specialised WGSL program on a real WebGPU implementation (the npm package
// `webgpu` on Mesa's software GL), when this machine has it: every variant compiles, and
// both variants warp 32-bit float frames as the CPU warp does. Exit code 77 from
// the runner means there is nothing to run it on, and the test skips.

#include "src/core/gpu/wgpu/wgsl_program.h"
#include "src/core/stabilization/distortion_models/point_mappings.h"
#include "src/core/stabilization/point_mapping.h"
#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "src/core/tests/gpu_opencl/opencl_test_util.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tarvelon_core::gpu::specialise_wgsl;

const fs::path kRunner = fs::path(__FILE__).parent_path() / "wgsl_runner";
// The runner's packages, installed by scripts/install-deps.
const fs::path kPackages = fs::path(TARVELON_NPM_DIR) / "wgsl_runner";

// Runs the runner on `folder`; its exit code, or -1.
int run_node(const fs::path& folder) {
    const std::string cmd = "cd '" + kRunner.string() + "' && EGL_PLATFORM=surfaceless node run.mjs '" +
                            folder.string() + "' '" + kPackages.string() + "' > '" + (folder / "log.txt").string() +
                            "' 2>&1";
    const int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Why the runner cannot run here, or nothing.
std::optional<std::string> runner_missing() {
    if (std::system("node --version > /dev/null 2>&1") != 0) return "no node";
    if (!fs::exists(kPackages / "node_modules" / "webgpu")) return "the runner's packages are not installed";
    return std::nullopt;
}

fs::path case_folder(const char* name) {
    const fs::path folder = fs::temp_directory_path() / fmt::format("tarvelon_wgsl_{}_{}", name, ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(WgslRunner, EveryVariantCompiles) {
    if (auto missing = runner_missing()) GTEST_SKIP() << *missing;
    const fs::path folder = case_folder("variants");
    // Every model with no digital lens and with each digital lens, both variants, both
    // scalar types.
    int n = 0;
    for (std::uint8_t model = 0; model <= 6; ++model) {
        for (std::uint8_t digital : {7, 8, 9, 10, 11}) {
            if (model != 0 && digital != 11 && digital != 7) continue;  // every pair shares these functions
            for (const char* scalar : {"f32", "u32"}) {
                for (bool texture : {true, false}) {
                    auto text = specialise_wgsl(model, digital, scalar, texture);
                    ASSERT_TRUE(text);
                    std::ofstream(folder / ("v" + std::to_string(n++) + ".wgsl")) << *text;
                }
            }
        }
    }
    const int rc = run_node(folder);
    std::ifstream log_file(folder / "log.txt");
    const std::string log((std::istreambuf_iterator<char>(log_file)), {});
    fs::remove_all(folder);
    if (rc == 77) GTEST_SKIP() << log;
    EXPECT_EQ(rc, 0) << log;
}

void write_file(const fs::path& path, const void* data, std::size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

std::vector<std::byte> read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

using namespace opencl_test;
using tarvelon_core::stabilization::cpu_undistort::warp_cpu;
namespace dm = tarvelon_core::stabilization::distortion_models;
using dm::Point2;

// One frame: a lens pair with its coefficients, a sampling kind, a shutter and a lens
// correction amount.
struct FrameCase {
    const char* name;
    dm::DistortionModel model;
    std::optional<dm::DistortionModel> digital;
    std::array<float, 12> k;
    InterpolationKind kind = InterpolationKind::Bilinear;
    double per_row = 0.0;  // roll per row, radians; 0 a global shutter
    // Compared only where the CPU's digital-lens inversion converged (global shutter).
    bool converged_only = false;
    float correction = 1.0f;  // lens correction amount
};

const std::vector<FrameCase>& frame_cases() {
    using M = dm::DistortionModel;
    using K = InterpolationKind;
    static const std::vector<FrameCase> cases{
        {"opencv_fisheye", M::OpencvFisheye, std::nullopt, {0.05f, 0.01f, -0.002f, 0.0005f}},
        {"opencv_fisheye_bicubic", M::OpencvFisheye, std::nullopt, {0.05f, 0.01f, -0.002f, 0.0005f}, K::Bicubic},
        {"opencv_fisheye_lanczos4_rolling", M::OpencvFisheye, std::nullopt, {0.05f, 0.01f, -0.002f, 0.0005f},
         K::Lanczos4, 0.0015},
        {"opencv_fisheye_robidoux", M::OpencvFisheye, std::nullopt, {0.05f, 0.01f, -0.002f, 0.0005f}, K::Robidoux},
        {"opencv_standard", M::OpencvStandard, std::nullopt,
         {-0.28f, 0.07f, 0.0005f, -0.0003f, -0.005f, 0.001f, 0.0f, 0.0f, 0.0001f, 0.0f, -0.0001f, 0.0f}},
        {"poly3", M::Poly3, std::nullopt, {-0.08f}},
        {"poly5", M::Poly5, std::nullopt, {-0.1f, 0.02f}},
        {"ptlens", M::Ptlens, std::nullopt, {0.01f, -0.05f, 0.02f}},
        {"insta360", M::Insta360, std::nullopt, {-0.1f, 0.02f, 0.0f, 0.001f, -0.001f, 1.2f}},
        {"sony", M::Sony, std::nullopt, {1.0f, 0.0f, -0.1f, 0.01f, 0.0f, 0.0f, 1.02f, 0.98f}},
        {"opencv_fisheye_gopro_superview", M::OpencvFisheye, M::GoproSuperview, {0.05f, 0.01f, -0.002f, 0.0005f}},
        {"opencv_fisheye_gopro6_superview", M::OpencvFisheye, M::Gopro6Superview, {0.05f, 0.01f, -0.002f, 0.0005f}},
        {"poly3_gopro_hyperview", M::Poly3, M::GoproHyperview, {-0.08f}, K::Bilinear, 0.0, true},
        // Partial correction: the blend runs the lens inversions (the fisheye and Sony
        // ones through the built-in tan) and the digital lens's undistortion.
        {"opencv_fisheye_half_corrected", M::OpencvFisheye, std::nullopt, {0.05f, 0.01f, -0.002f, 0.0005f},
         K::Bilinear, 0.0, false, 0.5f},
        {"sony_partly_corrected", M::Sony, std::nullopt, {1.0f, 0.0f, -0.1f, 0.01f, 0.0f, 0.0f, 1.02f, 0.98f},
         K::Bilinear, 0.0, false, 0.3f},
        {"poly5_gopro_superview_half_corrected", M::Poly5, M::GoproSuperview, {-0.1f, 0.02f}, K::Bilinear, 0.0, false,
         0.5f},
        {"opencv_fisheye_digital_stretch", M::OpencvFisheye, M::DigitalStretch, {0.05f, 0.01f, -0.002f, 0.0005f}},
    };
    return cases;
}

constexpr std::int32_t kW = 96, kH = 72;

KernelParams frame_params(const FrameCase& c) {
    KernelParams p = identity_params<PixelF32x4>(kW, kH, kW, kH, c.kind);
    set_fisheye_lens(p, 60.0f, 48.0f, 36.0f);
    p.k = c.k;
    p.fov = 1.5f;  // zoomed out: the frame edges and the background show
    p.lens_correction_amount = c.correction;
    whole_safe_area(p);
    p.plane_index = 1;
    p.matrix_count = c.per_row != 0.0 ? kH : 1;
    const auto filter = tarvelon_core::stabilization::ewa_filter(c.kind);
    p.ewa_coeffs_p = filter.p;
    p.ewa_coeffs_q = filter.q;
    if (c.digital) {
        p.flags |= tarvelon_core::stabilization::kFlagDigitalLens;
        p.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
    }
    return p;
}

std::vector<float> frame_rows(const FrameCase& c, const KernelParams& p) {
    return rolling_rows(static_cast<std::size_t>(p.matrix_count), 60.0f / p.fov, 48.0f, 36.0f, 0.04, c.per_row);
}

// Whether the CPU's digital-lens inversion at output position `pos` converged: its
// result, taken forward through the digital lens again, lands within 1/100 of a pixel of
// the point it inverted. (In the slowly contracting centre of HyperView 12 steps stop
// short of the inversion's own 1e-6 test, but at rest, well within the 1/32 phase that
// sampling resolves.) Where it runs away instead, each step multiplies a difference in
// the last bit of its start point: the GPU's compiler regroups the row projection's sum
// (x·m0 + y·m1 + m2 as (x·m0 + m2) + y·m1 on Mesa), and the two sides end
// up pixels apart, or one on the background.
bool inversion_converged(const FrameCase& c, const KernelParams& p, std::span<const float> rows, Point2 pos) {
    namespace st = tarvelon_core::stabilization;
    const auto lens = st::rotate_and_distort(0, p, rows, c.model, pos, 0.0f, std::nullopt, {});
    const auto mapped = st::rotate_and_distort(0, p, rows, c.model, pos, 0.0f, c.digital, {});
    if (!lens || !mapped) return false;
    const auto back = dm::undistort_point(*c.digital, p, mapped->x, mapped->y);
    if (!back) return false;
    return std::hypot(double(back->x) - double(lens->x), double(back->y) - double(lens->y)) < 0.01;  // false for NaN
}

// The compute variant evaluates output pixel (i, j) at (i, j), as the CPU warp does; the
// render variant at the pixel's centre, (i + 0.5, j + 0.5), where the fragment stage puts
// it. The CPU warp is given a zoom-centre shift of half a pixel for it, which moves every
// position by exactly that.
enum class Variant { Compute, Render };

// Every case in one run of the runner (starting the device dominates), each output
// against the CPU warp of the same frame at 1/1024 of full scale (twice that for the
// elliptical kinds), the mean difference within the float bound.
void expect_frames_match(Variant variant) {
    if (auto missing = runner_missing()) GTEST_SKIP() << *missing;
    const bool render = variant == Variant::Render;
    const std::string kind = render ? "render" : "compute";
    const fs::path folder = case_folder(kind.c_str());
    const Frame<PixelF32x4> in = test_picture<PixelF32x4>(kW, kH);
    write_file(folder / "input.bin", in.bytes.data(), in.bytes.size());
    const auto& table = tarvelon_core::gpu::wgsl_coefficients();
    write_file(folder / "coeffs.bin", table.data(), table.size() * sizeof(float));
    const auto& cases = frame_cases();
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const FrameCase& c = cases[n];
        const KernelParams p = frame_params(c);
        const auto digital = static_cast<std::uint8_t>(c.digital ? static_cast<std::uint8_t>(*c.digital) : dm::kNoDigitalLens);
        auto text = specialise_wgsl(static_cast<std::uint8_t>(c.model), digital, "f32", render);
        ASSERT_TRUE(text) << c.name;
        const std::string id = std::to_string(n);
        std::ofstream(folder / (kind + "-" + id + ".wgsl")) << *text;
        write_file(folder / ("params-" + id + ".bin"), &p, sizeof p);
        const auto rows = frame_rows(c, p);
        write_file(folder / ("rows-" + id + ".bin"), rows.data(), rows.size() * sizeof(float));
        std::ofstream(folder / ("case-" + id + ".json")) << fmt::format(
            R"({{"variant": "{6}", "program": "{6}-{0}.wgsl", "constants": {{"100": {1}, "101": 4, "102": 16, "103": {2}}},
 "params": "params-{0}.bin", "matrices": "rows-{0}.bin", "coeffs": "coeffs.bin", "input": "input.bin",
 "output": "output-{0}.bin", "output_size": {3}, "width": {4}, "height": {5}}})",
            id, p.interpolation, p.flags, in.bytes.size(), kW, kH, kind);
    }
    const int rc = run_node(folder);
    std::ifstream log_file(folder / "log.txt");
    const std::string log((std::istreambuf_iterator<char>(log_file)), {});
    if (rc == 77) {
        fs::remove_all(folder);
        GTEST_SKIP() << log;
    }
    EXPECT_EQ(rc, 0) << log;
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const FrameCase& c = cases[n];
        SCOPED_TRACE(c.name);
        KernelParams p = frame_params(c);
        if (render) p.translation2d = {p.translation2d[0] + 0.5f, p.translation2d[1] + 0.5f};
        const auto rows = frame_rows(c, p);
        Frame<PixelF32x4> cpu(kW, kH);
        ASSERT_TRUE(warp_cpu(PixelType::F32x4, buffers_of(in, cpu), p, c.model, c.digital, rows, {}, {}));
        Frame<PixelF32x4> gpu(kW, kH);
        const auto got = read_file(folder / ("output-" + std::to_string(n) + ".bin"));
        ASSERT_EQ(got.size(), gpu.bytes.size());
        gpu.bytes = got;
        if (c.converged_only) {
            ASSERT_EQ(p.matrix_count, 1);
        }
        const bool ewa = tarvelon_core::stabilization::is_ewa(c.kind);
        const double tolerance = (ewa ? 2.0 : 1.0) / 1024.0;
        double worst = 0.0, sum = 0.0;
        std::int32_t wx = 0, wy = 0, compared = 0;
        for (std::int32_t y = 0; y < kH; ++y) {
            for (std::int32_t x = 0; x < kW; ++x) {
                const Point2 pos{float(x) + p.translation2d[0], float(y) + p.translation2d[1]};
                if (c.converged_only && !inversion_converged(c, p, rows, pos)) continue;
                ++compared;
                for (std::size_t k = 0; k < 4; ++k) {
                    const double diff = std::fabs(double(cpu.color(x, y)[k]) - double(gpu.color(x, y)[k]));
                    if (!(diff <= worst)) wx = x, wy = y;
                    worst = std::max(worst, std::isnan(diff) ? 1e9 : diff);
                    sum += diff;
                }
            }
        }
        // The frame is zoomed out: the inversion runs away only beyond the input's sides.
        EXPECT_GE(compared, kW * kH / 2);
        EXPECT_LE(worst, tolerance) << "at " << wx << "," << wy << ": cpu " << cpu.color(wx, wy)[0] << " "
                                    << cpu.color(wx, wy)[1] << " gpu " << gpu.color(wx, wy)[0] << " "
                                    << gpu.color(wx, wy)[1];
        EXPECT_LE(sum / (4.0 * compared), ewa ? 2e-5 : 1e-5);
    }
    fs::remove_all(folder);
}

TEST(WgslRunner, ComputeFramesMatchTheCpuWarp) { expect_frames_match(Variant::Compute); }

TEST(WgslRunner, RenderFramesMatchTheCpuWarpAtPixelCentres) { expect_frames_match(Variant::Render); }

}  // namespace
