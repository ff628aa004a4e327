/*
 * Answers the host's draw events for the effect's custom controls. draw_effect_panel gets the
 * host's drawing suites, paints the background over the control's frame, then adds the logo or the
 * status lines according to which parameter the control belongs to. The background colour and the
 * decoded logo are made once and kept in function-local statics, while the texts are read afresh
 * at each draw. Those texts come from shared instance data under shared locks and are copied out
 * before any drawing. Suites and drawing objects sit in scope guards, so the early returns on a
 * host error still release them.
 */
#include "src/ui/panel.h"

#include "src/lib/registry.h"
#include "src/parameters/arb_string.h"
#include "src/parameters/parameters.h"
#include "support/utf8.h"

#include <fmt/format.h>
#include <spng.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tarvelon_adobe::ui {

namespace {

constexpr float kChannelScale = 1.0f / 65535.0f;
constexpr adobe::ColorRgba kDefaultBackground{0.14999619f, 0.14999619f, 0.14999619f, 1.0f};
constexpr adobe::ColorRgba kOkColor{0.22f, 0.86f, 0.10f, 1.0f};
constexpr adobe::ColorRgba kGreyColor{0.8f, 0.8f, 0.8f, 1.0f};
constexpr adobe::ColorRgba kCalculatingColor{0.92f, 0.57f, 0.08f, 1.0f};
constexpr adobe::ColorRgba kOtherColor{0.95f, 0.15f, 0.15f, 1.0f};
// Centring uses this number and not the decoded width, so it has to follow the embedded picture if
// that changes.
constexpr float kLogoWidth = 250.0f;

// The text as the host draws it: NUL-terminated UTF-16.
std::vector<std::uint16_t> to_utf16(std::string_view text) {
    std::vector<std::uint16_t> out;
    // One allocation is enough for well-formed UTF-8: one to three bytes become one unit and four
    // bytes become two. The extra place is for the terminator.
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const support::utf8::Decoded d = support::utf8::decode(text, i);
        i += d.length;
        const char32_t c = d.code_point;
        // Code points above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
        // 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(c));
        }
    }
    out.push_back(0);
    return out;
}

// One suite acquired for a scope, and released early when asked.
template <class S>
class HeldSuite {
public:
    // The suite sits behind a pointer so that release() can end it before the scope does. After
    // release() the bool test is false and operator-> must not be used.
    HeldSuite(const char* name, std::int32_t version) : suite_(std::make_unique<Suite<S>>(name, version)) {}
    explicit operator bool() const { return suite_ && *suite_; }
    const S* operator->() const { return suite_->get(); }
    void release() { suite_.reset(); }

private:
    std::unique_ptr<Suite<S>> suite_;
};

// A drawing object released through the supplier when the scope ends.
class DrawObject {
public:
    explicit DrawObject(const adobe::DrawbotSupplierSuite1* supplier) : supplier_(supplier) {}
    ~DrawObject() {
        // The reference is still null when the creating call failed or was never made, and then
        // there is nothing to release. The supplier suite must outlive this object, so callers
        // declare it first.
        if (ref_) supplier_->release_object(ref_);
    }
    // A copy would release the same host object twice.
    DrawObject(const DrawObject&) = delete;
    DrawObject& operator=(const DrawObject&) = delete;
    adobe::DrawbotObjectRef* out() { return &ref_; }
    adobe::DrawbotObjectRef get() const { return ref_; }

private:
    const adobe::DrawbotSupplierSuite1* supplier_;
    adobe::DrawbotObjectRef ref_ = nullptr;
};

