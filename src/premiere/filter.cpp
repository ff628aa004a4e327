/*
 * Runs the effect as a Premiere GPU filter. `gpu_filter_entry` hands the host the callbacks;
 * `gpu_create_instance` acquires the suites and parks them in `private_data`, where the later
 * callbacks find them until `gpu_dispose_instance` gives them back. Each callback runs inside
 * `contained` and opens a `BasicSuiteScope` before it uses a suite. A render checks the frames,
 * finds the shared effect instance from the node's opaque text, refreshes what the timeline knows
 * about the clip, reads the parameters and has a manager process the pixels on the device. The
 * instance lock is taken before the state lock, and the state lock is held only briefly.
 */
#include "src/premiere/filter.h"

#include "common/src/desktop_app.h"
#include "common/src/manager_creation.h"
#include "src/core/manager/process_pixels.h"
#include "src/lib/global_state.h"
#include "src/lib/host.h"
#include "src/lib/logger.h"
#include "src/lib/registry.h"
#include "src/lib/sequence_data.h"
#include "src/parameters/parameters.h"
#include "src/parameters/adobe_params.h"
#include "support/base64.h"
#include "support/cast.h"
#include "support/contain.h"
#include "support/fourcc.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/siphash.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <shared_mutex>
#include <string>
#include <utility>

