#pragma once
// The WitMotion binary stream: 11-byte packets (0x55, a tag, eight little-endian data
// bytes, a checksum of the ten before it) of time, acceleration, angular velocity,
// angle, magnetic field and quaternion, read front to back through an 8 KiB buffer.
// Times run from the first time packet; before one, each acceleration packet steps the
// clock by 5 ms. Bad packets are logged (Warn, Error) under motion_meta::witmotion::binary,
// capped per call, and skipped; reading never fails.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/util/buffered_reader.h"
#include "support/expected.h"
#include "support/log.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::witmotion::binary {

inline constexpr std::string_view kTarget = "motion_meta::witmotion::binary";

// One sample: timestamp_ms the first time packet's Unix time in seconds (0.0 without
// one), duration_ms the running time after the last packet, also in seconds. A known
// `size` of the stream (0: unknown) sizes the lists up front; it changes nothing else.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, const InputOptions& options,
                                                          std::uint64_t size = 0);

// The eight data bytes and the checksum after a known header (0x55 high, the tag low).
// Errors: the read's own, or InvalidData for a checksum that does not match (logged
// "Invalid checksum! <sum> != <read> | <header> <data hex>" through `log`); the nine
// bytes stay consumed either way.
support::Expected<std::array<std::uint8_t, 8>, IoError> read_packet_payload(util::BufferedReader& reader,
                                                                            std::uint16_t header,
                                                                            support::LogLimiter& log);

// A time packet's date and time as whole milliseconds since 1970 UTC: year 2000 + byte
// 0, month, day, hour, minute, second, then milliseconds (16-bit); 1000 to 1999 only
// with second 59, where they run into the next minute. None for an impossible date or
// time of day.
std::optional<std::int64_t> time_packet_ms(std::span<const std::uint8_t, 8> data) noexcept;

}  // namespace motion_meta::witmotion::binary
