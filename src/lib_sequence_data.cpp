#include "src/lib_sequence_data.h"

#include "src/lib_registry.h"
#include "support/byte_cursor.h"
#include "support/fixed_width.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tarvelon_adobe {

namespace {

using support::ByteCursor;
using support::FixedWidthWriter;

// A corrupt count must not reserve much before its entries are read.
constexpr std::size_t kReserveCap = 4096;

// A cache holds one entry per ParamId whatever the count says.
std::size_t distinct(std::uint64_t count) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, tarvelon_plugin_base::kParamIdCount));
}

std::size_t body_size(const InstanceState& s, bool has_base) {
    std::size_t n = 8 + 1 + 8 + s.media_path.size() + 8 + s.instance_id.size() + 16 + 8 + 8;
    n += 8 + 12 * s.float_cache.size();
    n += 8 + 5 * s.bool_cache.size();
    n += 8;
    for (const auto& [id, text] : s.string_cache) n += 12 + text.size();
    n += 8 + 8 * s.popup_cache.size();
    n += 8 + 4 * s.keyframed_params.size();
    n += 8 + 8 * s.speed_list.size();
    n += 8 + 1;
    if (has_base) n += 72;
    return n;
}

void write_base(FixedWidthWriter& w, const tarvelon_plugin_base::BaseInstance& b) {
    w.boolean(b.first_load);
    w.u64(b.video_width);
    w.u64(b.video_height);
    w.u64(b.output_width);
    w.u64(b.output_height);
    w.u64(b.timeline_width);
    w.u64(b.timeline_height);
    w.u64(b.frame_count);
    w.f64(b.fps);
    w.boolean(b.has_motion_data);
    w.boolean(b.own_id);
    w.boolean(b.cache_keyframes_every_frame);
    w.boolean(b.flip_overlay_y);
    w.boolean(b.scale_video_by_stretch);
    w.boolean(b.read_video_rotation);
    w.boolean(b.reserved_flag);
}

void write_id(FixedWidthWriter& w, ParamId id) { w.u32(static_cast<std::uint32_t>(id)); }

// Every read answers none on malformed bytes; the same checks as the support readers,
// inline, since a block is a few hundred of them.
struct Decoder {
    ByteCursor c;

    std::optional<std::uint64_t> u64() {
        auto v = c.u64_le();
        return v ? std::optional(*v) : std::nullopt;
    }
    std::optional<double> f64() {
        auto v = c.f64_le();
        return v ? std::optional(*v) : std::nullopt;
    }
    std::optional<bool> boolean() {
        auto v = c.u8();
        if (!v || *v > 1) return std::nullopt;
        return *v == 1;
    }
    std::optional<std::string> text() {
        auto n = c.u64_le();
        if (!n || *n > c.remaining()) return std::nullopt;
        auto t = c.text(static_cast<std::size_t>(*n));
        if (!t || !support::utf8::is_valid(*t)) return std::nullopt;
        return std::optional<std::string>(std::in_place, *t);
    }
    std::optional<ParamId> id() {
        auto v = c.u32_le();
        if (!v || *v >= tarvelon_plugin_base::kParamIdCount) return std::nullopt;
        return static_cast<ParamId>(*v);
    }
    // A count whose entries, `min_bytes` each, fit in what is left.
    std::optional<std::uint64_t> count(std::size_t min_bytes) {
        auto v = c.u64_le();
        if (!v || *v > c.remaining() / min_bytes) return std::nullopt;
        return *v;
    }
};

// Every field of a well-formed block replaces its starting value, so decoding starts
// from empty fields rather than drawing a fresh key that would be overwritten.
std::optional<InstanceState> decode_state(Decoder& d) {
    InstanceState s;
    auto version = d.c.u8();  // any value; nothing interprets it
    if (!version) return std::nullopt;
    s.state_version = *version;
    auto media = d.text();
    auto key = media ? d.text() : std::nullopt;
    if (!key) return std::nullopt;
    s.media_path = std::move(*media);
    s.instance_id = std::move(*key);
    auto w = d.u64();
    auto h = w ? d.u64() : std::nullopt;
    auto fps = h ? d.f64() : std::nullopt;
    auto rate = fps ? d.u64() : std::nullopt;
    if (!rate) return std::nullopt;
    s.timeline_frame_size = {*w, *h};
    s.fps = *fps;
    s.stream_frame_rate = *rate;

    auto n = d.count(12);
    if (!n) return std::nullopt;
    s.float_cache.reserve(distinct(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto id = d.id();
        auto v = id ? d.f64() : std::nullopt;
        if (!v) return std::nullopt;
        s.float_cache[*id] = *v;  // a repeated key keeps its later value
    }
    n = d.count(5);
    if (!n) return std::nullopt;
    s.bool_cache.reserve(distinct(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto id = d.id();
        auto v = id ? d.boolean() : std::nullopt;
        if (!v) return std::nullopt;
        s.bool_cache[*id] = *v;
    }
    n = d.count(12);
    if (!n) return std::nullopt;
    s.string_cache.reserve(distinct(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto id = d.id();
        auto v = id ? d.text() : std::nullopt;
        if (!v) return std::nullopt;
        s.string_cache[*id] = std::move(*v);
    }
    n = d.count(8);
    if (!n) return std::nullopt;
    s.popup_cache.reserve(distinct(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto id = d.id();
        if (!id) return std::nullopt;
        auto v = d.c.i32_le();
        if (!v) return std::nullopt;
        s.popup_cache[*id] = *v;
    }
    n = d.count(4);
    if (!n) return std::nullopt;
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto id = d.id();
        if (!id) return std::nullopt;
        s.keyframed_params.insert(*id);
    }
    n = d.count(8);
    if (!n) return std::nullopt;
    s.speed_list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, kReserveCap)));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto v = d.f64();
        if (!v) return std::nullopt;
        s.speed_list.push_back(*v);
    }
    auto hash = d.u64();
    if (!hash) return std::nullopt;
    s.time_remap_hash = *hash;
    return s;
}

