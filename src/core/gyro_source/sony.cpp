/*
 * Turns the metadata tags of a camera into lens parameters, frame time offsets, mesh correction
 * tables and stabilisation records. The lens path fits an angle-to-radius polynomial to the tag's
 * table and inverts it for a focal length, with sensor geometry as the alternative. The mesh path
 * builds a forward table, inverts it node by node and caches the pair under the text of its
 * inputs. Stabilisation works in two stages: samples are collected one by one in file order, then
 * all frames are built in parallel from the finished collector.
 */
#include "src/core/gyro_source/sony.h"

#include "motion-meta/src/lens_profile/profile_json.h"
#include "src/core/gyro_source/nelder_mead.h"
#include "src/core/gyro_source/splines.h"
#include "src/core/gyro_source/tag_lookup.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/number_text.h"

#include <Eigen/Core>
#include <Eigen/SVD>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace tarvelon_core::gyro_source::sony {

namespace {

using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagMap;
using Json = support::json::Value;
namespace lens_profile = motion_meta::lens_profile;

using support::to_f32;

using tag_lookup::group;
using tag_lookup::tag;

// Copies the value out, so the result does not depend on the tag map's lifetime; null becomes an
// empty optional.
template <class T>
std::optional<T> opt(const T* p) {
    return p ? std::optional<T>(*p) : std::nullopt;
}

using support::json::member;
using support::json::real;

// Milliseconds to whole microseconds, 16.683 to 16683. The lens_params lookups below succeed only
// if the entries were stored under keys made the same way.
std::int64_t time_key(double timestamp_ms) noexcept { return support::round_cast<std::int64_t>(timestamp_ms * 1000.0); }

// Holds references to the caller's input and tags, so it must not outlive the call that builds it.
struct ProfileInputs {
    const motion_meta::MotionInput& input;
    const GroupedTagMap& tags;
    std::uint64_t width;
    std::uint64_t height;
    bool rotated;
    bool enabled;
    std::optional<double> readout_ms;
    std::string lens_model;
};

// Builds the profile for either path: `calibrated` marks the fitted one and adds the distortion
// model and sync settings. An unknown camera model becomes an empty string, an unknown readout
// time a JSON null.
Json lens_profile_json(const ProfileInputs& in, bool calibrated, double fx, double fy) {
    const std::string* model = in.input.camera_model();
    Json p = Json::object();
    p["calibrated_by"] = calibrated ? "Sony" : "Not calibrated";
    p["camera_brand"] = "Sony";
    p["camera_model"] = model ? *model : std::string();
    p["lens_model"] = in.lens_model;
    p["calib_dimension"] = lens_profile::dimension(in.width, in.height);
    p["orig_dimension"] = lens_profile::dimension(in.width, in.height);
    // A quarter turn swaps the sides, so 3840x2160 comes out as 2160x3840; the calibration size
    // stays unrotated.
    p["output_dimension"] =
        in.rotated ? lens_profile::dimension(in.height, in.width) : lens_profile::dimension(in.width, in.height);
    p["frame_readout_time"] = in.readout_ms ? real(*in.readout_ms) : Json(nullptr);
    p["official"] = calibrated;
    p["asymmetrical"] = false;
    p["note"] = std::string("Distortion comp.: ") + (in.enabled ? "On" : "Off");
    Json fisheye = Json::object();
    // The principal point is the frame's middle by integer division: a width of 1921 gives 960.
    fisheye["camera_matrix"] = Json::array({Json::array({real(fx), Json(0.0), Json(in.width / 2)}),
                                            Json::array({Json(0.0), real(fy), Json(in.height / 2)}),
                                            Json::array({Json(0.0), Json(0.0), Json(1.0)})});
    // Left empty because the coefficients are kept per sample in lens_params.
    fisheye["distortion_coeffs"] = Json::array();
    p["fisheye_params"] = std::move(fisheye);
    if (calibrated) p["distortion_model"] = "sony";
    lens_profile::close_profile(p, calibrated ? lens_profile::sync_settings(0.3, 0.5) : Json::object());
    return p;
}

// A JSON null counts as no profile. Since a profile is written only when this holds, the first one
// stays and later samples do not replace it.
bool profile_empty(const GyroFileData& data) { return !data.lens_profile || data.lens_profile->is_null(); }

// Least squares through the singular value decomposition, singular values not above
// 1e-18 counted as zero (an absolute cut-off; Eigen's own threshold is relative).
std::optional<std::array<double, 6>> fit_polynomial(const Eigen::Matrix<double, 11, 6>& a,
                                                    const Eigen::Matrix<double, 11, 1>& b, std::string& why) {
    const Eigen::JacobiSVD<Eigen::Matrix<double, 11, 6>> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    if (svd.info() != Eigen::Success) {
        why = "the singular value decomposition did not converge";
        return std::nullopt;
    }
    const auto& s = svd.singularValues();
    const Eigen::Matrix<double, 11, 1> ub = svd.matrixU().transpose() * b;
    Eigen::Matrix<double, 6, 1> y = Eigen::Matrix<double, 6, 1>::Zero();
    // A component whose singular value counts as zero stays 0 instead of being divided by almost
    // nothing. This keeps the fit usable when the table holds fewer independent angles than there
    // are coefficients.
    for (Eigen::Index i = 0; i < s.size(); ++i) {
        if (s[i] > 1e-18) y[i] = ub[i] / s[i];
    }
    const Eigen::Matrix<double, 6, 1> x = svd.matrixV() * y;
    return std::array<double, 6>{x[0], x[1], x[2], x[3], x[4], x[5]};
}

// The larger of two values, a NaN losing against any other.
double max_not_nan(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

}  // namespace

// Solves polynomial(t) = r by fifty Newton steps from 0.01 rad, without a convergence test. For a
// = {0.02, 0, 0, 0, 0, 0} and r = 0.01 the first step already lands on 0.01 + 0.0098 / 0.02 = 0.5.
// A zero slope gives a non-finite result, so callers must expect one.
double sony_angle_for_radius(const std::array<double, 6>& a, double r) noexcept {
    double t = 0.01;
    for (int i = 0; i < 50; ++i) {
        // Horner form with a factor t in front: there is no constant term, so angle 0 maps to
        // radius 0.
        const double value = t * (a[0] + t * (a[1] + t * (a[2] + t * (a[3] + t * (a[4] + t * a[5])))));
        const double slope = a[0] + t * (2 * a[1] + t * (3 * a[2] + t * (4 * a[3] + t * (5 * a[4] + t * 6 * a[5]))));
        t -= (value - r) / slope;
    }
    return t;
}

// Gathers the optional tags and hands them on. Without a distortion table nothing is touched, and
// a missing Enabled tag is reported as off.
void process_sony_lens_distortion(GyroFileData& data, const motion_meta::MotionInput& input,
                                  const GroupedTagMap& tags, std::uint64_t width, std::uint64_t height,
                                  const motion_meta::SampleInfo& sample) {
    const TagMap* ld = group(tags, GroupId::custom("LensDistortion"));
    if (ld == nullptr || motion_meta::tag_map_get(*ld, TagId::Data) == nullptr) return;
    const TagMap* imager = group(tags, GroupId::Imager);
    const bool* enabled = tag<TagKind::Bool>(ld, TagId::Enabled);
    sony_lens_profile(data, input, tags, width, height, sample, opt(tag<TagKind::u32x2>(imager, TagId::PixelPitch)),
                      opt(tag<TagKind::f32x2>(imager, TagId::CaptureAreaSize)), enabled != nullptr && *enabled);
}

void sony_lens_profile(GyroFileData& data, const motion_meta::MotionInput& input, const GroupedTagMap& tags,
                       std::uint64_t width, std::uint64_t height, const motion_meta::SampleInfo& sample,
                       std::optional<motion_meta::U32x2> pixel_pitch,
                       std::optional<motion_meta::F32x2> capture_area_size, bool enabled) {
    if (!pixel_pitch || !capture_area_size) return;
    // The rotation is a signed angle held in the sample's unsigned field.
    const std::int32_t rotation = sample.video_rotation ? static_cast<std::int32_t>(*sample.video_rotation) : 0;
    const bool rotated = sample.video_rotation && (rotation == 90 || rotation == 270 || rotation == -90 ||
                                                   rotation == -270);
    const float* lens_focal = tag<TagKind::f32>(tags, GroupId::Lens, TagId::FocalLength);
    std::optional<std::string> focal_text;
    if (lens_focal) focal_text = support::fixed_decimal(static_cast<double>(*lens_focal), 2) + " mm";

    const Json* table = tag<TagKind::Json>(tags, GroupId::custom("LensDistortion"), TagId::Data);
    if (table == nullptr || !table->is_object()) return;
    const auto focal_nm = support::json::member_number(*table, "focal_length_nm");
    const auto height_nm = support::json::member_number(*table, "effective_sensor_height_nm");
    const auto coeff_scale = support::json::member_number(*table, "coeff_scale");
    const Json* coeffs = member(*table, "coeffs");
    // All four members are required; otherwise lens_params and the profile stay untouched.
    if (!focal_nm || !height_nm || !coeff_scale || coeffs == nullptr || !coeffs->is_array()) return;
    // The focal length goes from nanometres to millimetres, but the height to metres: 35,000,000
    // becomes 35 and 24,000,000 becomes 0.024. The fit below works in metres.
    const double table_focal = *focal_nm / 1'000'000.0;
    const double effective_height = *height_nm / 1'000'000'000.0;

    const double camera_focal = lens_focal ? static_cast<double>(*lens_focal) : table_focal;
    // Compares the lens's reported focal length with the table's: 50 against 35 gives 0.43 and
    // passes, 70 against 35 gives 1.0 and does not. Without a reported value the table is compared
    // with itself. The lower bound avoids a division by zero.
    const double mismatch = std::abs(camera_focal / std::max(table_focal, 1e-6) - 1.0);
    const bool bad_focal = mismatch > 0.5;
    if (bad_focal) {
        support::log_error(kSonyTarget, "Bad focal length: {} -> {}", support::plain_decimal(camera_focal),
                           support::plain_decimal(table_focal));
    }

    // The design matrix has eleven rows: the angle 0 and ten table entries.
    const double scale = *coeff_scale >= 1.0 ? *coeff_scale : 1.0;
    std::vector<double> angles;
    for (const Json& c : *coeffs) {
        if (!c.is_number()) continue;
        // More than ten angles would run past the last row of the design matrix. Entries that are
        // not numbers are skipped and do not count toward the ten.
        if (angles.size() == 10) break;
        // A stored 9000 with a scale of 1000 is 9 degrees, or about 0.157 rad.
        angles.push_back(c.get<double>() / scale / 180.0 * std::numbers::pi);
    }

    const std::string* display = tag<TagKind::String>(tags, GroupId::Lens, TagId::DisplayName);
    const std::string name = display ? *display : std::string();
    std::string lens_model;
    if (!name.empty() && focal_text) {
        lens_model = name + " (" + *focal_text + ")";
    } else if (focal_text) {
        lens_model = *focal_text;
    } else {
        lens_model = name;
    }
    const ProfileInputs profile{input, tags, width, height, rotated, enabled, data.frame_readout_time, lens_model};
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const std::int64_t key = time_key(sample.timestamp_ms);
    const double capture_w = static_cast<double>((*capture_area_size)[0]);
    const double capture_h = static_cast<double>((*capture_area_size)[1]);

    // The fit needs a plausible focal length, at least one angle and a non-zero height; any other
    // case goes on to the sensor geometry further down.
    if (!bad_focal && !angles.empty() && !(effective_height == 0.0)) {
        Eigen::Matrix<double, 11, 6> a = Eigen::Matrix<double, 11, 6>::Zero();
        Eigen::Matrix<double, 11, 1> b;
        // Table entry i stands for a radius of i tenths of the effective height: with 0.024 m, row
        // 5 asks for 0.012 m.
        for (int i = 0; i <= 10; ++i) b[i] = static_cast<double>(i) / 10.0 * effective_height;
        // Row i + 1 gets the powers 1 to 6 of its angle, so 0.1 gives 0.1, 0.01, 0.001 and so on.
        // Row 0 and the rows of absent angles stay zero and have no pull on the coefficients.
        for (std::size_t i = 0; i < angles.size(); ++i) {
            double p = 1.0;
            for (int k = 0; k < 6; ++k) {
                p *= angles[i];
                a(static_cast<Eigen::Index>(i + 1), k) = p;
            }
        }
        std::string why;
        const auto k = fit_polynomial(a, b, why);
        // A failed decomposition ends the call; the sensor geometry is not tried in its place.
        if (!k) {
            support::log_error(kSonyTarget, "Error fitting polynomial: {}", why);
            return;
        }
        // Physical size of the captured area in metres: a pitch of 5000 nm over 6000 pixels is
        // 0.03 m.
        const double sw = static_cast<double>((*pixel_pitch)[0]) / 1'000'000'000.0 * capture_w;
        const double sh = static_cast<double>((*pixel_pitch)[1]) / 1'000'000'000.0 * capture_h;
        // Angles from the optical axis to the side edge, the top edge and the corner, hence the
        // halved lengths.
        const double theta_w = sony_angle_for_radius(*k, sw / 2.0);
        const double theta_h = sony_angle_for_radius(*k, sh / 2.0);
        const double theta_d = sony_angle_for_radius(*k, std::sqrt(sw * sw + sh * sh) / 2.0);
        // Each term gives a pixel focal length as half a frame dimension over the tangent of its
        // angle: 3840 pixels at 45 degrees give 1920. The largest of the three is used, and a NaN
        // from one angle is passed over in favour of the others.
        const double f = 0.5 * max_not_nan(max_not_nan(w / std::tan(theta_w), h / std::tan(theta_h)),
                                           std::sqrt(w * w + h * h) / std::tan(theta_d));
        // Only an entry that already exists for this timestamp is filled in; none is created.
        if (auto it = data.lens_params.find(key); it != data.lens_params.end()) {
            // Back to millimetres: 0.024 m x 3600 / 2160 x 1000 = 40.
            it->second.focal_length = to_f32(effective_height * f / h * 1000.0);
            it->second.pixel_focal_length = to_f32(f);
            // The six polynomial terms come first, followed by pixels per metre divided by the
            // focal length for each axis, which turn a radius in metres into focal-length units.
            it->second.distortion_coefficients = {(*k)[0], (*k)[1], (*k)[2], (*k)[3], (*k)[4], (*k)[5],
                                                  w / (sw * f), h / (sh * f)};
        }
        if (profile_empty(data)) data.lens_profile = lens_profile_json(profile, true, f, f);
        return;
    }

    const auto* sensor_px = tag<TagKind::u32x2>(tags, GroupId::Imager, TagId::SensorSizePixels);
    if (sensor_px == nullptr) return;
    // When the two focal lengths disagree, the one reported by the lens is used instead of the
    // table's.
    const double focal = bad_focal ? camera_focal : table_focal;
    const float* sensor_w = tag<TagKind::f32>(tags, GroupId::Default, TagId::SensorWidth);
    const float* sensor_h = tag<TagKind::f32>(tags, GroupId::Default, TagId::SensorHeight);
    // A missing sensor dimension becomes 0 and ends the call at the checks of cw and ch, before
    // anything is written.
    const double sensor_w_mm = sensor_w ? static_cast<double>(*sensor_w) : 0.0;
    const double sensor_h_mm = sensor_h ? static_cast<double>(*sensor_h) : 0.0;
    if (!(focal > 0.0)) return;
    // The share of the sensor that is captured, in millimetres: 6000 of 6000 pixels on a 36 mm
    // sensor is 36. With a 35 mm lens and 3840 pixels of frame width, fx is then 3840 x 35 / 36,
    // about 3733. The lower bound of 1 avoids dividing by zero.
    const double cw = capture_w / std::max(static_cast<double>((*sensor_px)[0]), 1.0) * sensor_w_mm;
    if (!(cw > 0.0)) return;
    const double ch = capture_h / std::max(static_cast<double>((*sensor_px)[1]), 1.0) * sensor_h_mm;
    if (!(ch > 0.0)) return;
    const double fx = w * (focal / cw);
    const double fy = h * (focal / ch);
    // The entry has one pixel focal length, so fx is stored; fy reaches only the profile. The
    // distortion coefficients are left as they were.
    if (auto it = data.lens_params.find(key); it != data.lens_params.end()) {
        it->second.focal_length = to_f32(focal);
        it->second.pixel_focal_length = to_f32(fx);
    }
    if (profile_empty(data)) data.lens_profile = lens_profile_json(profile, false, fx, fy);
}

// ---- Time offsets --------------------------------------------------------------------

std::optional<std::pair<double, double>> sony_frame_time_offset(std::optional<double> readout_ms,
                                                                const motion_meta::MotionInput& input,
                                                                const GroupedTagMap& tags, double imu_rate_hz) {
    // Computes the offset of the frame's middle against the gyroscope samples, scaled by
    // imu_rate_hz over the tagged frequency, and returns it after that frequency. All four tags
    // read first are required; the scaler and the readout time are optional.
    const TagMap* imager = group(tags, GroupId::Imager);
    const TagMap* gyro = group(tags, GroupId::Gyroscope);
    const double* e = tag<TagKind::f64>(imager, TagId::FirstFrameTimestamp);
    const double* d = tag<TagKind::f64>(imager, TagId::ExposureTime);
    const double* g = tag<TagKind::f64>(gyro, TagId::TimeOffset);
    const std::int32_t* freq = tag<TagKind::i32>(gyro, TagId::Frequency);
    if (!e || !d || !g || !freq) return std::nullopt;
    // A frequency of 0 or less would give an infinite period and a NaN offset.
    if (*freq <= 0) return std::nullopt;
    const std::int32_t* scaler = tag<TagKind::i32>(gyro, TagId::unknown(0xE436));
    // With the default scale the factor below is 1, so hv is simply the gyro offset in
    // microseconds.
    const double s = scaler ? static_cast<double>(*scaler) : 1'000'000.0;
    const double f = static_cast<double>(*freq);
    const std::string* model = input.camera_model();
    const double m = model != nullptr && *model == "DSC-RX0M2" ? 1.5 : 0.0;

    // Reduces the gyro offset to its remainder within one sample period. At 200 Hz the period is
    // 5000 us, so 12.5 ms becomes 12500 us, then 2500 us, and finally 2.5 ms. Using floor keeps
    // the remainder from going negative for a negative offset.
    double hv = std::round(1'000'000.0 / s * *g * 1000.0);
    const double period = 1'000'000.0 / f;
    hv = hv - std::floor(hv / period) * period;
    hv = std::round(hv) / 1000.0;
    const double l = readout_ms ? *readout_ms / 2.0 : 0.0;
    // e - d / 2 steps back half an exposure and l adds half the readout. With e = 20, d = 10, l =
    // 4, hv = 2.5, g = 12.5, m = 0 and equal rates the offset is 15 + 4 + 2.5 - 12.5 = 9 ms.
    const double offset = imu_rate_hz * (m + (*e - *d / 2.0 + l) + hv - *g) / f;
    return std::pair{f, offset};
}

// ---- Focal-plane mesh ----------------------------------------------------------------

namespace {

// Two numbers at the front of a JSON array.
std::optional<std::array<double, 2>> pair_of(const Json& v) {
    // Further elements are allowed and ignored.
    if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
    return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
}

// Whether `raw_mesh` holds a point off the origin; nothing when it is malformed.
std::optional<bool> raw_mesh_present(const Json& m) {
    const Json* raw = member(m, "raw_mesh");
    if (raw == nullptr || !raw->is_array()) return std::nullopt;
    for (const Json& p : *raw) {
        if (!p.is_array() || p.empty() || !p[0].is_number()) return std::nullopt;
        if (!(p[0].get<double>() == 0.0)) return true;
        if (p.size() < 2 || !p[1].is_number()) return std::nullopt;
        if (!(p[1].get<double>() == 0.0)) return true;
    }
    return false;
}

std::string debug_list(const std::vector<double>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        out += support::debug_real(v[i]);
    }
    return out + "]";
}

// The focal-plane block, and whether the table holds any pair (an unusable table
// still gives the frame a pair); nothing when F is malformed.
struct FocalPlane {
    std::vector<double> block;
    bool has_pairs = false;
};

// The block is the pair count, unk1, unk2, scale, then the pairs divided by 32768, so 16384
// becomes 0.5. A full table has 4 + 2 x 8 = 20 numbers; absent or unusable tables are represented
// by a single 0.
std::optional<FocalPlane> focal_plane_block(const Json& f) {
    if (f.is_null()) return FocalPlane{{0.0}, false};
    const Json* unk1_value = member(f, "unk1");
    const Json* unk2_value = member(f, "unk2");
    const auto unk1 = unk1_value ? support::json::i64_of(*unk1_value) : std::nullopt;
    const auto unk2 = unk2_value ? support::json::i64_of(*unk2_value) : std::nullopt;
    const auto scale = support::json::member_number(f, "scale");
    const Json* unk4 = member(f, "unk4");
    if (!unk1 || !unk2 || !scale || unk4 == nullptr || !unk4->is_array()) return std::nullopt;
    std::vector<double> v{static_cast<double>(unk4->size()), static_cast<double>(*unk1),
                          static_cast<double>(*unk2), *scale};
    for (const Json& p : *unk4) {
        const auto xy = pair_of(p);
        if (!xy) return std::nullopt;
        v.push_back((*xy)[0] / 32768.0);
        v.push_back((*xy)[1] / 32768.0);
    }
    // An empty list is the normal case of no correction and is not logged, unlike a list of the
    // wrong length.
    if (unk4->empty()) return FocalPlane{{0.0}, false};
    if (unk4->size() != 8) {
        support::log_error(kSonyTarget, "Invalid FocalPlaneDistortion data: {}", debug_list(v));
        return FocalPlane{{0.0}, true};
    }
    return FocalPlane{std::move(v), true};
}

// Appends the spline blocks of both components and sets position 0 to the length.
void finish_mesh(std::vector<double>& buf, std::size_t nx, std::size_t ny, double sx) {
    // Fits one spline per grid row for x, then for y. The points interleave the two components,
    // hence the stride of 2 and the row offset of 2 * nx * r. Appending does not disturb these
    // offsets, since the grid lies in front of everything added here.
    for (std::size_t q = 0; q < 2; ++q) {
        for (std::size_t r = 0; r < ny; ++r) {
            const CubicSpline s = cubic_spline_coefficients(buf, kMeshHeaderSize + q + 2 * nx * r, 2, nx, sx);
            buf.insert(buf.end(), s.a.begin(), s.a.end());
            buf.insert(buf.end(), s.b.begin(), s.b.end());
            buf.insert(buf.end(), s.c.begin(), s.c.end());
            buf.insert(buf.end(), s.d.begin(), s.d.end());
        }
    }
    // Must come last, when the length is final; up to then the slot holds a placeholder.
    buf[0] = static_cast<double>(buf.size());
}

}  // namespace

