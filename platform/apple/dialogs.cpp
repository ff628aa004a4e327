/*
 * Keeps one process-wide record under a mutex, through which open-file requests and messages are
 * logged and stored, and answers the open panel by rereading the answer file up to the first
 * unused line.
 */
#include "platform/apple/dialogs.h"

#include "support/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace platform::apple {

namespace {

constexpr std::string_view kTarget = "platform::apple::dialogs";

struct State {
    std::mutex mu;
    std::vector<std::string> requests;
    std::size_t answers_used = 0;  // lines of the answer file consumed by this process
};

// Built on first use, which the language makes thread-safe.
State& state() {
    static State s;
    return s;
}

// Call with s.mu held; the log comes first because the push moves the text away.
void log_request(State& s, std::string text) {
    support::log_info(kTarget, "{}", text);
    s.requests.push_back(std::move(text));
}

}  // namespace

std::optional<std::string> open_file_dialog(const FileFilter& filter, const std::optional<std::string>& start_folder) {
    State& s = state();
    std::lock_guard lock(s.mu);
    log_request(s, fmt::format("open file: filter \"{}\" ({}), start {}", filter.name, fmt::join(filter.extensions, ", "),
                               start_folder ? *start_folder : std::string("(none)")));
    const char* answers = std::getenv("TARVELON_DIALOG_ANSWERS");
    if (!answers || !*answers) return std::nullopt;
    std::ifstream in(answers);
    std::string line;
    // With answers_used = 2 this reads three lines and keeps the third; an unreadable file cancels
    // at once.
    for (std::size_t i = 0; i <= s.answers_used; ++i) {
        if (!std::getline(in, line)) return std::nullopt;  // past the end: Cancel, nothing consumed
    }
    // Counted before the empty check, so an empty line uses up its turn.
    ++s.answers_used;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

void message_box(std::string_view text) {
    State& s = state();
    std::lock_guard lock(s.mu);
    log_request(s, fmt::format("message: {}", text));
}

std::vector<std::string> dialog_requests() {
    State& s = state();
    std::lock_guard lock(s.mu);
    return s.requests;
}

}  // namespace platform::apple
