/*
 * Recognises GoPro data in a probe and reads it, either as a bare stream of DEVC blocks or from
 * the metadata track of an MP4 file. detect leaves a record with the model, the readout time, the
 * probe's decoded tags and the raw-stream mark; parse relies on that record to choose between
 * read_raw and read_mp4_track. Both append to one sample list, which then gets the quaternion pass
 * and, for HERO5 models, two settings looked up in the file's boxes. Blocks that do not decode are
 * skipped, while failed stream reads are generally returned as errors.
 */
#include "motion-meta/src/gopro/gopro.h"

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/find.h"
#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"
#include "support/cast.h"
#include "support/endian.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace motion_meta::gopro {

namespace {

using support::load_be;
using support::unexpected;

constexpr std::size_t kNotFound = std::string_view::npos;

std::string_view chars(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The first occurrence of `needle` at or after `from`.
std::size_t find(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from = 0) {
    return util::find(hay, needle, from);
}

bool starts_with(std::span<const std::uint8_t> b, std::string_view prefix) {
    // substr shortens itself to what is there, so input shorter than the prefix compares unequal
    // instead of being read past its end.
    return chars(b).substr(0, prefix.size()) == prefix;
}

// ---- Detection -------------------------------------------------------------------

struct ModelAndReadout {
    std::optional<std::string> model;
    std::optional<double> readout;
};

ModelAndReadout model_and_readout(const GroupedTagMap& map) {
    const TagId minf = TagId::unknown(fourcc("MINF"));
    const TagId srot = TagId::unknown(fourcc("SROT"));
    ModelAndReadout out;
    // The two values may sit in different groups. The loop ends once both are known; until then a
    // value from a later group replaces an earlier one.
    for (const auto& [group, tags] : map) {
        if (const std::string* m = get_t<TagKind::String>(tags, minf)) out.model = *m;
        if (const float* r = get_t<TagKind::f32>(tags, srot)) out.readout = static_cast<double>(*r);
        if (out.model && out.readout) break;
    }
    return out;
}

GoProReader record_of(std::optional<GroupedTagMap> tags, bool raw) {
    GoProReader r;
    if (tags) {
        // The values are read out before the map itself is moved into probe_tags.
        ModelAndReadout found = model_and_readout(*tags);
        r.model = std::move(found.model);
        r.frame_readout_time = found.readout;
    }
    r.probe_tags = std::move(tags);
    r.is_raw_gpmf = raw;
    return r;
}

// Tries the evidence in order: the probe as a raw stream, an embedded GPMFDEVC box, the text
// "GoPro MET", then a model name near "GPRO". A later find can replace or complete the record of
// an earlier one, so the order of the steps decides both the model and whether parse treats the
// input as raw.
std::optional<GoProReader> detect_impl(std::span<const std::uint8_t> probe, const InputOptions& options,
                                       std::size_t head_length) {
    std::optional<GoProReader> r;

    // Nine bytes are an 8-byte item header and at least one byte of content.
    if (probe.size() >= 9 && starts_with(probe, "DEVC")) {
        // A head cut from a longer stream ends inside a block, and the tail after it
        // starts inside another: the head's whole items are the stream.
        const std::span<const std::uint8_t> stream =
            head_length < probe.size() ? probe.first(klv::whole_items_length(probe.first(head_length))) : probe;
        // When not even one whole item fits in the head, there is nothing to decode and the other
        // checks decide.
        if (!stream.empty()) {
            auto map = parse_klv(stream, GroupId::Default, true, options);
            if (map) r = record_of(std::move(*map), true);
        }
    }

    bool box_found = false;
    // The four bytes before the match are the box size, hence p >= 4.
    if (const std::size_t p = find(probe, "GPMFDEVC"); p != kNotFound && p >= 4) {
        const std::uint64_t s = load_be<std::uint32_t>(probe.data() + p - 4);
        // The upper bound keeps the block inside the probe and the lower one keeps s - 16 from
        // wrapping. With p = 100 and s = 216 the box covers bytes 96 to 312, and the block is the
        // 200 bytes from 116 to 316.
        if (s <= probe.size() - p && s >= 16) {
            box_found = true;
            // The walked block runs from the match, not the box start: 16 bytes in, and
            // 4 bytes past the box's declared end.
            const auto block = probe.subspan(p + 16, static_cast<std::size_t>(s - 16));
            auto map = parse_klv(block, GroupId::Default, true, InputOptions{});
            // A box whose content does not decode still identifies the input and gives an empty
            // record. Either way the new record takes the place of one from the raw attempt, and
            // its raw mark is false.
            r = map ? record_of(std::move(*map), false) : GoProReader{};
            if (r->model) return r;
        }
    }

    // Without a box, the "GoPro MET" text alone is enough for a record, which starts empty.
    // Otherwise a raw record that already has a model is final, and one without a model goes on to
    // the search below.
    if (!box_found) {
        if (find(probe, "GoPro MET") != kNotFound) {
            r = GoProReader{};
        } else if (r && r->model) {
            return r;
        }
    }

    const std::size_t q = find(probe, "GPRO");
    if (q == kNotFound) return r;
    // The model is looked for in at most 1024 bytes from "GPRO", fewer when the probe ends
    // earlier.
    const auto window = probe.subspan(q, std::min<std::size_t>(1024, probe.size() - q));
    if (auto model = util::find_between(window, "HERO", 0, -4)) {
        // A model found here completes the record at hand, keeping its tags and raw mark, or
        // creates one when nothing else matched. Without a model, "GPRO" alone does not make a
        // record.
        if (!r) r = GoProReader{};
        r->model = std::move(*model);
    }
    return r;
}

// ---- Raw GPMF --------------------------------------------------------------------

// The largest block reserved up front, as the file-access read does; the buffer grows
// past it as bytes arrive.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;

// The stream from its position to its end, in one buffer whose capacity is the real
// length of what is left (bounded), not a size the caller claims.
support::Expected<std::vector<std::uint8_t>, IoError> read_rest(filesystem::ReadSeek& stream) {
    auto pos = stream.stream_position();
    if (!pos) return unexpected(std::move(pos.error()));
    // Seeking to the end is how the length is learned, so the starting position is noted before
    // and restored after.
    auto end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!end) return unexpected(std::move(end.error()));
    // seek takes a signed offset, so a position above its maximum could not be restored.
    if (*pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected(IoError(IoErrorKind::InvalidInput, "stream position out of range"));
    }
    if (auto back = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*pos)); !back) {
        return unexpected(std::move(back.error()));
    }
    std::vector<std::uint8_t> b;
    // A position at or past the end reserves nothing; the loop then begins with the spill buffer
    // and finds the end there.
    b.reserve(static_cast<std::size_t>(std::min(*end > *pos ? *end - *pos : 0, kMaxReserve)));
    std::array<std::uint8_t, 64 * 1024> spill;
    for (;;) {
        const std::size_t room = b.capacity() - b.size();
        const std::size_t old = b.size();
        support::Expected<std::size_t, IoError> n = std::size_t{0};
        if (room > 0) {
            // Straight into the reserved room; resizing within the capacity does not move.
            b.resize(old + std::min<std::size_t>(room, 1 << 20));
            n = stream.read(std::span(b).subspan(old));
            // Cuts the buffer back to the bytes that arrived. This also happens after an error, so
            // a retry after Interrupted starts at the old size with no zero bytes left in between.
            b.resize(old + (n ? *n : 0));
        } else {
            // With the reserve full, the next read goes to a side buffer, so finding the end does
            // not enlarge the vector. For 3 MiB left and full reads, three calls of 1 MiB fill it
            // and a fourth returns 0 here.
            n = stream.read(spill);
            if (n) b.insert(b.end(), spill.begin(), spill.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return unexpected(std::move(n.error()));
        }
        if (*n == 0) break;
    }
    return b;
}

