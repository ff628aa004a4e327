// PoCL's only device here is a CPU, which the back end admits only with
// TARVELON_OPENCL_CPU set: the program sets it before any case runs, so that it passes
// the same whether CTest or a person starts it. Cases about the policy itself set their
// own value for their scope.

#include "src/core/gpu/opencl/opencl_context.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class AdmitCpuDevice : public ::testing::Environment {
public:
    void SetUp() override { setenv(tarvelon_core::gpu::kAdmitCpuVariable, "1", 1); }
};

[[maybe_unused]] ::testing::Environment* const kAdmitCpuDevice =
    ::testing::AddGlobalTestEnvironment(new AdmitCpuDevice);

}  // namespace
