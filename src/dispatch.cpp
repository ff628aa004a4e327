/*
 * Receives the host's commands for the effect and routes them to the global and instance handlers.
 * For each command dispatch finds the plugin's GlobalData, then the instance, calls the global
 * handler and then the instance handler, and settles who owns the handles. The host keeps the
 * state between calls: one handle holds a pointer to GlobalData, another the 8-byte id of an
 * instance, and saved sequence data holds a flattened instance instead. GlobalSetup has to succeed
 * first, because every other command is refused without global data.
 */
#include "src/dispatch.h"

#include "src/global_commands.h"
#include "src/instance_commands.h"
#include "src/lib/logger.h"
#include "src/lib/registry.h"
#include "src/lib/sequence_data.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>

namespace tarvelon_adobe {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";
constexpr const char* kSupportUrl = "https://example.invalid/tarvelon/support";
// Chosen for codes the host's interface leaves open.
constexpr Err kErrUnknownCommand = adobe::kErrParameter;
constexpr Err kErrBadHostText = adobe::kErrBadCallbackParameter;

// For these commands dispatch skips find_instance, so no instance handler runs. A command missing
// from this list is looked up in the sequence data.
bool is_global_command(adobe::Command c) {
    return c == adobe::Command::GlobalSetup || c == adobe::Command::GlobalSetdown ||
           c == adobe::Command::ArbitraryCallback || c == adobe::Command::GpuDeviceSetup ||
           c == adobe::Command::GpuDeviceSetdown;
}

// The instance id of an unflattened handle: 8 bytes in the machine's order. A smaller
// handle means no instance.
std::optional<std::uint64_t> instance_id_in(const adobe::HandleSuite1* hs, adobe::Handle h) {
    HandleLock lock(hs, h);
    if (!lock.data() || lock.size() < 8) return std::nullopt;
    return load_handle_id(lock.data());
}

// Writes the id in the form instance_id_in reads back. The caller owns the handle until it is
// given to the host.
HostResult<adobe::Handle> new_id_handle(std::uint64_t id) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &id, 8);
    return new_handle_with(bytes);
}

// Defines the logo first and then the tree in its own order, stopping at the first error. The
// count and the index map are stored only after everything has succeeded, and later commands read
// them from GlobalData.
Err params_setup(adobe::InData* in, adobe::OutData* out, GlobalData& global) {
    parameters::DefineContext ctx;
    ctx.in = in;
    if (Err e = parameters::define_logo(ctx)) return e;
    for (const auto& node : parameters::param_tree()) {
        if (Err e = parameters::define_param(ctx, node)) return e;
    }
    (void)parameters::param_index(ParamId::Logo, &ctx.map);
    adobe::CustomUiInfo ui{};
    ui.events = adobe::kCustomEventEffect;
    if (!in->inter.register_ui) return adobe::kErrInvalidCallback;
    if (Err e = in->inter.register_ui(in->effect_ref, &ui)) return e;
    // After the last definition next_index is the number of parameters, and the host and
    // GlobalData must get the same figure.
    out->num_params = ctx.next_index;
    global.param_count = static_cast<std::uint32_t>(ctx.next_index);
    global.param_index_map = ctx.map;
    return adobe::kErrNone;
}

// Where the command's instance comes from and what happens to the handles around it.
struct InstanceSlot {
    // Empty when no instance was found; dispatch then leaves out run_instance.
    std::optional<std::uint64_t> id;
    adobe::Handle handle = nullptr;  // the handle to lock around the instance handler
    bool constant = false;           // the suite's constant copy, read in place
    // Set while this call still owns a handle it created. run_instance clears it when the host
    // takes the handle over, and dispatch disposes of whatever is left.
    adobe::Handle new_handle = nullptr;
};

