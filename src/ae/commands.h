#pragma once
// The compositing host's per-instance commands: footage discovery at set-up, the
// manager of the non-smart render (FrameSetup and FrameSetdown), parameter changes and
// smart pre-render with its rectangles, trim range and handoff.

#include "common/src/param_id.h"
#include "src/lib/command.h"

#include <cstdint>

namespace tarvelon_adobe {

// Codes this module picks for failures the host's table has no name for.
inline constexpr Err kErrNoInstance = adobe::kErrInternalStructDamaged;  // unregistered or without base state
inline constexpr Err kErrParamRead = adobe::kErrParameter;
inline constexpr Err kErrForeignData = adobe::kErrBadCallbackParameter;  // not our handoff, a bad frame

Err sequence_setup(std::uint64_t instance_id, CommandContext& ctx);
Err frame_setup(std::uint64_t instance_id, CommandContext& ctx);
Err frame_setdown(CommandContext& ctx);
// param_changed, with a new instance id written into the sequence data.
Err changed_with_id(std::uint64_t instance_id, CommandContext& ctx, tarvelon_plugin_base::ParamId id);
Err user_changed_param(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd);
Err smart_pre_render(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd);

}  // namespace tarvelon_adobe
