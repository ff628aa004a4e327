#include "motion-meta/src/dji/protobuf.h"

#include <array>
#include <new>
#include <string_view>
#include <type_traits>

namespace motion_meta::dji {

namespace {

using support::unexpected;
using support::protobuf::Key;
using support::protobuf::WireReader;
using support::protobuf::WireType;
using Result = support::Expected<void, DecodeError>;

// One field of a message's merge table: its number, its name for the error stack, and
// the step that reads its value into the record. `budget` is the depth budget of the
// message the field belongs to.
template <class M>
struct FieldRule {
    std::uint32_t number;
    std::string_view name;
    Result (*merge)(M& message, WireType wire_type, WireReader& reader, int budget);
};

// Schema<M>: the message's name and its merge table, defined below for every message.
template <class M>
struct Schema;

template <class T>
struct MemberOf;
template <class M, class T>
struct MemberOf<T M::*> {
    using Message = M;
    using Type = T;
};
template <auto P>
using MessageOf = typename MemberOf<decltype(P)>::Message;
template <auto P>
using TypeOf = typename MemberOf<decltype(P)>::Type;

template <class E>
Result fail(E&& error) {
    return unexpected(std::forward<E>(error));
}

// The fields of one message up to `limit`; unknown ones are skipped with its budget.
template <class M>
Result merge_fields(M& message, WireReader& r, std::size_t limit, int budget) {
    while (r.position() < limit) {
        auto key = r.key();
        if (!key) return fail(std::move(key.error()));
        const FieldRule<M>* rule = nullptr;
        for (const FieldRule<M>& f : Schema<M>::kFields) {
            if (f.number == key->field) {
                rule = &f;
                break;
            }
        }
        if (rule == nullptr) {
            if (auto s = r.skip(*key, budget); !s) return s;
            continue;
        }
        if (auto m = rule->merge(message, key->wire_type, r, budget); !m) {
            m.error().push(Schema<M>::kName, rule->name);
            return m;
        }
    }
    return {};
}

// A length-delimited payload merged into `sub`, one level deeper.
template <class Sub>
Result merge_nested(Sub& sub, WireType wire_type, WireReader& r, int budget) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    if (budget <= 0) return fail(DecodeError("recursion limit reached"));
    auto limit = r.begin_delimited();
    if (!limit) return fail(std::move(limit.error()));
    if (auto m = merge_fields(sub, r, *limit, budget - 1); !m) return m;
    return r.end_delimited(*limit);
}

// Integers keep the low bits of the 64-bit varint (the conversion is modular).
template <auto P>
Result varint_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::Varint); !c) return c;
    auto v = r.varint();
    if (!v) return fail(std::move(v.error()));
    using T = TypeOf<P>;
    if constexpr (std::is_same_v<T, bool>) {
        m.*P = *v != 0;
    } else {
        m.*P = static_cast<T>(*v);
    }
    return {};
}

template <auto P>
Result float_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::ThirtyTwoBit); !c) return c;
    auto v = r.float32();
    if (!v) return fail(std::move(v.error()));
    m.*P = *v;
    return {};
}

template <auto P>
Result string_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    auto v = r.string();
    if (!v) return fail(std::move(v.error()));
    (m.*P).assign(v->data(), v->size());
    return {};
}

// A nested message: created empty on its first occurrence, merged on every one.
template <auto P>
Result message_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int budget) {
    auto& slot = m.*P;
    if (!slot) slot.emplace();
    return merge_nested(*slot, wire_type, r, budget);
}

// A repeated message: every occurrence appends one, decoded from all zero.
template <auto P>
Result repeated_message_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int budget) {
    if (auto c = WireReader::check(wire_type, WireType::LengthDelimited); !c) return c;
    typename TypeOf<P>::value_type element{};
    if (auto n = merge_nested(element, wire_type, r, budget); !n) return n;
    (m.*P).push_back(std::move(element));
    return {};
}

// Repeated numbers, packed (one payload, appended as decoded) or one per field.
template <auto P>
Result repeated_float_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    auto& list = m.*P;
    if (wire_type == WireType::LengthDelimited) {
        auto limit = r.begin_delimited();
        if (!limit) return fail(std::move(limit.error()));
        while (r.position() < *limit) {
            auto v = r.float32();
            if (!v) return fail(std::move(v.error()));
            list.push_back(*v);
        }
        return r.end_delimited(*limit);
    }
    if (auto c = WireReader::check(wire_type, WireType::ThirtyTwoBit); !c) return c;
    auto v = r.float32();
    if (!v) return fail(std::move(v.error()));
    list.push_back(*v);
    return {};
}