// Builds the forward mesh and its inverse for one frame, or returns nothing when there is no
// correction or the tables are malformed. Successful pairs alone enter the cache, so a frame
// without a result is examined again the next time.
std::optional<MeshCorrection> parse_focal_plane_distortion(const GroupedTagMap& tags, MeshCache& cache) {
    const TagMap* imager = group(tags, GroupId::Imager);
    const auto* origin = tag<TagKind::f32x2>(imager, TagId::CaptureAreaOrigin);
    const auto* size = tag<TagKind::f32x2>(imager, TagId::CaptureAreaSize);
    if (origin == nullptr || size == nullptr) return std::nullopt;
    const Json* mp = tag<TagKind::Json>(tags, GroupId::custom("MeshCorrection"), TagId::Data);
    const Json* fp = tag<TagKind::Json>(tags, GroupId::custom("FocalPlaneDistortion"), TagId::Data);
    // Gives the references below something to refer to when a tag is absent.
    static const Json kNull(nullptr);
    const Json& m = mp ? *mp : kNull;
    const Json& f = fp ? *fp : kNull;
    const std::array<double, 4> crop{static_cast<double>((*origin)[0]), static_cast<double>((*origin)[1]),
                                     static_cast<double>((*size)[0]), static_cast<double>((*size)[1])};

    // The compact text of [M, F, origin x, origin y, width, height], written piece by
    // piece so that the tables are not copied for every frame.
    std::string key = "[" + support::json::write(m) + "," + support::json::write(f);
    for (double c : crop) key += "," + support::json::write(real(c));
    key += "]";
    // Returns a copy, so later insertions into the cache do not affect the caller.
    if (auto it = cache.pairs.find(key); it != cache.pairs.end()) return it->second;

    bool mesh = false;
    if (!m.is_null()) {
        const auto present = raw_mesh_present(m);
        if (!present) return std::nullopt;
        mesh = *present;
    }
    const auto fpd = focal_plane_block(f);
    if (!fpd) return std::nullopt;
    const std::vector<double>* v = &fpd->block;
    const bool focal_plane = fpd->has_pairs;
    // Without a mesh or focal-plane pairs there is nothing to correct.
    if (!mesh && !focal_plane) return std::nullopt;

    // A missing or malformed size or division count stays at zero, which the usability test below
    // rejects if there is a mesh.
    std::array<double, 2> extent{0.0, 0.0};
    if (const Json* s = member(m, "size")) extent = pair_of(*s).value_or(extent);
    std::array<std::int64_t, 2> divisions{0, 0};
    if (const Json* d = member(m, "divisions"); d != nullptr && d->is_array() && d->size() >= 2) {
        const auto nx = support::json::i64_of((*d)[0]);
        const auto ny = support::json::i64_of((*d)[1]);
        if (nx && ny) divisions = {*nx, *ny};
    }
    const double sx = extent[0];
    const double sy = extent[1];
    if (mesh) {
        const bool usable = divisions[0] == 9 && divisions[1] == 9 && std::isfinite(sx) && std::isfinite(sy) &&
                            sx > 0.0 && sy > 0.0;
        if (!usable) {
            // Every frame may carry the same unsupported grid, so the cache remembers that the
            // warning was given.
            if (!cache.warned_grid) {
                support::log_warn(kSonyTarget, "Mesh correction of {}x{} divisions over {}x{} is not supported",
                                  divisions[0], divisions[1], support::plain_decimal(sx), support::plain_decimal(sy));
                cache.warned_grid = true;
            }
            // The focal-plane data can still be used alone; without it the frame gets nothing.
            mesh = false;
            if (!focal_plane) return std::nullopt;
        }
    }
    const std::size_t nx = kMeshGridSize;
    const std::size_t ny = kMeshGridSize;

    // The header is nine numbers: a slot for the length, the divisions, the extent and the crop
    // area. `second` copies it before any points are added, so both tables start alike.
    std::vector<double> first{0.0,    static_cast<double>(divisions[0]), static_cast<double>(divisions[1]),
                              sx,     sy,
                              crop[0], crop[1], crop[2], crop[3]};
    std::vector<double> second = first;
    if (mesh) {
        const Json* points = member(m, "mesh");
        if (points == nullptr || !points->is_array() || points->size() != nx * ny) return std::nullopt;
        for (const Json& p : *points) {
            const auto xy = pair_of(p);
            if (!xy) return std::nullopt;
            first.push_back((*xy)[0]);
            first.push_back((*xy)[1]);
        }
        // The inversion below interpolates in `first`, so its splines have to be complete by then.
        finish_mesh(first, nx, ny, sx);

        // nx nodes have nx - 1 gaps: nine nodes over an extent of 8000 are 1000 apart.
        const double step_x = sx / static_cast<double>(nx - 1);
        const double step_y = sy / static_cast<double>(ny - 1);
        std::vector<Point2d> inverted(nx * ny);
        // Finds for each regular grid node the position that the forward mesh maps onto it. Tasks
        // only read `first`, and each writes its own element of `inverted`, so they need no lock.
        // With nx = 9, node 11 is column 2 of row 1.
        tbb::parallel_for(std::size_t{0}, nx * ny, [&](std::size_t node) {
            const Point2d target{static_cast<double>(node % nx) * step_x, static_cast<double>(node / nx) * step_y};
            const auto cost = [&](const Point2d& q) {
                const auto got = interpolate_mesh(first, q[0], q[1], sx, sy);
                // Infinity steers the search away from positions where the mesh has no value.
                if (!got) return std::numeric_limits<double>::infinity();
                const double dx = (*got)[0] - target[0];
                const double dy = (*got)[1] - target[1];
                return dx * dx + dy * dy;
            };
            // The search starts at the node itself with a tiny triangle and grows it by expansion
            // as needed.
            inverted[node] = nelder_mead(
                cost, {target, Point2d{target[0] + 0.0001, target[1]}, Point2d{target[0], target[1] + 0.0001}});
        });
        for (const Point2d& q : inverted) {
            second.push_back(q[0]);
            second.push_back(q[1]);
        }
        finish_mesh(second, nx, ny, sx);
    } else {
        // Without a mesh the table is the header alone, and its length says so.
        first[0] = second[0] = static_cast<double>(kMeshHeaderSize);
    }
    // Appended after slot 0 was set, so slot 0 doubles as the index at which this block begins.
    first.insert(first.end(), v->begin(), v->end());
    second.insert(second.end(), v->begin(), v->end());
    // The inverse table is handed out in single precision; the forward one stays in double.
    std::vector<float> narrow(second.size());
    std::transform(second.begin(), second.end(), narrow.begin(), to_f32);

    MeshCorrection pair{std::move(first), std::move(narrow)};
    cache.pairs.emplace(std::move(key), pair);
    return pair;
}

