#pragma once
// Blackmagic RAW clips: the QuickTime metadata box with the clip's settings, the small
// "bmdf" record at the start of every frame, and the timed-metadata tracks of gyroscope
// and accelerometer readings. Frames are never decoded: of each only its first 8 KiB is
// read. Runs on the caller's thread and keeps nothing between calls; debug lines go to
// motion_meta::blackmagic.

#include "motion-meta/src/blackmagic/braw_record.h"
#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motion_meta::blackmagic {

inline constexpr std::string_view kTarget = "motion_meta::blackmagic";

// One child of a size-and-type box payload: the header's size covers the 8 header bytes.
struct ChildBox {
    std::size_t start = 0;  // offset of the header in the walked range
    std::size_t size = 0;   // header included
    std::span<const std::uint8_t> type;     // 4 bytes
    std::span<const std::uint8_t> payload;  // size - 8 bytes
};

// Walks the children of a range in order. A child is yielded only when its header and
// payload lie inside the range; a size of 1 to 7 is stepped over, one past the range
// ends the walk, and so does a size of 0 (it would not move). A last stretch of 8 bytes
// or fewer is never walked.
class BoxWalk {
public:
    explicit BoxWalk(std::span<const std::uint8_t> range) : range_(range) {}
    std::optional<ChildBox> next();

private:
    std::span<const std::uint8_t> range_;
    std::uint64_t offset_ = 0;
};

inline BoxWalk iter_boxes(std::span<const std::uint8_t> range) { return BoxWalk(range); }

// The clip metadata of a QuickTime "meta" box (hdlr, keys, ilst) found in the first and
// last 4 MiB of the stream, as a JSON object of key name to value in key order of first
// appearance. Sets reader.frame_readout_time (ms) when the captured sensor height and
// the line time give it; never clears it, and leaves it on an error. Errors: the
// window read's own; InvalidData without a message when no metadata box qualifies;
// UnexpectedEof "failed to fill whole buffer" for a value shorter than its type. The
// same function serves files and any other stream.
support::Expected<support::json::Value, IoError> read_metadata(BrawReader& reader, filesystem::ReadSeek& stream,
                                                               std::uint64_t size);

// One frame's "bmdf" record as a JSON object. Errors: InvalidData for no record or a
// text member that is not UTF-8; UnexpectedEof "failed to fill whole buffer" for a
// numeric member shorter than its type. A record size under 8 gives the empty object;
// one past the bytes is cut to them.
support::Expected<support::json::Value, IoError> read_frame_metadata(std::span<const std::uint8_t> bytes);

// A fresh reader when the probe holds both "Blackmagic Design" and "braw_codec_bitrate".
std::optional<BrawReader> detect(std::span<const std::uint8_t> probe);

// The clip-level sample (motion, units, orientation, frame rate, capture area, pixel
// pitch, clip metadata), then one sample per video frame whose record was read. The
// first-sample option sets `cancel` (the caller's flag, or one of this call's own when
// null). Fails only in the motion pass (box structure, seek, read, sample time); the
// reader keeps its model and readout time either way.
support::Expected<std::vector<SampleInfo>, IoError> parse(BrawReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::blackmagic
