/*
 * Recognises which family of motion data an input belongs to and reads its samples.
 * detect_and_parse_with probes both ends of the input, takes the extension from the path and walks
 * a table of rows, each pairing an extension gate with a detector and a reading. The first
 * detector to return a record ends the walk; that record moves into the result, and the row's
 * reading may then fill it. Small adapters give the family modules the one signature the table
 * needs. When no row matches a video, a log beside it goes through the same walk by way of
 * parse_sidecar_with.
 */
#include "motion-meta/src/detect.h"

#include "motion-meta/src/ardupilot/mod.h"
#include "motion-meta/src/blackbox/mod.h"
#include "motion-meta/src/blackmagic/mod.h"
#include "motion-meta/src/camm/mod.h"
#include "motion-meta/src/cooke/mod.h"
#include "motion-meta/src/dji/dji.h"
#include "motion-meta/src/esplog/mod.h"
#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/freefly/mod.h"
#include "motion-meta/src/gopro/gopro.h"
#include "motion-meta/src/insta360/trailer.h"
#include "motion-meta/src/kandao/mod.h"
#include "motion-meta/src/kandao/qoocam_ego.h"
#include "motion-meta/src/phone_apps/phone_apps.h"
#include "motion-meta/src/red/mod.h"
#include "motion-meta/src/runcam/mod.h"
#include "motion-meta/src/senseflow/mod.h"
#include "motion-meta/src/sony/sony.h"
#include "motion-meta/src/tarvelon/tcsv.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/src/vuze/mod.h"
#include "motion-meta/src/witmotion/mod.h"
#include "support/ascii.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace motion_meta {

namespace {

using Exts = std::span<const std::string_view>;

// These arrays have static storage because the table's gates and the extension_list functions hand
// out spans that point into them. Entries must be lower case: gate_open compares byte for byte
// with an extension that is already lower-cased.
constexpr std::string_view kTxtBin[] = {"txt", "bin"};
constexpr std::string_view kBinLog[] = {"bin", "log"};
constexpr std::string_view kMp4Mov[] = {"mp4", "mov"};
constexpr std::string_view kBin[] = {"bin"};
constexpr std::string_view kYmlYaml[] = {"yml", "yaml"};
// Holds the same two entries as kMp4Mov in the other order. The gate is a plain search, so the
// order changes nothing there; it shows only to callers of extension_list::mov_mp4.
constexpr std::string_view kMovMp4[] = {"mov", "mp4"};

// The gates of the first eight families.
constexpr std::string_view kGoPro[] = {"mp4", "mov", "360", "gpmf"};
constexpr std::string_view kSony[] = {"mp4", "mov", "mxf"};
constexpr std::string_view kDji[] = {"mp4", "mov", "csv"};
constexpr std::string_view kInsta360[] = {"mp4", "mov", "insv"};
// Video containers pass this gate as well as the log extensions, so an mp4 is offered to several
// rows and the row order decides between detectors that would both accept it.
constexpr std::string_view kTcsv[] = {"mp4", "mov", "mkv", "tcsv", "csv", "txt", "bin"};
constexpr std::string_view kBlackbox[] = {"bfl", "bbl", "csv", "txt"};
constexpr std::string_view kBraw[] = {"braw"};
constexpr std::string_view kRed[] = {"r3d", "mp4", "mov", "mxf"};

// Tried from left to right, so a tcsv beside the video is taken before a bbl or csv. Both cases
// are spelled out because each entry goes to the lookup as it stands, without lower-casing.
constexpr std::string_view kSidecarExtensions[] = {"tcsv", "bbl", "bfl", "csv", "TCSV", "BBL", "BFL", "CSV"};

// Compared as 32 text characters, not as the bytes its hex digits would spell.
constexpr std::string_view kInsta360Marker = "8db42d694ccc418790edff439fe026bf";

// The marker is the whole test, so the record starts out value-initialised and anything more has
// to come from the reading.
std::optional<SourceFormat> detect_insta360(const DetectArgs& a) {
    if (!has_insta360_marker(a.probe)) return std::nullopt;
    return SourceFormat(std::in_place_type<insta360::Insta360Reader>);
}

std::optional<SourceFormat> detect_esplog(const DetectArgs& a) {
    if (!has_esplog_magic(a.probe)) return std::nullopt;
    return SourceFormat(std::in_place_type<esplog::EspLogReader>);
}

// The record parameter is unnamed because the reading works from the stream alone; the result
// keeps the record as the detector made it. The cancel flag and the options are moved on, since
// ReadArgs is passed by value and owns them.
support::Expected<std::vector<SampleInfo>, IoError> read_esplog(SourceFormat&, ReadArgs a) {
    return esplog::parse(a.stream, a.progress, std::move(a.cancel), std::move(a.options));
}

// Passes on the path and no_other_files as well as the probe, unlike the adapters that test the
// probe alone. The optional reader is moved into the variant alternative of its own type, which
// read_runcam later fetches by that same type.
std::optional<SourceFormat> detect_runcam(const DetectArgs& a) {
    auto reader = runcam::detect(a.probe, a.path, a.options.no_other_files);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<runcam::RuncamReader>, std::move(*reader));
}

