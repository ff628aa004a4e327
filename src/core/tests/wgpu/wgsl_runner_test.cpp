// The specialised WGSL program on a real WebGPU implementation (the npm package
// `webgpu` on Mesa's software GL), when this machine has it: every variant compiles.
// Exit code 77 from the runner means there is nothing to run it on, and the test skips.

#include "src/core/gpu/wgpu/wgsl_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tarvelon_core::gpu::specialise_wgsl;

const fs::path kRunner = fs::path(__FILE__).parent_path() / "wgsl_runner";

// Runs the runner on `folder`; its exit code, or -1.
int run_node(const fs::path& folder) {
    const std::string cmd = "cd '" + kRunner.string() + "' && EGL_PLATFORM=surfaceless node run.mjs '" +
                            folder.string() + "' > '" + (folder / "log.txt").string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(WgslRunner, EveryVariantCompiles) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
    if (!fs::exists(kRunner / "node_modules" / "webgpu")) GTEST_SKIP() << "the runner's packages are not installed";
    const fs::path folder = fs::temp_directory_path() / ("tarvelon_wgsl_" + std::to_string(::getpid()));
    fs::create_directories(folder);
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

}  // namespace
