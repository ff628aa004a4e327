// The editing host: its GPU filter calls, nodes, texts, frames, and GPU worlds on the
// first OpenCL platform.

#include "platform/host/host.h"
#include "platform/host/host_pvt.h"
#include "support/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::host {

namespace {

// Suite functions are plain pointers with no state argument, so each one finds its host through
// the active Host. One must be active before a suite function runs.
Host::Impl& impl() { return Host::active()->impl(); }

// Declares `im` for the rest of the function and returns early when an error is injected under
// this name, before arguments are checked or outputs written. It expands to more than one
// statement, so it must stand at the top of a function body.
#define HOST_CALL(name)                                        \
    auto& im = impl();                                         \
    if (const adobe::Err injected_err = im.injected(name)) return injected_err

// ---- GPU device

adobe::PrResult pr_get_device_info(std::uint32_t, std::uint32_t index, adobe::GpuDeviceInfo* info) {
    HOST_CALL("pr_get_device_info");
    // There is one device, index 0. The null test comes first, so a bad call does not trigger the
    // OpenCL probe in gpu_available().
    if (!info || index != 0 || !Host::active()->gpu_available()) return adobe::kPrErrorInvalidParms;
    *info = Host::active()->gpu_device_info();
    return adobe::kPrSuccess;
}
adobe::PrResult pr_get_gpu_ppix_data(adobe::PPixHand frame, void** data) {
    HOST_CALL("get_gpu_ppix_data");
    // A world in ordinary memory has no gpu_mem and is refused here, so a caller never gets a null
    // buffer with a success code.
    if (!frame || !frame->world || !data || !frame->world->gpu_mem) return adobe::kPrErrorInvalidParms;
    *data = frame->world->gpu_mem;
    return adobe::kPrSuccess;
}
const adobe::PrGpuDeviceSuite2 kPrGpuDeviceSuite{pr_get_device_info, pr_get_gpu_ppix_data};

adobe::PrResult reserved() { return adobe::kPrSuccess; }
const adobe::PrGpuImageProcessingSuite1 kImageProcessingSuite{reserved};

// ---- memory manager

char* make_text(Host::Impl& im, std::span<const char> bytes, std::string made_in) {
    // Callers hold im.mu, because this function changes the map without locking. The buffer has
    // one byte more than the recorded size: 5 bytes of text take 6, and get_ptr_size() reports 5.
    Host::Impl::Text t{std::make_unique<char[]>(bytes.size() + 1), static_cast<std::uint32_t>(bytes.size()), std::move(made_in)};
    // An empty span may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(t.bytes.get(), bytes.data(), bytes.size());
    t.bytes[bytes.size()] = 0;
    // Taken before the move. Moving the unique_ptr hands over ownership without moving the
    // characters, so this address is both a valid map key and the caller's pointer.
    char* raw = t.bytes.get();
    im.texts.emplace(raw, std::move(t));
    return raw;
}
adobe::PrMemoryPtr new_ptr(std::uint32_t size) {
    auto& im = impl();
    // Exactly 1073741824 bytes is still accepted; one more gives null. A size of 0 gives a real
    // pointer to a lone terminator, with a recorded size of 0.
    if (im.injected("new_ptr") != 0 || size > (1u << 30)) return nullptr;
    std::lock_guard lock(im.mu);
    // Copied by make_text(), so the new block starts out zeroed.
    std::vector<char> zeros(size);
    return make_text(im, zeros, current_label());
}
// The map owns the buffers, so erasing the entry frees the memory. Null is ignored. A pointer that
// is not in the map, including one already disposed, is reported as a failure and never freed.
void dispose_ptr(adobe::PrMemoryPtr p) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    if (!p) return;
    if (!im.texts.erase(p)) im.fail(fmt::format("dispose of unknown memory in {}", current_label()));
}
std::uint32_t get_ptr_size(adobe::PrMemoryPtr p) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    const auto it = im.texts.find(p);
    // An unknown pointer gives 0, the same answer as a live block of size 0.
    return it == im.texts.end() ? 0 : it->second.size;
}
const adobe::PrMemoryManagerSuite4 kMemorySuite{new_ptr, dispose_ptr, get_ptr_size};

