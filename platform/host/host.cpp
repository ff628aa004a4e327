/*
 * Plays the host's side of the effect interface for a loaded module: it offers suites and
 * callbacks, sends commands and records each breach of the rules it checks as a failure. Calls
 * into the module pass through run_scope, which gives the thread a numbered scope; callbacks find
 * the one live Host through g_active and stamp suites, locks and check-outs with that number, so
 * what is left open can be reported when the call returns. Impl's mutex guards these records;
 * injected() and run_scope lock it themselves, so neither is called with it held. The usual order
 * is register_effect, global_setup, params_setup, apply or reopen, further commands, then
 * teardown.
 */
#include "platform/host/host.h"

#include "platform/host/host_pvt.h"
#include "support/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace platform::host {

namespace {

constexpr std::string_view kTarget = "platform::host";
std::atomic<Host*> g_active{nullptr};
// Counts up for the life of the process, so two calls into the module have different ids even when
// they carry the same label or belong to hosts made one after the other.
std::atomic<std::uint64_t> g_next_scope{1};
// Kept per thread, so commands running side by side are charged with their own suites, locks and
// check-outs. A thread that runs no command has the default scope.
thread_local Scope tl_scope;

// The frames of the render call running on this thread.
struct RenderFrames {
    HostWorld* input = nullptr;
    HostWorld* output = nullptr;
};
// Set by render_frame and put back when it ends. Outside a render both pointers are null:
// checkout_layer then falls back to the instance's own input, and checkout_output hands out null.
thread_local RenderFrames tl_frames;

// Needs a live Host, as the pointer from active() is used without a test. The module may therefore
// call back only between the constructor and the end of the destructor.
Host::Impl& impl() { return Host::active()->impl(); }

// The ref handed to the module is the host's own object, so the way back to the instance is one
// pointer. A null ref gives null, which callers answer with an error or a null result.
Instance* instance_of(adobe::EffectRef ref) { return ref ? ref->instance : nullptr; }

// command() uses these names as scope labels, so they show up in failure texts, and add_param
// compares the label with "ParamsSetup". Renaming one changes both.
std::string command_name(adobe::Command c) {
    using C = adobe::Command;
    switch (c) {
    case C::About: return "About";
    case C::GlobalSetup: return "GlobalSetup";
    case C::GlobalSetdown: return "GlobalSetdown";
    case C::ParamsSetup: return "ParamsSetup";
    case C::SequenceSetup: return "SequenceSetup";
    case C::SequenceResetup: return "SequenceResetup";
    case C::SequenceFlatten: return "SequenceFlatten";
    case C::SequenceSetdown: return "SequenceSetdown";
    case C::DoDialog: return "DoDialog";
    case C::FrameSetup: return "FrameSetup";
    case C::Render: return "Render";
    case C::FrameSetdown: return "FrameSetdown";
    case C::UserChangedParam: return "UserChangedParam";
    case C::UpdateParamsUi: return "UpdateParamsUi";
    case C::Event: return "Event";
    case C::GetExternalDependencies: return "GetExternalDependencies";
    case C::CompletelyGeneral: return "CompletelyGeneral";
    case C::QueryDynamicFlags: return "QueryDynamicFlags";
    case C::AudioRender: return "AudioRender";
    case C::AudioSetup: return "AudioSetup";
    case C::AudioSetdown: return "AudioSetdown";
    case C::ArbitraryCallback: return "ArbitraryCallback";
    case C::SmartPreRender: return "SmartPreRender";
    case C::SmartRender: return "SmartRender";
    case C::GetFlattenedSequenceData: return "GetFlattenedSequenceData";
    case C::TranslateParamsToPrefs: return "TranslateParamsToPrefs";
    case C::SmartRenderGpu: return "SmartRenderGpu";
    case C::GpuDeviceSetup: return "GpuDeviceSetup";
    case C::GpuDeviceSetdown: return "GpuDeviceSetdown";
    }
    // Reached by a value without an enumerator; the number is kept in the text so that the failure
    // can still be traced to its command.
    return fmt::format("Command{}", static_cast<int>(c));
}

// ---- basic suite

adobe::Err acquire_suite(const char* name, std::int32_t version, const void** suite) {
    auto& im = impl();
    if (!name || !suite) return adobe::kErrBadCallbackParameter;
    std::lock_guard lock(im.mu);
    const auto it = im.suites.find({name, version});
    if (it == im.suites.end()) {
        *suite = nullptr;
        // A warning and an entry for missing_suites(), not a failure: modules commonly ask for a
        // suite just to learn whether the host has it.
        im.missing.push_back(fmt::format("{} {}", name, version));
        support::log_warn(kTarget, "missing suite \"{}\" version {} asked in {}", name, version, current_label());
        return adobe::kErrMissingSuite;
    }
    *suite = it->second;
    // One record for each acquisition, so a suite acquired twice in a command has to be released
    // twice.
    im.acquisitions.push_back({name, version, current_label(), current_scope().id});
    return adobe::kErrNone;
}

// Takes back one acquisition. A release that matches no record is a failure, as it would unbalance
// a real host's count.
adobe::Err release_suite(const char* name, std::int32_t version) {
    auto& im = impl();
    if (!name) return adobe::kErrBadCallbackParameter;
    std::lock_guard lock(im.mu);
    auto& acq = im.acquisitions;
    auto match = [&](const Host::Impl::Acquisition& a) { return a.name == name && a.version == version; };
    // The current scope's own record goes first. If two threads hold the same suite in scopes 5
    // and 6, a release in 6 must not remove the record of 5, or 6 would be reported as a leak.
    // Only when the scope has none is another scope's record taken.
    auto it = std::find_if(acq.begin(), acq.end(), [&](const auto& a) { return match(a) && a.scope == current_scope().id; });
    if (it == acq.end()) it = std::find_if(acq.begin(), acq.end(), match);
    if (it == acq.end()) {
        im.fail(fmt::format("suite \"{}\" version {} released in {} but not acquired", name, version, current_label()));
        return adobe::kErrBadCallbackParameter;
    }
    acq.erase(it);
    return adobe::kErrNone;
}

// ---- handle suite

constexpr std::uint64_t kMaxHandleBytes = std::uint64_t{1} << 30;

// The caller holds im.mu. Storage is counted in units of max_align_t so that the data suits any
// ordinary type. With 16-byte units, 40 bytes take 40 / 16 + 1 = 3 units, and 0 bytes still take
// one, which gives an empty handle a real address. The units start out zeroed.
adobe::Handle new_handle_locked(Host::Impl& im, std::uint64_t size, std::string made_in) {
    auto h = std::make_unique<adobe::HandleObject>();
    h->storage.resize(size / sizeof(std::max_align_t) + 1);
    h->size = size;
    h->made_in = std::move(made_in);
    // Read before the unique_ptr moves into the map. The map owns the object and is keyed by its
    // address, so a pointer from the module can be looked up before it is dereferenced.
    adobe::Handle raw = h.get();
    im.handles.emplace(raw, std::move(h));
    return raw;
}

adobe::Handle host_new_handle(std::uint64_t size) {
    auto& im = impl();
    // The signature has no error code, so an injected error and a size above kMaxHandleBytes both
    // come back as null. injected() runs first because it takes the same mutex.
    if (im.injected("host_new_handle") != 0 || size > kMaxHandleBytes) return nullptr;
    std::lock_guard lock(im.mu);
    return new_handle_locked(im, size, current_label());
}

void* host_lock_handle(adobe::Handle h) {
    auto& im = impl();
    if (im.injected("host_lock_handle") != 0) return nullptr;
    std::lock_guard lock(im.mu);
    // Looked up before it is touched: a handle that was disposed of is no longer in the map, and
    // reading its lock_count would read freed memory.
    if (!im.handles.contains(h)) {
        im.fail(fmt::format("lock of an unknown handle in {}", current_label()));
        return nullptr;
    }
    ++h->lock_count;
    // lock_count alone cannot tell who forgot an unlock; this record ties the lock to the command,
    // and run_scope reports it if it is still there at the end.
    im.locks.push_back({h, current_scope().id, current_label()});
    return h->data();
}

void host_unlock_handle(adobe::Handle h) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    if (!im.handles.contains(h)) {
        im.fail(fmt::format("unlock of an unknown handle in {}", current_label()));
        return;
    }
    // Stops the count from going below zero, where host_resize_handle and dispose_locked would
    // take the handle for a locked one.
    if (h->lock_count == 0) {
        im.fail(fmt::format("unlock of a handle that is not locked in {}", current_label()));
        return;
    }
    --h->lock_count;
    auto& locks = im.locks;
    auto it = std::find_if(locks.begin(), locks.end(),
                           [&](const auto& l) { return l.handle == h && l.scope == current_scope().id; });
    // A lock may be undone in another command than the one that took it, so any record of the
    // handle will do when the scope has none.
    if (it == locks.end()) it = std::find_if(locks.begin(), locks.end(), [&](const auto& l) { return l.handle == h; });
    // There may be no record left: run_scope drops a command's records once it has reported them
    // but leaves lock_count as it is. A late unlock then lowers just the count.
    if (it != locks.end()) locks.erase(it);
}

