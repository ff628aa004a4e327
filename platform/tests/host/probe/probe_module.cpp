// A small module with the real entry names, for testing the test host before the effect
// exists. It acquires suites, makes handles, defines three parameters (one of arbitrary
// data), keeps an 8-byte sequence handle, copies the input to the output when rendering,
// and misbehaves on request: TARVELON_PROBE_LEAK=handle leaks a handle at SequenceSetup,
// =suite leaves the handle suite acquired there.

#include "platform/adobe/effect.h"
#include "platform/adobe/gpu_filter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// C linkage keeps the entry names unmangled so a host can look them up by name, and default
// visibility exports them even when the build hides symbols.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace platform::adobe;

constexpr std::int16_t kArbId = 7;

// Takes one reference on the handle suite, or returns null when there is no BasicSuite or the
// acquire fails. Each non-null result needs a matching release_handle_suite.
const HandleSuite1* handle_suite(BasicSuite* basic) {
    const void* s = nullptr;
    if (!basic || basic->acquire_suite(kHandleSuite, kHandleSuiteVersion, &s) != kErrNone) return nullptr;
    return static_cast<const HandleSuite1*>(s);
}
void release_handle_suite(BasicSuite* basic) { basic->release_suite(kHandleSuite, kHandleSuiteVersion); }

// Makes a new handle of the same size and copies the bytes across; the source stays with its owner
// and the caller owns the result. Null means the allocation failed.
Handle copy_handle(const HandleSuite1* hs, Handle src) {
    const std::uint64_t size = hs->host_get_handle_size(src);
    Handle dst = hs->host_new_handle(size);
    if (!dst) return nullptr;
    void* d = hs->host_lock_handle(dst);
    void* s = hs->host_lock_handle(src);
    if (d && s) std::memcpy(d, s, size);
    // Each unlock depends on its own lock having succeeded, so the lock counts stay balanced when
    // just one of the two fails.
    if (s) hs->host_unlock_handle(src);
    if (d) hs->host_unlock_handle(dst);
    return dst;
}

// The whole value has to match, so "handle,suite" requests neither leak. An unset variable gives a
// null pointer, which is tested before the comparison.
bool leak_requested(std::string_view what) {
    const char* v = std::getenv("TARVELON_PROBE_LEAK");
    return v && what == v;
}

// Takes def by value, so the caller's copy keeps its own type, id and name. The index -1 appends,
// which makes the order of calls in params_setup the parameter order.
Err add(InData* in, ParamType type, const char* name, std::int32_t id, ParamDef def) {
    def.param_type = type;
    def.uu.id = id;
    // snprintf cuts a name that is too long for the field and still terminates it.
    std::snprintf(def.name, sizeof def.name, "%s", name);
    return in->inter.add_param(in->effect_ref, -1, &def);
}

// Stops at the first parameter the host refuses and returns that error, leaving num_params
// untouched.
Err params_setup(InData* in, OutData* out) {
    ParamDef slider{};
    slider.u.fs_d = {1.0, 0.0f, 10.0f, 0.0f, 10.0f, 1.0f, 1, 0};
    slider.flags = kParamFlagSupervise;
    if (Err e = add(in, ParamType::FloatSlider, "Probe amount", 0x1234abcd, slider)) return e;
    ParamDef box{};
    box.u.bd = {0, 0, ""};
    if (Err e = add(in, ParamType::Checkbox, "Probe switch", 2, box)) return e;
    ParamDef arb{};
    arb.u.arb_d.id = kArbId;
    arb.flags = kParamFlagCannotTimeVary;
    // The id has its top bit set, so as a signed 32-bit value it is negative (-19088744). A host
    // that treats ids as positive numbers would mishandle it.
    if (Err e = add(in, ParamType::ArbitraryData, "Probe data", static_cast<std::int32_t>(0xfedcba98u), arb)) return e;
    // Counts the three parameters added above plus the input layer, which holds index 0. That is
    // why report_slider finds the slider at index 1.
    out->num_params = 4;
    return kErrNone;
}

