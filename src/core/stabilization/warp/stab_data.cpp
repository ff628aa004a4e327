/*
 * Builds one frame's complete warp record and keeps finished records in a time-ordered, bounded
 * cache. compute_stab_data takes the row transforms from frame_transform_rows, then fills in the
 * kernel parameters that depend on the pixel type, the buffers and the overlays. frame_index_at
 * and rect_of supply its frame number and picture rectangles. StabDataCache computes nothing
 * itself: callers look a time up with find and hand a finished record to insert, which also
 * evicts.
 */
#include "src/core/stabilization/warp/stab_data.h"

#include "src/core/keyframes/keyframes.h"
#include "src/core/stabilization/sampling/ewa_filter.h"
#include "support/cast.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace tarvelon_core::stabilization {

namespace {

// The record carries 32-bit fields; sizes and offsets keep their low 32 bits, as the
// programs that read the record do.
std::int32_t low32(std::uint64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

struct PixelRange {
    // For the float types the two fields differ: the nominal maximum is 1, while the limit is the
    // largest finite single, so values above 1 stay within it.
    float max_pixel_value;
    float pixel_value_limit;
};

// Of the pixel types only U8x4 depends on the back end, with 1 on WebGPU and 255 elsewhere; U16x4
// keeps 65535 on both.
PixelRange pixel_range(PixelType type, bool wgpu) noexcept {
    switch (type) {
    case PixelType::U8x4: return wgpu ? PixelRange{1.0f, 1.0f} : PixelRange{255.0f, 255.0f};
    case PixelType::U16x4: return {65535.0f, 65535.0f};
    case PixelType::F16x4:
    case PixelType::F32x4: return {1.0f, 3.4028235e38f};
    }
    return {1.0f, 1.0f};  // unreachable
}

// An empty result marks a kind that has no EWA filter; compute_stab_data then leaves the EWA
// coefficients as frame_transform_rows returned them.
std::optional<BcParams> bc_of(InterpolationKind kind) noexcept {
    switch (kind) {
    case InterpolationKind::Bilinear:
    case InterpolationKind::Bicubic:
    case InterpolationKind::Lanczos4: return std::nullopt;
    case InterpolationKind::RobidouxSharp: return kRobidouxSharpBc;
    case InterpolationKind::Robidoux: return kRobidouxBc;
    case InterpolationKind::Mitchell: return kMitchellBc;
    case InterpolationKind::CatmullRom: return kCatmullRomBc;
    }
    return std::nullopt;
}


}  // namespace

std::array<std::int32_t, 4> rect_of(const BufferGeometry& b) noexcept {
    if (b.rect) return {low32((*b.rect)[0]), low32((*b.rect)[1]), low32((*b.rect)[2]), low32((*b.rect)[3])};
    return {0, 0, low32(b.size[0]), low32(b.size[1])};
}

// Rounding matters because microsecond times fall slightly short of the frame: 33333 at 30 fps
// gives 0.03 × 33.333 = 0.99999, which is frame 1, where truncation would give 0.
std::int64_t frame_index_at(double fps, std::int64_t t_us) noexcept {
    const double t_ms = static_cast<double>(t_us) / 1000.0;
    return support::round_cast<std::int32_t>((fps / 1000.0) * t_ms);
}

StabData compute_stab_data(PixelType type, const StabDataSource& source, std::int64_t t_us,
                           const FrameGeometry& buffers) {
    const ParamsSnapshot& snap = source.snapshot;
    const double t_ms = static_cast<double>(t_us) / 1000.0;
    const std::int64_t frame = frame_index_at(snap.fps, t_us);
    // A frame before the clip's start wraps to an index past every per-frame list, which
    // reads as "no entry" there.
    StabData d = frame_transform_rows(snap, static_cast<std::uint64_t>(frame), t_ms);
    // A reference into d, so every write below lands in the record that is returned.
    KernelParams& kp = d.kernel_params;

    const PixelRange range = pixel_range(type, source.backend_is_wgpu);
    kp.interpolation = static_cast<std::int32_t>(source.interpolation);
    kp.width = low32(source.input_size[0]);
    kp.height = low32(source.input_size[1]);
    kp.output_width = low32(source.output_size[0]);
    kp.output_height = low32(source.output_size[1]);
    kp.background = snap.background_color;
    kp.bytes_per_pixel = static_cast<std::int32_t>(bytes_per_pixel(type));
    kp.pix_element_count = 4;
    kp.canvas_scale = static_cast<float>(source.canvas_scale);
    // Calling an empty std::function throws, hence the test. The callback receives the signed
    // frame number, negative before the clip's start, not the wrapped index used above.
    kp.flags = source.kernel_flags ? source.kernel_flags(frame) : 0;
    kp.stride = low32(buffers.input.size[2]);
    kp.output_stride = low32(buffers.output.size[2]);
    kp.max_pixel_value = range.max_pixel_value;
    kp.pixel_value_limit = range.pixel_value_limit;

    if (const auto bc = bc_of(source.interpolation)) {
        const EwaFilter filter = ewa_filter(*bc);
        kp.ewa_coeffs_p = filter.p;
        kp.ewa_coeffs_q = filter.q;
    }

    // Shrink factor of the safe area; 1 gives zero margins, so without an overlay the rectangle is
    // the whole output.
    float s = 1.0f;
    if (snap.fov_overview || snap.show_safe_area) {
        const double fov = snap.keyframes.keyframe_value(keyframes::KeyframeType::Fov, t_ms).value_or(snap.fov);
        const auto v = static_cast<float>(fov);
        const bool window = snap.adaptive_zoom_window != 0.0;  // NaN counts as a window
        // The overview wins when both overlays are on. With a zoom window and a field of view of 1
        // its factor is 1 / 1 + 1 = 2, the same as the fixed one.
        if (snap.fov_overview) {
            s = window ? 1.0f / v + 1.0f : 2.0f;
        } else {
            // Without a window the factor is relative to the frame's minimal field of view: 1.0
            // over 0.8 gives 1.25.
            s = window ? v : v / static_cast<float>(d.minimal_fov);
        }
    }
    const auto w = static_cast<float>(kp.output_width);
    const auto h = static_cast<float>(kp.output_height);
    // For 1920 × 1080 and s = 2 the margins are 480 and 270, so the rectangle is {480, 270, 1440,
    // 810}. An s below 1 makes them negative and puts the rectangle outside the output.
    const float mx = (w - w / s) * 0.5f;
    const float my = (h - h / s) * 0.5f;
    // Held as two corners (left, top, right, bottom), unlike source_rect and output_rect, which
    // hold x, y, width and height.
    kp.safe_area_rect = {mx, my, w - mx, h - my};

    kp.input_rotation = buffers.input.rotation.value_or(0.0f);
    kp.output_rotation = buffers.output.rotation.value_or(0.0f);
    kp.source_rect = rect_of(buffers.input);
    kp.output_rect = rect_of(buffers.output);
    return d;
}

// Matches the exact microsecond only. The pointer stays valid until its entry is evicted or the
// cache is cleared, since other insertions do not move map nodes.
const StabData* StabDataCache::find(std::int64_t t_us) const noexcept {
    const auto it = entries_.find(t_us);
    return it == entries_.end() ? nullptr : &it->second;
}

// The new entry survives its own eviction loop: its distance is 0, and with a capacity of at least
// 1 some other entry is farther whenever the loop runs. The returned reference is therefore valid.
StabData& StabDataCache::insert(std::int64_t t_us, StabData data) {
    auto [it, fresh] = entries_.insert_or_assign(t_us, std::move(data));
    (void)fresh;
    // Drop from whichever end lies farther from the newest time; the map is ordered, so
    // the farthest entry is always the first or the last.
    while (entries_.size() > capacity_) {
        const auto first = entries_.begin();
        const auto last = std::prev(entries_.end());
        // Subtracting as unsigned gives the true distance even where the signed difference of two
        // far-apart times would overflow.
        const auto distance = [t_us](std::int64_t k) {
            return k < t_us ? static_cast<std::uint64_t>(t_us) - static_cast<std::uint64_t>(k)
                            : static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(t_us);
        };
        // On a tie the earlier time goes: after inserting 50, entries 40 and 60 are equally far
        // and 40 is dropped.
        entries_.erase(distance(first->first) >= distance(last->first) ? first : last);
    }
    return it->second;
}

}  // namespace tarvelon_core::stabilization
