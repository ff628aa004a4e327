/*
 * Walks a clip's files block by block and returns one sample for the clip followed by one per
 * frame block. detect_format obtains an R3dReader with the file list, and read_format hands it to
 * parse, which sends rmd paths to the sidecar parser and the rest to walk_blocks. What the blocks
 * yield gathers in one ClipWalk shared by all files. The reader carries state too: frame_rate and
 * model are set while records are parsed and used afterwards. Merging the sidecar and deriving
 * motion from frames therefore wait until the walk is over.
 */
#include "motion-meta/src/red/mod.h"

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "support/byte_cursor.h"
#include "support/cast.h"
#include "support/endian.h"
#include "support/json.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace motion_meta::red {

namespace {

using support::unexpected;
using Json = support::json::Value;

// Blocks start at multiples of this from the walk's start, and the payload of a motion or text
// block begins this far into it.
constexpr std::uint64_t kAlign = 4096;
// A frame block's record ends within its first 4104 bytes: M at 94, the record at 96.
constexpr std::size_t kFrameHead = 4096;
constexpr std::size_t kFrameLengthAt = 94 - 8;  // in the bytes after the header
// The record starts at 88 in the head, behind its 2-byte length, which leaves 4096 - 88 = 4008
// bytes.
constexpr std::size_t kMaxFrameRecord = 4008;

constexpr std::uint8_t kClipHeader[] = {'R', 'E', 'D', '2'};
constexpr std::uint8_t kFrameBlock[] = {'R', 'D', 'I', 1};
constexpr std::uint8_t kMotionBlock[] = {'R', 'D', 'X', 2};
constexpr std::uint8_t kTextBlock[] = {'R', 'D', 'X', 1};

// Both markers must stay 16 bytes long, because clip_header skips sizeof(kMarker) whichever of
// them it found.
constexpr std::uint8_t kMarker[] = {'r', 'd', 'x', 2, 0, 0, 0, 0, 0, 0, 0, 1, 'R', 'E', 'D', ' '};
constexpr std::uint8_t kTextMarker[] = {'r', 'd', 'x', 1, 0, 0, 0, 0, 0, 0, 0, 5, 'R', 'E', 'D', 'T'};

bool is(std::span<const std::uint8_t, 4> type, const std::uint8_t (&code)[4]) {
    return std::memcmp(type.data(), code, 4) == 0;
}

// The first occurrence of `needle` in `hay`.
std::optional<std::size_t> find(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    if (it == hay.end()) return std::nullopt;
    return static_cast<std::size_t>(it - hay.begin());
}

// Reads until the buffer is full or the stream ends; the count read, or the error.
support::Expected<std::size_t, IoError> read_some(filesystem::ReadSeek& s, std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        auto n = s.read(buf.subspan(done));
        if (!n) {
            // An interrupted read is tried again and loses nothing, since done already counts the
            // bytes stored so far.
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return unexpected(std::move(n.error()));
        }
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

support::Expected<void, IoError> seek_to(filesystem::ReadSeek& s, std::uint64_t pos) {
    // The seek takes a signed offset, so a larger position would turn negative in the cast.
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected(IoError(IoErrorKind::InvalidInput, "position out of range"));
    }
    auto r = s.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(pos));
    if (!r) return unexpected(std::move(r.error()));
    return {};
}

