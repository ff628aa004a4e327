// tarvelon-demo: the synthetic shaken clip of `./run demo` and the report on how still
// the effect made it.
//
//   tarvelon-demo generate <dir>            frames/NNNN.png, lens.json, clip.tarvelon
//   tarvelon-demo report <dir> <rows file>  the residual table, contact sheet, mean images
//
// A rows file has one line per render row: name, TAB, output folder (empty when the row
// wrote none), TAB, then the render command's last line ("frames=N ms_per_frame=X") or
// the reason it did not run ("skipped: ...").

#include "demo/generator.h"
#include "demo/pictures.h"
#include "demo/scene.h"
#include "demo/tracker.h"
#include "platform/host/cli/render/frames.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns the exit code, so a failing step can end with `return fail(...)`. Code 1 means a failed
// step; main uses 2 for wrong arguments.
int fail(const std::string& step, const std::string& why) {
    std::fprintf(stderr, "tarvelon-demo: %s failed: %s\n", step.c_str(), why.c_str());
    return 1;
}

// Pads to four digits, so 7 becomes 0007.png. The clip's frames and each render row's output share
// this naming, which lets report() pair them by index.
std::string frame_name(std::uint32_t i) { return fmt::format("{:04}.png", i); }

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing first matters: a full disk may show up only when the buffer is written. A file that
    // could not be opened also ends up as false here.
    return static_cast<bool>(out.flush());
}

int generate(const fs::path& dir) {
    const demo::Clip clip{demo::ClipConfig{}};
    std::error_code ec;
    // Creates `dir` itself as well; directories that already exist are not an error.
    fs::create_directories(dir / "frames", ec);
    if (ec) return fail("generate", "cannot create " + (dir / "frames").string() + ": " + ec.message());
    // Frames at once: the PNG encoder runs on one thread per frame.
    std::mutex failure_lock;
    std::optional<std::string> failure;
    // Each frame goes to a file of its own, so `failure` is the one thing the threads share for
    // writing.
    tbb::parallel_for(std::uint32_t{0}, clip.config.frames, [&](std::uint32_t f) {
        auto written = platform::host::render::write_png((dir / "frames" / frame_name(f)).string(), demo::render_frame(clip, f));
        // Taken after the frame is rendered and written, so the slow part runs in parallel and the
        // lock covers just the check below.
        std::lock_guard lock(failure_lock);
        // Keeps the first failure to get here; the remaining frames are still written.
        if (!written && !failure) failure = written.error();
    });
    if (failure) return fail("generate", *failure);
    auto lens = demo::lens_json(clip);
    if (!lens) return fail("generate", "lens profile: " + tarvelon_core::message(lens.error()));
    if (!write_text(dir / "lens.json", *lens)) return fail("generate", "cannot write lens.json");
    // Made absolute so that the project finds its frames from any working directory. It names the
    // first frame of the sequence.
    const std::string video_url = "file://" + fs::absolute(dir / "frames" / frame_name(0)).string();
    auto project = demo::project_text(clip, video_url);
    if (!project) return fail("generate", "project: " + tarvelon_core::message(project.error()));
    if (!write_text(dir / "clip.tarvelon", *project)) return fail("generate", "cannot write clip.tarvelon");
    const auto shake = demo::shake_extent(clip);
    std::printf("shake: %.1f px peak to peak horizontally, %.1f px vertically (%ux%u, %u frames)\n", shake.x_px,
                shake.y_px, clip.config.width, clip.config.height, clip.config.frames);
    return 0;
}

struct Row {
    std::string name, folder, status;
};

// A file that cannot be opened gives no rows, and report() then prints the "before" figures alone.
// Lines without a name are skipped, and cells missing at the end of a line stay empty.
std::vector<Row> read_rows(const fs::path& file) {
    std::vector<Row> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        Row r;
        std::istringstream cells(line);
        std::getline(cells, r.name, '\t');
        // getline keeps an empty cell between two tabs, so a row without a folder does not take
        // its status for one.
        std::getline(cells, r.folder, '\t');
        std::getline(cells, r.status);
        if (!r.name.empty()) rows.push_back(r);
    }
    return rows;
}

// Reads the number after "key=": from "frames=48 ms_per_frame=3.5" the key "ms_per_frame" gives
// 3.5. Looking for "frames=" cannot hit "ms_per_frame=", which lacks the "s". A missing key or a
// value that is no number gives nullopt.
std::optional<double> status_number(const std::string& status, const std::string& key) {
    const auto at = status.find(key + "=");
    if (at == std::string::npos) return std::nullopt;
    const char* first = status.data() + at + key.size() + 1;
    double v = 0.0;
    // Stops at the first character that is not part of the number, here the space, and does not
    // depend on the locale.
    const auto [end, ec] = std::from_chars(first, status.data() + status.size(), v);
    if (ec != std::errc{} || end == first) return std::nullopt;
    return v;
}

