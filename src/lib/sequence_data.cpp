#include "src/lib/sequence_data.h"

#include "src/lib/registry.h"
#include "support/byte_cursor.h"
#include "support/fixed_width.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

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

// A little-endian word at `p`, which the caller has bounds-checked: one load.
template <class U>
U load_le(const std::uint8_t* p) {
    U v;
    std::memcpy(&v, p, sizeof(U));
    if constexpr (std::endian::native == std::endian::big) {
        U r = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) r = static_cast<U>((r << 8) | ((v >> (8 * i)) & 0xFF));
        v = r;
    }
    return v;
}

// Every read answers false on malformed bytes; the same checks as the support readers,
// inline, since a block is a few hundred of them.
struct Decoder {
    ByteCursor c;

    template <class U>
    bool word(U& out) {
        auto b = c.bytes(sizeof(U));
        if (!b) return false;
        out = load_le<U>(b->data());
        return true;
    }
    bool u64(std::uint64_t& out) { return word(out); }
    bool f64(double& out) {
        std::uint64_t v = 0;
        if (!word(v)) return false;
        out = std::bit_cast<double>(v);
        return true;
    }
    bool boolean(bool& out) {
        std::uint8_t v = 0;
        if (!word(v) || v > 1) return false;
        out = v == 1;
        return true;
    }
    // A length-prefixed UTF-8 text, as a view into the block.
    bool text(std::string_view& out) {
        std::uint64_t n = 0;
        if (!word(n) || n > c.remaining()) return false;
        auto t = c.text(static_cast<std::size_t>(n));
        if (!t || !support::utf8::is_valid(*t)) return false;
        out = *t;
        return true;
    }
    bool text(std::string& out) {
        std::string_view t;
        if (!text(t)) return false;
        out.assign(t);
        return true;
    }
    bool id(ParamId& out) {
        std::uint32_t v = 0;
        return word(v) && id_of(v, out);
    }
    static bool id_of(std::uint32_t v, ParamId& out) {
        if (v >= tarvelon_plugin_base::kParamIdCount) return false;
        out = static_cast<ParamId>(v);
        return true;
    }
    // A count whose entries, `min_bytes` each, fit in what is left.
    bool count(std::size_t min_bytes, std::uint64_t& out) {
        std::uint64_t v = 0;
        if (!word(v) || v > c.remaining() / min_bytes) return false;
        out = v;
        return true;
    }
    // A count of entries of exactly `bytes` each, and the bytes they take.
    bool fixed_entries(std::size_t bytes, std::uint64_t& n, std::span<const std::uint8_t>& out) {
        if (!count(bytes, n)) return false;
        auto b = c.bytes(static_cast<std::size_t>(n) * bytes);  // fits: the count was checked
        if (!b) return false;
        out = *b;
        return true;
    }
};

// Adds an entry the way the map's operator[] and an assignment would (a repeated key
// keeps its later value), in O(1) when keys come in increasing order, as flattening
// writes them.
template <class V, class... A>
void put(std::vector<std::pair<ParamId, V>>& entries, ParamId id, A&&... value) {
    if (entries.empty() || entries.back().first < id) {
        entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                             std::forward_as_tuple(std::forward<A>(value)...));
        return;
    }
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const std::pair<ParamId, V>& e, ParamId k) { return e.first < k; });
    if (it->first == id) {
        it->second = V(std::forward<A>(value)...);
    } else {
        entries.emplace(it, std::piecewise_construct, std::forward_as_tuple(id),
                        std::forward_as_tuple(std::forward<A>(value)...));
    }
}

template <class V>
std::vector<std::pair<ParamId, V>> reserved(std::uint64_t n) {
    std::vector<std::pair<ParamId, V>> entries;
    entries.reserve(distinct(n));
    return entries;
}

