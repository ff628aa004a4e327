#pragma once
// GoPro files: detection from the probe, the reading of raw GPMF files and of the GPMF
// samples of an MP4/MOV metadata track, the HERO5 camera settings, and the post-passes
// that complete the samples with IMU orientations and camera-orientation quaternions.
// Everything runs on the caller's thread and keeps nothing between calls.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/gopro/gopro_record.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::gopro {

inline constexpr std::string_view kTarget = "motion_meta::gopro";

// The record when the probe shows GoPro data: a raw GPMF stream that walks, a
// "GPMFDEVC" user-data box of plausible size, the track name "GoPro MET", or "GPRO"
// followed within 1024 bytes by a "HERO" text ending in a zero byte. When only the
// first `head_length` bytes are the input's head (a probe of head and tail), the raw
// stream walked is the head's whole items. Never fails and logs nothing of its own.
std::optional<GoProReader> detect(std::span<const std::uint8_t> probe, const InputOptions& options,
                                  std::size_t head_length = std::numeric_limits<std::size_t>::max());

// The samples of a detected file: the probe tags first when the record has them, then
// one sample per GPMF block (raw GPMF, or the metadata-track walk), completed by the
// post-passes; for a HERO5 model the "SETT" tags go into the first sample. The stream
// must stand at its start. Fails with the I/O error of the reading or of the settings
// walk; `reader` keeps what the post-passes set either way.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          const InputOptions& options, GoProReader& reader);

// The HERO5 settings walk over the top-level, "moov" and "udta" boxes: every "SETT"
// box's stabilisation and lens bytes become the "EISA" and "VFOV" tags of `first`. An
// unreadable header ends it quietly; a position, seek or payload read that fails is
// its error.
support::Expected<void, IoError> parse_sett(filesystem::ReadSeek& stream, GroupedTagMap& first,
                                            const InputOptions& options);

// Adds, per group, a "MTRX" matrix built from ORIN/ORIO texts where the camera wrote
// no matrix, and for the gyroscope, accelerometer and magnetometer an "IMUO"
// orientation from the matrix or the model. Never fails.
void insert_imu_orientation(const GoProReader& reader, GroupedTagMap& map);

// The axis letters of a 3x3 matrix in row order ("ZyX"). None for a matrix of other
// than nine values, and, logging "Invalid MTRX [..]", for one with a row whose
// elements are all within +-0.5.
std::optional<std::string> parse_mtrx(std::span<const float> matrix);

// Turns each sample's camera- and image-orientation quaternions into one "Quaternion
// data" list of their products, timed by the frame rate when it is known (finite and
// positive), else by the streams' time stamps. Sets `reader.has_quaternions` when
// quaternions are met. Never fails.
void insert_quaternions(GoProReader& reader, std::vector<SampleInfo>& samples, std::optional<double> frame_rate,
                        const InputOptions& options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::gopro