// ---- In-camera stabilisation ---------------------------------------------------------

void collect_sony_stab_sample(SonyStabCollector& c, const GroupedTagMap& tags, double fps) {
    // Adds one sample to the collector. A sample lacking any required tag, or the second IBIS list
    // when the first is present, adds neither a frame nor entries.
    const TagMap* imager = group(tags, GroupId::Imager);
    const TagMap* gyro = group(tags, GroupId::Gyroscope);
    if (imager == nullptr || gyro == nullptr) return;
    const std::int32_t* freq = tag<TagKind::i32>(gyro, TagId::Frequency);
    const double* start = tag<TagKind::f64>(imager, TagId::FirstFrameTimestamp);
    const double* exposure = tag<TagKind::f64>(imager, TagId::ExposureTime);
    const auto* sensor = tag<TagKind::u32x2>(imager, TagId::SensorSizePixels);
    const auto* pitch = tag<TagKind::u32x2>(imager, TagId::PixelPitch);
    const auto* origin = tag<TagKind::f32x2>(imager, TagId::CaptureAreaOrigin);
    const auto* size = tag<TagKind::f32x2>(imager, TagId::CaptureAreaSize);
    if (!freq || !start || !exposure || !sensor || !pitch || !origin || !size) return;

    const TagMap* ibis = group(tags, GroupId::IBIS);
    const auto* ibis_data = tag<TagKind::Vec_TimeVector3_i32>(ibis, TagId::Data);
    const auto* ibis_data2 = tag<TagKind::Vec_TimeVector3_i32>(ibis, TagId::Data2);
    if (ibis_data != nullptr && ibis_data2 == nullptr) return;

    // Noted before anything is appended: this is where the frame's own entries begin.
    const std::size_t first = c.times.size();
    if (ibis_data != nullptr) {
        // Two lists of different lengths pair up to the shorter.
        const std::size_t n = std::min(ibis_data->size(), ibis_data2->size());
        for (std::size_t i = 0; i < n; ++i) {
            // Time, x and y come from the first list, z from the second.
            c.times.push_back((*ibis_data)[i].t);
            c.ibis_x.push_back((*ibis_data)[i].x);
            c.ibis_y.push_back((*ibis_data)[i].y);
            c.ibis_z.push_back((*ibis_data2)[i].z);
        }
    }
    if (const auto* ois = tag<TagKind::Vec_TimeVector3_i32>(tags, GroupId::LensOSS, TagId::Data)) {
        for (const auto& s : *ois) {
            // IBIS counters, once there are any, time the whole file.
            if (c.ibis_x.empty()) c.times.push_back(s.t);
            c.ois_x.push_back(s.x);
            c.ois_y.push_back(s.y);
        }
    }
    // One frame's length in microseconds, 20000 at 50 fps. This and the frequency, pitch and
    // sensor size below belong to the whole file, so the last sample's values remain.
    c.wrap = support::saturating_cast<std::int32_t>(1'000'000.0 / fps);
    // Start and exposure are turned from milliseconds into microseconds, the unit of the counters.
    c.frames.push_back(SonyStabCollector::Frame{*start * 1000.0, *exposure * 1000.0, first,
                                                {(*origin)[0], (*origin)[1], (*size)[0], (*size)[1]}});
    c.frequency = *freq;
    c.pixel_pitch = *pitch;
    c.sensor_size = *sensor;
}