// Chooses between three sources: a new instance for a setup or for a resetup without data, an
// instance rebuilt from flattened bytes for other resetups, and the id in the existing handle for
// the remaining commands. Finding no instance is not an error but a slot without an id.
HostResult<InstanceSlot> find_instance(const CommandValue& cmd, adobe::InData* in, const adobe::HandleSuite1* hs) {
    InstanceSlot slot;
    const adobe::Command c = cmd.command();
    if (c == adobe::Command::SequenceSetup ||
        (c == adobe::Command::SequenceResetup && in->sequence_data == nullptr)) {
        const std::uint64_t id = new_shared_instance();
        auto h = new_id_handle(id);
        if (!h) return support::unexpected(h.error());
        slot.id = id;
        slot.handle = slot.new_handle = *h;
        return slot;
    }
    if (c == adobe::Command::SequenceResetup) {
        std::optional<std::uint64_t> id;
        {
            HandleLock lock(hs, in->sequence_data);
            if (!lock.data()) return support::unexpected(adobe::kErrInvalidIndex);
            // Skips the two-byte prefix that run_instance writes in front of the flattened
            // instance; a handle of 10 bytes leaves 8 for unflatten_instance.
            if (lock.size() >= 2) {
                const auto* p = static_cast<const std::uint8_t*>(lock.data());
                id = unflatten_instance({p + 2, static_cast<std::size_t>(lock.size() - 2)});
            }
        }
        if (!id) return slot;  // fewer than 2 bytes: no instance, sequence data untouched
        auto h = new_id_handle(*id);
        if (!h) return support::unexpected(h.error());
        slot.id = id;
        slot.handle = slot.new_handle = *h;
        return slot;
    }
    // When the host passes no sequence data directly, the suite is asked for its constant copy.
    // The flag set with it tells run_instance not to lock or dispose of that handle.
    adobe::Handle h = in->sequence_data;
    if (!h) {
        Suite<adobe::EffectSequenceDataSuite1> seq(adobe::kEffectSequenceDataSuite, adobe::kEffectSequenceDataSuiteVersion);
        adobe::Handle constant = nullptr;
        if (seq && seq->get_const_sequence_data(in->effect_ref, &constant) == adobe::kErrNone && constant) {
            h = constant;
            slot.constant = true;
        }
    }
    if (!h) {
        support::log_error(kTarget, "Sequence data pointer got through EffectSequenceDataSuite is null in cmd: {}!", cmd.name);
        return slot;
    }
    slot.id = instance_id_in(hs, h);
    // A handle too small to hold an id leaves both fields empty, so run_instance never gets a
    // handle without an id.
    if (slot.id) slot.handle = h;
    return slot;
}

