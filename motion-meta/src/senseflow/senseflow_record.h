#pragma once
// SenseFlow binary log.

#include <optional>
#include <string>

namespace motion_meta::senseflow {

struct SenseFlowReader {
    std::optional<std::string> model;  // never filled
    bool operator==(const SenseFlowReader&) const = default;
};

}  // namespace motion_meta::senseflow