// std::get throws if the record holds another alternative, so this reading must stay in the same
// row as detect_runcam.
support::Expected<std::vector<SampleInfo>, IoError> read_runcam(SourceFormat& record, ReadArgs a) {
    return runcam::parse(std::get<runcam::RuncamReader>(record), a.stream, std::move(a.cancel), std::move(a.options));
}

std::optional<SourceFormat> detect_senseflow(const DetectArgs& a) {
    auto reader = senseflow::detect(a.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<senseflow::SenseFlowReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_senseflow(SourceFormat&, ReadArgs a) {
    return senseflow::parse(a.stream, std::move(a.options), std::move(a.cancel));
}

std::optional<SourceFormat> detect_freefly(const DetectArgs& a) {
    auto reader = freefly::detect(a.probe, a.path);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<freefly::FreeflyReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_freefly(SourceFormat&, ReadArgs a) {
    return freefly::parse(a.stream, a.size, a.progress, std::move(a.cancel), std::move(a.options));
}

std::optional<SourceFormat> detect_cooke(const DetectArgs& a) {
    auto reader = cooke::detect(a.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<cooke::CookeReader>, std::move(*reader));
}

// Neither the size nor the progress callback is handed on, so the callback gets no calls from this
// reading.
support::Expected<std::vector<SampleInfo>, IoError> read_cooke(SourceFormat&, ReadArgs a) {
    return cooke::parse(a.stream, std::move(a.cancel), std::move(a.options));
}

std::optional<SourceFormat> detect_vuze(const DetectArgs& a) {
    auto reader = vuze::detect(a.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<vuze::VuzeReader>, std::move(*reader));
}

// The Vuze and CAMM records are lent to their readings, which fill them in place.
support::Expected<std::vector<SampleInfo>, IoError> read_vuze(SourceFormat& record, ReadArgs a) {
    return vuze::parse(std::get<vuze::VuzeReader>(record), a.stream, a.progress, std::move(a.cancel),
                       std::move(a.options));
}

std::optional<SourceFormat> detect_kandao(const DetectArgs& a) {
    auto reader = kandao::detect(a.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<kandao::KandaoReader>, std::move(*reader));
}

support::Expected<std::vector<SampleInfo>, IoError> read_kandao(SourceFormat&, ReadArgs a) {
    return kandao::parse(a.stream, a.size, a.progress, std::move(a.cancel), std::move(a.options));
}

std::optional<SourceFormat> detect_qoocam_ego(const DetectArgs& a) {
    auto reader = kandao::qoocam_ego::detect(a.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<kandao::qoocam_ego::QooCamEgoReader>, std::move(*reader));
}

// Lends the stored record by reference, so it must be paired with detect_qoocam_ego, which creates
// that alternative.
support::Expected<std::vector<SampleInfo>, IoError> read_qoocam_ego(SourceFormat& record, ReadArgs a) {
    return kandao::qoocam_ego::parse(std::get<kandao::qoocam_ego::QooCamEgoReader>(record), a.stream,
                                     std::move(a.cancel), std::move(a.options));
}

std::optional<SourceFormat> detect_camm(const DetectArgs& a) {
    auto reader = camm::detect(a.probe);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<camm::CammReader>, std::move(*reader));
}

// Takes everything ReadArgs carries: the record is lent, the stream, size and callback are passed
// through, and the cancel flag and options are given away.
support::Expected<std::vector<SampleInfo>, IoError> read_camm(SourceFormat& record, ReadArgs a) {
    return camm::parse(std::get<camm::CammReader>(record), a.stream, a.size, a.progress, std::move(a.cancel),
                       std::move(a.options));
}

// Each family's issue fills in its detector and its reading.
const std::array<FormatRow, kSourceFormats> kRows = {{
    {FormatKind::GoPro, kGoPro, gopro::detect_format, gopro::read_format},
    {FormatKind::Sony, kSony, sony::detect_format, sony::read_format},
    {FormatKind::DJI, kDji, dji::detect_format, dji::read_format},
    {FormatKind::Insta360, kInsta360, detect_insta360, insta360::read_format},
    {FormatKind::Tcsv, kTcsv, tarvelon::detect_format, tarvelon::read_format},
    {FormatKind::BlackBox, kBlackbox, blackbox::detect_format, blackbox::read_format},
    {FormatKind::Blackmagic, kBraw, blackmagic::detect_format, blackmagic::read_format},
    {FormatKind::RED, kRed, red::detect_format, red::read_format},
    {FormatKind::Runcam, {}, detect_runcam, read_runcam},
    {FormatKind::WitMotion, kTxtBin, witmotion::detect_format, witmotion::read_format},
    {FormatKind::MobileApp, {}, phone_apps::detect_format, phone_apps::read_format},
    {FormatKind::ArduPilot, kBinLog, ardupilot::detect_format, ardupilot::read_format},
    {FormatKind::Vuze, kMp4Mov, detect_vuze, read_vuze},
    {FormatKind::KanDao, kBin, detect_kandao, read_kandao},
    {FormatKind::QooCamEgo, kMp4Mov, detect_qoocam_ego, read_qoocam_ego},
    {FormatKind::Camm, kMp4Mov, detect_camm, read_camm},
    {FormatKind::EspLog, kBin, detect_esplog, read_esplog},
    {FormatKind::Cooke, kYmlYaml, detect_cooke, read_cooke},
    {FormatKind::SenseFlow, kBin, detect_senseflow, read_senseflow},
    {FormatKind::Freefly, kMovMp4, detect_freefly, read_freefly},
}};

// An absent extension opens each gate, so a nameless stream is judged by content alone. An empty
// one, from a name such as "clip.", opens only the rows whose gate is empty. For "insv" that
// leaves the Insta360 row and the ungated Runcam and MobileApp rows.
bool gate_open(const std::optional<std::string>& extension, Exts gate) {
    return !extension || gate.empty() || std::find(gate.begin(), gate.end(), *extension) != gate.end();
}

IoError other(std::string_view text) { return IoError(IoErrorKind::Other, std::string(text)); }

}  // namespace

namespace extension_list {
std::span<const std::string_view> txt_bin() { return kTxtBin; }
std::span<const std::string_view> bin_log() { return kBinLog; }
std::span<const std::string_view> mp4_mov() { return kMp4Mov; }
std::span<const std::string_view> bin() { return kBin; }
std::span<const std::string_view> yml_yaml() { return kYmlYaml; }
std::span<const std::string_view> mov_mp4() { return kMovMp4; }
}  // namespace extension_list

// The bounds are tested from the largest down, because a 200 GiB input would also pass the smaller
// ones. They are strict: exactly 5 GiB still gets 4 MiB, and 40 GiB gets 30 MiB per end.
std::uint64_t probe_block_length(std::uint64_t size) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (size > 100 * kGiB) return 500 * kMiB;
    if (size > 60 * kGiB) return 100 * kMiB;
    if (size > 30 * kGiB) return 30 * kMiB;
    if (size > 5 * kGiB) return 10 * kMiB;
    return 4 * kMiB;
}