// The caller holds im.mu. Null is accepted without a word, an unknown handle is reported, and a
// locked one is reported but freed all the same.
void dispose_locked(Host::Impl& im, adobe::Handle h) {
    if (!h) return;
    const auto it = im.handles.find(h);
    if (it == im.handles.end()) {
        im.fail(fmt::format("dispose of an unknown handle in {}", current_label()));
        return;
    }
    if (h->lock_count != 0) im.fail(fmt::format("handle made in {} disposed while locked in {}", h->made_in, current_label()));
    // The lock records go before the handle does, since run_scope reads made_in through the handle
    // pointer in each of them.
    std::erase_if(im.locks, [&](const auto& l) { return l.handle == h; });
    im.handles.erase(it);
}

void host_dispose_handle(adobe::Handle h) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    dispose_locked(im, h);
}

std::uint64_t host_get_handle_size(adobe::Handle h) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    // An unknown handle has size 0 here and counts as no failure, so the answer does not tell it
    // from an empty one.
    return im.handles.contains(h) ? h->size : 0;
}

adobe::Err host_resize_handle(std::uint64_t size, adobe::Handle* ph) {
    auto& im = impl();
    if (!ph || size > kMaxHandleBytes) return adobe::kErrBadCallbackParameter;
    std::lock_guard lock(im.mu);
    adobe::Handle h = *ph;
    if (!im.handles.contains(h)) return adobe::kErrBadCallbackParameter;
    // A locked handle cannot be resized: the storage is replaced, and a pointer got from
    // host_lock_handle would be left dangling.
    if (h->lock_count != 0) return adobe::kErrGeneric;
    std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 1);
    // Copies what fits in both, so h->size must still be the old size here. Growing from 8 to 24
    // bytes copies 8 and leaves the rest zero; shrinking from 24 to 8 copies 8. The handle keeps
    // its address, so *ph stays valid as it is.
    std::memcpy(storage.data(), h->data(), std::min(size, h->size));
    h->storage = std::move(storage);
    h->size = size;
    return adobe::kErrNone;
}

const adobe::HandleSuite1 kHandleSuite{host_new_handle,      host_lock_handle,     host_unlock_handle,
                                       host_dispose_handle,  host_get_handle_size, host_resize_handle};

// ---- in-data callbacks

adobe::Err add_param(adobe::EffectRef, adobe::ParamIndex index, adobe::ParamDef* def);
// Defined further down with the parameter code; make_in_data needs the addresses before that
// point.
adobe::Err checkout_param(adobe::EffectRef effect, adobe::ParamIndex index, std::int32_t time, std::int32_t,
                          std::uint32_t scale, adobe::ParamDef* param);
adobe::Err checkin_param(adobe::EffectRef, adobe::ParamDef* param);
adobe::Err register_ui(adobe::EffectRef, adobe::CustomUiInfo* info) {
    auto& im = impl();
    if (!info) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("register_ui")) return e;
    std::lock_guard lock(im.mu);
    // A copy, so the module's struct need not outlive the call. A later registration replaces an
    // earlier one.
    im.custom_ui = *info;
    return adobe::kErrNone;
}

// Copies the area both worlds share, from the top left corner: 100x50 into 80x60 copies 80x50. The
// rectangles are not read, and pixels are not converted, which is why both worlds must have the
// same number of bytes per pixel.
adobe::Err copy_world(adobe::EffectRef, adobe::World* src, adobe::World* dst, adobe::Rect*, adobe::Rect*) {
    auto& im = impl();
    if (!src || !dst || !src->host_ref || !dst->host_ref) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("copy")) return e;
    auto* s = static_cast<HostWorld*>(src->host_ref);
    auto* d = static_cast<HostWorld*>(dst->host_ref);
    // A world without CPU pixels, such as one that lives in GPU memory, has no data to copy from
    // or to and is refused.
    if (!s->world.data || !d->world.data || s->bytes_per_pixel != d->bytes_per_pixel) return adobe::kErrBadCallbackParameter;
    const int rows = std::min(s->world.height, d->world.height);
    const auto row = std::size_t(std::min(s->world.width, d->world.width)) * std::size_t(s->bytes_per_pixel);
    for (int y = 0; y < rows; ++y) {
        // Each world steps by its own rowbytes, which may include padding or be negative for rows
        // stored bottom up. The signed product keeps a negative step negative; a single copy of
        // the whole block would mix up the rows.
        std::memcpy(static_cast<std::byte*>(d->world.data) + std::ptrdiff_t(y) * d->world.rowbytes,
                    static_cast<const std::byte*>(s->world.data) + std::ptrdiff_t(y) * s->world.rowbytes, row);
    }
    return adobe::kErrNone;
}

adobe::UtilCallbacks g_utils{copy_world};

// ---- effect suites

adobe::Err get_const_sequence_data(adobe::EffectRef effect, adobe::Handle* data) {
    auto& im = impl();
    if (!data) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("get_const_sequence_data")) return e;
    std::lock_guard lock(im.mu);
    // A ref without an instance is not an error here: the module receives a null handle together
    // with kErrNone.
    Instance* inst = instance_of(effect);
    *data = inst ? inst->sequence_data : nullptr;
    return adobe::kErrNone;
}
const adobe::EffectSequenceDataSuite1 kSequenceDataSuite{get_const_sequence_data};

adobe::Err set_options_button_name(adobe::EffectRef, const char* name) {
    auto& im = impl();
    if (!name) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("set_options_button_name")) return e;
    std::lock_guard lock(im.mu);
    im.options_button = name;
    return adobe::kErrNone;
}
const adobe::EffectUiSuite1 kEffectUiSuite{set_options_button_name};

adobe::Err clear_supported_pixel_formats(adobe::EffectRef) {
    auto& im = impl();
    if (const adobe::Err e = im.injected("clear_supported_pixel_formats")) return e;
    std::lock_guard lock(im.mu);
    // The list belongs to the host, not to an instance. A module that clears and then adds ends up
    // with just its own formats, in the order it added them.
    im.pixel_formats.clear();
    return adobe::kErrNone;
}
adobe::Err add_supported_pixel_format(adobe::EffectRef, adobe::PixelFormat format) {
    auto& im = impl();
    if (const adobe::Err e = im.injected("add_supported_pixel_format")) return e;
    std::lock_guard lock(im.mu);
    im.pixel_formats.push_back(format);
    return adobe::kErrNone;
}
// Shared by two suites that ask the same question. `call` is the name injected() looks up, so a
// test can make one suite's version fail while the other goes on working.
adobe::Err world_format(const adobe::World* world, adobe::PixelFormat* format, const char* call) {
    auto& im = impl();
    if (!world || !format || !world->host_ref) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected(call)) return e;
    *format = static_cast<const HostWorld*>(world->host_ref)->format;
    return adobe::kErrNone;
}
adobe::Err pf_get_pixel_format(adobe::World* world, adobe::PixelFormat* format) {
    return world_format(world, format, "pixel_format_suite.get_pixel_format");
}
adobe::Err ws_get_pixel_format(const adobe::World* world, adobe::PixelFormat* format) {
    return world_format(world, format, "world_suite.get_pixel_format");
}
const adobe::PixelFormatSuite1 kPixelFormatSuite{clear_supported_pixel_formats, add_supported_pixel_format,
                                                 pf_get_pixel_format};
const adobe::WorldSuite2 kWorldSuite{ws_get_pixel_format};

adobe::Err update_param_ui(adobe::EffectRef effect, adobe::ParamIndex index, const adobe::ParamDef* param);
adobe::Err get_keyframe_count(adobe::EffectRef effect, adobe::ParamIndex index, std::int32_t* count) {
    auto& im = impl();
    Instance* inst = instance_of(effect);
    if (!inst || !count) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("get_keyframe_count")) return e;
    std::lock_guard lock(im.mu);
    // The sign is tested before the cast, because -1 as a size_t would be a huge number. An index
    // equal to the size is already out of range.
    if (index < 0 || std::size_t(index) >= inst->values.size()) return adobe::kErrInvalidIndex;
    *count = static_cast<std::int32_t>(inst->values[std::size_t(index)].keyframes.size());
    return adobe::kErrNone;
}
const adobe::ParamUtilsSuite3 kParamUtilsSuite{update_param_ui, get_keyframe_count};

adobe::Err get_bg_color(adobe::AppColor* color) {
    auto& im = impl();
    if (!color) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("get_bg_color")) return e;
    std::lock_guard lock(im.mu);
    *color = im.background;
    return adobe::kErrNone;
}
const adobe::AppSuite6 kAppSuite{get_bg_color};