// ---- PPix

adobe::PrResult ppix_format(adobe::PPixHand f, adobe::PrPixelFormat* format) {
    HOST_CALL("ppix.get_pixel_format");
    if (!f || !f->world || !format) return adobe::kPrErrorInvalidParms;
    *format = f->world->pr_format;
    return adobe::kPrSuccess;
}
// The initializer puts height before width. Both are narrowed to 16 bits, so each side must be at
// most 32767.
adobe::PrResult ppix_bounds(adobe::PPixHand f, adobe::PrRect* bounds) {
    HOST_CALL("ppix.get_bounds");
    if (!f || !f->world || !bounds) return adobe::kPrErrorInvalidParms;
    *bounds = {0, 0, static_cast<std::int16_t>(f->world->world.height), static_cast<std::int16_t>(f->world->world.width)};
    return adobe::kPrSuccess;
}
adobe::PrResult ppix_row_bytes(adobe::PPixHand f, std::int32_t* rb) {
    HOST_CALL("ppix.get_row_bytes");
    // The row size keeps its sign: a world whose rows run upwards reports a negative number.
    if (!f || !f->world || !rb) return adobe::kPrErrorInvalidParms;
    *rb = f->world->world.rowbytes;
    return adobe::kPrSuccess;
}
const adobe::PrPPixSuite1 kPPixSuite{ppix_format, ppix_bounds, ppix_row_bytes};
// Uses the size of the row stride without its sign, so -64 bytes by 4 rows gives 256. The
// multiplication is done in 64 bits, and a negative height counts as 0. No error can be injected
// into this call.
adobe::PrResult ppix_size(adobe::PPixHand f, std::uint64_t* size) {
    if (!f || !f->world || !size) return adobe::kPrErrorInvalidParms;
    *size = std::uint64_t(std::abs(f->world->world.rowbytes)) * std::uint64_t(std::max(f->world->world.height, 0));
    return adobe::kPrSuccess;
}
const adobe::PrPPix2Suite3 kPPix2Suite{ppix_size};

// ---- video segments

adobe::PrTime ticks(double seconds) { return static_cast<adobe::PrTime>(std::llround(seconds * double(kTicksPerSecond))); }
// The reverse of ticks(), which rounds to the nearest tick, so a trip through both can shift a
// time by a fraction of a tick.
double seconds(adobe::PrTime t) { return double(t) / double(kTicksPerSecond); }

// Looks the key up in the property map that belongs to the given node and hands back a fresh copy.
// The caller owes a dispose_ptr() for it; otherwise report_premiere_leaks() names the call and the
// key.
adobe::PrResult get_node_property(adobe::NodeId node, const char* key, adobe::PrMemoryPtr* value) {
    HOST_CALL("get_node_property");
    if (!key || !value) return adobe::kPrErrorInvalidParms;
    std::lock_guard lock(im.mu);
    PremiereClip* clip = im.clip_of(node);
    if (!clip) return adobe::kPrErrorInvalidParms;
    // clip_of() matched one of the clip's three ids, so a node that is neither the effect nor the
    // clip must be the media node.
    const auto& props = node == clip->effect_node ? clip->effect_props : node == clip->clip_node ? clip->clip_props : clip->media_props;
    const auto it = props.find(key);
    // A missing key has its own code, so a caller can tell it from a bad node or argument.
    if (it == props.end()) return adobe::kPrErrorPropertyNotFound;
    *value = make_text(im, it->second, fmt::format("{} ({})", current_label(), key));
    return adobe::kPrSuccess;
}

