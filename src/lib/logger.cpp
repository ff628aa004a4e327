#include "src/lib/logger.h"

#include "src/core/settings/settings.h"
#include "support/contain.h"
#include "support/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tarvelon_adobe {

namespace {

// Our counterparts of the noisy modules the file leaves out (the WebGPU implementation).
constexpr std::array<std::string_view, 1> kDroppedTargets{"platform::webgpu"};

// Debug and above to one file, without the records of the dropped targets.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(int fd) : fd_(fd) {
        set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%d %H:%M:%S.%e %l %n: %v"));
        set_level(spdlog::level::debug);
    }
    // Never destroyed (the logger lives until unload); the descriptor closes with the process.

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        for (const auto prefix : kDroppedTargets) {
            if (target.starts_with(prefix)) return;
        }
        spdlog::memory_buf_t out;
        formatter_->format(msg, out);
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a full disk loses the line, never the command
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    void flush_() override {}

private:
    int fd_;
};

std::mutex g_install_mutex;  // serialises opening the file and installing the sink
std::atomic<bool> g_installed{false};
thread_local bool tl_logger_ready = false;

std::string thread_name() {
    std::array<char, 64> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0 && name[0] != '\0') return name.data();
    return "<unnamed>";
}

}  // namespace

int open_log_file(const std::vector<std::string>& folders, std::string* path) {
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        std::string p = folder;
        if (p.back() != '/') p += '/';
        p += kLogFileName;
        // O_NOFOLLOW: a link planted at the name cannot redirect the writes.
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600);  // a file left by an earlier run keeps no wider mode
            if (path) *path = std::move(p);
            return fd;
        }
    }
    return -1;
}

std::string temporary_folder() {
    if (const char* t = std::getenv("TMPDIR")) return t;
#ifdef _CS_DARWIN_USER_TEMP_DIR
    std::array<char, 1024> buf{};
    const std::size_t n = confstr(_CS_DARWIN_USER_TEMP_DIR, buf.data(), buf.size());
    if (n > 0 && n <= buf.size()) return buf.data();
#endif
    return "/tmp";
}

void logger_step() {
    if (tl_logger_ready) return;
    (void)support::contain("tarvelon_adobe", false, [] {
        if (g_installed.load(std::memory_order_acquire)) {
            tl_logger_ready = true;
            return true;
        }
        std::lock_guard lock(g_install_mutex);
        if (!g_installed.load(std::memory_order_relaxed)) {
            const int fd = open_log_file({tarvelon_core::settings::init_data_dir(), temporary_folder()});
            if (fd < 0) return false;  // the next command on this thread tries again
            support::add_log_sink(std::make_shared<FileSink>(fd));
            g_installed.store(true, std::memory_order_release);
        }
        tl_logger_ready = true;
        return true;
    });
}

void log_contained_failure(const char* file, int line, std::string_view what) noexcept {
    try {
        support::log_error("panic", "thread '{}' panicked at '{}': {}:{}\n{}", thread_name(), what, file, line,
                           support::backtrace_text());
    } catch (...) {
        // Logging itself failed; nothing is left to report to.
    }
}

}  // namespace tarvelon_adobe