adobe::Err register_with_aegp(void*, const char* name, adobe::PluginId* id) {
    auto& im = impl();
    if (!name || !id) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("register_with_aegp")) return e;
    std::lock_guard lock(im.mu);
    // Remembered so that aegp_plugin_id() can tell whether the module registered. The number is
    // the same on each call.
    im.plugin_id = 42;
    *id = 42;
    return adobe::kErrNone;
}
const adobe::UtilitySuite6 kUtilitySuite{register_with_aegp};

adobe::Err ae_get_device_count(adobe::EffectRef, std::uint32_t* count) {
    if (!count) return adobe::kErrBadCallbackParameter;
    *count = Host::active()->gpu_available() ? 1 : 0;
    return adobe::kErrNone;
}
adobe::Err ae_get_device_info(adobe::EffectRef, std::uint32_t index, adobe::GpuDeviceInfo* info) {
    auto& im = impl();
    if (!info) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("gpu_device_suite.get_device_info")) return e;
    // Agrees with ae_get_device_count: there is one device at most, so 0 is the only index that
    // can be valid, and only while a GPU is available.
    if (index != 0 || !Host::active()->gpu_available()) return adobe::kErrBadCallbackParameter;
    *info = Host::active()->gpu_device_info();
    return adobe::kErrNone;
}
adobe::Err ae_get_gpu_world_data(adobe::EffectRef, adobe::World* world, void** data) {
    auto& im = impl();
    if (!world || !data || !world->host_ref) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("get_gpu_world_data")) return e;
    auto* w = static_cast<HostWorld*>(world->host_ref);
    // A frame without device memory gives an error instead of a null pointer that the module might
    // hand on to its GPU code.
    if (!w->gpu_mem) return adobe::kErrBadCallbackParameter;
    *data = w->gpu_mem;
    return adobe::kErrNone;
}
const adobe::GpuDeviceSuite1 kGpuDeviceSuite{ae_get_device_count, ae_get_device_info, ae_get_gpu_world_data};

// ---- render callbacks

adobe::Err checkout_layer(adobe::EffectRef effect, adobe::ParamIndex index, std::int32_t, const adobe::RenderRequest* req,
                          std::int32_t, std::int32_t, std::uint32_t, adobe::CheckoutResult* result) {
    auto& im = impl();
    Instance* inst = instance_of(effect);
    // Index 0 is the input layer, the only layer that can be checked out; other indices are
    // refused.
    if (!inst || !req || !result || index != 0) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("checkout_layer")) return e;
    // The frame of the render on this thread comes before the instance's own input, so threads
    // rendering one instance each get their own frame.
    HostWorld* in = tl_frames.input ? tl_frames.input : inst->input;
    if (!in) return adobe::kErrBadCallbackParameter;
    *result = {};
    // The requested rectangle is granted as it stands, without clipping it to the layer.
    // render_frame asks for the whole input, so the two agree there.
    result->result_rect = req->rect;
    result->max_result_rect = req->rect;
    result->par = {1, 1};
    result->ref_width = in->world.width;
    result->ref_height = in->world.height;
    return adobe::kErrNone;
}

adobe::Err checkout_layer_pixels(adobe::EffectRef effect, std::int32_t id, adobe::World** pixels) {
    auto& im = impl();
    Instance* inst = instance_of(effect);
    if (!inst || !pixels || id != 0) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("checkout_layer_pixels")) return e;
    HostWorld* in = tl_frames.input ? tl_frames.input : inst->input;
    *pixels = in ? &in->world : nullptr;
    std::lock_guard lock(im.mu);
    // Index -1 marks layer pixels in the list that parameter check-outs share. The record is made
    // even when there was no input and *pixels is null, so that check-out needs its check-in too.
    im.checkouts.push_back({-1, nullptr, current_scope().id, current_label()});
    return adobe::kErrNone;
}

adobe::Err checkin_layer_pixels(adobe::EffectRef, std::int32_t id) {
    auto& im = impl();
    if (id != 0) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("checkin_layer_pixels")) return e;
    std::lock_guard lock(im.mu);
    auto& c = im.checkouts;
    // Only a check-out from the same command counts, unlike checkin_param, which goes by the
    // address of the struct. Pixels checked out in one render cannot be returned in another.
    const auto it = std::find_if(c.begin(), c.end(), [&](const auto& x) { return x.index == -1 && x.scope == current_scope().id; });
    if (it == c.end()) {
        im.fail(fmt::format("layer pixels checked in without a check-out in {}", current_label()));
        return adobe::kErrBadCallbackParameter;
    }
    c.erase(it);
    return adobe::kErrNone;
}

// Leaves no record, so the output needs no check-in. Outside render_frame there is no output and
// the module gets null.
adobe::Err checkout_output(adobe::EffectRef, adobe::World** output) {
    auto& im = impl();
    if (!output) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("checkout_output")) return e;
    *output = tl_frames.output ? &tl_frames.output->world : nullptr;
    return adobe::kErrNone;
}

// 45 at a scale of 30 is 1.5 seconds. A scale of 0 gives 0.0 instead of a division by zero.
double to_seconds(std::int32_t value, std::uint32_t scale) { return scale ? double(value) / double(scale) : 0.0; }

}  // namespace

// ---------------------------------------------------------------------------------------

const Scope& current_scope() { return tl_scope; }
std::string current_label() { return tl_scope.label.empty() ? std::string("no command") : tl_scope.label; }

// The hook behind fail_call and throw_in_call: after fail_call("copy", 512), copy_world returns
// 512 to the module. The key is the string the callback passes in, which is not always the
// function's name. A callback that does not ask here cannot be made to fail.
adobe::Err Host::Impl::injected(const std::string& call) {
    std::unique_lock lock(mu);
    // Throwing is looked at first, so a call entered in both lists throws.
    if (throwing.contains(call)) {
        lock.unlock();
        // The exception travels through the module's code. If the module does not catch it,
        // run_scope does and records a failure.
        throw std::runtime_error("host call " + call + " throws as the test asked");
    }
    const auto it = failing.find(call);
    return it == failing.end() ? adobe::kErrNone : it->second;
}

// The caller holds mu. The sink runs under it too, so a sink that calls failures() or another
// locking method would lock the mutex a second time on the same thread.
void Host::Impl::fail(std::string text) {
    support::log_error(kTarget, "{}", text);
    failures.push_back(text);
    if (sink) sink(text);
}

// Runs one call into the module and afterwards checks what it left open. Must be entered without
// im.mu, since the callbacks made during f and the checks after it lock it. The former scope is
// put back at the end, so calls may nest.
void run_scope(Host::Impl& im, const std::string& label, bool suites_balance, const std::function<void()>& f) {
    const Scope saved = tl_scope;
    tl_scope = {g_next_scope.fetch_add(1), label};
    try {
        f();
    } catch (const std::exception& e) {
        std::lock_guard lock(im.mu);
        // The exception stops here and becomes a failure. The caller learns of it only through the
        // value its result had before f ran, so that value has to be chosen with this in mind.
        im.fail(fmt::format("the module let an exception out of {}: {}", label, e.what()));
    } catch (...) {
        std::lock_guard lock(im.mu);
        im.fail(fmt::format("the module let an exception out of {}", label));
    }
    {
        std::lock_guard lock(im.mu);
        const std::uint64_t id = tl_scope.id;
        // With suites_balance false the records stay in the list, so a suite may be held across
        // calls; what is still held at the end is reported by teardown.
        if (suites_balance) {
            for (const auto& a : im.acquisitions) {
                if (a.scope == id) im.fail(fmt::format("suite \"{}\" version {} acquired in {} was not released", a.name, a.version, label));
            }
            std::erase_if(im.acquisitions, [&](const auto& a) { return a.scope == id; });
        }
        for (const auto& l : im.locks) {
            // Reading made_in through the handle is sound because dispose_locked removes the lock
            // records of a handle it frees.
            if (l.scope == id) im.fail(fmt::format("handle made in {} locked in {} was not unlocked", l.handle->made_in, label));
        }
        // Dropped once reported, so teardown does not repeat them. The handle's lock_count is left
        // alone, and disposing of the handle later still reports it as locked.
        std::erase_if(im.locks, [&](const auto& l) { return l.scope == id; });
        for (const auto& c : im.checkouts) {
            if (c.scope == id) {
                // A negative index is the mark set by checkout_layer_pixels; others are parameter
                // indices from checkout_param.
                im.fail(c.index < 0 ? fmt::format("layer pixels checked out in {} were not checked in", label)
                                    : fmt::format("parameter {} checked out in {} was not checked in", c.index, label));
            }
        }
        std::erase_if(im.checkouts, [&](const auto& c) { return c.scope == id; });
    }
    tl_scope = saved;
}

