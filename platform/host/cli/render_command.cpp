// tarvelon-host render <module> --row cpu|opencl|premiere-gpu --frames <dir> --count <n>
//     --fps <rate> --project <file> [--out <dir>] [--log <file>]
// Renders the PNG sequence <dir>/0000.png.. through the module as one row and writes the
// frames to --out; the last line printed is "frames=<n> ms_per_frame=<ms>", or
// "skipped: <reason>" for a GPU row without OpenCL.
// What the module and its libraries write to stderr while the row renders (the error
// records of its log, which its own log file holds too) is appended to --log, else kept
// in a temporary file; it is printed only when the render fails, before the reason.

#include "platform/host/cli/render_command.h"

#include "platform/host/cli/render/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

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
                 "--fps <rate> --project <file> [--out <dir>] [--log <file>]\n");
    return 2;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file that takes the process's stderr while the module runs: `path` opened for
// appending, or an unnamed temporary file. -1 and errno when it cannot be opened.
int open_render_log(const std::string& path) {
    if (!path.empty()) return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvelon-render-log.XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());  // read back through the descriptor only
    return fd;
}

// Points stderr (the descriptor: the module links its own copy of the log's error sink,
// out of this process's reach otherwise) at `log_fd` until restored.
class StderrRedirect {
public:
    explicit StderrRedirect(int log_fd) {
        std::fflush(stderr);
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ >= 0 && ::dup2(log_fd, STDERR_FILENO) < 0) {
            ::close(saved_);
            saved_ = -1;
        }
    }
    ~StderrRedirect() { restore(); }
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        (void)::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
};

// Copies the log's bytes from `offset` on to stderr.
void show_log(int log_fd, off_t offset) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::pread(log_fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !write_all(STDERR_FILENO, std::string_view(buf, static_cast<std::size_t>(n)))) return;
        offset += n;
    }
}

}  // namespace

int render_command(int argc, char** argv) {
    if (argc < 3) return render_usage();
    const std::string module = argv[2];
    std::optional<render::Row> row;
    std::string frames, project, out, log;
    std::uint32_t count = 0, fps = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i], value = argv[i + 1];
        if (key == "--row") row = render::row_from_name(value);
        else if (key == "--frames") frames = value;
        else if (key == "--project") project = value;
        else if (key == "--out") out = value;
        else if (key == "--log" && !value.empty()) log = value;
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
    const int log_fd = open_render_log(log);
    if (log_fd < 0) {
        std::fprintf(stderr, "render failed: opening the log %s: %s\n", log.empty() ? "(temporary)" : log.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Rows appended to one log are told apart by their heading.
    if (!log.empty()) (void)write_all(log_fd, "tarvelon-host render: " + std::string(render::row_label(*row)) + " row\n");
    const off_t start = ::lseek(log_fd, 0, SEEK_END);
    StderrRedirect redirect(log_fd);
    auto summary = render::render_clip(module, *row, clip, sink);
    redirect.restore();
    if (!summary) {
        show_log(log_fd, start < 0 ? 0 : start);
        std::fprintf(stderr, "render failed: %s\n", summary.error().c_str());
        ::close(log_fd);
        return 1;
    }
    ::close(log_fd);
    if (summary->skipped) std::printf("%s\n", summary->skipped->c_str());
    else std::printf("frames=%u ms_per_frame=%.2f\n", summary->frames, summary->ms_per_frame);
    return 0;
}

}  // namespace platform::host
