// Each lens fragment of the warp program against the CPU point mapping of its model,
// over a grid of points, wherever the CPU gives a point; and which lens pairs build.

#include "src/core/gpu/opencl/warp_program.h"
#include "src/core/stabilization/distortion_models/point_mappings.h"
#include "src/core/tests/gpu_opencl/opencl_test_util.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <shared_mutex>
#include <string>

namespace tarvelon_core::gpu {
namespace {

using ::testing::HasSubstr;
using opencl_test::build_on_pocl;
using opencl_test::ScopedEnv;
using stabilization::KernelParams;
using stabilization::PixelType;
namespace dm = stabilization::distortion_models;

// Four floats, so that an array of these has the layout of the kernel's float4 input; `unused`
// fills the w component, which the kernel does not read.
struct Point3 {
    float x, y, z, unused;
};
// Matches the float4 that the kernel writes: the undistorted point in ux, uy and the distorted one
// in dx, dy.
struct Mapped {
    float ux, uy, dx, dy;
};

// Every point through both functions of the fragment(s): undistort of (x, y) and
// distort of (x, y, z); for a digital lens its two functions on (x, y).
std::vector<Mapped> run_on_pocl(std::uint8_t model, std::uint8_t digital, const KernelParams& p,
                                const std::vector<Point3>& points) {
    // 11 in the digital slot stands for no digital lens, so the lens functions are the ones to
    // call; with another value the digital functions are called and `model` only fills the lens
    // slot.
    const bool lens = digital == 11;
    // Doubled braces come out of fmt::format as single ones; the two lone pairs are filled with
    // the calls below. The digital calls take only q.xy, so z has no effect on them.
    const std::string kernel = fmt::format(
        "\n__kernel void map_points(__global const KernelParams* params, __global const float4* in, "
        "__global float4* out) {{\n"
        "    const int i = get_global_id(0);\n"
        "    const float4 q = in[i];\n"
        "    const float2 u = {};\n"
        "    const float2 d = {};\n"
        "    out[i] = (float4)(u.x, u.y, d.x, d.y);\n"
        "}}\n",
        lens ? "undistort_point(q.xy, params)" : "digital_undistort_point(q.xy, params)",
        lens ? "distort_point(q.x, q.y, q.z, params)" : "digital_distort_point(q.xy, params)");
    ProgramConfig c{0, 4, 2, stabilization::opencl_type_texts(PixelType::U8x4), model, digital};
    // The kernel is appended to the specialised program text, which puts it after the KernelParams
    // type and the lens functions that it uses. build_on_pocl makes the context when there is none
    // and has released its own lock by the time it returns, so the lock below can be taken and the
    // context read.
    const cl::Program program = build_on_pocl(*specialise_program(warp_program_template(), c) + kernel);
    std::shared_lock lock(opencl_context().lock);
    const OpenClContext& ctx = *opencl_context().value;
    cl::CommandQueue queue(ctx.context, ctx.device);
    // Creating a buffer takes a non-const host pointer, hence the copies of the const parameters
    // and points. CL_MEM_COPY_HOST_PTR reads them while the buffer is being created.
    KernelParams record = p;
    cl::Buffer params(ctx.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof record, &record);
    std::vector<Point3> in = points;
    cl::Buffer in_buf(ctx.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in.size() * sizeof(Point3), in.data());
    cl::Buffer out_buf(ctx.context, CL_MEM_WRITE_ONLY, in.size() * sizeof(Mapped));
    cl::Kernel k(program, "map_points");
    k.setArg(0, params);
    k.setArg(1, in_buf);
    k.setArg(2, out_buf);
    // One work-item for each point, with the global id as the index into both arrays.
    EXPECT_EQ(queue.enqueueNDRangeKernel(k, cl::NullRange, cl::NDRange(in.size())), CL_SUCCESS);
    std::vector<Mapped> out(in.size());
    // The queue is in order and the read is blocking, so it waits for the kernel and `out` is
    // filled when the call returns.
    EXPECT_EQ(queue.enqueueReadBuffer(out_buf, CL_TRUE, 0, out.size() * sizeof(Mapped), out.data()), CL_SUCCESS);
    return out;
}

bool finite(dm::Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// One lens model with its coefficients; entries of k left out of the initialiser are zero.
struct LensCase {
    const char* name;
    dm::DistortionModel model;
    std::array<float, 12> k;
    float extent;  // the grid spans [-extent, extent], normalised units
};

class LensFragment : public ::testing::TestWithParam<LensCase> {};

// The grid has 17 * 17 positions with two z values each, 578 points in all. With extent 1.5, i =
// -8 gives x = -1.5 and i = 4 gives x = 0.75. The two directions are checked independently: a
// point where the CPU has no finite result in one direction can still be compared in the other.
TEST_P(LensFragment, AgreesWithTheCpuMapping) {
    const LensCase& c = GetParam();
    KernelParams p;
    p.k = c.k;
    std::vector<Point3> points;
    for (int j = -8; j <= 8; ++j)
        for (int i = -8; i <= 8; ++i)
            for (float z : {1.0f, 0.7f}) points.push_back({c.extent * i / 8.0f, c.extent * j / 8.0f, z, 0.0f});
    const auto got = run_on_pocl(static_cast<std::uint8_t>(c.model), 11, p, points);
    int compared = 0;
    for (std::size_t n = 0; n < points.size(); ++n) {
        const Point3& q = points[n];
        const dm::Point2 d = dm::distort_point(c.model, p, q.x, q.y, q.z);
        if (finite(d)) {
            // The tolerance is absolute up to a distance of 1 from the centre and relative beyond
            // it: a result at distance 3 may differ by 6e-5. The undistort check works the same
            // way with a limit ten times as wide.
            const float dtol = 2e-5f * std::max(1.0f, std::hypot(d.x, d.y));
            EXPECT_NEAR(got[n].dx, d.x, dtol) << q.x << "," << q.y << "," << q.z;
            EXPECT_NEAR(got[n].dy, d.y, dtol) << q.x << "," << q.y << "," << q.z;
        }
        // This mapping does not use z, so each (x, y) is compared, and counted, once for each of
        // its two z values.
        if (const auto u = dm::undistort_point(c.model, p, q.x, q.y); u && finite(*u)) {
            const float utol = 2e-4f * std::max(1.0f, std::hypot(u->x, u->y));
            EXPECT_NEAR(got[n].ux, u->x, utol) << q.x << "," << q.y;
            EXPECT_NEAR(got[n].uy, u->y, utol) << q.x << "," << q.y;
            ++compared;
        }
    }
    // Points without a CPU result are skipped, so a mapping that gave none would otherwise pass
    // unnoticed. More than 289 of the 578 points must have had their undistort result compared.
    EXPECT_GT(compared, static_cast<int>(points.size()) / 2);
}

// {-0.08f} sets k[0] alone and leaves the rest zero. sony_no_coefficients is not all zeros: k[0]
// to k[5] are zero while k[6] and k[7] are 2. The case name becomes part of the test name, so it
// has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, LensFragment,
    ::testing::Values(LensCase{"opencv_fisheye", dm::DistortionModel::OpencvFisheye, {0.05f, 0.01f, -0.002f, 0.0005f}, 1.5f},
                      LensCase{"opencv_fisheye_no_coefficients", dm::DistortionModel::OpencvFisheye, {}, 1.0f},
                      LensCase{"opencv_standard", dm::DistortionModel::OpencvStandard,
                               {-0.28f, 0.07f, 0.0005f, -0.0003f, -0.005f, 0.001f, 0.0f, 0.0f, 0.0001f, 0.0f, -0.0001f, 0.0f},
                               0.8f},
                      LensCase{"poly3", dm::DistortionModel::Poly3, {-0.08f}, 1.0f},
                      LensCase{"poly5", dm::DistortionModel::Poly5, {-0.1f, 0.02f}, 1.0f},
                      LensCase{"ptlens", dm::DistortionModel::Ptlens, {0.01f, -0.05f, 0.02f}, 1.0f},
                      LensCase{"insta360", dm::DistortionModel::Insta360, {-0.1f, 0.02f, 0.0f, 0.001f, -0.001f, 1.2f}, 1.5f},
                      LensCase{"sony", dm::DistortionModel::Sony, {1.0f, 0.0f, -0.1f, 0.01f, 0.0f, 0.0f, 1.02f, 0.98f}, 1.2f},
                      LensCase{"sony_no_coefficients", dm::DistortionModel::Sony, {0, 0, 0, 0, 0, 0, 2.0f, 2.0f}, 1.0f}),
    [](const auto& i) { return std::string(i.param.name); });

struct DigitalCase {
    const char* name;
    dm::DistortionModel model;
};

class DigitalFragment : public ::testing::TestWithParam<DigitalCase> {};

// Works in pixels, unlike the lens test: 17 * 17 = 289 points over the 1920 by 1080 output, 120
// apart in x and 67.5 in y, with edges included. The input is 1440 high, so the two frame sizes
// differ.
TEST_P(DigitalFragment, AgreesWithTheCpuMapping) {
    KernelParams p;
    p.width = 1920;
    p.height = 1440;
    p.output_width = 1920;
    p.output_height = 1080;
    p.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
    std::vector<Point3> points;
    for (int j = 0; j <= 16; ++j)
        for (int i = 0; i <= 16; ++i) points.push_back({1920.0f * i / 16.0f, 1080.0f * j / 16.0f, 1.0f, 0.0f});
    const auto model = GetParam().model;
    // The model under test goes into the digital slot; lens model 0 only completes the program,
    // and its functions are not called.
    const auto got = run_on_pocl(0, static_cast<std::uint8_t>(model), p, points);
    int compared = 0;
    for (std::size_t n = 0; n < points.size(); ++n) {
        const Point3& q = points[n];
        const auto u = dm::undistort_point(model, p, q.x, q.y);
        // Stricter than the lens test: the CPU must give an undistorted point everywhere on the
        // grid.
        ASSERT_TRUE(u);
        EXPECT_NEAR(got[n].ux, u->x, 0.01f) << q.x << "," << q.y;
        EXPECT_NEAR(got[n].uy, u->y, 0.01f) << q.x << "," << q.y;
        const dm::Point2 d = dm::distort_point(model, p, q.x, q.y, 1.0f);
        if (!finite(d)) continue;  // the inversion runs away far outside the frame
        EXPECT_NEAR(got[n].dx, d.x, 0.01f) << q.x << "," << q.y;
        EXPECT_NEAR(got[n].dy, d.y, 0.01f) << q.x << "," << q.y;
        ++compared;
    }
    // Counts only the points whose distort result was compared; with 289 points, at least 145 are
    // needed.
    EXPECT_GT(compared, static_cast<int>(points.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(DigitalLenses, DigitalFragment,
                         ::testing::Values(DigitalCase{"gopro_superview", dm::DistortionModel::GoproSuperview},
                                           DigitalCase{"gopro6_superview", dm::DistortionModel::Gopro6Superview},
                                           DigitalCase{"gopro_hyperview", dm::DistortionModel::GoproHyperview},
                                           DigitalCase{"digital_stretch", dm::DistortionModel::DigitalStretch}),
                         [](const auto& i) { return std::string(i.param.name); });

// The whole warp program for one lens pair, as a back end builds it.
support::Expected<std::unique_ptr<OpenClUndistort>, OpenClError> backend_for(std::uint8_t model,
                                                                           std::uint8_t digital) {
    ScopedEnv policy("TARVELON_OPENCL_CPU", "1");
    // Static because the back end returned from here outlives the call, and the buffer handles
    // refer to this memory. Every call shares the two frames.
    static std::vector<std::uint8_t> in(16 * 8 * 4), out(16 * 8 * 4);
    stabilization::FrameBuffers b;
    b.input.size = {16, 8, 64};
    b.input.handle = CpuBuffer{in};
    b.output.size = {16, 8, 64};
    b.output.handle = CpuBuffer{out};
    auto p = warp_test::identity_params<stabilization::PixelU8x4>(16, 8, 16, 8);
    // The flag follows the digital slot, so the parameters and the program agree on whether there
    // is a digital lens.
    p.flags = digital == 11 ? 0 : stabilization::kFlagDigitalLens;
    return OpenClUndistort::create(p, stabilization::opencl_type_texts(PixelType::U8x4), model, digital, b, 0);
}

struct Pair {
    std::uint8_t model;
    std::uint8_t digital;
};

class LensPair : public ::testing::TestWithParam<Pair> {};

TEST_P(LensPair, Builds) {
    const auto made = backend_for(GetParam().model, GetParam().digital);
    EXPECT_TRUE(made) << (made ? "" : made.error().text);
}

// Lens models 0 to 6, each with digital lenses 7 to 10 and with 11 for none: 7 * 5 = 35 programs.
std::vector<Pair> valid_pairs() {
    std::vector<Pair> pairs;
    for (std::uint8_t m = 0; m <= 6; ++m)
        for (std::uint8_t d = 7; d <= 11; ++d) pairs.push_back({m, d});
    return pairs;
}

// 11 gets the word "none" instead of being looked up as a model, so {0, 11} is named after model 0
// followed by "_none".
INSTANTIATE_TEST_SUITE_P(Programs, LensPair, ::testing::ValuesIn(valid_pairs()), [](const auto& i) {
    return fmt::format("{}_{}", dm::name(static_cast<dm::DistortionModel>(i.param.model)),
                       i.param.digital == 11 ? std::string("none")
                                             : std::string(dm::name(static_cast<dm::DistortionModel>(i.param.digital))));
});

// Model 7 belongs in the digital slot. Used as the lens it leaves the program without
// undistort_point, which the build log has to mention. The error text begins with the failed call
// and its code on a line of their own, and the log follows.
TEST(LensPairs, ADigitalModelAsTheLensFailsWithTheBuildLog) {
    const auto made = backend_for(7, 11);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, CL_BUILD_PROGRAM_FAILURE);
    EXPECT_THAT(made.error().text, HasSubstr("clBuildProgram: CL_BUILD_PROGRAM_FAILURE (-11)\n"));
    EXPECT_THAT(made.error().text, HasSubstr("undistort_point"));
}

// Models 0 and 1 are both lens models, so with one in each slot the program holds the lens
// functions twice, and the compiler's message has to reach the error text.
TEST(LensPairs, TwoLensModelsDefineTheSameFunctionsAndFail) {
    const auto made = backend_for(0, 1);
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().text, HasSubstr("redefinition"));
}

}  // namespace
}  // namespace tarvelon_core::gpu