// Makes a brush for this one string and drops it on return. The UTF-16 buffer is a local that
// lives until draw_string has returned. The first host error is passed back to the caller.
Err draw_text(const adobe::DrawbotSupplierSuite1* supplier, const adobe::DrawbotSurfaceSuite1* surface,
              adobe::SurfaceRef surface_ref, adobe::SupplierRef supplier_ref, adobe::FontRef font,
              const adobe::ColorRgba& color, std::string_view text, adobe::PointF32 at) {
    DrawObject brush(supplier);
    if (Err e = supplier->new_brush(supplier_ref, &color, brush.out())) return e;
    const std::vector<std::uint16_t> utf16 = to_utf16(text);
    return surface->draw_string(surface_ref, brush.get(), font, utf16.data(), &at, adobe::TextAlignment::Left,
                                adobe::TextTruncation::None, 0.0f);
}

// False also when the call has no index map or the map lacks the parameter; the control then shows
// its background only.
bool is_param(const ParamAccess& params, ParamId id, adobe::ParamIndex index) {
    if (!params.index_map) return false;
    const auto entry = params.index_map->find(id);
    return entry && entry->index == index;
}

}  // namespace

// The first call's result is kept for later calls, the fallback included. Initialisation of a
// local static runs once even when threads meet here.
const adobe::ColorRgba& PANEL_BG_COLOR() {
    static const adobe::ColorRgba color = [] {
        Suite<adobe::AppSuite6> app(adobe::kAppSuite, adobe::kAppSuiteVersion);
        adobe::AppColor c{};
        // The order matters: the suite is tested before its function pointer, and the pointer
        // before the call.
        if (!app || !app->get_bg_color || app->get_bg_color(&c) != adobe::kErrNone) return kDefaultBackground;
        return adobe::ColorRgba{c.red * kChannelScale, c.green * kChannelScale, c.blue * kChannelScale, 1.0f};
    }();
    return color;
}

LogoImage decode_logo(std::span<const std::uint8_t> png) {
    LogoImage image;
    // The deleter frees the decoder context on every return below.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return image;
    // The embedded picture is small; the limits keep a damaged one from asking for much.
    spng_set_image_limits(ctx.get(), 4096, 4096);
    spng_set_chunk_limits(ctx.get(), 1u << 20, 1u << 20);
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
        return image;
    }
    // The size comes from the decoder for the same RGBA8 format that is asked for in the decode,
    // so the buffer fits the picture exactly.
    std::vector<std::uint8_t> bytes(size);
    if (spng_decode_image(ctx.get(), bytes.data(), bytes.size(), SPNG_FMT_RGBA8, 0) != 0) return image;
    // Exchanges the first and third byte of each pixel: 10 20 30 FF becomes 30 20 10 FF. Alpha
    // keeps its place.
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
    // The image is filled only after a complete decode, so empty bytes are the one sign of failure
    // that callers need to test.
    image.bytes = std::move(bytes);
    image.width = static_cast<std::int32_t>(ihdr.width);
    image.height = static_cast<std::int32_t>(ihdr.height);
    // Rows are packed at four bytes a pixel without padding: a width of 250 gives 1000 bytes. The
    // 4096 limit set above keeps the narrowing casts and this product in range.
    image.row_bytes = image.width * 4;
    return image;
}

const LogoImage& LOGO_IMAGE() {
    static const LogoImage image = decode_logo(logo_png());
    return image;
}

// Text that matches none of the three, such as "OK " with a trailing space, gets the red of
// kOtherColor.
adobe::ColorRgba status_color(std::string_view status) {
    if (status == "OK") return kOkColor;
    if (status == "---") return kGreyColor;
    if (status == "Calculating...") return kCalculatingColor;
    return kOtherColor;
}

