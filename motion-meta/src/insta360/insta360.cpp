/*
 * Turns the stored camera metadata into an IMU orientation, a lens profile and corrected samples,
 * changing the caller's map in place. camera_info drives the work: it picks the model and
 * orientation, passes lens_inputs' checked numbers to build_lens_profile, and ends with
 * align_timestamps, which runs even when there is no usable metadata. The reader carries the model
 * and the timing values between these steps. Samples are turned and shifted where they lie, so a
 * second run over the same map would apply both corrections again.
 */
#include "motion-meta/src/insta360/insta360.h"

#include "motion-meta/src/lens_profile/profile_json.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "support/cast.h"
#include "support/json.h"
#include "support/log.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace motion_meta::insta360 {

namespace {

using Json = support::json::Value;
using Samples = std::vector<TimeVector3<double>>;

// Calibration lists shorter than this cannot feed the lens profile.
constexpr std::size_t kLensNumbers = 21;

// Looks the model up by exact, case-sensitive text, then picks the column by has_offset_v3. For
// example, "Insta360 ONE X2" gives "Xyz" with the list and "xZy" without it. A missing or unlisted
// model falls through to the general pair at the end. The result points to a string literal, so it
// never needs freeing.
const char* orientation_for(const std::optional<std::string>& model, bool has_offset_v3) {
    struct Row {
        std::string_view model;
        const char* with;
        const char* without;
    };
    static constexpr Row kRows[] = {
        {"Insta360 GO Ultra", "YxZ", "yXZ"}, {"Insta360 GO 3S", "yXZ", "yXZ"}, {"Insta360 GO 3", "XYZ", "yXZ"},
        {"Insta360 GO 2", "XYZ", "yXZ"},     {"Insta360 Go", "Xyz", "xyZ"},    {"Insta360 OneRS", "Xyz", "yxz"},
        {"Insta360 ONE X2", "Xyz", "xZy"},
    };
    if (model) {
        for (const Row& r : kRows) {
            if (*model == r.model) return has_offset_v3 ? r.with : r.without;
        }
    }
    return has_offset_v3 ? "Xyz" : "yXZ";
}

// Gives no value both when the key is missing and when as_i64 cannot convert what is there, so
// callers need only one test.
std::optional<std::int64_t> integer(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (auto v = support::json::as_i64(*it)) return *v;
    return std::nullopt;
}

// Values copied out of the metadata: frame size x and y, crop target size dw and dh, and the
// calibration numbers o, which build_lens_profile addresses by position.
struct LensInputs {
    std::uint32_t x, y, dw, dh;
    std::vector<double> o;
};

// All or nothing: one missing key, wrong type or short list yields no value, and camera_info then
// builds no profile and leaves the samples unturned.
std::optional<LensInputs> lens_inputs(const Json& meta) {
    auto dim = meta.find("dimension");
    auto crop = meta.find("window_crop_info");
    auto off = meta.find("offset_v3");
    if (dim == meta.end() || crop == meta.end() || off == meta.end()) return std::nullopt;
    if (!dim->is_object() || !crop->is_object() || !off->is_array() || off->size() < 20) return std::nullopt;
    const auto x = integer(*dim, "x");
    const auto y = integer(*dim, "y");
    const auto sw = integer(*crop, "src_width");
    const auto sh = integer(*crop, "src_height");
    const auto dw = integer(*crop, "dst_width");
    const auto dh = integer(*crop, "dst_height");
    if (!x || !y || !sw || !sh || !dw || !dh) return std::nullopt;
    // Positions 0 to 20 are read, and a skipped non-number would shift the ones after it.
    if (off->size() < kLensNumbers) return std::nullopt;
    for (std::size_t i = 0; i < kLensNumbers; ++i) {
        if (!(*off)[i].is_number()) return std::nullopt;
    }
    LensInputs in{static_cast<std::uint32_t>(*x), static_cast<std::uint32_t>(*y), static_cast<std::uint32_t>(*dw),
                  static_cast<std::uint32_t>(*dh), {}};
    in.o.reserve(off->size());
    for (const Json& v : *off) {
        // A non-number after the checked positions is dropped here. The first 21 entries keep
        // their indexes because the loop above has already required numbers there.
        if (v.is_number()) in.o.push_back(v.get<double>());
    }
    return in;
}

// Cuts out each occurrence of the prefix, not just a leading one, and joins what remains:
// "Insta360 GO 3" becomes "GO 3". No model gives an empty string.
std::string model_part(const std::optional<std::string>& model) {
    if (!model) return {};
    constexpr std::string_view kPrefix = "Insta360 ";
    std::string out;
    std::string_view rest = *model;
    for (std::size_t at; (at = rest.find(kPrefix)) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        rest.remove_prefix(at + kPrefix.size());
    }
    out.append(rest);
    return out;
}

// The pointer refers to the list inside the map, so writes through it change the stored samples.
// It is null when the group is absent or its data is not a three-axis list.
Samples* samples_of(GroupedTagMap& map, GroupId group) {
    TagMap* g = grouped_tag_map_get(map, group);
    return g ? get_t_mut<TagKind::Vec_TimeVector3_f64>(*g, TagId::Data) : nullptr;
}

}  // namespace

