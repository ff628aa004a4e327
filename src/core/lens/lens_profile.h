#pragma once
// The lens profile record: one camera and lens calibration, its JSON readers (from
// text, from a borrowed value, from an owned database value) and its JSON writer.

#include "src/core/lens/readout_direction.h"
#include "src/core/lens/shared_value.h"
#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "support/expected.h"
#include "support/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_core {

// A frame size in pixels. Both members are required in JSON.
struct Dimensions {
    std::uint64_t w = 0;
    std::uint64_t h = 0;

    bool operator==(const Dimensions&) const = default;
};

// The lens calibration (a profile's `fisheye_params`).
struct CameraParams {
    double RMS_error = 0.0;
    // Rows of three: normally [fx, 0, cx], [0, fy, cy], [0, 0, 1] in calib_dimension pixels.
    std::vector<std::array<double, 3>> camera_matrix;
    std::vector<double> distortion_coeffs;
    // Normalised undistorted radius beyond which a point has no source pixel.
    std::optional<double> radial_distortion_limit;

    bool operator==(const CameraParams&) const = default;
};

// Plain value: copies read as deep, nested profiles included (the JSON members that
// derived profiles keep are shared until changed). Fields are in declaration order, which
// is the JSON key order and the order of the array form.
struct LensProfile {
    std::string name;
    std::string note;
    std::string calibrated_by;
    std::string camera_brand;
    std::string camera_model;
    std::string lens_model;
    std::string camera_setting;
    Dimensions calib_dimension;
    Dimensions orig_dimension;
    std::optional<Dimensions> output_dimension;
    std::optional<double> frame_readout_time;  // milliseconds
    std::optional<ReadoutDirection> frame_readout_direction;
    std::optional<double> gyro_lpf;  // hertz
    double input_horizontal_stretch = 0.0;
    double input_vertical_stretch = 0.0;
    std::uint64_t num_images = 0;
    double fps = 0.0;
    std::optional<double> crop;
    bool official = false;
    bool asymmetrical = false;
    CameraParams fisheye_params;
    std::string identifier;
    std::string calibrator_version;
    std::string date;
    // Shared with the derived profiles until one changes them.
    Shared<std::vector<support::json::Value>> compatible_settings;
    SharedOptional<support::json::Value> sync_settings;
    std::optional<std::string> distortion_model;
    std::optional<std::string> digital_lens;
    std::optional<std::vector<double>> digital_lens_params;
    SharedOptional<support::json::Value> interpolations;
    std::optional<double> focal_length;  // millimetres
    std::optional<double> crop_factor;
    bool global_shutter = false;
    std::string path_to_file;
    std::optional<double> optimal_fov;
    bool is_copy = false;
    std::optional<double> rating;
    std::optional<std::string> checksum;
    // Key: focal length in millimetres times 1,000,000.
    std::map<std::int64_t, LensProfile> parsed_interpolations;

    bool operator==(const LensProfile&) const = default;

    // One profile from the whole of a JSON text, completed by
    // update_radial_distortion_limit. Errors carry line and column.
    static support::Expected<LensProfile, support::json::Error> from_json(std::string_view text);

    // One profile from a value tree, read only, without the limit step.
    static support::Expected<LensProfile, support::json::Error> from_json_value(
        const support::json::Value& value);

    // One database entry; the value is consumed whether or not the read succeeds. No
    // limit step: the database completes the profile.
    static support::Expected<LensProfile, support::json::Error> from_value(
        support::json::Value value);

    // Replaces this profile with the one `value` describes and completes it; when the
    // value cannot be read the profile stays exactly as it was. Reports nothing.
    void load_from_json_value(const support::json::Value& value);

    // The JSON object of all 39 keys in declaration order; non-finite reals as null.
    support::Expected<support::json::Value, support::json::Error> serialize() const;

    // When fisheye_params has coefficients, replaces its radial_distortion_limit with
    // the one computed from the model and the first twelve coefficients.
    void update_radial_distortion_limit();

    // The same calibration for footage turned by 90 degrees: every width and height, x
    // and y (sizes, stretches, focal lengths and principal point, compatible sizes) is
    // exchanged, nested interpolation profiles included.
    LensProfile swapped() const;

    // This profile unchanged, then one rescaled copy (`is_copy` set, no compatible
    // settings of its own) per object entry of `compatible_settings`, in order. The copies
    // take at most what DerivedBudget::for_source allows this profile; the entries past
    // that are left out with a warning.
    std::vector<LensProfile> expand_compatible_settings() const;

    // The one-line name shown to the user: brand and model, resolution and aspect
    // labels, lens words, calibration size and frame rate; the size and rate are left
    // out when compatible settings give the profile several of them.
    std::string get_display_name() const;

    // `distortion_model` by name, opencv_fisheye when absent.
    stabilization::distortion_models::DistortionModel distortion_model_id() const;
    // `digital_lens` by name, nothing when absent (numerically kNoDigitalLens).
    std::optional<stabilization::distortion_models::DistortionModel> digital_lens_id() const;
};

// The copies of LensProfile::expand_compatible_settings, one at a time. Holds one copy
// of the profile without its compatible settings, so that no copy pays for the list.
class CompatibleCopies {
public:
    explicit CompatibleCopies(const LensProfile& profile);

    // The identifier of the copy for the object entry `setting`.
    std::string identifier(const support::json::Value& setting) const;
    // The estimated size of that copy (see approximate_size), for a budget.
    std::size_t size(const support::json::Value& setting) const;
    // The copy for the object entry `setting`.
    LensProfile make(const support::json::Value& setting) const;

private:
    LensProfile stem_;
    std::size_t stem_size_ = 0;
};

// Deep merge of `source` into `target`: arrays are appended to, an object is appended to
// an array as one element, objects merge key by key (new keys at the end), anything else
// replaces the target. Works without recursion.
void merge_json(support::json::Value& target, const support::json::Value& source);

// Field readers over a value tree (the forms the writer produces, and the array forms).

support::Expected<std::optional<ReadoutDirection>, support::json::Error> read_readout_direction(
    const support::json::Value& value);
support::Expected<CameraParams, support::json::Error> read_camera_params(
    const support::json::Value& value);
support::Expected<std::vector<std::array<double, 3>>, support::json::Error> read_camera_matrix(
    const support::json::Value& value);
support::Expected<std::map<std::int64_t, LensProfile>, support::json::Error>
read_parsed_interpolations(const support::json::Value& value);

// Cursor over the elements of a JSON array, for the array form of a record.
struct ArrayCursor {
    const support::json::Value* array = nullptr;  // must be an array
    std::size_t index = 0;
};

// One element of the array form: `end` when no element is left, otherwise the value,
// absent for null.
template <class T>
struct NextElement {
    bool end = false;
    std::optional<T> value;
};

support::Expected<NextElement<double>, support::json::Error> next_optional_number(ArrayCursor& c);
support::Expected<NextElement<support::json::Value>, support::json::Error> next_optional_json(
    ArrayCursor& c);
support::Expected<NextElement<std::vector<double>>, support::json::Error>
next_optional_number_list(ArrayCursor& c);

}  // namespace tarvelon_core
