#pragma once
// The protobuf messages that DJI cameras write into every sample of their metadata
// track, and their decoding. Plain records: a nested message is absent until its field
// occurs, a missing scalar is zero. Field numbers and merge rules live in the decoder's
// tables (protobuf.cpp).

#include "support/expected.h"
#include "support/protobuf_wire.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motion_meta::dji {

using DecodeError = support::protobuf::DecodeError;

struct ClipMetaHeader {
    std::string proto_file_name;
    std::string library_proto_version;
    std::string product_proto_version;
    std::string product_sn;
    std::string product_firmware_version;
    std::int32_t meta_encryption_type = 0;
    std::int32_t meta_compression_type = 0;
    std::uint64_t clip_timestamp = 0;
    std::string product_name;
};

struct ClipStreamsMeta {
    std::uint32_t video_stream_num = 0;
    std::uint32_t audio_stream_num = 0;
};
struct LensDistortionCoefficients {
    std::vector<float> coeffients;  // sic: the field's name in the schema
};
struct SensorFrameReadOutTime {
    std::uint64_t readout_time = 0;  // nanoseconds
};
struct SensorReadDirection {
    std::int32_t direction = 0;
};
struct DigitalFocalLength {
    float focal_length = 0.0f;
};
struct EisStatus {
    std::int32_t status = 0;
};
struct ImuSamplingRate {
    std::uint32_t imu_sampling_rate = 0;
};
struct SensorFrameRate {
    float sensor_frame_rate = 0.0f;
};

struct ClipMeta {
    std::optional<ClipMetaHeader> clip_meta_header;
    std::optional<ClipStreamsMeta> clip_streams_meta;
    std::optional<LensDistortionCoefficients> distortion_coefficients;
    std::optional<SensorFrameReadOutTime> sensor_readout_time;
    std::optional<SensorReadDirection> sensor_read_direction;
    std::optional<DigitalFocalLength> digital_focal_length;
    std::optional<EisStatus> eis_status;
    std::optional<ImuSamplingRate> imu_sampling_rate;
    std::optional<SensorFrameRate> sensor_fps;
};

struct StreamMetaHeader {
    std::int32_t stream_id = 0;
    std::int32_t stream_type = 0;
    std::string stream_name;
};
struct VideoStreamMeta {
    std::int32_t resolution_width = 0;
    std::int32_t resolution_height = 0;
    float framerate = 0.0f;
    std::int32_t bit_depth = 0;
    std::int32_t bit_format = 0;
    std::int32_t video_stream_type = 0;
    std::int32_t video_codec_type = 0;
};
struct StreamMeta {
    std::optional<StreamMetaHeader> stream_meta_header;
    std::optional<VideoStreamMeta> video_stream_meta;
};

struct FrameMetaHeader {
    std::int64_t frame_seq_num = 0;
    std::uint64_t frame_timestamp = 0;  // microseconds
    std::int32_t stream_id = 0;
    bool check_code_enable = false;
    std::int32_t check_code_type = 0;
    std::int64_t check_code = 0;
};

struct MetaHeaderOfDevice {
    std::int32_t device_id = 0;
    std::int32_t device_type = 0;
    std::int32_t device_sub_type = 0;
    std::string device_name;
    float device_frequency = 0.0f;
    std::int64_t device_timestamp = 0;
};

struct ExposureIndex {
    float exposure_index = 0.0f;
};
struct Iso {
    float iso = 0.0f;
};
struct ExposureTime {
    std::vector<std::int32_t> exposure_time;
};
struct DigitalZoomRatio {
    float digital_zoom_ratio = 0.0f;
};
struct WhiteBalanceCct {
    std::int32_t white_balance_cct = 0;
};
struct Orientation {
    std::int32_t orientation = 0;
};

struct FrameMetaOfCamera {
    std::optional<MetaHeaderOfDevice> camera_dev_header;
    std::optional<ExposureIndex> exposure_index;
    std::optional<Iso> iso;
    std::optional<ExposureTime> exposure_time;
    std::optional<DigitalZoomRatio> digital_zoom_ratio;
    std::optional<WhiteBalanceCct> white_balance_cct;
    std::optional<Orientation> orientation;
};

struct Quaternion {
    float quaternion_w = 0.0f;
    float quaternion_x = 0.0f;
    float quaternion_y = 0.0f;
    float quaternion_z = 0.0f;
};

struct DeviceAttitude {
    std::int32_t timestamp = 0;
    std::int32_t vsync = 0;
    std::vector<Quaternion> attitude;
    float offset = 0.0f;  // in entries of `attitude`
};

struct FrameMetaOfImu {
    std::optional<MetaHeaderOfDevice> imu_dev_header;
    std::optional<DeviceAttitude> imu_attitude_after_fusion;
};

struct FrameMeta {
    std::optional<FrameMetaHeader> frame_meta_header;
    std::optional<FrameMetaOfCamera> camera_frame_meta;
    std::optional<FrameMetaOfImu> imu_frame_meta;
};

struct ProductMeta {
    std::optional<ClipMeta> clip_meta;
    std::optional<StreamMeta> stream_meta;
    std::optional<FrameMeta> frame_meta;
};

// One sample's message. A nested message that occurs twice is merged: scalars of the
// second replace the first's, lists grow, nested messages merge. The first failure
// ends the decode; no partial record is returned. Keeps no state between calls.
support::Expected<ProductMeta, DecodeError> decode_protobuf(std::span<const std::uint8_t> bytes);

}  // namespace motion_meta::dji