std::string_view param_type_name(adobe::ParamType type) {
    using T = adobe::ParamType;
    switch (type) {
    case T::Layer: return "Layer";
    case T::Slider: return "Slider";
    case T::FixSlider: return "FixSlider";
    case T::Angle: return "Angle";
    case T::Checkbox: return "Checkbox";
    case T::Color: return "Color";
    case T::Point: return "Point";
    case T::Popup: return "Popup";
    case T::NoData: return "NoData";
    case T::FloatSlider: return "FloatSlider";
    case T::ArbitraryData: return "ArbitraryData";
    case T::Path: return "Path";
    case T::GroupStart: return "GroupStart";
    case T::GroupEnd: return "GroupEnd";
    case T::Button: return "Button";
    }
    // The type comes from the module as a plain value, so it may be one that has no enumerator.
    return "Unknown";
}

// Returns the pixels as one block in rising address order, row padding included. A world without
// data or without rows gives an empty span.
std::span<std::byte> pixel_bytes(HostWorld& w) {
    if (!w.world.data || w.world.height <= 0) return {};
    const std::ptrdiff_t rb = w.world.rowbytes;
    auto* base = static_cast<std::byte*>(w.world.data);
    // With negative rowbytes, data points at the top row, which has the highest address. For 4
    // rows of -64 bytes the base moves back by 3 * 64 = 192 bytes, and the span is 4 * 64 = 256
    // bytes long.
    if (rb < 0) base += std::ptrdiff_t(w.world.height - 1) * rb;
    return {base, std::size_t(rb < 0 ? -rb : rb) * std::size_t(w.world.height)};
}

// ---------------------------------------------------------------------------------------

Host::Host(Module module, App app) : module_(std::move(module)), app_(app), impl_(std::make_unique<Impl>()) {
    Host* expected = nullptr;
    // The callbacks have no other way to find their host than g_active, so a second one is
    // refused. A constructor that throws runs no destructor, so the first host stays registered.
    if (!g_active.compare_exchange_strong(expected, this)) throw std::logic_error("one test host per process at a time");
    impl_->host = this;
    impl_->basic = {acquire_suite, release_suite};
    // In force until set_check_sink replaces it.
    impl_->sink = [](const std::string& text) { std::fprintf(stderr, "host check failed: %s\n", text.c_str()); };
    add_suite(adobe::kHandleSuite, adobe::kHandleSuiteVersion, &kHandleSuite);
    add_suite(adobe::kPixelFormatSuite, adobe::kPixelFormatSuiteVersion, &kPixelFormatSuite);
    add_suite(adobe::kWorldSuite, adobe::kWorldSuiteVersion, &kWorldSuite);
    add_suite(adobe::kGpuDeviceSuite, adobe::kGpuDeviceSuiteVersion, &kGpuDeviceSuite);
    add_suite(adobe::kParamUtilsSuite, adobe::kParamUtilsSuiteVersion, &kParamUtilsSuite);
    add_suite(adobe::kEffectUiSuite, adobe::kEffectUiSuiteVersion, &kEffectUiSuite);
    add_suite(adobe::kEffectSequenceDataSuite, adobe::kEffectSequenceDataSuiteVersion, &kSequenceDataSuite);
    add_suite(adobe::kAppSuite, adobe::kAppSuiteVersion, &kAppSuite);
    // Offered in After Effects only. Under Premiere the module gets kErrMissingSuite for it and an
    // entry in missing_suites().
    if (app_ == App::AfterEffects) add_suite(adobe::kUtilitySuite, adobe::kUtilitySuiteVersion, &kUtilitySuite);
    install_project_suites(*impl_);
    install_premiere_suites(*impl_);

    // Index 0 is the layer the effect sits on, which the module does not add itself. Its own first
    // parameter thus gets index 1, and the parameter count it reports must include this one.
    ParamDefinition input;
    input.def.param_type = adobe::ParamType::Layer;
    std::snprintf(input.def.name, sizeof input.def.name, "%s", "Input");
    params_.push_back(input);
}

Host::~Host() {
    // Skipped after an explicit teardown, so the module is not shut down twice.
    if (!torn_down_) teardown();
    release_gpu(*impl_);
    // Cleared last: teardown still sends commands, and the callbacks they make need active().
    g_active.store(nullptr);
}

Host* Host::active() { return g_active.load(); }

// An empty function is allowed and turns the output off; failures are still logged and collected.
void Host::set_check_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(impl_->mu);
    impl_->sink = std::move(sink);
}
std::vector<std::string> Host::failures() const {
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on adding.
    std::lock_guard lock(impl_->mu);
    return impl_->failures;
}
void Host::check_failed(std::string text) {
    std::lock_guard lock(impl_->mu);
    impl_->fail(std::move(text));
}
std::vector<std::string> Host::missing_suites() const {
    std::lock_guard lock(impl_->mu);
    return impl_->missing;
}

void Host::add_suite(std::string name, std::int32_t version, const void* suite) {
    std::lock_guard lock(impl_->mu);
    // An existing suite of the same name and version is replaced. Only the pointer is kept, so the
    // suite must live as long as the module may use it.
    impl_->suites[{std::move(name), version}] = suite;
}
void Host::remove_suite(const std::string& name, std::int32_t version) {
    std::lock_guard lock(impl_->mu);
    impl_->suites.erase({name, version});
}
adobe::BasicSuite* Host::basic_suite() { return &impl_->basic; }
void Host::fail_call(std::string call, adobe::Err err) {
    std::lock_guard lock(impl_->mu);
    // Stays in force for each later call of that name until clear_call_failures(). Setting
    // kErrNone makes the call work again.
    impl_->failing[std::move(call)] = err;
}
void Host::throw_in_call(std::string call) {
    std::lock_guard lock(impl_->mu);
    impl_->throwing.insert(std::move(call));
}
void Host::clear_call_failures() {
    std::lock_guard lock(impl_->mu);
    impl_->failing.clear();
    impl_->throwing.clear();
}

// ---- registration and global commands

namespace {
// The Registration being filled on this thread. The callback accepts no other pointer, so a module
// that passes on wrong data, or calls after registration is over, gets an error and nothing is
// written.
thread_local Registration* tl_registration = nullptr;
adobe::Err register_effect_cb(void* data, const char* name, const char* match_name, const char* category,
                              const char* entry, std::uint32_t kind, std::int32_t major, std::int32_t minor,
                              std::int32_t, const char* url) {
    auto* r = static_cast<Registration*>(data);
    if (!r || r != tl_registration) return adobe::kErrBadCallbackParameter;
    // Copies the module's strings, which need to live only during the call; a null pointer becomes
    // an empty string.
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    *r = {text(name), text(match_name), text(category), text(entry), text(url), kind, major, minor};
    return adobe::kErrNone;
}
}  // namespace

adobe::Err Host::register_effect(const char* host_name, const char* host_version) {
    if (!module_.registration) return adobe::kErrInvalidCallback;
    Registration r;
    adobe::Err err = adobe::kErrNone;
    tl_registration = &r;
    bool called = false;
    run_scope(*impl_, "registration", true, [&] {
        err = module_.registration(&r, register_effect_cb, &impl_->basic, host_name, host_version);
        // Reached only on a normal return. After an exception err still reads kErrNone, so this
        // flag is what keeps a half-filled registration from being stored.
        called = true;
    });
    tl_registration = nullptr;
    if (called && err == adobe::kErrNone) registration_ = r;
    return err;
}

// Builds the input for one command; a null inst means a global command, with the host's own effect
// ref and no sequence or frame data. It takes no lock itself, as command() calls it with the mutex
// held.
adobe::InData Host::make_in_data(Instance* inst) {
    adobe::InData in{};
    in.inter = {checkout_param, checkin_param, add_param, register_ui};
    in.utils = &g_utils;
    in.effect_ref = inst ? inst->ref.get() : &impl_->global_ref;
    in.version_major = 13;
    in.version_minor = 28;
    in.appl_id = app_ == App::AfterEffects ? adobe::kApplAfterEffects : adobe::kApplPremiere;
    // Counts the input layer, so it is 1 on the way into ParamsSetup.
    in.num_params = static_cast<std::int32_t>(params_.size());
    in.current_time = current_time_;
    in.time_step = time_step_;
    in.time_scale = time_scale_;
    // The size comes from the instance's input frame if it has one, else from the layer's source.
    // With neither, width, height and the extent stay 0.
    if (inst && inst->input) {
        in.width = inst->input->world.width;
        in.height = inst->input->world.height;
    } else if (inst && inst->layer && inst->layer->source) {
        in.width = inst->layer->source->width;
        in.height = inst->layer->source->height;
    }
    in.extent_hint = {0, 0, in.width, in.height};
    in.downsample_x = downsample_x_;
    in.downsample_y = downsample_y_;
    in.pixel_aspect_ratio = {1, 1};
    in.global_data = global_data_;
    if (inst) {
        in.sequence_data = inst->sequence_data;
        in.frame_data = inst->frame_data;
    }
    in.pica_basic = &impl_->basic;
    return in;
}

