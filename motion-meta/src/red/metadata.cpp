// The binary metadata records of clip header and frames, and the RMD sidecar.
#include "motion-meta/src/cooke/bin.h"
#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/red/mod.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/src/util/numbers.h"
#include "support/cast.h"
#include "support/byte_cursor.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace motion_meta::red {

namespace {

using support::unexpected;
using Json = support::json::Value;

struct KeyName {
    std::uint8_t id;
    std::string_view key;
};
// The names also steer insert_metadata_tags, which compares against lens_cooke,
// camera_acceleration, camera_rotation, record_framerate, camera_model, focal_length and
// lens_name. Renaming one of these changes how its data is read or which tags appear.
constexpr KeyName kKeys[] = {
    {0x06, "camera_pin"},
    {0x08, "exposure_time"},
    {0x0D, "white_balance_kelvin"},
    {0x0E, "white_balance_tint"},
    {0x0F, "saturation"},
    {0x11, "brightness"},
    {0x13, "contrast"},
    {0x19, "camera_id"},
    {0x1A, "reel_id"},
    {0x1B, "clip_id"},
    {0x23, "local_date"},
    {0x24, "local_time"},
    {0x25, "camera_firmware_version"},
    {0x30, "gmt_date"},
    {0x31, "gmt_time"},
    {0x39, "lens_cooke_i_static"},
    {0x3A, "lens_cooke_i_dynamic"},
    {0x3B, "iso"},
    {0x56, "file_name"},
    {0x65, "firmware_revision"},
    {0x66, "record_framerate"},
    {0x6B, "focal_length"},
    {0x6C, "focus_distance"},
    {0x6E, "lens_brand"},
    {0x70, "lens_name"},
    {0x71, "camera_network_name"},
    {0x74, "lens_focus_distance_near"},
    {0x75, "lens_focus_distance_far"},
    {0x76, "user_production_name"},
    {0x77, "user_director"},
    {0x78, "user_director_of_photography"},
    {0x79, "user_copyright"},
    {0x7A, "user_unit"},
    {0x7B, "user_location"},
    {0x7C, "user_camera_operator"},
    {0x7D, "user_scene"},
    {0x7E, "user_take"},
    {0x7F, "camera_acceleration"},
    {0x80, "camera_rotation"},
    {0x86, "resolution_format_name"},
    {0x9D, "lens_serial_number"},
    {0x9E, "lens_owner"},
    {0xA0, "camera_model"},
    {0xA1, "sensor_name"},
    {0xAB, "3d_lut1"},
    {0xB0, "fps"},
    {0xBE, "redcode"},
    {0xBF, "record_fps"},
    {0xC1, "3d_lut2"},
};
static_assert(std::size(kKeys) == 49);

struct PixelPitch {
    std::string_view model;
    std::uint32_t pitch;
};
// The model must equal the camera_model text exactly, letter case included. A model without an
// entry gets no pixel pitch tag.
constexpr PixelPitch kPixelPitch[] = {
    {"Raven", 5000},           {"KOMODO 6K", 4400},
    {"V-RAPTOR 8K VV", 5000},  {"V-RAPTOR 8K S35", 3200},
    {"DSMC2 DRAGON-X 6K S35", 5000},
};

// The sidecar's keys with the type their element must carry; "frame_rate_override"
// comes from its own element's num and den.
struct SidecarKey {
    std::string_view key, type;
};
// The type is part of the text searched for, so an element that carries another type is passed
// over. The position here is also the value's slot in SidecarMap.
constexpr SidecarKey kSidecarKeys[] = {
    {"fittype", "string"},         {"unit", "string"},
    {"location", "string"},        {"focal_length", "string"},
    {"production_name", "string"}, {"aperture", "string"},
    {"director", "string"},        {"camera_operator", "string"},
    {"focus_distance", "string"},  {"copyright", "string"},
    {"director_of_photography", "string"}, {"take", "string"},
    {"lens", "string"},            {"scene", "string"},
    {"shot", "string"},            {"label", "string"},
    {"video_slate_position", "int"}, {"poster_frame", "int"},
    {"added_r3d_markers", "bool"},
};
constexpr std::string_view kFrameRateOverride = "frame_rate_override";

// Slot order of SidecarMap: the 19 typed keys at 0 to 18, then frame_rate_override at 19. insert
// and find turn a position in this array into an index of values_, so both must keep the same
// order.
constexpr auto kSidecarNames = [] {
    std::array<std::string_view, std::size(kSidecarKeys) + 1> names{};
    for (std::size_t i = 0; i < std::size(kSidecarKeys); ++i) names[i] = kSidecarKeys[i].key;
    names[std::size(kSidecarKeys)] = kFrameRateOverride;
    return names;
}();

// An id without a name keeps its value under a hexadecimal key without zero padding, so 0x0A
// becomes 0xa.
std::string key_name(std::uint8_t id) {
    const auto it = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const KeyName& k) { return k.id == id; });
    if (it != std::end(kKeys)) return std::string(it->key);
    return fmt::format("0x{:x}", id);
}

