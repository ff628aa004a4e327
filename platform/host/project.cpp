// The composition the project interface serves, and the Drawbot recorder.

#include "platform/host/host.h"
#include "platform/host/host_pvt.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::host {

namespace {

Host::Impl& impl() { return Host::active()->impl(); }

// A scale of 0 gives 0 seconds instead of dividing by zero. A value of 5 at scale 2 is 2.5 s.
double seconds(const adobe::A_Time& t) { return t.scale ? double(t.value) / double(t.scale) : 0.0; }

// Works like its namesake for the editing host: it brings `im` into scope and lets an injected
// error win over the argument checks.
#define HOST_CALL(name)                                        \
    auto& im = impl();                                         \
    if (const adobe::Err injected_err = im.injected(name)) return injected_err

// ---- PF interface

adobe::Err get_effect_layer(adobe::EffectRef effect, adobe::LayerH* layer) {
    HOST_CALL("get_effect_layer");
    // Every link from effect to instance to layer must exist, so an effect that is not applied to
    // a layer gives an error.
    if (!layer || !effect || !effect->instance || !effect->instance->layer) return adobe::kErrParameter;
    *layer = effect->instance->layer;
    return adobe::kErrNone;
}
const adobe::PfInterfaceSuite1 kPfInterfaceSuite{get_effect_layer};

// ---- layers

adobe::Err get_layer_source_item(adobe::LayerH layer, adobe::ItemH* item) {
    HOST_CALL("get_layer_source_item");
    if (!layer || !item) return adobe::kErrParameter;
    *item = layer->source;
    // A layer with no source is an error, though the output has by then been set to null.
    return layer->source ? adobe::kErrNone : adobe::kErrParameter;
}
adobe::Err get_layer_parent_comp(adobe::LayerH layer, adobe::CompH* comp) {
    HOST_CALL("get_layer_parent_comp");
    if (!layer || !comp || !layer->parent) return adobe::kErrParameter;
    *comp = layer->parent;
    return adobe::kErrNone;
}
// The time mode is ignored, here and in the duration call: the stored value is returned for either
// one.
adobe::Err get_layer_in_point(adobe::LayerH layer, adobe::LTimeMode, adobe::A_Time* t) {
    HOST_CALL("get_layer_in_point");
    if (!layer || !t) return adobe::kErrParameter;
    *t = layer->in_point;
    return adobe::kErrNone;
}
adobe::Err get_layer_duration(adobe::LayerH layer, adobe::LTimeMode, adobe::A_Time* t) {
    HOST_CALL("get_layer_duration");
    if (!layer || !t) return adobe::kErrParameter;
    *t = layer->duration;
    return adobe::kErrNone;
}
adobe::Err get_comp_num_layers(adobe::CompH comp, std::int32_t* count) {
    HOST_CALL("get_comp_num_layers");
    if (!comp || !count) return adobe::kErrParameter;
    *count = static_cast<std::int32_t>(comp->layers.size());
    return adobe::kErrNone;
}
// Index 0 is the front of the list, where cameras are inserted. The signed index is tested before
// it is converted, so a negative one cannot turn into a huge unsigned number.
adobe::Err get_comp_layer_by_index(adobe::CompH comp, std::int32_t index, adobe::LayerH* layer) {
    HOST_CALL("get_comp_layer_by_index");
    if (!comp || !layer || index < 0 || std::size_t(index) >= comp->layers.size()) return adobe::kErrParameter;
    *layer = comp->layers[std::size_t(index)];
    return adobe::kErrNone;
}
adobe::Err get_layer_flags(adobe::LayerH layer, adobe::LayerFlags* flags) {
    HOST_CALL("get_layer_flags");
    if (!layer || !flags) return adobe::kErrParameter;
    // Locked because set_layer_flag() and the Host's own setters change the flags under the same
    // lock.
    std::lock_guard lock(im.mu);
    *flags = layer->flags;
    return adobe::kErrNone;
}
// `flag` is a mask: a non-zero value sets its bits and zero clears them, leaving the others alone.
// Clearing 4 in flags of 5 leaves 1.
adobe::Err set_layer_flag(adobe::LayerH layer, adobe::LayerFlags flag, std::int32_t value) {
    HOST_CALL("set_layer_flag");
    if (!layer) return adobe::kErrParameter;
    std::lock_guard lock(im.mu);
    layer->flags = value ? (layer->flags | flag) : (layer->flags & ~flag);
    return adobe::kErrNone;
}
const adobe::LayerSuite13 kLayerSuite{get_layer_source_item, get_layer_parent_comp, get_layer_in_point,
                                      get_layer_duration,    get_comp_num_layers,   get_comp_layer_by_index,
                                      get_layer_flags,       set_layer_flag};

// ---- items, comps, footage

adobe::Err get_item_type(adobe::ItemH item, adobe::ItemType* type) {
    HOST_CALL("get_item_type");
    if (!item || !type) return adobe::kErrParameter;
    *type = item->type;
    return adobe::kErrNone;
}
adobe::Err get_item_dimensions(adobe::ItemH item, std::int32_t* w, std::int32_t* h) {
    HOST_CALL("get_item_dimensions");
    if (!item || !w || !h) return adobe::kErrParameter;
    *w = item->width;
    *h = item->height;
    return adobe::kErrNone;
}
adobe::Err get_item_pixel_aspect_ratio(adobe::ItemH item, adobe::Ratio* r) {
    HOST_CALL("get_item_pixel_aspect_ratio");
    if (!item || !r) return adobe::kErrParameter;
    *r = item->pixel_aspect;
    return adobe::kErrNone;
}
const adobe::ItemSuite14 kItemSuite{get_item_type, get_item_dimensions, get_item_pixel_aspect_ratio};

// Works for items created by add_comp(), which links item and composition both ways. An item
// without that link gives an error.
adobe::Err get_comp_from_item(adobe::ItemH item, adobe::CompH* comp) {
    HOST_CALL("get_comp_from_item");
    if (!item || !comp || !item->comp) return adobe::kErrParameter;
    *comp = item->comp;
    return adobe::kErrNone;
}
adobe::Err get_item_from_comp(adobe::CompH comp, adobe::ItemH* item) {
    HOST_CALL("get_item_from_comp");
    if (!comp || !item) return adobe::kErrParameter;
    *item = comp->item;
    return adobe::kErrNone;
}
// Adds a camera with no keyframes. The centre point is ignored. Going in at the front moves every
// existing layer up by one index, so indices fetched before this call no longer match.
adobe::Err create_camera_in_comp(const std::uint16_t* name, adobe::FloatPoint, adobe::CompH comp, adobe::LayerH* camera) {
    HOST_CALL("create_camera_in_comp");
    if (!name || !comp || !camera) return adobe::kErrParameter;
    std::lock_guard lock(im.mu);
    // The object lives in the host's own list while the composition and the caller hold its
    // address, so the list must keep elements in place as it grows.
    adobe::LayerObject& l = im.layers.emplace_back();
    l.camera = true;
    l.name = utf16_to_utf8(name);
    l.parent = comp;
    l.flags = adobe::kLayerFlagVideoActive;
    comp->layers.insert(comp->layers.begin(), &l);  // new layers go on top
    *camera = &l;
    return adobe::kErrNone;
}
const adobe::CompSuite25 kCompSuite{get_comp_from_item, get_item_from_comp, create_camera_in_comp};

adobe::Err get_main_footage_from_item(adobe::ItemH item, adobe::FootageH* footage) {
    HOST_CALL("get_main_footage_from_item");
    if (!item || !footage || !item->footage) return adobe::kErrParameter;
    *footage = item->footage;
    return adobe::kErrNone;
}
// Copies the path's stored bytes into a new handle without changing the encoding. The two unnamed
// numbers are ignored.
adobe::Err get_footage_path(adobe::FootageH footage, std::int32_t, std::int32_t, adobe::Handle* path) {
    HOST_CALL("get_footage_path");
    if (!footage || !path || !footage->item) return adobe::kErrParameter;
    const std::string& p = footage->item->path;
    std::vector<std::uint8_t> bytes(p.begin(), p.end());
    // The handle is one byte longer than the path, so an empty path still gives one zero byte.
    bytes.push_back(0);
    *path = Host::active()->new_handle(bytes, current_label());
    return adobe::kErrNone;
}
const adobe::FootageSuite11 kFootageSuite{get_main_footage_from_item, get_footage_path};

// ---- streams and keyframes

adobe::Err check_plugin(Host::Impl& im, adobe::PluginId plugin) {
    std::lock_guard lock(im.mu);
    if (im.plugin_id && *im.plugin_id != plugin) {
        im.fail(fmt::format("a stream call in {} under plug-in id {}, not the registered {}", current_label(), plugin, *im.plugin_id));
        return adobe::kErrParameter;
    }
    return adobe::kErrNone;
}

adobe::Err get_new_layer_stream(adobe::PluginId plugin, adobe::LayerH layer, adobe::LayerStream which, adobe::StreamRefH* stream) {
    HOST_CALL("get_new_layer_stream");
    if (!layer || !stream) return adobe::kErrParameter;
    if (const adobe::Err e = check_plugin(im, plugin)) return e;
    // Time remapping exists on layers that are not cameras, orientation and zoom on cameras alone.
    // Any other pairing is refused.
    const bool ok = which == adobe::LayerStream::TimeRemap ? !layer->camera
                                                           : layer->camera && (which == adobe::LayerStream::Orientation ||
                                                                               which == adobe::LayerStream::Zoom);
    if (!ok) return adobe::kErrParameter;
    std::lock_guard lock(im.mu);
    auto s = std::make_unique<adobe::StreamObject>();
    s->layer = layer;
    s->which = which;
    s->made_in = current_label();
    *stream = s.get();
    // The address is still there to read as the key: std::move is just a cast, and ownership
    // passes inside emplace.
    im.streams.emplace(s.get(), std::move(s));
    return adobe::kErrNone;
}
// Takes no injected error. Disposing twice finds no entry the second time and is reported as a
// failure.
adobe::Err dispose_stream(adobe::StreamRefH stream) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    if (!im.streams.erase(stream)) {
        im.fail(fmt::format("dispose of an unknown stream in {}", current_label()));
        return adobe::kErrParameter;
    }
    return adobe::kErrNone;
}
// Looks the handle up by address without following it, so a disposed stream is refused rather than
// read. Callers test this before touching any field of the stream.
bool live_stream(Host::Impl& im, adobe::StreamRefH s) {
    std::lock_guard lock(im.mu);
    return im.streams.contains(s);
}
adobe::Err get_stream_type(adobe::StreamRefH stream, adobe::StreamType* type) {
    HOST_CALL("get_stream_type");
    if (!type || !live_stream(im, stream)) return adobe::kErrParameter;
    *type = stream->which == adobe::LayerStream::Orientation ? adobe::StreamType::ThreeD : adobe::StreamType::OneD;
    return adobe::kErrNone;
}
// Gives the stream's value at a composition or layer time alike, since the time mode is ignored.
// The output is cleared first, so a camera stream with no key at or before the time reads as zero.
adobe::Err get_new_stream_value(adobe::PluginId plugin, adobe::StreamRefH stream, adobe::LTimeMode, const adobe::A_Time* time,
                                std::int32_t, adobe::StreamValue2* value) {
    HOST_CALL("get_new_stream_value");
    if (!time || !value || !live_stream(im, stream)) return adobe::kErrParameter;
    if (const adobe::Err e = check_plugin(im, plugin)) return e;
    *value = {};
    value->stream = stream;
    const double t = seconds(*time);
    adobe::LayerObject& l = *stream->layer;
    // Taken here and not at the top because live_stream() and check_plugin() have each locked and
    // released it already.
    std::lock_guard lock(im.mu);
    switch (stream->which) {
    case adobe::LayerStream::TimeRemap:
        // Needs both the flag and a function. Clearing the flag switches remapping off even though
        // the function is still stored.
        if (!(l.flags & adobe::kLayerFlagTimeRemapping) || !l.remap) return adobe::kErrParameter;
        value->val.one_d = l.remap(t);
        break;
    case adobe::LayerStream::Orientation:
        // Holds values without interpolation: the last key in stored order that is not later than
        // t wins. Keys must therefore have been added in time order.
        for (const auto& [at, v] : l.orientation) {
            if (seconds(at) <= t) value->val.three_d = v;
        }
        break;
    case adobe::LayerStream::Zoom:
        // The same stepping: with 100 at 0 s and 200 at 1 s, a query at 0.5 s gives 100 and one at
        // 1 s gives 200.
        for (const auto& [at, v] : l.zoom) {
            if (seconds(at) <= t) value->val.one_d = v;
        }
        break;
    }
    return adobe::kErrNone;
}
// Values are held inside the struct, so there is nothing to free, and a missed call does not
// appear in the leak report.
adobe::Err dispose_stream_value(adobe::StreamValue2* value) { return value ? adobe::kErrNone : adobe::kErrParameter; }
const adobe::StreamSuite11 kStreamSuite{get_new_layer_stream, dispose_stream, get_stream_type, get_new_stream_value,
                                        dispose_stream_value};