// Values are 4-byte counters.
Err arbitrary(const HandleSuite1* hs, ArbParamsExtra* ex) {
    // A call for some other arbitrary parameter is answered with success and no action.
    if (!ex || ex->id != kArbId) return kErrNone;
    switch (ex->which_function) {
    case ArbFunction::New: {
        Handle h = hs->host_new_handle(4);
        if (!h) return kErrOutOfMemory;
        *ex->u.new_func.arb_ph = h;
        void* p = hs->host_lock_handle(h);
        // The counter starts at zero because the memory is cleared here, without relying on what a
        // new handle contains.
        std::memset(p, 0, 4);
        hs->host_unlock_handle(h);
        return kErrNone;
    }
    case ArbFunction::Dispose:
        hs->host_dispose_handle(ex->u.dispose_func.arb_h);
        return kErrNone;
    case ArbFunction::Copy:
        *ex->u.copy_func.dst_arb_ph = copy_handle(hs, ex->u.copy_func.src_arb_h);
        return kErrNone;
    // The flat form is the 4 raw bytes, so this size has to agree with the allocation in New and
    // the copies in Flatten and Unflatten.
    case ArbFunction::FlatSize:
        *ex->u.flat_size_func.flat_data_size = 4;
        return kErrNone;
    case ArbFunction::Flatten: {
        // The buffer is checked before anything is locked, so this early return leaves no lock
        // behind. A size of 3 is refused and 4 is accepted.
        if (ex->u.flatten_func.buf_size < 4) return kErrBadCallbackParameter;
        void* p = hs->host_lock_handle(ex->u.flatten_func.arb_h);
        std::memcpy(ex->u.flatten_func.flat_data, p, 4);
        hs->host_unlock_handle(ex->u.flatten_func.arb_h);
        return kErrNone;
    }
    case ArbFunction::Unflatten: {
        // Short flat data counts as damaged stored data, hence a different error from the one
        // Flatten gives for a short buffer.
        if (ex->u.unflatten_func.buf_size < 4) return kErrInternalStructDamaged;
        Handle h = hs->host_new_handle(4);
        void* p = hs->host_lock_handle(h);
        std::memcpy(p, ex->u.unflatten_func.flat_data, 4);
        hs->host_unlock_handle(h);
        *ex->u.unflatten_func.arb_ph = h;
        return kErrNone;
    }
    default:
        return kErrGeneric;
    }
}

// Two check-outs of parameter 1, now and one step later, into the return message.
Err report_slider(InData* in, OutData* out) {
    ParamDef a{}, b{};
    if (Err e = in->inter.checkout_param(in->effect_ref, 1, in->current_time, in->time_step, in->time_scale, &a)) return e;
    // With current_time 100 and time_step 10, the two check-outs read the slider at 100 and 110.
    if (Err e = in->inter.checkout_param(in->effect_ref, 1, in->current_time + in->time_step, in->time_step,
                                         in->time_scale, &b)) {
        // The first check-out has succeeded by now, so it must be checked in before leaving.
        in->inter.checkin_param(in->effect_ref, &a);
        return e;
    }
    std::snprintf(out->return_msg, sizeof out->return_msg, "%g %g", a.u.fs_d.value, b.u.fs_d.value);
    in->inter.checkin_param(in->effect_ref, &a);
    in->inter.checkin_param(in->effect_ref, &b);
    return kErrNone;
}

// Matches the new int(1) made in SmartPreRender. The host gets this function beside the pointer,
// so the memory is freed by the module that allocated it.
void delete_pre_render(void* p) { delete static_cast<int*>(p); }

// Copies the overlapping part of the input into the output, row by row. The input is checked out
// under id 0, the id SmartPreRender gave it.
Err smart_render(InData* in, SmartRenderExtra* ex) {
    World* src = nullptr;
    World* dst = nullptr;
    if (Err e = ex->cb->checkout_layer_pixels(in->effect_ref, 0, &src)) return e;
    Err e = ex->cb->checkout_output(in->effect_ref, &dst);
    if (!e && src && dst && src->data && dst->data) {
        const std::int32_t rows = src->height < dst->height ? src->height : dst->height;
        // Row strides can be negative for bottom-up images, so the byte count per row uses the
        // magnitudes while the addressing below keeps the sign. Strides of -64 and 80 copy 64
        // bytes a row.
        const std::int32_t a = src->rowbytes < 0 ? -src->rowbytes : src->rowbytes;
        const std::int32_t b = dst->rowbytes < 0 ? -dst->rowbytes : dst->rowbytes;
        const std::int32_t rb = a < b ? a : b;
        for (std::int32_t y = 0; y < rows; ++y) {
            // The row number is widened before multiplying, so the offset of a large image does
            // not overflow 32 bits.
            std::memcpy(static_cast<char*>(dst->data) + std::ptrdiff_t(y) * dst->rowbytes,
                        static_cast<const char*>(src->data) + std::ptrdiff_t(y) * src->rowbytes, std::size_t(rb));
        }
    }
    // The input is checked in even when checkout_output failed. The earlier error wins, and the
    // check-in result is returned only if there was none.
    const Err c = ex->cb->checkin_layer_pixels(in->effect_ref, 0);
    return e ? e : c;
}