// Goes through the clip once, frame by frame, and feeds the input and each row's output to their
// own tracker and mean, so that no more than a few frames are in memory at a time. The table and
// the pictures follow after the last frame.
int report(const fs::path& dir, const fs::path& rows_file) {
    const demo::Clip clip{demo::ClipConfig{}};
    const auto rows = read_rows(rows_file);
    demo::DotTracker before;
    demo::MeanImage mean_in;
    std::vector<std::pair<demo::RgbImage, demo::RgbImage>> pairs;
    struct Output {
        demo::DotTracker tracker;
        demo::MeanImage mean;
        // Stays false for a row without output; such a row gets its status text in the table
        // instead of figures.
        bool read = false;
    };
    std::vector<Output> outputs(rows.size());
    // Stays empty until two frames have really been compared, so a missing comparison is not
    // printed as a difference of 0.
    std::optional<int> max_cpu_opencl_diff;
    const auto cpu = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.name == "CPU"; });
    const auto ocl = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.name == "OpenCL"; });
    const std::uint32_t frames = clip.config.frames;
    for (std::uint32_t f = 0; f < frames; ++f) {
        auto in = platform::host::render::read_png((dir / "frames" / frame_name(f)).string());
        if (!in) return fail("report", in.error());
        before.add_frame(*in);
        mean_in.add(*in);
        // Indexed like `rows` and `outputs`, so a row's position found through `cpu` or `ocl`
        // works in all three.
        std::vector<std::optional<demo::RgbImage>> out(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].folder.empty() || rows[r].status.starts_with("skipped")) continue;
            auto o = platform::host::render::read_png((fs::path(rows[r].folder) / frame_name(f)).string());
            // A row that names a folder must have each frame; a gap ends the report, as its
            // figures would otherwise cover fewer frames than the input's.
            if (!o) return fail("report", rows[r].name + " row: " + o.error());
            outputs[r].tracker.add_frame(*o);
            outputs[r].mean.add(*o);
            outputs[r].read = true;
            // Moved last, once the tracker and the mean have used the image.
            out[r] = std::move(*o);
        }
        if (cpu != rows.end() && ocl != rows.end()) {
            const auto& a = out[cpu - rows.begin()];
            const auto& b = out[ocl - rows.begin()];
            // Frames are compared just when both rows delivered one of the same size; otherwise
            // this frame is left out.
            if (a && b && a->rgb.size() == b->rgb.size()) {
                int m = max_cpu_opencl_diff.value_or(0);
                for (std::size_t i = 0; i < a->rgb.size(); ++i) m = std::max(m, std::abs(a->rgb[i] - b->rgb[i]));
                max_cpu_opencl_diff = m;
            }
        }
        // Picks the middle frame of each sixth: with 48 frames the step is 8 and frames 4, 12, 20,
        // 28, 36 and 44 are taken. With fewer than 6 frames the step is 0, and testing it before
        // the modulo avoids a division by zero. The size limit drops a seventh pick when the count
        // does not divide evenly.
        const std::uint32_t step = frames / 6;
        if (cpu != rows.end() && out[cpu - rows.begin()] && step != 0 && f % step == step / 2 && pairs.size() < 6)
            pairs.emplace_back(*in, *out[cpu - rows.begin()]);
    }
    const auto shake = demo::shake_extent(clip);
    std::printf("shake: %.1f px peak to peak horizontally, %.1f px vertically\n\n", shake.x_px, shake.y_px);
    if (rows.empty())
        std::printf("before: %.2f px RMS over %zu dot displacements; no render rows\n", before.rms_displacement(),
                    before.displacement_count());
    else
        std::printf("%-14s %7s %13s %15s %14s\n", "row", "frames", "ms per frame", "before px RMS", "after px RMS");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!outputs[r].read) {
            std::printf("%-14s %s\n", rows[r].name.c_str(), rows[r].status.c_str());
            continue;
        }
        // A frame the module left unrendered shows no dots: that is a failure, not stillness.
        if (outputs[r].tracker.displacement_count() * 4 < before.displacement_count())
            return fail("report", rows[r].name + " row: the dots are lost in its frames");
        // A status without these numbers still gets its line in the table, with 0 in the two
        // columns.
        const auto n = status_number(rows[r].status, "frames");
        const auto ms = status_number(rows[r].status, "ms_per_frame");
        std::printf("%-14s %7.0f %13.1f %15.2f %14.3f\n", rows[r].name.c_str(), n.value_or(0.0), ms.value_or(0.0),
                    before.rms_displacement(), outputs[r].tracker.rms_displacement());
    }
    if (max_cpu_opencl_diff)
        std::printf("\nlargest CPU and OpenCL difference, 8-bit: %d\n", *max_cpu_opencl_diff);
    for (const auto& [name, image] : {std::pair<const char*, demo::RgbImage>{"mean_input.png", mean_in.mean()}}) {
        auto w = platform::host::render::write_png((dir / name).string(), image);
        if (!w) return fail("report", w.error());
    }
    // The mean output and the contact sheet show the CPU row; without output from it neither
    // picture is written.
    if (cpu != rows.end() && outputs[cpu - rows.begin()].read) {
        auto w = platform::host::render::write_png((dir / "mean_output.png").string(), outputs[cpu - rows.begin()].mean.mean());
        // The second picture is tried only if the first was written, so `w` holds the first error
        // when it is checked below.
        if (w) w = platform::host::render::write_png((dir / "contact_sheet.png").string(), demo::contact_sheet(pairs));
        if (!w) return fail("report", w.error());
    }
    std::printf("output: %s\n", fs::absolute(dir).string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The argument count is tested before args[0] is read, so a call without arguments falls
    // through to the usage text.
    if (args.size() == 2 && args[0] == "generate") return generate(args[1]);
    if (args.size() == 3 && args[0] == "report") return report(args[1], args[2]);
    std::fprintf(stderr, "usage: tarvelon-demo generate <dir> | report <dir> <rows file>\n");
    return 2;
}