std::string_view chars(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Width of one value of the type; 0 for a text (the whole data), none for no value.
std::optional<std::size_t> width_of(std::uint8_t type) {
    switch (type) {
    case 0x10: return 0;
    case 0x20: return 4;
    case 0x30: return 1;
    case 0x40: return 2;
    case 0x60: return 4;
    default: return std::nullopt;
    }
}

// The caller must pass a type that width_of knows and at least that many bytes, because the cursor
// results are dereferenced unchecked. Bytes beyond the width are ignored. The default case serves
// 0x60 alone, so a type added to width_of needs its own case here.
Json read_value(std::uint8_t type, std::span<const std::uint8_t> b) {
    support::ByteCursor c(b);
    switch (type) {
    // Text that is not UTF-8 becomes an empty string, so the key stays present in the JSON object.
    case 0x10: return support::utf8::is_valid(chars(b)) ? Json(std::string(chars(b))) : Json("");
    case 0x20: return support::json::real(static_cast<double>(*c.f32_be()));
    case 0x30: return Json(std::uint64_t{*c.u8()});
    case 0x40: return util::integer(*c.i16_be());
    default: return Json(std::uint64_t{*c.u32_be()});
    }
}

TagDescription tag(GroupId group, TagId id, std::string description, TagValue value) {
    return TagDescription{std::move(group), std::move(id), std::nullopt, std::move(description), std::move(value)};
}

// The search resumes behind the inserted text, so a replacement is not scanned again: &amp;amp;
// turns into &amp; and not into a bare ampersand.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
    }
}

