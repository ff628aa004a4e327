// Compact byte texts of project files: basE91 holding a zlib stream.

#include "src/core/settings/settings.h"
#include "support/base91.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarvelon_core::settings::inflate_base91;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto bytes = inflate_base91(text);
    if (!bytes) return 0;
    if (text.empty() || bytes->size() > tarvelon_core::settings::kMaxInflatedBytes) std::abort();
    // What came out goes back in: compressed again, it inflates to the same bytes.
    if (bytes->size() > (std::size_t{1} << 20)) return 0;
    uLongf packed_size = compressBound(static_cast<uLong>(bytes->size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, bytes->data(), static_cast<uLong>(bytes->size()), 9) != Z_OK) {
        std::abort();
    }
    packed.resize(packed_size);
    if (inflate_base91(support::base91::encode(packed)) != bytes) std::abort();
    return 0;
}
