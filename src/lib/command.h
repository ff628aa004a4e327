#pragma once
// What every handler of a host command is given: the command itself, the call's
// parameter array and the shared manager cache.

#include "common/src/base_instance.h"
#include "src/lib/host.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace tarvelon_adobe {

namespace parameters {
struct ParamIndexMap;
}

// The shared manager cache of every instance in this host process.
using PluginGlobal = tarvelon_plugin_base::SharedManagerCache;

// The command as the handlers see it.
struct CommandValue {
    std::int32_t raw = 0;
    std::string_view name;
    void* extra = nullptr;
    adobe::ParamDef** params = nullptr;
    adobe::World* output = nullptr;

    adobe::Command command() const { return static_cast<adobe::Command>(raw); }
};

// The host's parameter array of this call with the global data's index map.
struct ParamAccess {
    adobe::ParamDef** params = nullptr;
    std::uint32_t count = 0;
    const parameters::ParamIndexMap* index_map = nullptr;
};

struct CommandContext {
    std::shared_ptr<PluginGlobal> plugin_global;
    ParamAccess params;
    adobe::InData* in = nullptr;
    adobe::OutData* out = nullptr;
};

}  // namespace tarvelon_adobe