// Every field of a well-formed block replaces its starting value, so decoding starts
// from empty fields rather than drawing a fresh key that would be overwritten. Decodes
// into `s` in place; on false its contents are partial.
bool decode_state(Decoder& d, InstanceState& s) {
    if (!d.word(s.state_version)) return false;  // any value; nothing interprets it
    if (!d.text(s.media_path) || !d.text(s.instance_id)) return false;
    if (!d.u64(s.timeline_frame_size.first) || !d.u64(s.timeline_frame_size.second) || !d.f64(s.fps) ||
        !d.u64(s.stream_frame_rate)) {
        return false;
    }

    std::uint64_t n = 0;
    std::span<const std::uint8_t> b;
    if (!d.fixed_entries(12, n, b)) return false;
    {
        auto entries = reserved<double>(n);
        for (std::size_t at = 0; at < b.size(); at += 12) {
            ParamId id{};
            if (!Decoder::id_of(load_le<std::uint32_t>(&b[at]), id)) return false;
            put(entries, id, std::bit_cast<double>(load_le<std::uint64_t>(&b[at + 4])));
        }
        s.float_cache = support::FlatMap<ParamId, double>::from_sorted_unique(std::move(entries));
    }
    if (!d.fixed_entries(5, n, b)) return false;
    {
        auto entries = reserved<bool>(n);
        for (std::size_t at = 0; at < b.size(); at += 5) {
            ParamId id{};
            if (!Decoder::id_of(load_le<std::uint32_t>(&b[at]), id) || b[at + 4] > 1) return false;
            put(entries, id, b[at + 4] == 1);
        }
        s.bool_cache = support::FlatMap<ParamId, bool>::from_sorted_unique(std::move(entries));
    }
    if (!d.count(12, n)) return false;
    {
        auto entries = reserved<std::string>(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            ParamId id{};
            std::string_view text;
            if (!d.id(id) || !d.text(text)) return false;
            put(entries, id, text);
        }
        s.string_cache = support::FlatMap<ParamId, std::string>::from_sorted_unique(std::move(entries));
    }
    if (!d.fixed_entries(8, n, b)) return false;
    {
        auto entries = reserved<std::int32_t>(n);
        for (std::size_t at = 0; at < b.size(); at += 8) {
            ParamId id{};
            if (!Decoder::id_of(load_le<std::uint32_t>(&b[at]), id)) return false;
            put(entries, id, static_cast<std::int32_t>(load_le<std::uint32_t>(&b[at + 4])));
        }
        s.popup_cache = support::FlatMap<ParamId, std::int32_t>::from_sorted_unique(std::move(entries));
    }
    if (!d.fixed_entries(4, n, b)) return false;
    for (std::size_t at = 0; at < b.size(); at += 4) {
        ParamId id{};
        if (!Decoder::id_of(load_le<std::uint32_t>(&b[at]), id)) return false;
        s.keyframed_params.insert(s.keyframed_params.end(), id);  // in order: O(1) each
    }
    if (!d.fixed_entries(8, n, b)) return false;
    s.speed_list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kReserveCap)));
    for (std::size_t at = 0; at < b.size(); at += 8) s.speed_list.push_back(std::bit_cast<double>(load_le<std::uint64_t>(&b[at])));
    return d.u64(s.time_remap_hash);
}

// The sixteen persisted fields over a fresh record (empty caches).
bool decode_base(Decoder& d, tarvelon_plugin_base::BaseInstance& b) {
    return d.boolean(b.first_load) && d.u64(b.video_width) && d.u64(b.video_height) && d.u64(b.output_width) &&
           d.u64(b.output_height) && d.u64(b.timeline_width) && d.u64(b.timeline_height) && d.u64(b.frame_count) &&
           d.f64(b.fps) && d.boolean(b.has_motion_data) && d.boolean(b.own_id) &&
           d.boolean(b.cache_keyframes_every_frame) && d.boolean(b.flip_overlay_y) &&
           d.boolean(b.scale_video_by_stretch) && d.boolean(b.read_video_rotation) && d.boolean(b.reserved_flag);
}

// Decodes and registers the block's instance; none when the bytes are malformed.
std::optional<std::uint64_t> decode_and_register(std::span<const std::uint8_t> body) {
    Decoder d{ByteCursor(body)};
    std::uint64_t id = 0;
    if (!d.u64(id)) return std::nullopt;
    if (get_shared_instance(id)) return id;
    // Decoded in place: the instance's own records, with no copy of a whole state. Every
    // member of the two records initialises itself, so their blocks need no zero fill.
    auto locked_state = std::make_shared_for_overwrite<LockedState>();
    if (!decode_state(d, locked_state->value)) return std::nullopt;
    bool present = false;
    if (!d.boolean(present)) return std::nullopt;
    auto instance = std::make_shared_for_overwrite<LockedInstance>();
    if (present && !decode_base(d, instance->value.tarvelon.emplace())) return std::nullopt;
    // Bytes after the block are ignored.
    instance->value.state = std::move(locked_state);
    InstanceHandle replaced;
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