void camera_info(Insta360Reader& reader, GroupedTagMap& map, const InputOptions& options) {
    // A copy: the lens step changes the map that holds the metadata.
    std::optional<Json> meta;
    if (const TagMap* defaults = grouped_tag_map_get(map, GroupId::Default)) {
        const Json* j = get_t<TagKind::Json>(*defaults, TagId::Metadata);
        if (j != nullptr && j->is_object()) meta = *j;
        // Cleared before the lookup, so metadata without a text camera_type cannot leave an
        // earlier model in place. Without a Default group the reader's model stays as it was.
        reader.model.reset();
        if (meta) {
            auto it = meta->find("camera_type");
            if (it != meta->end() && it->is_string()) reader.model = it->get<std::string>();
        }
    }

    bool has_offset_v3 = false;
    if (meta) {
        auto it = meta->find("offset_v3");
        // 20 entries are enough here, while lens_inputs asks for 21 numbers, so a list can select
        // the orientation and still yield no profile.
        has_offset_v3 = it != meta->end() && it->is_array() && it->size() >= 20;
    }
    support::log_debug(kTarget, "Has offset_v3: {}", has_offset_v3);

    if (!map.empty()) {
        const char* orientation = orientation_for(reader.model, has_offset_v3);
        for (const GroupId& g : {GroupId::Gyroscope, GroupId::Accelerometer}) {
            TagMap* tags = grouped_tag_map_get(map, g);
            // A group that is not in the map is skipped, not created just to hold an orientation.
            if (tags == nullptr) continue;
            // Stored straight: the orientation is needed whatever the filters say.
            tags->insert_or_assign(TagId::Orientation,
                                   TagDescription{g, TagId::Orientation, std::nullopt, "IMU orientation",
                                                  TagValue::ready<TagKind::String>(orientation, &format_string)});
        }
    }

    if (meta) {
        if (auto in = lens_inputs(*meta)) build_lens_profile(reader, map, in->x, in->y, in->dw, in->dh, in->o, options);
    }
    align_timestamps(reader, map);
}

void align_timestamps(const Insta360Reader& reader, GroupedTagMap& map) {
    const double a = reader.first_frame_timestamp ? *reader.first_frame_timestamp / 1000.0 : 0.0;
    // Milliseconds become seconds: with first_frame_timestamp 500 and gyro_timestamp 20, a non-raw
    // gyroscope sample at 2.0 moves to 2.0 - 0.5 - 0.02 = 1.48.
    const double b = reader.is_has_gyro_timestamp ? reader.gyro_timestamp / 1000.0 : 0.0;
    const bool raw = reader.is_raw_gyro;
    for (const GroupId& g : {GroupId::Gyroscope, GroupId::Accelerometer, GroupId::Exposure}) {
        TagMap* tags = grouped_tag_map_get(map, g);
        if (tags == nullptr) continue;
        // The stored list type picks the branch, not the group: only three-axis samples also lose
        // b.
        if (auto* list = get_t_mut<TagKind::Vec_TimeVector3_f64>(*tags, TagId::Data)) {
            for (auto& s : *list) {
                s.t -= a;
                if (raw) s.t /= 1000.0;  // raw timestamps are a thousand times finer
                // Subtracted after the raw division, so that b itself is not scaled down.
                s.t -= b;
            }
        } else if (auto* scalars = get_t_mut<TagKind::Vec_TimeScalar_f64>(*tags, TagId::Data)) {
            for (auto& s : *scalars) {
                s.t -= a;
                if (raw) s.t /= 1000.0;
            }
        }
    }
}