// A time remap stream reports 0 keys, as its value comes from a function and not from a list.
adobe::Err get_stream_num_kfs(adobe::StreamRefH stream, std::int32_t* count) {
    HOST_CALL("get_stream_num_kfs");
    if (!count || !live_stream(im, stream)) return adobe::kErrParameter;
    std::lock_guard lock(im.mu);
    const auto& l = *stream->layer;
    *count = static_cast<std::int32_t>(stream->which == adobe::LayerStream::Orientation ? l.orientation.size()
                                       : stream->which == adobe::LayerStream::Zoom      ? l.zoom.size()
                                                                                        : 0);
    return adobe::kErrNone;
}
// Opens a batch. The order is start, add a time, set its value, end; the layer is untouched until
// end_add_keyframes(). Time remap streams are refused because they have no key list to add to.
adobe::Err start_add_keyframes(adobe::StreamRefH stream, adobe::AddKeyframesInfoH* info) {
    HOST_CALL("start_add_keyframes");
    if (!info || !live_stream(im, stream) || stream->which == adobe::LayerStream::TimeRemap) return adobe::kErrParameter;
    std::lock_guard lock(im.mu);
    auto a = std::make_unique<adobe::AddKeyframesObject>();
    a->stream = stream;
    a->made_in = current_label();
    *info = a.get();
    im.adds.emplace(a.get(), std::move(a));
    return adobe::kErrNone;
}
// Reserves a place for a time with no value yet and returns its position in the batch. The first
// index is 0, however many keys the layer already has.
adobe::Err add_keyframes(adobe::AddKeyframesInfoH info, adobe::LTimeMode, const adobe::A_Time* time, std::int32_t* index) {
    HOST_CALL("add_keyframes");
    std::lock_guard lock(im.mu);
    // The batch is looked up by address before it is followed, so a handle that has already been
    // ended is refused.
    if (!time || !index || !im.adds.contains(info)) return adobe::kErrParameter;
    info->pending.emplace_back(*time, std::nullopt);
    *index = static_cast<std::int32_t>(info->pending.size() - 1);
    return adobe::kErrNone;
}
adobe::Err set_add_keyframe(adobe::AddKeyframesInfoH info, std::int32_t index, const adobe::StreamValue2* value) {
    HOST_CALL("set_add_keyframe");
    std::lock_guard lock(im.mu);
    if (!value || !im.adds.contains(info) || index < 0 || std::size_t(index) >= info->pending.size()) return adobe::kErrParameter;
    // Setting the same index again replaces the earlier value.
    info->pending[std::size_t(index)].second = *value;
    return adobe::kErrNone;
}
// Writes the batch to the layer, or drops it when `add` is 0. With three times added and values
// set for indices 0 and 2, two keys arrive. No error can be injected here, so a batch can still be
// closed after other calls were made to fail.
adobe::Err end_add_keyframes(std::int32_t add, adobe::AddKeyframesInfoH info) {
    auto& im = impl();
    std::lock_guard lock(im.mu);
    const auto it = im.adds.find(info);
    if (it == im.adds.end()) return adobe::kErrParameter;
    // The stream may have been disposed since the batch began, so it is looked up before its layer
    // is read. If it is gone, the keys are dropped and the call still succeeds.
    if (add && im.streams.contains(info->stream)) {
        adobe::LayerObject& l = *info->stream->layer;
        for (const auto& [t, v] : info->pending) {
            if (!v) continue;
            // start_add_keyframes() refuses time remapping, so whatever is not orientation here is
            // zoom.
            if (info->stream->which == adobe::LayerStream::Orientation) l.orientation.emplace_back(t, v->val.three_d);
            else l.zoom.emplace_back(t, v->val.one_d);
        }
    }
    // Ends the batch on both paths, after which `info` points to freed memory.
    im.adds.erase(it);
    return adobe::kErrNone;
}
const adobe::KeyframeSuite5 kKeyframeSuite{get_stream_num_kfs, start_add_keyframes, add_keyframes, set_add_keyframe,
                                           end_add_keyframes};