// Zero, unparsable text and values above 32 bits all give none, which keeps a zero denominator out
// of the frame rate division.
std::optional<std::uint32_t> nonzero_u32(std::string_view text) {
    const auto v = support::parse_u64(text, true);
    if (!v || *v == 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::string format_three_decimals(const float& v) { return support::fixed_decimal(static_cast<double>(v), 3); }

// Each item is a 16-bit big-endian length that counts itself, a type byte, a key id and the data.
// Length 8 with type 0x20 and id 0x6B thus leaves 4 data bytes, read as a float under
// focal_length. Tags are inserted only after the whole record is read, so a failure leaves the map
// untouched, though frame_rate and model in the reader may already have changed.
support::Expected<void, IoError> insert_metadata_tags(R3dReader& reader, std::span<const std::uint8_t> record,
                                                      GroupedTagMap& map, const InputOptions& options) {
    Json object = Json::object();
    support::ByteCursor c(record);
    while (c.remaining() >= 2) {
        const std::uint16_t n = *c.u16_be();
        // A length below 3 ends the list without an error, as zero fill after the last item does.
        // It also keeps the subtraction below from wrapping.
        if (n < 3) break;
        auto body = c.sub(n - 2u);
        // An item of length 3 has no key id: as truncated as one that runs past the record.
        if (!body || n < 4) return unexpected(short_read());
        // The length is at least 4 here, so the type and key bytes are both present. The data may
        // still be empty.
        const std::uint8_t type = *body->u8();
        const std::string key = key_name(*body->u8());
        const std::span<const std::uint8_t> data = body->rest();

        // If the Cooke parser rejects the data, the item falls through and is stored like any
        // other value of its type.
        if (key.starts_with("lens_cooke")) {
            if (auto records = cooke::bin::parse(data)) {
                object[key] = Json(std::move(*records));
                continue;
            }
        }
        const bool triple = key == "camera_acceleration" || key == "camera_rotation";
        std::optional<Json> value;
        if (const auto w = width_of(type)) {
            if (*w == 0) {
                // A text is one value, whatever the key.
                value = triple ? Json::array({read_value(type, data)}) : read_value(type, data);
            } else if (triple) {
                // The three values lie back to back: with type 0x40 they start at 0, 2 and 4 and
                // need 6 bytes. Checking first keeps the subspans inside the data.
                if (data.size() < 3 * *w) return unexpected(short_read());
                value = Json::array({read_value(type, data.subspan(0, *w)), read_value(type, data.subspan(*w, *w)),
                                     read_value(type, data.subspan(2 * *w, *w))});
            } else {
                if (data.size() < *w) return unexpected(short_read());
                value = read_value(type, data);
            }
        } else if (triple) {
            // A motion key of unknown type still appears, as an empty array, while any other key
            // of unknown type is left out. derive_motion asks for exactly three elements and so
            // passes over this one.
            value = Json::array();
        }

        // The reader outlives the record, so the last record_framerate seen decides. One without a
        // numeric value clears an earlier rate.
        if (key == "record_framerate") {
            reader.frame_rate.reset();
            if (value) {
                if (const auto rate = support::json::as_f64(*value)) reader.frame_rate = *rate;
            }
        }
        if (key == "camera_model" && value && value->is_string()) reader.model = value->get<std::string>();
        // When a key occurs twice in a record, the later value replaces the earlier one.
        if (value) object[key] = std::move(*value);
    }
    // A record without a stored value adds no tags at all, not even an empty Metadata object.
    if (object.empty()) return {};

    if (const auto f = object.find("focal_length"); f != object.end()) {
        if (const auto mm = support::json::as_f64(*f)) {
            insert_tag(map,
                       tag(GroupId::Lens, TagId::FocalLength, "Focal length",
                           TagValue::ready<TagKind::f32>(support::to_f32(*mm), &format_three_decimals)),
                       options);
        }
    }
    if (const auto l = object.find("lens_name"); l != object.end() && l->is_string()) {
        insert_tag(map,
                   tag(GroupId::Lens, TagId::Name, "Lens name",
                       TagValue::ready<TagKind::String>(l->get<std::string>(), &format_string)),
                   options);
    }
    // The model is kept in the reader, so a frame record that does not repeat camera_model still
    // gets the pitch of the model seen before it.
    if (reader.model) {
        const auto hit = std::find_if(std::begin(kPixelPitch), std::end(kPixelPitch),
                                      [&](const PixelPitch& p) { return p.model == *reader.model; });
        if (hit != std::end(kPixelPitch)) {
            insert_tag(map,
                       tag(GroupId::Imager, TagId::PixelPitch, "Pixel pitch",
                           TagValue::ready<TagKind::u32x2>(U32x2{hit->pitch, hit->pitch}, &format_debug_value<U32x2>)),
                       options);
        }
    }
    // Must stay last: the object is moved away here, and the lookups above point into it.
    insert_tag(map,
               tag(GroupId::Default, TagId::Metadata, "Metadata",
                   TagValue::ready<TagKind::Json>(std::move(object), &format_json)),
               options);
    return {};
}

// ---- Sidecar ----------------------------------------------------------------------

std::span<const std::string_view> SidecarMap::keys() { return kSidecarNames; }

// A key outside kSidecarNames is dropped silently; a known one overwrites its slot.
void SidecarMap::insert(std::string_view key, std::string value) {
    const auto it = std::find(kSidecarNames.begin(), kSidecarNames.end(), key);
    if (it != kSidecarNames.end()) values_[static_cast<std::size_t>(it - kSidecarNames.begin())] = std::move(value);
}

// Null means either an unknown key or one without a value. The pointer refers to the slot itself,
// so it must not be used after the map is gone.
const std::string* SidecarMap::find(std::string_view key) const {
    const auto it = std::find(kSidecarNames.begin(), kSidecarNames.end(), key);
    if (it == kSidecarNames.end()) return nullptr;
    const auto& v = values_[static_cast<std::size_t>(it - kSidecarNames.begin())];
    return v ? &*v : nullptr;
}

bool SidecarMap::empty() const {
    return std::none_of(values_.begin(), values_.end(), [](const auto& v) { return v.has_value(); });
}

// Values set in the other map win, and its unset slots leave the present ones alone. With several
// sidecars, the later one in the file order therefore takes precedence key by key.
void SidecarMap::merge(const SidecarMap& other) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (other.values_[i]) values_[i] = other.values_[i];
    }
}

