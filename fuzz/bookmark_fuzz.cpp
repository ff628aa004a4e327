// Bookmark texts stored in project files, resolved on the platform stand-in.

#include "platform/apple/core_foundation.h"
#include "src/core/filesystem/apple.h"
#include "support/log.h"
#include "support/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Malformed texts log an error each; writing them all only slows the search.
void quiet() {
    static const bool done = [] {
        for (const char* target : {"tarvelon_core::filesystem", "tarvelon_core::filesystem::apple"}) {
            support::logger(target).set_level(spdlog::level::off);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto& cf = platform::apple::core_foundation();
    const auto* stand_in = dynamic_cast<platform::apple::StandInCoreFoundation*>(&cf);
    const std::int64_t objects = stand_in != nullptr ? stand_in->live_objects() : 0;

    const auto resolved = tarvelon_core::filesystem::apple::resolve_bookmark(text, std::nullopt);
    if (resolved.is_stale || !support::utf8::is_valid(resolved.location)) std::abort();
    // Every platform object made for the text was released.
    if (stand_in != nullptr && stand_in->live_objects() != objects) std::abort();
    return 0;
}