// The sixteen persisted fields over a fresh record (empty caches).
std::optional<tarvelon_plugin_base::BaseInstance> decode_base(Decoder& d) {
    tarvelon_plugin_base::BaseInstance b;
    auto bit = [&](bool& out) {
        auto v = d.boolean();
        if (v) out = *v;
        return v.has_value();
    };
    auto word = [&](std::uint64_t& out) {
        auto v = d.u64();
        if (v) out = *v;
        return v.has_value();
    };
    if (!bit(b.first_load) || !word(b.video_width) || !word(b.video_height) || !word(b.output_width) ||
        !word(b.output_height) || !word(b.timeline_width) || !word(b.timeline_height) || !word(b.frame_count)) {
        return std::nullopt;
    }
    auto fps = d.f64();
    if (!fps) return std::nullopt;
    b.fps = *fps;
    if (!bit(b.has_motion_data) || !bit(b.own_id) || !bit(b.cache_keyframes_every_frame) || !bit(b.flip_overlay_y) ||
        !bit(b.scale_video_by_stretch) || !bit(b.read_video_rotation) || !bit(b.reserved_flag)) {
        return std::nullopt;
    }
    return b;
}

// Decodes and registers the block's instance; none when the bytes are malformed.
std::optional<std::uint64_t> decode_and_register(std::span<const std::uint8_t> body) {
    Decoder d{ByteCursor(body)};
    auto id = d.u64();
    if (!id) return std::nullopt;
    if (get_shared_instance(*id)) return id;
    auto state = decode_state(d);
    if (!state) return std::nullopt;
    auto present = d.boolean();
    if (!present) return std::nullopt;
    std::optional<tarvelon_plugin_base::BaseInstance> base;
    if (*present) {
        base = decode_base(d);
        if (!base) return std::nullopt;
    }
    // Bytes after the block are ignored.
    auto locked_state = std::make_shared<LockedState>();
    locked_state->value = std::move(*state);
    auto instance = std::make_shared<LockedInstance>();
    instance->value.state = std::move(locked_state);
    instance->value.tarvelon = std::move(base);
    InstanceHandle replaced;
    {
        InstanceMap& registry = instance_map();
        std::unique_lock lock(registry.lock);
        replaced = register_instance(registry, *id, std::move(instance));
    }
    return id;
}

}  // namespace

support::Expected<std::pair<std::uint16_t, std::vector<std::uint8_t>>, std::string> flatten_instance(std::uint64_t id) {
    InstanceHandle instance = get_shared_instance(id);
    if (!instance) return support::unexpected(std::string("Instance not found in static map"));
    std::shared_lock instance_lock(instance->lock);
    const SharedInstance& si = instance->value;
    std::shared_lock state_lock(si.state->lock);
    const InstanceState& s = si.state->value;
    std::vector<std::uint8_t> body;
    body.reserve(body_size(s, si.tarvelon.has_value()));
    FixedWidthWriter w(body);
    w.u64(id);
    w.u8(s.state_version);
    w.text(s.media_path);
    w.text(s.instance_id);
    w.u64(s.timeline_frame_size.first);
    w.u64(s.timeline_frame_size.second);
    w.f64(s.fps);
    w.u64(s.stream_frame_rate);
    w.u64(s.float_cache.size());
    for (const auto& [k, v] : s.float_cache) {
        write_id(w, k);
        w.f64(v);
    }
    w.u64(s.bool_cache.size());
    for (const auto& [k, v] : s.bool_cache) {
        write_id(w, k);
        w.boolean(v);
    }
    w.u64(s.string_cache.size());
    for (const auto& [k, v] : s.string_cache) {
        write_id(w, k);
        w.text(v);
    }
    w.u64(s.popup_cache.size());
    for (const auto& [k, v] : s.popup_cache) {
        write_id(w, k);
        w.i32(v);
    }
    w.u64(s.keyframed_params.size());
    for (const ParamId k : s.keyframed_params) write_id(w, k);
    w.u64(s.speed_list.size());
    for (const double v : s.speed_list) w.f64(v);
    w.u64(s.time_remap_hash);
    w.boolean(si.tarvelon.has_value());
    if (si.tarvelon) write_base(w, *si.tarvelon);
    return std::pair{kSequenceDataVersion, std::move(body)};
}

std::uint64_t unflatten_instance(std::span<const std::uint8_t> body) {
    const std::optional<std::uint64_t> decoded = decode_and_register(body);
    if (!decoded) return new_shared_instance();
    const std::uint64_t id = *decoded;
    InstanceHandle instance = get_shared_instance(id);
    // Registered a moment ago; only a concurrent global release can take it away.
    if (!instance) return new_shared_instance();
    std::unique_lock instance_lock(instance->lock);
    SharedInstance& si = instance->value;
    if (!si.tarvelon) {
        std::string key;
        {
            std::unique_lock state_lock(si.state->lock);
            key = si.state->value.instance_id;
            si.tarvelon = tarvelon_plugin_base::new_base_instance(key);
            si.state->value.instance_id = key;
        }
        support::log_info("tarvelon_adobe", "_self.tarvelon is none: {} | instance_id: {}", true, key);
    }
    return id;
}

}  // namespace tarvelon_adobe