// ---- custom UI and Drawbot

void record(Host::Impl& im, DrawCall c) {
    std::lock_guard lock(im.mu);
    im.draw_calls.push_back(std::move(c));
}

// Returns null for a null, unknown or released reference, which lets the drawing calls check an
// object's kind without following a stale pointer. The result is good until that object is
// released.
adobe::DrawbotObject* draw_object(Host::Impl& im, adobe::DrawbotObjectRef ref) {
    std::lock_guard lock(im.mu);
    const auto it = im.draw_objects.find(ref);
    return it == im.draw_objects.end() ? nullptr : it->second.get();
}

// Stamps the object with the current label, so a missing release can be traced to the call that
// made it. The host owns the object, and the caller gets its address as the reference.
adobe::DrawbotObjectRef make_object(Host::Impl& im, adobe::DrawbotObject o) {
    std::lock_guard lock(im.mu);
    o.made_in = current_label();
    auto p = std::make_unique<adobe::DrawbotObject>(std::move(o));
    adobe::DrawbotObjectRef raw = p.get();
    im.draw_objects.emplace(raw, std::move(p));
    return raw;
}

// The drawing references are addresses of members of `im`, compared but not followed here. Only
// the context that draw_context() hands out is accepted. The successful call is recorded, so a
// recording shows how the drawing was reached.
adobe::Err get_drawing_reference(adobe::ContextRef context, adobe::DrawRef* ref) {
    HOST_CALL("get_drawing_reference");
    if (context != &im.context || !ref) return adobe::kErrParameter;
    *ref = &im.draw;
    { DrawCall c; c.call = "get_drawing_reference"; record(im, std::move(c)); }
    return adobe::kErrNone;
}
const adobe::EffectCustomUiSuite1 kCustomUiSuite{get_drawing_reference};