// Returns the first stored keyframe strictly later than `time`. This takes the keyframes to be in
// ascending order, since the scan stops at the first match.
adobe::PrResult get_next_keyframe_time(adobe::NodeId node, std::int32_t param_index, adobe::PrTime time, adobe::PrTime* kf,
                                       std::int32_t* interpolation) {
    HOST_CALL("get_next_keyframe_time");
    if (!kf) return adobe::kPrErrorInvalidParms;
    std::lock_guard lock(im.mu);
    PremiereClip* clip = im.clip_of(node);
    if (!clip || node != clip->effect_node || !clip->instance) return adobe::kPrErrorInvalidParms;
    // Callers count parameters without entry 0 of the values, so their parameter 0 is values[1].
    const std::size_t index = std::size_t(param_index) + 1;
    // The sign needs its own test: -1 converted to size_t and increased by one wraps to 0, which
    // would pass the range check.
    if (param_index < 0 || index >= clip->instance->values.size()) return adobe::kPrErrorInvalidParms;
    for (const Keyframe& k : clip->instance->values[index].keyframes) {
        // Compared in ticks, not seconds, so a caller can pass back the time it just received and
        // move on. With keys at 1 s and 2 s, asking from ticks(1) yields ticks(2).
        if (ticks(k.time_s) > time) {
            *kf = ticks(k.time_s);
            // The interpolation output is optional, and 0 is reported for every keyframe.
            if (interpolation) *interpolation = 0;
            return adobe::kPrSuccess;
        }
    }
    return adobe::kPrErrorNoKeyframeAfterInTime;
}

adobe::PrResult transform_node_time(adobe::NodeId node, adobe::PrTime time, adobe::PrTime* out) {
    HOST_CALL("transform_node_time");
    if (!out) return adobe::kPrErrorInvalidParms;
    std::lock_guard lock(im.mu);
    PremiereClip* clip = im.clip_of(node);
    // Accepts the clip node alone; an effect node must first be resolved through acquire_owner().
    if (!clip || node != clip->clip_node) return adobe::kPrErrorInvalidParms;
    *out = Host::active()->clip_transform(*clip, time);
    return adobe::kPrSuccess;
}

// Steps from an effect node to its clip node; acquire_input() then steps from the clip to its
// media. Each step is recorded with the current label and must be matched by release_video_node().
adobe::PrResult acquire_owner(adobe::NodeId node, adobe::NodeId* owner) {
    HOST_CALL("acquire_operator_owner_node_id");
    if (!owner) return adobe::kPrErrorInvalidParms;
    std::lock_guard lock(im.mu);
    PremiereClip* clip = im.clip_of(node);
    if (!clip || node != clip->effect_node) return adobe::kPrErrorInvalidParms;
    *owner = clip->clip_node;
    im.acquired_nodes.emplace(*owner, current_label());
    return adobe::kPrSuccess;
}
adobe::PrResult acquire_input(adobe::NodeId node, std::int32_t index, adobe::NodeId* input) {
    HOST_CALL("acquire_input_node_id");
    if (!input) return adobe::kPrErrorInvalidParms;
    std::lock_guard lock(im.mu);
    PremiereClip* clip = im.clip_of(node);
    // A clip has a single input, its media, at index 0.
    if (!clip || node != clip->clip_node || index != 0) return adobe::kPrErrorInvalidParms;
    *input = clip->media_node;
    im.acquired_nodes.emplace(*input, current_label());
    return adobe::kPrSuccess;
}
// Takes no injected error. Releasing a node with no acquisition on record is both reported as a
// failure and returned as an error.
adobe::PrResult release_video_node(adobe::NodeId node) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    const auto it = im.acquired_nodes.find(node);
    if (it == im.acquired_nodes.end()) {
        im.fail(fmt::format("release of node {} that was not acquired, in {}", node, current_label()));
        return adobe::kPrErrorInvalidParms;
    }
    im.acquired_nodes.erase(it);
    return adobe::kPrSuccess;
}

// Declared here because the table below needs its address. The definition follows in a reopened
// unnamed namespace, which is the same namespace within this source.
adobe::PrResult get_param(adobe::NodeId node, std::int32_t param_index, adobe::PrTime time, adobe::PrParam* value);

// The entries are matched to the suite's fields by position, so their order must follow the
// struct.
const adobe::PrVideoSegmentSuite9 kVideoSegmentSuite{get_node_property, get_next_keyframe_time, get_param,
                                                     transform_node_time, acquire_owner, acquire_input,
                                                     release_video_node};

