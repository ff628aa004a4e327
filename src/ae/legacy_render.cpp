/*
 * Renders one frame on the CPU for the non-smart path, using the manager that frame_setup left in
 * the frame data. render_legacy finds the handoff, settles the pixel type from the input frame,
 * checks both frames against it and wraps them as buffers without copying their pixels. The type
 * then selects the matching instantiation of the pixel processing. The handoff is only borrowed
 * here: releasing it is left to frame_setdown.
 */
#include "src/ae/legacy_render.h"

#include "src/ae/commands.h"
#include "src/ae/handoff.h"
#include "src/core/manager/process_pixels.h"
#include "support/cast.h"
#include "support/fit_rect.h"
#include "support/fourcc.h"
#include "support/log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <shared_mutex>

namespace tarvelon_adobe {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";

using tarvelon_core::stabilization::BufferDesc;
using tarvelon_core::stabilization::FrameBuffers;
using tarvelon_core::stabilization::PixelType;

constexpr auto fmt4 = support::fourcc<std::endian::little>;  // the first character in the lowest byte

// The editing host's formats by the pixel type they render as; 10 or 12 for the
// depths that are not rendered; none for a format it does not list.
struct PrType {
    std::optional<PixelType> type;
    int unsupported_bits = 0;
};

std::optional<PrType> premiere_type(adobe::PixelFormat f) {
    // Letter case matters in these codes: "bgra" is in this list, "Bgra" in the 16-bit one and
    // "BGra" in the float one.
    static constexpr adobe::PixelFormat kU8[] = {
        0,            fmt4("VUYA"), fmt4("Yv12"), fmt4("Yv17"), fmt4("Yv1F"), fmt4("Yv1f"), fmt4("Yvi2"), fmt4("Yvi7"),
        fmt4("YviF"), fmt4("Yvif"), fmt4("argb"), fmt4("badf"), fmt4("bgra"), fmt4("bgrp"), fmt4("bgrx"), fmt4("dvn1"),
        fmt4("dvn2"), fmt4("dvn5"), fmt4("dvn7"), fmt4("dvp1"), fmt4("dvp2"), fmt4("dvp5"), fmt4("dvp7"), fmt4("prgb"),
        fmt4("raww"), fmt4("uyv7"), fmt4("uyvy"), fmt4("vup7"), fmt4("vux7"), fmt4("vuya"), fmt4("vuyp"), fmt4("vuyx"),
        fmt4("xrgb"), fmt4("yuy2"), fmt4("yuy3"), fmt4("yv12"), fmt4("yv17"), fmt4("yv1F"), fmt4("yv1f"), fmt4("yvi2"),
        fmt4("yvi7"), fmt4("yviF"), fmt4("yvif")};
    static constexpr adobe::PixelFormat kU16[] = {fmt4("Argb"), fmt4("Bgra"), fmt4("Bgrp"), fmt4("Bgrx"),
                                                  fmt4("Prgb"), fmt4("Vuya"), fmt4("Xrgb")};
    static constexpr adobe::PixelFormat kF32[] = {
        fmt4("ARgL"), fmt4("ARgb"), fmt4("BGaL"), fmt4("BGpL"), fmt4("BGra"), fmt4("BGrp"), fmt4("BGrx"),
        fmt4("BGxL"), fmt4("PRgL"), fmt4("PRgb"), fmt4("UYv7"), fmt4("UYvy"), fmt4("VUp7"), fmt4("VUx7"),
        fmt4("VUya"), fmt4("VUyp"), fmt4("VUyx"), fmt4("XRgL"), fmt4("XRgb"), fmt4("vUYa")};
    static constexpr adobe::PixelFormat k10[] = {fmt4("RGB1"), fmt4("v210"), fmt4("v211")};
    static constexpr adobe::PixelFormat k12[] = {0x32515040u, 0x37515040u, 0x50515040u};
    auto has = [f](const auto& list) { return std::find(std::begin(list), std::end(list), f) != std::end(list); };
    if (has(kU8)) return PrType{PixelType::U8x4};
    if (has(kU16)) return PrType{PixelType::U16x4};
    if (has(kF32)) return PrType{PixelType::F32x4};
    if (has(k10)) return PrType{std::nullopt, 10};
    if (has(k12)) return PrType{std::nullopt, 12};
    return std::nullopt;
}

std::optional<PixelType> after_effects_type(adobe::PixelFormat f) {
    switch (f) {
    case adobe::kPixelFormatArgb128:
    case adobe::kPixelFormatGpuBgra128: return PixelType::F32x4;
    case adobe::kPixelFormatArgb64: return PixelType::U16x4;
    case adobe::kPixelFormatArgb32:
    case adobe::kPixelFormatBgra32:
    case adobe::kPixelFormatVuya32:
    case adobe::kPixelFormatNtscDv25:
    case adobe::kPixelFormatPalDv25:
    // The reserved and invalid codes are taken as 8-bit too; only a code that is not listed at all
    // is refused.
    case adobe::kPixelFormatReserved:
    case adobe::kPixelFormatInvalid:
    case adobe::kPixelFormatForceLongInt: return PixelType::U8x4;
    default: return std::nullopt;
    }
}

// The type of the input frame, or an error code.
HostResult<PixelType> pixel_type(adobe::InData* in, const adobe::World& w) {
    // The frame's own flags decide first, deep before float, and save asking a suite.
    if (w.world_flags & adobe::kWorldFlagDeep) return PixelType::U16x4;
    if (w.world_flags & adobe::kWorldFlagFloat) return PixelType::F32x4;
    adobe::PixelFormat f = 0;
    if (in->appl_id == adobe::kApplPremiere) {
        Suite<adobe::PixelFormatSuite1> s(adobe::kPixelFormatSuite, adobe::kPixelFormatSuiteVersion);
        // A host that cannot be asked gives 8-bit, while a host that answers with an unlisted
        // format gives an error.
        if (!s || s->get_pixel_format(const_cast<adobe::World*>(&w), &f) != adobe::kErrNone) return PixelType::U8x4;
        const auto t = premiere_type(f);
        if (!t) return support::unexpected(kErrForeignData);
        if (!t->type) {
            support::log_error(kTarget, "Unknown bit depth: {}", t->unsupported_bits);
            return support::unexpected(kErrForeignData);
        }
        return *t->type;
    }
    Suite<adobe::WorldSuite2> s(adobe::kWorldSuite, adobe::kWorldSuiteVersion);
    if (!s || s->get_pixel_format(&w, &f) != adobe::kErrNone) return PixelType::U8x4;
    const auto t = after_effects_type(f);
    if (!t) return support::unexpected(kErrForeignData);
    return *t;
}

// Rows may be stored upwards, so the row size is compared by its absolute value, widened first so
// that the negation cannot overflow. At 4 bytes a pixel, a 1920-wide frame needs rows of at least
// 7680 bytes in either direction.
bool usable(const adobe::World& w, PixelType t) {
    return w.data && w.rowbytes != 0 && w.width > 0 && w.height > 0 &&
           std::uint64_t(std::abs(std::int64_t(w.rowbytes))) >= std::uint64_t(w.width) * tarvelon_core::stabilization::bytes_per_pixel(t);
}

// Expects a frame that passed usable(): the casts below rely on positive dimensions.
BufferDesc describe(const adobe::World& w) {
    BufferDesc d;
    const std::ptrdiff_t row = w.rowbytes;
    auto* base = static_cast<std::uint8_t*>(w.data);
    // With a negative row size the first row has the highest address, while the buffer has to
    // start at the lowest. For 1080 rows of -7680 bytes the base moves by 1079 * -7680 = -8286720
    // bytes.
    if (row < 0) base += static_cast<std::ptrdiff_t>(w.height - 1) * row;
    const std::size_t stride = static_cast<std::size_t>(std::abs(row));
    d.size = {std::uint64_t(w.width), std::uint64_t(w.height), stride};
    d.handle = tarvelon_core::gpu::CpuBuffer{{base, stride * static_cast<std::size_t>(w.height)}};
    return d;
}

// A failure is logged and goes no further, so render_legacy still reports success for that frame.
template <PixelType T>
void run(const tarvelon_core::StabManager& m, std::int64_t t, FrameBuffers& b) {
    auto r = tarvelon_core::stabilization::process_pixels<T>(m, t, b);
    if (!r) support::log_error(kTarget, "Failed to process pixels: {}", tarvelon_core::debug_text(r.error()));
}

}  // namespace