support::Expected<void, IoError> read_raw(filesystem::ReadSeek& stream, const InputOptions& options,
                                          const GoProReader& reader, std::vector<SampleInfo>& samples) {
    auto read = read_rest(stream);
    if (!read) return unexpected(std::move(read.error()));
    const std::span<const std::uint8_t> data(*read);

    // Splits the stream by searching for the "DEVC" text, not by the length in each block's
    // header. With matches at 0 and 500, the first block's payload is bytes 8 to 500, and the last
    // block runs to the end of the data.
    for (std::size_t m = find(data, "DEVC"); m != kNotFound; m = find(data, "DEVC", m + 4)) {
        if (data.size() - m < 9) continue;
        const std::size_t next = find(data, "DEVC", m + 8);
        const std::size_t end = next == kNotFound ? data.size() : next;
        auto map = parse_klv(data.subspan(m + 8, end - (m + 8)), GroupId::Default, false, options);
        // A block that does not decode is dropped and the scan goes on with the next match.
        if (!map) continue;
        insert_imu_orientation(reader, *map);
        SampleInfo s;
        s.tag_map = std::move(*map);
        samples.push_back(std::move(s));
        if (options.first_sample_only) break;
    }
    return {};
}

// ---- MP4 -------------------------------------------------------------------------