void motion_records(std::span<const std::uint8_t> payload, ClipWalk& walk) {
    support::ByteCursor c(payload);
    // A full record has 20 bytes: an 8-byte time in microseconds, then three acceleration and
    // three rotation values of 2 bytes each. A cut-off record keeps its acceleration if those 6
    // bytes are there.
    while (c.remaining() >= 8) {
        const std::uint64_t ts = *c.u64_be();
        // The origin lives in the walk, so times run on across blocks and files. With an origin of
        // 1000000, a stamp of 1500000 gives 0.5 seconds.
        if (!walk.t0_us) walk.t0_us = ts;
        const double t = static_cast<double>(ts - *walk.t0_us) / 1000000.0;  // wraps as unsigned
        if (c.remaining() < 6) break;
        // Widened before the sign change, so that -32768 turns positive.
        const double ax = static_cast<double>(*c.i16_be());
        const double ay = static_cast<double>(*c.i16_be());
        const double az = static_cast<double>(*c.i16_be());
        // The raw value counts hundredths and its sign is flipped: 981 becomes -9.81. Rotation
        // below counts tenths and keeps its sign, so 125 becomes 12.5.
        walk.accl.push_back({t, -ax / 100.0, -ay / 100.0, -az / 100.0});
        if (c.remaining() < 6) break;
        const double gx = static_cast<double>(*c.i16_be());
        const double gy = static_cast<double>(*c.i16_be());
        const double gz = static_cast<double>(*c.i16_be());
        walk.gyro.push_back({t, gx / 10.0, gy / 10.0, gz / 10.0});
    }
}

// The clip header's record follows one of two markers and its 16-bit length.
void clip_header(R3dReader& reader, std::span<const std::uint8_t> block, ClipWalk& walk, const InputOptions& options) {
    if (block.size() < 127) return;
    // The first marker takes precedence wherever it lies; the second is searched for only if the
    // first is absent.
    auto at = find(block, kMarker);
    if (!at) at = find(block, kTextMarker);
    if (!at) return;
    support::ByteCursor c(block.subspan(*at + sizeof(kMarker)));
    const auto m = c.u16_be();
    if (!m) return;
    const auto record = c.bytes(*m);
    if (!record) return;  // runs past its block
    (void)insert_metadata_tags(reader, *record, walk.clip, options);
}

// A null flag means the walk cannot be cancelled. Relaxed order is enough because the flag guards
// no other data.
bool cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

TagDescription tag(GroupId group, TagId id, std::string description, TagValue value) {
    return TagDescription{std::move(group), std::move(id), std::nullopt, std::move(description), std::move(value)};
}

TagValue text_value(std::string text) { return TagValue::ready<TagKind::String>(std::move(text), &format_string); }

// A component that is not a number counts as 0, so the triple is kept with its other two values.
double number_or_zero(const Json& v) { return support::json::number_of(v).value_or(0.0); }

// Motion from the frames' "camera_acceleration" and "camera_rotation", one frame period
// apart; only with a usable frame rate.
void derive_motion(const std::vector<SampleInfo>& frames, double frame_rate, ClipWalk& walk) {
    double t = 0.0;
    for (const SampleInfo& f : frames) {
        if (!f.tag_map) continue;
        const TagMap* defaults = grouped_tag_map_get(*f.tag_map, GroupId::Default);
        if (defaults == nullptr) continue;
        if (const Json* m = get_t<TagKind::Json>(*defaults, TagId::Metadata); m != nullptr && m->is_object()) {
            if (const auto a = m->find("camera_acceleration"); a != m->end() && a->is_array() && a->size() == 3) {
                // The sign is flipped as in motion_records, but nothing is scaled here.
                walk.accl.push_back({t, -number_or_zero((*a)[0]), -number_or_zero((*a)[1]), -number_or_zero((*a)[2])});
            }
            if (const auto g = m->find("camera_rotation"); g != m->end() && g->is_array() && g->size() == 3) {
                walk.gyro.push_back({t, number_or_zero((*g)[0]), number_or_zero((*g)[1]), number_or_zero((*g)[2])});
            }
        }
        // The step is one frame period, 0.04 seconds at 25 frames per second. A frame whose
        // Metadata lacks a motion triple still takes up its period. The caller has made sure that
        // the rate is finite and above zero.
        t += 1.0 / frame_rate;
    }
}

}  // namespace