adobe::Err Host::run_effect_main(const char* label, adobe::Command cmd, adobe::InData& in, adobe::OutData& out,
                                 adobe::ParamDef** params, adobe::World* output, void* extra) {
    if (!module_.effect_main) return adobe::kErrInvalidCallback;
    // The result if the module throws, since run_scope swallows the exception: a call that did not
    // return counts as failed.
    adobe::Err err = adobe::kErrGeneric;
    run_scope(*impl_, label, true, [&] {
        err = module_.effect_main(static_cast<std::int32_t>(cmd), &in, &out, params, output, extra);
    });
    return err;
}

adobe::Err Host::global_setup() {
    adobe::InData in = make_in_data(nullptr);
    adobe::OutData out{};
    const adobe::Err err = run_effect_main("GlobalSetup", adobe::Command::GlobalSetup, in, out, nullptr, nullptr, nullptr);
    std::lock_guard lock(impl_->mu);
    // Kept even after an error, so that a caller can look at what the module wrote on its way out.
    last_out_ = out;
    out_flags2_ = out.out_flags2;
    // Taken over on success only. teardown sends GlobalSetdown when this pointer is set, so a
    // failed GlobalSetup gets none.
    if (err == adobe::kErrNone) global_data_ = out.global_data;
    return err;
}

adobe::Err Host::params_setup() {
    adobe::InData in = make_in_data(nullptr);
    adobe::OutData out{};
    // Filled in beforehand, so a module that leaves the field alone does not appear to have set it
    // to null.
    out.global_data = global_data_;
    const adobe::Err err = run_effect_main("ParamsSetup", adobe::Command::ParamsSetup, in, out, nullptr, nullptr, nullptr);
    std::lock_guard lock(impl_->mu);
    last_out_ = out;
    // add_param has been appending to params_ while the call ran. A module that adds 3 parameters
    // must report 4, the input layer included.
    if (err == adobe::kErrNone && std::size_t(out.num_params) != params_.size()) {
        impl_->fail(fmt::format("ParamsSetup reported {} parameters but defined {}", out.num_params, params_.size()));
    }
    return err;
}

adobe::Err Host::global_setdown() {
    adobe::InData in = make_in_data(nullptr);
    adobe::OutData out{};
    out.global_data = global_data_;
    const adobe::Err err = run_effect_main("GlobalSetdown", adobe::Command::GlobalSetdown, in, out, nullptr, nullptr, nullptr);
    std::lock_guard lock(impl_->mu);
    last_out_ = out;
    // Takes whatever the module left there; null marks the global data as gone.
    global_data_ = out.global_data;
    return err;
}

adobe::Err Host::gpu_device_setup(std::int32_t what_gpu, std::uint32_t device_index) {
    adobe::InData in = make_in_data(nullptr);
    adobe::OutData out{};
    out.global_data = global_data_;
    // The module gets its present flags back, so it can change single bits and leave the others as
    // they were. The result is stored again after the call, whether it succeeded or not.
    out.out_flags2 = out_flags2_;
    adobe::GpuDeviceSetupInput gin{what_gpu, device_index};
    adobe::GpuDeviceSetupOutput gout{};
    adobe::GpuDeviceSetupExtra extra{&gin, &gout};
    const adobe::Err err =
        run_effect_main("GpuDeviceSetup", adobe::Command::GpuDeviceSetup, in, out, nullptr, nullptr, &extra);
    std::lock_guard lock(impl_->mu);
    last_out_ = out;
    out_flags2_ = out.out_flags2;
    return err;
}

std::optional<adobe::CustomUiInfo> Host::custom_ui() const {
    std::lock_guard lock(impl_->mu);
    return impl_->custom_ui;
}
std::string Host::options_button_name() const {
    std::lock_guard lock(impl_->mu);
    return impl_->options_button;
}
std::vector<adobe::PixelFormat> Host::supported_pixel_formats() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pixel_formats;
}
std::optional<adobe::PluginId> Host::aegp_plugin_id() const {
    std::lock_guard lock(impl_->mu);
    return impl_->plugin_id;
}

// Time is counted in units of 1 / scale seconds: set_time(45, 1, 30) stands at 1.5 seconds with
// steps of one thirtieth. Commands sent from now on use it, and so does the keyframe that
// command() writes when the module changes a value.
void Host::set_time(std::int32_t current, std::int32_t step, std::uint32_t scale) {
    current_time_ = current;
    time_step_ = step;
    time_scale_ = scale;
}
void Host::set_downsample(adobe::Ratio x, adobe::Ratio y) {
    downsample_x_ = x;
    downsample_y_ = y;
}

// ---- parameters

namespace {

// The field holds 32 bytes with the zero among them, so a name has 31 characters at most. Without
// this test, later string calls could read past the array.
bool name_terminated(const char (&name)[32]) { return std::memchr(name, 0, sizeof name) != nullptr; }

// Defines one parameter during ParamsSetup. Breaches of the rules are recorded as failures and
// also returned as errors, so they surface even if the module ignores the result.
adobe::Err add_param(adobe::EffectRef, adobe::ParamIndex index, adobe::ParamDef* def) {
    Host* host = Host::active();
    auto& im = host->impl();
    if (!def) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("add_param")) return e;
    std::lock_guard lock(im.mu);
    if (current_scope().label != "ParamsSetup") {
        im.fail(fmt::format("a parameter added in {}, outside ParamsSetup", current_label()));
        return adobe::kErrBadCallbackParameter;
    }
    // -1 means append, the only way of adding that is supported; any other index is refused.
    if (index != -1) {
        im.fail(fmt::format("a parameter added at index {} instead of appended", index));
        return adobe::kErrInvalidIndex;
    }
    if (!name_terminated(def->name)) {
        im.fail("a parameter name without its terminating zero");
        return adobe::kErrBadCallbackParameter;
    }
    auto& params = host->params_mut();
    ParamDefinition pd;
    // Taken before the push_back, so it is the position the entry is about to get: 1 for the
    // module's first parameter.
    pd.index = static_cast<adobe::ParamIndex>(params.size());
    pd.def = *def;
    pd.def.uu.change_flags = 0;
    switch (def->param_type) {
    case adobe::ParamType::Checkbox:
        // The text is copied and the module's pointer cleared, since its memory may not outlast
        // the call. fill_param puts in a pointer to the host's copy when it hands the definition
        // out again. Popup and button texts are treated likewise.
        pd.checkbox_label = def->u.bd.name ? def->u.bd.name : "";
        pd.def.u.bd.name = nullptr;
        break;
    case adobe::ParamType::Popup:
        pd.popup_names = def->u.pd.names ? def->u.pd.names : "";
        pd.def.u.pd.names = nullptr;
        break;
    case adobe::ParamType::Button:
        pd.button_label = def->u.button_d.name ? def->u.button_d.name : "";
        pd.def.u.button_d.name = nullptr;
        break;
    case adobe::ParamType::ArbitraryData:
        if (def->u.arb_d.dephault) {
            if (!im.handles.contains(def->u.arb_d.dephault)) {
                im.fail("an arbitrary-data default that is not a live handle");
                return adobe::kErrBadCallbackParameter;
            }
            // From here on the host owns the default: arb_new_value copies it for each instance,
            // and teardown disposes of it through the module.
            im.defaults.emplace_back(def->u.arb_d.dephault, pd.index);
        }
        // The definition carries no value of its own; each instance holds a handle that fill_param
        // puts in.
        pd.def.u.arb_d.value = nullptr;
        break;
    default:
        break;
    }
    params.push_back(std::move(pd));
    return adobe::kErrNone;
}

}  // namespace

// Makes the definition as the module should see it for one instance at one time. The strings in
// `out` point into params_ and the instance, so it is valid only while those stay unchanged.
// Callers hold the mutex and have checked the index.
void Host::fill_param(const Instance& inst, adobe::ParamIndex index, double time_s, adobe::ParamDef& out) const {
    const ParamDefinition& pd = params_[std::size_t(index)];
    const Instance::Value& v = inst.values[std::size_t(index)];
    out = pd.def;
    out.uu.change_flags = 0;
    // The instance's own flags and name, which update_param_ui may have changed, take the place of
    // those from ParamsSetup.
    out.ui_flags = v.ui_flags;
    out.flags = v.flags;
    if (!v.name.empty()) std::snprintf(out.name, sizeof out.name, "%s", v.name.c_str());
    switch (pd.def.param_type) {
    case adobe::ParamType::Layer:
        out.u.ld = inst.input ? inst.input->world : adobe::World{};
        break;
    case adobe::ParamType::FloatSlider:
        out.u.fs_d.value = value_at(inst, index, time_s);
        break;
    case adobe::ParamType::Checkbox:
        out.u.bd.value = static_cast<std::int32_t>(value_at(inst, index, time_s));
        out.u.bd.name = pd.checkbox_label.c_str();
        break;
    case adobe::ParamType::Popup:
        out.u.pd.value = static_cast<std::int32_t>(value_at(inst, index, time_s));
        out.u.pd.names = pd.popup_names.c_str();
        break;
    case adobe::ParamType::Button:
        out.u.button_d.name = v.button_label.c_str();
        break;
    case adobe::ParamType::ArbitraryData:
        // The live handle, not a copy. A module that puts another one in its place hands over the
        // new value, and command() disposes of the old.
        out.u.arb_d.value = v.arb;
        break;
    default:
        break;
    }
}

