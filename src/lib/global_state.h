#pragma once
// State of the effect as a whole that the command handlers share across threads.

#include "src/lib/command.h"

#include <atomic>
#include <memory>

namespace tarvelon_adobe {

// The plug-in id the project interface answered at GlobalSetup (0 until then).
extern std::atomic<adobe::PluginId> AEGP_PLUGIN_ID;

// The editing host's shared manager cache, for its GPU filter entry, which gets no
// global data. A shared reference: a second GlobalSetup replaces it, GlobalSetdown
// clears it, so it never leads to a released record.
std::shared_ptr<PluginGlobal> shared_manager_cache();
void set_shared_manager_cache(std::shared_ptr<PluginGlobal> cache);
// Empties it when it still holds `cache` (a newer GlobalSetup's cache stays).
void clear_shared_manager_cache(const std::shared_ptr<PluginGlobal>& cache);

}  // namespace tarvelon_adobe
