/*
 * Hands out named spdlog loggers that write to one shared distributing sink. Because a logger
 * holds that sink and not a list of its own, a sink added or removed later takes effect for
 * loggers that already exist. The registry lock covers lookup and creation; the sinks lock
 * themselves. LogCapture hangs one more sink on the shared one for its lifetime, while LogLimiter
 * keeps private counts and reaches the loggers only through the log functions.
 */
#include "support/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <shared_mutex>

namespace support {

namespace {

struct Registry {
    std::shared_mutex mutex;  // guards loggers
    // The transparent std::less<> lets find() take a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = make_sinks();

    static std::shared_ptr<spdlog::sinks::dist_sink_mt> make_sinks() {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        // Errors also reach stderr, so that a failing test or tool shows why.
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_level(spdlog::level::err);
        dist->add_sink(err);
        return dist;
    }
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: loggers may run at exit
    return *r;
}

LogLevel from_spdlog(spdlog::level::level_enum l) {
    switch (l) {
    case spdlog::level::trace: return LogLevel::Trace;
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warn;
    // err, critical and off all land here, as LogLevel has nothing above Error.
    default: return LogLevel::Error;
    }
}

// base_sink calls sink_it_ with mutex_ held, so records() and clear() take the same mutex and may
// run while other threads log.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // A log_msg only views its name and text, so both are copied to outlive the call.
        records_.push_back(LogRecord{std::string(msg.logger_name.data(), msg.logger_name.size()),
                                     from_spdlog(msg.level),
                                     std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records_;
};

}  // namespace

namespace detail {
spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    }
    return spdlog::level::err;
}
}  // namespace detail

std::string_view level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    }
    return "ERROR";
}

spdlog::logger& logger(std::string_view target) {
    auto& r = registry();
    {
        std::shared_lock lock(r.mutex);
        if (auto it = r.loggers.find(target); it != r.loggers.end()) return *it->second;
    }
    std::unique_lock lock(r.mutex);
    // Another thread may have created the target between the two locks; try_emplace then inserts
    // nothing and the existing logger is returned.
    auto [it, inserted] = r.loggers.try_emplace(std::string(target));
    if (inserted) {
        it->second = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
        // spdlog loggers start at info; trace lets every record through and leaves filtering to
        // the sinks.
        it->second->set_level(spdlog::level::trace);
        it->second->flush_on(spdlog::level::warn);
    }
    return *it->second;
}

void add_log_sink(spdlog::sink_ptr sink) { registry().sinks->add_sink(std::move(sink)); }

void remove_log_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

LogLimiter::LogLimiter(std::string_view target, std::uint64_t limit) : target_(target), limit_(limit) {}

LogLimiter::~LogLimiter() {
    try {
        finish();
    } catch (...) {  // a destructor throws nothing; the warnings are only lost
    }
}

bool LogLimiter::admit(std::string_view kind) {
    for (Kind& k : kinds_) {
        // Counting goes on past the limit because finish() reports the excess: with a limit of 2,
        // five calls admit two and leave 3 to report.
        if (k.text == kind) return ++k.count <= limit_;
    }
    kinds_.push_back(Kind{std::string(kind), 1});
    return limit_ >= 1;
}

void LogLimiter::finish() {
    // The counts are moved out before writing, so if a warning throws, a later finish() does not
    // repeat those already written.
    std::vector<Kind> kinds = std::move(kinds_);
    kinds_.clear();
    for (const Kind& k : kinds) {
        if (k.count > limit_) log_warn(target_, "{} more messages like \"{}\" not logged", k.count - limit_, k.text);
    }
}

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) { add_log_sink(sink_); }

// The shared sink holds its own reference, so without this the capture would go on collecting
// after its owner is gone.
LogCapture::~LogCapture() { remove_log_sink(sink_); }

std::vector<LogRecord> LogCapture::records() const {
    return static_cast<CaptureSink&>(*sink_).records();
}

std::vector<std::string> LogCapture::texts(std::string_view target) const {
    std::vector<std::string> out;
    for (auto& r : records())
        if (r.target == target) out.push_back(r.text);
    return out;
}

std::vector<std::string> LogCapture::texts(std::string_view target, LogLevel level) const {
    std::vector<std::string> out;
    for (auto& r : records())
        if (r.target == target && r.level == level) out.push_back(r.text);
    return out;
}

void LogCapture::clear() { static_cast<CaptureSink&>(*sink_).clear(); }

}  // namespace support
