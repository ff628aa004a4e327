/*
 * Selects, builds, stores and runs the GPU back ends that warp frames. init_backends compares the
 * key of the current configuration with the recorded one and, on a change, finds a cached back
 * end, builds one through the process-wide factory or records the CPU. Back ends live in the
 * calling thread's caches, one per interface, or in the Stabilizer when caching is off. The cached
 * runs look the key up again, so they must happen on the thread that did the set-up. Factory and
 * device list are shared between threads under their own locks, while the caches need none.
 */
#include "src/core/stabilization/render/backends.h"

#include "support/log.h"
#include "support/lru.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvelon_core::stabilization {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::stabilization";

using BackendPtr = std::unique_ptr<gpu::WarpBackend>;
using BackendCache = support::LruCache<std::uint32_t, BackendPtr>;

// Guards factory_slot. Both are function-local statics, so they exist on first use even if that
// comes during the start-up of another source file.
std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const BackendFactory>& factory_slot() {
    // Begins with an empty factory instead of a null pointer, so init_backends can dereference it
    // before set_backend_factory has been called.
    static std::shared_ptr<const BackendFactory> f = std::make_shared<const BackendFactory>();
    return f;
}

// Thread-end handling. The flags are trivially destructible, so they can still be read
// while (and after) the caches' own destructors run on an ending thread.
thread_local bool opencl_cache_destroyed = false;
thread_local bool webgpu_cache_destroyed = false;

struct OpenClCacheSlot {
    BackendCache cache{kThreadCacheCapacity};
    ~OpenClCacheSlot() {
        cache.clear();  // on this thread, least recently used first
        // Set last: another thread-local destructor that asks for the cache after this point gets
        // null instead of a destroyed object.
        opencl_cache_destroyed = true;
    }
};

void hand_over(BackendCache& slot);

struct WebGpuCacheSlot {
    BackendCache cache{kThreadCacheCapacity};
    ~WebGpuCacheSlot() {
        // Unlike the OpenCL cache, the entries are passed to a separate thread to be destroyed, so
        // the ending thread does not wait for them.
        hand_over(cache);
        webgpu_cache_destroyed = true;
    }
};

// The calling thread's caches, made on first use; none once the thread is ending.
BackendCache* opencl_cache() {
    // The test must come before the thread-local below, which would otherwise be returned after
    // its destruction.
    if (opencl_cache_destroyed) return nullptr;
    thread_local OpenClCacheSlot slot;
    return &slot.cache;
}
BackendCache* webgpu_cache() {
    if (webgpu_cache_destroyed) return nullptr;
    thread_local WebGpuCacheSlot slot;
    return &slot.cache;
}

std::string size_text(const BufferDesc& d) { return fmt::format("({}, {}, {})", d.size[0], d.size[1], d.size[2]); }

// Asked before the set-up messages, so the key's text is not built when nobody logs it.
bool info_enabled() { return support::logger(kTarget).should_log(spdlog::level::info); }

// A constructor call with every failure inside it caught.
BackendResult construct(const auto& constructor, const auto&... args) {
    // An exception from a constructor becomes an ordinary failure, which lets init_backends go on
    // to the other interface. One that is not a std::exception has no text, and failure_text
    // supplies a fixed one.
    try {
        return constructor(args...);
    } catch (const std::exception& e) {
        return support::unexpected(BackendInitError{BackendInitError::Kind::Failure, std::string(e.what())});
    } catch (...) {
        return support::unexpected(BackendInitError{BackendInitError::Kind::Failure, std::nullopt});
    }
}

std::string failure_text(const BackendInitError& e) { return e.text.value_or("Any { .. }"); }

