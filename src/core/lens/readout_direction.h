#pragma once
// The direction in which a rolling-shutter sensor reads out a frame.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelon_core {

// Held as one byte; the numbers are the in-memory values, JSON uses the names.
enum class ReadoutDirection : std::uint8_t {
    TopToBottom = 0,
    BottomToTop = 1,
    LeftToRight = 2,
    RightToLeft = 3,
};

constexpr std::string_view name(ReadoutDirection d) {
    switch (d) {
    case ReadoutDirection::TopToBottom: return "TopToBottom";
    case ReadoutDirection::BottomToTop: return "BottomToTop";
    case ReadoutDirection::LeftToRight: return "LeftToRight";
    case ReadoutDirection::RightToLeft: return "RightToLeft";
    }
    return "TopToBottom";  // unreachable
}

// Whole, case-sensitive match of one of the four names.
constexpr std::optional<ReadoutDirection> parse_readout_direction(std::string_view text) {
    for (auto d : {ReadoutDirection::TopToBottom, ReadoutDirection::BottomToTop,
                   ReadoutDirection::LeftToRight, ReadoutDirection::RightToLeft}) {
        if (name(d) == text) return d;
    }
    return std::nullopt;
}

// A project file's name; anything else, other letter case included, is top to bottom.
constexpr ReadoutDirection readout_direction_from_name(std::string_view text) {
    return parse_readout_direction(text).value_or(ReadoutDirection::TopToBottom);
}

}  // namespace tarvelon_core