adobe::Err get_supplier(adobe::DrawRef ref, adobe::SupplierRef* s) {
    HOST_CALL("get_supplier");
    if (ref != &im.draw || !s) return adobe::kErrParameter;
    *s = &im.supplier;
    { DrawCall c; c.call = "get_supplier"; record(im, std::move(c)); }
    return adobe::kErrNone;
}
adobe::Err get_surface(adobe::DrawRef ref, adobe::SurfaceRef* s) {
    HOST_CALL("get_surface");
    if (ref != &im.draw || !s) return adobe::kErrParameter;
    *s = &im.surface;
    { DrawCall c; c.call = "get_surface"; record(im, std::move(c)); }
    return adobe::kErrNone;
}
const adobe::DrawbotDrawSuite1 kDrawSuite{get_supplier, get_surface};

// Creates the brush first and records the call after it, so refused calls leave no trace in the
// recording.
adobe::Err new_brush(adobe::SupplierRef s, const adobe::ColorRgba* color, adobe::BrushRef* brush) {
    HOST_CALL("new_brush");
    if (s != &im.supplier || !color || !brush) return adobe::kErrParameter;
    *brush = [&] { adobe::DrawbotObject o; o.kind = "brush"; o.color = *color; return make_object(im, std::move(o)); }();
    { DrawCall c; c.call = "new_brush"; c.color = *color; record(im, std::move(c)); }
    return adobe::kErrNone;
}
// A fixed size, returned and recorded alike, so recordings do not depend on the machine's fonts.
adobe::Err get_default_font_size(adobe::SupplierRef s, float* size) {
    HOST_CALL("get_default_font_size");
    if (s != &im.supplier || !size) return adobe::kErrParameter;
    *size = 12.0f;
    { DrawCall c; c.call = "get_default_font_size"; c.value = 12.0f; record(im, std::move(c)); }
    return adobe::kErrNone;
}
adobe::Err new_default_font(adobe::SupplierRef s, float size, adobe::FontRef* font) {
    HOST_CALL("new_default_font");
    if (s != &im.supplier || !font) return adobe::kErrParameter;
    *font = [&] { adobe::DrawbotObject o; o.kind = "font"; o.size = size; return make_object(im, std::move(o)); }();
    { DrawCall c; c.call = "new_default_font"; c.value = size; record(im, std::move(c)); }
    return adobe::kErrNone;
}
adobe::Err new_image_from_buffer(adobe::SupplierRef s, std::int32_t w, std::int32_t h, std::int32_t rb, std::int32_t layout,
                                 const void* data, adobe::ImageRef* image) {
    HOST_CALL("new_image_from_buffer");
    // Rows must hold at least 4 bytes per pixel: a width of 10 needs 40 or more. As the width is
    // positive, this also rules out a negative row size.
    if (s != &im.supplier || !data || !image || w <= 0 || h <= 0 || rb < w * 4) return adobe::kErrParameter;
    *image = [&] { adobe::DrawbotObject o; o.kind = "image"; o.width = w; o.height = h; return make_object(im, std::move(o)); }();
    { DrawCall c; c.call = "new_image_from_buffer"; c.width = w; c.height = h; c.row_bytes = rb; c.layout = layout;
      // Copies every row in full, padding included, so the buffer must hold rb times h bytes: 48
      // by 5 is 240. The recording stays intact when the caller frees its pixels.
      c.pixels.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + std::size_t(rb) * std::size_t(h));
      record(im, std::move(c)); }
    return adobe::kErrNone;
}
// Removes the object first and records the release after the lock is dropped. An unknown reference
// is reported and not recorded.
adobe::Err release_object(adobe::DrawbotObjectRef object) {
    auto& im = impl();
    std::string kind;
    {
        std::lock_guard lock(im.mu);
        const auto it = im.draw_objects.find(object);
        if (it == im.draw_objects.end()) {
            im.fail(fmt::format("release of an unknown drawing object in {}", current_label()));
            return adobe::kErrParameter;
        }
        // Copied out because the erase below destroys the object that holds it.
        kind = it->second->kind;
        im.draw_objects.erase(it);
    }
    { DrawCall c; c.call = "release_object"; c.text = kind; record(im, std::move(c)); }
    return adobe::kErrNone;
}
const adobe::DrawbotSupplierSuite1 kSupplierSuite{new_brush, get_default_font_size, new_default_font, new_image_from_buffer,
                                                  release_object};

