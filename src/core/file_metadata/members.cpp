/*
 * Turns the record's member types into CBOR items and back, one write and read function per type,
 * down to free-form JSON values. A writer appends to the Writer it is given; a reader gets the
 * RecordReader plus the head already read from it, and returns either the value or the first error
 * met. Records are maps keyed by the names in a constexpr table, and both directions address that
 * table by index, so its order, the writer's calls and the reader's cases must change together.
 * Fixed groups, lists and optionals go through shared helpers that take the element's writer or
 * reader as an argument. JSON is walked with an explicit stack in both directions, so its nesting
 * does not consume the call stack.
 */
#include "src/core/file_metadata/members.h"

#include "support/half_float.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvelon_core::file_metadata {

namespace json = support::json;
using json::Value;

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Widened on the bits, so that a 32-bit NaN is written as it is held.
void write_f32(Writer& w, float v) { w.real(support::float_bits_to_double(std::bit_cast<std::uint32_t>(v))); }

// An absent value becomes null instead of a missing key, so the count given in a record's map head
// holds whatever is set.
template <class T, class F>
void write_optional(Writer& w, const std::optional<T>& v, F&& write) {
    if (v) {
        write(w, *v);
    } else {
        w.null();
    }
}

// The head states N before the elements follow, so `write` must emit exactly one item per element;
// a nested group counts as one.
template <class T, std::size_t N, class F>
void write_group(Writer& w, const std::array<T, N>& a, F&& write) {
    w.array(N);
    for (const T& e : a) write(w, e);
}

void write_reals(Writer& w, const std::vector<double>& v) {
    w.array(v.size());
    for (double e : v) w.real(e);
}

// Each element is widened through write_f32, so a list of floats goes out as doubles too. The
// reader narrows again by using read_f32 for its elements.
void write_reals(Writer& w, const std::vector<float>& v) {
    w.array(v.size());
    for (float e : v) write_f32(w, e);
}

// Function objects, so that a writer can be handed to write_optional and write_group as a plain
// argument; a member function of Writer could not be passed in this form.
constexpr auto kWriteReal = [](Writer& w, double v) { w.real(v); };
constexpr auto kWriteF32 = [](Writer& w, float v) { write_f32(w, v); };
constexpr auto kWriteU32 = [](Writer& w, std::uint32_t v) { w.unsigned_integer(v); };
constexpr auto kWriteSampleVector = [](Writer& w, const Vec3& v) { write_group(w, v, kWriteReal); };

// ---- Group and element readers -----------------------------------------------------

ReadResult<std::uint32_t> read_u32(RecordReader& r, Head h) {
    // The narrowing cast below relies on this limit: without it 4294967296 would turn into 0.
    auto v = read_unsigned(r, h, kU32Max, "u32");
    if (!v) return fail(std::move(v.error()));
    return static_cast<std::uint32_t>(*v);
}

ReadResult<std::uint64_t> read_u64(RecordReader& r, Head h) { return read_unsigned(r, h, kU64Max, "u64"); }

// A group of N elements, each read by `element`; in a byte string a byte is the
// element's value. A definite array of N floats, the form the writer makes, is taken at
// once.
template <class T, std::size_t N, class Element>
ReadResult<std::array<T, N>> read_fixed_group(RecordReader& r, Head h, GroupEnd end, std::string_view expected,
                                              Element&& element) {
    std::array<T, N> v{};
    // Only groups of double have this short cut; u32 and float groups go straight to the general
    // reader. When the short cut declines, the same head `h` is read again below, so it must not
    // have consumed any of the group by then.
    if constexpr (std::is_same_v<T, double>) {
        if (take_float_group(r, h, v)) return v;
    }
    auto g = read_group(
        r, h, N, end, expected, [&](std::size_t i, RecordReader& rr, Head e) { return assign(v[i], element(rr, e)); },
        [&v](std::size_t i, std::uint8_t b) -> ReadResult<void> {
            // The raw byte is converted by value, not by bits: byte 7 gives 7.0 in a group of
            // doubles and 7 in a group of u32.
            v[i] = static_cast<T>(b);
            return {};
        });
    if (!g) return fail(std::move(g.error()));
    return v;
}

