/*
 * Recognises which app made a recording and passes it to that app's reader. detect stores the
 * app's name and the path in a PhoneAppsReader, and parse later compares that name with the same
 * constants to choose the reader, so a new app needs a test in detected and a branch in parse.
 * detect_format and read_format carry the record through SourceFormat between the two steps.
 */
#include "motion-meta/src/phone_apps/phone_apps.h"

#include "motion-meta/src/phone_apps/filmit.h"
#include "motion-meta/src/phone_apps/gyro.h"
#include "motion-meta/src/phone_apps/km_recorder.h"
#include "motion-meta/src/phone_apps/opencamera_sensors.h"
#include "motion-meta/src/phone_apps/sensor_logger.h"
#include "motion-meta/src/phone_apps/sensor_logger_android.h"
#include "motion-meta/src/phone_apps/sensor_record.h"
#include "motion-meta/src/util/find.h"
#include "support/utf8.h"

#include <string>
#include <utility>

namespace motion_meta::phone_apps {

namespace {

// Stops before the magnetic field columns that sensor_logger also reads, so whether a log has them
// plays no part in recognising it. The blank after each comma must be there.
constexpr std::string_view kSensorLoggerHeader =
    "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ";
constexpr std::string_view kGyroHeader = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)";
constexpr std::string_view kSensorLoggerAndroidHeader = "time,seconds_elapsed";
constexpr std::string_view kSensorRecordHeader = "Timestamp,Milliseconds,X,Y,Z";
// A timed-metadata sample entry's type directly followed by its MIME text.
constexpr std::string_view kFilmItEntry = "mettapplication/gyro";

// The order decides when several tests would match. The file search is reached only after five
// probe tests have failed, and an empty result tells detect that nothing matched.
std::string_view detected(std::span<const std::uint8_t> buffer, const std::string& path, const InputOptions& options) {
    if (util::contains(buffer, kSensorLoggerHeader)) return app::kSensorLogger;
    if (km_recorder::detect(buffer)) return app::kKmRecorder;
    if (util::contains(buffer, kGyroHeader)) return app::kGyro;
    if (util::contains(buffer, kSensorLoggerAndroidHeader)) return app::kSensorLoggerAndroid;
    if (util::contains(buffer, kSensorRecordHeader)) return app::kSensorRecord;
    if (!options.no_other_files && !opencamera_sensors::find_files(path).empty()) return app::kOpenCameraSensors;
    if (util::contains(buffer, kFilmItEntry)) return app::kFilmIt;
    return {};
}

}  // namespace

std::optional<PhoneAppsReader> detect(std::span<const std::uint8_t> buffer, std::string_view path,
                                      const InputOptions& options) {
    PhoneAppsReader reader;
    if (support::utf8::is_valid(path)) reader.file_path = std::string(path);
    // Uses the stored path, not the argument, so a path that is not UTF-8 reaches the file search
    // as empty, just as it will reach parse.
    const std::string_view name = detected(buffer, reader.file_path, options);
    if (name.empty()) return std::nullopt;
    reader.detected_app = std::string(name);
    return reader;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const PhoneAppsReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options) {
    // Covers a record that was filled in without going through detect, where the name may be
    // absent.
    if (!reader.detected_app) return support::unexpected(IoError(IoErrorKind::InvalidInput));
    const std::string_view name = *reader.detected_app;
    if (name == app::kGyro) return gyro::parse(stream, options);
    if (name == app::kFilmIt) return filmit::parse(stream, size, progress, std::move(cancel), options);
    if (name == app::kKmRecorder) return km_recorder::parse(stream, size, options);
    if (name == app::kSensorLogger) return sensor_logger::parse(stream, options);
    if (name == app::kSensorRecord) return sensor_record::parse(stream, options);
    if (name == app::kOpenCameraSensors) return opencamera_sensors::parse(reader.file_path, options);
    if (name == app::kSensorLoggerAndroid) return sensor_logger_android::parse(stream, reader.file_path, options);
    return support::unexpected(IoError(IoErrorKind::InvalidInput));
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto reader = detect(args.probe, args.path, args.options);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<PhoneAppsReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    // The record must hold a PhoneAppsReader, as detect_format makes it; std::get throws
    // std::bad_variant_access for another alternative.
    return parse(std::get<PhoneAppsReader>(record), args.stream, args.size, args.progress, std::move(args.cancel),
                 std::move(args.options));
}

}  // namespace motion_meta::phone_apps
