#pragma once
// The per-instance side of a command, which the dispatcher runs when an instance is at
// hand: the instance handler, the Options button (as a press of OpenTarvelon) and the
// legacy render. Kept behind these three calls so that the instance commands can grow
// without touching the dispatcher.

#include "src/dispatch.h"

#include <cstdint>

namespace tarvelon_adobe {

Err handle_instance_command(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd);
Err handle_do_dialog(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd);
Err handle_legacy_render(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd);

}  // namespace tarvelon_adobe
