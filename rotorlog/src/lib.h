#pragma once
// rotorlog: the decoder of binary Blackbox flight logs (Betaflight, INAV). A file may hold
// several logs one after another; read_log_header finds each in turn and hands over a
// LogReader, whose frames next_frame decodes. Nothing here logs or throws: an unusable
// log is passed over, corrupt frames are skipped or end their log.

#include "rotorlog/src/frame/data.h"
#include "rotorlog/src/frame/mod.h"
#include "rotorlog/src/stream/header.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace rotorlog {

// The caller's cursor into the whole file. The readers made from it refer to these
// bytes without copying them.
struct LogInput {
    std::span<const std::uint8_t> data;  // not yet searched; read_log_header moves its start
    bool resync = true;                  // handed to every LogReader made from this cursor
};

// A usable log, its cursor now at the frame data.
struct Log {
    LogReader reader;
};
// A log start whose log cannot be decoded; the cursor is one byte past its first byte.
// The reason names what is missing or wrong, for the caller to tell a user.
struct Unusable {
    std::string reason;
};
// No further log start; the cursor is unchanged.
struct NoMoreLogs {};
using LogStart = std::variant<Log, Unusable, NoMoreLogs>;

// The headers of real logs are a few KiB; one that has not ended this far after its log
// start is unusable, which bounds the work per log start.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

LogStart read_log_header(LogInput& input);

}  // namespace rotorlog
