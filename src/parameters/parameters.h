#pragma once
// The effect's parameters: the host-neutral tree with every label, hint, range, default
// and choice, its definition as host parameters at ParamsSetup, the storage ids saved
// host projects keep, and the process-wide map from `ParamId` to host index.

#include "common/src/param_id.h"
#include "src/lib/host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvelon_adobe::parameters {

using tarvelon_plugin_base::ParamId;

struct HiddenString {
    std::string id;
};
struct Text {
    std::string id, label, hint;
};
struct Slider {
    std::string id, label, hint;
    double min, max, dephault;
};
struct Checkbox {
    std::string id, label, hint;
    bool dephault;
};
struct Button {
    std::string id, label, hint;
};
struct Popup {
    std::vector<std::string> options;
    std::string id, label, hint;
    std::string dephault;
};
struct Group;
using ParamSpec = std::variant<HiddenString, Text, Slider, Checkbox, Button, Group, Popup>;
struct Group {
    std::vector<ParamSpec> children;
    std::string id, label;
    bool opened;
};

// The tree in definition order (the order fixes the host indices). Built once.
const std::vector<ParamSpec>& param_tree();

// MurmurHash3 x86 32 (seed 0) of the name bytes and one 0xFF byte.
std::uint32_t storage_id(ParamId id);

struct ParamIndexEntry {
    adobe::ParamIndex index;
    adobe::ParamType kind;
    bool operator==(const ParamIndexEntry&) const = default;
};

// ParamId to host index and kind; a slot per id, empty where the host has none.
struct ParamIndexMap {
    std::array<std::optional<ParamIndexEntry>, tarvelon_plugin_base::kParamIdCount> entries{};
    std::optional<ParamIndexEntry> find(ParamId id) const { return entries[static_cast<std::size_t>(id)]; }
    std::size_t size() const;
};

// Offers `offered` to the process-wide map (the first one offered stays, for the life of
// the process) and looks `id` up in it. Lock-free after the first offer.
std::optional<ParamIndexEntry> param_index(ParamId id, const ParamIndexMap* offered = nullptr);

// What define_param needs: the map being built, the next host index and the host.
struct DefineContext {
    ParamIndexMap map;
    adobe::ParamIndex next_index = 2;  // 1 is the logo
    adobe::InData* in = nullptr;
};

// The logo at host index 1.
Err define_logo(DefineContext& ctx);
// One node (for a group: its children and end marker too); the first host failure ends it.
Err define_param(DefineContext& ctx, const ParamSpec& node);

}  // namespace tarvelon_adobe::parameters
