#pragma once
// Vuze camera file: the model comes from its "modl" box while reading.

#include <optional>
#include <string>

namespace motion_meta::vuze {

struct VuzeReader {
    std::optional<std::string> model;
    bool operator==(const VuzeReader&) const = default;
};

}  // namespace motion_meta::vuze