adobe::PrResult get_ticks_per_second(adobe::PrTime* t) {
    HOST_CALL("get_ticks_per_second");
    if (!t) return adobe::kPrErrorInvalidParms;
    *t = kTicksPerSecond;
    return adobe::kPrSuccess;
}
const adobe::PrTimeSuite1 kTimeSuite{get_ticks_per_second};

adobe::BasicSuite* get_basic_suite() { return Host::active()->basic_suite(); }

}  // namespace

// Parameter values of the effect node; text parameters come back in their flat form,
// which the host gets from the module as it does when saving.
namespace {
// Finds the instance, samples the parameter at the given time and converts the number to the type
// the parameter's definition asks for. The lock is taken in short blocks rather than across the
// whole call.
adobe::PrResult get_param(adobe::NodeId node, std::int32_t param_index, adobe::PrTime time, adobe::PrParam* value) {
    HOST_CALL("get_param");
    if (!value) return adobe::kPrErrorInvalidParms;
    Host* host = Host::active();
    Instance* inst = nullptr;
    {
        std::lock_guard lock(im.mu);
        PremiereClip* clip = im.clip_of(node);
        if (!clip || node != clip->effect_node) return adobe::kPrErrorInvalidParms;
        inst = clip->instance;
    }
    const std::size_t index = std::size_t(param_index) + 1;
    // Both tests are needed: the same shift by one as for keyframes turns -1 into index 0.
    if (!inst || param_index < 0 || index >= host->params().size()) return adobe::kPrErrorInvalidParms;
    *value = {};
    const adobe::ParamType type = host->params()[index].def.param_type;
    double v = 0.0;
    {
        std::lock_guard lock(im.mu);
        // The host samples in seconds, while this interface counts in ticks.
        v = host->value_at(*inst, static_cast<adobe::ParamIndex>(index), seconds(time));
    }
    switch (type) {
    case adobe::ParamType::FloatSlider:
        value->type = adobe::PrParamType::Float64;
        value->value.f64 = v;
        return adobe::kPrSuccess;
    case adobe::ParamType::Checkbox:
        value->type = adobe::PrParamType::Bool;
        // Any value other than zero counts as checked.
        value->value.b = v != 0.0;
        return adobe::kPrSuccess;
    case adobe::ParamType::Popup:
        value->type = adobe::PrParamType::Int32;
        // The cast drops a fraction rather than rounding, so 2.9 would become choice 2.
        value->value.i32 = static_cast<std::int32_t>(v);
        return adobe::kPrSuccess;
    case adobe::ParamType::ArbitraryData: {
        // Time plays no part for this type: the handle depends on the instance and the index
        // alone, and the sampled `v` is not used.
        const adobe::Handle h = host->arb_value(*inst, static_cast<adobe::ParamIndex>(index));
        if (!h) return adobe::kPrErrorInvalidParms;
        const auto flat = host->flat_value(static_cast<adobe::ParamIndex>(index), h);
        // Locked only after flat_value() has finished, because that call goes to the module, and
        // the suite functions a module calls take this same lock. make_text() then needs it held.
        std::lock_guard lock(im.mu);
        value->type = adobe::PrParamType::MemoryPtr;
        value->value.memory = make_text(im, std::span(reinterpret_cast<const char*>(flat.data()), flat.size()),
                                        fmt::format("{} (parameter {})", current_label(), index));
        return adobe::kPrSuccess;
    }
    // Other types are refused, with `value` already cleared.
    default:
        return adobe::kPrErrorInvalidParms;
    }
}
}  // namespace

// Matches any of a clip's three ids, so callers must still check which kind of node they were
// given. Callers hold the lock, as the list is walked without taking it.
PremiereClip* Host::Impl::clip_of(adobe::NodeId node) {
    for (auto& c : clips) {
        if (c.effect_node == node || c.clip_node == node || c.media_node == node) return &c;
    }
    return nullptr;
}