// The value at a time: constant before the first keyframe and after the last, in between linear
// for a FloatSlider and held for other types. With keys 10 at 1 s and 20 at 3 s, 1.5 s gives f =
// 0.25 and 12.5 for a slider, but 10 for a popup. The keyframes must be sorted by time.
double Host::value_at(const Instance& inst, adobe::ParamIndex index, double time_s) const {
    const Instance::Value& v = inst.values.at(std::size_t(index));
    const auto& k = v.keyframes;
    if (k.empty()) return v.value;
    if (time_s <= k.front().time_s) return k.front().value;
    if (time_s >= k.back().time_s) return k.back().value;
    // The two returns above leave a time strictly between the first and last key, so next is
    // neither begin nor end, prev exists, and the division below has a divisor above zero.
    const auto next = std::upper_bound(k.begin(), k.end(), time_s, [](double t, const Keyframe& x) { return t < x.time_s; });
    const auto prev = next - 1;
    if (params_[std::size_t(index)].def.param_type != adobe::ParamType::FloatSlider) return prev->value;
    const double f = (time_s - prev->time_s) / (next->time_s - prev->time_s);
    return prev->value + (next->value - prev->value) * f;
}

namespace {

adobe::Err checkout_param(adobe::EffectRef effect, adobe::ParamIndex index, std::int32_t time, std::int32_t,
                          std::uint32_t scale, adobe::ParamDef* param) {
    Host* host = Host::active();
    auto& im = host->impl();
    Instance* inst = instance_of(effect);
    if (!inst || !param) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("checkout_param")) return e;
    std::lock_guard lock(im.mu);
    if (index < 0 || std::size_t(index) >= host->params().size()) return adobe::kErrInvalidIndex;
    // The time is read in the scale the module passed, which need not be the host's own, so any
    // moment can be asked for.
    host->fill_param(*inst, index, to_seconds(time, scale), *param);
    // The address of the module's struct identifies the check-out; checkin_param has to be given
    // the same one.
    im.checkouts.push_back({index, param, current_scope().id, current_label()});
    return adobe::kErrNone;
}

adobe::Err checkin_param(adobe::EffectRef, adobe::ParamDef* param) {
    auto& im = impl();
    if (!param) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("checkin_param")) return e;
    std::lock_guard lock(im.mu);
    auto& c = im.checkouts;
    // Matched by address alone, so a copy of the struct does not count as the one checked out.
    const auto it = std::find_if(c.begin(), c.end(), [&](const auto& x) { return x.def == param; });
    if (it == c.end()) {
        im.fail(fmt::format("a parameter checked in without a check-out in {}", current_label()));
        return adobe::kErrBadCallbackParameter;
    }
    c.erase(it);
    return adobe::kErrNone;
}

adobe::Err update_param_ui(adobe::EffectRef effect, adobe::ParamIndex index, const adobe::ParamDef* param) {
    auto& im = impl();
    Instance* inst = instance_of(effect);
    if (!inst || !param) return adobe::kErrBadCallbackParameter;
    if (const adobe::Err e = im.injected("update_param_ui")) return e;
    std::lock_guard lock(im.mu);
    // Index 0, the input layer, has no interface to update and is refused along with those out of
    // range.
    if (index <= 0 || std::size_t(index) >= inst->values.size()) return adobe::kErrInvalidIndex;
    if (!name_terminated(param->name)) return adobe::kErrBadCallbackParameter;
    Instance::Value& v = inst->values[std::size_t(index)];
    // Takes over the name, the flags and a button's label, but not the value: a value is changed
    // through the change flag that command() reads. Only this instance is affected, from the next
    // fill_param on.
    v.name = param->name;
    v.ui_flags = param->ui_flags;
    v.flags = param->flags;
    if (param->param_type == adobe::ParamType::Button && param->u.button_d.name) v.button_label = param->u.button_d.name;
    return adobe::kErrNone;
}

}  // namespace

// ---- arbitrary data through the module

adobe::Err Host::arb_call(adobe::ArbParamsExtra& extra) {
    // Sent without an instance, so the module sees the global effect ref and no sequence data. The
    // caller must not hold the mutex, as run_scope locks it.
    adobe::InData in = make_in_data(nullptr);
    adobe::OutData out{};
    out.global_data = global_data_;
    return run_effect_main("ArbitraryCallback", adobe::Command::ArbitraryCallback, in, out, nullptr, nullptr, &extra);
}

namespace {
// Hands back the id and refcon the module gave in add_param, by which it can tell which of its
// parameters the call is about.
adobe::ArbParamsExtra arb_extra(const ParamDefinition& pd, adobe::ArbFunction f) {
    adobe::ArbParamsExtra ex{};
    ex.id = pd.def.u.arb_d.id;
    ex.refcon = pd.def.u.arb_d.refcon;
    ex.which_function = f;
    return ex;
}
}  // namespace

// Makes an instance's first value: a copy of the default if the module gave one, else whatever its
// New function creates. The caller owns the handle.
adobe::Handle Host::arb_new_value(adobe::ParamIndex index) {
    const ParamDefinition& pd = params_[std::size_t(index)];
    adobe::Handle h = nullptr;
    adobe::Handle dflt = nullptr;
    {
        // Locked only for the search: the call to the module below leads to callbacks that need
        // the mutex.
        std::lock_guard lock(impl_->mu);
        for (const auto& [handle, i] : impl_->defaults) {
            if (i == index) dflt = handle;
        }
    }
    adobe::ArbParamsExtra ex = arb_extra(pd, dflt ? adobe::ArbFunction::Copy : adobe::ArbFunction::New);
    if (dflt) {
        ex.u.copy_func.src_arb_h = dflt;
        ex.u.copy_func.dst_arb_ph = &h;
    } else {
        ex.u.new_func.arb_ph = &h;
    }
    const adobe::Err err = arb_call(ex);
    // For parameters listed in arb_without_value_, no error and no handle is a proper answer. For
    // others a missing handle is reported below.
    if (err == adobe::kErrNone && !h && arb_without_value_.contains(index)) return h;
    if (err != adobe::kErrNone || !h) check_failed(fmt::format("no arbitrary-data value for parameter {} (error {})", index, err));
    return h;
}

namespace {
// Goes through the module and not straight to dispose_locked, because only the module knows what
// else its value holds on to. Null is skipped.
void dispose_arb(Host& host, const ParamDefinition& pd, adobe::Handle h, const std::function<adobe::Err(adobe::ArbParamsExtra&)>& call) {
    if (!h) return;
    adobe::ArbParamsExtra ex = arb_extra(pd, adobe::ArbFunction::Dispose);
    ex.u.dispose_func.arb_h = h;
    if (const adobe::Err err = call(ex)) host.check_failed(fmt::format("dispose of parameter {}'s value failed: {}", pd.index, err));
}

// Two calls: the module first names the size, then writes into a buffer of just that size. If the
// size cannot be had, the result is empty. If the second call fails, that is reported and the
// buffer comes back with zeros where nothing was written.
std::vector<std::uint8_t> flatten_arb(Host& host, const ParamDefinition& pd, adobe::Handle h,
                                      const std::function<adobe::Err(adobe::ArbParamsExtra&)>& call) {
    std::uint32_t size = 0;
    adobe::ArbParamsExtra ex = arb_extra(pd, adobe::ArbFunction::FlatSize);
    ex.u.flat_size_func.arb_h = h;
    ex.u.flat_size_func.flat_data_size = &size;
    if (const adobe::Err err = call(ex)) {
        host.check_failed(fmt::format("flat size of parameter {} failed: {}", pd.index, err));
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    // Built anew, so nothing of the size request is left in the fields the Flatten call uses.
    ex = arb_extra(pd, adobe::ArbFunction::Flatten);
    ex.u.flatten_func.arb_h = h;
    ex.u.flatten_func.buf_size = size;
    ex.u.flatten_func.flat_data = bytes.data();
    if (const adobe::Err err = call(ex)) host.check_failed(fmt::format("flatten of parameter {} failed: {}", pd.index, err));
    return bytes;
}
}  // namespace

// ---- instances

Instance& Host::apply(adobe::LayerH layer, HostWorld* input) {
    Instance* inst = nullptr;
    {
        std::lock_guard lock(impl_->mu);
        inst = &instances_.emplace_back();
        inst->ref = std::make_unique<adobe::EffectRefObject>();
        // The ref points at the element inside instances_, and callers keep the returned reference
        // as well, so elements must stay at their address when more are added.
        inst->ref->instance = inst;
        inst->layer = layer;
        inst->input = input;
        inst->values.resize(params_.size());
        for (std::size_t i = 0; i < params_.size(); ++i) {
            const adobe::ParamDef& d = params_[i].def;
            Instance::Value& v = inst->values[i];
            v.ui_flags = d.ui_flags;
            v.flags = d.flags;
            v.button_label = params_[i].button_label;
            // The value field of the definition from ParamsSetup is the starting value. Types not
            // named here keep the default of Value.
            if (d.param_type == adobe::ParamType::FloatSlider) v.value = d.u.fs_d.value;
            if (d.param_type == adobe::ParamType::Checkbox) v.value = d.u.bd.value;
            if (d.param_type == adobe::ParamType::Popup) v.value = d.u.pd.value;
        }
    }
    // Done after the lock is released, since each new value is made by a call to the module.
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (params_[i].def.param_type == adobe::ParamType::ArbitraryData) {
            inst->values[i].arb = arb_new_value(static_cast<adobe::ParamIndex>(i));
        }
    }
    // Sent last, when the parameters have their values and the module may check them out.
    command(*inst, adobe::Command::SequenceSetup);
    return *inst;
}