void build_lens_profile(const Insta360Reader& reader, GroupedTagMap& map, std::uint32_t x, std::uint32_t y,
                        std::uint32_t dw, std::uint32_t dh, std::span<const double> o, const InputOptions& options) {
    if (o.size() < kLensNumbers) return;
    const double xf = x;
    const double yf = y;
    // A square or 4:3 frame is shown as 16:9.
    const auto r = support::saturating_cast<std::uint32_t>(xf / yf * 100.0);
    // The ratio is compared as whole hundredths: 1920x1440 gives 133 and an output height of 1080,
    // while 1920x1080 gives 177 and keeps its height.
    const std::uint32_t out_h = r == 100 || r == 133 ? support::round_cast<std::uint32_t>(xf / 1.7777777777777) : y;

    // Focal lengths scale by frame size over crop target size, and centres by frame size over
    // o[17] and o[18]. With x 1920 and dw 3840, fx is half of o[2].
    const double fx = o[2] / (static_cast<double>(dw) / xf);
    const double cx = o[4] * (xf / o[17]);
    const double fy = o[3] / (static_cast<double>(dh) / yf);
    const double cy = o[5] * (yf / o[18]);

    Json p = Json::object();
    p["calibrated_by"] = "Insta360";
    p["camera_brand"] = "Insta360";
    p["camera_model"] = model_part(reader.model);
    p["calib_dimension"] = lens_profile::dimension(x, y);
    p["orig_dimension"] = lens_profile::dimension(x, y);
    p["output_dimension"] = lens_profile::dimension(x, out_h);
    p["frame_readout_time"] =
        reader.rolling_shutter_time ? support::json::real(*reader.rolling_shutter_time) : Json(nullptr);
    p["official"] = true;
    p["asymmetrical"] = true;
    Json fisheye = Json::object();
    fisheye["camera_matrix"] =
        Json::array({Json::array({support::json::real(fx), 0.0, support::json::real(cx)}),
                     Json::array({0.0, support::json::real(fy), support::json::real(cy)}), Json::array({0.0, 0.0, 1.0})});
    // The order is part of the profile: o[12] to o[16] come first and o[1] goes last.
    fisheye["distortion_coeffs"] =
        Json::array({support::json::real(o[12]), support::json::real(o[13]), support::json::real(o[14]),
                     support::json::real(o[15]), support::json::real(o[16]), support::json::real(o[1])});
    p["fisheye_params"] = std::move(fisheye);
    p["distortion_model"] = "insta360";
    lens_profile::close_profile(p, lens_profile::sync_settings(0.3, 0.5));
    insert_tag(map,
               TagDescription{GroupId::Lens, TagId::Data, std::nullopt, "Lens profile",
                              TagValue::ready<TagKind::Json>(std::move(p), &format_json)},
               options);

    // Three zero angles make the matrix the identity, so the samples can stay untouched.
    if (o[6] == 0.0 && o[7] == 0.0 && o[8] == 0.0) return;
    constexpr double kDegToRad = 0.017453292519943295;
    const double al = o[6] * kDegToRad;
    const double be = o[7] * kDegToRad;
    const double ga = o[8] * kDegToRad;
    const double sa = std::sin(al), ca = std::cos(al);
    const double sb = std::sin(be), cb = std::cos(be);
    const double sg = std::sin(ga), cg = std::cos(ga);
    // Rz(γ)·Ry(β)·Rx(α).
    const std::array<std::array<double, 3>, 3> m = {{
        {cb * cg, sa * sb * cg - ca * sg, ca * sb * cg + sa * sg},
        {cb * sg, sa * sb * sg + ca * cg, ca * sb * sg - sa * cg},
        {-sb, sa * cb, ca * cb},
    }};
    // This does not consult the options, so samples are turned even if the filters drop the lens
    // tag. With only o[8] set, to 90 degrees, a sample (1, 2, 3) becomes (-2, 1, 3), apart from
    // rounding.
    for (const GroupId& g : {GroupId::Gyroscope, GroupId::Accelerometer}) {
        Samples* list = samples_of(map, g);
        if (list == nullptr) continue;
        for (auto& s : *list) {
            // All three axes are read before any is written, since each new value depends on the
            // old three.
            const double vx = s.x, vy = s.y, vz = s.z;
            s.x = m[0][0] * vx + m[0][1] * vy + m[0][2] * vz;
            s.y = m[1][0] * vx + m[1][1] * vy + m[1][2] * vz;
            s.z = m[2][0] * vx + m[2][1] * vy + m[2][2] * vz;
        }
    }
}

}  // namespace motion_meta::insta360