namespace {

// The counter difference from entry j to j + 1: wrapping 32-bit arithmetic, one wrap
// period added when it comes out negative; 0 past the end of the list.
double counter_step(const SonyStabCollector& c, std::size_t j) noexcept {
    const std::size_t n = c.times.size();
    if (j + 1 >= n) return 0.0;
    const std::int32_t d = support::wrapping_sub(c.times[j + 1], c.times[j]);
    // With a wrap of 20000, going from 19500 to 300 gives -19200 + 20000 = 800.
    const std::int64_t step = d < 0 ? std::int64_t{d} + std::int64_t{c.wrap} : std::int64_t{d};
    return static_cast<double>(step);
}

// How far a frame's walks and window may reach. A frame's window spans one readout,
// about its own share of the entries; counters that never advance (a damaged or crafted
// file) would instead make every frame walk and hold the whole list, frames times
// entries in time and memory. Far past its share a frame yields no record.
struct Reach {
    std::size_t walk = 0;    // steps of one walk
    std::size_t window = 0;  // hi - lo
};

// 10000 entries over 100 frames make a share of 101, which allows 64 x 101 + 4096 = 10560 steps
// and a window of 468. The constants leave room for short files, and counting at least one frame
// avoids a division by zero.
Reach reach_of(const SonyStabCollector& c) noexcept {
    const std::size_t frames = std::max<std::size_t>(c.frames.size(), 1);
    const std::size_t share = c.times.size() / frames + 1;
    return {64 * share + 4096, 4 * share + 64};
}

// The frame's record, or nothing when its walks or window go past `reach`.
std::optional<CameraStabData> frame_record(const SonyStabCollector& c, std::size_t i, double readout_us,
                                           Reach reach) {
    const auto& fr = c.frames[i];
    CameraStabData out;
    const std::size_t n = c.times.size();
    // A frame without entries of its own gets an empty record, not a refusal, and so is not
    // counted in the caller's warning.
    if (fr.first_index >= n) return out;
    // The window opens half an exposure before the start time and lasts one readout: start 10000,
    // exposure 4000 and readout 16000 give 8000 to 24000.
    const double t0 = fr.start_us - fr.exposure_us / 2.0;
    const double t1 = t0 + readout_us;
    const std::size_t s = fr.first_index;

    // Walks from s to the first entry whose time is past `limit` (upwards) or at or
    // before it (downwards); returns the index and its time, or nothing past the reach.
    const auto walk = [&](double limit, bool up) -> std::optional<std::pair<std::size_t, double>> {
        std::size_t j = s;
        // The time starts from the raw counter of entry s and then moves by counter steps, so it
        // runs on across a wrap.
        double t = static_cast<double>(c.times[s]);
        std::size_t steps = 0;
        if (up) {
            // Both loops also stop at the ends of the list, so the entry returned may not have
            // reached the limit.
            while (!(t > limit) && j + 1 < n) {
                if (++steps > reach.walk) return std::nullopt;
                t += counter_step(c, j++);
            }
        } else {
            while (!(t <= limit) && j > 0) {
                if (++steps > reach.walk) return std::nullopt;
                t -= counter_step(c, --j);
            }
        }
        return std::pair{j, t};
    };

    // A window opening at or after 0 is searched forward from the frame's first entry, an earlier
    // one backward into the entries of previous frames.
    const auto first = walk(t0, t0 >= 0.0);
    if (!first) return std::nullopt;
    auto [j0, t_lo] = *first;
    // Takes one entry more than needed to cover t0. Upwards, j0 is already past t0, so two steps
    // back are taken; downwards, j0 is at or before it and one is enough. With j0 = 5 going up, lo
    // is 3.
    const std::size_t back = t0 >= 0.0 ? 2 : 1;
    const std::size_t lo = j0 > back ? j0 - back : 0;
    // Carries the time back along with the index, so that t_lo is the time of entry lo.
    for (std::size_t j = j0; j > lo; --j) t_lo -= counter_step(c, j - 1);

    const auto last = walk(t1, t0 >= 0.0);
    if (!last) return std::nullopt;
    const std::size_t j1 = last->first;
    // hi is inclusive and reaches beyond the end of the readout by a similar margin; the loop
    // below passes over indices that the lists do not have.
    std::size_t hi = t1 >= 0.0 ? j1 + 2 : j1 + 1;
    if (j1 == 0) hi = 0;
    if (hi > lo && hi - lo > reach.window) return std::nullopt;

    // 4000 sensor rows read in 16000 us are 0.25 rows per microsecond, so a gap of 1000 us between
    // t_lo and t0 becomes an offset of 250.
    const double lines_per_us = static_cast<double>(c.sensor_size[1]) / readout_us;
    out.offset = static_cast<double>(support::saturating_cast<std::int64_t>(std::abs(t_lo - t0) * lines_per_us));
    out.sensor_size = c.sensor_size;
    out.crop_area = fr.crop;
    out.pixel_pitch = c.pixel_pitch;

    // Reads 0 past the end, for channels shorter than the one that sets the range.
    const auto at = [](const std::vector<std::int32_t>& v, std::size_t m) {
        return m < v.size() ? static_cast<double>(v[m]) : 0.0;
    };
    double sum = 0.0;  // the first k intervals of the whole list
    for (std::size_t k = 0; lo + k <= hi; ++k) {
        if (k > 0) sum += counter_step(c, k - 1);
        const std::size_t m = lo + k;
        const double tau = sum * lines_per_us;
        if (m < c.ibis_x.size()) {
            out.ibis_spline.points.push_back({tau, {at(c.ibis_x, m), at(c.ibis_y, m), at(c.ibis_z, m)}});
        }
        // OIS entries bring no z, so 0 takes its place.
        if (m < c.ois_x.size()) out.ois_spline.points.push_back({tau, {at(c.ois_x, m), at(c.ois_y, m), 0.0}});
        if (m >= c.ibis_x.size() && m >= c.ois_x.size()) break;  // nothing more to add
    }
    return out;
}

}  // namespace

