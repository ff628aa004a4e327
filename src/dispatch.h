#pragma once
// The spine: registration, one host command from its raw number to the handlers, the
// effect's global data and the sequence-data handles around the instance handler.

#include "src/lib/command.h"
#include "src/parameters/parameters.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvelon_adobe {

// What the host keeps as the effect's global data, from GlobalSetup to GlobalSetdown.
// The host's handle holds a pointer to it.
struct GlobalData {
    std::optional<parameters::ParamIndexMap> param_index_map;
    std::uint32_t param_count = 1;  // the input layer
    std::shared_ptr<PluginGlobal> plugin_global = std::make_shared<PluginGlobal>();
};

Err register_effect(void* registration_data, adobe::RegisterEffectFn callback, adobe::BasicSuite* basic,
                    const char* host_name, const char* host_version);

// The whole command; the answer is the host's code (0 on success).
Err effect_main(std::int32_t raw, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params,
                adobe::World* output, void* extra);

// The release of the global data: every instance, then the cache, with its log lines.
void drop_plugin_global(GlobalData& global);

}  // namespace tarvelon_adobe
