/*
 * Turns the protobuf metadata record of an Insta360 recording into typed messages and then into
 * one JSON object. The schemas tie wire field numbers to struct members, and the merge functions
 * hand payload bytes to the shared protobuf reader, which fills those members.
 * extra_metadata_to_json then works on the filled struct in two passes: it first writes every key
 * in a plain form, then swaps the gyro and offset keys for decoded forms where their bytes or text
 * can be read that way. Data that does not decode keeps its plain form, so only an allocation or
 * JSON exception makes the conversion fail. The schemas and the JSON keys are separate lists, so a
 * new field needs an entry in both.
 */
#include "motion-meta/src/insta360/extra_info.h"

#include "motion-meta/src/util/hex.h"
#include "support/json.h"
#include "support/byte_cursor.h"
#include "support/number_text.h"
#include "support/protobuf_schema.h"

#include <array>
#include <cmath>
#include <new>
#include <utility>

namespace motion_meta::insta360 {

namespace {

using support::unexpected;
using support::protobuf::bytes_field;
using support::protobuf::double_field;
using support::protobuf::message_field;
using support::protobuf::repeated_float_field;
using support::protobuf::repeated_varint_field;
using support::protobuf::string_field;
using support::protobuf::varint_field;
using support::protobuf::WireReader;
using support::protobuf::WireType;
using Json = support::json::Value;

using EM = ExtraMetadata;
using UO = ExtraUserOptions;

}  // namespace

// In a row, the number is the field's key on the wire and the template argument picks the member
// and how it is read. Numbers must not be reused or shifted, or existing recordings would fill the
// wrong members. Enum fields are read here as plain varints; their names come in later, in the
// JSON form, so a value without a name still survives reading.
SUPPORT_PROTOBUF_SCHEMA(ExtraUserOptions,
    {1, "filter", string_field<&UO::filter>},
    {2, "befilter", string_field<&UO::befilter>},
    {3, "euler", bytes_field<&UO::euler>},
    {4, "rm_purple", varint_field<&UO::rm_purple>},
    {5, "gyro_calibrate_mode", varint_field<&UO::gyro_calibrate_mode>},
    {6, "euler_enable", varint_field<&UO::euler_enable>},
    {7, "logo_type", varint_field<&UO::logo_type>},
    {8, "adjust_filters", string_field<&UO::adjust_filters>},
    {9, "lut_filter", string_field<&UO::lut_filter>},
    {10, "offset_convert_states", repeated_varint_field<&UO::offset_convert_states>})
SUPPORT_PROTOBUF_SCHEMA(Vector2, {1, "x", varint_field<&Vector2::x>}, {2, "y", varint_field<&Vector2::y>})
SUPPORT_PROTOBUF_SCHEMA(GyroIndex,
    {1, "index", varint_field<&GyroIndex::index>},
    {2, "timestamp", varint_field<&GyroIndex::timestamp>})
SUPPORT_PROTOBUF_SCHEMA(FileGroupInfo,
    {1, "type", varint_field<&FileGroupInfo::type>},
    {2, "index", varint_field<&FileGroupInfo::index>},
    {3, "identify", string_field<&FileGroupInfo::identify>},
    {4, "total", varint_field<&FileGroupInfo::total>})
SUPPORT_PROTOBUF_SCHEMA(WindowCropInfo,
    {1, "src_width", varint_field<&WindowCropInfo::src_width>},
    {2, "src_height", varint_field<&WindowCropInfo::src_height>},
    {3, "dst_width", varint_field<&WindowCropInfo::dst_width>},
    {4, "dst_height", varint_field<&WindowCropInfo::dst_height>})
SUPPORT_PROTOBUF_SCHEMA(GyroConfigInfo,
    {1, "acc_range", varint_field<&GyroConfigInfo::acc_range>},
    {2, "gyro_range", varint_field<&GyroConfigInfo::gyro_range>})
SUPPORT_PROTOBUF_SCHEMA(ExtraMetadata,
    {1, "serial_number", string_field<&EM::serial_number>},
    {2, "camera_type", string_field<&EM::camera_type>},
    {3, "fw_version", string_field<&EM::fw_version>},
    {4, "file_type", string_field<&EM::file_type>},
    {5, "offset", string_field<&EM::offset>},
    {6, "ip", string_field<&EM::ip>},
    {7, "creation_time", varint_field<&EM::creation_time>},
    {8, "export_time", varint_field<&EM::export_time>},
    {9, "file_size", varint_field<&EM::file_size>},
    {10, "total_time", varint_field<&EM::total_time>},
    {11, "gps", bytes_field<&EM::gps>},
    {12, "orientation", bytes_field<&EM::orientation>},
    {13, "user_options", message_field<&EM::user_options>},
    {14, "gyro", bytes_field<&EM::gyro>},
    {15, "hdr_state", varint_field<&EM::hdr_state>},
    {16, "hdr_identifier", string_field<&EM::hdr_identifier>},
    {17, "original_offset", string_field<&EM::original_offset>},
    {18, "trigger_source", varint_field<&EM::trigger_source>},
    {19, "dimension", message_field<&EM::dimension>},
    {20, "frame_rate", varint_field<&EM::frame_rate>},
    {21, "image_translate", message_field<&EM::image_translate>},
    {22, "gamma_mode", string_field<&EM::gamma_mode>},
    {23, "thumbnail_gyro_index", message_field<&EM::thumbnail_gyro_index>},
    {24, "first_frame_timestamp", varint_field<&EM::first_frame_timestamp>},
    {25, "rolling_shutter_time", double_field<&EM::rolling_shutter_time>},
    {26, "file_group_info", message_field<&EM::file_group_info>},
    {27, "window_crop_info", message_field<&EM::window_crop_info>},
    {28, "gyro_timestamp", double_field<&EM::gyro_timestamp>},
    {29, "is_has_gyro_timestamp", varint_field<&EM::is_has_gyro_timestamp>},
    {30, "timelapse_interval", varint_field<&EM::timelapse_interval>},
    {31, "gyro_calib", bytes_field<&EM::gyro_calib>},
    {32, "evo_status_mode", varint_field<&EM::evo_status_mode>},
    {33, "evo_status_id", string_field<&EM::evo_status_id>},
    {34, "original_offset_3d", string_field<&EM::original_offset_3d>},
    {35, "gps_sources", repeated_varint_field<&EM::gps_sources>},
    {36, "first_gps_timestamp", varint_field<&EM::first_gps_timestamp>},
    {37, "orientation_calib", bytes_field<&EM::orientation_calib>},
    {38, "is_collected", varint_field<&EM::is_collected>},
    {39, "recycle_time", varint_field<&EM::recycle_time>},
    {40, "total_frames", varint_field<&EM::total_frames>},
    {41, "is_selfie", varint_field<&EM::is_selfie>},
    {42, "is_flowstate_online", varint_field<&EM::is_flowstate_online>},
    {43, "is_dewarp", varint_field<&EM::is_dewarp>},
    {44, "resolution_size", message_field<&EM::resolution_size>},
    {45, "battery_type", varint_field<&EM::battery_type>},
    {46, "cam_posture", varint_field<&EM::cam_posture>},
    {47, "fov_type", varint_field<&EM::fov_type>},
    {48, "distance", double_field<&EM::distance>},
    {49, "fov", double_field<&EM::fov>},
    {50, "gyro_filter_type", varint_field<&EM::gyro_filter_type>},
    {51, "gyro_type", varint_field<&EM::gyro_type>},
    {52, "media_data_rotate_angel", varint_field<&EM::media_data_rotate_angel>},
    {53, "offset_v2", string_field<&EM::offset_v2>},
    {54, "offset_v3", string_field<&EM::offset_v3>},
    {55, "original_offset_v2", string_field<&EM::original_offset_v2>},
    {56, "original_offset_v3", string_field<&EM::original_offset_v3>},
    {57, "focus_sensor", varint_field<&EM::focus_sensor>},
    {58, "expect_output_type", varint_field<&EM::expect_output_type>},
    {59, "timelapse_interval_in_millisecond", varint_field<&EM::timelapse_interval_in_millisecond>},
    {60, "photo_rot", repeated_float_field<&EM::photo_rot>},
    {61, "audio_mode", varint_field<&EM::audio_mode>},
    {62, "is_raw_gyro", varint_field<&EM::is_raw_gyro>},
    {63, "raw_capture_type", varint_field<&EM::raw_capture_type>},
    {64, "pts_type", varint_field<&EM::pts_type>},
    {65, "gyro_cfg_info", message_field<&EM::gyro_cfg_info>})


namespace {

// ---- JSON form ------------------------------------------------------------------

// Names indexed by value; an empty text is a value without a name.
using Names = std::span<const std::string_view>;

// In this and the following tables the position is the wire value, so entries may be appended but
// not sorted, removed or inserted in the middle. Here 2 gives "Processed", while 3 is past the end
// and is written as the number 3.
constexpr std::string_view kHdrState[] = {"NotHdr", "WaitingProcess", "Processed"};
constexpr std::string_view kTriggerSource[] = {"Unknown", "CameraButton", "RemoteControl", "Usb", "BtRemote"};
constexpr std::string_view kEvoStatusMode[] = {"UnknownStatusMode", "Degree180", "Degree360"};
// Slot 0 is a real source, not an "unknown" entry. The table serves a repeated field, where values
// past the end, such as 3, are left out of the list instead of being written as numbers.
constexpr std::string_view kGpsSource[] = {"Gsv", "Dashboard", "Remote"};
constexpr std::string_view kBatteryType[] = {"Thick", "Thin", "Vertical"};
// The value counts quarter turns: 3 is "CameraRotate270". kRotateAngle does not follow this
// pattern, so the two tables cannot be merged.
constexpr std::string_view kCamPosture[] = {"CameraRotate0", "CameraRotate90", "CameraRotate180", "CameraRotate270"};
// The rows are only layout; counting runs on across them, so "FovTypeNarrow" is 4 and
// "FovTypeBulletTime" is 16. The last entry is an ordinary name for 17, and 18 is the first value
// written as a number.
constexpr std::string_view kFovType[] = {
    "FovTypeUnknown",       "FovTypeWide",          "FovTypeLinear",           "FovTypeUltrawide",
    "FovTypeNarrow",        "FovTypePov",           "FovTypeLinearPlus",       "FovTypeLinearHorizon",
    "FovTypeFpv",           "FovTypeSuper",         "FovTypeTinyPlanet",       "FovTypeInfinityWide",
    "FovType360LinearHorizon", "FovTypeMaxView",    "FovTypeDewarp",           "FovTypeMega",
    "FovTypeBulletTime",    "FovTypeNum"};
constexpr std::string_view kGyroFilterType[] = {"Unknown", "Brute", "Akf"};
constexpr std::string_view kGyroType[] = {"InsdevImuType20948", "InsdevImuType40609"};
// The named values are not contiguous: 1, 3, 6 and 8 stand for 0, 180, 90 and 270 degrees. The
// unnamed slots between them keep the later names at their positions; dropping one would, for
// example, turn 6 into another angle. A value that falls on such a slot is written as a number.
constexpr std::string_view kRotateAngle[] = {"MediaDataRotateUnknown", "MediaDataRotateAngle0", "",
                                             "MediaDataRotateAngle180", "", "", "MediaDataRotateAngle90", "",
                                             "MediaDataRotateAngle270"};
constexpr std::string_view kFocusSensor[] = {"Unknown", "Front", "Rear", "All"};
constexpr std::string_view kExpectOutputType[] = {"Default", "InstaPano", "MultiCamera", "OneTake"};
// The two reserve entries are names like the others, so 5 and 6 are written as text, not as
// numbers.
constexpr std::string_view kAudioMode[] = {"AudioModeUnknown", "AudioModeFocus", "AudioModeStereo", "AudioMode360",
                                           "RsStereo", "Reserve1", "Reserve2"};
constexpr std::string_view kLogoType[] = {"UnknownLogoType", "NoLogo", "InstaLogo"};
// Used for a repeated field: the states [0, 7, 2] become ["WaterProof", "DivingAir"], since 7 is
// past the last slot, 6.
constexpr std::string_view kOffsetConvertState[] = {"WaterProof", "DivingWater", "DivingAir", "StitchOptimization",
                                                    "Protect", "SphereProtect", "FpvProtect"};
// Video and photo kinds are interleaved, so a kind cannot be told from a range of values: 5 is a
// photo kind, 6 a video kind and 7 a photo kind again.
constexpr std::string_view kFileGroupType[] = {
    "VideoNormal",  "VideoBullettime",      "VideoTimelapse",    "PhotoNormal",        "PhotoHdr",
    "PhotoIntervalshooting", "VideoHdr",    "PhotoBurst",        "VideoStaticTimelapse", "VideoTimeshift",
    "PhotoAebNightMode", "VideoSuperNormal", "VideoLooprecording", "PhotoStarlapse",   "PhotoPanoMode",
    "VideoFpv",     "VideoMovie",           "VideoSlowmotion"};

// An empty result covers three cases alike: a negative value, one past the end and a slot without
// a name. The sign is tested before the cast, because a negative value cast to size_t would become
// a huge index. The view points into the static tables, so it stays valid after the call.
std::string_view name_of(Names names, std::int32_t v) {
    if (v < 0 || static_cast<std::size_t>(v) >= names.size()) return {};
    return names[static_cast<std::size_t>(v)];
}

// The JSON type depends on the value: a string for a named one, the number itself otherwise. No
// value is lost, but readers of the output must accept both types under the same key.
Json enumeration(Names names, std::int32_t v) {
    const std::string_view n = name_of(names, v);
    return n.empty() ? Json(v) : Json(n);
}

// Unlike enumeration, this drops values without a name. The result can therefore be shorter than
// the input, and its positions need not match those of the wire list: GPS sources [0, 9, 2] give
// ["Gsv", "Remote"]. If no value has a name, the result is an empty array, not null.
Json enumerations(Names names, const std::vector<std::int32_t>& values) {
    Json list = Json::array();
    for (const std::int32_t v : values) {
        const std::string_view n = name_of(names, v);
        if (!n.empty()) list.push_back(n);
    }
    return list;
}

// Gives opaque bytes a text form that JSON can hold. For gyro and gyro_calib this is the fallback
// that stays when the bytes are too short to decode.
Json hex(const std::vector<std::uint8_t>& b) { return util::to_hex_plain(b); }

// Keeps an absent submessage apart from one that is present with default values: the first gives
// null, the second an object with all its keys. The key in the parent is written in both cases.
// `fill` runs before this returns and only when there is a message, so it may use its second
// argument without a check.
template <class M, class Fill>
Json object_or_null(const std::optional<M>& message, Fill fill) {
    if (!message) return nullptr;
    Json o = Json::object();
    fill(o, *message);
    return o;
}

// Shared by dimension, image_translate and resolution_size, which therefore have the same shape:
// null, or an object with x and y.
Json vector2(const std::optional<Vector2>& v) {
    return object_or_null(v, [](Json& o, const Vector2& m) {
        o["x"] = m.x;
        o["y"] = m.y;
    });
}

// Takes 48 bytes from the cursor, as little-endian doubles, and leaves it just behind them. The
// reads are dereferenced without a test, so the caller must have made sure that 48 bytes remain;
// both callers do so with their size check.
Json six_numbers(support::ByteCursor& c) {
    Json numbers = Json::array();
    for (int i = 0; i < 6; ++i) numbers.push_back(support::json::real(*c.f64_le()));
    return numbers;
}

// Six doubles then the time, or the time then six doubles; 56 bytes at least.
std::optional<Json> decode_gyro_calib(const std::vector<std::uint8_t>& b) {
    // Six doubles of 8 bytes and one 8-byte time make 56. This one test covers all the unchecked
    // reads below, so it must grow with any further field. Longer input is accepted and its tail
    // ignored: of 60 bytes the last 4 are not looked at.
    if (b.size() < 56) return std::nullopt;
    support::ByteCursor c(b);
    Json o = Json::object();
    o["numbers"] = six_numbers(c);
    o["unix_timestamp"] = *c.u64_le();
    return o;
}

// The same 56 bytes as in decode_gyro_calib but with the time in front, so the two cannot share a
// reader. The time's key differs as well: "timestamp" here, "unix_timestamp" there.
std::optional<Json> decode_gyro(const std::vector<std::uint8_t>& b) {
    if (b.size() < 56) return std::nullopt;
    support::ByteCursor c(b);
    // Has to be read before the numbers, because the cursor moves through the bytes in order. It
    // is held in a local so that "numbers" can still be the first key, as in the calibration
    // object.
    const std::uint64_t t = *c.u64_le();
    Json o = Json::object();
    o["numbers"] = six_numbers(c);
    o["timestamp"] = t;
    return o;
}

// "2_1.5_-3e2" -> [2.0, 1.5, -300.0]; an empty text or any piece that is not a number
// keeps the text.
std::optional<Json> decode_offset(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Json list = Json::array();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('_', start);
        // Without a further separator the length is npos, which substr takes as "up to the end".
        // For "2_1.5_-3e2" the separators are at 1 and 5, so the pieces start at 0, 2 and 6. After
        // a trailing separator `start` equals the text's size, which substr still accepts, giving
        // an empty piece.
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        const std::optional<double> v = support::parse_decimal(piece);
        // All or nothing: the numbers collected so far are discarded with the list, so the output
        // holds either a complete array or the original text, never a mixture.
        if (!v) return std::nullopt;
        list.push_back(support::json::real(*v));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return list;
}

// Writes only on success, so the key must already hold its plain form; otherwise a failed decode
// would leave the key out of the output altogether. `decode` must return an optional whose value
// can be moved into a Json.
template <class Decode, class Source>
void replace(Json& out, const char* key, Decode decode, const Source& source) {
    if (auto v = decode(source)) out[key] = std::move(*v);
}

}  // namespace

// Reads this message as a field of another one. The wire type is tested first, because a payload
// can only be delimited by a length prefix; a mismatch returns the error before any payload is
// consumed. The budget is passed on unchanged.
support::Expected<void, DecodeError> Vector2::merge(WireType wire_type, WireReader& reader, int budget) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    return support::protobuf::merge_payload(*this, reader, budget);
}

