#pragma once
// The binary Blackbox log as the flight controller writes it: one file may hold several
// logs, each becoming one sample of its main-frame series and header tags. The decoding
// is rotorlog's; this drives it over the whole file in memory.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::blackbox {

// Log starts examined per file, usable or not. With the decoder's cap on a header's
// length this bounds the work a file of crafted log starts can cause.
inline constexpr std::size_t kMaxLogStarts = 4096;

// Whether the bytes hold a log start.
bool has_log_start(std::string_view bytes) noexcept;

// One sample per usable log, in file order, numbered from 0. The stream's read error
// is returned unchanged; a header table that makes no JSON value fails the whole file.
support::Expected<std::vector<SampleInfo>, IoError> parse_binary(filesystem::ReadSeek& stream,
                                                                 const InputOptions& options);

// The same over bytes in memory.
support::Expected<std::vector<SampleInfo>, IoError> parse_binary(std::span<const std::uint8_t> data,
                                                                 const InputOptions& options);

}  // namespace motion_meta::blackbox