// The sample vectors of IMUData.
ReadResult<Vec3> read_sample_vector(RecordReader& r, Head h) {
    // Same element type and count as read_vector, but with the Leading end rule and its own error
    // text. The two are not interchangeable, although write_group produces the same form for both.
    return read_fixed_group<double, 3>(r, h, GroupEnd::Leading, "an array of length 3", read_float);
}

ReadResult<std::array<std::uint32_t, 2>> read_u32_pair(RecordReader& r, Head h) {
    return read_fixed_group<std::uint32_t, 2>(r, h, GroupEnd::Leading, "a tuple of size 2", read_u32);
}
ReadResult<std::array<float, 2>> read_f32_pair(RecordReader& r, Head h) {
    return read_fixed_group<float, 2>(r, h, GroupEnd::Leading, "a tuple of size 2", read_f32);
}

ReadResult<std::array<float, 4>> read_crop_area(RecordReader& r, Head h) {
    return read_fixed_group<float, 4>(r, h, GroupEnd::Leading, "a tuple of size 4", read_f32);
}

// Returns a ReadResult although it cannot fail, because it stands where read_list takes a byte
// converter that may fail, as the one in read_spline does.
template <class T>
ReadResult<T> real_from_byte(std::uint8_t b) {
    return static_cast<T>(b);
}

ReadResult<std::vector<double>> read_f64_list(RecordReader& r, Head h) {
    std::vector<double> v;
    // The list is filled in place, and a failure part way drops the local vector with what it
    // holds, so the caller sees either the whole list or the error.
    auto l = read_list(r, h, v, read_float, real_from_byte<double>);
    if (!l) return fail(std::move(l.error()));
    return v;
}

ReadResult<std::vector<float>> read_f32_list(RecordReader& r, Head h) {
    std::vector<float> v;
    auto l = read_list(r, h, v, read_f32, real_from_byte<float>);
    if (!l) return fail(std::move(l.error()));
    return v;
}

// One point of a spline: [time, [x, y, z]], a leading group.
ReadResult<gyro_source::SplinePoint> read_spline_point(RecordReader& r, Head h) {
    gyro_source::SplinePoint p;
    // Index 0 is the time and index 1 the nested vector. In a byte string the first byte can serve
    // as the time but the second can't be a vector: bytes 5, 7 set t to 5 and then fail on the 7.
    auto g = read_group(
        r, h, 2, GroupEnd::Leading, "a tuple of size 2",
        [&p](std::size_t i, RecordReader& rr, Head e) {
            return i == 0 ? assign(p.t, read_float(rr, e)) : assign(p.value, read_vector(rr, e));
        },
        [&p](std::size_t i, std::uint8_t b) -> ReadResult<void> {
            if (i == 1) return fail(invalid_byte(b, "a matrix array"));
            p.t = b;
            return {};
        });
    if (!g) return fail(std::move(g.error()));
    return p;
}

}  // namespace

// ---- IMUData -----------------------------------------------------------------------

namespace {
// The position in this table is the index passed to the reader's callback: 0 is the timestamp, 1
// to 3 are the optional sensors. Bit 0 of the required-field mask stands for the same position 0.
constexpr std::array<std::string_view, 4> kImuFields{"timestamp_ms", "gyro", "accl", "magn"};
}

// All four keys are written for each sample; a sensor without a reading is a null under its key.
void write_imu_data(Writer& w, const motion_meta::IMUData& s) {
    w.map(kImuFields.size());
    w.text(kImuFields[0]);
    w.real(s.timestamp_ms);
    w.text(kImuFields[1]);
    write_optional(w, s.gyro, kWriteSampleVector);
    w.text(kImuFields[2]);
    write_optional(w, s.accl, kWriteSampleVector);
    w.text(kImuFields[3]);
    write_optional(w, s.magn, kWriteSampleVector);
}

ReadResult<motion_meta::IMUData> read_imu_data(RecordReader& r, Head h) {
    motion_meta::IMUData s;
    auto seen = read_record_map(r, h, kImuFields, [&s](std::size_t i, RecordReader& rr, Head v) -> ReadResult<void> {
        if (i == 0) return assign(s.timestamp_ms, read_float(rr, v));
        // The three sensors share one type, so the index only picks the destination: 1 gyro, 2
        // accl, anything else magn. The timestamp has already returned above.
        std::optional<Vec3>& target = i == 1 ? s.gyro : i == 2 ? s.accl : s.magn;
        // A separate local, so that `target` stays absent unless the whole vector was taken.
        Vec3 fast;
        if (take_float_group(rr, v, fast)) {  // a million samples: the common form at once
            target = fast;
            return {};
        }
        // The general path, for null and for the other accepted forms of a vector. It reads from
        // the same head, since the quick attempt took nothing.
        return assign(target, read_optional(rr, v, read_sample_vector));
    });
    if (!seen) return fail(std::move(seen.error()));
    // The mask 1u demands only timestamp_ms. A sample without gyro, accl or magn is accepted and
    // leaves those optionals empty.
    if (auto m = require_fields(*seen, 1u, kImuFields); !m) return fail(std::move(m.error()));
    return s;
}