namespace tarvelon_adobe::premiere {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe::premiere";
// Premiere's usual tick rate, used when the time suite gives no answer. At 25 frames per second
// one frame is 10160640000 ticks.
constexpr double kDefaultTicksPerSecond = 254016000000.0;
// Bounds the loop in `speed_list` for a clip whose source time never stops advancing; at 25 frames
// per second it covers 200000 seconds.
constexpr std::int64_t kMaxSpeedFrames = 5000000;
using tarvelon_plugin_base::ParamId;
using tarvelon_core::stabilization::PixelType;

// Every callback runs here: nothing unwinds into the host.
template <class F>
adobe::PrResult contained(const char* what, F&& f) noexcept {
    // `bad_alloc` is caught before `exception`, its base class, and logs a fixed text. Whatever is
    // caught here, the host sees `kPrErrorFail`.
    return support::contain<adobe::PrResult>("panic", adobe::kPrErrorFail, [&]() -> adobe::PrResult {
        try {
            return f();
        } catch (const std::bad_alloc&) {
            log_contained_failure(__FILE__, __LINE__, "out of memory");
        } catch (const std::exception& e) {
            log_contained_failure(__FILE__, __LINE__, e.what());
        } catch (...) {
            log_contained_failure(__FILE__, __LINE__, what);
        }
        return adobe::kPrErrorFail;
    });
}

// Each pointer on the way may be null; callers turn the null result into `kPrErrorInvalidParms`.
adobe::BasicSuite* basic_of(const adobe::PiSuites* suites) {
    if (!suites || !suites->util_funcs || !suites->util_funcs->get_basic_suite) return nullptr;
    return suites->util_funcs->get_basic_suite();
}

// Null when no basic suite is current or the host lacks this version. The cast is unchecked, so
// `S` must be the struct that belongs to `name` and `version`. Each success needs one `release`
// with the same pair.
template <class S>
const S* acquire(const char* name, std::int32_t version) {
    adobe::BasicSuite* basic = current_basic_suite();
    const void* s = nullptr;
    if (!basic || !basic->acquire_suite || basic->acquire_suite(name, version, &s) != adobe::kErrNone) return nullptr;
    return static_cast<const S*>(s);
}
void release(const char* name, std::int32_t version) {
    adobe::BasicSuite* basic = current_basic_suite();
    if (basic && basic->release_suite) basic->release_suite(name, version);
}

struct SuiteSlot {
    const char* name;
    std::int32_t version;
};
// The suites held from creation to disposal, in the order they are acquired.
constexpr std::array<SuiteSlot, 6> kHeldSuites{{
    {adobe::kPrGpuDeviceSuite, adobe::kPrGpuDeviceSuiteVersion},
    {adobe::kPrGpuImageProcessingSuite, adobe::kPrGpuImageProcessingSuiteVersion},
    {adobe::kPrMemoryManagerSuite, adobe::kPrMemoryManagerSuiteVersion},
    {adobe::kPrPPixSuite, adobe::kPrPPixSuiteVersion},
    {adobe::kPrPPix2Suite, adobe::kPrPPix2SuiteVersion},
    {adobe::kPrVideoSegmentSuite, adobe::kPrVideoSegmentSuiteVersion},
}};

// Pairs each pointer with the slot of the same position in `kHeldSuites`, so both lists must keep
// one order. Null pointers are skipped, which lets a half-finished creation use it: if `ppix2`
// could not be acquired, only the first four suites are released.
void release_held(const GpuFilterData& d) {
    const void* held[] = {d.gpu_device, d.image_processing, d.memory, d.ppix, d.ppix2, d.segments};
    for (std::size_t i = 0; i < kHeldSuites.size(); ++i) {
        if (held[i]) release(kHeldSuites[i].name, kHeldSuites[i].version);
    }
}

GpuFilterData* data_of(adobe::GpuFilterInstance* instance) {
    return instance ? static_cast<GpuFilterData*>(instance->private_data) : nullptr;
}

// A video node acquired for the scope of a render.
class HeldNode {
public:
    // Used in three steps: pass `out()` to the host's acquire call, call `failed()` if that call
    // fails, and otherwise let the destructor release the node. Copying is disabled because two
    // copies would release the same node twice.
    explicit HeldNode(const adobe::PrVideoSegmentSuite9* segments) : segments_(segments) {}
    ~HeldNode() {
        if (held_) segments_->release_video_node(id_);
    }
    HeldNode(const HeldNode&) = delete;
    HeldNode& operator=(const HeldNode&) = delete;
    adobe::NodeId* out() {
        // Marked as held before the host has answered, so a caller that skips `failed()` after an
        // error would release a node it never got.
        held_ = true;
        return &id_;
    }
    void failed() { held_ = false; }
    adobe::NodeId id() const { return id_; }

private:
    const adobe::PrVideoSegmentSuite9* segments_;
    adobe::NodeId id_ = 0;
    bool held_ = false;
};

// A node property's text; none when the host has none or it is not UTF-8.
std::optional<std::string> node_text(const GpuFilterData& d, adobe::NodeId node, const char* key) {
    adobe::PrMemoryPtr p = nullptr;
    if (d.segments->get_node_property(node, key, &p) != adobe::kPrSuccess || !p) return std::nullopt;
    const std::uint32_t size = d.memory->get_ptr_size(p);
    // The length is bounded by the allocation's size, so a text without a terminator is not read
    // past its end; with one, the text stops there.
    std::string text(p, ::strnlen(p, size));
    // The host allocated this memory for the caller. It is returned before the UTF-8 check so that
    // rejected text is freed too.
    d.memory->dispose_ptr(p);
    if (!support::utf8::is_valid(text)) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> node_u64(const GpuFilterData& d, adobe::NodeId node, const char* key) {
    const auto text = node_text(d, node, key);
    if (!text) return std::nullopt;
    const auto v = support::parse_u64(*text);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// Parses in 64 bits and then checks the range, so "3000000000" gives none and does not wrap to a
// negative number.
std::optional<std::int32_t> node_i32(const GpuFilterData& d, adobe::NodeId node, const char* key) {
    const auto text = node_text(d, node, key);
    if (!text) return std::nullopt;
    const auto v = support::parse_i64(*text);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

// Fingerprint that tells whether a text has changed since the last render; used for the opaque
// data and for the time remapping.
std::uint64_t remap_hash(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0xFF);
    return support::siphash13(bytes);
}

// The registry id of the node's opaque text; none when the text cannot be read or holds
// no sequence data.
std::optional<std::uint64_t> instance_of_opaque(GpuFilterData& d, std::string_view text) {
    // Remembers the last text's hash and id, so repeated renders of an unchanged effect skip the
    // decoding.
    const std::uint64_t hash = remap_hash(text);
    {
        std::lock_guard lock(d.opaque_mutex);
        // The hash alone is not enough: the remembered instance may have left the registry, and
        // then the text has to be unflattened again.
        if (d.opaque_hash == hash && get_shared_instance(d.opaque_id)) return d.opaque_id;
    }
    std::vector<std::uint8_t> bytes;
    // The sequence data starts after two leading bytes, so a result of 2 or less leaves nothing to
    // unflatten.
    if (support::base64_decode(text, bytes) <= 2) return std::nullopt;
    const std::uint64_t id = unflatten_instance(std::span(bytes).subspan(2));
    // The mutex is not held while decoding. Two threads may decode the same text at once; the last
    // to finish fills the cache.
    std::lock_guard lock(d.opaque_mutex);
    d.opaque_hash = hash;
    d.opaque_id = id;
    return id;
}

// The parameters whose keyframes are looked up before each render. An id without a host parameter,
// such as VideoSpeed, which `Definer` leaves out, is passed over by the empty `param_index`
// result.
constexpr std::array<ParamId, 10> kKeyframedParams{
    ParamId::Fov,           ParamId::Smoothness,        ParamId::ZoomLimit,       ParamId::LensCorrectionStrength,
    ParamId::HorizonLockAmount, ParamId::HorizonLockRoll, ParamId::VideoSpeed,    ParamId::Rotation,
    ParamId::AdditionalYaw, ParamId::AdditionalPitch};

// Builds the whole set anew and swaps it in, so a parameter that lost its keyframes drops out. The
// host is queried before the state lock is taken.
void refresh_keyframed(const GpuFilterData& d, adobe::NodeId effect_node, LockedState& state) {
    std::set<ParamId> keyframed;
    for (const ParamId id : kKeyframedParams) {
        const auto entry = parameters::param_index(id);
        if (!entry) continue;
        // Node parameters are numbered one lower than in the index map, so host index 16 is asked
        // for as 15. The search starts at time -1 so that a keyframe at time 0 is found as well.
        adobe::PrTime at = 0;
        std::int32_t interpolation = 0;
        // Any answer but "no keyframe after" counts: a failed query must not hide one.
        if (d.segments->get_next_keyframe_time(effect_node, entry->index - 1, -1, &at, &interpolation) !=
            adobe::kPrErrorNoKeyframeAfterInTime) {
            keyframed.insert(id);
        }
    }
    std::unique_lock lock(state.lock);
    state.value.keyframed_params = std::move(keyframed);
}

// Runs while `media_path` is empty. Storing the path ends that; if the host gives no path, the
// next render tries again. Each property is read on its own, so a missing one does not stop the
// others.
void first_render(const GpuFilterData& d, adobe::NodeId media_node, const adobe::GpuFilterRenderParams& params,
                  LockedState& state) {
    if (auto path = node_text(d, media_node, adobe::kPropMediaInstanceString)) {
        // Without a project file for the clip, the media path itself becomes the project path. The
        // search is done before the lock is taken, so other threads do not wait for it.
        const std::string project = tarvelon_plugin_base::find_project_file(*path).value_or(*path);
        std::unique_lock lock(state.lock);
        state.value.string_cache.insert_or_assign(ParamId::ProjectPath, project);
        state.value.media_path = std::move(*path);
        state.value.timeline_frame_size = {params.render_width, params.render_height};
    }
    // Despite the property's name, the number is used as the length of one frame in ticks:
    // `frame_time_us` divides clip time by it.
    if (auto duration = node_u64(d, media_node, adobe::kPropStreamFrameRate)) {
        std::unique_lock lock(state.lock);
        state.value.stream_frame_rate = *duration;
    }
    if (auto num = node_i32(d, media_node, adobe::kPropStreamPixelAspectRatioNum)) {
        if (auto den = node_i32(d, media_node, adobe::kPropStreamPixelAspectRatioDen)) {
            // A zero denominator gives inf or NaN, neither of which is 100.
            const double percent = std::round(static_cast<double>(*num) / static_cast<double>(*den) * 100.0);
            // Rounded to whole percent, so 1001/1000 still counts as square, while 4/3 gives 133
            // and turns the internal stretch off.
            if (percent != 100.0) {
                std::unique_lock lock(state.lock);
                state.value.bool_cache.insert_or_assign(ParamId::DisableStretch, true);
            }
        }
    }
}

// The speed list of the clip's time remapping, rebuilt when the remapping's text changed.
adobe::PrResult refresh_speed_list(const GpuFilterData& d, adobe::NodeId clip_node, adobe::NodeId media_node,
                                   LockedState& state) {
    // A clip without the property counts as empty text, which is hashed and stored like any other,
    // so its list is not rebuilt for each render.
    const std::string text = node_text(d, clip_node, adobe::kPropTimeRemapping).value_or(std::string());
    const std::uint64_t hash = remap_hash(text);
    {
        std::shared_lock lock(state.lock);
        if (state.value.time_remap_hash == hash) return adobe::kPrSuccess;
    }
    // Returns without storing the hash, so a later render tries again once the frame length can be
    // read.
    const auto duration = node_u64(d, media_node, adobe::kPropStreamFrameRate);
    if (!duration) return adobe::kPrSuccess;
    SpeedList list = speed_list(ticks_per_second(), *duration, [&](adobe::PrTime t, adobe::PrTime* out) {
        return d.segments->transform_node_time(clip_node, t, out);
    });
    if (list.failure != adobe::kPrSuccess) return list.failure;
    // List and hash change under one lock, so a matching hash means that the list belongs to that
    // text. The host calls above run without the lock.
    std::unique_lock lock(state.lock);
    state.value.speed_list = std::move(list.speeds);
    state.value.time_remap_hash = hash;
    return adobe::kPrSuccess;
}

// Sizes are the bounds' differences cut to 16 bits: 3840 stays 3840, but 40000 becomes -25536.
// `usable` rejects zero and negative results, so `width` and `height` may be relied on only after
// it has returned true.
struct Frame {
    void* memory = nullptr;
    std::int32_t row_bytes = 0;
    adobe::PrRect bounds{};
    std::uint64_t width() const { return static_cast<std::uint64_t>(static_cast<std::int16_t>(bounds.right - bounds.left)); }
    std::uint64_t height() const {
        return static_cast<std::uint64_t>(static_cast<std::int16_t>(bounds.bottom - bounds.top));
    }
    bool usable() const {
        // Row bytes must not be negative either, because `render` widens them to an unsigned size.
        return static_cast<std::int16_t>(bounds.right - bounds.left) > 0 &&
               static_cast<std::int16_t>(bounds.bottom - bounds.top) > 0 && row_bytes >= 0;
    }
};

// Returns an error for unusable arguments and failed host queries. When there is simply nothing to
// stabilize, or the manager or the processing fails, it reports success, and the latter two are
// logged.
adobe::PrResult render(GpuFilterData& d, adobe::GpuFilterInstance& instance, const adobe::GpuFilterRenderParams& params,
                       const adobe::PPixHand* frames, std::uint64_t frame_count, adobe::PPixHand* out_frame) {
    // 1-3: the frames.
    instance.out_is_realtime = 1;
    // Only `frames[0]` is used as input. `*out_frame` must already hold a frame, since the result
    // is written into it in place.
    if (!frames || frame_count == 0 || !frames[0] || !out_frame || !*out_frame) return adobe::kPrErrorInvalidParms;
    adobe::PrPixelFormat format = 0;
    // The output's format later picks the pixel type for both buffers.
    if (adobe::PrResult r = d.ppix->get_pixel_format(*out_frame, &format)) return r;
    const auto format_name = pixel_format_name(format);
    if (!format_name) return adobe::kPrErrorInvalidParms;
    Frame in, out;
    if (adobe::PrResult r = d.gpu_device->get_gpu_ppix_data(frames[0], &in.memory)) return r;
    if (adobe::PrResult r = d.gpu_device->get_gpu_ppix_data(*out_frame, &out.memory)) return r;
    if (adobe::PrResult r = d.ppix->get_row_bytes(frames[0], &in.row_bytes)) return r;
    if (adobe::PrResult r = d.ppix->get_row_bytes(*out_frame, &out.row_bytes)) return r;
    if (adobe::PrResult r = d.ppix->get_bounds(frames[0], &in.bounds)) return r;
    if (adobe::PrResult r = d.ppix->get_bounds(*out_frame, &out.bounds)) return r;
    // A negative 16-bit difference would widen to a huge size.
    if (!in.usable() || !out.usable()) return adobe::kPrErrorInvalidParms;

    // 4-5: the effect instance.
    const adobe::NodeId effect_node = instance.node_id;
    const auto opaque = node_text(d, effect_node, adobe::kPropFilterOpaqueData);
    // An effect that has no sequence data yet is not an error; the render ends here with success.
    if (!opaque) return adobe::kPrSuccess;
    const auto id = instance_of_opaque(d, *opaque);
    if (!id) return adobe::kPrSuccess;
    // The handle is declared before the lock on it, so it is destroyed later and keeps the
    // instance alive until the lock is released.
    const InstanceHandle handle = get_shared_instance(*id);
    if (!handle) return adobe::kPrErrorInvalidParms;
    // Held to the end of the render, so renders of one instance run one after another.
    // `state.lock` is taken inside it; taking the two in the opposite order elsewhere could
    // deadlock.
    std::unique_lock instance_lock(handle->lock);
    SharedInstance& shared = handle->value;
    if (!shared.state) return adobe::kPrErrorInvalidParms;
    LockedState& state = *shared.state;

    // 6: the clip and media nodes.
    HeldNode clip(d.segments), media(d.segments);
    // The walk goes from the effect node to the clip that owns it, and from the clip's input 0 to
    // the media node. The second step needs the id from the first.
    if (adobe::PrResult r = d.segments->acquire_operator_owner_node_id(effect_node, clip.out())) {
        clip.failed();
        return r;
    }
    if (adobe::PrResult r = d.segments->acquire_input_node_id(clip.id(), 0, media.out())) {
        media.failed();
        return r;
    }

    // 7-8: what only this host knows.
    refresh_keyframed(d, effect_node, state);
    // The shared lock ends with the lambda. `first_render` takes the same mutex exclusively, which
    // would deadlock if it were still held here.
    const bool no_media = [&] {
        std::shared_lock lock(state.lock);
        return state.value.media_path.empty();
    }();
    if (no_media) first_render(d, media.id(), params, state);

    // 9-12: the parameters.
    parameters::PremiereHost host{d.segments, d.memory, effect_node, params.clip_time, params.render_ticks_per_frame};
    // Created after the steps above because it shares the state they fill, such as the project
    // path cached by `first_render`.
    parameters::AdobeParams reader(host, shared.state);
    if (auto ramp = reader.get_bool(ParamId::StabilizationSpeedRamp); ramp && *ramp) {
        if (adobe::PrResult r = refresh_speed_list(d, clip.id(), media.id(), state)) return r;
    }
    const auto project_path = reader.get_string(ParamId::ProjectPath);
    if (!project_path) return adobe::kPrErrorInvalidParms;
    // An empty path means that no project is loaded, which is a normal state; a path that cannot
    // be read is an error.
    if (project_path->empty()) return adobe::kPrSuccess;
    const auto instance_key = reader.get_string(ParamId::InstanceId);
    const auto disable_stretch = reader.get_bool(ParamId::DisableStretch);
    const auto output_width = reader.get_f64(ParamId::OutputWidth);
    const auto output_height = reader.get_f64(ParamId::OutputHeight);
    if (!instance_key || !disable_stretch || !output_width || !output_height) return adobe::kPrErrorInvalidParms;

    // 13-14: the manager.
    if (!shared.tarvelon) return adobe::kPrErrorInvalidParms;
    tarvelon_plugin_base::BaseInstance& base = *shared.tarvelon;
    // The timeline size is set first because `base` is handed to `get_or_create_manager` below.
    base.timeline_width = params.render_width;
    base.timeline_height = params.render_height;
    // Our own reference: a GlobalSetdown meanwhile cannot release the cache under us.
    std::shared_ptr<PluginGlobal> cache = shared_manager_cache();
    // Stand-by cache for when no shared one exists; the call needs a reference, and this one lives
    // until the render ends.
    PluginGlobal none;
    auto manager = tarvelon_plugin_base::get_or_create_manager(base, reader, cache ? *cache : none, out.width(),
                                                               out.height());
    if (!manager) {
        support::log_error(kTarget, "Key not found: {}",
                           tarvelon_plugin_base::manager_key(*project_path, *disable_stretch, *instance_key));
        return adobe::kPrSuccess;
    }

    // 15-16: the frame time and the output rectangle.
    const double fps = [&] {
        // The frame rate is copied out, so the settings lock is not held during processing.
        std::shared_lock lock((*manager)->settings->lock);
        return (*manager)->settings->value.fps;
    }();
    const std::uint64_t stream_duration = [&] {
        std::shared_lock lock(state.lock);
        return state.value.stream_frame_rate;
    }();
    const std::int64_t time_us = frame_time_us(params.clip_time, stream_duration, fps, ticks_per_second());
    // Dividing by at least 1 keeps the ratio finite for a height of 0. A size of 3840 by 2160
    // gives about 1.78.
    const FitRect rect = aspect_fit_rect(*output_width / std::max(*output_height, 1.0), out.width(), out.height());

    // 17-18: the buffers, used in place on the device.
    tarvelon_core::gpu::BufferHandle in_handle, out_handle;
    // The command queue travels with the input buffer only; the output carries a null one. A
    // framework other than these two ends the render with an error.
    switch (d.device.device_framework) {
    case adobe::kGpuFrameworkOpenCl:
        in_handle = tarvelon_core::gpu::OpenClBuffer{in.memory, d.device.command_queue};
        out_handle = tarvelon_core::gpu::OpenClBuffer{out.memory, nullptr};
        break;
    case adobe::kGpuFrameworkMetal:
        in_handle = tarvelon_core::gpu::MetalBuffer{in.memory, d.device.command_queue};
        out_handle = tarvelon_core::gpu::MetalBuffer{out.memory, nullptr};
        break;
    default:
        support::log_error(kTarget, "Invalid GPU framework");
        return adobe::kPrErrorInvalidParms;
    }
    const auto rotation = reader.get_f64(ParamId::InputRotation);
    if (!rotation) return adobe::kPrErrorInvalidParms;
    tarvelon_core::stabilization::FrameBuffers buffers;
    buffers.input.size = {in.width(), in.height(), static_cast<std::uint64_t>(in.row_bytes)};
    // The sign is turned here: a slider value of 90 reaches the processing as -90.
    buffers.input.rotation = support::to_f32(-*rotation);
    buffers.input.handle = in_handle;
    buffers.input.texture_copy = true;
    buffers.output.size = {out.width(), out.height(), static_cast<std::uint64_t>(out.row_bytes)};
    buffers.output.rect = std::array<std::uint64_t, 4>{rect.x, rect.y, rect.width, rect.height};
    buffers.output.handle = out_handle;
    buffers.output.texture_copy = true;

    // 19-20.
    std::optional<tarvelon_core::CoreError> failure;
    // Only the two GPU float formats are processed. Any other format in `kFormatNames` passes the
    // earlier name check and ends up here as `UnsupportedFormat`, with its name in the log.
    if (format == adobe::kPrPixelFormatGpuBgra4444_32f) {
        auto r = tarvelon_core::stabilization::process_pixels<PixelType::F32x4>(**manager, time_us, buffers);
        if (!r) failure = r.error();
    } else if (format == adobe::kPrPixelFormatGpuBgra4444_16f) {
        auto r = tarvelon_core::stabilization::process_pixels<PixelType::F16x4>(**manager, time_us, buffers);
        if (!r) failure = r.error();
    } else {
        failure = tarvelon_core::CoreError(tarvelon_core::CoreError::UnsupportedFormat{std::string(*format_name)});
    }
    if (failure) support::log_error(kTarget, "Failed to process pixels: {}", tarvelon_core::debug_text(*failure));
    return adobe::kPrSuccess;
}

// The host's pixel formats: four characters, the first in the lowest byte.
constexpr auto fourcc = support::fourcc<std::endian::little>;

struct FormatName {
    adobe::PrPixelFormat format;
    std::string_view name;
};
// Letter case matters in these codes: "bgra" is 8-bit, "Bgra" 16-bit and "BGra" 32-bit float. The
// two GPU formats come from the host's own constants.
constexpr std::array<FormatName, 39> kFormatNames{{
    {fourcc("bgra"), "Bgra4444_8u"},         {fourcc("vuya"), "Vuya4444_8u"},
    {fourcc("VUYA"), "Vuya4444_8u709"},      {fourcc("argb"), "Argb4444_8u"},
    {fourcc("bgrx"), "Bgrx4444_8u"},         {fourcc("vuyx"), "Vuyx4444_8u"},
    {fourcc("vux7"), "Vuyx4444_8u709"},      {fourcc("xrgb"), "Xrgb4444_8u"},
    {fourcc("bgrp"), "Bgrp4444_8u"},         {fourcc("vuyp"), "Vuyp4444_8u"},
    {fourcc("vup7"), "Vuyp4444_8u709"},      {fourcc("prgb"), "Prgb4444_8u"},
    {fourcc("Bgra"), "Bgra4444_16u"},        {fourcc("Vuya"), "Vuya4444_16u"},
    {fourcc("Argb"), "Argb4444_16u"},        {fourcc("Bgrx"), "Bgrx4444_16u"},
    {fourcc("Xrgb"), "Xrgb4444_16u"},        {fourcc("Bgrp"), "Bgrp4444_16u"},
    {fourcc("Prgb"), "Prgb4444_16u"},        {fourcc("BGra"), "Bgra4444_32f"},
    {fourcc("VUya"), "Vuya4444_32f"},        {fourcc("vUYa"), "Vuya4444_32f709"},
    {fourcc("ARgb"), "Argb4444_32f"},        {fourcc("BGrx"), "Bgrx4444_32f"},
    {fourcc("VUyx"), "Vuyx4444_32f"},        {fourcc("VUx7"), "Vuyx4444_32f709"},
    {fourcc("XRgb"), "Xrgb4444_32f"},        {fourcc("BGrp"), "Bgrp4444_32f"},
    {fourcc("VUyp"), "Vuyp4444_32f"},        {fourcc("VUp7"), "Vuyp4444_32f709"},
    {fourcc("PRgb"), "Prgb4444_32f"},        {fourcc("BGaL"), "Bgra4444_32fLinear"},
    {fourcc("BGpL"), "Bgrp4444_32fLinear"},  {fourcc("BGxL"), "Bgrx4444_32fLinear"},
    {fourcc("ARgL"), "Argb4444_32fLinear"},  {fourcc("PRgL"), "Prgb4444_32fLinear"},
    {fourcc("XRgL"), "Xrgb4444_32fLinear"},  {adobe::kPrPixelFormatGpuBgra4444_32f, "GpuBgra4444_32f"},
    {adobe::kPrPixelFormatGpuBgra4444_16f, "GpuBgra4444_16f"},
}};

}  // namespace

// Asked once and kept for the life of the process. The first call should run inside a
// `BasicSuiteScope`; without a current basic suite the default is taken and stays.
double ticks_per_second() {
    static const double ticks = [] {
        double t = kDefaultTicksPerSecond;
        if (const auto* suite = acquire<adobe::PrTimeSuite1>(adobe::kPrTimeSuite, adobe::kPrTimeSuiteVersion)) {
            adobe::PrTime v = 0;
            // A zero or negative rate is refused, since the rate is used to work out frame
            // lengths.
            if (suite->get_ticks_per_second && suite->get_ticks_per_second(&v) == adobe::kPrSuccess && v > 0) {
                t = static_cast<double>(v);
            }
            release(adobe::kPrTimeSuite, adobe::kPrTimeSuiteVersion);
        }
        return t;
    }();
    return ticks;
}

std::optional<std::string_view> pixel_format_name(adobe::PrPixelFormat format) {
    for (const FormatName& f : kFormatNames) {
        if (f.format == format) return f.name;
    }
    return std::nullopt;
}

// Finds the frame from the clip time, then its start by the project's rate. With 10160640000 ticks
// per frame and 25 fps, clip time 30481920000 is frame 3, hence 120000 microseconds.
std::int64_t frame_time_us(adobe::PrTime clip_time, std::uint64_t stream_frame_duration, double fps, double ticks) {
    // Without a stream frame length, the frame is measured by the project's rate.
    const double d = stream_frame_duration != 0 ? static_cast<double>(stream_frame_duration) : ticks / fps;
    const double x = static_cast<double>(clip_time) / d;
    // A time just short of a frame belongs to that frame: 2.9995 gives 3, while 2.5 gives 2. Plain
    // rounding down would show the previous frame after a tiny tick error.
    const double frame = x - std::trunc(x) > 0.999 ? std::ceil(x) : std::floor(x);
    return support::round_cast<std::int64_t>(frame * (1000000.0 / fps));
}

// Entry n is the playback speed in percent between frames n-1 and n; entry 0 is set to 100. If one
// timeline frame of 10160640000 ticks moves the source by 20321280000, the entry is 200.
SpeedList speed_list(double ticks, std::uint64_t frame_duration,
                     const std::function<adobe::PrResult(adobe::PrTime, adobe::PrTime*)>& transform) {
    SpeedList out;
    // No frame length, no frames to step through.
    if (frame_duration == 0) return out;
    const double rate = ticks / static_cast<double>(frame_duration);
    adobe::PrTime previous_t = 0, previous_v = 0;
    if ((out.failure = transform(0, &previous_v)) != adobe::kPrSuccess) return out;
    out.speeds.push_back(100.0);
    for (std::int64_t n = 1; n <= kMaxSpeedFrames; ++n) {
        // Computed from n each time and not by adding steps, so rounding errors do not build up
        // over a long clip.
        const adobe::PrTime t = support::round_cast<std::int64_t>(static_cast<double>(n) * ticks / rate);
        adobe::PrTime v = 0;
        if ((out.failure = transform(t, &v)) != adobe::kPrSuccess) {
            // No partial list goes out with a failure, so the caller can rely on `failure` alone.
            out.speeds.clear();
            return out;
        }
        // Differences in 64 bits, wrapping as the host's own arithmetic would.
        const auto dv = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(previous_v));
        const auto dt = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(previous_t));
        const double s = static_cast<double>(dv) / static_cast<double>(dt) * 100.0;
        // The first frame on which the source time stands still ends the list. The absolute value
        // lets reversed playback, with its negative speeds, go on.
        if (std::abs(s) <= 0.001) break;
        out.speeds.push_back(s);
        previous_t = t;
        previous_v = v;
    }
    return out;
}

