#include "src/lib_instance_commands.h"

#include "src/ui_panel.h"

namespace tarvelon_adobe {

// Only Event acts yet; every other command succeeds and leaves the instance as it is.
Err handle_instance_command(std::uint64_t instance_id, CommandContext& ctx, const CommandValue& cmd) {
    switch (cmd.command()) {
    case adobe::Command::Event:
        if (!cmd.extra) return adobe::kErrBadCallbackParameter;
        return ui::draw_effect_panel(instance_id, ctx, *static_cast<adobe::EventExtra*>(cmd.extra));
    default:
        return adobe::kErrNone;
    }
}
Err handle_do_dialog(std::uint64_t, CommandContext&, const CommandValue&) { return adobe::kErrNone; }
Err handle_legacy_render(std::uint64_t, CommandContext&, const CommandValue&) { return adobe::kErrNone; }

}  // namespace tarvelon_adobe