// ---- Vectors and quaternions -------------------------------------------------------

void write_vector(Writer& w, const Vec3& v) { write_group(w, v, kWriteReal); }

ReadResult<Vec3> read_vector(RecordReader& r, Head h) {
    return read_fixed_group<double, 3>(r, h, GroupEnd::Exact, "a matrix array", read_float);
}

// The scalar goes last: the identity rotation is written as [0, 0, 0, 1]. read_quaternion depends
// on this order.
void write_quaternion(Writer& w, const Eigen::Quaterniond& q) {
    w.array(4);
    w.real(q.x());
    w.real(q.y());
    w.real(q.z());
    w.real(q.w());
}

ReadResult<Eigen::Quaterniond> read_quaternion(RecordReader& r, Head h) {
    auto c = read_fixed_group<double, 4>(r, h, GroupEnd::Exact, "a matrix array", read_float);  // i, j, k, w
    if (!c) return fail(std::move(c.error()));
    // Eigen's four-scalar constructor takes w first while the array holds it last, hence index 3
    // in front. [0.1, 0.2, 0.3, 0.9] gives w = 0.9, x = 0.1, y = 0.2, z = 0.3; passing the
    // elements in array order would yield a different rotation without any error. The values are
    // taken as they are, with no normalising.
    return Eigen::Quaterniond((*c)[3], (*c)[0], (*c)[1], (*c)[2]);
}

// ---- CameraIdentifier --------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 11> kCameraFields{
    "brand", "model", "lens_model", "lens_info", "focal_length", "camera_setting",
    "fps",   "video_width", "video_height", "additional", "identifier"};
}

// Text fields have no absent state and go out as they are, empty ones included; focal_length is
// the one field here that can be null.
void write_camera_identifier(Writer& w, const CameraIdentifier& id) {
    w.map(kCameraFields.size());
    w.text(kCameraFields[0]);
    w.text(id.brand);
    w.text(kCameraFields[1]);
    w.text(id.model);
    w.text(kCameraFields[2]);
    w.text(id.lens_model);
    w.text(kCameraFields[3]);
    w.text(id.lens_info);
    w.text(kCameraFields[4]);
    write_optional(w, id.focal_length, kWriteReal);
    w.text(kCameraFields[5]);
    w.text(id.camera_setting);
    w.text(kCameraFields[6]);
    w.unsigned_integer(id.fps);
    w.text(kCameraFields[7]);
    w.unsigned_integer(id.video_width);
    w.text(kCameraFields[8]);
    w.unsigned_integer(id.video_height);
    w.text(kCameraFields[9]);
    w.text(id.additional);
    w.text(kCameraFields[10]);
    w.text(id.identifier);
}

// No field is required: the set of fields seen is checked only for failure, and a key that is
// missing leaves the member as CameraIdentifier initialises it.
ReadResult<CameraIdentifier> read_camera_identifier(RecordReader& r, Head h) {
    CameraIdentifier id;
    auto seen = read_record_map(r, h, kCameraFields, [&id](std::size_t i, RecordReader& rr, Head v) -> ReadResult<void> {
        switch (i) {
        case 0: return assign(id.brand, read_text(rr, v));
        case 1: return assign(id.model, read_text(rr, v));
        case 2: return assign(id.lens_model, read_text(rr, v));
        case 3: return assign(id.lens_info, read_text(rr, v));
        case 4: return assign(id.focal_length, read_optional(rr, v, read_float));
        case 5: return assign(id.camera_setting, read_text(rr, v));
        case 6: return assign(id.fps, read_u64(rr, v));
        case 7: return assign(id.video_width, read_u64(rr, v));
        case 8: return assign(id.video_height, read_u64(rr, v));
        case 9: return assign(id.additional, read_text(rr, v));
        // Stands for index 10, the last name in the table. A field added to the table without its
        // own case would land here and overwrite the identifier.
        default: return assign(id.identifier, read_text(rr, v));
        }
    });
    if (!seen) return fail(std::move(seen.error()));
    return id;
}