// Entry point for a whole record: the span is the message itself, with no length prefix in front,
// unlike the nested case above. Nothing is reset here first, so start from a fresh object when
// only this payload's values are wanted. On an error the object should not be taken as complete.
support::Expected<void, DecodeError> ExtraMetadata::merge(std::span<const std::uint8_t> payload) {
    return support::protobuf::merge_message(*this, payload);
}

// The assignments follow the schema's field order, and keys are written even for fields the
// payload did not contain. The object is built in a local and returned only when finished, so a
// failure never hands out a partial one.
support::Expected<Json, ExtraJsonError> extra_metadata_to_json(const ExtraMetadata& m) {
    try {
        Json o = Json::object();
        o["serial_number"] = m.serial_number;
        o["camera_type"] = m.camera_type;
        o["fw_version"] = m.fw_version;
        o["file_type"] = m.file_type;
        o["offset"] = m.offset;
        o["ip"] = m.ip;
        o["creation_time"] = m.creation_time;
        o["export_time"] = m.export_time;
        o["file_size"] = m.file_size;
        o["total_time"] = m.total_time;
        // This and orientation stay hex in the result; no decoder is applied to them below.
        o["gps"] = hex(m.gps);
        o["orientation"] = hex(m.orientation);
        o["user_options"] = object_or_null(m.user_options, [](Json& u, const ExtraUserOptions& v) {
            u["filter"] = v.filter;
            u["befilter"] = v.befilter;
            u["euler"] = hex(v.euler);
            u["rm_purple"] = v.rm_purple;
            u["gyro_calibrate_mode"] = v.gyro_calibrate_mode;
            u["euler_enable"] = v.euler_enable;
            u["logo_type"] = enumeration(kLogoType, v.logo_type);
            u["adjust_filters"] = v.adjust_filters;
            u["lut_filter"] = v.lut_filter;
            u["offset_convert_states"] = enumerations(kOffsetConvertState, v.offset_convert_states);
        });
        o["gyro"] = hex(m.gyro);
        o["hdr_state"] = enumeration(kHdrState, m.hdr_state);
        o["hdr_identifier"] = m.hdr_identifier;
        o["original_offset"] = m.original_offset;
        o["trigger_source"] = enumeration(kTriggerSource, m.trigger_source);
        o["dimension"] = vector2(m.dimension);
        o["frame_rate"] = m.frame_rate;
        o["image_translate"] = vector2(m.image_translate);
        o["gamma_mode"] = m.gamma_mode;
        o["thumbnail_gyro_index"] = object_or_null(m.thumbnail_gyro_index, [](Json& g, const GyroIndex& v) {
            g["index"] = v.index;
            g["timestamp"] = v.timestamp;
        });
        o["first_frame_timestamp"] = m.first_frame_timestamp;
        o["rolling_shutter_time"] = support::json::real(m.rolling_shutter_time);
        o["file_group_info"] = object_or_null(m.file_group_info, [](Json& f, const FileGroupInfo& v) {
            f["type"] = enumeration(kFileGroupType, v.type);
            f["index"] = v.index;
            f["identify"] = v.identify;
            f["total"] = v.total;
        });
        o["window_crop_info"] = object_or_null(m.window_crop_info, [](Json& w, const WindowCropInfo& v) {
            w["src_width"] = v.src_width;
            w["src_height"] = v.src_height;
            w["dst_width"] = v.dst_width;
            w["dst_height"] = v.dst_height;
        });
        o["gyro_timestamp"] = support::json::real(m.gyro_timestamp);
        o["is_has_gyro_timestamp"] = m.is_has_gyro_timestamp;
        o["timelapse_interval"] = m.timelapse_interval;
        o["gyro_calib"] = hex(m.gyro_calib);
        o["evo_status_mode"] = enumeration(kEvoStatusMode, m.evo_status_mode);
        o["evo_status_id"] = m.evo_status_id;
        // Stays text: the second pass handles the other offset fields but not this one.
        o["original_offset_3d"] = m.original_offset_3d;
        o["gps_sources"] = enumerations(kGpsSource, m.gps_sources);
        o["first_gps_timestamp"] = m.first_gps_timestamp;
        o["orientation_calib"] = hex(m.orientation_calib);
        o["is_collected"] = m.is_collected;
        o["recycle_time"] = m.recycle_time;
        o["total_frames"] = m.total_frames;
        o["is_selfie"] = m.is_selfie;
        o["is_flowstate_online"] = m.is_flowstate_online;
        o["is_dewarp"] = m.is_dewarp;
        o["resolution_size"] = vector2(m.resolution_size);
        o["battery_type"] = enumeration(kBatteryType, m.battery_type);
        o["cam_posture"] = enumeration(kCamPosture, m.cam_posture);
        o["fov_type"] = enumeration(kFovType, m.fov_type);
        o["distance"] = support::json::real(m.distance);
        o["fov"] = support::json::real(m.fov);
        o["gyro_filter_type"] = enumeration(kGyroFilterType, m.gyro_filter_type);
        o["gyro_type"] = enumeration(kGyroType, m.gyro_type);
        o["media_data_rotate_angel"] = enumeration(kRotateAngle, m.media_data_rotate_angel);
        o["offset_v2"] = m.offset_v2;
        o["offset_v3"] = m.offset_v3;
        o["original_offset_v2"] = m.original_offset_v2;
        o["original_offset_v3"] = m.original_offset_v3;
        o["focus_sensor"] = enumeration(kFocusSensor, m.focus_sensor);
        o["expect_output_type"] = enumeration(kExpectOutputType, m.expect_output_type);
        o["timelapse_interval_in_millisecond"] = m.timelapse_interval_in_millisecond;
        Json rot = Json::array();
        // Widening a float to double is exact, so the float's own rounding becomes visible: a
        // stored 0.1f is 0.10000000149011612 as a double.
        for (const float f : m.photo_rot) rot.push_back(support::json::real(static_cast<double>(f)));
        o["photo_rot"] = std::move(rot);
        o["audio_mode"] = enumeration(kAudioMode, m.audio_mode);
        o["is_raw_gyro"] = m.is_raw_gyro;
        // No name table exists here for this field or pts_type, so both are always numbers.
        o["raw_capture_type"] = m.raw_capture_type;
        o["pts_type"] = m.pts_type;
        o["gyro_cfg_info"] = object_or_null(m.gyro_cfg_info, [](Json& g, const GyroConfigInfo& v) {
            g["acc_range"] = v.acc_range;
            g["gyro_range"] = v.gyro_range;
        });

        // Decoded forms replace their key's value in place, keeping its position.
        replace(o, "gyro_calib", decode_gyro_calib, m.gyro_calib);
        // Must come after the hex form was assigned above, or that assignment would overwrite the
        // decoded object.
        replace(o, "gyro", decode_gyro, m.gyro);
        // The value's type changes with the content: "2_1.5" becomes [2.0, 1.5], while a text with
        // one unreadable piece stays a string. Readers of the six offset keys must expect either.
        replace(o, "offset", decode_offset, m.offset);
        replace(o, "offset_v2", decode_offset, m.offset_v2);
        replace(o, "offset_v3", decode_offset, m.offset_v3);
        replace(o, "original_offset", decode_offset, m.original_offset);
        replace(o, "original_offset_v2", decode_offset, m.original_offset_v2);
        replace(o, "original_offset_v3", decode_offset, m.original_offset_v3);
        return o;
    } catch (const std::bad_alloc&) {
        // Running out of memory and errors of the JSON library are reported as the same error
        // value, so callers cannot tell them apart. Exceptions of other types are not caught and
        // pass through to the caller.
        return unexpected(ExtraJsonError::Serialize);
    } catch (const support::json::Value::exception&) {
        return unexpected(ExtraJsonError::Serialize);
    }
}

}  // namespace motion_meta::insta360