// Suites are keyed by name and version together, so each entry answers for exactly one version.
// The tables are constants with static lifetime, and their stored addresses stay valid.
void install_premiere_suites(Host::Impl& im) {
    auto add = [&](const char* name, std::int32_t version, const void* suite) { im.suites[{name, version}] = suite; };
    add(adobe::kPrGpuDeviceSuite, adobe::kPrGpuDeviceSuiteVersion, &kPrGpuDeviceSuite);
    add(adobe::kPrGpuImageProcessingSuite, adobe::kPrGpuImageProcessingSuiteVersion, &kImageProcessingSuite);
    add(adobe::kPrMemoryManagerSuite, adobe::kPrMemoryManagerSuiteVersion, &kMemorySuite);
    add(adobe::kPrPPixSuite, adobe::kPrPPixSuiteVersion, &kPPixSuite);
    add(adobe::kPrPPix2Suite, adobe::kPrPPix2SuiteVersion, &kPPix2Suite);
    add(adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion, &kVideoSegmentSuite);
    add(adobe::kPrTimeSuite, adobe::kPrTimeSuiteVersion, &kTimeSuite);
    im.util_funcs.get_basic_suite = get_basic_suite;
    // Points into `im` itself, so `im` must stay at one address for as long as a filter holds
    // these suites.
    im.pi_suites = {1, &im.util_funcs};
}

// Reports one failure for each text and node still on record, and frees nothing. It makes sense
// once the filter instances are disposed, since until then a filter may rightly hold some.
void report_premiere_leaks(Host::Impl& im) {
    for (const auto& [p, t] : im.texts) im.fail(fmt::format("text made in {} was never released", t.made_in));
    for (const auto& [n, label] : im.acquired_nodes) im.fail(fmt::format("node {} acquired in {} was never released", n, label));
}

// Takes three consecutive ids: from 10, the clip gets 10, 11 and 12 and the next starts at 13.
// They must be unique across clips, because clip_of() returns the first match. The instance is
// referenced, not owned, and must outlive the clip's use.
PremiereClip& Host::add_premiere_clip(Instance& inst) {
    std::lock_guard lock(impl_->mu);
    PremiereClip& c = impl_->clips.emplace_back();
    c.effect_node = impl_->next_node++;
    c.clip_node = impl_->next_node++;
    c.media_node = impl_->next_node++;
    c.instance = &inst;
    return c;
}

void Host::set_opaque_from(PremiereClip& clip, Instance& inst) {
    // Saved before the lock is taken, so the lock is not held while the instance is being saved.
    const SavedInstance saved = save(inst, true);
    std::lock_guard lock(impl_->mu);
    // Stored as base64 text in the effect's properties, where get_node_property() finds it. A
    // second call replaces the earlier state.
    clip.effect_props[adobe::kPropFilterOpaqueData] = support::base64_encode(saved.sequence_data);
}

// Applies the clip's own mapping first and the end limit second. With a mapping that doubles and
// an end of 100, time 60 becomes 120 and then 100. An end of 0 or less means no limit. It takes no
// lock, and transform_node_time() calls it with the lock held.
adobe::PrTime Host::clip_transform(const PremiereClip& clip, adobe::PrTime t) const {
    adobe::PrTime v = clip.time_transform ? clip.time_transform(t) : t;
    if (clip.clip_end > 0) v = std::min(v, clip.clip_end);
    return v;
}

// The frame points at the world and does not copy it, so the world must outlive the frame. The
// host keeps the frame object.
adobe::PPixHand Host::ppix(HostWorld& w) {
    std::lock_guard lock(impl_->mu);
    return &impl_->ppix.emplace_back(adobe::PPixObject{&w});
}

// Fills the filter's function table, so it has to come before creating, rendering or disposing an
// instance. Those calls check their own entry and return an error when it is null.
adobe::PrResult Host::gpu_filter_startup() {
    if (!module_.gpu_filter_entry) return adobe::kPrErrorInvalidParms;
    // Starts as a failure, so success is reported only if the entry point itself returned it.
    adobe::PrResult r = adobe::kPrErrorInvalidParms;
    std::int32_t index = 0;
    run_scope(*impl_, "xGPUFilterEntry", true, [&] {
        r = module_.gpu_filter_entry(adobe::kGpuFilterInterfaceVersion, &index, 1, &impl_->pi_suites, &gpu_filter_,
                                     &gpu_filter_info_);
    });
    return r;
}