// True when a back end was set up (or found) for `key`.
bool try_opencl(PixelType type, Stabilizer& st, std::int64_t t_us, const FrameBuffers& buffers, std::uint32_t key,
                const BackendFactory& factory) {
    // A hit only records the key; run_cached_opencl fetches the back end by it later. The
    // Stabilizer's own back end is dropped, since it belongs to an earlier configuration.
    if (st.cache_backends && opencl_cache_contains(key)) {
        st.opencl_backend.reset();
        st.current_backend = {BackendKind::OpenCL, key};
        return true;
    }
    // The old back end is released before the new one is built, so the two do not hold device
    // resources at the same time.
    st.opencl_backend.reset();
    if (!factory.opencl) return false;  // no OpenCL layer in this process
    // The frame at t_us is computed just for its kernel parameters, which the constructor needs.
    const KernelParams kp =
        compute_stab_data(type, stab_data_source(st, buffers, false), t_us, buffers.geometry()).kernel_params;
    BackendResult made = construct(factory.opencl, kp, opencl_type_texts(type),
                                   static_cast<std::uint8_t>(st.snapshot.distortion_model), st.snapshot.digital_lens,
                                   buffers, st.canvas.data.size());
    if (made) {
        if (st.cache_backends) {
            // Whatever back end this displaces is returned and destroyed at once.
            cache_opencl_backend(key, std::move(*made));
        } else {
            st.opencl_backend = std::move(*made);
        }
        st.current_backend = {BackendKind::OpenCL, key};
        if (info_enabled()) {
            support::log_info(kTarget, "Initialized OpenCL for {} -> {}, key: {}", size_text(buffers.input),
                              size_text(buffers.output), cache_key_bytes(st, buffers));
        }
        // A newly built OpenCL back end empties this thread's wgpu cache, so the thread does not
        // keep resources of both interfaces.
        clear_webgpu_cache();
        return true;
    }
    const BackendInitError& e = made.error();
    if (e.kind == BackendInitError::Kind::Backend) {
        support::log_error(kTarget, "OpenCL error init_backends: {}", e.text.value_or(""));
    } else {
        support::log_error(kTarget, "Failed to initialize OpenCL {}", failure_text(e));
    }
    // A failure discards this thread's OpenCL back ends for other keys as well, so going back to
    // an earlier configuration builds it anew.
    if (st.cache_backends) clear_opencl_cache();
    return false;
}

// Follows the same course as try_opencl with the roles of the two caches exchanged: success
// empties the OpenCL cache, failure the wgpu one.
bool try_wgpu(PixelType type, Stabilizer& st, std::int64_t t_us, const FrameBuffers& buffers, std::uint32_t key,
              const BackendFactory& factory) {
    if (st.cache_backends && webgpu_cache_contains(key)) {
        st.webgpu_backend.reset();
        st.current_backend = {BackendKind::Wgpu, key};
        return true;
    }
    st.webgpu_backend.reset();
    if (!factory.wgpu) return false;
    const KernelParams kp =
        compute_stab_data(type, stab_data_source(st, buffers, true), t_us, buffers.geometry()).kernel_params;
    BackendResult made = construct(factory.wgpu, kp, wgpu_pixel_desc(type),
                                   static_cast<std::uint8_t>(st.snapshot.distortion_model), st.snapshot.digital_lens,
                                   buffers, st.canvas.data.size());
    if (made) {
        if (st.cache_backends) {
            cache_webgpu_backend(key, std::move(*made));
        } else {
            st.webgpu_backend = std::move(*made);
        }
        st.current_backend = {BackendKind::Wgpu, key};
        if (info_enabled()) {
            support::log_info(kTarget, "Initialized wgpu for {} -> {} | key: {}", size_text(buffers.input),
                              size_text(buffers.output), cache_key_bytes(st, buffers));
        }
        clear_opencl_cache();
        return true;
    }
    const BackendInitError& e = made.error();
    support::log_error(kTarget, "Failed to initialize wgpu {}",
                       e.kind == BackendInitError::Kind::Backend ? e.text.value_or("") : failure_text(e));
    if (st.cache_backends) clear_webgpu_cache();
    return false;
}

support::Expected<std::optional<RenderInfo>, CoreError> run_cached(BackendCache* cache, std::uint32_t key,
                                                                   const FrameBuffers& buffers, const StabData& data,
                                                                   std::span<const std::uint8_t> drawing,
                                                                   const Stabilizer& stabilizer, RenderInfo info,
                                                                   std::string_view name) {
    BackendPtr* backend = cache ? cache->get(key) : nullptr;
    // An ending thread has no cache, and an entry may hold a null pointer; both are reported like
    // a key that was never cached.
    if (!backend || !*backend) {
        return support::unexpected(CoreError{CoreError::NoCachedWgpuInstance{cache_key_bytes(stabilizer, buffers)}});
    }
    const gpu::WarpOutcome outcome = (*backend)->undistort(buffers, data, drawing);
    // A warp that wrote nothing is not an error to the caller: it gets an empty optional, and the
    // reason is logged if there is one. The error result is kept for a missing back end.
    if (!outcome.written) {
        if (!outcome.error.empty()) support::log_error(kTarget, "{} error undistort: {}", name, outcome.error);
        return std::optional<RenderInfo>{};
    }
    info.backend = std::string(name);
    return std::optional<RenderInfo>{std::move(info)};
}

}  // namespace

// The integer types convert with saturation, so a filter overshoot of 260 is stored as 255 in 8
// bits instead of wrapping. The float types keep such values.
OpenClTypeTexts opencl_type_texts(PixelType type) noexcept {
    switch (type) {
    case PixelType::U8x4: return {"uchar4", "convert_uchar4_sat", "float4", "convert_float4"};
    case PixelType::U16x4: return {"ushort4", "convert_ushort4_sat", "float4", "convert_float4"};
    case PixelType::F16x4: return {"half4", "convert_half4", "float4", "convert_half4_to_float4"};
    case PixelType::F32x4: return {"float4", "convert_float4", "float4", "convert_float4"};
    }
    return {};  // unreachable
}

