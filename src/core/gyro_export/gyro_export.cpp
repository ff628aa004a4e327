/*
 * Writes the camera motion of a clip as text: CSV, JSON, a JSX script or a USD scene.
 * export_camera_data takes the format from the file name, parses the request and, under the
 * settings and gyro locks, makes a list of rows, one per frame or per motion sample. row_values
 * looks up the orientations and lens data of a row, and the format's writer appends them. Rows
 * have to be handled in order, because the running focal length passes from one to the next and
 * the map searches go on from the previous position. The zoom and focal length series of JSX and
 * USD are added after the locks are released, from a parameter snapshot.
 */
#include "src/core/gyro_export/gyro_export.h"

#include "src/core/gyro_source/gyro_track.h"
#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/stabilization/compute_params.h"
#include "src/core/stabilization/frame_limits.h"
#include "src/core/stabilization/lens_at_timestamp.h"
#include "support/cast.h"
#include "support/json.h"
#include "support/log.h"
#include "support/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <numbers>
#include <shared_mutex>

namespace tarvelon_core::gyro_export {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::gyro_export";

namespace json = support::json;

CoreError json_error(std::string message) { return CoreError{CoreError::JSONError{json::Error{std::move(message)}}}; }

// A missing key, a null or another type counts as false and is not an error, so "gyroscope": 1
// leaves the column off.
bool flag(const json::Value& group, std::string_view key) {
    const auto it = group.find(key);
    return it != group.end() && it->is_boolean() && it->get<bool>();
}

// A required group of flags: present and an object.
support::Expected<const json::Value*, CoreError> group(const json::Value& request, std::string_view key) {
    const auto it = request.find(key);
    if (it == request.end()) return support::unexpected(json_error(json::msg::missing_field(key)));
    if (!it->is_object()) return support::unexpected(json_error(json::msg::invalid_type(json::describe(*it), "a map")));
    // The pointer refers into the request value and is valid as long as that value lives.
    return &*it;
}

// The largest 64-bit number has 20 digits, so the buffer is big enough and the conversion cannot
// fail. to_chars writes no terminator; r.ptr marks the end.
void append_integer(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_fixed(std::string& out, double v, int decimals) { support::append_fixed_decimal(out, v, decimals); }

// The JSON writer's number form; non-finite values are null.
void append_json_number(std::string& out, double v) {
    if (std::isfinite(v)) {
        out += support::json_real(v);
    } else {
        out += "null";
    }
}

void append_json_array(std::string& out, std::initializer_list<double> values) {
    out += '[';
    bool first = true;
    for (double v : values) {
        if (!first) out += ',';
        first = false;
        append_json_number(out, v);
    }
    out += ']';
}

// 180 / pi.
constexpr double kDegreesPerRadian = 57.29577951308232;

// Starts with the semicolon that ends the "var data = {...}" statement. setValuesAtTimes pairs its
// two arrays by index, so the export has to write as many orientations as frame times.
constexpr std::string_view kScriptTail =
    ";\n            var comp = app.project.activeItem;\n"
    "            var TarvelonCamera = comp.layers.addCamera(\"TarvelonCamera\",[0,0]);\n"
    "            TarvelonCamera.inPoint = 0.0;\n"
    "            TarvelonCamera.outPoint = data[\"duration_s\"];\n"
    "            TarvelonCamera.property(\"orientation\").setValuesAtTimes(data[\"frame_times\"], "
    "data[\"orientations\"]);\n"
    "            TarvelonCamera.property(\"zoom\").setValue(data[\"zoom\"]);\n"
    "            if (data[\"zooms\"].length)\n"
    "                TarvelonCamera.property(\"zoom\").setValuesAtTimes(data[\"frame_times\"], data[\"zooms\"]);";

// The USD text is cut wherever a value goes in, and the pieces have to be written in the order of
// their declaration. This one waits for the frame count.
constexpr std::string_view kUsdHeadStart =
    "#usda 1.0\n            (\n                defaultPrim = \"root\"\n                doc = \"Tarvelon\"\n"
    "                endTimeCode = ";
constexpr std::string_view kUsdHeadFps =
    "\n                metersPerUnit = 1\n                startTimeCode = 1\n                timeCodesPerSecond = ";
// Leaves the timeSamples block open for the lines of write_usd_row; export_camera_data closes it
// later with "\n}".
constexpr std::string_view kUsdHeadEnd =
    "\n                upAxis = \"Z\"\n            )\n            def Xform \"root\" (\n"
    "                customData = {\n                    dictionary Blender = {\n"
    "                        bool generated = 1\n                    }\n                }\n            )\n"
    "            {\n                def Xform \"TarvelonCamera\"\n                {\n"
    "                    matrix4d xformOp:transform.timeSamples = {\n            ";
// USD applies a transform operation when xformOpOrder lists it; without this line the samples
// above would not move the camera.
constexpr std::string_view kUsdTailStart =
    "\n                uniform token[] xformOpOrder = [\"xformOp:transform\"]\n\n"
    "                def Camera \"TarvelonCamera\"\n                {\n"
    "                    float2 clippingRange = (0.1, 100)\n                    float focalLength = ";
constexpr std::string_view kUsdTailMiddle =
    "\n                    float horizontalApertureOffset = 0\n                    token projection = \"perspective\"\n"
    "                    float verticalAperture = ";
// The three braces close the camera, the transform around it and the root.
constexpr std::string_view kUsdClose =
    "\n                    float verticalApertureOffset = 0\n                }\n            }\n        }";

// The conditions and their order must match write_csv_row, or values end up under the wrong names.
// A request for the gyroscope alone gives "frame,timestamp_ms,org_gyro_x,org_gyro_y,org_gyro_z".
void write_csv_header(std::string& out, const CameraExportRequest& r) {
    out += "frame,timestamp_ms";
    if (r.original.accelerometer) out += ",org_acc_x,org_acc_y,org_acc_z";
    if (r.original.euler_angles) out += ",org_pitch,org_yaw,org_roll";
    if (r.original.gyroscope) out += ",org_gyro_x,org_gyro_y,org_gyro_z";
    if (r.original.quaternion) out += ",org_quat_w,org_quat_x,org_quat_y,org_quat_z";
    if (r.original.focus_distances) out += ",focus_distance";
    if (r.stabilized.euler_angles) out += ",stab_pitch,stab_yaw,stab_roll";
    if (r.stabilized.quaternion) out += ",stab_quat_w,stab_quat_x,stab_quat_y,stab_quat_z";
    if (r.zooming.focal_length) out += ",focal_length";
    if (r.zooming.fovs) out += ",fov_scale";
    if (r.zooming.minimal_fovs) out += ",minimal_fov_scale";
    out += '\n';
}

// The comma goes before each value. That works because frame and timestamp come first in every
// row, and it leaves no comma at the end of the line.
void csv_values(std::string& out, std::initializer_list<double> values, int decimals) {
    for (double v : values) {
        out += ',';
        append_fixed(out, v, decimals);
    }
}

// Values with no source are still written, as whatever row_values left in them, so every row has
// as many columns as the header.
void write_csv_row(std::string& out, const CameraExportRequest& r, const CameraExportRow& row, const RowValues& v) {
    append_integer(out, row.frame);
    out += ',';
    append_fixed(out, row.timestamp_ms, 3);
    const auto& acc = v.accelerometer;
    const auto& gyro = v.gyroscope;
    const auto& oa = v.original_angles;
    const auto& ca = v.corrective_angles;
    const auto& oq = v.original;
    const auto& cq = v.corrective;
    // Sensor readings and quaternion parts get 6 decimals; angles, lengths and scales get 3.
    if (r.original.accelerometer) csv_values(out, {acc[0], acc[1], acc[2]}, 6);
    if (r.original.euler_angles) csv_values(out, {oa[0], oa[1], oa[2]}, 3);
    if (r.original.gyroscope) csv_values(out, {gyro[0], gyro[1], gyro[2]}, 6);
    if (r.original.quaternion) csv_values(out, {oq.w(), oq.x(), oq.y(), oq.z()}, 6);
    if (r.original.focus_distances) csv_values(out, {static_cast<double>(v.focus_distance)}, 3);
    if (r.stabilized.euler_angles) csv_values(out, {ca[0], ca[1], ca[2]}, 3);
    if (r.stabilized.quaternion) csv_values(out, {cq.w(), cq.x(), cq.y(), cq.z()}, 6);
    if (r.zooming.focal_length) csv_values(out, {v.focal_length}, 3);
    if (r.zooming.fovs) csv_values(out, {v.fov_scale}, 3);
    if (r.zooming.minimal_fovs) csv_values(out, {v.minimal_fov_scale}, 3);
    out += '\n';
}

// Takes the same flags as the CSV row but groups vectors into arrays and does not round to fixed
// decimals. Keys are plain constants, so they are written without escaping. Quaternions are
// written w first, as in the CSV.
void write_json_row(std::string& out, const CameraExportRequest& r, const CameraExportRow& row, const RowValues& v) {
    out += "{\"frame\":";
    append_integer(out, row.frame);
    out += ",\"timestamp_ms\":";
    append_json_number(out, row.timestamp_ms);
    const auto member = [&out](std::string_view key) {
        out += ",\"";
        out += key;
        out += "\":";
    };
    const auto array = [&out](std::initializer_list<double> values) { append_json_array(out, values); };
    const auto number = [&out](double value) { append_json_number(out, value); };
    const auto& acc = v.accelerometer;
    const auto& gyro = v.gyroscope;
    const auto& oa = v.original_angles;
    const auto& ca = v.corrective_angles;
    const auto& oq = v.original;
    const auto& cq = v.corrective;
    // The comma operator makes key and value one statement, so the if governs both; splitting them
    // would need braces.
    if (r.original.accelerometer) member("org_acc"), array({acc[0], acc[1], acc[2]});
    if (r.original.euler_angles) member("org_euler"), array({oa[0], oa[1], oa[2]});
    if (r.original.gyroscope) member("org_gyro"), array({gyro[0], gyro[1], gyro[2]});
    if (r.original.quaternion) member("org_quat"), array({oq.w(), oq.x(), oq.y(), oq.z()});
    if (r.original.focus_distances) member("focus_distance"), number(static_cast<double>(v.focus_distance));
    if (r.stabilized.euler_angles) member("stab_euler"), array({ca[0], ca[1], ca[2]});
    if (r.stabilized.quaternion) member("stab_quat"), array({cq.w(), cq.x(), cq.y(), cq.z()});
    if (r.zooming.focal_length) member("focal_length"), number(v.focal_length);
    if (r.zooming.fovs) member("fov_scale"), number(v.fov_scale);
    if (r.zooming.minimal_fovs) member("minimal_fov_scale"), number(v.minimal_fov_scale);
    out += '}';
}

// The transposed rotation (USD's row vectors), then the fixed translation.
void write_usd_row(std::string& out, std::uint64_t frame, const Eigen::Quaterniond& q) {
    // The formulas expect a unit quaternion; any other length would scale the camera by its
    // square. A 90 degree turn about z (w = z = 0.7071) gives the first row (0, 1, 0) and the
    // second (-1, 0, 0).
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    const auto put = [&out](double v, std::string_view after) {
        out += support::plain_decimal(v);
        out += after;
    };
    out += "                ";
    // Time codes start at 1, as the header's startTimeCode says, so frame 0 is written as 1 and
    // the last frame matches endTimeCode.
    append_integer(out, frame + 1);
    out += ": ( (";
    put(w * w + x * x - y * y - z * z, ",");
    put(2 * x * y + 2 * w * z, ",");
    put(2 * x * z - 2 * w * y, ", 0), (");
    put(2 * x * y - 2 * w * z, ", ");
    put(w * w - x * x + y * y - z * z, ", ");
    put(2 * y * z + 2 * w * x, ", 0), (");
    put(2 * w * y + 2 * x * z, ", ");
    put(2 * y * z - 2 * w * x, ", ");
    put(w * w - x * x - y * y + z * z, ", 0), (7.0, -7.0, 1.5, 1) ),\n");
}

// Lays the text out once for all its rows, sized from the first: a growing text is
// copied and its fresh pages touched again at every doubling. Rows of one export have
// the same columns; a first row of huge numbers is no guide to the others, hence the
// cap (every column of the widest form takes some 520 bytes).
void reserve_for_rows(std::string& out, std::size_t first_row_bytes, std::size_t rows) {
    constexpr std::size_t kMaxRowGuess = 1024;
    const std::size_t per_row = std::min(first_row_bytes, kMaxRowGuess);
    // The extra eighth and 8 bytes leave room for later rows with longer numbers. A first row of
    // 80 bytes and 1000 rows reserve 98 bytes each, 98,000 in total. A wrong guess costs memory or
    // another growth, not correctness.
    out.reserve(out.size() + (per_row + per_row / 8 + 8) * rows);
}

// What the row values read, all under the export's locks.
struct RowSources {
    // These are references into data guarded by the locks, so the struct must not outlive them.
    const gyro_source::GyroTrack& track;
    const gyro_source::GyroFileData& file;
    const stabilization::StabilizationSettings& settings;
    const std::vector<motion_meta::IMUData>& raw_imu;
};

// A sample without this sensor reads as zero.
std::array<double, 3> vector_or_zero(const std::optional<std::array<double, 3>>& v) {
    return v ? *v : std::array<double, 3>{};
}

// The lists may be shorter than the clip or empty. A frame past the end reads as 0.0, which means
// no shift for a time offset and a written 0 for a field of view scale.
double frame_entry(const std::vector<double>& list, std::uint64_t frame) {
    return frame < list.size() ? list[static_cast<std::size_t>(frame)] : 0.0;
}

// A search of an ordered map for a run of keys that mostly increase: each starts at the
// previous result and steps a few entries forward, else searches the whole map. Gives
// exactly what lower_bound (or upper_bound) gives.
template <class Map>
class MapWalk {
public:
    using Iter = typename Map::const_iterator;
    // The map must outlive the walk and stay unchanged, since the walk keeps a reference and an
    // iterator.
    explicit MapWalk(const Map& map) : map_(map), at_(map.begin()) {}
    Iter lower_bound(std::int64_t key) { return seek(key, false); }
    Iter upper_bound(std::int64_t key) { return seek(key, true); }
    const Map& map() const { return map_; }

private:
    // Stepping beats a search over about a frame of motion samples (some 40 at 1 kHz);
    // further on, search.
    static constexpr int kMaxSteps = 64;

    Iter seek(std::int64_t key, bool upper) {
        // The entries that come before the bound.
        const auto before = [key, upper](std::int64_t k) { return upper ? k <= key : k < key; };
        Iter it = at_;
        // The saved position is at or past the bound. It is the bound itself if the entry before
        // it still comes before the key; otherwise the key went back and the whole map is
        // searched. With keys 10, 20, 30 and the position on 20, lower_bound(15) stays and
        // lower_bound(5) searches. The begin() test comes first so that std::prev is not taken at
        // the start or in an empty map.
        if (it == map_.end() || !before(it->first)) {
            if (it != map_.begin() && !before(std::prev(it)->first)) it = search(key, upper);
        } else {
            int steps = 0;
            // The current entry is known to lie before the bound, so the loop steps first and
            // tests afterwards.
            do {
                ++it;
            } while (it != map_.end() && before(it->first) && ++steps < kMaxSteps);
            // An entry still before the bound means that the step limit ended the loop.
            if (it != map_.end() && before(it->first)) it = search(key, upper);
        }
        at_ = it;
        return it;
    }
    Iter search(std::int64_t key, bool upper) const { return upper ? map_.upper_bound(key) : map_.lower_bound(key); }

    const Map& map_;
    Iter at_;
};

// orientation_at of one track and map for the frame rows in order, bit for bit, the
// neighbours found by a walk instead of a search per row.
class OrientationWalk {
public:
    OrientationWalk(const gyro_source::GyroTrack& track, const gyro_source::QuaternionMap& map)
        : walk_(map), usable_(map.size() >= 2 && track.duration_ms > 0.0) {}

    // `key` is the row's unclamped map key, round((t - offset) * 1000).
    Eigen::Quaterniond at(std::int64_t key) {
        // With fewer than two samples or no duration there is nothing to interpolate. The test
        // also keeps begin() and rbegin() below from being read on an empty map.
        if (!usable_) return Eigen::Quaterniond::Identity();
        const auto& map = walk_.map();
        // No extrapolation: outside the samples the end orientations hold.
        key = std::clamp(key, map.begin()->first, map.rbegin()->first);
        // After the clamp the key is no greater than the last one, so lower_bound finds an entry
        // and does not return end().
        return gyro_source::orientation_between(walk_.lower_bound(key), key);
    }

private:
    MapWalk<gyro_source::QuaternionMap> walk_;
    bool usable_;
};

using LensParamsMap = decltype(gyro_source::GyroFileData::lens_params);

// The searches of one export's rows, each walking its map on from the previous row.
struct RowWalks {
    // Every search has its own walk, even where two use the same map, so that one does not move
    // the position of another.
    explicit RowWalks(const RowSources& src)
        : original(src.track, src.track.quaternions),
          smoothed(src.track, src.track.smoothed_quaternions),
          original_keys(src.track.quaternions),
          smoothed_keys(src.track.smoothed_quaternions),
          lens(src.file.lens_params) {}
    OrientationWalk original;  // frame rows
    OrientationWalk smoothed;
    MapWalk<gyro_source::QuaternionMap> original_keys;  // sample rows
    MapWalk<gyro_source::QuaternionMap> smoothed_keys;
    MapWalk<LensParamsMap> lens;
};

// The entry at exactly `key`, or null.
const Eigen::Quaterniond* entry_at(MapWalk<gyro_source::QuaternionMap>& walk, std::int64_t key) {
    // lower_bound also stops at the next larger key, hence the comparison.
    const auto it = walk.lower_bound(key);
    return it != walk.map().end() && it->first == key ? &it->second : nullptr;
}

// The values of one row; `focal_length` is the running focal length, carried from row
// to row.
RowValues row_values(const RowSources& src, RowWalks& walks, const CameraExportRow& row,
                     std::optional<double>& focal_length) {
    // Whatever is not found below keeps its default from RowValues.
    RowValues v;
    if (const auto* key = std::get_if<SampleKeyUs>(&row.lookup)) {
        // The index is the row's position in the quaternion map, so the sensor list has to run
        // parallel to that map. Rows past the end of the list keep the default readings. Frame
        // rows have no sample and keep them too.
        if (row.sample_index && *row.sample_index < src.raw_imu.size()) {
            const auto& sample = src.raw_imu[static_cast<std::size_t>(*row.sample_index)];
            v.gyroscope = vector_or_zero(sample.gyro);
            v.accelerometer = vector_or_zero(sample.accl);
        }
        if (const auto* org = entry_at(walks.original_keys, key->value)) v.original = *org;
        // A key without a smoothed entry gets no correction.
        const auto* smoothed = entry_at(walks.smoothed_keys, key->value);
        const Eigen::Quaterniond s = smoothed ? *smoothed : Eigen::Quaterniond::Identity();
        // For unit quaternions the conjugate is the inverse, so this is the original rotation with
        // the smoothed one taken out on the right. If the two are equal, the result is the
        // identity.
        v.corrective = v.original * s.conjugate();
    } else {
        // orientation_at's key, the same for both maps.
        const double t = std::get<VideoTimeMs>(row.lookup).value;
        // Goes from video time back to sample time, the opposite of sample_rows, which is why it
        // uses the other offset table. At t = 1000 ms with an offset of 20 ms the sample time is
        // 980 ms and the map key 980000.
        const double offset_ms = gyro_source::offset_at(src.track.corrected_offsets, t);
        const auto map_key = support::round_cast<std::int64_t>((t - offset_ms) * 1000.0);
        v.original = walks.original.at(map_key);
        const Eigen::Quaterniond s = walks.smoothed.at(map_key);
        v.corrective = v.original * s.conjugate();
    }
    v.original_angles = euler_angles_deg(v.original);
    v.corrective_angles = euler_angles_deg(v.corrective);

    // Lens data goes by the row's written timestamp, without the per-frame offset that the
    // orientation lookup includes.
    const std::int64_t t_us = support::round_cast<std::int64_t>(row.timestamp_ms * 1000.0);
    const auto& lens_params = src.file.lens_params;
    if (const auto lens = nearest_lens_entry_around(lens_params, walks.lens.upper_bound(t_us), t_us);
        lens != lens_params.end()) {
        // An entry without a focal length leaves the running value alone, so the last known one
        // holds. The focus distance is not carried over: it starts from its default in every row.
        if (lens->second.focal_length) focal_length = static_cast<double>(*lens->second.focal_length);
        if (lens->second.focus_distance) v.focus_distance = *lens->second.focus_distance;
    }
    v.focal_length = focal_length.value_or(0.0);
    v.fov_scale = frame_entry(src.settings.fovs, row.frame);
    v.minimal_fov_scale = frame_entry(src.settings.minimal_fovs, row.frame);
    return v;
}

}  // namespace

// The comparison is case-sensitive, and anything unknown becomes CSV: "clip.JSON" gives CSV,
// "a.b.usd" gives USD. A name without a dot is taken as the extension itself, so "json" gives
// JSON.
CameraExportFormat format_from_file_name(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
    if (ext == "json") return CameraExportFormat::Json;
    if (ext == "usd") return CameraExportFormat::Usd;
    if (ext == "jsx") return CameraExportFormat::Jsx;
    return CameraExportFormat::Csv;
}

// The three groups are required and are checked in a fixed order, so the first bad one is
// reported. Keys that are not read here are ignored.
support::Expected<CameraExportRequest, CoreError> parse_request(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return support::unexpected(CoreError{CoreError::JSONError{parsed.error()}});
    const json::Value& v = *parsed;
    if (!v.is_object()) {
        return support::unexpected(json_error(json::msg::invalid_type(json::describe(v), "struct CameraExportRequest")));
    }
    auto original = group(v, "original");
    if (!original) return support::unexpected(original.error());
    auto stabilized = group(v, "stabilized");
    if (!stabilized) return support::unexpected(stabilized.error());
    auto zooming = group(v, "zooming");
    if (!zooming) return support::unexpected(zooming.error());

    CameraExportRequest r;
    r.export_all_samples = flag(v, "export_all_samples");
    const json::Value& o = **original;
    // The flags are assigned by position. They must follow the order of the struct's members, as
    // two swapped booleans would still compile.
    r.original = {flag(o, "accelerometer"), flag(o, "euler_angles"), flag(o, "gyroscope"), flag(o, "quaternion"),
                  flag(o, "focus_distances")};
    r.stabilized = {flag(**stabilized, "euler_angles"), flag(**stabilized, "quaternion")};
    const json::Value& z = **zooming;
    r.zooming = {flag(z, "focal_length"), flag(z, "fovs"), flag(z, "minimal_fovs")};
    return r;
}

// 60 fps with a scale of 0.5 gives 30. Without a scale the rate is used as it is.
double effective_fps(const stabilization::StabilizationSettings& settings) {
    return settings.fps_scale ? settings.fps * *settings.fps_scale : settings.fps;
}

std::vector<CameraExportRow> frame_rows(std::uint64_t num_frames, double fps, double frame_readout_time_ms,
                                        const std::vector<double>& per_frame_time_offsets) {
    std::vector<CameraExportRow> rows;
    // Makes room for every frame at once, which is why export_camera_data checks the frame count
    // before the call.
    rows.reserve(static_cast<std::size_t>(num_frames));
    for (std::uint64_t i = 0; i < num_frames; ++i) {
        // The time is the middle of the frame's readout. At 25 fps with a readout of 20 ms, frame
        // 2 gets 80 + 10 = 90 ms. A per-frame offset of 1.5 ms moves the lookup to 91.5 ms but
        // leaves the written timestamp at 90.
        const double timestamp_ms = static_cast<double>(i) / fps * 1000.0 + frame_readout_time_ms * 0.5;
        CameraExportRow row;
        row.lookup = VideoTimeMs{timestamp_ms + frame_entry(per_frame_time_offsets, i)};
        row.frame = i;
        row.timestamp_ms = timestamp_ms;
        rows.push_back(row);
    }
    return rows;
}

// One row per original quaternion, in key order. The sample time plus its sync offset gives the
// video time, and a running counter turns that into a frame number.
std::vector<CameraExportRow> sample_rows(const gyro_source::GyroTrack& track, double fps,
                                         const std::vector<double>& per_frame_time_offsets) {
    const double frame_duration_ms = 1000.0 / fps;
    std::vector<CameraExportRow> rows;
    rows.reserve(track.quaternions.size());
    // The counter goes up by at most one per sample and does not go back. At 25 fps a frame lasts
    // 40 ms: a sample at 39 ms belongs to frame 0 and one at 41 ms to frame 1. If the next is at
    // 130 ms, it gets frame 2 and the one after it frame 3.
    std::uint64_t frame = 0;
    std::uint64_t k = 0;
    for (const auto& [key, q] : track.quaternions) {
        const double t = static_cast<double>(key) / 1000.0;
        // The frame of this sample is not known yet, so the per-frame offset is that of the frame
        // reached by the previous sample.
        const double timestamp_ms =
            t + gyro_source::offset_at(track.offsets, t - frame_entry(per_frame_time_offsets, frame));
        // One step per sample, however far the time has moved.
        if (timestamp_ms >= static_cast<double>(frame + 1) * frame_duration_ms) ++frame;
        CameraExportRow row;
        // Counts the quaternions, and row_values uses it as the index of the sensor reading.
        row.sample_index = k++;
        row.lookup = SampleKeyUs{key};
        row.frame = frame;
        row.timestamp_ms = timestamp_ms;
        rows.push_back(row);
    }
    return rows;
}

// Fills in the rotation matrix entries that are needed and reads from them the angles of a turn
// about x, then y, then z on fixed axes. The quaternion is expected to have unit length. A 90
// degree turn about x has r21 = 1 and r22 = 0 and gives (90, 0, 0).
std::array<double, 3> euler_angles_deg(const Eigen::Quaterniond& q) {
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    const double r00 = w * w + x * x - y * y - z * z;
    const double r01 = 2.0 * (x * y - w * z);
    const double r02 = 2.0 * (x * z + w * y);
    const double r10 = 2.0 * (x * y + w * z);
    const double r20 = 2.0 * (x * z - w * y);
    const double r21 = 2.0 * (y * z + w * x);
    const double r22 = w * w - x * x - y * y + z * z;
    double ax = 0.0, ay = 0.0, az = 0.0;
    // Rounding can push r20 slightly past 1 in size, where asin has no result; the other branches
    // take those cases.
    if (std::abs(r20) < 1.0) {
        ax = std::atan2(r21, r22);
        ay = -std::asin(r20);
        az = std::atan2(r10, r00);
    } else if (r20 <= -1.0) {
        // With y at 90 degrees, x and z turn about the same axis and cannot be told apart. z stays
        // 0 and x takes the whole turn; the last branch does the same for -90 degrees.
        ax = std::atan2(r01, r02);
        ay = std::numbers::pi / 2.0;
    } else {  // R20 >= 1, or not a number
        ax = -std::atan2(r01, -r02);
        ay = -std::numbers::pi / 2.0;
    }
    return {ax * kDegreesPerRadian, ay * kDegreesPerRadian, az * kDegreesPerRadian};
}

double usd_focal_length(double fov_deg, double width, double height) {
    const double aspect = width / height;
    const double back_height = 35.0 / aspect;
    const double back_diagonal = std::sqrt(back_height * back_height + 1225.0);
    return back_diagonal / (2.0 * std::tan(fov_deg * 0.017453292519943295 * 0.5)) / 100.0;
}

// Returns the whole text or an error, with no partial output. The first switch writes what needs
// the locked data, the second what has to wait until the locks are gone.
support::Expected<std::string, CoreError> export_camera_data(const StabManager& manager, std::string_view request,
                                                             std::string_view file_name) {
    const CameraExportFormat format = format_from_file_name(file_name);
    auto parsed = parse_request(request);
    if (!parsed) return support::unexpected(parsed.error());
    const CameraExportRequest& req = *parsed;
    // The script and the USD scene have one entry per frame, so the per-sample flag has no effect
    // on them.
    const bool per_sample =
        req.export_all_samples && (format == CameraExportFormat::Csv || format == CameraExportFormat::Json);
    // JSX and USD hold a single rotation. It is the corrective one if stabilized angles are
    // requested without the original ones, and the original in the other cases.
    const bool use_original = req.original.euler_angles || !req.stabilized.euler_angles;

    std::string out;
    if (format == CameraExportFormat::Csv) write_csv_header(out, req);

    // Read under the locks, used after them.
    std::uint64_t num_frames = 0;
    double fps = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool per_frame_lens = false;
    {
        // Both locks are held until the rows are written, because the row sources refer straight
        // into the settings and the track.
        std::shared_lock settings_lock(manager.settings->lock);
        const gyro_source::TrackReadLock locked(*manager.gyro);
        const stabilization::StabilizationSettings& settings = manager.settings->value;
        std::optional<double> focal_length;
        {
            // One number is copied, so the lens lock is released again at once. The value is the
            // focal length for rows before the first lens entry that has its own.
            std::shared_lock lens_lock(manager.lens->lock);
            focal_length = manager.lens->value.focal_length;
        }
        num_frames = settings.num_frames;
        fps = effective_fps(settings);
        width = static_cast<double>(settings.video_size[0]);
        height = static_cast<double>(settings.video_size[1]);
        per_frame_lens = locked.file().lens_params.size() >= 2;

        // Sample rows are not checked here, as their number comes from the quaternion map and not
        // from num_frames.
        if (!per_sample && num_frames > stabilization::kMaxZoomFrames) {
            support::log_error(kTarget, "Too many frames for the camera export: {}", num_frames);
            return support::unexpected(CoreError{CoreError::InvalidData{}});
        }
        const std::vector<double>& time_offsets = locked.file().per_frame_time_offsets;
        const std::vector<CameraExportRow> rows =
            per_sample ? sample_rows(locked.track(), fps, time_offsets)
                       : frame_rows(num_frames, fps, settings.frame_readout_time, time_offsets);
        // Processed readings are preferred; the file's raw ones stand in when there are none.
        const RowSources src{locked.track(), locked.file(), settings,
                             locked.track().processed_imu.empty() ? locked.file().raw_imu
                                                                  : locked.track().processed_imu};
        // One set of walks serves the whole run, so the searches stay short as long as the rows go
        // forward in time.
        RowWalks walks(src);

        switch (format) {
        case CameraExportFormat::Csv:
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::size_t start = out.size();
                write_csv_row(out, req, rows[i], row_values(src, walks, rows[i], focal_length));
                // Measured from `start`, so the header does not count towards the row size.
                if (i == 0) reserve_for_rows(out, out.size() - start, rows.size());
            }
            break;
        case CameraExportFormat::Json:
            out += '[';
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (i) out += ',';
                const std::size_t start = out.size();
                write_json_row(out, req, rows[i], row_values(src, walks, rows[i], focal_length));
                if (i == 0) reserve_for_rows(out, out.size() - start, rows.size());
            }
            out += ']';
            break;
        case CameraExportFormat::Jsx:
            // The object stays open here; the zoom values and the closing brace follow once the
            // locks are released.
            out += "var data = {\"duration_s\":";
            append_json_number(out, settings.duration_ms / 1000.0);
            out += ",\"frame_times\":[";
            for (std::uint64_t i = 0; i < num_frames; ++i) {
                if (i) out += ',';
                // Seconds from the start of the clip, without the half readout that the row
                // timestamps include: frame 2 at 25 fps is 0.08.
                append_json_number(out, static_cast<double>(i) / fps);
            }
            out += "],\"orientations\":[";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (i) out += ',';
                const std::size_t start = out.size();
                const RowValues v = row_values(src, walks, rows[i], focal_length);
                const auto& a = use_original ? v.original_angles : v.corrective_angles;
                // The script gets x, then z with its sign turned, then y, unlike the CSV and JSON
                // columns. Angles of (10, 20, 30) are written as [10,-30,20].
                append_json_array(out, {a[0], -a[2], a[1]});
                if (i == 0) reserve_for_rows(out, out.size() - start, rows.size());
            }
            out += ']';
            break;
        case CameraExportFormat::Usd:
            out += kUsdHeadStart;
            append_integer(out, num_frames);
            out += kUsdHeadFps;
            append_fixed(out, fps, 6);
            out += kUsdHeadEnd;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::size_t start = out.size();
                const RowValues v = row_values(src, walks, rows[i], focal_length);
                // USD takes the rotation as a matrix, so the quaternion is passed on and not the
                // angles.
                write_usd_row(out, rows[i].frame, use_original ? v.original : v.corrective);
                if (i == 0) reserve_for_rows(out, out.size() - start, rows.size());
            }
            break;
        }
    }

    // The series read the track again through a snapshot, under their own locks: a
    // second shared lock of the same lock by this thread would be undefined.
    switch (format) {
    // These texts are already complete.
    case CameraExportFormat::Csv:
    case CameraExportFormat::Json:
        break;
    case CameraExportFormat::Jsx: {
        const stabilization::ParamsSnapshot snapshot = make_params_snapshot(manager);
        out += ",\"zoom\":";
        // The zoom at time 0 is written in any case; the series below comes on top when the lens
        // data has at least two entries.
        append_json_number(out, lens_at_timestamp(snapshot, false, 0.0).fx());
        if (per_frame_lens) {
            out += ",\"zooms\":[";
            // num_frames and fps are the copies made under the locks, so this series has the same
            // length as frame_times even if the settings have changed since.
            for (std::uint64_t i = 0; i < num_frames; ++i) {
                if (i) out += ',';
                append_json_number(out, lens_at_timestamp(snapshot, false, static_cast<double>(i) * 1000.0 / fps).fx());
            }
            out += ']';
        }
        out += '}';
        out += kScriptTail;
        break;
    }
    case CameraExportFormat::Usd: {
        stabilization::ParamsSnapshot snapshot = make_params_snapshot(manager);
        stabilization::compute_frame_fovs(snapshot);
        if (snapshot.lens_fovs.empty()) {
            // Per-frame lens data and no frames: the one field of view at time 0.
            snapshot.frame_count = 1;
            // The snapshot is a local object, so raising its frame count does not touch the
            // manager.
            stabilization::compute_frame_fovs(snapshot);
        }
        const std::vector<double>& fovs = snapshot.lens_fovs;
        // Closes the transform's timeSamples block that kUsdHeadEnd opened.
        out += "\n}";
        out += kUsdTailStart;
        // The plain attribute takes the first value, or 0 if there is still none.
        out += support::plain_decimal(fovs.empty() ? 0.0 : usd_focal_length(fovs.front(), width, height));
        out += "\n                    ";
        // A single value is already covered by the plain attribute. The sample keys start at 1,
        // like those of the transform.
        if (fovs.size() >= 2) {
            out += "float focalLength.timeSamples = {\n";
            for (std::size_t k = 0; k < fovs.size(); ++k) {
                out += "                ";
                append_integer(out, k + 1);
                out += ": ";
                out += support::plain_decimal(usd_focal_length(fovs[k], width, height));
                out += ",\n";
            }
            out += '}';
        }
        out += "\n                    float horizontalAperture = ";
        out += support::plain_decimal(35.0 / 100.0);
        out += kUsdTailMiddle;
        // The back height in the scale of usd_focal_length: for 16:9 it is 19.6875 / 100 =
        // 0.196875.
        out += support::plain_decimal((35.0 / (width / height)) / 100.0);
        out += kUsdClose;
        break;
    }
    }
    return out;
}

}  // namespace tarvelon_core::gyro_export