adobe::Err paint_rect(adobe::SurfaceRef s, const adobe::ColorRgba* color, const adobe::RectF32* rect) {
    HOST_CALL("paint_rect");
    if (s != &im.surface || !color || !rect) return adobe::kErrParameter;
    { DrawCall c; c.call = "paint_rect"; c.color = *color; c.rect = *rect; record(im, std::move(c)); }
    return adobe::kErrNone;
}
// Stores the brush's colour and the font's size in the record itself, so the recording can still
// be read once both are released. The last argument is ignored.
adobe::Err draw_string(adobe::SurfaceRef s, adobe::BrushRef brush, adobe::FontRef font, const std::uint16_t* text,
                       const adobe::PointF32* origin, adobe::TextAlignment alignment, adobe::TextTruncation truncation, float) {
    HOST_CALL("draw_string");
    // Looked up before any argument is checked; an invalid reference just comes back as null and
    // fails the test below.
    const adobe::DrawbotObject* b = draw_object(im, brush);
    const adobe::DrawbotObject* f = draw_object(im, font);
    if (s != &im.surface || !b || !f || b->kind != "brush" || f->kind != "font" || !text || !origin) return adobe::kErrParameter;
    DrawCall c;
    c.call = "draw_string";
    c.color = b->color;
    c.point = *origin;
    c.text = utf16_to_utf8(text);
    c.value = f->size;
    // Packs two settings into one number: alignment 2 with truncation 1 gives 33. Dividing by 16
    // recovers them while truncation stays below 16.
    c.layout = static_cast<std::int32_t>(alignment) * 16 + static_cast<std::int32_t>(truncation);
    record(im, std::move(c));
    return adobe::kErrNone;
}
// Records the image's size, place and opacity but not its pixels, which are in the record made by
// new_image_from_buffer().
adobe::Err draw_image(adobe::SurfaceRef s, adobe::ImageRef image, const adobe::PointF32* origin, float alpha) {
    HOST_CALL("draw_image");
    const adobe::DrawbotObject* i = draw_object(im, image);
    if (s != &im.surface || !i || i->kind != "image" || !origin) return adobe::kErrParameter;
    { DrawCall c; c.call = "draw_image"; c.point = *origin; c.value = alpha; c.width = i->width; c.height = i->height; record(im, std::move(c)); }
    return adobe::kErrNone;
}
const adobe::DrawbotSurfaceSuite1 kSurfaceSuite{paint_rect, draw_string, draw_image};