// The shader's sample type has to match the texture format: normalized and float formats are read
// as f32, while Rgba16Uint is an integer format and is read as u32.
WgpuPixelDesc wgpu_pixel_desc(PixelType type) noexcept {
    switch (type) {
    case PixelType::U8x4: return {"f32", WgpuTextureFormat::Rgba8Unorm, true};
    case PixelType::U16x4: return {"u32", WgpuTextureFormat::Rgba16Uint, false};
    case PixelType::F16x4: return {"f32", WgpuTextureFormat::Rgba16Float, false};
    case PixelType::F32x4: return {"f32", WgpuTextureFormat::Rgba32Float, false};
    }
    return {};  // unreachable
}

void set_backend_factory(BackendFactory factory) {
    // Allocated before the lock is taken, so the mutex covers just the exchange of the pointer. A
    // thread that already holds the previous factory finishes with it.
    auto made = std::make_shared<const BackendFactory>(std::move(factory));
    std::lock_guard lock(factory_mutex());
    factory_slot() = std::move(made);
}

std::shared_ptr<const BackendFactory> backend_factory() {
    std::lock_guard lock(factory_mutex());
    return factory_slot();
}

bool switched_off(const char* variable) {
    const char* v = std::getenv(variable);
    if (v == nullptr) return false;
    const std::string_view text(v);
    // Any non-empty value counts, so NO_OPENCL=0 switches OpenCL off just like NO_OPENCL=1. A
    // value that is not valid UTF-8 is ignored.
    return !text.empty() && support::utf8::is_valid(text);
}

void init_backends(PixelType type, Stabilizer& st, std::int64_t t_us, const FrameBuffers& buffers) {
    const std::uint32_t key = cache_key(st, buffers);
    const std::uint32_t recorded = st.current_backend.kind == BackendKind::None ? 0 : st.current_backend.key;
    // The usual path for each frame: an unchanged configuration costs one key computation and
    // keeps its back end, the CPU included.
    if (key == recorded) return;
    // Cleared before the set-up starts, so an exception leaving it does not leave the old back end
    // recorded as current.
    st.current_backend.kind = BackendKind::None;
    // This copy keeps the factory alive through the set-up even if another thread replaces it
    // meanwhile.
    const std::shared_ptr<const BackendFactory> factory = backend_factory();
    const gpu::BufferKind input = gpu::kind(buffers.input.handle);
    // A device chosen by set_device puts its interface first, once.
    const bool wgpu_first = std::exchange(st.preferred_backend, std::nullopt) == std::optional<std::string>("wgpu");
    const auto opencl = [&] {
        return !switched_off("NO_OPENCL") && opencl_input(input) && try_opencl(type, st, t_us, buffers, key, *factory);
    };
    const auto webgpu = [&] {
        return !switched_off("NO_WGPU") && wgpu_input(input) && try_wgpu(type, st, t_us, buffers, key, *factory);
    };
    // Short-circuit evaluation means the second interface is touched only after the first was
    // switched off, could not take the input buffer or failed.
    const bool ready = wgpu_first ? (webgpu() || opencl()) : (opencl() || webgpu());
    // No GPU for this configuration: the CPU warp takes its frames from now on, and the
    // next frames do not rebuild (and log) the failed set-up again.
    if (!ready) st.current_backend = {BackendKind::Cpu, key};
}

bool opencl_cache_contains(std::uint32_t key) {
    const BackendCache* c = opencl_cache();
    return c && c->contains(key);
}
bool webgpu_cache_contains(std::uint32_t key) {
    const BackendCache* c = webgpu_cache();
    return c && c->contains(key);
}
bool opencl_cache_has_entries() {
    const BackendCache* c = opencl_cache();
    return c && !c->empty();
}
bool webgpu_cache_has_entries() {
    const BackendCache* c = webgpu_cache();
    return c && !c->empty();
}

namespace {
BackendPtr put(BackendCache* cache, std::uint32_t key, BackendPtr backend) {
    if (!cache) return backend;  // the thread is ending: the caller drops it
    auto old = cache->put(key, std::move(backend));
    // The cache gives back either the entry replaced under this key or another one pushed out for
    // lack of room; the key tells them apart. Only a replaced back end goes to the caller.
    if (old && old->first == key) return std::move(old->second);
    return nullptr;  // an evicted back end goes with `old`
}
}  // namespace

BackendPtr cache_opencl_backend(std::uint32_t key, BackendPtr backend) {
    return put(opencl_cache(), key, std::move(backend));
}
BackendPtr cache_webgpu_backend(std::uint32_t key, BackendPtr backend) {
    return put(webgpu_cache(), key, std::move(backend));
}

