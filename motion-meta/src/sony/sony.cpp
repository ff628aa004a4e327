/*
 * Recognises Sony files by text in the probe and turns their RTMD packets into samples with tag
 * maps. parse looks at the first four bytes to choose between the MXF reader and the MP4 metadata
 * track, whose samples each carry one packet behind a small header. Packets are decoded
 * recursively, item by item, into tags grouped by topic. Once all samples are collected,
 * finalize_samples adjusts values that depend on several tags and writes the readout time back to
 * the record from detection.
 */
#include "motion-meta/src/sony/sony.h"

#include "motion-meta/src/cooke/bin.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/sony/mxf.h"
#include "motion-meta/src/sony/rtmd_tags.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/mp4.h"
#include "support/endian.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace motion_meta::sony {

using support::unexpected;

namespace {

constexpr std::string_view kManufacturerMarker = "manufacturer=\"Sony\"";
constexpr std::string_view kModelMarker = "modelName=\"";
constexpr std::string_view kLensMarker = "Lens modelName=\"";
// Counted from the first byte of the manufacturer marker, so the marker itself uses part of it.
constexpr std::size_t kDetectionWindow = 1024;

// The value of such an item is itself a run of items in the same tag and length format.
constexpr std::uint16_t kNestedPacket = 0x8300;
constexpr std::uint16_t kCropScaler = 0xE408;
// finalize_samples joins the two values in this order, first half before second.
constexpr std::uint16_t kCookeFirstHalf = 0xE208;
constexpr std::uint16_t kCookeSecondHalf = 0xE209;

// An MP4 RTMD sample opens with a 28-byte header whose first two bytes give its size.
constexpr std::size_t kMp4HeaderSize = 28;

// Walks items of a 2-byte tag, a 2-byte length and the value. For 81 00 00 02 AA BB the length is
// 2, four header bytes leave 2 available, and p moves on by 6. An error at any depth fails the
// whole packet, whereas a break ends only the level it occurs on and keeps its tags.
support::Expected<GroupedTagMap, IoError> parse_rtmd_at(std::span<const std::uint8_t> packet,
                                                       const InputOptions& options, int depth) {
    // The top level has depth 0. The limit bounds the recursion, whose depth is otherwise set by
    // the input.
    if (depth > kMaxRtmdDepth) return unexpected(IoError(IoErrorKind::InvalidData, "RTMD nested too deep"));
    GroupedTagMap map;
    std::size_t p = 0;
    const std::size_t end = packet.size();
    while (p < end) {
        if (end - p < 2) return unexpected(short_read());
        const std::uint16_t tag = support::load_be<std::uint16_t>(packet, p);
        // Tested before the length is needed, so a packet may end in just these two bytes. This is
        // a normal end and keeps the tags read so far.
        if (tag == 0x0000 || tag == 0xFFFF) break;
        if (tag == 0x060E) {
            // A universal label: 16 bytes without a length.
            p += 16;
            // The 16 bytes include the two just read as the tag. If the label is cut short, p is
            // now past the end; the loop condition stops before end - p could wrap around.
            continue;
        }
        if (end - p < 4) return unexpected(short_read());
        const std::size_t length = support::load_be<std::uint16_t>(packet, p + 2);
        const std::size_t available = end - p - 4;
        if (length > available) {
            support::log_warn(kTarget, "Invalid tag: {:02x}, len: {}, Available: {}", tag, length, available);
            break;
        }
        const auto value = packet.subspan(p + 4, length);
        if (tag == kNestedPacket) {
            auto nested = parse_rtmd_at(value, options, depth + 1);
            if (!nested) return unexpected(std::move(nested).error());
            for (auto& [group, tags] : *nested) {
                TagMap& into = map[group];
                // Nested tags were already passed through insert_tag with the same options. Here
                // they are only moved over, and one with an id already present in the group
                // replaces the earlier one.
                for (auto& [id, d] : tags) into.insert_or_assign(id, std::move(d));
            }
        } else {
            TagDescription d = rtmd_tag_info(tag, value);
            d.native_id = tag;
            insert_tag(map, std::move(d), options);
        }
        // Cannot pass the end, because the length was checked against the available bytes above.
        p += 4 + length;
    }
    return map;
}

// Builds a tag from text that is already at hand, unlike the Cooke tag below, which keeps raw
// bytes and a parser.
TagDescription ready_text(GroupId group, TagId id, std::string description, std::string text) {
    return TagDescription{std::move(group), std::move(id), std::nullopt, std::move(description),
                          TagValue::ready<TagKind::String>(std::move(text), &format_string)};
}

// Does nothing when the lookup finds no float pair under this id.
void divide_in_place(TagMap& imager, const TagId& id, float divisor) {
    if (auto* v = get_t_mut<TagKind::f32x2>(imager, id)) {
        (*v)[0] /= divisor;
        (*v)[1] /= divisor;
    }
}

// A missing tag, or one of another kind, adds nothing. Since bytes are appended, the order of the
// calls sets the order of the halves.
void append_unknown_bytes(const TagMap& cooke, std::uint16_t tag, std::vector<std::uint8_t>& out) {
    const TagDescription* d = tag_map_get(cooke, TagId::unknown(tag));
    if (d == nullptr || d->value.kind() != TagKind::Unknown) return;
    const auto raw = d->value.raw_bytes();
    out.insert(out.end(), raw.begin(), raw.end());
}

support::Expected<std::vector<SampleInfo>, IoError> parse_mp4_file(filesystem::ReadSeek& stream, std::uint64_t size,
                                                                   const InputOptions& options, CancelFlag cancel,
                                                                   const ProgressCallback& progress) {
    // Stopping after the first sample works through the cancel flag, so one is made when the
    // caller gave none.
    if (!cancel && options.first_sample_only) cancel = make_cancel_flag();
    // The handler needs its own handle to the flag, since cancel is moved into the walk below.
    const CancelFlag flag = cancel;
    std::vector<SampleInfo> samples;
    const SampleHandler handler = [&](const SampleInfo& skeleton, std::span<const std::uint8_t> bytes,
                                      std::uint64_t, const std::optional<util::VideoTrackInfo>&) {
        // The size bytes 00 1C are 28, matching kMp4HeaderSize. Samples with another header, or
        // with nothing after it, are skipped without an error.
        if (bytes.size() <= kMp4HeaderSize || bytes[0] != 0x00 || bytes[1] != 0x1C) return;
        auto map = parse_rtmd(bytes.subspan(kMp4HeaderSize), options);
        // A packet that fails to decode drops only its own sample; the walk goes on.
        if (!map) return;
        SampleInfo s = skeleton;
        s.tag_map = std::move(*map);
        samples.push_back(std::move(s));
        // Set only after a sample was stored, so skipped or failed ones do not end the search.
        if (options.first_sample_only) flag->store(true, std::memory_order_relaxed);
    };
    auto file = walk_metadata_track(stream, size, progress, std::move(cancel), handler);
    if (!file) return unexpected(std::move(file.error()));
    return samples;
}

}  // namespace

