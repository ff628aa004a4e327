/*
 * Walks the key-length-value items of an MXF stream once, front to back, and turns each ANC
 * element whose RTMD decodes into one timed sample. Walk::run reads a key and a length, then skips
 * the value or loads it into a shared buffer for take_descriptor_rate or take_anc. Both may change
 * the frame rate kept in the walk, and take_anc uses it at once for timing, so items have to be
 * handled in stream order. read_local_set and read_anc_packets work on bytes already in memory and
 * hold no state.
 */
#include "motion-meta/src/sony/mxf.h"

#include "motion-meta/src/sony/sony.h"
#include "motion-meta/src/util/buffered_reader.h"
#include "motion-meta/src/util/hex.h"
#include "support/json.h"
#include "support/endian.h"
#include "support/log.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace motion_meta::sony::mxf {

using support::load_be;
using support::load_be_uint;
using support::unexpected;

namespace {

using Key = std::array<std::uint8_t, 16>;

constexpr std::array<std::uint8_t, 4> kLabelPrefix = {0x06, 0x0E, 0x2B, 0x34};
constexpr Key kAncElement = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                             0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
// The picture descriptors differ from this prefix in byte 14 only.
constexpr std::array<std::uint8_t, 14> kDescriptorPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,
                                                            0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 5> kDescriptorByte14 = {0x27, 0x28, 0x29, 0x51, 0x5F};

// Covers a packet's fixed fields up to and including the 32-bit number at offset 10, so 10 + 4
// bytes.
constexpr std::size_t kAncPacketHeader = 14;

IoError bad_seek() { return IoError(IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"); }

// Bytes 0 to 13 and byte 15 must match exactly; byte 14 alone picks among the accepted
// descriptors, so a further kind needs only an entry in kDescriptorByte14.
bool is_descriptor(const Key& key) {
    if (!std::equal(kDescriptorPrefix.begin(), kDescriptorPrefix.end(), key.begin()) || key[15] != 0x00) return false;
    return std::find(kDescriptorByte14.begin(), kDescriptorByte14.end(), key[14]) != kDescriptorByte14.end();
}

// The value and item size of the fields a local set yields; none for other tags.
struct FieldShape {
    enum class Read { U8, U16, U32, U64, Rational } read;
    // Counts the 2-byte tag and 2-byte length as well as the value, so a U64 field is 4 + 8 = 12.
    std::size_t item_size;
};

std::optional<FieldShape> shape_of(std::uint16_t tag) {
    using R = FieldShape::Read;
    switch (static_cast<MxfField>(tag)) {
    case MxfField::Duration:
    case MxfField::StartTimecode:
    case MxfField::ContainerDuration: return FieldShape{R::U64, 12};
    case MxfField::RoundedTimecodeBase: return FieldShape{R::U16, 6};
    case MxfField::DropFrame: return FieldShape{R::U8, 5};
    case MxfField::SampleRate:
    case MxfField::AspectRatio: return FieldShape{R::Rational, 12};
    case MxfField::StoredHeight:
    case MxfField::StoredWidth:
    case MxfField::SampledHeight:
    case MxfField::SampledWidth:
    case MxfField::SampledXOffset:
    case MxfField::SampledYOffset:
    case MxfField::DisplayHeight:
    case MxfField::DisplayWidth:
    case MxfField::DisplayXOffset:
    case MxfField::DisplayYOffset:
    case MxfField::ColorRange: return FieldShape{R::U32, 8};
    }
    return std::nullopt;
}

// A rate is usable only when it gives finite frame durations.
bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0.0; }

class Walk {
public:
    Walk(filesystem::ReadSeek& stream, std::uint64_t size, const InputOptions& options, CancelFlag cancel,
         const ProgressCallback& progress)
        : in_(stream, util::BufferedReader::kDefaultCapacity, size != 0 ? std::optional(size) : std::nullopt),
          size_(size), options_(options), cancel_(std::move(cancel)), progress_(progress) {
        // take_anc ends a first-sample walk by storing to this flag, so one has to exist even when
        // the caller gave none.
        if (!cancel_ && options_.first_sample_only) cancel_ = make_cancel_flag();
    }

    support::Expected<std::vector<SampleInfo>, IoError> run() {
        for (;;) {
            auto start = in_.stream_position();
            if (!start) return unexpected(std::move(start.error()));
            Key key{};
            // Running out of bytes here, even partway through a key, is the normal end: the
            // samples so far are the result.
            if (!in_.read_exact(key)) return std::move(samples_);
            if (!std::equal(kLabelPrefix.begin(), kLabelPrefix.end(), key.begin())) {
                support::log_warn(kTarget, "Unknown ID {} at 0x{:08x}", util::to_hex(key), *start);
                if (auto r = resynchronise(); !r) return unexpected(std::move(r.error()));
                continue;
            }
            auto length = read_ber_length();
            if (!length) return unexpected(std::move(length.error()));
            // Cancelling is not an error and keeps what was decoded. It is also how
            // first_sample_only stops: the flag set in take_anc is seen here after the next item's
            // key and length.
            if (cancel_ && cancel_->load(std::memory_order_relaxed)) return std::move(samples_);
            auto at = in_.stream_position();
            if (!at) return unexpected(std::move(at.error()));
            if (size_ != 0 && progress_) progress_(static_cast<double>(*at) / static_cast<double>(size_));

            const bool descriptor = is_descriptor(key);
            const bool anc = key == kAncElement;
            if (!(descriptor || anc) || *length > kMaxHandledValue) {
                // Written as a subtraction because at + length could wrap; the sum must fit a
                // signed 64-bit position.
                if (*length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - *at) {
                    return unexpected(bad_seek());
                }
                if (auto r = in_.skip(*length); !r) return unexpected(std::move(r.error()));
                continue;
            }
            // Nothing is allocated for a value the stream cannot hold.
            if (size_ != 0 && *length > size_ - std::min(size_, *at)) return unexpected(short_read());
            value_.resize(static_cast<std::size_t>(*length));
            if (auto r = in_.read_exact(value_); !r) return unexpected(std::move(r.error()));
            if (descriptor) {
                take_descriptor_rate();
            } else if (auto r = take_anc(); !r) {
                return unexpected(std::move(r.error()));
            }
        }
    }

private:
    support::Expected<std::uint64_t, IoError> read_ber_length() {
        std::array<std::uint8_t, 1> first{};
        if (auto r = in_.read_exact(first); !r) return unexpected(std::move(r.error()));
        // Short form: the byte is the length itself. Otherwise its low 7 bits count the length
        // bytes that follow, so 83 00 10 00 gives n = 3 and a length of 0x1000 = 4096.
        if (first[0] < 0x80) return std::uint64_t{first[0]};
        const std::size_t n = first[0] & 0x7F;
        if (n > 8) return unexpected(IoError(IoErrorKind::InvalidData, "BER length of more than 8 bytes"));
        std::array<std::uint8_t, 8> bytes{};
        if (auto r = in_.read_exact(std::span(bytes).first(n)); !r) return unexpected(std::move(r.error()));
        const std::uint64_t length = load_be_uint(std::span(bytes).first(n));
        if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return unexpected(IoError(IoErrorKind::InvalidData, "BER length of 2^63 or more"));
        }
        return length;
    }

    // Byte by byte from after the bad key to the next label prefix, which is left
    // unread; a one-byte read that fails leaves the key read to end the walk.
    support::Expected<void, IoError> resynchronise() {
        std::array<std::uint8_t, 1> b{};
        for (;;) {
            auto n = in_.read(b);
            if (!n || *n == 0) return {};
            if (b[0] != 0x06) continue;
            std::array<std::uint8_t, 3> next{};
            if (auto r = in_.read_exact(next); !r) return unexpected(std::move(r.error()));
            const bool prefix = next[0] == 0x0E && next[1] == 0x2B && next[2] == 0x34;
            // A failed match steps back 3 bytes, not 4, so the 06 just tried is passed but the
            // bytes after it are tried in turn: in 06 06 0E 2B 34 the second 06 is found. A match
            // steps back 4 so that run reads the whole key.
            if (auto r = in_.seek(filesystem::SeekFrom::Current, prefix ? -4 : -3); !r) {
                return unexpected(std::move(r.error()));
            }
            if (prefix) return {};
        }
    }

    // Leaves the current rate alone when the set is cut short, has no SampleRate, or holds one
    // that is null, zero or otherwise unusable.
    void take_descriptor_rate() {
        auto set = read_local_set(value_);
        if (!set) return;
        const auto it = set->find(MxfField::SampleRate);
        if (it == set->end() || !it->second.is_number()) return;
        const double rate = it->second.get<double>();
        if (usable_rate(rate)) frame_rate_ = rate;
    }

    support::Expected<void, IoError> take_anc() {
        auto payload = read_anc_packets(value_);
        if (!payload) return unexpected(std::move(payload.error()));
        auto map = parse_rtmd(*payload, options_);
        // Undecodable RTMD costs only this element: no sample is added and index_ stays, so the
        // next good one takes its number.
        if (!map) return {};
        // Done before the timing below, so a packet's own rate already applies to its sample. The
        // f32 form is looked at only when there is no f64.
        if (const TagMap* defaults = grouped_tag_map_get(*map, GroupId::Default)) {
            if (const double* f64 = get_t<TagKind::f64>(*defaults, TagId::FrameRate)) {
                if (usable_rate(*f64)) frame_rate_ = *f64;
            } else if (const float* f32 = get_t<TagKind::f32>(*defaults, TagId::FrameRate)) {
                if (usable_rate(*f32)) frame_rate_ = *f32;
            }
        }
        SampleInfo s;
        const double frame_ms = 1000.0 / frame_rate_;
        s.tag_map = std::move(*map);
        s.sample_index = index_;
        s.track_index = 0;
        // Index times the current frame length, not a running sum: at 25 fps a frame is 40 ms and
        // index 3 starts at 120 ms.
        s.timestamp_ms = static_cast<double>(index_) * frame_ms;
        s.duration_ms = frame_ms;
        samples_.push_back(std::move(s));
        ++index_;
        if (options_.first_sample_only) cancel_->store(true, std::memory_order_relaxed);
        return {};
    }

    util::BufferedReader in_;
    // 0 means unknown: progress is then not reported and a value's length is not compared with the
    // end of the stream.
    std::uint64_t size_;
    const InputOptions& options_;
    CancelFlag cancel_;
    const ProgressCallback& progress_;
    std::vector<SampleInfo> samples_;
    std::vector<std::uint8_t> value_;  // the value at hand, reused
    std::uint64_t index_ = 0;
    double frame_rate_ = 25.0;
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options, CancelFlag cancel,
                                                          const ProgressCallback& progress) {
    Walk walk(stream, size, options, std::move(cancel), progress);
    return walk.run();
}

support::Expected<LocalSet, IoError> read_local_set(std::span<const std::uint8_t> set) {
    LocalSet out;
    std::size_t p = 0;
    while (p < set.size()) {
        if (set.size() - p < 4) return unexpected(short_read());
        const auto tag = load_be<std::uint16_t>(set, p);
        const auto shape = shape_of(tag);
        if (!shape) {
            // An unknown field may claim more than is left; p then lies past the end and the loop
            // stops without an error.
            const std::size_t length = std::size_t{load_be<std::uint16_t>(set, p + 2)};
            p += 4 + length;
            continue;
        }
        const std::size_t width = shape->item_size - 4;
        if (set.size() - p - 4 < width) return unexpected(short_read());
        const auto v = set.subspan(p + 4, width);
        Json value;
        if (shape->read == FieldShape::Read::Rational) {
            // A zero denominator gives infinity or NaN here rather than a fault, and the result is
            // stored as null. The bytes 00 00 61 A8 00 00 03 E9 are 25000 / 1001, about 24.975.
            const double q =
                static_cast<double>(load_be_uint(v.first(4))) / static_cast<double>(load_be_uint(v.subspan(4)));
            value = support::json::real(q);
        } else {
            value = load_be_uint(v);
        }
        // A tag that occurs twice keeps its last value.
        out.insert_or_assign(static_cast<MxfField>(tag), std::move(value));
        p += shape->item_size;
    }
    return out;
}

support::Expected<std::vector<std::uint8_t>, IoError> read_anc_packets(std::span<const std::uint8_t> element) {
    if (element.size() < 2) return unexpected(short_read());
    const std::size_t count = std::size_t{load_be<std::uint16_t>(element, 0)};
    if (count * kAncPacketHeader > element.size()) return unexpected(short_read());
    std::vector<std::uint8_t> out;
    std::size_t start = 2;
    for (std::size_t i = 0; i < count; ++i) {
        // start can lie beyond the element after a long array, so it is compared first; the
        // subtraction would wrap otherwise.
        if (start > element.size() || element.size() - start < kAncPacketHeader) return unexpected(short_read());
        const auto h = element.subspan(start, kAncPacketHeader);
        const auto sample_count = std::size_t{load_be<std::uint16_t>(h, 4)};
        // The array's byte count is 32-bit and wraps, as the format computes it.
        const std::uint32_t array_bytes = load_be<std::uint32_t>(h, 6) * load_be<std::uint32_t>(h, 10);
        const std::size_t left = element.size() - start - kAncPacketHeader;
        // Takes no more than the sample count, the array or the element holds: with 100 samples,
        // an array of 104 bytes and 500 left, it is 100.
        const std::size_t payload_size = std::min({sample_count, std::size_t{array_bytes}, left});
        const auto payload = element.subspan(start + kAncPacketHeader, payload_size);
        if (payload.size() >= 4 && payload[0] == 0x43 && payload[1] == 0x05) {
            out.insert(out.end(), payload.begin() + 4, payload.end());
        }
        // Moves by the full array size, not by payload_size: in that example by 14 + 104 = 118.
        start += kAncPacketHeader + array_bytes;
    }
    return out;
}

}  // namespace motion_meta::sony::mxf