// Offers a single filter. Calls with `is_startup` other than 1 have nothing to undo and succeed
// before the pointers are checked.
adobe::PrResult gpu_filter_entry(std::uint32_t, std::int32_t* io_index, std::int32_t is_startup,
                                 adobe::PiSuites* suites, adobe::GpuFilter* out_filter, adobe::GpuFilterInfo* out_info) {
    return contained("gpu filter entry", [&]() -> adobe::PrResult {
        adobe::BasicSuite* basic = basic_of(suites);
        if (!basic) return adobe::kPrErrorInvalidParms;
        BasicSuiteScope scope(basic);
        logger_step();
        if (is_startup != 1) return adobe::kPrSuccess;
        if (!io_index || !out_filter || !out_info) return adobe::kPrErrorInvalidParms;
        *out_filter = adobe::GpuFilter{gpu_create_instance, gpu_dispose_instance, gpu_frame_dependencies,
                                       gpu_precompute, gpu_render};
        // An index of 1 or more is past the only filter. On success -1 moves up to 0 and 0 stays
        // as it is.
        if (*io_index >= 1) return adobe::kPrErrorInvalidParms;
        if (*io_index < 0) *io_index += 1;
        out_info->out_interface_version = adobe::kGpuFilterInterfaceVersion;
        out_info->out_match_name = "";
        return adobe::kPrSuccess;
    });
}