// Returns the instance record even when creation fails or the filter has no create function, so
// the caller must look at `result` and not at the pointer.
adobe::GpuFilterInstance* Host::gpu_create_instance(PremiereClip& clip, adobe::PrResult* result) {
    adobe::GpuFilterInstance* fi = nullptr;
    {
        // The lock covers just the setup of the record and is released before the filter runs,
        // because the filter's suite calls lock too.
        std::lock_guard lock(impl_->mu);
        fi = &impl_->filter_instances.emplace_back();
        fi->pi_suites = &impl_->pi_suites;
        fi->node_id = clip.effect_node;
    }
    adobe::PrResult r = adobe::kPrErrorInvalidParms;
    if (gpu_filter_.create_instance) {
        // The filter keeps its suites from here to its disposal.
        run_scope(*impl_, "gpu_create_instance", false, [&] { r = gpu_filter_.create_instance(fi); });
    }
    if (result) *result = r;
    return fi;
}

adobe::PrResult Host::gpu_render(adobe::GpuFilterInstance* fi, const adobe::GpuFilterRenderParams& params, HostWorld& input,
                                 HostWorld& output) {
    if (!gpu_filter_.render) return adobe::kPrErrorInvalidParms;
    // Each render wraps its worlds in new frames, so a filter should not expect the same handle
    // twice for one world.
    adobe::PPixHand in = ppix(input);
    adobe::PPixHand out = ppix(output);
    adobe::PrResult r = adobe::kPrErrorInvalidParms;
    run_scope(*impl_, "gpu_render", true, [&] { r = gpu_filter_.render(fi, &params, &in, 1, &out); });
    return r;
}

// Runs the filter's own disposal. The host's record of the instance is not removed here.
adobe::PrResult Host::gpu_dispose_instance(adobe::GpuFilterInstance* fi) {
    if (!gpu_filter_.dispose_instance) return adobe::kPrErrorInvalidParms;
    adobe::PrResult r = adobe::kPrErrorInvalidParms;
    // Disposal releases what creation acquired: suites are not balanced within it.
    run_scope(*impl_, "gpu_dispose_instance", false, [&] { r = gpu_filter_.dispose_instance(fi); });
    return r;
}

// ---- OpenCL

bool Host::gpu_available() {
    std::lock_guard lock(impl_->mu);
    Impl& im = *impl_;
    // Probes at most once. Later calls, after failure as well, answer from whether a queue exists,
    // so once release_gpu() has cleared it the answer is false.
    if (im.gpu_tried) return im.cl_queue != nullptr;
    im.gpu_tried = true;
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        im.gpu_reason = "no OpenCL platform";
        return false;
    }
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id p : platforms) {
        cl_device_id device = nullptr;
        // Takes the first device of whatever type, so a processor will do where there is no
        // graphics card. A platform that fails at any step is skipped, so the one used need not be
        // the first listed.
        if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) continue;
        cl_int err = CL_SUCCESS;
        cl_context ctx = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) continue;
        cl_command_queue queue = clCreateCommandQueue(ctx, device, 0, &err);
        if (err != CL_SUCCESS) {
            // The context is not stored yet, so it must be released here or it would leak when the
            // loop moves on.
            clReleaseContext(ctx);
            continue;
        }
        // Stored only once everything has succeeded, so a non-null queue means the other three are
        // set as well.
        im.cl_platform = p;
        im.cl_device = device;
        im.cl_ctx = ctx;
        im.cl_queue = queue;
        return true;
    }
    im.gpu_reason = "no OpenCL device with a context and queue";
    return false;
}

std::string Host::gpu_unavailable_reason() {
    // Run first so that the probe has happened and a reason exists. It takes the lock itself,
    // hence the call before the lock below.
    gpu_available();
    std::lock_guard lock(impl_->mu);
    return impl_->gpu_reason;
}

