#pragma once
// Checks shared by the fuzz targets. A failed check prints what broke and aborts, which
// libFuzzer keeps as a crash and the replay driver reports as a failed test.

#include "support/log.h"

#include <spdlog/sinks/dist_sink.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace tarvelon_fuzz {

[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void check(bool ok, std::string_view what) {
    if (!ok) fail(what);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Log records are still made, but no longer printed: a reader logs what it skips, and a
// fuzzer would print that for nearly every input.
inline void mute_log_output() {
    for (const auto& sink : support::logger("tarvelon_fuzz").sinks()) {
        if (auto shared = std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(sink)) shared->set_sinks({});
    }
}

// What reading an input gave: nothing for an error, else a measure of how much the
// result holds.
using Outcome = std::optional<std::size_t>;

// An input cut short gives an error or a result no larger than the whole input's: a
// reader never makes more of less. Checked one byte short and half way; the replay
// driver feeds every prefix of every seed, so every cut of a seed is checked against
// the cut one byte longer.
template <class Read>
void check_cuts(const std::uint8_t* data, std::size_t size, const Outcome& whole, Read read) {
    if (!whole || size == 0) return;
    for (const std::size_t cut : {size - 1, size / 2}) {
        const Outcome part = read(data, cut);
        check(!part || *part <= *whole, "an input cut short gave a larger result");
    }
}

}  // namespace tarvelon_fuzz
