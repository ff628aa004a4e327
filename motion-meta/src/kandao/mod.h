#pragma once
// Kandao QooCam IMU data files (".bin"): ASCII markers, each followed by a little-endian
// block of sensor data. The file is scanned in 17-byte windows through an 8 KiB read
// buffer; every device marker closes the section before it, and each section becomes
// one sample with the gyroscope and accelerometer readings in deg/s and g and the raw
// magnetometer readings. Runs on the caller's thread, keeps nothing between calls and
// logs nothing.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/kandao/kandao_record.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::kandao {

// A reader (with no model) when the probe holds "KANDAO_IMU_DATA" and "GYROACC"
// anywhere, in either order.
std::optional<KandaoReader> detect(std::span<const std::uint8_t> probe);

// The sections in file order. `size` is what the caller knows of the stream: windows
// start only while 17 bytes remain before it. Errors: the stream's own, including
// "failed to fill whole buffer" for a block, record or header cut short; nothing read
// survives an error. The cancel flag, read before each window, ends the scan with the
// sections closed so far and the current one.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options);

// The device number of a "NARWAL_DEVICE_ID=" marker: the two bytes as characters,
// white space trimmed, then decimal digits with an optional "+"; none otherwise.
std::optional<std::uint32_t> device_number(std::span<const std::uint8_t, 2> chars);

}  // namespace motion_meta::kandao