template <auto P>
Result repeated_varint_field(MessageOf<P>& m, WireType wire_type, WireReader& r, int) {
    auto& list = m.*P;
    using T = typename TypeOf<P>::value_type;
    if (wire_type == WireType::LengthDelimited) {
        auto limit = r.begin_delimited();
        if (!limit) return fail(std::move(limit.error()));
        while (r.position() < *limit) {
            auto v = r.varint();
            if (!v) return fail(std::move(v.error()));
            list.push_back(static_cast<T>(*v));
        }
        return r.end_delimited(*limit);
    }
    if (auto c = WireReader::check(wire_type, WireType::Varint); !c) return c;
    auto v = r.varint();
    if (!v) return fail(std::move(v.error()));
    list.push_back(static_cast<T>(*v));
    return {};
}

#define DJI_SCHEMA(M, ...)                                                  \
    template <>                                                             \
    struct Schema<M> {                                                      \
        static constexpr std::string_view kName = #M;                       \
        static constexpr std::array kFields = std::to_array<FieldRule<M>>({__VA_ARGS__}); \
    };

// Leaves first: a message's table names the merge steps of the messages inside it.
DJI_SCHEMA(ClipMetaHeader,
           {1, "proto_file_name", string_field<&ClipMetaHeader::proto_file_name>},
           {2, "library_proto_version", string_field<&ClipMetaHeader::library_proto_version>},
           {3, "product_proto_version", string_field<&ClipMetaHeader::product_proto_version>},
           {5, "product_sn", string_field<&ClipMetaHeader::product_sn>},
           {6, "product_firmware_version", string_field<&ClipMetaHeader::product_firmware_version>},
           {7, "meta_encryption_type", varint_field<&ClipMetaHeader::meta_encryption_type>},
           {8, "meta_compression_type", varint_field<&ClipMetaHeader::meta_compression_type>},
           {9, "clip_timestamp", varint_field<&ClipMetaHeader::clip_timestamp>},
           {10, "product_name", string_field<&ClipMetaHeader::product_name>})
DJI_SCHEMA(ClipStreamsMeta,
           {1, "video_stream_num", varint_field<&ClipStreamsMeta::video_stream_num>},
           {2, "audio_stream_num", varint_field<&ClipStreamsMeta::audio_stream_num>})
DJI_SCHEMA(LensDistortionCoefficients,
           {1, "coeffients", repeated_float_field<&LensDistortionCoefficients::coeffients>})
DJI_SCHEMA(SensorFrameReadOutTime, {1, "readout_time", varint_field<&SensorFrameReadOutTime::readout_time>})
DJI_SCHEMA(SensorReadDirection, {1, "direction", varint_field<&SensorReadDirection::direction>})
DJI_SCHEMA(DigitalFocalLength, {1, "focal_length", float_field<&DigitalFocalLength::focal_length>})
DJI_SCHEMA(EisStatus, {1, "status", varint_field<&EisStatus::status>})
DJI_SCHEMA(ImuSamplingRate, {1, "imu_sampling_rate", varint_field<&ImuSamplingRate::imu_sampling_rate>})
DJI_SCHEMA(SensorFrameRate, {1, "sensor_frame_rate", float_field<&SensorFrameRate::sensor_frame_rate>})
DJI_SCHEMA(ClipMeta,
           {1, "clip_meta_header", message_field<&ClipMeta::clip_meta_header>},
           {2, "clip_streams_meta", message_field<&ClipMeta::clip_streams_meta>},
           {3, "distortion_coefficients", message_field<&ClipMeta::distortion_coefficients>},
           {4, "sensor_readout_time", message_field<&ClipMeta::sensor_readout_time>},
           {5, "sensor_read_direction", message_field<&ClipMeta::sensor_read_direction>},
           {8, "digital_focal_length", message_field<&ClipMeta::digital_focal_length>},
           {9, "eis_status", message_field<&ClipMeta::eis_status>},
           {10, "imu_sampling_rate", message_field<&ClipMeta::imu_sampling_rate>},
           {11, "sensor_fps", message_field<&ClipMeta::sensor_fps>})

DJI_SCHEMA(StreamMetaHeader,
           {1, "stream_id", varint_field<&StreamMetaHeader::stream_id>},
           {2, "stream_type", varint_field<&StreamMetaHeader::stream_type>},
           {3, "stream_name", string_field<&StreamMetaHeader::stream_name>})
DJI_SCHEMA(VideoStreamMeta,
           {1, "resolution_width", varint_field<&VideoStreamMeta::resolution_width>},
           {2, "resolution_height", varint_field<&VideoStreamMeta::resolution_height>},
           {3, "framerate", float_field<&VideoStreamMeta::framerate>},
           {5, "bit_depth", varint_field<&VideoStreamMeta::bit_depth>},
           {6, "bit_format", varint_field<&VideoStreamMeta::bit_format>},
           {7, "video_stream_type", varint_field<&VideoStreamMeta::video_stream_type>},
           {8, "video_codec_type", varint_field<&VideoStreamMeta::video_codec_type>})
DJI_SCHEMA(StreamMeta,
           {1, "stream_meta_header", message_field<&StreamMeta::stream_meta_header>},
           {3, "video_stream_meta", message_field<&StreamMeta::video_stream_meta>})

