#pragma once
// What the effect's controls show after an attempt to build a manager: which of them are
// usable, the status text and the desktop-application button's label; and, on the first
// load, the loaded project's values written into the parameters.

#include "common/src/base_instance.h"
#include "common/src/host_params.h"
#include "src/core/error/core_error.h"
#include "src/core/manager/stab_manager.h"

#include <string>

namespace tarvelon_plugin_base {

// Never fails: host failures are dropped, one parameter's failure stops no other.
void update_loaded_state(HostParams& params, bool loaded);

// The controls turned to the not-loaded state; the message for the failed import.
std::string on_load_gyro_data_error(HostParams& params, const tarvelon_core::CoreError& error);

// Writes the manager's values into the parameters, stopping at the first failing write.
// `settings` is the manager's settings, read-locked by the caller for the whole call;
// the other parts are read-locked around their own values here.
ParamResult<void> write_back_project_values(HostParams& params, const tarvelon_core::StabManager& manager,
                                            const BaseInstance& base,
                                            const tarvelon_core::stabilization::StabilizationSettings& settings);

}  // namespace tarvelon_plugin_base
