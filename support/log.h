#pragma once
// Logging facade: one spdlog logger per target (the module path, such as
// "motion_meta::gopro"), created on first use. All loggers write to one shared set of
// sinks, so that the file logger of the host module and the test capture see every
// record.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <fmt/format.h>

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