// ---- LensParams --------------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 8> kLensFields{
    "focal_length",      "pixel_pitch",        "sensor_size_px",          "capture_area_origin",
    "capture_area_size", "pixel_focal_length", "distortion_coefficients", "focus_distance"};
// Also used by write_camera_stab_data further down, where the pairs are not optional and the
// function objects are called directly.
constexpr auto kWriteU32Pair = [](Writer& w, const std::array<std::uint32_t, 2>& v) { write_group(w, v, kWriteU32); };
constexpr auto kWriteF32Pair = [](Writer& w, const std::array<float, 2>& v) { write_group(w, v, kWriteF32); };
}  // namespace

void write_lens_params(Writer& w, const LensParams& p) {
    w.map(kLensFields.size());
    w.text(kLensFields[0]);
    write_optional(w, p.focal_length, kWriteF32);
    w.text(kLensFields[1]);
    write_optional(w, p.pixel_pitch, kWriteU32Pair);
    w.text(kLensFields[2]);
    write_optional(w, p.sensor_size_px, kWriteU32Pair);
    w.text(kLensFields[3]);
    write_optional(w, p.capture_area_origin, kWriteF32Pair);
    w.text(kLensFields[4]);
    write_optional(w, p.capture_area_size, kWriteF32Pair);
    w.text(kLensFields[5]);
    write_optional(w, p.pixel_focal_length, kWriteF32);
    w.text(kLensFields[6]);
    // The coefficients are a plain vector, so having none is written as an empty array, not as
    // null, and they keep full double precision while the other real fields are floats.
    write_reals(w, p.distortion_coefficients);
    w.text(kLensFields[7]);
    write_optional(w, p.focus_distance, kWriteF32);
}

// As with the camera identifier, any field may be missing. The element readers mirror the writer:
// u32 pairs for pixel_pitch and sensor_size_px, f32 pairs for the capture area.
ReadResult<LensParams> read_lens_params(RecordReader& r, Head h) {
    LensParams p;
    auto seen = read_record_map(r, h, kLensFields, [&p](std::size_t i, RecordReader& rr, Head v) -> ReadResult<void> {
        switch (i) {
        case 0: return assign(p.focal_length, read_optional(rr, v, read_f32));
        case 1: return assign(p.pixel_pitch, read_optional(rr, v, read_u32_pair));
        case 2: return assign(p.sensor_size_px, read_optional(rr, v, read_u32_pair));
        case 3: return assign(p.capture_area_origin, read_optional(rr, v, read_f32_pair));
        case 4: return assign(p.capture_area_size, read_optional(rr, v, read_f32_pair));
        case 5: return assign(p.pixel_focal_length, read_optional(rr, v, read_f32));
        case 6: return assign(p.distortion_coefficients, read_f64_list(rr, v));
        default: return assign(p.focus_distance, read_optional(rr, v, read_f32));
        }
    });
    if (!seen) return fail(std::move(seen.error()));
    return p;
}

// ---- CameraStabData and CatmullRom ---------------------------------------------------

namespace {
constexpr std::array<std::string_view, 6> kStabFields{"offset",      "sensor_size", "crop_area",
                                                      "pixel_pitch", "ibis_spline", "ois_spline"};
constexpr std::array<std::string_view, 1> kSplineFields{"points"};
}  // namespace

// None of these members is optional, so no null is written at this level; a spline without points
// is still a map holding an empty array.
void write_camera_stab_data(Writer& w, const CameraStabData& s) {
    w.map(kStabFields.size());
    w.text(kStabFields[0]);
    w.real(s.offset);
    w.text(kStabFields[1]);
    kWriteU32Pair(w, s.sensor_size);
    w.text(kStabFields[2]);
    write_group(w, s.crop_area, kWriteF32);
    w.text(kStabFields[3]);
    kWriteU32Pair(w, s.pixel_pitch);
    w.text(kStabFields[4]);
    write_spline(w, s.ibis_spline);
    w.text(kStabFields[5]);
    write_spline(w, s.ois_spline);
}