// Sends one command for an instance and takes over what the module changed: sequence data, frame
// data and, if parameters were passed, their values. The lock is held before and after the call
// but not during it, because the module's callbacks need it.
adobe::Err Host::command(Instance& inst, adobe::Command cmd, void* extra, bool with_params, HostWorld* output) {
    adobe::InData in{};
    std::vector<adobe::ParamDef> defs;
    std::vector<adobe::ParamDef*> ptrs;
    {
        std::lock_guard lock(impl_->mu);
        in = make_in_data(&inst);
        if (with_params) {
            defs.resize(params_.size());
            for (std::size_t i = 0; i < params_.size(); ++i) {
                fill_param(inst, static_cast<adobe::ParamIndex>(i), to_seconds(current_time_, time_scale_), defs[i]);
            }
            // The pointers are taken once defs has its full size; growing the vector later would
            // move the elements and leave them dangling.
            for (auto& d : defs) ptrs.push_back(&d);
        }
    }
    adobe::OutData out{};
    // The output starts as a copy of the input, so fields the module does not touch are read back
    // unchanged and not as null.
    out.global_data = in.global_data;
    out.sequence_data = in.sequence_data;
    out.frame_data = in.frame_data;
    out.num_params = in.num_params;
    out.out_flags2 = out_flags2_;
    const std::string label = command_name(cmd);
    const adobe::Err err = run_effect_main(label.c_str(), cmd, in, out, with_params ? ptrs.data() : nullptr,
                                           output ? &output->world : nullptr, extra);

    std::vector<std::pair<adobe::ParamIndex, adobe::Handle>> replaced_arbs;
    {
        std::lock_guard lock(impl_->mu);
        last_out_ = out;
        if (cmd == adobe::Command::GetFlattenedSequenceData) {
            // For this command the handle is a separate copy made for the host, and the instance
            // keeps its own sequence data. The same handle as before, or null, means there is no
            // copy to collect.
            if (out.sequence_data != in.sequence_data && out.sequence_data) {
                const adobe::Handle flat = out.sequence_data;
                if (impl_->handles.contains(flat)) {
                    const auto* p = static_cast<const std::uint8_t*>(flat->data());
                    // The bytes are copied before the next line frees the handle; save() picks
                    // them up from flat_copy.
                    impl_->flat_copy.assign(p, p + flat->size);
                    dispose_locked(*impl_, flat);  // the host owns the flat copy
                }
            }
        } else {
            // For other commands the returned handle is the instance's data from now on, including
            // null once the module has disposed of it.
            inst.sequence_data = out.sequence_data;
        }
        inst.frame_data = out.frame_data;
        if (with_params) {
            const double now = to_seconds(current_time_, time_scale_);
            // Starts at 1, since the input layer has nothing to write back.
            for (std::size_t i = 1; i < defs.size(); ++i) {
                const adobe::ParamDef& d = defs[i];
                Instance::Value& v = inst.values[i];
                // A new handle is noticed by comparing it, without the change flag. The old one is
                // put aside, as disposing of it means a call to the module, which cannot be made
                // under this lock.
                if (d.param_type == adobe::ParamType::ArbitraryData && d.u.arb_d.value != v.arb) {
                    replaced_arbs.emplace_back(static_cast<adobe::ParamIndex>(i), v.arb);
                    v.arb = d.u.arb_d.value;
                }
                // Numbers are taken over only if the module flagged them; a value written without
                // the flag is dropped.
                if (!(d.uu.change_flags & adobe::kChangeFlagChangedValue)) continue;
                double value = v.value;
                if (d.param_type == adobe::ParamType::FloatSlider) value = d.u.fs_d.value;
                else if (d.param_type == adobe::ParamType::Checkbox) value = d.u.bd.value;
                else if (d.param_type == adobe::ParamType::Popup) value = d.u.pd.value;
                else continue;
                if (v.keyframes.empty()) {
                    v.value = value;
                } else {
                    // Exact comparison works for keys made here, because the same time and scale
                    // give the same double: a second change at one time replaces the key instead
                    // of adding another beside it.
                    auto it = std::find_if(v.keyframes.begin(), v.keyframes.end(), [&](const Keyframe& k) { return k.time_s == now; });
                    if (it != v.keyframes.end()) it->value = value;
                    else {
                        v.keyframes.push_back({now, value});
                        // value_at searches by halves and relies on this order.
                        std::sort(v.keyframes.begin(), v.keyframes.end(), [](const auto& a, const auto& b) { return a.time_s < b.time_s; });
                    }
                }
            }
        }
    }
    for (const auto& [index, old] : replaced_arbs) {
        dispose_arb(*this, params_[std::size_t(index)], old, [this](adobe::ArbParamsExtra& e) { return arb_call(e); });
    }
    return err;
}

// Only tells the module of a change: the parameters are filled from the instance, so set_value
// goes first. They are passed along so that the module can change others in reply.
adobe::Err Host::user_changed_param(Instance& inst, adobe::ParamIndex index) {
    adobe::UserChangedParamExtra extra{index};
    return command(inst, adobe::Command::UserChangedParam, &extra, true);
}

adobe::Err Host::event(Instance& inst, adobe::EventExtra& ev) {
    // A context the caller has set is left alone.
    if (!ev.context) ev.context = draw_context();
    return command(inst, adobe::Command::Event, &ev, true);
}

// Renders one frame in the two steps of smart rendering, pre-render and render, with the given
// frames in place for this thread. If the first step fails the second is not sent, and its error
// is in pre_render.
RenderResult Host::render_frame(Instance& inst, HostWorld& input, HostWorld& output, bool gpu, std::int32_t what_gpu,
                                const std::function<void()>& between) {
    RenderResult r;
    const RenderFrames saved = tl_frames;
    tl_frames = {&input, &output};
    adobe::PreRenderInput pin{};
    pin.output_request.rect = {0, 0, input.world.width, input.world.height};
    pin.what_gpu = what_gpu;
    adobe::PreRenderCallbacks pcb{checkout_layer};
    adobe::PreRenderExtra pex{&pin, &r.output, &pcb};
    r.pre_render = command(inst, adobe::Command::SmartPreRender, &pex);
    if (r.pre_render == adobe::kErrNone) {
        if (between) {
            // `between` runs with the frames that were in place before, so what it does on this
            // thread does not see those of this render. They are set again for the second step.
            tl_frames = saved;
            between();
            tl_frames = {&input, &output};
        }
        adobe::SmartRenderInput rin{};
        rin.output_request = pin.output_request;
        // The module's own data goes from the first step to the second through this pointer; the
        // host does not look inside.
        rin.pre_render_data = r.output.pre_render_data;
        rin.what_gpu = what_gpu;
        adobe::SmartRenderCallbacks rcb{checkout_layer_pixels, checkin_layer_pixels, checkout_output};
        adobe::SmartRenderExtra rex{&rin, &rcb};
        r.render = command(inst, gpu ? adobe::Command::SmartRenderGpu : adobe::Command::SmartRender, &rex);
    }
    // Released after either step failed as well, provided the module gave both the data and a
    // function for it. Running it in a scope of its own reports exceptions and unbalanced suites
    // here too.
    if (r.output.delete_pre_render_data_func && r.output.pre_render_data) {
        run_scope(*impl_, "pre-render data release", true, [&] { r.output.delete_pre_render_data_func(r.output.pre_render_data); });
    }
    tl_frames = saved;
    return r;
}

