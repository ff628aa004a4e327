/*
 * Turns decoded clip metadata into one JSON object. A shared helper writes each submessage under
 * its key, and a small function per message type fills in the fields. The caller gets either the
 * whole object or an error, never a half-filled one.
 */
#include "motion-meta/src/dji/dji.h"
#include "support/json.h"


#include <cmath>
#include <new>

namespace motion_meta::dji {

namespace {

using Json = support::json::Value;

// The key with the message's object, or null when the message is absent.
template <class M, class Fill>
void put(Json& out, const char* key, const std::optional<M>& message, Fill fill) {
    // Writing null keeps the key in place, so a reader can tell an absent message from one whose
    // fields are all zero or empty.
    if (!message) {
        out[key] = nullptr;
        return;
    }
    // The object is filled before it is attached, so `fill` sees only its own message and may rely
    // on the message being present.
    Json o = Json::object();
    fill(o, *message);
    out[key] = std::move(o);
}

}  // namespace

support::Expected<Json, MetaJsonError> meta_to_json(const ClipMeta& clip) {
    // The partly built object is destroyed when an allocation throws. Only that exception is
    // turned into an error value.
    try {
        Json out = Json::object();
        put(out, "clip_meta_header", clip.clip_meta_header, [](Json& o, const ClipMetaHeader& h) {
            o["proto_file_name"] = h.proto_file_name;
            o["library_proto_version"] = h.library_proto_version;
            o["product_proto_version"] = h.product_proto_version;
            o["product_sn"] = h.product_sn;
            o["product_firmware_version"] = h.product_firmware_version;
            o["meta_encryption_type"] = h.meta_encryption_type;
            o["meta_compression_type"] = h.meta_compression_type;
            o["clip_timestamp"] = h.clip_timestamp;
            o["product_name"] = h.product_name;
        });
        put(out, "clip_streams_meta", clip.clip_streams_meta, [](Json& o, const ClipStreamsMeta& m) {
            o["video_stream_num"] = m.video_stream_num;
            o["audio_stream_num"] = m.audio_stream_num;
        });
        put(out, "distortion_coefficients", clip.distortion_coefficients,
            [](Json& o, const LensDistortionCoefficients& m) {
                Json list = Json::array();
                // Floats go through `real` because JSON has no NaN or infinity; integers are
                // assigned directly. A list of 0.5 and NaN becomes [0.5, null], and a message with
                // no coefficients gives an empty list, not null.
                for (const float c : m.coeffients) list.push_back(support::json::real(c));
                o["coeffients"] = std::move(list);
            });
        put(out, "sensor_readout_time", clip.sensor_readout_time,
            [](Json& o, const SensorFrameReadOutTime& m) { o["readout_time"] = m.readout_time; });
        put(out, "sensor_read_direction", clip.sensor_read_direction,
            [](Json& o, const SensorReadDirection& m) { o["direction"] = m.direction; });
        put(out, "digital_focal_length", clip.digital_focal_length,
            [](Json& o, const DigitalFocalLength& m) { o["focal_length"] = support::json::real(m.focal_length); });
        put(out, "eis_status", clip.eis_status, [](Json& o, const EisStatus& m) { o["status"] = m.status; });
        put(out, "imu_sampling_rate", clip.imu_sampling_rate,
            [](Json& o, const ImuSamplingRate& m) { o["imu_sampling_rate"] = m.imu_sampling_rate; });
        put(out, "sensor_fps", clip.sensor_fps, [](Json& o, const SensorFrameRate& m) {
            o["sensor_frame_rate"] = support::json::real(m.sensor_frame_rate);
        });
        return out;
    } catch (const std::bad_alloc&) {
        return support::unexpected(MetaJsonError::OutOfMemory);
    }
}

}  // namespace motion_meta::dji
