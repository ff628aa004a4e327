#pragma once
// WitMotion logger file: which of the five layouts detection recognised.

#include <cstdint>
#include <optional>
#include <string>

namespace motion_meta::witmotion {

enum class WitmotionFormat : std::uint8_t { Binary = 0, Txt = 1, Txt2 = 2, Txt3 = 3, Txt4 = 4 };

struct WitmotionReader {
    std::optional<std::string> model;  // never filled
    WitmotionFormat format = WitmotionFormat::Binary;
    bool operator==(const WitmotionReader&) const = default;
};

}  // namespace motion_meta::witmotion
