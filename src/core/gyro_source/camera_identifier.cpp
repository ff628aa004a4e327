/*
 * Turns a clip's brand, model, frame size, frame rate and metadata samples into a CameraIdentifier
 * with a lower-case text key. identify_camera fills in the plain fields, then hands the same
 * object to one reader picked by brand, which looks up tags in the samples and writes the lens and
 * stabilisation fields in place. derive_identifier runs last, because it joins what the readers
 * left behind and returns an empty key when brand, model or lens_info is still empty. The text
 * helpers at the top work on UTF-8 and serve both the readers and the key.
 */
#include "src/core/gyro_source/camera_identifier.h"

#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/util/debug_text.h"
#include "src/core/gyro_source/tag_lookup.h"
#include "support/ascii.h"
#include "support/cast.h"
#include "support/crc32.h"
#include "support/json.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvelon_core {

namespace {

using motion_meta::GroupId;
using motion_meta::GroupedTagMap;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagMap;
using support::json::member;
using support::json::Value;

constexpr std::string_view kTarget = "tarvelon_core::camera_identifier";

// Every non-overlapping occurrence, left to right, in one pass.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position without moving forward, so the loop below would
    // never end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

bool is_white_space(char32_t c) {
    // Unicode's White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Malformed UTF-8 is not white space: trimming stops at it.
std::string trim_white_space(std::string_view s) {
    while (!s.empty()) {
        const auto d = support::utf8::decode(s, 0);
        if (!d.valid || !is_white_space(d.code_point)) break;
        s.remove_prefix(d.length);
    }
    // From the back: the last sequence starts at most three continuation bytes back.
    while (!s.empty()) {
        // Steps back over continuation bytes (10xxxxxx) to the likely lead byte, four bytes at
        // most, the longest UTF-8 sequence.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const auto d = support::utf8::decode(s, start);
        // The decoded sequence must end exactly at the end of the text. Otherwise stray
        // continuation bytes follow a shorter character, and removing d.length bytes would cut in
        // the wrong place.
        if (!d.valid || start + d.length != s.size() || !is_white_space(d.code_point)) break;
        s.remove_suffix(d.length);
    }
    return std::string(s);
}

// Lower case for the scripts camera names use: ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic capitals. Other characters are kept as they are.
char32_t to_lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals and has no lower
    // case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
    // Capitals and small letters alternate in Latin Extended-A, but the parity flips after 0x138:
    // capitals are odd from 0x139 to 0x148 and even again from 0x14A. One parity test over the
    // whole block would turn small letters into the next capital.
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    // The small form of this capital lies back in Latin-1, so no offset within the block reaches
    // it.
    if (c == 0x178) return 0xFF;
    if (c == 0x179 || c == 0x17B || c == 0x17D) return c + 1;
    // 0x3A2 is an unassigned gap in the Greek capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Malformed bytes are kept as they are; each takes only itself (its maximal ill-formed
// part), so the characters after it are lower-cased too.
std::string lower_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = support::utf8::decode(s, i);
        const char32_t lower = d.valid ? to_lower(d.code_point) : d.code_point;
        // Only changed characters are encoded again; all else is copied byte for byte, which is
        // what preserves malformed input.
        if (d.valid && lower != d.code_point) {
            support::utf8::append(out, lower);
        } else {
            out.append(s.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

using tag_lookup::group;
using tag_lookup::tag;

TagId gopro_key(std::string_view key) { return TagId::unknown(motion_meta::fourcc(key)); }

std::string two_decimals(double v) { return support::fixed_decimal(v, 2); }

// Looks at the first sample only. A focal length tag gives lens_info directly, for example 24
// becomes "24.00 mm"; without one, a checksum of the distortion record stands in for the lens.
void read_sony(CameraIdentifier& id, const std::vector<SampleInfo>& samples) {
    if (samples.empty() || !samples.front().tag_map) return;
    const SampleInfo& s = samples.front();
    if (const float* f = tag<TagKind::f32>(s, GroupId::Lens, TagId::FocalLength)) {
        id.lens_info = two_decimals(*f) + " mm";
        id.focal_length = *f;
    }
    if (const std::string* name = tag<TagKind::String>(s, GroupId::Lens, TagId::DisplayName)) id.lens_model = *name;

    const Value* data = tag<TagKind::Json>(s, GroupId::custom("LensDistortion"), TagId::Data);
    if (!id.lens_info.empty() || !data || !member(*data, "focal_length_nm")) return;
    // A record without every part of the fingerprint leaves lens_info empty.
    const Value* focal = member(*data, "focal_length_nm");
    const Value* height = member(*data, "effective_sensor_height_nm");
    const Value* unk1 = member(*data, "unk1");
    const Value* scale = member(*data, "coeff_scale");
    const Value* coeffs = member(*data, "coeffs");
    if (!height || !unk1 || !scale || !coeffs) return;
    // The checksum covers the written JSON text, so key names, the order inside unk1 and the
    // writer's number format are all part of the result. Changing any of them gives the same lens
    // a different identifier.
    Value fingerprint = Value::object();
    fingerprint["unk1"] = Value::array({*focal, *height});
    fingerprint["unk2"] = *unk1;
    fingerprint["unk3"] = *scale;
    fingerprint["unk4"] = *coeffs;
    // Hexadecimal without padding, so the text can be shorter than eight digits.
    id.lens_info = fmt::format("{:x}", support::crc32(support::json::write(fingerprint)));
}

// Reads the first sample that has a Default group. The steps build on each other: EISE counts only
// if EISA left nothing, ZFOV refines the lens_info set from VFOV, and PRJT overrides both.
void read_gopro(CameraIdentifier& id, const std::vector<SampleInfo>& samples) {
    auto first = std::find_if(samples.begin(), samples.end(),
                              [](const SampleInfo& s) { return group(s, GroupId::Default) != nullptr; });
    if (first == samples.end()) return;
    const SampleInfo& s = *first;
    if (const std::string* eisa = tag<TagKind::String>(s, GroupId::Default, gopro_key("EISA")); eisa && *eisa != "N/A") {
        // A bare "N" or "Y" gets the prefix, while longer values are kept verbatim. "N" thus
        // passes through "EIS-N" and ends as "NO-EIS" below.
        id.additional = (*eisa == "N" || *eisa == "Y") ? "EIS-" + *eisa : *eisa;
    }
    if (const std::string* eise = tag<TagKind::String>(s, GroupId::Default, gopro_key("EISE")); eise && id.additional.empty()) {
        id.additional = "EIS-" + *eise;
    }
    if (id.additional == "EIS-N") id.additional = "NO-EIS";
    if (const std::string* vfov = tag<TagKind::String>(s, GroupId::Default, gopro_key("VFOV"))) {
        static constexpr std::array<std::pair<char, std::string_view>, 7> kModes{
            {{'H', "Hyper"}, {'L', "Linear"}, {'M', "Medium"}, {'N', "Narrow"}, {'S', "Super"}, {'W', "Wide"}, {'X', "Max"}}};
        // The raw value stays when it is longer than one character or is a letter missing from the
        // table.
        id.lens_info = *vfov;
        if (vfov->size() == 1) {
            for (const auto& [c, mode] : kModes) {
                if ((*vfov)[0] == c) id.lens_info = mode;
            }
        }
    }
    if (const float* zfov = tag<TagKind::f32>(s, GroupId::Default, gopro_key("ZFOV"));
        zfov && id.lens_info == "Linear" && *zfov < 80.0f) {
        id.lens_info = "Narrow";
    }
    if (const std::string* prjt = tag<TagKind::String>(s, GroupId::Default, gopro_key("PRJT")); prjt && *prjt == "GPMW") {
        id.lens_info = "Max Wide";
    }
}

void read_insta360(CameraIdentifier& id, const std::vector<SampleInfo>& samples) {
    auto first = std::find_if(samples.begin(), samples.end(),
                              [](const SampleInfo& s) { return group(s, GroupId::Default) != nullptr; });
    if (first == samples.end()) return;
    const Value* meta = tag<TagKind::Json>(*first, GroupId::Default, TagId::Metadata);
    if (!meta) return;
    if (const Value* fov_type = member(*meta, "fov_type"); fov_type && fov_type->is_string()) {
        id.lens_info = replace_all(fov_type->get_ref<const std::string&>(), "FovType", "");
    }
    if (const Value* fov = member(*meta, "fov"); fov && fov->is_number()) {
        const double v = fov->get<double>();
        // Appends to the type found above. With no fov_type the text starts with a space, which
        // derive_identifier removes from the key.
        if (v > 0) id.lens_info += " " + support::plain_decimal(std::round(v));
    }
    if (const Value* flow = member(*meta, "is_flowstate_online"); flow && flow->is_boolean()) {
        id.additional = flow->get<bool>() ? "EIS" : "NO-EIS";
    }
}

// Later sources overwrite earlier ones: the metadata's lens_info replaces the Lens group's focal
// length text, and its focal_length replaces both. May run a second time on the same object, so
// fields absent from the second sample keep their values.
void read_other(CameraIdentifier& id, const SampleInfo& s) {
    if (!s.tag_map) return;
    if (const float* f = tag<TagKind::f32>(s, GroupId::Lens, TagId::FocalLength)) {
        id.lens_info = two_decimals(*f) + " mm";
        id.focal_length = *f;
    }
    if (id.brand != "Runcam") {
        if (const std::string* name = tag<TagKind::String>(s, GroupId::Lens, TagId::Name)) id.lens_model = *name;
    }
    const Value* meta = tag<TagKind::Json>(s, GroupId::Default, TagId::Metadata);
    if (!meta) return;
    support::log_debug(kTarget, "Camera ID Brand: {}, Model: {}, Metadata: {}", id.brand, id.model,
                       support::json::write(*meta));
    if (!meta->is_object()) return;
    if (const Value* v = member(*meta, "lens_info"); v && v->is_string()) id.lens_info = v->get<std::string>();
    if (const Value* v = member(*meta, "focal_length")) {
        if (v->is_number()) {
            // Written without the space used for the Lens tag above; the key is the same either
            // way, since derive_identifier drops spaces.
            id.lens_info = two_decimals(v->get<double>()) + "mm";
            id.focal_length = v->get<double>();
        } else if (v->is_string()) {
            id.lens_info = v->get<std::string>();
            id.focal_length = support::parse_decimal(replace_all(id.lens_info, "mm", ""));
        }
    }
    if (const Value* v = member(*meta, "lens_type"); v && v->is_string()) id.lens_model = v->get<std::string>();
    if (const Value* v = member(*meta, "resolution_format_name"); v && v->is_string()) {
        id.camera_setting = v->get<std::string>();
    }
}

// Joins the fields with hyphens and tidies the result. Brand "GoPro", model "HERO11 Black", no
// lens_model, lens_info "Linear", 3840x2160 at 29970 and no additional give "GoPro-HERO11
// Black--Linear-3840x2160@29970-", then "gopro-hero11black-linear-3840x2160@29970".
std::string derive_identifier(const CameraIdentifier& id) {
    if (id.brand.empty() || id.model.empty() || id.lens_info.empty()) return {};
    // RED clips are matched whatever their frame rate.
    const std::uint64_t f = (id.brand == "RED RAW" || id.brand == "RED") ? 0 : id.fps;
    std::string text = fmt::format("{}-{}-{}-{}-{}x{}@{}-{}", id.brand, id.model, id.lens_model, id.lens_info,
                                   id.video_width, id.video_height, f, id.additional);
    text = replace_all(text, " ", "");
    text = replace_all(text, "--", "-");
    // One pass does not rescan its own output, so "---" is still "--" after the first; the second
    // pass reduces it to "-".
    text = replace_all(text, "--", "-");
    const auto keep = text.find_first_not_of("- ");
    if (keep == std::string::npos) return {};
    text = text.substr(keep, text.find_last_not_of("- ") - keep + 1);
    return lower_case(text);
}

}  // namespace

CameraIdentifier identify_camera(std::string brand, const std::string* model,
                                 const std::vector<SampleInfo>* samples, std::uint64_t video_width,
                                 std::uint64_t video_height, double frame_rate) {
    CameraIdentifier id;
    // Frame rate in thousandths, so that fractional rates stay distinct as integers: 29.97 becomes
    // 29970 and 30 becomes 30000.
    id.fps = support::round_cast<std::uint64_t>(frame_rate * 1000.0);
    id.video_width = video_width;
    id.video_height = video_height;
    id.brand = std::move(brand);
    id.model = model ? *model : std::string();

    const std::string lower_brand = support::ascii::lower(id.brand);
    // A default set before the readers run, so read_other can still replace it. Since lens_info is
    // then not empty, the second sample is not consulted for these brands.
    if (lower_brand == "caddx" || lower_brand == "runcam") id.lens_info = "wide";
    // Takes the brand out of the model so the key does not repeat it: "GoPro HERO9 Black" becomes
    // "HERO9 Black". The match is case-sensitive.
    if (!id.brand.empty()) id.model = trim_white_space(replace_all(id.model, id.brand, ""));

    static const std::vector<SampleInfo> kNone;
    // A null sample list is treated as an empty one; the static vector gives the reference
    // something that outlives the call.
    const std::vector<SampleInfo>& list = samples ? *samples : kNone;
    if (id.brand == "Sony") {
        read_sony(id, list);
    } else if (id.brand == "GoPro") {
        read_gopro(id, list);
    } else if (id.brand == "Insta360") {
        read_insta360(id, list);
    } else {
        if (!list.empty()) read_other(id, list[0]);
        // The second sample gets its turn only when the first produced no lens_info, without which
        // there would be no key.
        if (list.size() > 1 && id.lens_info.empty()) read_other(id, list[1]);
    }

    id.identifier = derive_identifier(id);
    support::log_debug(kTarget, "{}", debug_text(id));
    return id;
}

// Maps several models onto one name, so "hero12black" and "hero13black" both become "hero11black".
// Expects the lower-case, space-free form made by derive_identifier. The mini replacement comes
// last so that it also catches names the first two steps have just rewritten.
std::string normalize_gopro_model(std::string_view identifier) {
    std::string s = replace_all(identifier, "hero12", "hero11");
    s = replace_all(s, "hero13", "hero11");
    return replace_all(s, "hero11blackmini", "hero11black");
}

std::string debug_text(const CameraIdentifier& id) {
    using motion_meta::util::debug_str;
    std::string out = "CameraIdentifier {\n";
    auto line = [&out](std::string_view name, const std::string& value) {
        out += fmt::format("    {}: {},\n", name, value);
    };
    line("brand", debug_str(id.brand));
    line("model", debug_str(id.model));
    line("lens_model", debug_str(id.lens_model));
    line("lens_info", debug_str(id.lens_info));
    line("focal_length", id.focal_length ? "Some(" + support::debug_real(*id.focal_length) + ")" : "None");
    line("camera_setting", debug_str(id.camera_setting));
    line("fps", std::to_string(id.fps));
    line("video_width", std::to_string(id.video_width));
    line("video_height", std::to_string(id.video_height));
    line("additional", debug_str(id.additional));
    line("identifier", debug_str(id.identifier));
    return out + "}";
}

}  // namespace tarvelon_core
