#include "src/lib/sequence_data.h"

#include "src/lib/registry.h"
#include "support/byte_cursor.h"
#include "support/fixed_width.h"
#include "support/log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvelon_adobe {

namespace {

using support::ByteCursor;
using support::FixedWidthWriter;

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

// Moves a read value into `out`; false when the read failed.
template <class T, class E>
bool take(support::Expected<T, E> v, T& out) {
    if (!v) return false;
    out = std::move(*v);
    return true;
}

bool read_id(ByteCursor& c, ParamId& out) {
    auto v = c.u32_le();
    return v && take(tarvelon_plugin_base::param_id_from_number(*v), out);
}

// A count whose entries, `min_bytes` each, fit in what is left.
bool read_count(ByteCursor& c, std::size_t min_bytes, std::uint64_t& out) {
    return take(support::read_count(c, min_bytes), out);
}

// Every field of a well-formed block replaces its starting value, so decoding starts
// from empty fields rather than drawing a fresh key that would be overwritten. A
// repeated map key keeps its later value; keys out of order land sorted.
bool decode_state(ByteCursor& c, InstanceState& s) {
    // The version takes any value; nothing interprets it.
    if (!take(c.u8(), s.state_version) || !take(support::read_text(c), s.media_path) ||
        !take(support::read_text(c), s.instance_id) || !take(c.u64_le(), s.timeline_frame_size.first) ||
        !take(c.u64_le(), s.timeline_frame_size.second) || !take(c.f64_le(), s.fps) ||
        !take(c.u64_le(), s.stream_frame_rate)) {
        return false;
    }
    std::uint64_t n = 0;
    ParamId id{};
    if (!read_count(c, 12, n)) return false;
    s.float_cache.reserve(distinct(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        double v = 0;
        if (!read_id(c, id) || !take(c.f64_le(), v)) return false;
        s.float_cache[id] = v;
    }
    if (!read_count(c, 5, n)) return false;
    s.bool_cache.reserve(distinct(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        bool v = false;
        if (!read_id(c, id) || !take(support::read_bool(c), v)) return false;
        s.bool_cache[id] = v;
    }
    if (!read_count(c, 12, n)) return false;
    s.string_cache.reserve(distinct(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string v;
        if (!read_id(c, id) || !take(support::read_text(c), v)) return false;
        s.string_cache[id] = std::move(v);
    }
    if (!read_count(c, 8, n)) return false;
    s.popup_cache.reserve(distinct(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        std::int32_t v = 0;
        if (!read_id(c, id) || !take(c.i32_le(), v)) return false;
        s.popup_cache[id] = v;
    }
    if (!read_count(c, 4, n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!read_id(c, id)) return false;
        s.keyframed_params.insert(id);
    }
    if (!read_count(c, 8, n)) return false;
    s.speed_list.reserve(static_cast<std::size_t>(n));  // the count fits in the block
    for (std::uint64_t i = 0; i < n; ++i) {
        double v = 0;
        if (!take(c.f64_le(), v)) return false;
        s.speed_list.push_back(v);
    }
    return take(c.u64_le(), s.time_remap_hash);
}

// The sixteen persisted fields over a fresh record (empty caches).
bool decode_base(ByteCursor& c, tarvelon_plugin_base::BaseInstance& b) {
    using support::read_bool;
    return take(read_bool(c), b.first_load) && take(c.u64_le(), b.video_width) && take(c.u64_le(), b.video_height) &&
           take(c.u64_le(), b.output_width) && take(c.u64_le(), b.output_height) &&
           take(c.u64_le(), b.timeline_width) && take(c.u64_le(), b.timeline_height) &&
           take(c.u64_le(), b.frame_count) && take(c.f64_le(), b.fps) && take(read_bool(c), b.has_motion_data) &&
           take(read_bool(c), b.own_id) && take(read_bool(c), b.cache_keyframes_every_frame) &&
           take(read_bool(c), b.flip_overlay_y) && take(read_bool(c), b.scale_video_by_stretch) &&
           take(read_bool(c), b.read_video_rotation) && take(read_bool(c), b.reserved_flag);
}

// Decodes and registers the block's instance; none when the bytes are malformed.
std::optional<std::uint64_t> decode_and_register(std::span<const std::uint8_t> body) {
    ByteCursor c(body);
    std::uint64_t id = 0;
    if (!take(c.u64_le(), id)) return std::nullopt;
    if (get_shared_instance(id)) return id;
    auto state = std::make_shared<LockedState>();
    if (!decode_state(c, state->value)) return std::nullopt;
    bool present = false;
    if (!take(support::read_bool(c), present)) return std::nullopt;
    auto instance = std::make_shared<LockedInstance>();
    if (present && !decode_base(c, instance->value.tarvelon.emplace())) return std::nullopt;
    // Bytes after the block are ignored.
    instance->value.state = std::move(state);
    InstanceHandle replaced;  // released outside the registry's lock
    {
        InstanceMap& registry = instance_map();
        std::unique_lock lock(registry.lock);
        replaced = register_instance(registry, id, std::move(instance));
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
