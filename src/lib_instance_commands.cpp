#include "src/lib_instance_commands.h"

namespace tarvelon_adobe {

// No instance command acts yet: each succeeds and leaves the instance as it is.
Err handle_instance_command(std::uint64_t, CommandContext&, const CommandValue&) { return adobe::kErrNone; }
Err handle_do_dialog(std::uint64_t, CommandContext&, const CommandValue&) { return adobe::kErrNone; }
Err handle_legacy_render(std::uint64_t, CommandContext&, const CommandValue&) { return adobe::kErrNone; }

}  // namespace tarvelon_adobe