std::optional<SonyRecord> detect(std::span<const std::uint8_t> probe) {
    const std::string_view text(reinterpret_cast<const char*>(probe.data()), probe.size());
    const std::size_t at = text.find(kManufacturerMarker);
    if (at == std::string_view::npos) return std::nullopt;
    // The window is cut at the end of the probe: with a 4096-byte probe, a marker at 3500 leaves
    // 596 bytes to search.
    const auto window = probe.subspan(at, std::min(kDetectionWindow, probe.size() - at));
    SonyRecord record;
    record.model = util::find_between(window, kModelMarker, '"', 0);
    record.lens_model = util::find_between(window, kLensMarker, '"', 0);
    return record;
}

support::Expected<GroupedTagMap, IoError> parse_rtmd(std::span<const std::uint8_t> packet, const InputOptions& options) {
    return parse_rtmd_at(packet, options, 0);
}

// Must not run twice on the same samples: the crop values are divided in place and the scaler tag
// stays in the map, so a second pass would divide them again.
void finalize_samples(SonyRecord& record, std::vector<SampleInfo>& samples, const InputOptions& options) {
    if (samples.empty()) return;
    for (SampleInfo& sample : samples) {
        if (!sample.tag_map) continue;
        GroupedTagMap& map = *sample.tag_map;
        if (map.contains(GroupId::Accelerometer)) {
            insert_tag(map, ready_text(GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", "g"), options);
        }
        if (TagMap* imager = grouped_tag_map_get(map, GroupId::Imager)) {
            if (const double* readout = get_t<TagKind::f64>(*imager, TagId::FrameReadoutTime)) {
                // Each sample overwrites the previous value, so the record ends up with the last
                // readout time found.
                record.frame_readout_time = *readout;
            }
            const std::int32_t* scaler = get_t<TagKind::i32>(*imager, TagId::unknown(kCropScaler));
            // A scaler of 1 changes nothing, and zero or negative ones are ignored, which also
            // rules out division by zero. With scaler 2, a size of 3840 x 2160 becomes 1920 x
            // 1080.
            if (scaler != nullptr && *scaler > 1) {
                const auto divisor = static_cast<float>(*scaler);
                divide_in_place(*imager, TagId::CaptureAreaOrigin, divisor);
                divide_in_place(*imager, TagId::CaptureAreaSize, divisor);
            }
        }
        if (TagMap* cooke = grouped_tag_map_get(map, GroupId::Cooke)) {
            std::vector<std::uint8_t> merged;
            append_unknown_bytes(*cooke, kCookeFirstHalf, merged);
            append_unknown_bytes(*cooke, kCookeSecondHalf, merged);
            // One half alone is enough. The separate halves are removed only when there are bytes
            // to put in their place.
            if (!merged.empty()) {
                cooke->erase(TagId::unknown(kCookeFirstHalf));
                cooke->erase(TagId::unknown(kCookeSecondHalf));
                // Stored as raw bytes with parse_cooke_data as the parser. The merged buffer is
                // local to this block, so the tag takes its bytes through RawBytes::copy.
                TagDescription data{GroupId::Cooke, TagId::Data2, std::nullopt, "BinaryMetadata2",
                                    TagValue::lazy<TagKind::Json>(RawBytes::copy(merged), &format_debug_value<Json>,
                                                                  &parse_cooke_data)};
                cooke->insert_or_assign(TagId::Data2, std::move(data));
            }
        }
    }
    // Only the first sample gets the lens name. If that sample has no tag map, the name is not
    // moved to a later one.
    if (record.lens_model && samples.front().tag_map) {
        insert_tag(*samples.front().tag_map, ready_text(GroupId::Lens, TagId::DisplayName, "Lens name", *record.lens_model),
                   options);
    }
}

// The parser attached to the merged Data2 tag. It takes the joined halves as one run of bytes.
support::Expected<Json, ParseError> parse_cooke_data(support::ByteCursor& cursor) {
    const auto rest = cursor.rest();
    (void)cursor.skip(rest.size());
    auto records = cooke::bin::parse(rest);
    if (!records) return unexpected(ParseError(ParseErrorKind::InvalidData, "no Cooke /i records"));
    Json out = Json::array();
    for (auto& r : *records) out.push_back(std::move(r));
    return out;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options, CancelFlag cancel,
                                                          const ProgressCallback& progress, SonyRecord& record) {
    std::array<std::uint8_t, 4> head{};
    // A file shorter than four bytes fails here, before any format is chosen.
    if (auto r = stream.read_exact(head); !r) return unexpected(std::move(r.error()));
    // The four bytes were only a look ahead; the chosen reader must start again at byte 0.
    if (auto r = stream.seek(filesystem::SeekFrom::Start, 0); !r) return unexpected(std::move(r.error()));
    constexpr std::array<std::uint8_t, 4> kLabelPrefix = {0x06, 0x0E, 0x2B, 0x34};
    auto samples = head == kLabelPrefix ? mxf::parse(stream, size, options, std::move(cancel), progress)
                                        : parse_mp4_file(stream, size, options, std::move(cancel), progress);
    if (!samples) return unexpected(std::move(samples.error()));
    // Both container paths meet here, so MXF and MP4 samples get the same adjustments.
    finalize_samples(record, *samples, options);
    return samples;
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto r = detect(args.probe);
    if (!r) return std::nullopt;
    return SourceFormat(std::in_place_type<SonyRecord>, std::move(*r));
}

// Works on the record held in the variant, not on a copy, so the readout time found while parsing
// is visible to the caller afterwards. A variant that holds another format is refused as
// InvalidInput.
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    auto* sony = std::get_if<SonyRecord>(&record);
    if (sony == nullptr) return unexpected(IoError(IoErrorKind::InvalidInput, "not a Sony record"));
    return parse(args.stream, args.size, args.options, std::move(args.cancel), args.progress, *sony);
}

}  // namespace motion_meta::sony