adobe::Err image_reserved() { return adobe::kErrNone; }
const adobe::DrawbotImageSuite1 kImageSuite{image_reserved};

}  // namespace

// Reads up to a zero unit, so the text must be terminated and must not be null.
std::string utf16_to_utf8(const std::uint16_t* text) {
    std::string out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        char32_t c = text[i];
        // Reading one unit ahead stays in bounds, since the current unit is not the terminator. At
        // the end of the text the next unit is 0, which is no low surrogate.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half carries 10 bits. D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200,
            // which is 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the second half of the pair, which would otherwise be appended again as a lone
            // surrogate.
            ++i;
        }
        support::utf8::append(out, c);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

// Registers the tables in the same map as the editing host's suites, under name and version. A
// repeated pair would replace the earlier entry.
void install_project_suites(Host::Impl& im) {
    auto add = [&](const char* name, std::int32_t version, const void* suite) { im.suites[{name, version}] = suite; };
    add(adobe::kPfInterfaceSuite, adobe::kPfInterfaceSuiteVersion, &kPfInterfaceSuite);
    add(adobe::kLayerSuite, adobe::kLayerSuiteVersion, &kLayerSuite);
    add(adobe::kItemSuite, adobe::kItemSuiteVersion, &kItemSuite);
    add(adobe::kCompSuite, adobe::kCompSuiteVersion, &kCompSuite);
    add(adobe::kFootageSuite, adobe::kFootageSuiteVersion, &kFootageSuite);
    add(adobe::kStreamSuite, adobe::kStreamSuiteVersion, &kStreamSuite);
    add(adobe::kKeyframeSuite, adobe::kKeyframeSuiteVersion, &kKeyframeSuite);
    add(adobe::kEffectCustomUiSuite, adobe::kEffectCustomUiSuiteVersion, &kCustomUiSuite);
    // The four Drawbot suites share one version constant, so changing it moves them all together.
    add(adobe::kDrawbotDrawSuite, adobe::kDrawbotSuiteVersion, &kDrawSuite);
    add(adobe::kDrawbotSupplierSuite, adobe::kDrawbotSuiteVersion, &kSupplierSuite);
    add(adobe::kDrawbotSurfaceSuite, adobe::kDrawbotSuiteVersion, &kSurfaceSuite);
    add(adobe::kDrawbotImageSuite, adobe::kDrawbotSuiteVersion, &kImageSuite);
}