void clear_opencl_cache() {
    // Reaches the calling thread's cache only, and does nothing once that thread is ending.
    if (BackendCache* c = opencl_cache()) c->clear();
}
void clear_webgpu_cache() {
    if (BackendCache* c = webgpu_cache()) c->clear();
}

support::Expected<std::optional<RenderInfo>, CoreError> run_cached_opencl(std::uint32_t key, const FrameBuffers& buffers,
                                                                          const StabData& data,
                                                                          std::span<const std::uint8_t> drawing,
                                                                          const Stabilizer& stabilizer, RenderInfo info) {
    return run_cached(opencl_cache(), key, buffers, data, drawing, stabilizer, std::move(info), "OpenCL");
}

support::Expected<std::optional<RenderInfo>, CoreError> run_cached_webgpu(std::uint32_t key, const FrameBuffers& buffers,
                                                                          const StabData& data,
                                                                          std::span<const std::uint8_t> drawing,
                                                                          const Stabilizer& stabilizer, RenderInfo info) {
    return run_cached(webgpu_cache(), key, buffers, data, drawing, stabilizer, std::move(info), "wgpu");
}

namespace {

void hand_over(BackendCache& slot) {
    // Avoids starting a thread that would have nothing to destroy.
    if (slot.empty()) return;
    auto taken = std::make_unique<BackendCache>(std::move(slot));
    // Gives the slot a fresh cache after the move, so it can still be used, now with room for one
    // back end.
    slot = BackendCache(1);
    try {
        // The thread owns the cache through the captured pointer and is detached, so neither side
        // waits for the other.
        std::thread([cache = std::move(taken)] { cache->clear(); }).detach();
    } catch (const std::system_error& e) {
        // The lambda, and the cache with it, is released here, on this thread.
        support::log_error(kTarget, "failed to spawn thread: {}", e.what());
    }
}

}  // namespace

// Readers hold the list's own lock while they use its entries, as set_device does.
DeviceDescriptions& device_descriptions() {
    static DeviceDescriptions list;
    return list;
}

void set_device(Stabilizer& st, std::int64_t index, const FrameBuffers& buffers) {
    // Everything tied to the old device goes first. With no back end recorded, the next
    // init_backends call does a new set-up.
    st.stab_data.clear();
    st.preferred_backend.reset();
    st.current_backend = {};
    st.opencl_backend.reset();
    st.webgpu_backend.reset();
    const std::uint32_t key = cache_key(st, buffers);
    if (index < 0) {
        clear_webgpu_cache();
        clear_opencl_cache();
        // A negative index means the CPU. Recording the current key with it makes init_backends
        // return early for as long as the configuration stays the same.
        st.current_backend = {BackendKind::Cpu, key};
        return;
    }
    const DeviceDescriptions& list = device_descriptions();
    std::shared_lock lock(list.lock);
    // An index past the list selects nothing, and the next set-up uses the default order. The cast
    // is valid because negative values have already returned.
    if (static_cast<std::uint64_t>(index) >= list.entries.size()) return;
    const std::string& d = list.entries[static_cast<std::size_t>(index)];
    const std::shared_ptr<const BackendFactory> factory = backend_factory();
    if (d.starts_with("[OpenCL]")) {
        // Starts as a failure, so a factory without a device selector is reported too; an empty
        // optional after the call means success.
        std::optional<std::string> failed = std::string("OpenCL is not available");
        if (factory->select_opencl_device) failed = factory->select_opencl_device(static_cast<std::size_t>(index), buffers);
        if (failed) {
            support::log_error(kTarget, "Failed to set OpenCL device {}: {}", d, *failed);
        } else {
            st.preferred_backend = "opencl";
        }
    } else if (d.starts_with("[wgpu]")) {
        // wgpu adapters are numbered from the first wgpu entry: with two OpenCL entries ahead of
        // them, index 3 selects adapter 1. The search needs no bound because the chosen entry
        // itself matches.
        std::size_t first = 0;
        while (!list.entries[first].starts_with("[wgpu]")) ++first;
        const std::size_t w = static_cast<std::size_t>(index) - first;
        if (factory->select_wgpu_adapter && factory->select_wgpu_adapter(w)) {
            st.preferred_backend = "wgpu";
        } else {
            support::log_error(kTarget, "Failed to set wgpu device {}", d);
        }
    }
}

// Releases the calling thread's wgpu back ends without waiting for their destruction; its OpenCL
// cache is left alone.
void drop_cache_on_thread() {
    if (BackendCache* c = webgpu_cache()) hand_over(*c);
}

}  // namespace tarvelon_core::stabilization
