#include "src/core/gpu/opencl/opencl_context.h"
#include "src/core/gpu/opencl/opencl_undistort.h"
#include "src/core/stabilization/render/backends.h"
#include "src/core/tests/gpu_opencl/opencl_test_util.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelon_core::gpu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using opencl_test::ScopedEnv;

constexpr cl_device_type kGpu = CL_DEVICE_TYPE_GPU;
constexpr cl_device_type kCpu = CL_DEVICE_TYPE_CPU;
constexpr cl_device_type kAccelerator = CL_DEVICE_TYPE_ACCELERATOR;

// `want` holds the platform's index and then the device's index within that platform; nullopt
// means that no device qualifies.
struct ChoiceCase {
    const char* name;
    std::vector<PlatformListing> platforms;
    bool admit_cpu;
    std::optional<DeviceChoice> want;
};

class DeviceChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoiceTable, PicksByKeywordThenType) {
    EXPECT_EQ(choose_device(GetParam().platforms, GetParam().admit_cpu), GetParam().want);
}

// In no_accelerator_without_a_keyword the result is {0, 2}: Card A is an accelerator, Card B is
// passed over although its type includes the GPU bit, and Card C is plainly a GPU. A keyword match
// disregards the type, which is why the QUADRO accelerator is taken. With the policy on, a CPU is
// still the last resort: gpu_before_cpu_with_the_policy skips platform 0 and gives {1, 0}.
INSTANTIATE_TEST_SUITE_P(
    OpenClContext, DeviceChoiceTable,
    ::testing::Values(
        // The keyword order decides before the listing order.
        ChoiceCase{"nvidia_listed_last_beats_radeon_listed_first",
                   {{"AMD Accelerated", {{"AMD Radeon Pro 5500M", kGpu}}}, {"NVIDIA CUDA", {{"GeForce GT 750M", kGpu}}}},
                   false,
                   DeviceChoice{1, 0}},
        ChoiceCase{"apple_m1_is_the_first_gpu_type_device",
                   {{"Apple", {{"Apple M1", kGpu}, {"Apple M1 Pro", kGpu}}}},
                   false,
                   DeviceChoice{0, 0}},
        // "graphics" in the platform name matches its first device, whatever it is called.
        ChoiceCase{"platform_keyword_takes_its_first_device",
                   {{"Apple", {{"Apple M2", kGpu}}}, {"Intel(R) Graphics", {{"Xe", kAccelerator}, {"Iris", kGpu}}}},
                   false,
                   DeviceChoice{1, 0}},
        ChoiceCase{"no_accelerator_without_a_keyword",
                   {{"Vendor", {{"Card A", kAccelerator}, {"Card B", kGpu | kAccelerator}, {"Card C", kGpu}}}},
                   false,
                   DeviceChoice{0, 2}},
        ChoiceCase{"nothing_of_gpu_type", {{"Vendor", {{"Card A", kAccelerator}}}}, false, std::nullopt},
        ChoiceCase{"cpu_not_taken_without_the_policy", {{"Portable Computing Language", {{"pthread-zen", kCpu}}}},
                   false, std::nullopt},
        ChoiceCase{"cpu_taken_with_the_policy", {{"Portable Computing Language", {{"pthread-zen", kCpu}}}}, true,
                   DeviceChoice{0, 0}},
        ChoiceCase{"gpu_before_cpu_with_the_policy",
                   {{"PoCL", {{"pthread", kCpu}}}, {"Vendor", {{"Card", kGpu}}}},
                   true,
                   DeviceChoice{1, 0}},
        ChoiceCase{"keyword_match_is_ascii_case_blind", {{"Vendor", {{"QUADRO K2000", kAccelerator}}}}, false,
                   DeviceChoice{0, 0}},
        ChoiceCase{"no_platforms", {}, true, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(OpenClContext, ListsCpuDevicesOnlyUnderThePolicy) {
    EXPECT_EQ(listed_device_types(false), kGpu | kAccelerator);
    EXPECT_EQ(listed_device_types(true), kGpu | kAccelerator | kCpu);
    {
        // An empty value counts as unset. The scope restores the variable before the next value is
        // set.
        ScopedEnv policy("TARVELON_OPENCL_CPU", "");
        EXPECT_FALSE(cpu_devices_admitted());
    }
    ScopedEnv policy("TARVELON_OPENCL_CPU", "1");
    EXPECT_TRUE(cpu_devices_admitted());
}

// Starting without buffers gives key 0. The names are a pair: `first` is the vendor and device,
// `second` the tagged entry that begins with the platform. The context made here stays in place
// for later tests in the process.
TEST(OpenClContext, StartsOnPoclUnderThePolicyWithKeyZero) {
    ScopedEnv policy("TARVELON_OPENCL_CPU", "1");
    const auto names = init_opencl_context(nullptr);
    ASSERT_TRUE(names) << names.error().text;
    EXPECT_THAT(names->second, StartsWith("[OpenCL] Portable Computing Language "));
    SharedOpenClContext& shared = opencl_context();
    std::shared_lock lock(shared.lock);
    ASSERT_TRUE(shared.value);
    EXPECT_EQ(shared.value->key, 0u);
    EXPECT_EQ(names->first, shared.value->device.getInfo<CL_DEVICE_VENDOR>() + " " +
                                shared.value->device.getInfo<CL_DEVICE_NAME>());
}

TEST(OpenClContext, KeyIsTheBuffersHash) {
    stabilization::FrameBuffers b;
    b.input.size = {64, 48, 256};
    b.output.size = {32, 24, 128};
    EXPECT_EQ(opencl_context_key(b), stabilization::hash_frame_buffers(b));
    stabilization::FrameBuffers other = b;
    // Only the output stride changes, from 128 to 132; width and height stay the same, so the
    // stride alone must alter the key.
    other.output.size[2] = 132;
    EXPECT_NE(opencl_context_key(other), opencl_context_key(b));
}

// The start-up with stand-ins for both interfaces: which one comes up, and the lines
// logged on the way.
struct StartUp : ::testing::Test {
    // Copies the installed factory and replaces only its wgpu start, so the OpenCL entries stay as
    // they were. The lambda holds `this`, so the factory must not keep it beyond the fixture's
    // life; the destructor puts the saved one back while the members still exist.
    StartUp() {
        stabilization::BackendFactory f = *stabilization::backend_factory();
        saved = f;
        f.init_wgpu_context = [this]() -> std::optional<InterfaceNames> {
            // Counted before the outcome is decided, so starts that throw or give nothing are
            // included.
            ++wgpu_starts;
            if (wgpu_throws) throw std::runtime_error("adapter lost");
            if (!wgpu_comes_up) return std::nullopt;
            return InterfaceNames{"Apple M1", "[wgpu] Metal Apple M1"};
        };
        stabilization::set_backend_factory(std::move(f));
    }
    ~StartUp() override { stabilization::set_backend_factory(saved); }

    std::vector<std::string> lines() const { return logs.texts("tarvelon_core::gpu"); }

    stabilization::BackendFactory saved;
    int wgpu_starts = 0;
    bool wgpu_throws = false;
    bool wgpu_comes_up = true;
    support::LogCapture logs;
    // Unset for every test here, so that a value in the caller's environment cannot turn wgpu off.
    // A test that needs it set uses a local ScopedEnv, which ends before this member restores the
    // original value.
    ScopedEnv no_wgpu{"NO_WGPU", nullptr};
};

TEST_F(StartUp, OpenClThatComesUpNeverStartsWgpu) {
    ScopedEnv policy("TARVELON_OPENCL_CPU", "1");
    ScopedEnv no_opencl("NO_OPENCL", "");  // empty counts as unset
    const auto names = init_gpu_contexts();
    ASSERT_TRUE(names);
    EXPECT_THAT(names->second, StartsWith("[OpenCL] "));
    EXPECT_EQ(wgpu_starts, 0);
    EXPECT_THAT(lines(), IsEmpty());
}

// The policy admits PoCL's device, so OpenCL could come up; only NO_OPENCL explains why wgpu is
// started. Skipping OpenCL on request logs nothing.
TEST_F(StartUp, NoOpenClOfOneGoesStraightToWgpu) {
    ScopedEnv policy("TARVELON_OPENCL_CPU", "1");
    ScopedEnv no_opencl("NO_OPENCL", "1");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(init_gpu_contexts(), (InterfaceNames{"Apple M1", "[wgpu] Metal Apple M1"}));
    EXPECT_EQ(wgpu_starts, 1);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(StartUp, NoGpuDeviceLogsTheOpenClErrorThenTriesWgpu) {
    ScopedEnv policy("TARVELON_OPENCL_CPU", nullptr);  // PoCL's CPU device does not count
    ScopedEnv no_opencl("NO_OPENCL", nullptr);
    wgpu_comes_up = false;
    EXPECT_EQ(init_gpu_contexts(), std::nullopt);
    // ElementsAre fixes the number and order of the lines as well as their text. The wgpu line
    // ends after its space because a start that gives nullopt brings no message.
    EXPECT_THAT(lines(), ElementsAre("Failed to initialize OpenCL no OpenCL GPU device: CL_DEVICE_NOT_FOUND (-1)",
                                     "Failed to initialize wgpu "));
}

TEST_F(StartUp, CaughtFaultsAreLoggedWithTheirMessages) {
    ScopedEnv no_opencl("NO_OPENCL", nullptr);
    wgpu_throws = true;
    const auto throwing = []() -> support::Expected<InterfaceNames, OpenClError> {
        throw std::runtime_error("driver crashed");
    };
    EXPECT_EQ(detail::init_gpu_contexts(throwing), std::nullopt);
    EXPECT_THAT(lines(), ElementsAre("OpenCL error init: driver crashed", "wgpu init erroradapter lost"));
}

// With both interfaces turned off there is nothing to start, and this is not logged as a failure.
TEST_F(StartUp, NoWgpuEndsWithNothing) {
    ScopedEnv no_opencl("NO_OPENCL", "1");
    ScopedEnv off("NO_WGPU", "1");
    EXPECT_EQ(init_gpu_contexts(), std::nullopt);
    EXPECT_EQ(wgpu_starts, 0);
    EXPECT_THAT(lines(), IsEmpty());
}

// Starts from a factory that has only init_wgpu_context. Installing must add the two OpenCL
// entries, keep that one and leave `wgpu` empty. There is no fixture to restore the factory, so
// the checks are EXPECTs: a failing one still lets the last line run.
TEST(OpenClFactory, InstallKeepsTheWgpuEntries) {
    const stabilization::BackendFactory saved = *stabilization::backend_factory();
    stabilization::BackendFactory f;
    f.init_wgpu_context = [] { return std::optional<InterfaceNames>(); };
    stabilization::set_backend_factory(f);
    install_opencl_backend();
    const auto installed = stabilization::backend_factory();
    EXPECT_TRUE(installed->opencl);
    EXPECT_TRUE(installed->select_opencl_device);
    EXPECT_TRUE(installed->init_wgpu_context);
    EXPECT_FALSE(installed->wgpu);
    stabilization::set_backend_factory(saved);
}

}  // namespace
}  // namespace tarvelon_core::gpu