// The frame rate for the quaternion pass: that of the file's first track, whatever it is.
support::Expected<std::optional<double>, IoError> read_mp4_track(filesystem::ReadSeek& stream, std::uint64_t size,
                                                                 const ProgressCallback& progress, CancelFlag cancel,
                                                                 const InputOptions& options,
                                                                 const GoProReader& reader,
                                                                 std::vector<SampleInfo>& samples) {
    // The first-sample rule stops the walk through the flag; without a caller's flag a
    // flag of our own does it.
    if (!cancel && options.first_sample_only) cancel = make_cancel_flag();
    // cancel is moved into the walk, so the handler keeps this handle. It may be null, but the
    // handler uses it only with first_sample_only set, and in that case the line above has made
    // sure that it exists.
    const CancelFlag flag = cancel;
    const SampleHandler handler = [&](const SampleInfo& skeleton, std::span<const std::uint8_t> bytes,
                                      std::uint64_t, const std::optional<util::VideoTrackInfo>&) {
        // The 8 bytes of the block header are stripped before decoding, so something must follow
        // them. Other samples add nothing to the list.
        if (bytes.size() >= 9 && starts_with(bytes, "DEVC")) {
            auto map = parse_klv(bytes.subspan(8), GroupId::Default, false, options);
            if (map) {
                insert_imu_orientation(reader, *map);
                SampleInfo s = skeleton;
                s.tag_map = std::move(*map);
                samples.push_back(std::move(s));
            }
        }
        // Raised after the first sample handed over, whether or not it decoded.
        if (options.first_sample_only) flag->store(true, std::memory_order_relaxed);
    };
    auto file = walk_metadata_track(stream, size, progress, std::move(cancel), handler);
    if (!file) return unexpected(std::move(file.error()));
    // A file without tracks is not an error: the rate is just unknown.
    if (file->tracks.empty()) return std::optional<double>{};
    return track_frame_rate(file->tracks.front());
}

// ---- HERO5 settings --------------------------------------------------------------

std::optional<std::string_view> stabilisation_text(std::uint8_t b) {
    // A byte outside the table gives nullopt, which makes decode_sett log the payload instead of
    // storing a guessed setting.
    switch (b) {
    case 0x00:
    case 0x02: return "N";
    case 0x10: return "Y";
    default: return std::nullopt;
    }
}

std::optional<std::string_view> lens_text(std::uint8_t b) {
    switch (b) {
    case 0x00:
    case 0x40: return "W";
    case 0x41: return "M";
    case 0x42: return "N";
    case 0x44: return "L";
    case 0x63: return "S";
    default: return std::nullopt;
    }
}

// Numbered like a GPMF key without a named tag, but with no native code.
void insert_setting(GroupedTagMap& map, std::string_view key, std::string_view text, const InputOptions& options) {
    insert_tag(map,
               TagDescription{GroupId::Default, TagId::unknown(fourcc(key)), std::nullopt, std::string(key),
                              TagValue::ready<TagKind::String>(std::string(text), &format_string)},
               options);
}

void unknown_setting(std::string_view what, std::span<const std::uint8_t> payload) {
    // The dump of a large payload is only built when the record will be written.
    if (!support::logger(kTarget).should_log(spdlog::level::debug)) return;
    support::log_debug(kTarget, "Unknown {} byte {}", what, util::to_hex(payload));
}

void decode_sett(std::span<const std::uint8_t> payload, GroupedTagMap& first, const InputOptions& options) {
    // Nine bytes cover both indexes used below, 5 and 7. The two settings are independent: an
    // unknown value for one does not keep the other from being stored.
    if (payload.size() < 9) return;
    if (auto t = stabilisation_text(payload[5])) {
        insert_setting(first, "EISA", *t, options);
    } else {
        unknown_setting("stab", payload);
    }
    if (auto t = lens_text(payload[7])) {
        insert_setting(first, "VFOV", *t, options);
    } else {
        unknown_setting("lens", payload);
    }
}

}  // namespace

