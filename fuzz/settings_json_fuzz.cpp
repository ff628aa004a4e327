// The desktop application's settings text: any bytes give a store or nothing, never a
// crash.

#include "src/core/settings/settings.h"
#include "support/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto members = tarvelon_core::settings::parse_settings(text);
    if (members.empty()) return 0;
    // Members come only from UTF-8 holding one object, each at least `"":0` long.
    if (!support::utf8::is_valid(text)) std::abort();
    if (members.size() * 4 > size) std::abort();
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{' || text[last] != '}') std::abort();
    return 0;
}