// Either all suites are held and `private_data` is set, or whatever was acquired is given back and
// `private_data` is left alone.
adobe::PrResult gpu_create_instance(adobe::GpuFilterInstance* instance) {
    return contained("gpu_create_instance", [&]() -> adobe::PrResult {
        adobe::BasicSuite* basic = instance ? basic_of(instance->pi_suites) : nullptr;
        if (!basic) return adobe::kPrErrorInvalidParms;
        // `acquire` and `release` work on the current basic suite, so the scope has to be open
        // before the first of them.
        BasicSuiteScope scope(basic);
        logger_step();
        auto d = std::make_unique<GpuFilterData>();
        d->basic = basic;
        d->current = instance;
        d->gpu_device = acquire<adobe::PrGpuDeviceSuite2>(adobe::kPrGpuDeviceSuite, adobe::kPrGpuDeviceSuiteVersion);
        if (!d->gpu_device) return adobe::kPrErrorUnsupported;
        if (adobe::PrResult r = d->gpu_device->get_device_info(adobe::kPrGpuDeviceSuiteVersion, instance->device_index,
                                                                &d->device)) {
            release_held(*d);
            return r;
        }
        d->image_processing = acquire<adobe::PrGpuImageProcessingSuite1>(adobe::kPrGpuImageProcessingSuite,
                                                                         adobe::kPrGpuImageProcessingSuiteVersion);
        // Each suite is acquired only if the one before it was, so a non-null `segments` proves
        // that all of them are there and one test below is enough.
        if (d->image_processing) d->memory = acquire<adobe::PrMemoryManagerSuite4>(adobe::kPrMemoryManagerSuite,
                                                                                  adobe::kPrMemoryManagerSuiteVersion);
        if (d->memory) d->ppix = acquire<adobe::PrPPixSuite1>(adobe::kPrPPixSuite, adobe::kPrPPixSuiteVersion);
        if (d->ppix) d->ppix2 = acquire<adobe::PrPPix2Suite3>(adobe::kPrPPix2Suite, adobe::kPrPPix2SuiteVersion);
        if (d->ppix2) {
            d->segments = acquire<adobe::PrVideoSegmentSuite9>(adobe::kPrVideoSegmentSuite,
                                                               adobe::kPrVideoSegmentSuiteVersion);
        }
        if (!d->segments) {
            release_held(*d);
            return adobe::kPrErrorUnsupported;
        }
        // Ownership passes to the host's instance until `gpu_dispose_instance` takes it back.
        instance->private_data = d.release();
        return adobe::kPrSuccess;
    });
}

