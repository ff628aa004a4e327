#pragma once
// Insta360 input after the trailer walk: the camera model and IMU orientation from the
// extra metadata, the lens profile and sensor mounting correction from the camera's own
// calibration, and the sample times moved to the start of the video. Runs on the
// reading thread over the read's own map and reader.

#include "motion-meta/src/insta360/insta360_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace motion_meta::insta360 {

inline constexpr std::string_view kTarget = "motion_meta::insta360";

// Sets `reader.model`, stores the "IMU orientation" tags (past the options' filters),
// builds the lens profile when the metadata carries a full calibration, then aligns the
// sample times. Never fails: what it cannot read it leaves out.
void camera_info(Insta360Reader& reader, GroupedTagMap& map, const InputOptions& options);

// Gyroscope and accelerometer times less first_frame_timestamp / 1000 (then ÷ 1000 for
// raw-gyro files) less gyro_timestamp / 1000; exposure times the same without the last.
void align_timestamps(const Insta360Reader& reader, GroupedTagMap& map);

// The "Lens profile" tag from the frame size, the crop window and the calibration
// numbers `o` (positions 0 to 20 are needed; fewer do nothing), then the gyroscope and
// accelerometer samples turned by the mounting angles o[6], o[7], o[8] (degrees).
void build_lens_profile(const Insta360Reader& reader, GroupedTagMap& map, std::uint32_t x, std::uint32_t y,
                        std::uint32_t dw, std::uint32_t dh, std::span<const double> o, const InputOptions& options);

}  // namespace motion_meta::insta360