std::optional<std::string> input_extension(std::string_view path) {
    // The last component that names something: separators repeated or trailing and "."
    // components are passed over; a root, a leading "." and ".." name nothing.
    std::string_view p = path;
    // Stays a view into the caller's path; a string is made only for the returned extension.
    std::string_view name;
    // Each pass trims trailing slashes and looks at the last component. "/a/b.MP4/./" first yields
    // ".", which is cut off, then "b.MP4", which ends the loop. The path gets shorter on each
    // repeat, so the loop terminates.
    for (;;) {
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        if (p.empty()) return std::nullopt;
        const std::size_t slash = p.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
        if (last == ".") {
            // A lone "." has nothing before it to fall back on.
            if (slash == std::string_view::npos) return std::nullopt;
            p = p.substr(0, slash);
            continue;
        }
        if (last == "..") return std::nullopt;
        name = last;
        break;
    }
    // Only the part after the last dot counts: "a.tar.gz" gives "gz". A dot at position 0 marks a
    // hidden file, so ".mp4" has no extension, while "clip." gives an empty one.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return support::utf8::lossy(support::ascii::lower(name.substr(dot + 1)));
}

// The size test runs first and keeps the pointer arithmetic inside the probe. It is strict, so a
// probe that is nothing but the marker does not match. The probe ends with the input's tail, which
// is why a trailer can be found without reading the middle.
bool has_insta360_marker(std::span<const std::uint8_t> probe) {
    return probe.size() > kInsta360Marker.size() &&
           std::memcmp(probe.data() + probe.size() - kInsta360Marker.size(), kInsta360Marker.data(),
                       kInsta360Marker.size()) == 0;
}

// Seven bytes are compared but eight are required: "EspLog0" alone fails, while "EspLog01" passes,
// and the eighth byte may hold any value.
bool has_esplog_magic(std::span<const std::uint8_t> probe) {
    return probe.size() >= 8 && std::memcmp(probe.data(), "EspLog0", 7) == 0;
}

