/*
 * Keeps the process-wide plug-in id and the shared cache reference, handing out counted copies
 * under a mutex so that a reader's cache outlives its replacement.
 */
#include "src/lib/global_state.h"

#include <mutex>
#include <utility>

namespace tarvelon_adobe {

namespace {

std::mutex g_shared_cache_mutex;  // guards g_shared_cache
std::shared_ptr<PluginGlobal>* g_shared_cache = new std::shared_ptr<PluginGlobal>();  // never destroyed

}  // namespace

std::atomic<adobe::PluginId> AEGP_PLUGIN_ID{0};

std::shared_ptr<PluginGlobal> shared_manager_cache() {
    std::lock_guard lock(g_shared_cache_mutex);
    return *g_shared_cache;
}

void set_shared_manager_cache(std::shared_ptr<PluginGlobal> cache) {
    std::shared_ptr<PluginGlobal> old;
    {
        std::lock_guard lock(g_shared_cache_mutex);
        // The old reference outlives the guard's block, so a last release runs the cache's
        // destructor unlocked.
        old = std::exchange(*g_shared_cache, std::move(cache));
    }
}

void clear_shared_manager_cache(const std::shared_ptr<PluginGlobal>& cache) {
    std::shared_ptr<PluginGlobal> old;  // released outside the lock
    std::lock_guard lock(g_shared_cache_mutex);
    // After setups A and B, the setdown of A finds B here and leaves it.
    if (*g_shared_cache == cache) old = std::exchange(*g_shared_cache, nullptr);
}

}  // namespace tarvelon_adobe
