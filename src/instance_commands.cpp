/*
 * Routes a command for one instance to its handler and returns that handler's code unchanged.
 * Commands without a case do nothing and succeed. The Options button and the legacy render have
 * entries of their own.
 */
#include "src/instance_commands.h"

#include "src/ae/commands.h"
#include "src/ae/legacy_render.h"
#include "src/ae/param_changed.h"
#include "src/ae/render.h"
#include "src/ui/panel.h"

namespace tarvelon_adobe {

Err handle_instance_command(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd) {
    switch (cmd.command()) {
    case adobe::Command::SequenceSetup: return sequence_setup(instance_id, ctx);
    case adobe::Command::FrameSetup: return frame_setup(instance_id, ctx);
    case adobe::Command::FrameSetdown: return frame_setdown(ctx);
    case adobe::Command::UserChangedParam: return user_changed_param(instance_id, ctx, cmd);
    case adobe::Command::Event:
        // The panel takes a reference, so a missing block is refused before the dereference.
        if (!cmd.extra) return adobe::kErrBadCallbackParameter;
        return ui::draw_effect_panel(instance_id, ctx, *static_cast<adobe::EventExtra*>(cmd.extra));
    case adobe::Command::SmartPreRender: return smart_pre_render(instance_id, ctx, cmd);
    case adobe::Command::SmartRender:
        // The last argument is what tells the CPU render from the GPU one.
        return smart_render(ctx.params, ctx.in, static_cast<adobe::SmartRenderExtra*>(cmd.extra), false);
    case adobe::Command::SmartRenderGpu:
        return smart_render(ctx.params, ctx.in, static_cast<adobe::SmartRenderExtra*>(cmd.extra), true);
    default: return adobe::kErrNone;
    }
}

// The Options button is a press of OpenTarvelon.
Err handle_do_dialog(std::uint64_t instance_id, CommandContext& ctx, const CommandValue&) {
    return changed_with_id(instance_id, ctx, ParamId::OpenTarvelon);
}

Err handle_legacy_render(std::uint64_t, CommandContext& ctx, const CommandValue& cmd) {
    // Slot 0 is the input layer, used in place in the host's array. Without the array or that
    // slot, a null input is passed on.
    adobe::World* input = cmd.params && cmd.params[0] ? &cmd.params[0]->u.ld : nullptr;
    return render_legacy(ctx.in, input, cmd.output);
}

}  // namespace tarvelon_adobe
