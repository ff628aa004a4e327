/*
 * Turns failures into log entries. log_panic joins a message with the text from backtrace_text and
 * swallows any exception raised on the way, and the terminate handler reports through it before
 * aborting the process.
 */
#include "support/contain.h"

#include "support/log.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace support {

std::string backtrace_text() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    // backtrace_symbols returns one malloc block that holds both the pointers and the strings, so
    // a single free releases all of it; when it is null, each frame is printed as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
    std::string out;
    for (int i = 1; i < n; ++i) {  // frame 0 is this function
        std::string line = symbols ? symbols.get()[i] : "?";
        // Demangle "module(mangled+0x12)" where possible.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> name(
                abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
            // For example, app(_Z1fv+0x1a) becomes app(f()+0x1a); a name that does not demangle
            // stays as it was.
            if (status == 0 && name) line = line.substr(0, open + 1) + name.get() + line.substr(plus);
        }
        out += "  ";
        out += line;
        out += '\n';
    }
    return out;
}

void log_panic(std::string_view target, std::string_view what) noexcept {
    try {
        log_error(target, "panic: {}\nbacktrace:\n{}", what, backtrace_text());
    } catch (...) {
        // Logging itself failed; there is nothing left to report to.
    }
}

void install_panic_hook() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    std::set_terminate([] {
        std::string what = "terminate called";
        // terminate can also be reached with no exception in flight, and then the default text
        // stays.
        if (auto e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = ex.what();
            } catch (...) {
                what = "unknown exception";
            }
        }
        log_panic("panic", what);
        // A terminate handler must not return.
        std::abort();
    });
}

}  // namespace support
