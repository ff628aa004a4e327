/*
 * Passes the brand, model and samples of a parsed motion input to the other identify_camera
 * overload, with a null pointer when there are no samples.
 */
#include "src/core/gyro_source/camera_identifier.h"

#include "motion-meta/src/motion_input.h"

namespace tarvelon_core {

CameraIdentifier identify_camera(const motion_meta::MotionInput& input, std::uint64_t video_width,
                                 std::uint64_t video_height, double frame_rate) {
    return identify_camera(input.camera_type(), input.camera_model(), input.samples ? &*input.samples : nullptr,
                           video_width, video_height, frame_rate);
}

}  // namespace tarvelon_core