// Reports what is still in the three ownership maps, each with the label under which it was made.
// It frees nothing, and should run after the module has had its chance to clean up.
void report_project_leaks(Host::Impl& im) {
    for (const auto& [s, owned] : im.streams) im.fail(fmt::format("stream made in {} was never disposed", s->made_in));
    for (const auto& [a, owned] : im.adds) im.fail(fmt::format("keyframe addition started in {} was never ended", a->made_in));
    for (const auto& [o, owned] : im.draw_objects) {
        im.fail(fmt::format("drawing object ({}) made in {} was never released", o->kind, o->made_in));
    }
}

// ---- the Host's model calls

adobe::ItemH Host::add_footage(std::string path, std::int32_t width, std::int32_t height, adobe::Ratio pixel_aspect) {
    std::lock_guard lock(impl_->mu);
    adobe::ItemObject& item = impl_->items.emplace_back();
    item.type = adobe::ItemType::Footage;
    item.width = width;
    item.height = height;
    item.pixel_aspect = pixel_aspect;
    item.path = std::move(path);
    item.footage = &impl_->footage.emplace_back();
    item.footage->item = &item;
    return &item;
}
// Sets no footage and no path, so a solid has a size but no main footage to ask for.
adobe::ItemH Host::add_solid(std::int32_t width, std::int32_t height) {
    std::lock_guard lock(impl_->mu);
    adobe::ItemObject& item = impl_->items.emplace_back();
    item.type = adobe::ItemType::Solid;
    item.width = width;
    item.height = height;
    return &item;
}
// Creates the composition together with the item that stands for it and returns the composition;
// comp_item() gives the other half. Size and type are kept on the item.
adobe::CompH Host::add_comp(std::int32_t width, std::int32_t height) {
    std::lock_guard lock(impl_->mu);
    adobe::ItemObject& item = impl_->items.emplace_back();
    item.type = adobe::ItemType::Comp;
    item.width = width;
    item.height = height;
    adobe::CompObject& comp = impl_->comps.emplace_back();
    comp.item = &item;
    item.comp = &comp;
    return &comp;
}
adobe::ItemH Host::comp_item(adobe::CompH comp) const { return comp->item; }

