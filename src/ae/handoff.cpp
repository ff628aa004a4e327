/*
 * Keeps the live render handoffs in one map that owns them, each under its own address. Creating
 * one hands that address out, finding one copies its contents while the entry stays, and releasing
 * one removes the entry. The same mutex covers the three operations, so a copy is never taken from
 * an entry halfway through removal.
 */
#include "src/ae/handoff.h"

#include <mutex>
#include <unordered_map>

namespace tarvelon_adobe {

namespace {

struct Handoffs {
    std::mutex mutex;  // guards `live`
    std::unordered_map<const void*, std::unique_ptr<RenderHandoff>> live;
};

// Never destroyed: a host may release pre-render data while the module unloads.
Handoffs& handoffs() {
    static Handoffs* h = new Handoffs();
    return *h;
}

}  // namespace

void* new_render_handoff(RenderHandoff handoff) {
    auto owned = std::make_unique<RenderHandoff>(std::move(handoff));
    // Read before the move below, which leaves `owned` empty.
    void* p = owned.get();
    Handoffs& h = handoffs();
    std::lock_guard lock(h.mutex);
    h.live.emplace(p, std::move(owned));
    return p;
}

std::optional<RenderHandoff> find_render_handoff(const void* p) {
    Handoffs& h = handoffs();
    std::lock_guard lock(h.mutex);
    const auto it = h.live.find(p);
    if (it == h.live.end()) return std::nullopt;
    return *it->second;
}

bool release_render_handoff(const void* p) {
    std::unique_ptr<RenderHandoff> released;  // its references go outside the lock
    Handoffs& h = handoffs();
    std::lock_guard lock(h.mutex);
    const auto it = h.live.find(p);
    if (it == h.live.end()) return false;
    released = std::move(it->second);
    h.live.erase(it);
    return true;
}

extern "C" void delete_render_handoff(void* p) { (void)release_render_handoff(p); }

}  // namespace tarvelon_adobe
