/*
 * Finds the next log start in the caller's bytes, reads the text header there and gives back
 * either a reader set at the frame data or the reason the log is unusable. Each call that finds a
 * start moves the cursor in `input`, so repeated calls walk through a file of several logs. The
 * checks run in order and the first to fail supplies the reason.
 */
#include "rotorlog/src/lib.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace rotorlog {

namespace {

// Every mandatory key the header lacks, in their order, as `"gyro_scale", "looptime"`.
std::string missing_keys(const RawHeader& raw) {
    // build_header stops at the first absent key, so this table repeats the keys it checks; a new
    // mandatory key needs a row here and a case in build_failure.
    const std::pair<bool, std::string_view> keys[] = {
        {raw.product.has_value(), "Product"},         {raw.data_version.has_value(), "Data version"},
        {raw.i_interval.has_value(), "I interval"},   {raw.p_interval.has_value(), "P interval"},
        {raw.gyro_scale_bits.has_value(), "gyro_scale"}, {raw.looptime.has_value(), "looptime"},
    };
    std::string out;
    for (const auto& [present, key] : keys) {
        if (present) continue;
        if (!out.empty()) out += ", ";
        out += '"';
        out += key;
        out += '"';
    }
    return out;
}

bool has_field(const BlackboxHeader& h, std::string_view name) {
    return std::any_of(h.i_fields.begin(), h.i_fields.end(), [name](const FieldDef& f) { return f.name == name; });
}

// Why a log whose header lines were read cannot be decoded.
std::string build_failure(const RawHeader& raw, HeaderError e) {
    switch (e) {
    case HeaderError::MissingProduct:
    case HeaderError::MissingDataVersion:
    case HeaderError::MissingIInterval:
    case HeaderError::MissingPInterval:
    case HeaderError::MissingGyroScale:
    case HeaderError::MissingLooptime: {
        const std::string keys = missing_keys(raw);
        // No key contains a comma, so one appears only between two keys and selects the plural.
        return (keys.find(',') == std::string::npos ? "header key " : "header keys ") + keys + " missing";
    }
    default: return std::string(message(e));
    }
}

}  // namespace

LogStart read_log_header(LogInput& input) {
    static constexpr std::string_view kMarker = "H Product:Blackbox";
    const std::span<const std::uint8_t> data = input.data;
    if (data.size() < kMarker.size()) return NoMoreLogs{};
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t start = text.find(kMarker);
    if (start == std::string_view::npos) return NoMoreLogs{};

    const std::span<const std::uint8_t> log = data.subspan(start);
    const auto lines = detail::read_header_lines(log.first(std::min(log.size(), kMaxHeaderBytes)));
    std::optional<LogReader> reader;
    std::string reason;
    if (!lines) {
        // Both causes come back as nothing; only the uncut size tells them apart.
        reason = log.size() > kMaxHeaderBytes ? "header longer than 64 KiB" : "the data ends inside the header";
    } else if (auto header = build_header(lines->raw); !header) {
        reason = build_failure(lines->raw, header.error());
    } else {
        for (const std::string_view field : {"loopIteration", "time"}) {
            if (reason.empty() && !has_field(*header, field)) reason = "no I field \"" + std::string(field) + "\"";
        }
        if (reason.empty()) {
            reader = LogReader::make(std::move(*header), log.subspan(lines->end), input.resync);
            if (!reader) reason = "the frame definitions and predictors do not match";
        }
    }
    if (!reader) {
        // Stepping past the marker's first byte keeps the next call from finding this log again.
        input.data = data.subspan(start + 1);
        return Unusable{std::move(reason)};
    }
    // The reader's bytes run to the end of the input, later logs included; the next search starts
    // within this log's frames.
    input.data = log.subspan(lines->end);
    return Log{std::move(*reader)};
}

}  // namespace rotorlog