// Appends at the back, unlike a new camera, so layers added here are indexed in the order of the
// calls. The source may be shared between layers, as just its address is kept.
adobe::LayerH Host::add_layer(adobe::CompH comp, adobe::ItemH source, adobe::A_Time in_point, adobe::A_Time duration,
                              adobe::LayerFlags flags) {
    std::lock_guard lock(impl_->mu);
    adobe::LayerObject& l = impl_->layers.emplace_back();
    l.source = source;
    l.parent = comp;
    l.in_point = in_point;
    l.duration = duration;
    l.flags = flags;
    comp->layers.push_back(&l);
    return &l;
}
// Sets the function and the flag together, because get_new_stream_value() refuses to remap without
// both.
void Host::set_time_remap(adobe::LayerH layer, std::function<double(double)> remap) {
    std::lock_guard lock(impl_->mu);
    layer->remap = std::move(remap);
    layer->flags |= adobe::kLayerFlagTimeRemapping;
}
// Replaces all flags, where set_layer_flag() changes just the bits it is given. Leaving out the
// time remapping bit turns remapping off.
void Host::set_layer_flags(adobe::LayerH layer, adobe::LayerFlags flags) {
    std::lock_guard lock(impl_->mu);
    layer->flags = flags;
}
// Returns copies, so the caller can inspect them without the lock and later edits do not show. The
// order is that of the layers, so the newest camera comes first.
std::vector<Host::Camera> Host::cameras(adobe::CompH comp) const {
    std::lock_guard lock(impl_->mu);
    std::vector<Camera> out;
    for (const adobe::LayerObject* l : comp->layers) {
        if (l->camera) out.push_back({l->name, l->flags, l->orientation, l->zoom});
    }
    return out;
}

void Host::set_background_color(adobe::AppColor color) {
    std::lock_guard lock(impl_->mu);
    impl_->background = color;
}
// A copy taken under the lock; calls recorded later do not appear in it.
std::vector<DrawCall> Host::draw_calls() const {
    std::lock_guard lock(impl_->mu);
    return impl_->draw_calls;
}
// Empties the recording alone. Brushes, fonts and images stay alive and still have to be released.
void Host::clear_draw_calls() {
    std::lock_guard lock(impl_->mu);
    impl_->draw_calls.clear();
}
adobe::ContextRef Host::draw_context() { return &impl_->context; }

// ---- memory worlds

HostWorld& Host::make_world_of_format(std::int32_t width, std::int32_t height, adobe::PixelFormat format,
                                      std::int32_t bytes_per_pixel) {
    std::lock_guard lock(impl_->mu);
    HostWorld& w = impl_->worlds.emplace_back();
    w.format = format;
    w.pr_format = format;
    w.bytes_per_pixel = bytes_per_pixel;
    // A negative side counts as 0 for the storage, while the world keeps the width and height it
    // was given.
    const std::size_t row = std::size_t(std::max(width, 0)) * std::size_t(bytes_per_pixel);
    // At least one byte, so that an empty world still has a data pointer that is not null.
    w.storage.resize(std::max<std::size_t>(row * std::size_t(std::max(height, 0)), 1));
    // Points into the storage, which must not be resized from here on, or the pointer would
    // dangle.
    w.world.data = w.storage.data();
    w.world.rowbytes = static_cast<std::int32_t>(row);
    w.world.width = width;
    w.world.height = height;
    w.world.extent_hint = {0, 0, width, height};
    w.world.pix_aspect_ratio = {1, 1};
    // Refers back to the record itself, so the list of worlds must not move its elements.
    w.world.host_ref = &w;
    return w;
}

// Picks format, pixel size and flag from the depth. A row of 4 pixels takes 16 bytes at 8 bits, 32
// at 16 bits and 64 in float.
HostWorld& Host::make_world(std::int32_t width, std::int32_t height, Depth depth, bool negative_rowbytes) {
    const adobe::PixelFormat format = depth == Depth::Bits8    ? adobe::kPixelFormatArgb32
                                      : depth == Depth::Bits16 ? adobe::kPixelFormatArgb64
                                                               : adobe::kPixelFormatArgb128;
    const std::int32_t bpp = depth == Depth::Bits8 ? 4 : depth == Depth::Bits16 ? 8 : 16;
    HostWorld& w = make_world_of_format(width, height, format, bpp);
    w.world.world_flags = depth == Depth::Bits16 ? adobe::kWorldFlagDeep : depth == Depth::Float32 ? adobe::kWorldFlagFloat : 0;
    // An empty world keeps its normal layout, since it has no last row to start from. At 2 by 3
    // pixels in 8 bits, rows take 8 bytes, the data starts at offset 16 and the third row lies at
    // offset 0.
    if (negative_rowbytes && height > 0) {
        // Rows run upwards: the first row is the last in memory.
        w.world.data = w.storage.data() + std::size_t(height - 1) * std::size_t(w.world.rowbytes);
        // Negated last, because the start offset above is worked out from the positive row size.
        w.world.rowbytes = -w.world.rowbytes;
    }
    return w;
}

}  // namespace platform::host
