/*
 * Recognizes a Blackbox log in the probe and passes the stream to the matching parser.
 * detect_format wraps what detect finds in the variant that read_format later unpacks, and its
 * is_csv flag alone picks the parser.
 */
#include "motion-meta/src/blackbox/mod.h"

#include "motion-meta/src/blackbox/binary.h"
#include "motion-meta/src/blackbox/csv.h"
#include "motion-meta/src/util/mp4.h"

#include <string_view>
#include <utility>
#include <variant>

namespace motion_meta::blackbox {

namespace {

// 13 characters, a comma and 4 more make 18; the quoted form takes 22, so no shorter probe can
// hold either.
constexpr std::size_t kShortestMatch = 18;  // "loopIteration,time"
constexpr std::string_view kQuotedNames = "\"loopIteration\",\"time\"";
constexpr std::string_view kNames = "loopIteration,time";

}  // namespace

std::optional<BlackboxReader> detect(std::span<const std::uint8_t> probe) {
    if (probe.size() < kShortestMatch) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(probe.data()), probe.size());
    // The binary test comes first, so a probe that holds both marks counts as a binary log.
    if (has_log_start(text)) {
        return BlackboxReader{util::find_between(probe, "H Firmware revision:", '\n', 0), false};
    }
    // Both forms are needed, since the quotes around the comma keep one from matching the other.
    // The revision is looked for in quoted form only.
    if (text.find(kQuotedNames) != std::string_view::npos || text.find(kNames) != std::string_view::npos) {
        return BlackboxReader{util::find_between(probe, "\"Firmware revision\",\"", '"', 0), true};
    }
    return std::nullopt;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const BlackboxReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag cancel, InputOptions options) {
    if (reader.is_csv) return parse_csv(stream, cancel, options);
    return parse_binary(stream, options);
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto reader = detect(args.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<BlackboxReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    // A record of another format gives an error here rather than an exception from the variant.
    const auto* reader = std::get_if<BlackboxReader>(&record);
    if (reader == nullptr) return support::unexpected(IoError(IoErrorKind::InvalidInput, "not a Blackbox record"));
    return parse(*reader, args.stream, std::move(args.cancel), std::move(args.options));
}

}  // namespace motion_meta::blackbox
