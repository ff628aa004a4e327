#pragma once
// The entry of the motion metadata readers: a bounded head-and-tail probe of the input,
// the twenty format families tried in FormatKind order (each behind an extension gate
// and a detector), the matched family's reading, and the sidecar log beside a video
// that nothing recognised. Runs on the caller's thread and keeps nothing between calls.

#include "motion-meta/src/filesystem/stream.h"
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

namespace motion_meta {

// The extension lists that gate ten of the detectors, lower case, without the dot.
namespace extension_list {
std::span<const std::string_view> txt_bin();   // WitMotion
std::span<const std::string_view> bin_log();   // ArduPilot
std::span<const std::string_view> mp4_mov();   // Vuze, QooCam EGO, CAMM
std::span<const std::string_view> bin();       // Kandao, EspLog, SenseFlow
std::span<const std::string_view> yml_yaml();  // Cooke
std::span<const std::string_view> mov_mp4();   // Freefly
}  // namespace extension_list

// Bytes probed from each end of an input of `size` bytes: 4 MiB up to 5 GiB, then 10,
// 30, 100 and 500 MiB past 5, 30, 60 and 100 GiB.
std::uint64_t probe_block_length(std::uint64_t size);

// The lower-cased extension of the path's file name (components split at '/'), read
// as UTF-8 with bad sequences replaced. Absent when there is no file name, no '.', or
// only a leading one; empty when the name ends in '.'. Absent and empty gate apart.
std::optional<std::string> input_extension(std::string_view path);

// The tests of the two families without a detector of their own.
bool has_insta360_marker(std::span<const std::uint8_t> probe);  // 33+ bytes ending in the trailer marker
bool has_esplog_magic(std::span<const std::uint8_t> probe);     // 8+ bytes starting "EspLog0"

// What a detector is given; each takes what its family needs.
struct DetectArgs {
    std::span<const std::uint8_t> probe;
    std::string_view path;
    const InputOptions& options;
    // The probe's first bytes that are the input's own head: all of them unless the probe
    // joins the head and the tail of a longer input, where a block cut at the join is
    // not a whole block.
    std::size_t head_length = std::numeric_limits<std::size_t>::max();
};

// What a reading is given: the stream at its start and the size are lent, the cancel
// flag's share and the options are the reading's.
struct ReadArgs {
    filesystem::ReadSeek& stream;
    std::uint64_t size;
    const ProgressCallback& progress;
    CancelFlag cancel;
    InputOptions options;
};

// One family of the chain. A null detector answers none; a null reading leaves the
// samples absent, as a failed one does. The reading gets the detector's record and
// may fill it; the record is stored as it leaves it.
struct FormatRow {
    FormatKind kind;
    std::span<const std::string_view> gate;  // empty: the detector always runs
    std::optional<SourceFormat> (*detect)(const DetectArgs&) = nullptr;
    support::Expected<std::vector<SampleInfo>, IoError> (*read)(SourceFormat& record, ReadArgs args) = nullptr;
};

// The twenty families, in FormatKind order.
std::span<const FormatRow> format_rows();

// The input's format with its record and samples. Errors: the probe's I/O error, "File
// is empty or there was an error trying to load it.", "Unsupported file format"; a
// reading's failure only leaves the samples absent.
support::Expected<MotionInput, IoError> detect_and_parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                         std::string_view path, const ProgressCallback& progress,
                                                         CancelFlag cancel, InputOptions options);

// A sidecar log read with the default options.
support::Expected<MotionInput, IoError> parse_sidecar(filesystem::ReadSeek& stream, std::uint64_t size,
                                                      std::string_view path, const ProgressCallback& progress,
                                                      CancelFlag cancel);

// The same two over another chain (tests): one row per format, in FormatKind order.
support::Expected<MotionInput, IoError> detect_and_parse_with(std::span<const FormatRow> rows,
                                                              filesystem::ReadSeek& stream, std::uint64_t size,
                                                              std::string_view path, const ProgressCallback& progress,
                                                              CancelFlag cancel, InputOptions options);
support::Expected<MotionInput, IoError> parse_sidecar_with(std::span<const FormatRow> rows,
                                                           filesystem::ReadSeek& stream, std::uint64_t size,
                                                           std::string_view path, const ProgressCallback& progress,
                                                           CancelFlag cancel);

}  // namespace motion_meta