std::optional<GoProReader> detect(std::span<const std::uint8_t> probe, const InputOptions& options,
                                  std::size_t head_length) {
    // The walks allocate one value per item; without memory the probe is not GoPro.
    try {
        return detect_impl(probe, options, head_length);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

support::Expected<void, IoError> parse_sett(filesystem::ReadSeek& stream, GroupedTagMap& first,
                                            const InputOptions& options) {
    // When the stream cannot return to its start, the settings are left out without an error;
    // failures later in the walk are returned.
    if (!stream.seek(filesystem::SeekFrom::Start, 0)) return {};
    // The stream's length is looked up at the first SETT box and kept for later ones, so files
    // without such a box skip that seek.
    std::optional<std::uint64_t> stream_end;
    std::vector<std::uint8_t> payload;
    return util::walk_boxes(stream, [&](const util::BoxHead& box) -> support::Expected<util::BoxStep, IoError> {
        if (box.type == util::fourcc("udta") || box.type == util::fourcc("moov")) return util::BoxStep::Descend;
        // A size below the header length still moves on, to the box start plus that size;
        // an end that overflows ends the walk like the end of the file, before any read.
        const auto box_end = support::checked_add(box.start, box.size);
        // Positions above the signed maximum cannot be passed to seek, so they end the walk like
        // an overflow.
        if (!box_end || *box_end > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return util::BoxStep::Stop;
        }
        const std::uint64_t body = box.start + box.header;
        // Skips a box with no body or with a size below its header length. A box at 1000 with size
        // 40 and an 8-byte header has its body from 1008 to 1040, 32 bytes; with size 8 the end
        // equals body and nothing is read.
        if (box.type == util::fourcc("SETT") && *box_end > body) {
            if (!stream_end) {
                auto e = stream.seek(filesystem::SeekFrom::End, 0);
                if (!e) return unexpected(std::move(e.error()));
                stream_end = *e;
            }
            auto bytes = read_sample(stream, body, *box_end, *stream_end, payload);
            if (!bytes) return unexpected(std::move(bytes.error()));
            decode_sett(*bytes, first, options);
        }
        return util::BoxStep::Next;
    });
}

// Collects the samples first, since the later passes work on the finished list: quaternions over
// all samples, then the settings into the front one.
support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          const InputOptions& options, GoProReader& reader) {
    try {
        std::vector<SampleInfo> samples;
        if (reader.probe_tags) {
            SampleInfo s;
            // Copied, not moved, because the reader keeps its probe tags and is still needed by
            // the later passes. This sample comes before those read from the stream.
            s.tag_map = *reader.probe_tags;
            samples.push_back(std::move(s));
        }
        // Stays empty for a raw stream, which has no track to take a rate from.
        std::optional<double> frame_rate;
        if (reader.is_raw_gpmf) {
            if (auto r = read_raw(stream, options, reader, samples); !r) return unexpected(std::move(r.error()));
        } else {
            auto r = read_mp4_track(stream, size, progress, std::move(cancel), options, reader, samples);
            if (!r) return unexpected(std::move(r.error()));
            frame_rate = *r;
        }
        insert_quaternions(reader, samples, frame_rate, options);
        if (reader.model && reader.model->find("HERO5") != std::string::npos) {
            // Without any sample, an empty one holds the settings.
            if (samples.empty()) samples.emplace_back().tag_map.emplace();
            if (samples.front().tag_map) {
                // parse_sett seeks to the start itself, so it does not matter where the reading
                // above left the stream.
                if (auto r = parse_sett(stream, *samples.front().tag_map, options); !r) {
                    return unexpected(std::move(r.error()));
                }
            }
        }
        return samples;
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        // Standard containers throw length_error when asked to grow past their maximum size;
        // callers see it as lack of memory too.
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto r = detect(args.probe, args.options, args.head_length);
    if (!r) return std::nullopt;
    return SourceFormat(std::in_place_type<GoProReader>, std::move(*r));
}

support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    auto* reader = std::get_if<GoProReader>(&record);
    if (reader == nullptr) return unexpected(IoError(IoErrorKind::InvalidInput, "not a GoPro record"));
    // The reader is passed by reference into the caller's record, so whatever parse changes in it
    // stays there.
    return parse(args.stream, args.size, args.progress, std::move(args.cancel), args.options, *reader);
}

}  // namespace motion_meta::gopro