// True tells parse to stop because the first sample was taken; false means this file is done or
// the walk was cancelled, with the results so far kept in walk. The walk starts at the stream's
// current position, not necessarily at 0.
support::Expected<bool, IoError> walk_blocks(R3dReader& reader, filesystem::ReadSeek& file, ClipWalk& walk,
                                             const CancelFlag& cancel, const InputOptions& options) {
    auto start = file.stream_position();
    if (!start) return unexpected(std::move(start.error()));
    auto end = file.seek(filesystem::SeekFrom::End, 0);
    if (!end) return unexpected(std::move(end.error()));
    if (auto back = file.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*start)); !back) {
        return unexpected(std::move(back.error()));
    }
    // Bounds the length a block claims. The check below subtracts only after a length beyond the
    // file is ruled out, so the unsigned difference cannot wrap.
    const std::uint64_t file_end = *end;

    // No read-ahead buffer: a read never takes frame bytes past the record, and a seek
    // of the file stream costs no system call.
    filesystem::ReadSeek& in = file;
    std::uint64_t pos = *start;
    std::vector<std::uint8_t> block;
    for (;;) {
        std::array<std::uint8_t, 4> size_bytes{};
        auto got = read_some(in, size_bytes);
        if (!got || *got < 4) return false;  // the file ends between blocks
        std::array<std::uint8_t, 4> type{};
        // From here on a missing byte is an error: a size field must be followed by its type.
        if (auto r = in.read_exact(type); !r) return unexpected(std::move(r.error()));
        const std::uint64_t size = support::load_be<std::uint32_t>(size_bytes, 0);
        if (size == 0) return false;  // no progress: the end of this file
        // Rounds up to whole units of 4096: 5000 becomes 8192, and 4096 stays as it is. The size
        // comes from 32 bits but is held in 64, so the addition cannot overflow.
        const std::uint64_t length = (size + kAlign - 1) / kAlign * kAlign;
        // Stays true only for block types handled below, so a skipped block does not count as the
        // first sample.
        bool taken = true;

        if (is(type, kFrameBlock)) {
            std::array<std::uint8_t, kFrameHead> head;
            if (auto r = in.read_exact(head); !r) return unexpected(std::move(r.error()));
            // A block of 4096 bytes ends inside the head just read: the next one starts there.
            if (auto s = seek_to(in, pos + length); !s) return unexpected(std::move(s.error()));
            GroupedTagMap map;
            const std::size_t m = std::size_t{support::load_be<std::uint16_t>(head, kFrameLengthAt)};
            // A longer record would run past the head just read. The frame is then still added
            // with an empty map, which keeps one sample per frame block.
            if (m <= kMaxFrameRecord) {
                (void)insert_metadata_tags(reader, std::span(head).subspan(kFrameLengthAt + 2, m), map, options);
            }
            SampleInfo s;
            s.tag_map = std::move(map);
            walk.frames.push_back(std::move(s));
        } else if (is(type, kMotionBlock) || is(type, kTextBlock) || is(type, kClipHeader)) {
            // Read whole, so a claimed length past the file fails before it is allocated.
            if (length > file_end || pos > file_end - length) return unexpected(short_read());
            block.resize(static_cast<std::size_t>(length));
            // The 8 header bytes were already taken from the stream. Putting them back makes
            // offsets in the buffer count from the start of the block.
            std::copy(size_bytes.begin(), size_bytes.end(), block.begin());
            std::copy(type.begin(), type.end(), block.begin() + 4);
            if (auto r = in.read_exact(std::span(block).subspan(8)); !r) return unexpected(std::move(r.error()));
            if (is(type, kClipHeader)) {
                clip_header(reader, block, walk, options);
            } else if (length > kAlign) {
                // Ends at the claimed size, not the rounded length, so padding is left out: a size
                // of 5000 leaves 904 bytes. A length above 4096 implies a size above 4096, so the
                // subtraction cannot wrap.
                const auto payload = std::span<const std::uint8_t>(block).subspan(kAlign, size - kAlign);
                if (is(type, kMotionBlock)) {
                    motion_records(payload, walk);
                } else {
                    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
                    // Text that is not UTF-8 is dropped for the whole block; the rest joins into
                    // one string in reading order.
                    if (support::utf8::is_valid(text)) walk.text.append(text);
                }
            }
        } else {
            taken = false;
            if (auto s = seek_to(in, pos + length); !s) return unexpected(std::move(s.error()));
        }
        pos += length;
        if (taken && options.first_sample_only) return true;
        if (cancelled(cancel)) return false;
    }
}

