// tarvelon-host render <module> --row cpu|opencl|premiere-gpu --frames <dir> --count <n>
//     --fps <rate> --project <file> [--out <dir>]
// Renders the PNG sequence <dir>/0000.png.. through the module as one row and writes the
// frames to --out; the last line printed is "frames=<n> ms_per_frame=<ms>", or
// "skipped: <reason>" for a GPU row without OpenCL.

#include "platform/host/cli/render_command.h"

#include "platform/host/cli/render/render.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform::host {

namespace {

std::string frame_path(const std::string& dir, std::uint32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04u.png", i);
    return dir + name;
}

bool parse_u32(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

int render_usage() {
    std::fprintf(stderr,
                 "usage: tarvelon-host render <module> --row cpu|opencl|premiere-gpu --frames <dir> --count <n> "
                 "--fps <rate> --project <file> [--out <dir>]\n");
    return 2;
}

}  // namespace

int render_command(int argc, char** argv) {
    if (argc < 3) return render_usage();
    const std::string module = argv[2];
    std::optional<render::Row> row;
    std::string frames, project, out;
    std::uint32_t count = 0, fps = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i], value = argv[i + 1];
        if (key == "--row") row = render::row_from_name(value);
        else if (key == "--frames") frames = value;
        else if (key == "--project") project = value;
        else if (key == "--out") out = value;
        else if (key == "--count" && parse_u32(value, count)) continue;
        else if (key == "--fps" && parse_u32(value, fps)) continue;
        else return render_usage();
    }
    if (argc % 2 == 0 || !row || frames.empty() || project.empty() || count == 0 || fps == 0) return render_usage();
    std::error_code ec;
    if (!out.empty() && (std::filesystem::create_directories(out, ec), ec)) {
        std::fprintf(stderr, "render failed: creating %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    auto first = render::read_png(frame_path(frames, 0));
    if (!first) {
        std::fprintf(stderr, "render failed: reading the frames: %s\n", first.error().c_str());
        return 1;
    }
    render::ClipSource clip;
    clip.width = first->width;
    clip.height = first->height;
    clip.frames = count;
    clip.fps = fps;
    // As an open panel and a host give them: absolute.
    clip.footage_path = std::filesystem::absolute(frame_path(frames, 0), ec).string();
    clip.project_path = std::filesystem::absolute(project, ec).string();
    clip.frame = [&](std::uint32_t i) -> support::Expected<render::RgbFrame, std::string> {
        auto f = render::read_png(frame_path(frames, i));
        if (f && (f->width != clip.width || f->height != clip.height))
            return support::unexpected(frame_path(frames, i) + ": not the first frame's size");
        return f;
    };
    const auto sink = [&](std::uint32_t i, const render::RgbFrame& f) -> support::Expected<void, std::string> {
        if (out.empty()) return {};
        return render::write_png(frame_path(out, i), f);
    };
    auto summary = render::render_clip(module, *row, clip, sink);
    if (!summary) {
        std::fprintf(stderr, "render failed: %s\n", summary.error().c_str());
        return 1;
    }
    if (summary->skipped) std::printf("%s\n", summary->skipped->c_str());
    else std::printf("frames=%u ms_per_frame=%.2f\n", summary->frames, summary->ms_per_frame);
    return 0;
}

}  // namespace platform::host