adobe::PrResult gpu_dispose_instance(adobe::GpuFilterInstance* instance) {
    return contained("gpu_dispose_instance", [&]() -> adobe::PrResult {
        adobe::BasicSuite* basic = instance ? basic_of(instance->pi_suites) : nullptr;
        if (!basic) return adobe::kPrErrorInvalidParms;
        BasicSuiteScope scope(basic);
        logger_step();
        // Takes the data back, so it is freed on return, after its suites have been released. With
        // `private_data` cleared, a second dispose call finds nothing and reports invalid
        // parameters.
        std::unique_ptr<GpuFilterData> d(data_of(instance));
        if (!d) return adobe::kPrErrorInvalidParms;
        release_held(*d);
        instance->private_data = nullptr;
        return adobe::kPrSuccess;
    });
}

// Names no further frames: a valid call answers `kPrErrorUnsupported` and leaves the output
// arguments untouched.
adobe::PrResult gpu_frame_dependencies(adobe::GpuFilterInstance* instance, const adobe::GpuFilterRenderParams*,
                                       std::int32_t*, adobe::GpuFilterFrameDependency*) {
    return contained("gpu_frame_dependencies", [&]() -> adobe::PrResult {
        adobe::BasicSuite* basic = instance ? basic_of(instance->pi_suites) : nullptr;
        GpuFilterData* d = data_of(instance);
        if (!basic || !d) return adobe::kPrErrorInvalidParms;
        BasicSuiteScope scope(basic);
        d->current = instance;
        return adobe::kPrErrorUnsupported;
    });
}

