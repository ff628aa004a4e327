#pragma once
// The extra-metadata message of an Insta360 trailer (record 1) and its JSON form. Plain
// records in field-number order: a nested message is absent until its field occurs, a
// scalar keeps its protobuf default until then, enumerations are held as numbers. The
// decoder's field tables live in extra_info.cpp, over support's wire reader.

#include "support/expected.h"
#include "support/json.h"
#include "support/protobuf_wire.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::insta360 {

using DecodeError = support::protobuf::DecodeError;

struct ExtraUserOptions {
    std::string filter;
    std::string befilter;
    std::vector<std::uint8_t> euler;
    bool rm_purple = false;
    std::uint32_t gyro_calibrate_mode = 0;
    bool euler_enable = false;
    std::int32_t logo_type = 0;
    std::string adjust_filters;
    std::string lut_filter;
    std::vector<std::int32_t> offset_convert_states;
};

struct Vector2 {
    std::int32_t x = 0;
    std::int32_t y = 0;

    // One length-delimited value at the reader's position (its length varint first),
    // merged into this vector: a field it does not carry keeps its value. `budget` is
    // the skip depth left inside it.
    support::Expected<void, DecodeError> merge(support::protobuf::WireType wire_type,
                                               support::protobuf::WireReader& reader,
                                               int budget = support::protobuf::kRecursionLimit - 1);
};

struct GyroIndex {
    std::int32_t index = 0;
    std::int64_t timestamp = 0;
};

struct FileGroupInfo {
    std::int32_t type = 0;
    std::uint32_t index = 0;
    std::string identify;
    std::uint32_t total = 0;
};

struct WindowCropInfo {
    std::uint32_t src_width = 0;
    std::uint32_t src_height = 0;
    std::uint32_t dst_width = 0;
    std::uint32_t dst_height = 0;
};

struct GyroConfigInfo {
    std::uint32_t acc_range = 0;
    std::uint32_t gyro_range = 0;
};

struct ExtraMetadata {
    std::string serial_number;
    std::string camera_type;
    std::string fw_version;
    std::string file_type;
    std::string offset;
    std::string ip;
    std::uint64_t creation_time = 0;
    std::uint64_t export_time = 0;
    std::uint64_t file_size = 0;
    std::uint32_t total_time = 0;
    std::vector<std::uint8_t> gps;
    std::vector<std::uint8_t> orientation;
    std::optional<ExtraUserOptions> user_options;
    std::vector<std::uint8_t> gyro;
    std::int32_t hdr_state = 0;
    std::string hdr_identifier;
    std::string original_offset;
    std::int32_t trigger_source = 0;
    std::optional<Vector2> dimension;
    std::int32_t frame_rate = 0;
    std::optional<Vector2> image_translate;
    std::string gamma_mode;
    std::optional<GyroIndex> thumbnail_gyro_index;
    std::int64_t first_frame_timestamp = 0;  // ms
    double rolling_shutter_time = 0.0;
    std::optional<FileGroupInfo> file_group_info;
    std::optional<WindowCropInfo> window_crop_info;
    double gyro_timestamp = 0.0;  // ms
    bool is_has_gyro_timestamp = false;
    std::uint32_t timelapse_interval = 0;
    std::vector<std::uint8_t> gyro_calib;
    std::int32_t evo_status_mode = 0;
    std::string evo_status_id;
    std::string original_offset_3d;
    std::vector<std::int32_t> gps_sources;
    std::int64_t first_gps_timestamp = 0;
    std::vector<std::uint8_t> orientation_calib;
    bool is_collected = false;
    std::uint64_t recycle_time = 0;
    std::uint32_t total_frames = 0;
    bool is_selfie = false;
    bool is_flowstate_online = false;
    bool is_dewarp = false;
    std::optional<Vector2> resolution_size;
    std::int32_t battery_type = 0;
    std::int32_t cam_posture = 0;
    std::int32_t fov_type = 0;
    double distance = 0.0;
    double fov = 0.0;
    std::int32_t gyro_filter_type = 0;
    std::int32_t gyro_type = 0;
    std::int32_t media_data_rotate_angel = 0;  // sic: the field's name in the schema
    std::string offset_v2;
    std::string offset_v3;
    std::string original_offset_v2;
    std::string original_offset_v3;
    std::int32_t focus_sensor = 0;
    std::int32_t expect_output_type = 0;
    bool timelapse_interval_in_millisecond = false;
    std::vector<float> photo_rot;
    std::int32_t audio_mode = 0;
    bool is_raw_gyro = false;
    std::int32_t raw_capture_type = 0;
    std::int32_t pts_type = 0;
    std::optional<GyroConfigInfo> gyro_cfg_info;

    // Decodes the whole payload into this message, which starts at its defaults. On
    // failure the message may be partly filled: the caller discards it.
    support::Expected<void, DecodeError> merge(std::span<const std::uint8_t> payload);
};

enum class ExtraJsonError { Serialize };

constexpr std::string_view message(ExtraJsonError e) {
    switch (e) {
    case ExtraJsonError::Serialize: return "Serialize error";
    }
    return "unknown";
}

// The message as a JSON object of 65 keys in field order: enumerations by name (the
// number when unnamed), bytes as lower-case hex, absent messages as null, and the gyro
// blocks and offset texts in their decoded form where they decode.
support::Expected<support::json::Value, ExtraJsonError> extra_metadata_to_json(const ExtraMetadata& m);

}  // namespace motion_meta::insta360