SavedInstance Host::save(Instance& inst, bool get_flattened) {
    SavedInstance saved;
    // SequenceFlatten turns the instance's own sequence data into its flat form, so the instance
    // is changed by saving. GetFlattenedSequenceData leaves it as it is and returns a copy.
    command(inst, get_flattened ? adobe::Command::GetFlattenedSequenceData : adobe::Command::SequenceFlatten);
    {
        std::lock_guard lock(impl_->mu);
        if (get_flattened) {
            saved.sequence_data = impl_->flat_copy;
        } else if (inst.sequence_data && impl_->handles.contains(inst.sequence_data)) {
            const auto* p = static_cast<const std::uint8_t*>(inst.sequence_data->data());
            saved.sequence_data.assign(p, p + inst.sequence_data->size);
        }
        saved.values = inst.values;
        saved.layer = inst.layer;
    }
    saved.arb_flat.resize(params_.size());
    for (std::size_t i = 0; i < params_.size(); ++i) {
        // The saved copy must not share a live handle with the instance, which may dispose of it.
        // The value travels as bytes in arb_flat instead.
        saved.values[i].arb = nullptr;
        if (params_[i].def.param_type == adobe::ParamType::ArbitraryData && inst.values[i].arb) {
            saved.arb_flat[i] = flatten_arb(*this, params_[i], inst.values[i].arb, [this](auto& e) { return arb_call(e); });
        }
    }
    return saved;
}

// Rebuilds an instance from saved bytes, as opening a project does. It gets new handles for its
// arbitrary values and its sequence data, so one SavedInstance can be reopened several times.
Instance& Host::reopen(const SavedInstance& saved) {
    Instance* inst = nullptr;
    {
        std::lock_guard lock(impl_->mu);
        inst = &instances_.emplace_back();
        inst->ref = std::make_unique<adobe::EffectRefObject>();
        inst->ref->instance = inst;
        inst->layer = saved.layer;
        inst->values = saved.values;
        // If the saved list is shorter than the present one, the missing entries are added with
        // default values.
        inst->values.resize(params_.size());
    }
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (params_[i].def.param_type != adobe::ParamType::ArbitraryData) continue;
        // A parameter without saved bytes is still sent to Unflatten, with size 0, and the module
        // decides what that means.
        const auto& flat = i < saved.arb_flat.size() ? saved.arb_flat[i] : std::vector<std::uint8_t>{};
        adobe::Handle h = nullptr;
        adobe::ArbParamsExtra ex = arb_extra(params_[i], adobe::ArbFunction::Unflatten);
        ex.u.unflatten_func.buf_size = static_cast<std::uint32_t>(flat.size());
        ex.u.unflatten_func.flat_data = flat.data();
        ex.u.unflatten_func.arb_ph = &h;
        const adobe::Err err = arb_call(ex);
        if (err == adobe::kErrNone && !h && arb_without_value_.contains(static_cast<adobe::ParamIndex>(i))) {
            inst->values[i].arb = nullptr;
            continue;
        }
        if (err != adobe::kErrNone || !h) {
            check_failed(fmt::format("unflatten of parameter {} failed: {}", i, err));
            // After a failure the instance goes on with a fresh value, so later commands do not
            // meet a null handle the module does not expect.
            h = arb_new_value(static_cast<adobe::ParamIndex>(i));
        }
        inst->values[i].arb = h;
    }
    const adobe::Handle flat = saved.sequence_data.empty() ? nullptr : new_handle(saved.sequence_data, "host (saved project)");
    inst->sequence_data = flat;
    command(*inst, adobe::Command::SequenceResetup);
    std::lock_guard lock(impl_->mu);
    // The module usually answers SequenceResetup with a handle of its own. The flat one was made
    // by the host, so the host frees it, unless the module already has; disposing of it twice
    // would be reported as a failure.
    if (flat && inst->sequence_data != flat && impl_->handles.contains(flat)) dispose_locked(*impl_, flat);
    return *inst;
}

void Host::remove(Instance& inst) {
    // The instance stays in instances_ and is only marked, so references to it remain valid and
    // teardown can pass over it.
    if (inst.removed) return;
    // Sent while the arbitrary values are still alive, as the module may want to read them during
    // its set-down.
    command(inst, adobe::Command::SequenceSetdown);
    for (std::size_t i = 0; i < params_.size() && i < inst.values.size(); ++i) {
        if (params_[i].def.param_type == adobe::ParamType::ArbitraryData) {
            dispose_arb(*this, params_[i], inst.values[i].arb, [this](auto& e) { return arb_call(e); });
            inst.values[i].arb = nullptr;
        }
    }
    inst.removed = true;
}

void Host::set_value(Instance& inst, adobe::ParamIndex index, double v) {
    std::lock_guard lock(impl_->mu);
    // at() throws on an index out of range. If the parameter has keyframes, value_at reads those
    // and this value has no effect.
    inst.values.at(std::size_t(index)).value = v;
}
void Host::set_keyframes(Instance& inst, adobe::ParamIndex index, std::vector<Keyframe> keyframes) {
    // Callers may pass the keys in any order; value_at needs them sorted by time.
    std::sort(keyframes.begin(), keyframes.end(), [](const auto& a, const auto& b) { return a.time_s < b.time_s; });
    std::lock_guard lock(impl_->mu);
    inst.values.at(std::size_t(index)).keyframes = std::move(keyframes);
}
adobe::Handle Host::arb_value(const Instance& inst, adobe::ParamIndex index) const {
    std::lock_guard lock(impl_->mu);
    return inst.values.at(std::size_t(index)).arb;
}
const Instance::Value& Host::value(const Instance& inst, adobe::ParamIndex index) const {
    // A reference into the instance, not a copy: a later command may change what it shows.
    return inst.values.at(std::size_t(index));
}

std::vector<std::uint8_t> Host::flat_value(adobe::ParamIndex index, adobe::Handle h) {
    return flatten_arb(*this, params_.at(std::size_t(index)), h, [this](auto& e) { return arb_call(e); });
}

// ---- handles

adobe::Handle Host::new_handle(std::span<const std::uint8_t> bytes, std::string made_in) {
    std::lock_guard lock(impl_->mu);
    adobe::Handle h = new_handle_locked(*impl_, bytes.size(), std::move(made_in));
    // Skipped for an empty span, whose data pointer may be null, which memcpy does not allow.
    if (!bytes.empty()) std::memcpy(h->data(), bytes.data(), bytes.size());
    return h;
}
std::vector<std::uint8_t> Host::handle_bytes(adobe::Handle h) const {
    std::lock_guard lock(impl_->mu);
    // An unknown handle gives no bytes, just like an empty one; handle_alive tells them apart.
    if (!impl_->handles.contains(h)) return {};
    const auto* p = static_cast<const std::uint8_t*>(h->data());
    return {p, p + h->size};
}
bool Host::handle_alive(adobe::Handle h) const {
    std::lock_guard lock(impl_->mu);
    return impl_->handles.contains(h);
}
std::int32_t Host::lock_count(adobe::Handle h) const {
    std::lock_guard lock(impl_->mu);
    return impl_->handles.contains(h) ? h->lock_count : 0;
}
std::size_t Host::live_handles() const {
    std::lock_guard lock(impl_->mu);
    return impl_->handles.size();
}

// ---- teardown

void Host::teardown() {
    if (torn_down_) return;
    // Set before the first call to the module, so the destructor does not start over if something
    // below throws.
    torn_down_ = true;
    // The order matters: GPU filter instances, then effect instances, then parameter defaults, and
    // global data last, because the earlier steps still call into the module and it may need its
    // global data for them.
    for (auto& fi : impl_->filter_instances) {
        if (fi.private_data && gpu_filter_.dispose_instance) gpu_dispose_instance(&fi);
    }
    for (auto& inst : instances_) remove(inst);
    std::vector<std::pair<adobe::Handle, adobe::ParamIndex>> defaults;
    {
        std::lock_guard lock(impl_->mu);
        // Moved out under the lock and disposed of without it, since each disposal calls the
        // module.
        defaults.swap(impl_->defaults);
    }
    for (const auto& [h, index] : defaults) {
        dispose_arb(*this, params_[std::size_t(index)], h, [this](auto& e) { return arb_call(e); });
    }
    // Null if GlobalSetup failed, set nothing, or was already undone; then there is nothing to set
    // down.
    if (global_data_) global_setdown();
    std::lock_guard lock(impl_->mu);
    // The module has had its last command, so a handle still in the map is a leak. It is only
    // reported here; the memory belongs to the map and goes with it.
    for (const auto& [h, owned] : impl_->handles) {
        impl_->fail(fmt::format("handle of {} bytes made in {} was never disposed", h->size, h->made_in));
    }
    for (const auto& a : impl_->acquisitions) {
        impl_->fail(fmt::format("suite \"{}\" version {} acquired in {} was never released", a.name, a.version, a.made_in));
    }
    impl_->acquisitions.clear();
    report_project_leaks(*impl_);
    report_premiere_leaks(*impl_);
}

std::string describe_params(const std::vector<ParamDefinition>& params) {
    std::string out = fmt::format("{:<6}{:<15}{:<32}{}\n", "index", "kind", "name", "id");
    for (const auto& p : params) {
        // The id is shown as its 32 bits in eight hex digits. Without the unsigned cast a negative
        // id would print with a minus sign; -1 reads 0xffffffff.
        out += fmt::format("{:<6}{:<15}{:<32}0x{:08x}\n", p.index, param_type_name(p.def.param_type), p.def.name,
                           static_cast<std::uint32_t>(p.def.uu.id));
    }
    return out;
}

}  // namespace platform::host