// Holds the handle suite for the length of one command. Cases leave through break and not return,
// so that the release at the end is reached.
Err effect_main(std::int32_t cmd, InData* in, OutData* out, ParamDef**, World*, void* extra) {
    const HandleSuite1* hs = handle_suite(in->pica_basic);
    if (!hs) return kErrInvalidCallback;
    Err err = kErrNone;
    switch (static_cast<Command>(cmd)) {
    case Command::About: {
        const void* s = nullptr;
        // Asks for a suite the host is expected not to have, which exercises the failing acquire.
        // A host that does supply it gets it released, so the count stays balanced.
        if (in->pica_basic->acquire_suite("PF Nonexistent Suite", 7, &s) == kErrNone) {
            in->pica_basic->release_suite("PF Nonexistent Suite", 7);
        }
        std::snprintf(out->return_msg, sizeof out->return_msg, "Probe");
        break;
    }
    case Command::GlobalSetup:
        out->my_version = 0x8000;
        out->out_flags2 = kOutFlag2SupportsSmartRender | kOutFlag2SupportsThreadedRendering;
        out->global_data = hs->host_new_handle(8);
        if (!out->global_data) err = kErrOutOfMemory;
        break;
    case Command::GlobalSetdown:
        hs->host_dispose_handle(in->global_data);
        out->global_data = nullptr;
        break;
    case Command::ParamsSetup:
        err = params_setup(in, out);
        break;
    case Command::SequenceSetup: {
        out->sequence_data = hs->host_new_handle(8);
        void* p = hs->host_lock_handle(out->sequence_data);
        const std::uint64_t id = 0x0102030405060708ull;
        // The bytes are stored in machine order: on a little-endian machine the handle holds 08 07
        // 06 05 04 03 02 01.
        std::memcpy(p, &id, 8);
        hs->host_unlock_handle(out->sequence_data);
        // The new handle is dropped on purpose, so nothing can dispose of it and the host's leak
        // check should find it.
        if (leak_requested("handle")) hs->host_new_handle(16);
        // This second acquire has no release of its own. The one at the end of effect_main pays
        // only for the first, leaving the count one too high.
        if (leak_requested("suite")) handle_suite(in->pica_basic);
        break;
    }
    case Command::SequenceResetup:
        // Neither branch hands back the incoming handle itself, so input and output never share
        // one.
        out->sequence_data = in->sequence_data ? copy_handle(hs, in->sequence_data) : hs->host_new_handle(8);
        break;
    case Command::SequenceFlatten:
    case Command::GetFlattenedSequenceData: {
        Handle flat = copy_handle(hs, in->sequence_data);
        // Flattening replaces the live data, so the old handle goes once it has been copied.
        // GetFlattenedSequenceData only takes a snapshot, and the sequence keeps using its handle.
        if (static_cast<Command>(cmd) == Command::SequenceFlatten) hs->host_dispose_handle(in->sequence_data);
        out->sequence_data = flat;
        break;
    }
    case Command::SequenceSetdown:
        hs->host_dispose_handle(in->sequence_data);
        out->sequence_data = nullptr;
        break;
    case Command::ArbitraryCallback:
        err = arbitrary(hs, static_cast<ArbParamsExtra*>(extra));
        break;
    case Command::UpdateParamsUi:
        err = report_slider(in, out);
        break;
    case Command::SmartPreRender: {
        auto* ex = static_cast<PreRenderExtra*>(extra);
        CheckoutResult r{};
        // Requests the input layer, index 0, for the same area the host wants as output. The last
        // zero is the check-out id that smart_render uses later.
        err = ex->cb->checkout_layer(in->effect_ref, 0, 0, &ex->input->output_request, in->current_time, in->time_step,
                                     in->time_scale, &r);
        ex->output->result_rect = r.result_rect;
        ex->output->max_result_rect = r.max_result_rect;
        ex->output->pre_render_data = new int(1);
        ex->output->delete_pre_render_data_func = delete_pre_render;
        break;
    }
    case Command::SmartRender:
    case Command::SmartRenderGpu: {
        // Read the sequence data in place, as a threaded render does.
        void* p = hs->host_lock_handle(in->sequence_data);
        // A lock that yields null means the sequence data is not available to this render, and the
        // copy is then skipped.
        if (!p) err = kErrInvalidIndex;
        else hs->host_unlock_handle(in->sequence_data);
        if (!err) err = smart_render(in, static_cast<SmartRenderExtra*>(extra));
        break;
    }
    default:
        break;
    }
    release_handle_suite(in->pica_basic);
    return err;
}

// ---- the GPU filter

struct FilterData {
    BasicSuite* basic;
    const PrVideoSegmentSuite9* segments;
    const PrMemoryManagerSuite4* memory;
};

