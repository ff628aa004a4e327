#pragma once
// A parameter changed by the user, or a button pressed: the instance split off onto
// its own key, the cached values written back, the instance's managers invalidated at
// the level the parameter needs, the buttons' dialogs and the desktop application, and
// finally the instance's manager brought up to date.

#include "common/src/base_instance.h"
#include "common/src/param_id.h"
#include "src/lib/command.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvelon_adobe {

using tarvelon_plugin_base::ParamId;

// `instance_id` is replaced when the change moves the effect onto a new registry entry;
// the caller stores it in the sequence data and then moves the handle's count to it.
// Without `may_split` (the caller cannot store a new id) the effect stays on its entry.
Err param_changed(std::uint64_t& instance_id, CommandContext& ctx, ParamId id, bool may_split = true);

// The width and height of the composition that holds `layer` (a negative one as 0);
// nothing when a host call fails.
std::optional<std::pair<std::uint64_t, std::uint64_t>> composition_size(const adobe::LayerSuite13& layers,
                                                                        const adobe::CompSuite25& comps,
                                                                        const adobe::ItemSuite14& items,
                                                                        adobe::LayerH layer);

// Drops the instance's managers, and those of them that only the shared cache still
// holds, so that the next get_or_create_manager loads afresh.
void purge_unused_managers(tarvelon_plugin_base::ManagerCache& instance_cache,
                           tarvelon_plugin_base::SharedManagerCache& shared);

}  // namespace tarvelon_adobe