std::optional<std::vector<CameraStabData>> build_sony_camera_stab_data(std::optional<double> readout_ms,
                                                                       const SonyStabCollector& collector) {
    // No frames gives an empty optional, as distinct from a list of empty records.
    if (collector.frames.empty()) return std::nullopt;
    // Frames divide by the readout time, so a missing one or one under 1 us is replaced by 1 us.
    double readout_us = 1.0;
    if (readout_ms && *readout_ms * 1000.0 >= 1.0) readout_us = *readout_ms * 1000.0;
    const Reach reach = reach_of(collector);
    // Sized in advance so that record i belongs to frame i and each task writes its own slot. A
    // refused frame keeps its default record, and the positions of the others do not shift.
    std::vector<CameraStabData> out(collector.frames.size());
    std::atomic<std::size_t> beyond{0};
    tbb::parallel_for(std::size_t{0}, out.size(), [&](std::size_t i) {
        if (auto r = frame_record(collector, i, readout_us, reach)) {
            out[i] = std::move(*r);
        } else {
            // Relaxed order is enough for a plain count: parallel_for returns after its tasks have
            // ended, and the total is read after that.
            beyond.fetch_add(1, std::memory_order_relaxed);
        }
    });
    if (const std::size_t k = beyond.load(); k > 0) {
        support::log_warn(kSonyTarget, "{} of {} frames reach far past their share of the IBIS and OIS entries: "
                                       "no stabilization data for them",
                          k, out.size());
    }
    return out;
}

}  // namespace tarvelon_core::gyro_source::sony
