#pragma once
// The frame stream of one Blackbox log: frame types, events, the history the predictors
// need, and resynchronisation after corrupt data.

#include "rotorlog/src/stream/header.h"
#include "rotorlog/src/stream/predictor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace rotorlog {

// Events, by the byte that follows "E".
struct SyncBeep {
    std::uint32_t time = 0;
    bool operator==(const SyncBeep&) const = default;
};
struct InflightAdjustment {
    std::uint8_t function = 0;  // 0 to 127
    std::int32_t value = 0;
    bool operator==(const InflightAdjustment&) const = default;
};
struct InflightAdjustmentFloat {
    std::uint8_t function = 0;  // the low seven bits of the function byte
    float value = 0;
    bool operator==(const InflightAdjustmentFloat&) const = default;
};
struct LoggingResume {
    std::uint32_t log_iteration = 0;
    std::uint32_t current_time = 0;
    bool operator==(const LoggingResume&) const = default;
};
struct Disarm {
    std::uint32_t reason = 0;
    bool operator==(const Disarm&) const = default;
};
struct FlightMode {
    std::uint32_t flags = 0;
    std::uint32_t last_flags = 0;
    bool operator==(const FlightMode&) const = default;
};
struct ImuFailure {
    std::uint32_t error_code = 0;
    bool operator==(const ImuFailure&) const = default;
};
// "End of log": the flight controller stopped logging.
struct LogEnd {
    bool operator==(const LogEnd&) const = default;
};
using LogEvent = std::variant<SyncBeep, InflightAdjustment, InflightAdjustmentFloat, LoggingResume, Disarm,
                              FlightMode, ImuFailure, LogEnd>;

// An I or P frame after prediction, one value per I field position. A view of the
// reader's own row: valid until the next call on the same reader.
struct Main {
    std::span<const std::int64_t> values;
};
// A G frame after prediction; a view valid until the next call, as for Main.
struct Gps {
    std::span<const std::int64_t> values;
};
// An S frame exactly as decoded; no predictor applies to slow frames.
struct Slow {
    std::vector<std::int64_t> values;
};
struct Event {
    LogEvent event;
};
using DecodedFrame = std::variant<Main, Gps, Slow, Event>;

// What resynchronisation passed over: each corrupt frame attempt that it skipped, and
// the bytes skipped in all. They change no decoded value.
struct ResyncCounts {
    std::uint64_t corrupt_frames = 0;
    std::uint64_t skipped_bytes = 0;
    bool operator==(const ResyncCounts&) const = default;
};

class LogReader;
std::optional<DecodedFrame> next_frame(LogReader& reader);

// The decoding state of one log: its header, its frame data (the caller's bytes, which
// must outlive the reader), the main-frame history and GPS home, and its own copy of
// the predictors, so that Increment states never pass from one log to another. Used by
// one thread at a time; readers of different logs are independent.
class LogReader {
public:
    // Nothing when the header's lists do not agree with each other: the predictor lists
    // must match the values their frames decode to, and every field index its rows.
    static std::optional<LogReader> make(BlackboxHeader header, std::span<const std::uint8_t> data, bool resync);

    const BlackboxHeader& header() const { return header_; }
    std::span<const std::uint8_t> data() const { return data_; }
    bool resync() const { return resync_; }
    ResyncCounts resync_counts() const { return counts_; }

private:
    friend std::optional<DecodedFrame> next_frame(LogReader& reader);
    LogReader() = default;

    BlackboxHeader header_;
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool resync_ = true;
    bool ended_ = false;
    detail::FrameLayout i_layout_, p_layout_, s_layout_, g_layout_, h_layout_;
    detail::Predictors predictors_;
    // The main-frame rows. The row being decoded is `scratch_`; after an accepted frame
    // the three swap, so no row is copied on a P frame. The current row of the format
    // is always equal to `previous_` between frames.
    std::vector<std::int64_t> scratch_, previous_, before_previous_;
    std::int64_t home_[2] = {0, 0};
    // G, H and S frames decode here; GPS values are handed out from it.
    std::vector<std::int64_t> values_;
    ResyncCounts counts_;
};

}  // namespace rotorlog
