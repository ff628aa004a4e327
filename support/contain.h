#pragma once
// Failure containment at module boundaries: nothing may unwind into a host. A failure
// is logged with a backtrace and turned into the caller's error value.

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace support {

// The current thread's call stack, one frame a line.
std::string backtrace_text();

// Logs a contained failure at error level under `target`, with a backtrace.
void log_panic(std::string_view target, std::string_view what) noexcept;

// Installs a terminate handler that logs the failure (with a backtrace) before the
// process ends. Idempotent.
void install_panic_hook();

// Runs f(); returns its result, or `on_failure` when it throws anything. f must return
// its success value: a void f would leave success and failure the same answer.
template <class R, class F>
    requires std::is_convertible_v<std::invoke_result_t<F>, R>
R contain(std::string_view target, R on_failure, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (const std::bad_alloc&) {
        log_panic(target, "out of memory");
    } catch (const std::exception& e) {
        log_panic(target, e.what());
    } catch (...) {
        log_panic(target, "unknown exception");
    }
    return on_failure;
}

}  // namespace support