DJI_SCHEMA(FrameMetaHeader,
           {1, "frame_seq_num", varint_field<&FrameMetaHeader::frame_seq_num>},
           {2, "frame_timestamp", varint_field<&FrameMetaHeader::frame_timestamp>},
           {3, "stream_id", varint_field<&FrameMetaHeader::stream_id>},
           {4, "check_code_enable", varint_field<&FrameMetaHeader::check_code_enable>},
           {5, "check_code_type", varint_field<&FrameMetaHeader::check_code_type>},
           {6, "check_code", varint_field<&FrameMetaHeader::check_code>})
DJI_SCHEMA(MetaHeaderOfDevice,
           {1, "device_id", varint_field<&MetaHeaderOfDevice::device_id>},
           {2, "device_type", varint_field<&MetaHeaderOfDevice::device_type>},
           {3, "device_sub_type", varint_field<&MetaHeaderOfDevice::device_sub_type>},
           {4, "device_name", string_field<&MetaHeaderOfDevice::device_name>},
           {5, "device_frequency", float_field<&MetaHeaderOfDevice::device_frequency>},
           {6, "device_timestamp", varint_field<&MetaHeaderOfDevice::device_timestamp>})
DJI_SCHEMA(ExposureIndex, {1, "exposure_index", float_field<&ExposureIndex::exposure_index>})
DJI_SCHEMA(Iso, {1, "iso", float_field<&Iso::iso>})
DJI_SCHEMA(ExposureTime, {1, "exposure_time", repeated_varint_field<&ExposureTime::exposure_time>})
DJI_SCHEMA(DigitalZoomRatio, {1, "digital_zoom_ratio", float_field<&DigitalZoomRatio::digital_zoom_ratio>})
DJI_SCHEMA(WhiteBalanceCct, {1, "white_balance_cct", varint_field<&WhiteBalanceCct::white_balance_cct>})
DJI_SCHEMA(Orientation, {1, "orientation", varint_field<&Orientation::orientation>})
DJI_SCHEMA(FrameMetaOfCamera,
           {1, "camera_dev_header", message_field<&FrameMetaOfCamera::camera_dev_header>},
           {2, "exposure_index", message_field<&FrameMetaOfCamera::exposure_index>},
           {3, "iso", message_field<&FrameMetaOfCamera::iso>},
           {4, "exposure_time", message_field<&FrameMetaOfCamera::exposure_time>},
           {5, "digital_zoom_ratio", message_field<&FrameMetaOfCamera::digital_zoom_ratio>},
           {6, "white_balance_cct", message_field<&FrameMetaOfCamera::white_balance_cct>},
           {7, "orientation", message_field<&FrameMetaOfCamera::orientation>})
DJI_SCHEMA(Quaternion,
           {1, "quaternion_w", float_field<&Quaternion::quaternion_w>},
           {2, "quaternion_x", float_field<&Quaternion::quaternion_x>},
           {3, "quaternion_y", float_field<&Quaternion::quaternion_y>},
           {4, "quaternion_z", float_field<&Quaternion::quaternion_z>})
DJI_SCHEMA(DeviceAttitude,
           {1, "timestamp", varint_field<&DeviceAttitude::timestamp>},
           {2, "vsync", varint_field<&DeviceAttitude::vsync>},
           {3, "attitude", repeated_message_field<&DeviceAttitude::attitude>},
           {4, "offset", float_field<&DeviceAttitude::offset>})
DJI_SCHEMA(FrameMetaOfImu,
           {1, "imu_dev_header", message_field<&FrameMetaOfImu::imu_dev_header>},
           {2, "imu_attitude_after_fusion", message_field<&FrameMetaOfImu::imu_attitude_after_fusion>})
DJI_SCHEMA(FrameMeta,
           {1, "frame_meta_header", message_field<&FrameMeta::frame_meta_header>},
           {2, "camera_frame_meta", message_field<&FrameMeta::camera_frame_meta>},
           {3, "imu_frame_meta", message_field<&FrameMeta::imu_frame_meta>})

DJI_SCHEMA(ProductMeta,
           {1, "clip_meta", message_field<&ProductMeta::clip_meta>},
           {2, "stream_meta", message_field<&ProductMeta::stream_meta>},
           {3, "frame_meta", message_field<&ProductMeta::frame_meta>})

#undef DJI_SCHEMA

}  // namespace

support::Expected<ProductMeta, DecodeError> decode_protobuf(std::span<const std::uint8_t> bytes) {
    try {
        ProductMeta meta;
        WireReader reader(bytes);
        if (auto m = merge_fields(meta, reader, bytes.size(), support::protobuf::kRecursionLimit); !m) {
            return unexpected(std::move(m.error()));
        }
        return meta;
    } catch (const std::bad_alloc&) {
        // Lists grow with the input; a sample that exhausts memory does not decode.
        return unexpected(DecodeError("out of memory"));
    }
}

}  // namespace motion_meta::dji
