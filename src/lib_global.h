#pragma once
// The commands that concern the effect as a whole: About, GlobalSetup (GPU contexts,
// the editing host's pixel formats, AEGP registration, the Options button),
// GlobalSetdown, the arbitrary-data callbacks and GpuDeviceSetup.

#include "src/lib_dispatch.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tarvelon_adobe {

// The plug-in id the project interface answered at GlobalSetup (0 until then).
extern std::atomic<adobe::PluginId> AEGP_PLUGIN_ID;

// The editing host's shared manager cache, for its GPU filter entry, which gets no
// global data. A shared reference: a second GlobalSetup replaces it, GlobalSetdown
// clears it, so it never leads to a released record.
std::shared_ptr<PluginGlobal> shared_manager_cache();
void set_shared_manager_cache(std::shared_ptr<PluginGlobal> cache);

// The About text: name, version and notice line.
std::string about_text();

// The GPU devices the back ends can see, as texts; no failure reaches the caller.
std::vector<std::string> list_gpu_devices();

Err handle_global_command(const CommandValue& cmd, adobe::InData* in, adobe::OutData* out,
                          const std::shared_ptr<PluginGlobal>& global);

}  // namespace tarvelon_adobe