ReadResult<CameraStabData> read_camera_stab_data(RecordReader& r, Head h) {
    CameraStabData s;
    auto seen = read_record_map(r, h, kStabFields, [&s](std::size_t i, RecordReader& rr, Head v) -> ReadResult<void> {
        switch (i) {
        case 0: return assign(s.offset, read_float(rr, v));
        case 1: return assign(s.sensor_size, read_u32_pair(rr, v));
        // Four floats in one group, matched by write_group over crop_area; the Leading end rule
        // applies as it does for the pairs.
        case 2: return assign(s.crop_area, read_crop_area(rr, v));
        case 3: return assign(s.pixel_pitch, read_u32_pair(rr, v));
        case 4: return assign(s.ibis_spline, read_spline(rr, v));
        default: return assign(s.ois_spline, read_spline(rr, v));
        }
    });
    if (!seen) return fail(std::move(seen.error()));
    return s;
}

void write_spline(Writer& w, const CatmullRom& s) {
    // The count is a literal 1 and has to follow kSplineFields if that table grows.
    w.map(1);
    w.text(kSplineFields[0]);
    w.array(s.points.size());
    for (const gyro_source::SplinePoint& p : s.points) {
        w.array(2);
        w.real(p.t);
        write_vector(w, p.value);
    }
}

ReadResult<CatmullRom> read_spline(RecordReader& r, Head h) {
    CatmullRom s;
    // The index is ignored because the table has a single name; a second field would need a switch
    // here as in the other records.
    auto seen = read_record_map(r, h, kSplineFields, [&s](std::size_t, RecordReader& rr, Head v) {
        return read_list(rr, v, s.points, read_spline_point,
                         [](std::uint8_t b) -> ReadResult<gyro_source::SplinePoint> {
                             return fail(invalid_byte(b, "a tuple of size 2"));
                         });
    });
    if (!seen) return fail(std::move(seen.error()));
    // A map without "points" is an error, whereas an empty list under that key is a valid spline
    // with no points.
    if (auto m = require_fields(*seen, 1u, kSplineFields); !m) return fail(std::move(m.error()));
    return s;
}

// ---- Mesh-correction entries -------------------------------------------------------

void write_mesh_correction(Writer& w, const MeshCorrection& m) {
    // A pair is a two-element array, not a map: first the doubles, then the floats, each as an
    // array with its own length.
    w.array(2);
    write_reals(w, m.first);
    write_reals(w, m.second);
}

ReadResult<MeshCorrection> read_mesh_correction(RecordReader& r, Head h) {
    MeshCorrection m;
    // Both elements are themselves lists, so a single byte can't stand for either, and a byte
    // string fails at its first byte.
    auto g = read_group(
        r, h, 2, GroupEnd::Leading, "a tuple of size 2",
        [&m](std::size_t i, RecordReader& rr, Head e) {
            return i == 0 ? assign(m.first, read_f64_list(rr, e)) : assign(m.second, read_f32_list(rr, e));
        },
        [](std::size_t, std::uint8_t b) -> ReadResult<void> { return fail(invalid_byte(b, "array")); });
    if (!g) return fail(std::move(g.error()));
    return m;
}

// ---- JSON values -------------------------------------------------------------------