std::span<const FormatRow> format_rows() { return kRows; }

support::Expected<MotionInput, IoError> detect_and_parse_with(std::span<const FormatRow> rows,
                                                              filesystem::ReadSeek& stream, std::uint64_t size,
                                                              std::string_view path, const ProgressCallback& progress,
                                                              CancelFlag cancel, InputOptions options) {
    // The block length depends on the stated size, so the memory taken by the probe stays bounded
    // for very large inputs.
    const std::uint64_t block = probe_block_length(size);
    auto probe = util::read_beginning_and_end(stream, size, block);
    if (!probe) return support::unexpected(std::move(probe.error()));
    // Returning here means the detectors below are never run on an empty probe.
    if (probe->empty()) return support::unexpected(other("File is empty or there was an error trying to load it."));
    const std::optional<std::string> extension = input_extension(path);
    // Past two blocks the probe is the head followed by the tail.
    const bool joined = block < size && block < size - block;
    // Subtracting instead of doubling the block avoids overflow, and the first comparison keeps
    // the subtraction from wrapping. With 4 MiB blocks, a 9 MiB input is joined (5 is left, more
    // than 4) and its head is 4 MiB; at 8 MiB the probe counts as one piece. The minimum covers a
    // probe shorter than a block.
    const std::size_t head_length =
        joined ? static_cast<std::size_t>(std::min<std::uint64_t>(block, probe->size())) : probe->size();

    for (const FormatRow& row : rows) {
        // A row without a detector is passed over, just like one whose gate is closed.
        if (!gate_open(extension, row.gate) || row.detect == nullptr) continue;
        // The detector only borrows the options, so they are still whole for the next row or for
        // the reading.
        std::optional<SourceFormat> record = row.detect(DetectArgs{*probe, path, options, head_length});
        if (!record) continue;
        // Nothing reads the probe after the chain; a large one goes before the reading.
        *probe = {};
        // The record moves into the result before the reading starts, so whatever the reading
        // fills in is already in its final place. With no reading, or a failed one, samples stays
        // empty and the format is still reported.
        MotionInput input{std::move(*record), std::nullopt};
        if (row.read != nullptr) {
            // A reading's error only means no samples.
            auto samples = row.read(input.format, ReadArgs{stream, size, progress, std::move(cancel), std::move(options)});
            if (samples) input.samples = std::move(*samples);
        }
        // Returning from inside the loop makes the first match final: a failed reading does not
        // send the input on to later rows. It also means cancel and options are moved from at most
        // once.
        return input;
    }

    *probe = {};
    // An input without an extension is not treated as a video here, although it passes the gates
    // above.
    const bool video = extension && (*extension == "mp4" || *extension == "mov" || *extension == "mkv");
    if (video && !options.no_other_files) {
        // A candidate that is missing or cannot be opened moves the search on to the next
        // extension. The first one that opens settles the outcome, even if its own detection ends
        // in an error.
        for (std::string_view ext : kSidecarExtensions) {
            const std::optional<std::string> sidecar = filesystem::find_with_extension(path, ext);
            if (!sidecar) continue;
            auto opened = filesystem::open_file(*sidecar);
            if (!opened || !opened->stream) continue;
            // The opened file stays a local until this call returns, so the stream it lends
            // outlives the reading. The sidecar's own path is passed, so the gates judge its
            // extension and not the video's.
            return parse_sidecar_with(rows, *opened->stream, opened->size, *sidecar, progress, std::move(cancel));
        }
    }
    return support::unexpected(other("Unsupported file format"));
}

support::Expected<MotionInput, IoError> parse_sidecar_with(std::span<const FormatRow> rows,
                                                           filesystem::ReadSeek& stream, std::uint64_t size,
                                                           std::string_view path, const ProgressCallback& progress,
                                                           CancelFlag cancel) {
    // Calls back into the function that called it for a sidecar. A path ending in csv, bbl, bfl or
    // tcsv is no video there, so the search for a sidecar does not start again.
    return detect_and_parse_with(rows, stream, size, path, progress, std::move(cancel), InputOptions{});
}

support::Expected<MotionInput, IoError> detect_and_parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                         std::string_view path, const ProgressCallback& progress,
                                                         CancelFlag cancel, InputOptions options) {
    return detect_and_parse_with(kRows, stream, size, path, progress, std::move(cancel), std::move(options));
}

support::Expected<MotionInput, IoError> parse_sidecar(filesystem::ReadSeek& stream, std::uint64_t size,
                                                      std::string_view path, const ProgressCallback& progress,
                                                      CancelFlag cancel) {
    return parse_sidecar_with(kRows, stream, size, path, progress, std::move(cancel));
}

}  // namespace motion_meta
