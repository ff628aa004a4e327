#include "src/ae_param_changed.h"

namespace tarvelon_adobe {

// Parameter changes act from the next commit on.
Err param_changed(std::uint64_t&, CommandContext&, ParamId) { return adobe::kErrNone; }

void purge_unused_managers(tarvelon_plugin_base::ManagerCache&, tarvelon_plugin_base::SharedManagerCache&) {}

}  // namespace tarvelon_adobe