// No work is done ahead of the render; a valid call answers `kPrErrorUnsupported`.
adobe::PrResult gpu_precompute(adobe::GpuFilterInstance* instance, const adobe::GpuFilterRenderParams*, std::int32_t,
                               adobe::PPixHand) {
    return contained("gpu_precompute", [&]() -> adobe::PrResult {
        adobe::BasicSuite* basic = instance ? basic_of(instance->pi_suites) : nullptr;
        GpuFilterData* d = data_of(instance);
        if (!basic || !d) return adobe::kPrErrorInvalidParms;
        BasicSuiteScope scope(basic);
        d->current = instance;
        return adobe::kPrErrorUnsupported;
    });
}

// Checks what it dereferences itself; the frame pointers are left to `render`.
adobe::PrResult gpu_render(adobe::GpuFilterInstance* instance, const adobe::GpuFilterRenderParams* params,
                           const adobe::PPixHand* frames, std::uint64_t frame_count, adobe::PPixHand* out_frame) {
    return contained("gpu_render", [&]() -> adobe::PrResult {
        adobe::BasicSuite* basic = instance ? basic_of(instance->pi_suites) : nullptr;
        GpuFilterData* d = data_of(instance);
        if (!basic || !d || !params) return adobe::kPrErrorInvalidParms;
        // Stays open for the whole render, since `ticks_per_second` may acquire the time suite on
        // the way.
        BasicSuiteScope scope(basic);
        logger_step();
        d->current = instance;
        return render(*d, *instance, *params, frames, frame_count, out_frame);
    });
}

}  // namespace tarvelon_adobe::premiere