namespace {

// Looks up several ids under one pair of locks, so the texts belong to the same moment. Each
// result stays empty when its id is absent, and all of them do when the instance cannot be
// reached. The handle is declared before the locks, so they are let go before it is.
template <std::size_t N>
std::array<std::optional<std::string>, N> read_cached_strings(std::uint64_t instance_id,
                                                              const std::array<ParamId, N>& ids) {
    std::array<std::optional<std::string>, N> out;
    const InstanceHandle instance = get_shared_instance(instance_id);
    if (!instance) return out;
    const auto deadline = std::chrono::steady_clock::now() + kCachedStringWait;
    // Constructed unlocked so that the wait can be limited by the deadline. The lock is shared:
    // other readers do not hold this one up, only a writer does.
    std::shared_lock instance_lock(instance->lock, std::defer_lock);
    if (!instance_lock.try_lock_until(deadline)) return out;
    // A registered instance may have no state, and this can be read only once its lock is held.
    if (!instance->value.state) return out;
    std::shared_lock state_lock(instance->value.state->lock);
    const auto& cache = instance->value.state->value.string_cache;
    for (std::size_t i = 0; i < N; ++i) {
        // The string is copied, since the cache may change as soon as the locks are released.
        if (const auto it = cache.find(ids[i]); it != cache.end()) out[i] = it->second;
    }
    return out;
}

}  // namespace

std::optional<std::string> read_cached_string(std::uint64_t instance_id, ParamId id) {
    return std::move(read_cached_strings(instance_id, std::array<ParamId, 1>{id})[0]);
}

// Keeps two outcomes apart: nullopt means the list has no usable Status parameter, while an empty
// string means there is one but neither it nor the cache has text.
std::optional<std::string> read_status_param(const ParamAccess& params, std::uint64_t instance_id) {
    if (!params.index_map || !params.params) return std::nullopt;
    const auto entry = params.index_map->find(ParamId::Status);
    // The map's index is checked against this call's own list before it is used. The test for a
    // negative value comes before the cast to unsigned.
    if (!entry || entry->index < 0 || static_cast<std::uint32_t>(entry->index) >= params.count) return std::nullopt;
    const adobe::ParamDef* def = params.params[entry->index];
    // The type is checked first because u.arb_d is meaningful only for a parameter of this kind.
    if (!def || def->param_type != adobe::ParamType::ArbitraryData) return std::nullopt;
    std::string text = parameters::read_arb_string(def->u.arb_d.value).value_or(std::string());
    if (text.empty()) text = read_cached_string(instance_id, ParamId::Status).value_or(std::string());
    return text;
}