adobe::GpuDeviceInfo Host::gpu_device_info() {
    adobe::GpuDeviceInfo info{};
    // Without a device the caller gets an empty description rather than an error.
    if (!gpu_available()) return info;
    std::lock_guard lock(impl_->mu);
    info.device_framework = adobe::kGpuFrameworkOpenCl;
    info.compatible = 1;
    info.platform = impl_->cl_platform;
    info.device = impl_->cl_device;
    info.context = impl_->cl_ctx;
    info.command_queue = impl_->cl_queue;
    return info;
}

// Allocates a device buffer and describes it as a tightly packed world, with no CPU storage set
// up. Null means no device, an empty size or a failed allocation. release_gpu() frees the buffer.
HostWorld* Host::make_gpu_world(std::int32_t width, std::int32_t height, adobe::PrPixelFormat pr_format) {
    if (!gpu_available() || width <= 0 || height <= 0) return nullptr;
    // The half-float format takes 8 bytes per pixel and every other format 16. A half-float world
    // of 1920 by 1080 has rows of 15360 bytes and 16588800 bytes in all.
    const std::int32_t bpp = pr_format == adobe::kPrPixelFormatGpuBgra4444_16f ? 8 : 16;
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * std::size_t(bpp);
    cl_int err = CL_SUCCESS;
    cl_mem mem = clCreateBuffer(impl_->cl_ctx, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    // The world is added after this check, so a failed allocation leaves no half-made entry.
    if (err != CL_SUCCESS) return nullptr;
    std::lock_guard lock(impl_->mu);
    HostWorld& w = impl_->worlds.emplace_back();
    // The same for both depths; pr_format is what tells half from full float.
    w.format = adobe::kPixelFormatGpuBgra128;
    w.pr_format = pr_format;
    w.bytes_per_pixel = bpp;
    w.gpu_mem = mem;
    w.gpu_bytes = bytes;
    w.world.world_flags = adobe::kWorldFlagFloat;
    w.world.rowbytes = width * bpp;
    w.world.width = width;
    w.world.height = height;
    w.world.extent_hint = {0, 0, width, height};
    w.world.pix_aspect_ratio = {1, 1};
    w.world.host_ref = &w;
    return &w;
}

// Replaces the whole buffer, so the byte count must match exactly. The write is blocking, and the
// caller may drop its bytes on return.
bool Host::write_gpu_world(HostWorld& w, std::span<const std::byte> bytes) {
    if (!w.gpu_mem || bytes.size() != w.gpu_bytes) return false;
    return clEnqueueWriteBuffer(impl_->cl_queue, static_cast<cl_mem>(w.gpu_mem), CL_TRUE, 0, bytes.size(), bytes.data(), 0,
                                nullptr, nullptr) == CL_SUCCESS;
}

// A blocking read. The queue was created in order, so work queued on it earlier is finished before
// the bytes are copied.
std::optional<std::vector<std::byte>> Host::read_gpu_world(HostWorld& w) {
    if (!w.gpu_mem) return std::nullopt;
    std::vector<std::byte> out(w.gpu_bytes);
    if (clEnqueueReadBuffer(impl_->cl_queue, static_cast<cl_mem>(w.gpu_mem), CL_TRUE, 0, out.size(), out.data(), 0, nullptr,
                            nullptr) != CL_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

bool Host::finish_gpu_queue() {
    // Before a successful probe there is no queue, and clFinish must not be given a null one.
    return impl_->cl_queue != nullptr && clFinish(impl_->cl_queue) == CL_SUCCESS;
}

// Releases buffers first, then the queue, then the context. Clearing each pointer lets a second
// call do nothing. It takes no lock, so nothing else may be using the worlds.
void release_gpu(Host::Impl& im) {
    for (auto& w : im.worlds) {
        if (w.gpu_mem) clReleaseMemObject(static_cast<cl_mem>(w.gpu_mem));
        w.gpu_mem = nullptr;
    }
    if (im.cl_queue) clReleaseCommandQueue(im.cl_queue);
    if (im.cl_ctx) clReleaseContext(im.cl_ctx);
    im.cl_queue = nullptr;
    im.cl_ctx = nullptr;
}

}  // namespace platform::host