void write_json(Writer& w, const Value& root) {
    // An open array or object and the index of its next element.
    struct Open {
        // Points into the tree under `root`, which must stay alive and unchanged for the whole
        // walk.
        const Value* value;
        std::size_t next;
    };
    std::vector<Open> open;
    const Value* v = &root;
    // Each turn writes one value, or only the head of a container, then the inner loop looks for
    // the next value. For {"a":[1]} the output is map(1), "a", array(1), 1; then both containers
    // are found exhausted and popped, and `v` stays null, which ends the walk.
    while (v != nullptr) {
        switch (v->type()) {
        case Value::value_t::null:
        case Value::value_t::discarded: w.null(); break;
        case Value::value_t::boolean: w.boolean(v->get<bool>()); break;
        case Value::value_t::number_unsigned: w.unsigned_integer(v->get<std::uint64_t>()); break;
        case Value::value_t::number_integer: w.signed_integer(v->get<std::int64_t>()); break;
        case Value::value_t::number_float: w.real(v->get<double>()); break;
        case Value::value_t::string: w.text(v->get_ref<const std::string&>()); break;
        // Binary data is spelled out as an array of integers, so read_json returns it as an
        // ordinary array of numbers and the binary type is not kept.
        case Value::value_t::binary: {
            const auto& bytes = v->get_binary();
            w.array(bytes.size());
            for (std::uint8_t b : bytes) w.unsigned_integer(b);
            break;
        }
        case Value::value_t::array:
            // The definite count goes out before any element, and the stack entry then delivers
            // exactly that many. An empty container is pushed as well and popped at once by the
            // inner loop.
            w.array(v->size());
            open.push_back(Open{v, 0});
            break;
        case Value::value_t::object:
            w.map(v->size());
            open.push_back(Open{v, 0});
            break;
        }
        v = nullptr;
        while (v == nullptr && !open.empty()) {
            Open& o = open.back();
            if (o.value->is_array()) {
                const auto& a = o.value->get_ref<const Value::array_t&>();
                if (o.next < a.size()) v = &a[o.next++];
            } else {
                const auto& members = o.value->get_ref<const Value::object_t&>();
                if (o.next < members.size()) {
                    // Adding an offset needs a random-access iterator, so object_t has to be a
                    // sequence of pairs and not a tree. Members go out in stored order.
                    const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(o.next++));
                    // The key is written here and its value at the top of the next turn, so
                    // nothing else may be written in between.
                    w.text(member.first);
                    v = &member.second;
                }
            }
            // No element was left, so the container is finished and the search goes on in its
            // parent. `o` refers into the vector and must not be used after this.
            if (v == nullptr) open.pop_back();
        }
    }
}

namespace {

// An array or object being read.
struct JsonOpen {
    Value value;
    json::ObjectBuilder members;  // of an object
    std::string key;              // of the object member whose value comes next
    std::uint64_t remaining = 0;  // elements or members still to come, when definite
    bool indefinite = false;
    // Tells what an open object expects next: false for a key or the closing Break, true for the
    // value belonging to `key`.
    bool have_key = false;
};

ReadError out_of_range() { return ReadError::semantic("JSON number out of range"); }
ReadError unexpected_break(const Head& h) {
    return ReadError::from_cbor({support::cbor::CborError::UnexpectedBreak, h.offset});
}

}  // namespace