// Tests each link of the pointer chain before following it, so an incomplete instance yields null.
BasicSuite* basic_of(GpuFilterInstance* fi) {
    return fi && fi->pi_suites && fi->pi_suites->util_funcs ? fi->pi_suites->util_funcs->get_basic_suite() : nullptr;
}

PrResult create_instance(GpuFilterInstance* fi) {
    BasicSuite* basic = basic_of(fi);
    if (!basic) return kPrErrorInvalidParms;
    const void* seg = nullptr;
    const void* mem = nullptr;
    if (basic->acquire_suite(kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion, &seg) != kErrNone) return 5;
    if (basic->acquire_suite(kPrMemoryManagerSuite, kPrMemoryManagerSuiteVersion, &mem) != kErrNone) {
        // The first suite is already held when the second acquire fails, and with no FilterData
        // stored, dispose_instance could not release it later.
        basic->release_suite(kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion);
        return 5;
    }
    fi->private_data = new FilterData{basic, static_cast<const PrVideoSegmentSuite9*>(seg),
                                      static_cast<const PrMemoryManagerSuite4*>(mem)};
    return kPrSuccess;
}

PrResult dispose_instance(GpuFilterInstance* fi) {
    auto* d = static_cast<FilterData*>(fi->private_data);
    if (!d) return kPrErrorInvalidParms;
    d->basic->release_suite(kPrVideoSegmentSuite, kPrVideoSegmentSuiteVersion);
    d->basic->release_suite(kPrMemoryManagerSuite, kPrMemoryManagerSuiteVersion);
    delete d;
    // Clearing the pointer makes a second dispose, or a render after it, return
    // kPrErrorInvalidParms and not touch freed memory.
    fi->private_data = nullptr;
    return kPrSuccess;
}

PrResult frame_dependencies(GpuFilterInstance*, const GpuFilterRenderParams*, std::int32_t*, GpuFilterFrameDependency*) {
    return kPrErrorUnsupported;
}
PrResult precompute(GpuFilterInstance*, const GpuFilterRenderParams*, std::int32_t, PPixHand) { return kPrErrorUnsupported; }

// Reads the media path of the clip, releasing every text and node it is given.
PrResult render(GpuFilterInstance* fi, const GpuFilterRenderParams*, const PPixHand*, std::uint64_t, PPixHand*) {
    auto* d = static_cast<FilterData*>(fi->private_data);
    if (!d) return kPrErrorInvalidParms;
    NodeId clip = 0, media = 0;
    if (PrResult r = d->segments->acquire_operator_owner_node_id(fi->node_id, &clip)) return r;
    // Walks from the filter's node to the clip that owns it, then to that clip's first input. On
    // failure there is no media node to release, but the clip node still is.
    PrResult r = d->segments->acquire_input_node_id(clip, 0, &media);
    if (!r) {
        PrMemoryPtr text = nullptr;
        r = d->segments->get_node_property(media, kPropMediaInstanceString, &text);
        d->memory->dispose_ptr(text);
        d->segments->release_video_node(media);
    }
    d->segments->release_video_node(clip);
    return r;
}

}  // namespace

PROBE_EXPORT Err PluginDataEntryFunction2(void* data, RegisterEffectFn cb, BasicSuite*, const char* host_name,
                                          const char* host_version) {
    // All three are checked before registering, and the callback's own result is passed on, so a
    // refused registration reaches the host.
    if (!host_name || !host_version || !cb) return kErrInvalidCallback;
    return cb(data, "Probe", "Probe", "Probe", kEffectMainName, kEffectKind, 13, 28, 0, "https://example.invalid/probe");
}

PROBE_EXPORT Err EffectMain(std::int32_t cmd, InData* in, OutData* out, ParamDef* params[], World* output, void* extra) {
    return effect_main(cmd, in, out, params, output, extra);
}

PROBE_EXPORT PrResult xGPUFilterEntry(std::uint32_t, std::int32_t* index, std::int32_t startup, PiSuites*, GpuFilter* filter,
                                      GpuFilterInfo* info) {
    // Only the startup call fills in the tables. Other calls have nothing to undo, since instances
    // free their own state.
    if (startup != 1) return kPrSuccess;
    *filter = {create_instance, dispose_instance, frame_dependencies, precompute, render};
    // One filter is offered, at index 0. A host that counts upwards learns from the error at index
    // 1 that the list has ended.
    if (*index >= 1) return kPrErrorInvalidParms;
    info->out_interface_version = kGpuFilterInterfaceVersion;
    info->out_match_name = "";
    return kPrSuccess;
}
