/*
 * Decides from a probe whether data is an ArduPilot log and later routes the read to the decoder
 * for its kind. detect labels the record with kBinaryKind or kTextKind, detect_format wraps it in
 * the SourceFormat variant, and read_format takes it out again for parse, which compares against
 * the same two strings.
 */
#include "motion-meta/src/ardupilot/mod.h"

#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/csv.h"

#include <algorithm>
#include <string_view>

namespace motion_meta::ardupilot {

namespace {

bool contains(std::span<const std::uint8_t> bytes, std::string_view marker) {
    const auto* m = reinterpret_cast<const std::uint8_t*>(marker.data());
    return std::search(bytes.begin(), bytes.end(), m, m + marker.size()) != bytes.end();
}

// A DataFlash header, then type 128 (FMT), whose first column again names 128.
constexpr std::uint8_t kBinaryStart[] = {0xA3, 0x95, 0x80, 0x80};
constexpr std::size_t kBinaryWindow = 256;

}  // namespace

std::optional<ArduPilotReader> detect(std::span<const std::uint8_t> probe) {
    // std::equal below reads four bytes of the probe without checking its length, so shorter
    // probes have to leave here.
    if (probe.size() < 4) return std::nullopt;
    if (std::equal(std::begin(kBinaryStart), std::end(kBinaryStart), probe.begin())) {
        // A shorter probe is searched over the bytes it has.
        const auto window = probe.first(std::min(probe.size(), kBinaryWindow));
        if (contains(window, "BBnNZ") && contains(window, "Type,Length,Name,Format,Columns")) {
            return ArduPilotReader{std::string(kBinaryKind)};
        }
    }
    // Also reached by a probe that has the binary start but lacks one of its two markers. The
    // three markers may come in any order.
    if (contains(probe, "FMT,") && contains(probe, "PARM,") && contains(probe, "VSTB,")) {
        return ArduPilotReader{std::string(kTextKind)};
    }
    return std::nullopt;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const ArduPilotReader& reader, filesystem::ReadSeek& stream,
                                                          std::uint64_t size, const ProgressCallback& progress,
                                                          CancelFlag cancel, const InputOptions& options) {
    if (reader.kind == kBinaryKind) return bin::read_samples(stream, size, progress, std::move(cancel), options);
    if (reader.kind == kTextKind) return csv::parse(stream, options);
    return support::unexpected(IoError(IoErrorKind::InvalidData));
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto reader = detect(args.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<ArduPilotReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    auto* reader = std::get_if<ArduPilotReader>(&record);
    // A record of another family is InvalidInput with a message, while an unknown kind inside an
    // ArduPilot record becomes InvalidData in parse.
    if (reader == nullptr) return support::unexpected(IoError(IoErrorKind::InvalidInput, "not an ArduPilot record"));
    return parse(*reader, args.stream, args.size, args.progress, std::move(args.cancel), args.options);
}

}  // namespace motion_meta::ardupilot
