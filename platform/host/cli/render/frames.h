#pragma once
// 8-bit RGB frames and their PNG files (libspng), as the render command reads and writes
// them.

#include "support/expected.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::host::render {

// Rows top to bottom, no padding.
struct RgbFrame {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

support::Expected<void, std::string> write_png(const std::string& path, const RgbFrame& frame);
// Any 8-bit PNG up to 32768 pixels a side, decoded to RGB.
support::Expected<RgbFrame, std::string> read_png(const std::string& path);

}  // namespace platform::host::render