std::array<std::uint64_t, 4> aspect_fitted_rect(std::uint64_t clip_w, std::uint64_t clip_h, std::uint64_t in_w,
                                                std::uint64_t in_h) {
    const support::FitRect f =
        support::aspect_fit_rect(static_cast<double>(clip_w) / static_cast<double>(clip_h), in_w, in_h);
    return {f.x, f.y, f.width, f.height};
}

Err render_legacy(adobe::InData* in, adobe::World* input, adobe::World* output) {
    void* data = in ? in->frame_data : nullptr;
    if (!data) {
        // Only the plain copy needs the host's callbacks, so they are checked on this path alone.
        if (!input || !output || !in || !in->utils || !in->effect_ref || !in->utils->copy) return kErrForeignData;
        return in->utils->copy(in->effect_ref, input, output, nullptr, nullptr);
    }
    // A copy with its own references: manager and state stay alive to the end of the render even
    // if the handoff is released meanwhile.
    const auto handoff = find_render_handoff(data);
    if (!handoff || !input || !output) return kErrForeignData;
    for (const adobe::World* w : {input, output}) {
        // Tested before pixel_type reads the flags, so a frame with reserved bits set is not
        // interpreted.
        if (w->world_flags & adobe::kWorldFlagsReservedMask) return kErrForeignData;
    }
    const auto type = pixel_type(in, *input);
    if (!type) return type.error();
    // The output is measured with the input's pixel type; its own format is not asked for.
    if (!usable(*input, *type) || !usable(*output, *type)) return kErrForeignData;

    // Frame time in microseconds: a current_time of 50 at a time_scale of 25 is 2 seconds, so t is
    // 2000000.
    const std::int64_t t = support::round_cast<std::int64_t>(static_cast<double>(in->current_time) /
                                                             static_cast<double>(in->time_scale) * 1'000'000.0);
    std::array<std::uint64_t, 2> clip{};
    {
        // Held just long enough to copy the size; the processing below starts after this lock is
        // gone.
        std::shared_lock lock(handoff->manager->settings->lock);
        clip = handoff->manager->settings->value.video_size;
    }
    FrameBuffers b{describe(*input), describe(*output)};
    // Only the input is cropped, to the clip's aspect ratio; no rectangle is set for the output
    // here.
    b.input.rect = aspect_fitted_rect(clip[0], clip[1], b.input.size[0], b.input.size[1]);
    const tarvelon_core::StabManager& m = *handoff->manager;
    switch (*type) {
    case PixelType::U8x4: run<PixelType::U8x4>(m, t, b); break;
    case PixelType::U16x4: run<PixelType::U16x4>(m, t, b); break;
    case PixelType::F16x4: run<PixelType::F16x4>(m, t, b); break;
    case PixelType::F32x4: run<PixelType::F32x4>(m, t, b); break;
    }
    return adobe::kErrNone;
}

}  // namespace tarvelon_adobe