// Requires slot.id to be set, which dispatch checks. Runs the handler first and then does the
// handle work that belongs to the command.
Err run_instance(const CommandValue& cmd, CommandContext& ctx, InstanceSlot& slot, const adobe::HandleSuite1* hs) {
    adobe::InData* in = ctx.in;
    adobe::OutData* out = ctx.out;
    Err result = adobe::kErrNone;
    {
        // The lock lives in its own scope and ends before the switch, because some of the commands
        // there dispose of this very handle.
        std::optional<HandleLock> lock;
        if (!slot.constant) {
            lock.emplace(hs, slot.handle);
            if (!lock->data()) return adobe::kErrInvalidIndex;
        }
        result = handle_instance_command(*slot.id, ctx, cmd);
    }
    switch (cmd.command()) {
    case adobe::Command::SequenceSetup:
    case adobe::Command::SequenceResetup:
        // The host owns the handle from here on. Clearing new_handle keeps dispatch from disposing
        // of it at the end, and attach_handle is matched by the detach_handle calls where a handle
        // is disposed of.
        out->sequence_data = slot.new_handle;
        slot.new_handle = nullptr;
        attach_handle(*slot.id);
        break;
    case adobe::Command::SequenceFlatten:
    case adobe::Command::GetFlattenedSequenceData: {
        auto flat = flatten_instance(*slot.id);
        if (!flat) {
            support::log_error(kTarget, "{}", flat.error());
            return adobe::kErrInternalStructDamaged;  // the old sequence data stays
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(2 + flat->second.size());
        // The prefix is stored low byte first whatever the machine's order: 258 becomes the bytes
        // 2 and 1.
        bytes.push_back(static_cast<std::uint8_t>(flat->first & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(flat->first >> 8));
        bytes.insert(bytes.end(), flat->second.begin(), flat->second.end());
        auto h = new_handle_with(bytes);
        if (!h) return h.error();
        out->sequence_data = *h;
        // SequenceFlatten replaces the live handle, so the old one is released once the new one
        // exists. GetFlattenedSequenceData only hands out a flattened copy, and the live handle
        // must stay.
        if (cmd.command() == adobe::Command::SequenceFlatten && !slot.constant) {
            hs->host_dispose_handle(slot.handle);
            detach_handle(*slot.id);
        }
        break;
    }
    case adobe::Command::SequenceSetdown:
        out->sequence_data = nullptr;
        // The constant copy belongs to the host, so only a handle passed as sequence data is
        // disposed of and detached.
        if (!slot.constant) {
            hs->host_dispose_handle(slot.handle);
            detach_handle(*slot.id);
        }
        break;
    case adobe::Command::DoDialog:
        result = handle_do_dialog(*slot.id, ctx, cmd);
        break;
    case adobe::Command::Render:
        result = handle_legacy_render(*slot.id, ctx, cmd);
        break;
    default:
        break;
    }
    (void)in;
    return result;
}

// The handle stores only the address of the GlobalData, which lives on the heap, so the pointer
// stays usable after the lock ends. memcpy reads it without depending on the alignment of the
// handle's memory.
GlobalData* global_in(const adobe::HandleSuite1* hs, adobe::Handle h) {
    HandleLock lock(hs, h);
    if (!lock.data() || lock.size() < sizeof(GlobalData*)) return nullptr;
    GlobalData* g = nullptr;
    std::memcpy(&g, lock.data(), sizeof g);
    return g;
}

Err dispatch(std::int32_t raw, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params, adobe::World* output,
             void* extra) {
    if (!in || !out) return adobe::kErrBadCallbackParameter;
    BasicSuiteScope basic(in->pica_basic);
    logger_step();
    const auto name = command_name(raw);
    // An unknown number is turned away before any handle is touched.
    if (!name) {
        support::log_error(kTarget, "Unknown enum value RawCommand: {}", raw);
        return kErrUnknownCommand;
    }
    const CommandValue cmd{raw, *name, extra, params, output};
    const adobe::Command c = cmd.command();
    HandleSuite hs = handle_suite();
    if (!hs) return adobe::kErrInvalidCallback;

    // Global data.
    GlobalData* global = nullptr;
    adobe::Handle global_handle = nullptr;
    std::unique_ptr<GlobalData> fresh;
    // Setup is the one command without an existing global handle. fresh owns the new object until
    // the host has accepted the handle that carries its address, so every early return deletes it.
    if (c == adobe::Command::GlobalSetup) {
        fresh = std::make_unique<GlobalData>();
        GlobalData* p = fresh.get();
        std::uint8_t bytes[sizeof p];
        std::memcpy(bytes, &p, sizeof p);
        auto h = new_handle_with(bytes);
        if (!h) {
            drop_plugin_global(*fresh);
            return h.error();
        }
        global_handle = *h;
        global = p;
    } else {
        global_handle = in->global_data;
        if (global_handle) global = global_in(hs.get(), global_handle);
        if (!global) {
            support::log_error(kTarget, "Global data pointer is null in cmd: {}!", cmd.name);
            return adobe::kErrBadCallbackParameter;
        }
    }
    // Undoes a failed GlobalSetup: empties the object and disposes of its handle, after which
    // fresh deletes the object. For other commands fresh is null and the error is just passed
    // through.
    auto fail_setup = [&](Err e) {
        if (fresh) {
            drop_plugin_global(*fresh);
            hs->host_dispose_handle(global_handle);
        }
        return e;
    };

    // Instance.
    InstanceSlot slot;
    if (!is_global_command(c)) {
        auto s = find_instance(cmd, in, hs.get());
        // A plain return is enough, because GlobalSetup skips this lookup and no fresh object can
        // exist here.
        if (!s) return s.error();
        slot = *s;
    }

    Err global_result = adobe::kErrNone;
    Err instance_result = adobe::kErrNone;
    {
        HandleLock global_lock(hs.get(), global_handle);
        if (!global_lock.data()) {
            if (slot.new_handle) hs->host_dispose_handle(slot.new_handle);
            return fail_setup(adobe::kErrInvalidIndex);
        }
        if (c == adobe::Command::ParamsSetup) {
            // Here too nothing has to be undone: this command creates neither a fresh global
            // object nor a new sequence handle.
            if (Err e = params_setup(in, out, *global)) return e;
        }
        CommandContext ctx;
        ctx.plugin_global = global->plugin_global;
        // A null parameter array gets a count of 0. The map pointer refers into GlobalData, so it
        // must not be used after GlobalSetdown has deleted that object.
        ctx.params = ParamAccess{params, params ? global->param_count : 0,
                                 global->param_index_map ? &*global->param_index_map : nullptr};
        ctx.in = in;
        ctx.out = out;

        // The global handler sees every command that gets this far, including those meant for an
        // instance, and an error from it does not keep the instance handler from running.
        global_result = handle_global_command(cmd, in, out, global->plugin_global);
        if (slot.id) {
            instance_result = run_instance(cmd, ctx, slot, hs.get());
        } else if (c == adobe::Command::SequenceSetdown && in->sequence_data) {
            // Sequence data that names no instance is still ours to release.
            out->sequence_data = nullptr;
            hs->host_dispose_handle(in->sequence_data);
        }
        if (slot.new_handle) hs->host_dispose_handle(slot.new_handle);  // not handed over
    }

    if (c == adobe::Command::GlobalSetup) {
        if (global_result != adobe::kErrNone) return fail_setup(global_result);
        out->global_data = global_handle;
        (void)fresh.release();  // the host's handle keeps it from now on
    } else if (c == adobe::Command::GlobalSetdown) {
        out->global_data = nullptr;
        // The order matters: drop_plugin_global still reads the object, so it comes before the
        // delete. The handle goes last, after the scope of its lock has ended.
        drop_plugin_global(*global);
        delete global;
        hs->host_dispose_handle(global_handle);
    }
    // If both handlers failed, the host gets the global error.
    if (global_result != adobe::kErrNone) return global_result;
    return instance_result;
}

}  // namespace

// Instances are cleared first, so that the counts logged below show who else still holds a
// manager; a count of 1 means the cache alone. Requires plugin_global to be set.
void drop_plugin_global(GlobalData& global) {
    clear_instances();
    const void* address = global.plugin_global.get();
    support::log_info(kTarget, "dropping plugin: {}", address);
    {
        // Held across both the loop and the clear, so the cache cannot change between the two for
        // others who take the mutex.
        std::lock_guard lock(global.plugin_global->mutex);
        for (const auto& [key, manager] : global.plugin_global->cache) {
            support::log_info(kTarget, "arc count: {}", manager.use_count());
        }
        global.plugin_global->cache.clear();
    }
    support::log_info(kTarget, "dropped plugin: {}", address);
}

Err register_effect(void* registration_data, adobe::RegisterEffectFn callback, adobe::BasicSuite*, const char* host_name,
                    const char* host_version) {
    // The host's name and version are only checked, not used. Null text is refused before the
    // UTF-8 test, which reads it.
    if (!host_name || !host_version) return adobe::kErrInvalidCallback;
    if (!support::utf8::is_valid(host_name) || !support::utf8::is_valid(host_version)) return kErrBadHostText;
    if (!callback) return adobe::kErrInvalidCallback;
    return callback(registration_data, "Tarvelon", "Tarvelon", "Tarvelon", adobe::kEffectMainName, adobe::kEffectKind, 13,
                    28, 0, kSupportUrl);
}

Err effect_main(std::int32_t raw, adobe::InData* in, adobe::OutData* out, adobe::ParamDef** params, adobe::World* output,
                void* extra) {
    // The version and flags are filled in before dispatch, so they are set even if the setup then
    // fails. Only out is needed for that; dispatch does its own check of both pointers.
    if (raw == static_cast<std::int32_t>(adobe::Command::GlobalSetup) && out) {
        out->my_version = 0x8000;
        out->out_flags = adobe::kOutFlagNonParamVary | adobe::kOutFlagIDoDialog | adobe::kOutFlagIExpandBuffer |
                         adobe::kOutFlagPixIndependent | adobe::kOutFlagCustomUi | adobe::kOutFlagDeepColorAware;
        out->out_flags2 = adobe::kOutFlag2ParamGroupStartCollapsedFlag | adobe::kOutFlag2SupportsSmartRender |
                          adobe::kOutFlag2FloatColorAware | adobe::kOutFlag2SupportsGetFlattenedSequenceData |
                          adobe::kOutFlag2SupportsGpuRenderF32 | adobe::kOutFlag2SupportsThreadedRendering;
    }
    const Err e = dispatch(raw, in, out, params, output, extra);
    // Every error dispatch returns passes through here, so early returns that log nothing
    // themselves still leave a trace.
    if (e != adobe::kErrNone) support::log_error(kTarget, "EffectMain returned error: {}", error_name(e));
    return e;
}

}  // namespace tarvelon_adobe