support::Expected<std::vector<SampleInfo>, IoError> parse(R3dReader& reader, const ProgressCallback&,
                                                          CancelFlag cancel, InputOptions options) {
    ClipWalk walk;
    SidecarMap sidecar;
    for (const std::string& path : reader.files) {
        if (filesystem::get_extension(path) == "rmd") {
            sidecar.merge(parse_xml_metadata(path));
            continue;
        }
        auto opened = filesystem::open_file(path);
        if (!opened) return unexpected(std::move(opened.error()));
        if (!opened->stream) return unexpected(IoError(IoErrorKind::NotFound));
        auto done = walk_blocks(reader, *opened->stream, walk, cancel, options);
        if (!done) return unexpected(std::move(done.error()));
        // The remaining paths are skipped, a sidecar among them too. One with the same letter case
        // as the parts has been read by then, since the dot in A001_C001.RMD sorts before the
        // underscore in A001_C001_001.R3D.
        if (*done) break;
    }

    if (!walk.text.empty()) {
        insert_tag(walk.clip, tag(GroupId::Default, TagId::custom("CSV"), "Custom CSV data", text_value(walk.text)),
                   options);
    }
    if (!sidecar.empty()) merge_sidecar(sidecar, walk.clip, options);
    // Motion blocks take precedence: a single sample from them, of either kind, rules out the
    // values in the frames, so the two sources never mix.
    if (walk.accl.empty() && walk.gyro.empty() && !walk.frames.empty() && reader.frame_rate &&
        std::isfinite(*reader.frame_rate) && *reader.frame_rate > 0.0) {
        derive_motion(walk.frames, *reader.frame_rate, walk);
    }

    using Vec3 = std::vector<TimeVector3<double>>;
    // Both series are moved out here, so motion has to be derived before this point. The tags are
    // offered even when a series is empty.
    insert_tag(walk.clip,
               tag(GroupId::Accelerometer, TagId::Data, "Accelerometer data",
                   TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(walk.accl), &format_debug_value<Vec3>)),
               options);
    insert_tag(walk.clip,
               tag(GroupId::Gyroscope, TagId::Data, "Gyroscope data",
                   TagValue::ready<TagKind::Vec_TimeVector3_f64>(std::move(walk.gyro), &format_debug_value<Vec3>)),
               options);
    insert_tag(walk.clip, tag(GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", text_value("m/s²")), options);
    insert_tag(walk.clip, tag(GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", text_value("deg/s")), options);
    if (reader.frame_rate) {
        insert_tag(walk.clip,
                   tag(GroupId::Default, TagId::FrameRate, "Frame rate",
                       TagValue::ready<TagKind::f64>(*reader.frame_rate, &format_debug_value<double>)),
                   options);
    }
    insert_tag(walk.clip, tag(GroupId::Accelerometer, TagId::Orientation, "IMU orientation", text_value("zyx")),
               options);
    insert_tag(walk.clip, tag(GroupId::Gyroscope, TagId::Orientation, "IMU orientation", text_value("zyx")), options);

    std::vector<SampleInfo> out;
    // The clip's sample comes first and the frames follow in reading order, so frame block i,
    // counted from 0, ends up at index i + 1.
    out.reserve(walk.frames.size() + 1);
    SampleInfo first;
    first.tag_map = std::move(walk.clip);
    out.push_back(std::move(first));
    for (SampleInfo& f : walk.frames) out.push_back(std::move(f));
    return out;
}

std::optional<SourceFormat> detect_format(const DetectArgs& args) {
    auto reader = detect(args.probe, args.path, args.options.no_other_files);
    if (!reader) return std::nullopt;
    return SourceFormat(std::in_place_type<R3dReader>, std::move(*reader));
}

// The record is not const because parsing updates frame_rate and model in the reader. A record of
// another format is refused with InvalidInput.
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    auto* reader = std::get_if<R3dReader>(&record);
    if (reader == nullptr) return unexpected(IoError(IoErrorKind::InvalidInput, "not a RED record"));
    return parse(*reader, args.progress, std::move(args.cancel), std::move(args.options));
}

}  // namespace motion_meta::red
