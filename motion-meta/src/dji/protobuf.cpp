/*
 * Maps the wire format of the metadata messages onto plain structs and decodes one sample's bytes
 * with those tables. Each row ties a field number to a member and to the way its value is read,
 * and the outermost table reaches the others through its message fields. The number and the kind
 * of value identify a field on the wire, so changing either makes a row match different data,
 * while gaps in the numbering are harmless. Tables of inner messages must stand before the tables
 * that use them.
 */
#include "motion-meta/src/dji/protobuf.h"

#include "support/protobuf_schema.h"

namespace motion_meta::dji {

namespace {

using support::protobuf::float_field;
using support::protobuf::message_field;
using support::protobuf::repeated_float_field;
using support::protobuf::repeated_message_field;
using support::protobuf::repeated_varint_field;
using support::protobuf::string_field;
using support::protobuf::varint_field;

}  // namespace

// Leaves first: a message's table names the merge steps of the messages inside it.
SUPPORT_PROTOBUF_SCHEMA(ClipMetaHeader,
    {1, "proto_file_name", string_field<&ClipMetaHeader::proto_file_name>},
    {2, "library_proto_version", string_field<&ClipMetaHeader::library_proto_version>},
    {3, "product_proto_version", string_field<&ClipMetaHeader::product_proto_version>},
    {5, "product_sn", string_field<&ClipMetaHeader::product_sn>},
    {6, "product_firmware_version", string_field<&ClipMetaHeader::product_firmware_version>},
    {7, "meta_encryption_type", varint_field<&ClipMetaHeader::meta_encryption_type>},
    {8, "meta_compression_type", varint_field<&ClipMetaHeader::meta_compression_type>},
    {9, "clip_timestamp", varint_field<&ClipMetaHeader::clip_timestamp>},
    {10, "product_name", string_field<&ClipMetaHeader::product_name>})
SUPPORT_PROTOBUF_SCHEMA(ClipStreamsMeta,
    {1, "video_stream_num", varint_field<&ClipStreamsMeta::video_stream_num>},
    {2, "audio_stream_num", varint_field<&ClipStreamsMeta::audio_stream_num>})
SUPPORT_PROTOBUF_SCHEMA(LensDistortionCoefficients,
    {1, "coeffients", repeated_float_field<&LensDistortionCoefficients::coeffients>})
SUPPORT_PROTOBUF_SCHEMA(SensorFrameReadOutTime,
    {1, "readout_time", varint_field<&SensorFrameReadOutTime::readout_time>})
SUPPORT_PROTOBUF_SCHEMA(SensorReadDirection, {1, "direction", varint_field<&SensorReadDirection::direction>})
SUPPORT_PROTOBUF_SCHEMA(DigitalFocalLength, {1, "focal_length", float_field<&DigitalFocalLength::focal_length>})
SUPPORT_PROTOBUF_SCHEMA(EisStatus, {1, "status", varint_field<&EisStatus::status>})
SUPPORT_PROTOBUF_SCHEMA(ImuSamplingRate, {1, "imu_sampling_rate", varint_field<&ImuSamplingRate::imu_sampling_rate>})
SUPPORT_PROTOBUF_SCHEMA(SensorFrameRate, {1, "sensor_frame_rate", float_field<&SensorFrameRate::sensor_frame_rate>})
SUPPORT_PROTOBUF_SCHEMA(ClipMeta,
    {1, "clip_meta_header", message_field<&ClipMeta::clip_meta_header>},
    {2, "clip_streams_meta", message_field<&ClipMeta::clip_streams_meta>},
    {3, "distortion_coefficients", message_field<&ClipMeta::distortion_coefficients>},
    {4, "sensor_readout_time", message_field<&ClipMeta::sensor_readout_time>},
    {5, "sensor_read_direction", message_field<&ClipMeta::sensor_read_direction>},
    {8, "digital_focal_length", message_field<&ClipMeta::digital_focal_length>},
    {9, "eis_status", message_field<&ClipMeta::eis_status>},
    {10, "imu_sampling_rate", message_field<&ClipMeta::imu_sampling_rate>},
    {11, "sensor_fps", message_field<&ClipMeta::sensor_fps>})

SUPPORT_PROTOBUF_SCHEMA(StreamMetaHeader,
    {1, "stream_id", varint_field<&StreamMetaHeader::stream_id>},
    {2, "stream_type", varint_field<&StreamMetaHeader::stream_type>},
    {3, "stream_name", string_field<&StreamMetaHeader::stream_name>})
SUPPORT_PROTOBUF_SCHEMA(VideoStreamMeta,
    {1, "resolution_width", varint_field<&VideoStreamMeta::resolution_width>},
    {2, "resolution_height", varint_field<&VideoStreamMeta::resolution_height>},
    {3, "framerate", float_field<&VideoStreamMeta::framerate>},
    {5, "bit_depth", varint_field<&VideoStreamMeta::bit_depth>},
    {6, "bit_format", varint_field<&VideoStreamMeta::bit_format>},
    {7, "video_stream_type", varint_field<&VideoStreamMeta::video_stream_type>},
    {8, "video_codec_type", varint_field<&VideoStreamMeta::video_codec_type>})
SUPPORT_PROTOBUF_SCHEMA(StreamMeta,
    {1, "stream_meta_header", message_field<&StreamMeta::stream_meta_header>},
    {3, "video_stream_meta", message_field<&StreamMeta::video_stream_meta>})

SUPPORT_PROTOBUF_SCHEMA(FrameMetaHeader,
    {1, "frame_seq_num", varint_field<&FrameMetaHeader::frame_seq_num>},
    {2, "frame_timestamp", varint_field<&FrameMetaHeader::frame_timestamp>},
    {3, "stream_id", varint_field<&FrameMetaHeader::stream_id>},
    {4, "check_code_enable", varint_field<&FrameMetaHeader::check_code_enable>},
    {5, "check_code_type", varint_field<&FrameMetaHeader::check_code_type>},
    {6, "check_code", varint_field<&FrameMetaHeader::check_code>})
SUPPORT_PROTOBUF_SCHEMA(MetaHeaderOfDevice,
    {1, "device_id", varint_field<&MetaHeaderOfDevice::device_id>},
    {2, "device_type", varint_field<&MetaHeaderOfDevice::device_type>},
    {3, "device_sub_type", varint_field<&MetaHeaderOfDevice::device_sub_type>},
    {4, "device_name", string_field<&MetaHeaderOfDevice::device_name>},
    {5, "device_frequency", float_field<&MetaHeaderOfDevice::device_frequency>},
    {6, "device_timestamp", varint_field<&MetaHeaderOfDevice::device_timestamp>})
SUPPORT_PROTOBUF_SCHEMA(ExposureIndex, {1, "exposure_index", float_field<&ExposureIndex::exposure_index>})
SUPPORT_PROTOBUF_SCHEMA(Iso, {1, "iso", float_field<&Iso::iso>})
SUPPORT_PROTOBUF_SCHEMA(ExposureTime, {1, "exposure_time", repeated_varint_field<&ExposureTime::exposure_time>})
SUPPORT_PROTOBUF_SCHEMA(DigitalZoomRatio, {1, "digital_zoom_ratio", float_field<&DigitalZoomRatio::digital_zoom_ratio>})
SUPPORT_PROTOBUF_SCHEMA(WhiteBalanceCct, {1, "white_balance_cct", varint_field<&WhiteBalanceCct::white_balance_cct>})
SUPPORT_PROTOBUF_SCHEMA(Orientation, {1, "orientation", varint_field<&Orientation::orientation>})
SUPPORT_PROTOBUF_SCHEMA(FrameMetaOfCamera,
    {1, "camera_dev_header", message_field<&FrameMetaOfCamera::camera_dev_header>},
    {2, "exposure_index", message_field<&FrameMetaOfCamera::exposure_index>},
    {3, "iso", message_field<&FrameMetaOfCamera::iso>},
    {4, "exposure_time", message_field<&FrameMetaOfCamera::exposure_time>},
    {5, "digital_zoom_ratio", message_field<&FrameMetaOfCamera::digital_zoom_ratio>},
    {6, "white_balance_cct", message_field<&FrameMetaOfCamera::white_balance_cct>},
    {7, "orientation", message_field<&FrameMetaOfCamera::orientation>})
SUPPORT_PROTOBUF_SCHEMA(Quaternion,
    {1, "quaternion_w", float_field<&Quaternion::quaternion_w>},
    {2, "quaternion_x", float_field<&Quaternion::quaternion_x>},
    {3, "quaternion_y", float_field<&Quaternion::quaternion_y>},
    {4, "quaternion_z", float_field<&Quaternion::quaternion_z>})
SUPPORT_PROTOBUF_SCHEMA(DeviceAttitude,
    {1, "timestamp", varint_field<&DeviceAttitude::timestamp>},
    {2, "vsync", varint_field<&DeviceAttitude::vsync>},
    {3, "attitude", repeated_message_field<&DeviceAttitude::attitude>},
    {4, "offset", float_field<&DeviceAttitude::offset>})
SUPPORT_PROTOBUF_SCHEMA(FrameMetaOfImu,
    {1, "imu_dev_header", message_field<&FrameMetaOfImu::imu_dev_header>},
    {2, "imu_attitude_after_fusion", message_field<&FrameMetaOfImu::imu_attitude_after_fusion>})
SUPPORT_PROTOBUF_SCHEMA(FrameMeta,
    {1, "frame_meta_header", message_field<&FrameMeta::frame_meta_header>},
    {2, "camera_frame_meta", message_field<&FrameMeta::camera_frame_meta>},
    {3, "imu_frame_meta", message_field<&FrameMeta::imu_frame_meta>})

SUPPORT_PROTOBUF_SCHEMA(ProductMeta,
    {1, "clip_meta", message_field<&ProductMeta::clip_meta>},
    {2, "stream_meta", message_field<&ProductMeta::stream_meta>},
    {3, "frame_meta", message_field<&ProductMeta::frame_meta>})

support::Expected<ProductMeta, DecodeError> decode_protobuf(std::span<const std::uint8_t> bytes) {
    // Starting from an empty message matters because decoding only adds what the bytes contain: a
    // submessage that is not sent stays absent, which the readers test before using it. A sent but
    // empty one is present. The bytes 26, 2, 10, 0 hold field 3 (3 * 8 + 2 = 26), a frame_meta of
    // two bytes, in which 10, 0 is field 1, a frame_meta_header of length zero. The frame then has
    // a header, and its timestamp is proto3's default of 0.
    ProductMeta meta;
    // On failure the partly filled message is dropped and only the error leaves, so a caller never
    // sees half of a sample. The clip reader logs that error and skips the sample. The error is
    // moved out of `m`, which lives only in this statement.
    if (auto m = support::protobuf::merge_message(meta, bytes); !m) return support::unexpected(std::move(m.error()));
    // Success says that the bytes could be decoded, not that particular parts were sent or that
    // values are in range. Callers still have to test each optional part, and check rates before
    // dividing by them.
    return meta;
}

}  // namespace motion_meta::dji
