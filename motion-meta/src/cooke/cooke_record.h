#pragma once
// Cooke /i lens data written out as YAML.

#include <optional>
#include <string>

namespace motion_meta::cooke {

struct CookeReader {
    std::optional<std::string> model;  // "YAML metadata"
    bool operator==(const CookeReader&) const = default;
};

}  // namespace motion_meta::cooke
