#pragma once
// The commands that concern the effect as a whole: About, GlobalSetup (GPU contexts,
// the editing host's pixel formats, AEGP registration, the Options button),
// GlobalSetdown, the arbitrary-data callbacks and GpuDeviceSetup.

#include "src/dispatch.h"
#include "src/lib/global_state.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tarvelon_adobe {

// The About text: name, version and notice line.
std::string about_text();

// The GPU devices the back ends can see, as texts; no failure reaches the caller.
std::vector<std::string> list_gpu_devices();

Err handle_global_command(const CommandValue& cmd, adobe::InData* in, adobe::OutData* out,
                          const std::shared_ptr<PluginGlobal>& global);

}  // namespace tarvelon_adobe
