#pragma once
// Recordings of seven phone sensor-recording apps: recognised from the probe (header
// texts, an MP4 metadata entry) or from the sensor files beside the input, and read by
// the recognised app's reader.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/phone_apps/phone_apps_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::phone_apps {

// The apps' names as detection reports them; the reading compares them byte for byte.
namespace app {
inline constexpr std::string_view kSensorLogger = "Sensor Logger";
inline constexpr std::string_view kKmRecorder = "KM Recorder";
inline constexpr std::string_view kGyro = "Gyro";
inline constexpr std::string_view kSensorLoggerAndroid = "Sensor Logger Android";
inline constexpr std::string_view kSensorRecord = "Sensor Record";
inline constexpr std::string_view kOpenCameraSensors = "OpenCamera Sensors";
inline constexpr std::string_view kFilmIt = "Film it";
}  // namespace app

// The first of seven tests that succeeds names the app: five header or entry texts
// anywhere in the probe, KM Recorder's column names near its start, and (unless the
// options forbid other files) OpenCamera Sensors files found for the path. The path is
// kept when it is UTF-8, else empty. None when nothing matches.
std::optional<PhoneAppsReader> detect(std::span<const std::uint8_t> buffer, std::string_view path,
                                      const InputOptions& options);

// The detected app's reader with what it takes: the stream at its start, the size, the
// progress and cancel flag (Film it only) and the path (the two apps that read files
// beside it; OpenCamera Sensors leaves the stream unread). Its result is returned as it
// is; an unknown app name fails with InvalidInput and no message.
support::Expected<std::vector<SampleInfo>, IoError> parse(const PhoneAppsReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::phone_apps
