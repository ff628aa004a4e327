// set_device on an "[OpenCL]" entry through the installed factory: the device at the
// entry's position becomes the process's context for real (PoCL's CPU device here);
// a position past every device logs the failure and keeps the context.

#include "src/core/gpu/opencl/opencl_context.h"
#include "src/core/gpu/opencl/opencl_undistort.h"
#include "src/core/stabilization/render/backends.h"
#include "src/core/stabilization/render/stabilizer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tarvelon_core::gpu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every device's name, in the order the selection counts them.
std::vector<std::string> device_names() {
    // The query covers CL_DEVICE_TYPE_ALL, with no regard to the CPU policy, and a platform whose
    // device query fails adds no names and so takes up no positions.
    std::vector<cl::Platform> platforms;
    EXPECT_EQ(cl::Platform::get(&platforms), CL_SUCCESS);
    std::vector<std::string> names;
    for (const cl::Platform& p : platforms) {
        std::vector<cl::Device> devices;
        if (p.getDevices(CL_DEVICE_TYPE_ALL, &devices) != CL_SUCCESS) continue;
        for (const cl::Device& d : devices) names.push_back(d.getInfo<CL_DEVICE_NAME>());
    }
    return names;
}

// Gives each test an empty process context with the OpenCL entries installed in the factory, then
// puts back what was there. The context, the factory and the device list are process-wide, so a
// test that left them changed would alter the tests after it.
class OpenClDeviceEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before install_opencl_backend() changes the installed factory; TearDown puts this
        // copy back.
        saved_factory_ = *stabilization::backend_factory();
        install_opencl_backend();
        std::unique_lock lock(opencl_context().lock);
        // Moves the context out and leaves it empty, so a context seen after set_device must come
        // from that call.
        saved_context_ = std::exchange(opencl_context().value, std::nullopt);
    }
    void TearDown() override {
        {
            // This scope ends the hold on the descriptions before the context's lock is taken, so
            // the two locks are not held together here.
            std::unique_lock lock(stabilization::device_descriptions().lock);
            stabilization::device_descriptions().entries.clear();
        }
        std::unique_lock lock(opencl_context().lock);
        opencl_context().value = std::move(saved_context_);
        stabilization::set_backend_factory(saved_factory_);
    }
    void set_entries(std::vector<std::string> entries) {
        std::unique_lock lock(stabilization::device_descriptions().lock);
        stabilization::device_descriptions().entries = std::move(entries);
    }
    // Both frames are 16 by 8 pixels of 4 bytes: stride 16 * 4 = 64, and 64 * 8 = 512 bytes, the
    // size of in_ and out_. The handles are built from the fixture's vectors, which live as long
    // as the test.
    stabilization::FrameBuffers buffers() {
        stabilization::FrameBuffers b;
        b.input.size = {16, 8, 64};
        b.input.handle = CpuBuffer{in_};
        b.output.size = {16, 8, 64};
        b.output.handle = CpuBuffer{out_};
        return b;
    }

    support::LogCapture log;
    std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(16 * 8 * 4);
    std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(16 * 8 * 4);

private:
    stabilization::BackendFactory saved_factory_;
    std::optional<OpenClContext> saved_context_;
};

TEST_F(OpenClDeviceEntry, SelectsTheDeviceAtItsPosition) {
    const std::vector<std::string> names = device_names();
    ASSERT_FALSE(names.empty());
    set_entries({"[OpenCL] " + names[0]});
    stabilization::Stabilizer st;
    // Kept in a variable because the key check below has to hash the same buffers that set_device
    // was given.
    const auto b = buffers();
    stabilization::set_device(st, 0, b);
    EXPECT_EQ(st.preferred_backend, std::optional<std::string>("opencl"));
    EXPECT_THAT(log.texts("tarvelon_core::stabilization", support::LogLevel::Error), IsEmpty());
    // Taken only once set_device has returned, so this thread holds no lock while the context is
    // replaced.
    std::shared_lock lock(opencl_context().lock);
    ASSERT_TRUE(opencl_context().value);
    EXPECT_EQ(opencl_context().value->device.getInfo<CL_DEVICE_NAME>(), names[0]);
    EXPECT_EQ(opencl_context().value->key, opencl_context_key(b));
    // The context works: a buffer can be made on it.
    cl_int err = CL_SUCCESS;
    cl::Buffer probe(opencl_context().value->context, CL_MEM_READ_WRITE, 64, nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
}

// With one device the entries are 0, the real one, and 1, the missing one, and index 1 is
// selected. SetUp emptied the context, so keeping it means that it is still empty at the end.
TEST_F(OpenClDeviceEntry, APositionPastTheDevicesKeepsTheContext) {
    std::vector<std::string> entries;
    for (const std::string& n : device_names()) entries.push_back("[OpenCL] " + n);
    entries.push_back("[OpenCL] Missing device");
    set_entries(entries);
    stabilization::Stabilizer st;
    stabilization::set_device(st, static_cast<std::int64_t>(entries.size() - 1), buffers());
    EXPECT_FALSE(st.preferred_backend);
    EXPECT_THAT(log.texts("tarvelon_core::stabilization", support::LogLevel::Error),
                ElementsAre(StartsWith("Failed to set OpenCL device [OpenCL] Missing device: ")));
    std::shared_lock lock(opencl_context().lock);
    EXPECT_FALSE(opencl_context().value);
}

}  // namespace
}  // namespace tarvelon_core::gpu
