#pragma once
// The manager and instance state that a set-up command hands to the render command
// through the host, as an opaque pointer. The host may give back any pointer, so live
// handoffs are known by address: a pointer that is not one of them is refused without
// being read.

#include "common/src/base_instance.h"
#include "src/lib/registry.h"

#include <memory>
#include <optional>

namespace tarvelon_adobe {

struct RenderHandoff {
    tarvelon_plugin_base::SharedManager manager;
    std::shared_ptr<LockedState> state;
};

// A new live handoff; the address is what the host holds.
void* new_render_handoff(RenderHandoff handoff);
// Copies of the two references (so a concurrent release cannot pull them away); none
// for a pointer that is no live handoff.
std::optional<RenderHandoff> find_render_handoff(const void* p);
// False for a pointer that is no live handoff, which is left alone.
bool release_render_handoff(const void* p);

// The pre-render data's delete function.
extern "C" void delete_render_handoff(void* p);

}  // namespace tarvelon_adobe
