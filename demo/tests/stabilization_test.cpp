// A two-second shaken clip rendered through the built module by the render driver, in
// memory. The clip is generated here on plain threads and each row renders it in a child
// process of its own (the module's process-wide state belongs to one host); this process
// never starts the task scheduler, so the children start theirs afresh.

#include "demo/generator.h"
#include "demo/scene.h"
#include "demo/tracker.h"
#include "platform/host/cli/render/render.h"
#include "platform/host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace render = platform::host::render;

#ifdef TARVELON_SANITIZED_BUILD
constexpr demo::ClipConfig kConfig{.width = 960, .height = 540, .frames = 60};
constexpr double kAfterBound = 0.25;
#else
constexpr demo::ClipConfig kConfig{.width = 1920, .height = 1080, .frames = 60};
constexpr double kAfterBound = 0.5;
#endif

std::vector<demo::RgbImage> generate(const demo::Clip& clip) {
    std::vector<demo::RgbImage> frames(clip.config.frames);
    std::atomic<std::uint32_t> next{0};
    std::vector<std::thread> workers(std::max(1u, std::thread::hardware_concurrency()));
    for (auto& w : workers)
        w = std::thread([&] {
            for (std::uint32_t i; (i = next++) < clip.config.frames;) frames[i] = demo::render_frame_serial(clip, i);
        });
    for (auto& w : workers) w.join();
    return frames;
}

struct RowResult {
    bool ran = false, skipped = false;
    std::size_t frames = 0;
    double after = 0.0;
    std::size_t after_pairs = 0;
    std::vector<std::uint8_t> kept;  // frames kept for the CPU and OpenCL comparison
};

bool kept_frame(std::uint32_t i) { return i % 10 == 5; }

class DemoStabilization : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string dir = (fs::temp_directory_path() / "tarvelon-demo-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = new fs::path(dir);
        clip_ = new demo::Clip{kConfig};
        frames_ = new std::vector<demo::RgbImage>(generate(*clip_));
        const auto text = demo::project_text(*clip_, "file://" + (*dir_ / "frames" / "0000.png").string());
        ASSERT_TRUE(text);
        std::ofstream(*dir_ / "clip.tarvelon", std::ios::binary) << *text;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete frames_;
        delete clip_;
        delete dir_;
    }

    // One row in a child process; its figures and kept frames come back through files.
    static RowResult run_row(const std::string& row_name) {
        const fs::path result_path = *dir_ / (row_name + ".txt");
        const fs::path kept_path = *dir_ / (row_name + ".rgb");
        RowResult r;
        r.ran = platform::host::run_forked([&] {
            demo::DotTracker after;
            std::ofstream kept(kept_path, std::ios::binary);
            render::ClipSource source;
            source.width = kConfig.width;
            source.height = kConfig.height;
            source.frames = kConfig.frames;
            source.fps = static_cast<std::uint32_t>(kConfig.fps);
            source.footage_path = (*dir_ / "frames" / "0000.png").string();
            source.project_path = (*dir_ / "clip.tarvelon").string();
            source.frame = [](std::uint32_t i) -> support::Expected<render::RgbFrame, std::string> { return (*frames_)[i]; };
            const auto sink = [&](std::uint32_t i, const render::RgbFrame& f) -> support::Expected<void, std::string> {
                after.add_frame(f);
                if (kept_frame(i)) kept.write(reinterpret_cast<const char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
                return {};
            };
            const auto summary = render::render_clip(TARVELON_MODULE, *render::row_from_name(row_name), source, sink);
            if (!summary) {
                std::fprintf(stderr, "%s row: %s\n", row_name.c_str(), summary.error().c_str());
                return 1;
            }
            std::ofstream out(result_path);
            out << (summary->skipped ? 1 : 0) << ' ' << summary->frames << ' ' << after.rms_displacement() << ' '
                << after.displacement_count() << '\n';
            return out.flush() && kept.flush() ? 0 : 1;
        });
        std::ifstream in(result_path);
        int skipped = 0;
        in >> skipped >> r.frames >> r.after >> r.after_pairs;
        r.ran = r.ran && static_cast<bool>(in);
        r.skipped = skipped != 0;
        std::ifstream k(kept_path, std::ios::binary);
        r.kept.assign(std::istreambuf_iterator<char>(k), std::istreambuf_iterator<char>());
        return r;
    }

    static inline fs::path* dir_ = nullptr;
    static inline demo::Clip* clip_ = nullptr;
    static inline std::vector<demo::RgbImage>* frames_ = nullptr;
};

// Every row that runs leaves less than half a pixel of motion between frames (a quarter
// at half size) from a shake of several pixels a frame, and follows most dots; CPU and
// OpenCL agree within one step of 8 bits on all but 0.1 % of the values and within 4
// everywhere.
TEST_F(DemoStabilization, EveryRowHoldsTheClipStill) {
    demo::DotTracker before;
    for (const auto& f : *frames_) before.add_frame(f);
    EXPECT_GE(before.rms_displacement(), 5.0);

    const RowResult cpu = run_row("cpu");
    const RowResult ocl = run_row("opencl");
    const RowResult pr = run_row("premiere-gpu");
    ASSERT_TRUE(cpu.ran && !cpu.skipped);
    for (const auto& [name, r] : {std::pair{"CPU", &cpu}, {"OpenCL", &ocl}, {"Premiere GPU", &pr}}) {
        EXPECT_TRUE(r->ran) << name;
        if (!r->ran || r->skipped) continue;
        std::printf("%s: before %.2f px RMS, after %.3f px RMS\n", name, before.rms_displacement(), r->after);
        EXPECT_EQ(r->frames, kConfig.frames) << name;
        EXPECT_LT(r->after, kAfterBound) << name;
        EXPECT_GE(r->after_pairs * 2, before.displacement_count()) << name << ": too few dots followed";
    }
    if (ocl.ran && !ocl.skipped) {
        ASSERT_EQ(cpu.kept.size(), ocl.kept.size());
        ASSERT_FALSE(cpu.kept.empty());
        std::size_t beyond_one = 0;
        int largest = 0;
        for (std::size_t i = 0; i < cpu.kept.size(); ++i) {
            const int d = std::abs(cpu.kept[i] - ocl.kept[i]);
            largest = std::max(largest, d);
            if (d > 1) ++beyond_one;
        }
        EXPECT_LE(beyond_one, cpu.kept.size() / 1000);
        EXPECT_LE(largest, 4);
    }
}

// A second generation gives the same bytes: frames (the first, a middle and the last, to
// spare the time of the whole clip again), lens profile and project.
TEST_F(DemoStabilization, GenerationsAreIdentical) {
    const demo::Clip again{kConfig};
    for (std::uint32_t i : {0u, kConfig.frames / 2, kConfig.frames - 1})
        EXPECT_EQ(demo::render_frame_serial(again, i).rgb, (*frames_)[i].rgb) << "frame " << i;
    EXPECT_EQ(demo::lens_json(again).value(), demo::lens_json(*clip_).value());
    EXPECT_EQ(demo::project_text(again, "file:///a/0000.png").value(), demo::project_text(*clip_, "file:///a/0000.png").value());
}

}  // namespace
