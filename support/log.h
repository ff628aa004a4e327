#pragma once
// Logging facade: one spdlog logger per target (the module path, such as
// "motion_meta::gopro"), created on first use. All loggers write to one shared set of
// sinks, so that the file logger of the host module and the test capture see every
// record.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

std::string_view level_name(LogLevel level);

// The logger of `target`, created on first use. Thread-safe; the pointer stays valid.
spdlog::logger& logger(std::string_view target);

// Adds a sink that receives the records of every logger, present and future.
void add_log_sink(spdlog::sink_ptr sink);
void remove_log_sink(const spdlog::sink_ptr& sink);

namespace detail {
spdlog::level::level_enum to_spdlog(LogLevel level);
}

template <class... A>
void log(LogLevel level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    logger(target).log(detail::to_spdlog(level), f, std::forward<A>(args)...);
}
template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(LogLevel::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(LogLevel::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(LogLevel::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(LogLevel::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(LogLevel::Trace, target, f, std::forward<A>(args)...);
}

// Caps the records of one call that can repeat once per input step, so that a damaged
// stretch of a large input cannot fill the log file: of each kind (a fixed text, such as
// the record's prefix) the first `limit` records are written and the rest only counted;
// finish(), or the destructor, then writes one warning per kind that went over,
// `{n} more messages like "{kind}" not logged`, in the order the kinds first came.
// One per call on the caller's thread; not shareable.
class LogLimiter {
public:
    static constexpr std::uint64_t kDefaultLimit = 1000;

    explicit LogLimiter(std::string_view target, std::uint64_t limit = kDefaultLimit);
    ~LogLimiter();
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // Counts one record of `kind`; true while it is still to be written.
    bool admit(std::string_view kind);

    template <class... A>
    void log(LogLevel level, std::string_view kind, fmt::format_string<A...> f, A&&... args) {
        if (admit(kind)) support::log(level, target_, f, std::forward<A>(args)...);
    }

    // Writes the warnings and starts the counts afresh.
    void finish();

    const std::string& target() const noexcept { return target_; }

private:
    struct Kind {
        std::string text;
        std::uint64_t count = 0;
    };
    std::string target_;
    std::uint64_t limit_;
    std::vector<Kind> kinds_;  // few per call: a linear search
};

struct LogRecord {
    std::string target;
    LogLevel level;
    std::string text;
    bool operator==(const LogRecord&) const = default;
};

// Collects every record logged, from any thread, while it lives. For tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Texts of one target, in order; with a level, only records of that level.
    std::vector<std::string> texts(std::string_view target) const;
    std::vector<std::string> texts(std::string_view target, LogLevel level) const;
    void clear();

private:
    spdlog::sink_ptr sink_;
};

}  // namespace support