// A state machine over heads: each turn handles one head as a key, a closing Break or a value, and
// a finished value is placed into the innermost open container. It returns once a value is
// finished with nothing open, without reading the next head, so what follows stays unread for the
// caller.
ReadResult<Value> read_json(RecordReader& r, Head h) {
    std::vector<JsonOpen> open;
    for (;;) {
        Value v;
        bool complete = true;  // `v` is a whole value to place
        if (!open.empty() && open.back().value.is_object() && !open.back().have_key) {
            JsonOpen& o = open.back();
            // Only an indefinite object can close here. In a definite one a Break goes on to the
            // key check and is refused there, since it is not text.
            if (h.type == Head::Type::Break && o.indefinite) {
                v = std::move(o.value);
                open.pop_back();
                // Gives back the level taken by enter() when the container was opened; each pop of
                // the stack needs its own leave().
                r.leave();
            } else {
                auto k = r.untagged(h);
                if (!k) return fail(std::move(k.error()));
                if (k->type != Head::Type::Text) return fail(invalid_type(*k, "string"));
                // A key may arrive in several chunks that are appended one after another, so it
                // has to start out empty.
                o.key.clear();
                auto c = r.chunks(*k, [&o](std::span<const std::uint8_t> chunk) {
                    o.key.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                    return true;
                });
                if (!c) return fail(std::move(c.error()));
                o.have_key = true;
                // The value's head is fetched at once and handled in the next turn. `continue`
                // skips the placing step, as a key alone is not a value.
                auto next = r.head();
                if (!next) return fail(std::move(next.error()));
                h = *next;
                continue;
            }
        } else if (h.type == Head::Type::Break) {
            // Only an indefinite array, or an object between its members, ends here.
            if (open.empty() || !open.back().indefinite || open.back().value.is_object()) {
                // Also reached when an object has its key but a Break comes in place of the value.
                return fail(unexpected_break(h));
            }
            v = std::move(open.back().value);
            open.pop_back();
            r.leave();
        } else {
            auto i = read_integer(r, h);
            if (!i) return fail(std::move(i.error()));
            // An empty result means that the head is no integer, and the switch below decides what
            // it is.
            if (*i) {
                const Integer& n = **i;
                if (n.too_large) return fail(out_of_range());
                if (n.negative) {
                    // A CBOR negative holds n for the value -1 - n, so n = 4 is -5. The largest n
                    // that fits is 9223372036854775807, which gives exactly the lowest int64;
                    // anything above it is refused.
                    if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        return fail(out_of_range());
                    }
                    v = -1 - static_cast<std::int64_t>(n.magnitude);
                } else {
                    // Kept unsigned, so values above the int64 range, up to 18446744073709551615,
                    // survive unchanged.
                    v = n.magnitude;
                }
            } else {
                switch (h.type) {
                case Head::Type::Float: {
                    const double d = h.real();
                    // `v` is still null at this point, so a NaN that write_json wrote as a real
                    // comes back as null, not as an error.
                    if (std::isfinite(d)) v = d;
                    break;  // NaN and infinities have no JSON form: null
                }
                case Head::Type::Text: {
                    std::string s;
                    auto c = r.chunks(h, [&s](std::span<const std::uint8_t> chunk) {
                        s.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                        return true;
                    });
                    if (!c) return fail(std::move(c.error()));
                    v = std::move(s);
                    break;
                }
                case Head::Type::Bytes: {
                    // Made an array before any chunk arrives, so an empty byte string yields []
                    // and not null. Each byte becomes one number, the same shape write_json gives
                    // to binary data.
                    v = Value::array();
                    auto c = r.chunks(h, [&v](std::span<const std::uint8_t> chunk) {
                        for (std::uint8_t b : chunk) v.push_back(b);
                        return true;
                    });
                    if (!c) return fail(std::move(c.error()));
                    break;
                }
                case Head::Type::Simple:
                    // In CBOR 20 is false, 21 true, 22 null and 23 undefined. The last two leave
                    // `v` as the null it started as; other simple values are refused.
                    if (h.argument == 20 || h.argument == 21) {
                        v = h.argument == 21;
                    } else if (h.argument != 22 && h.argument != 23) {
                        return fail(invalid_type(h, "a JSON value"));
                    }
                    break;
                case Head::Type::Array:
                case Head::Type::Map: {
                    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
                    v = h.type == Head::Type::Array ? Value::array() : Value::object();
                    // An empty definite container is whole already and is placed directly. If it
                    // were pushed with remaining at 0, the next value would be put inside it and
                    // the decrement would wrap around. An indefinite one is pushed in any case,
                    // since only its Break ends it.
                    if (h.indefinite || h.argument != 0) {
                        JsonOpen o;
                        o.value = std::move(v);
                        // For a map the argument counts pairs. The counter also drops once per
                        // pair, because only values reach the placing loop and keys do not.
                        o.remaining = h.argument;
                        o.indefinite = h.indefinite;
                        open.push_back(std::move(o));
                        complete = false;
                    } else {
                        r.leave();
                    }
                    break;
                }
                case Head::Type::Break: return fail(unexpected_break(h));  // right after a tag
                case Head::Type::Unsigned:
                case Head::Type::Negative:
                case Head::Type::Tag: break;  // taken above
                }
            }
        }
        // Place the value; a definite container it completes is placed in turn.
        while (complete) {
            // Nothing encloses the value, so it is the result.
            if (open.empty()) return v;
            JsonOpen& o = open.back();
            if (o.value.is_object()) {
                o.members.put(o.value, std::move(o.key), std::move(v));
                // A moved-from string has an unspecified content; clearing it puts the entry back
                // into a known state for the next key.
                o.key.clear();
                o.have_key = false;
            } else {
                o.value.push_back(std::move(v));
            }
            // The counter is left alone for an indefinite container, which waits for its Break.
            // For [1,[2]] the outer count goes from 2 to 1 and the loop stops; placing 2 brings
            // the inner count to 0, so the inner array is popped and placed, the outer count
            // reaches 0 and the whole array is returned.
            if (o.indefinite || --o.remaining != 0) break;
            // Moved out before the pop, because `o` refers to the entry that pop_back destroys.
            v = std::move(o.value);
            open.pop_back();
            r.leave();
        }
        // Reached only while a container is still open, so input that ends here is an error and
        // not a shorter value.
        auto next = r.head();
        if (!next) return fail(std::move(next.error()));
        h = *next;
    }
}

}  // namespace tarvelon_core::file_metadata