static_assert(std::tuple_size_v<decltype(kSidecarNames)> == 20);

// Matches plain text and not XML structure: the attributes must come in this order with single
// spaces, and the first match counts.
void read_xml_value(std::span<const std::uint8_t> xml, SidecarMap& map, std::string_view key, std::string_view type) {
    const std::string marker = fmt::format("<{} type=\"{}\" value=\"", key, type);
    auto value = util::find_between(xml, marker, '"', 0);
    // An empty value is treated as absent, so it cannot displace a value from another sidecar
    // during merge.
    if (!value || value->empty()) return;
    // In this order, so "&amp;lt;" ends as "<".
    replace_all(*value, "&quot;", "\"");
    replace_all(*value, "&amp;", "&");
    replace_all(*value, "&lt;", "<");
    replace_all(*value, "&gt;", ">");
    map.insert(key, std::move(*value));
}

SidecarMap parse_xml_bytes(std::span<const std::uint8_t> xml) {
    SidecarMap map;
    for (const SidecarKey& k : kSidecarKeys) read_xml_value(xml, map, k.key, k.type);
    const std::string num_marker = "<frame_rate_override num=\"";
    if (auto num = util::find_between(xml, num_marker, '"', 0)) {
        // Repeating the numerator in the search text ties the denominator to an element with that
        // same numerator. For 24000 and 1001 the stored text is 23.976.
        const std::string den_marker = num_marker + *num + "\" den=\"";
        if (auto den = util::find_between(xml, den_marker, '"', 0)) {
            const auto n = nonzero_u32(*num);
            const auto d = nonzero_u32(*den);
            if (n && d) {
                map.insert(kFrameRateOverride,
                           support::fixed_decimal(static_cast<double>(*n) / static_cast<double>(*d), 3));
            }
        }
    }
    return map;
}

// A sidecar that cannot be read yields an empty map, so it never makes the clip fail.
SidecarMap parse_xml_metadata(std::string_view path) {
    auto bytes = filesystem::read(path);
    if (!bytes) return {};
    return parse_xml_bytes(*bytes);
}

// Needs the clip header's Metadata object in the Default group, so it has to run after the blocks
// are walked. Without that object only the lens name is taken over. A key present in both, such as
// focal_length, is replaced by the sidecar's text in the object, while the separate focal length
// tag stays as it was.
void merge_sidecar(const SidecarMap& sidecar, GroupedTagMap& clip, const InputOptions& options) {
    if (const std::string* lens = sidecar.find("lens")) {
        insert_tag(clip,
                   tag(GroupId::Lens, TagId::Name, "Lens name", TagValue::ready<TagKind::String>(*lens, &format_string)),
                   options);
    }
    TagMap* defaults = grouped_tag_map_get(clip, GroupId::Default);
    if (defaults == nullptr) return;
    Json* object = get_t_mut<TagKind::Json>(*defaults, TagId::Metadata);
    if (object == nullptr || !object->is_object()) return;
    sidecar.for_each([&](std::string_view key, const std::string& value) {
        if (key != "fittype") {
            (*object)[std::string(key)] = value;
            return;
        }
        // Fit Width 1.3x gives horizontal_stretch 1.3 and Fit Height 2x gives vertical_stretch 2.
        // A fittype of another form, or one whose rest is not a number, adds nothing.
        const bool width = value.starts_with("Fit Width ");
        if (!width && !value.starts_with("Fit Height ")) return;
        std::string rest = value;
        replace_all(rest, "Fit Width ", "");
        replace_all(rest, "Fit Height ", "");
        replace_all(rest, "x", "");
        const auto number = support::parse_decimal(rest);
        if (!number) return;
        (*object)[width ? "horizontal_stretch" : "vertical_stretch"] = support::json::real(*number);
    });
}

}  // namespace motion_meta::red