// Returns the first host error it meets. On such a return the event is not marked as handled, and
// what was already painted stays.
Err draw_effect_panel(std::uint64_t instance_id, CommandContext& ctx, adobe::EventExtra& event) {
    if (event.e_type != adobe::EventType::Draw) return adobe::kErrNone;
    // Draw events for other areas of the control are marked as handled with nothing painted.
    if (event.effect_win.area != adobe::kWindowAreaControl) {
        event.evt_out_flags = adobe::kEventOutFlagHandled;
        return adobe::kErrNone;
    }

    HeldSuite<adobe::EffectCustomUiSuite1> custom_ui(adobe::kEffectCustomUiSuite, adobe::kEffectCustomUiSuiteVersion);
    HeldSuite<adobe::DrawbotDrawSuite1> draw(adobe::kDrawbotDrawSuite, adobe::kDrawbotSuiteVersion);
    if (!custom_ui || !draw) return adobe::kErrMissingSuite;
    adobe::DrawRef draw_ref = nullptr;
    if (Err e = custom_ui->get_drawing_reference(event.context, &draw_ref)) return e;
    // This suite is needed only for the drawing reference, so it is given back before the others
    // are acquired.
    custom_ui.release();
    HeldSuite<adobe::DrawbotSupplierSuite1> supplier(adobe::kDrawbotSupplierSuite, adobe::kDrawbotSuiteVersion);
    HeldSuite<adobe::DrawbotSurfaceSuite1> surface(adobe::kDrawbotSurfaceSuite, adobe::kDrawbotSuiteVersion);
    if (!supplier || !surface) return adobe::kErrMissingSuite;
    adobe::SupplierRef supplier_ref = nullptr;
    adobe::SurfaceRef surface_ref = nullptr;
    if (Err e = draw->get_supplier(draw_ref, &supplier_ref)) return e;
    if (Err e = draw->get_surface(draw_ref, &surface_ref)) return e;

    const adobe::Rect& frame = event.effect_win.current_frame;
    const float x = static_cast<float>(frame.left);
    const float y = static_cast<float>(frame.top);
    // The subtraction is done in 64 bits so that extreme coordinates cannot overflow. The height
    // has one added and the width does not: top 10 and bottom 50 give 41.
    const float w = static_cast<float>(static_cast<std::int64_t>(frame.right) - frame.left);
    const float h = static_cast<float>(static_cast<std::int64_t>(frame.bottom) - frame.top + 1);
    const adobe::RectF32 area{x, y, w, h};
    // Painted before anything else, since it would cover the logo or the text.
    if (Err e = surface->paint_rect(surface_ref, &PANEL_BG_COLOR(), &area)) return e;

    const adobe::ParamIndex index = event.effect_win.index;
    if (is_param(ctx.params, ParamId::Logo, index)) {
        const LogoImage& logo = LOGO_IMAGE();
        if (!logo.bytes.empty()) {
            Suite<adobe::DrawbotImageSuite1> image_suite(adobe::kDrawbotImageSuite, adobe::kDrawbotSuiteVersion);
            DrawObject image(supplier.operator->());
            // An image the host cannot make leaves the logo out.
            if (image_suite && supplier->new_image_from_buffer(supplier_ref, logo.width, logo.height, logo.row_bytes,
                                                               adobe::kPixelLayout32BgraStraight, logo.bytes.data(),
                                                               image.out()) == adobe::kErrNone) {
                // Centres the logo in the frame: a width of 400 puts it 75 to the right of x, and
                // a width of 200 starts it 25 to the left.
                const adobe::PointF32 at{(w - kLogoWidth) * 0.5f + x, y};
                // Unlike a failed creation, a failed draw ends the call with its error.
                if (Err e = surface->draw_image(surface_ref, image.get(), &at, 1.0f)) return e;
            }
        }
    }
    if (is_param(ctx.params, ParamId::Status, index)) {
        const auto status = read_status_param(ctx.params, instance_id);
        if (status && !status->empty()) {
            // One bounded wait for the three, so a busy instance stalls the draw once.
            auto cached = read_cached_strings(
                instance_id, std::array<ParamId, 3>{ParamId::LoadedProject, ParamId::LoadedLens, ParamId::LoadedPreset});
            // Project and lens show a placeholder when the cache has no entry. A missing preset
            // becomes empty text instead, which leaves its line out below.
            const std::string project = std::move(cached[0]).value_or("---");
            const std::string lens = std::move(cached[1]).value_or("---");
            const std::string preset = std::move(cached[2]).value_or(std::string());
            float font_size = 0.0f;
            if (Err e = supplier->get_default_font_size(supplier_ref, &font_size)) return e;
            DrawObject font(supplier.operator->());
            if (Err e = supplier->new_default_font(supplier_ref, font_size * 0.9f, font.out())) return e;
            // The last argument is the distance below the frame's top. The lines are 15 apart, so
            // a frame at y = 100 has them at 110, 125, 140 and 155.
            auto text = [&](const adobe::ColorRgba& color, std::string_view s, float dy) {
                return draw_text(supplier.operator->(), surface.operator->(), surface_ref, supplier_ref, font.get(),
                                 color, s, {x, y + dy});
            };
            if (Err e = text(status_color(*status), *status, 10.0f)) return e;
            if (Err e = text(kGreyColor, fmt::format("Project: {}", project), 25.0f)) return e;
            if (Err e = text(kGreyColor, fmt::format("Lens: {}", lens), 40.0f)) return e;
            if (!preset.empty()) {
                if (Err e = text(kGreyColor, fmt::format("Preset: {}", preset), 55.0f)) return e;
            }
        }
    }
    event.evt_out_flags = adobe::kEventOutFlagHandled;
    return adobe::kErrNone;
}

}  // namespace tarvelon_adobe::ui
