/*
 * Derives the kernel flags and the back-end cache key from a stabilizer's state and a render's
 * buffers. The key text embeds the buffer hash and the flags of frame 0, and its CRC-32 is the
 * key. The per-frame data source calls the same flag function for each frame it is asked about, so
 * a change to the flag rules affects both the keys and the frames.
 */
#include "src/core/stabilization/render/stabilizer.h"

#include "src/core/gyro_source/gyro_track.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "src/core/stabilization/kernel_params.h"
#include "support/cast.h"
#include "support/crc32.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>

namespace tarvelon_core::stabilization {
namespace {

// A rect counts as a difference even when the sizes match. Without one, a stored 1920x1080 against
// a 1920x1088 buffer gives true through the height.
bool differs_from_stored(const BufferDesc& desc, const std::array<std::uint64_t, 2>& stored) {
    return desc.rect.has_value() || desc.size[0] != stored[0] || desc.size[1] != stored[1];
}

void set_flag(std::int32_t& flags, std::int32_t bit, bool on) {
    flags = on ? (flags | bit) : (flags & ~bit);
}

std::string_view model_name(std::uint8_t id) {
    // An id past the last model yields an empty field in the key text instead of reaching the name
    // lookup.
    if (id > static_cast<std::uint8_t>(distortion_models::DistortionModel::DigitalStretch)) return {};
    return distortion_models::name(static_cast<distortion_models::DistortionModel>(id));
}

}  // namespace

void Stabilizer::reset_backends() noexcept {
    // Kind returns to None and key to 0, so no earlier key still looks set up. The per-thread
    // caches are not touched here.
    current_backend = {};
    opencl_backend.reset();
    webgpu_backend.reset();
}

std::int32_t kernel_flags(const Stabilizer& stabilizer, std::uint64_t frame, const FrameBuffers& buffers) {
    const ParamsSnapshot& s = stabilizer.snapshot;
    auto flags = static_cast<std::int32_t>(stabilizer.base_flags);
    // These two bits are cleared first because the lines below only add them; a stale bit in the
    // base set would otherwise survive.
    flags &= ~(kFlagDigitalLens | kFlagHorizontalShutter);
    if (s.digital_lens != distortion_models::kNoDigitalLens) flags |= kFlagDigitalLens;
    if (static_cast<std::uint8_t>(s.frame_readout_direction) >= 2) flags |= kFlagHorizontalShutter;
    set_flag(flags, kFlagInputRect, differs_from_stored(buffers.input, stabilizer.input_size));
    set_flag(flags, kFlagOutputRect, differs_from_stored(buffers.output, stabilizer.output_size));
    set_flag(flags, kFlagFramebufferInverted, s.framebuffer_inverted);
    const double lrc = s.light_refraction_coefficient;
    // NaN is "not 1.0" but not above 0, so it falls to the keyframe test.
    const bool refraction = (lrc != 1.0 && lrc > 0.0) || s.keyframes.is_keyframed(keyframes::KeyframeType::LightRefractionCoeff);
    set_flag(flags, kFlagLightRefraction, refraction);

    // The per-frame bits are only ever added.
    const gyro_source::TrackReadLock lock(*s.gyro);
    const gyro_source::GyroFileData& file = lock.file();
    if (frame < file.mesh_correction.size()) {
        const std::vector<float>& m = file.mesh_correction[frame].second;
        if (!m.empty()) {
            if (m[0] > 10.0f) flags |= kFlagLensMesh;
            if (m[0] > 0.0f) {
                // The first element doubles as an index: with m[0] = 12 the lens mesh bit is set
                // and m[12] decides the focal plane bit. The size check keeps an index beyond the
                // data from being read.
                const auto k = support::saturating_cast<std::uint64_t>(static_cast<double>(m[0]));
                if (k < m.size() && m[k] > 0.0f) flags |= kFlagFocalPlane;
            }
        }
    }
    if (frame < file.camera_stab_data.size()) flags |= kFlagSensorShifts;
    return flags;
}

std::string cache_key_bytes(const Stabilizer& stabilizer, const FrameBuffers& buffers) {
    const ParamsSnapshot& s = stabilizer.snapshot;
    const auto interpolation = static_cast<std::uint32_t>(stabilizer.interpolation);
    // Frame 0 stands for the whole clip, so per-frame bits that vary later do not change the key,
    // and neither does toggling background fill.
    const std::int32_t flags = kernel_flags(stabilizer, 0, buffers) & ~kFlagFillBackground;
    return fmt::format("{}|{}|{}|{}|{}|({}, {})|({}, {})|{}|ThreadId({})", hash_frame_buffers(buffers),
                       model_name(static_cast<std::uint8_t>(s.distortion_model)), model_name(s.digital_lens),
                       interpolation, flags, stabilizer.input_size[0], stabilizer.input_size[1],
                       stabilizer.output_size[0], stabilizer.output_size[1], name(stabilizer.interpolation),
                       thread_number());
}

std::uint32_t cache_key(const Stabilizer& stabilizer, const FrameBuffers& buffers) {
    return support::crc32(cache_key_bytes(stabilizer, buffers));
}

StabDataSource stab_data_source(const Stabilizer& stabilizer, const FrameBuffers& buffers, bool backend_is_wgpu) {
    return StabDataSource{
        .snapshot = stabilizer.snapshot,
        .interpolation = stabilizer.interpolation,
        .input_size = stabilizer.input_size,
        .output_size = stabilizer.output_size,
        .canvas_scale = stabilizer.canvas.scale,
        .backend_is_wgpu = backend_is_wgpu,
        // A frame before the clip's start wraps past every per-frame list, as in the
        // frame transforms: no per-frame bits.
        .kernel_flags = [&stabilizer, &buffers](std::int64_t frame) {
            return kernel_flags(stabilizer, static_cast<std::uint64_t>(frame), buffers);
        },
    };
}

std::uint64_t thread_number() noexcept {
    static std::atomic<std::uint64_t> next{1};
    // Runs once per thread, at its first call; the first thread to ask gets 1. Relaxed order is
    // enough because only the uniqueness of the number matters.
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

}  // namespace tarvelon_core::stabilization
