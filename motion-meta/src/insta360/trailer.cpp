/*
 * Finds the records of a trailer at the end of a file and gathers their tags into one sample. Walk
 * reads the fixed footer first, then goes through the record index if the last record is a usable
 * one, or else steps from header to header towards the front. Both ways load a payload into one
 * shared buffer, pass it to parse_record and merge the tags it returns. Either way the extra
 * metadata has to reach the reader before an IMU record is decoded: the index order gives this by
 * itself, and the backward walk holds IMU records back for it.
 */
#include "motion-meta/src/insta360/trailer.h"

#include "motion-meta/src/insta360/insta360.h"
#include "motion-meta/src/insta360/record.h"
#include "support/byte_cursor.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace motion_meta::insta360 {

namespace {

using support::unexpected;
using Status = support::Expected<void, IoError>;

constexpr std::string_view kMarker = "8db42d694ccc418790edff439fe026bf";
// The marker fills the last 32 of these bytes, from offset 40 to 72.
constexpr std::uint64_t kFooter = 72;
constexpr std::uint64_t kHeader = 6;

// The six bytes stand after the payload they describe, with the format before the id; an index
// entry has the id first.
struct Header {
    std::uint8_t format;
    std::uint8_t id;
    std::uint32_t size;
};

Header header_of(std::span<const std::uint8_t, 6> b) {
    support::ByteCursor c(b);
    const std::uint8_t format = *c.u8();
    const std::uint8_t id = *c.u8();
    return Header{format, id, *c.u32_le()};
}

// A tag already present under the same group and id is replaced, so the order in which records are
// handed over decides which one stays.
void merge(GroupedTagMap& into, GroupedTagMap&& record) {
    for (auto& [group, tags] : record) {
        TagMap& target = into[group];
        for (auto& [id, tag] : tags) target.insert_or_assign(id, std::move(tag));
    }
}

// A null flag means the walk cannot be cancelled. Relaxed order is enough because no other data is
// handed over through the flag.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Made for a single run, which moves the tags out. It keeps references to its arguments, so they
// must outlive it.
class Walk {
public:
    Walk(filesystem::ReadSeek& stream, std::uint64_t size, const ProgressCallback& progress, const CancelFlag& cancel,
         const InputOptions& options, Insta360Reader& reader)
        : stream_(stream), size_(size), progress_(progress), cancel_(cancel), options_(options), reader_(reader) {}

    support::Expected<GroupedTagMap, IoError> run() {
        // Sizes are unsigned, so this test has to come before the subtraction, which would
        // otherwise wrap to a huge position.
        if (size_ < kFooter) return unexpected(short_read());
        buffer_.resize(kFooter);
        if (auto s = read_at(size_ - kFooter, kFooter); !s) return unexpected(std::move(s.error()));
        if (std::memcmp(buffer_.data() + 40, kMarker.data(), kMarker.size()) != 0) {
            return unexpected(IoError(IoErrorKind::NotFound));
        }
        support::ByteCursor footer(buffer_);
        (void)footer.seek(32);
        trailer_size_ = *footer.u32_le();

        if (size_ < kFooter + kHeader) return unexpected(short_read());
        // Reads only the id of the last header. In a file of 1000 bytes that header starts at 1000
        // - 72 - 6 = 922, its id is at 923 and its size at 924, where the next read starts.
        if (auto s = read_at(size_ - kFooter - kHeader + 1, 1); !s) return unexpected(std::move(s.error()));
        if (buffer_[0] == 0) {
            if (auto s = read_at(size_ - kFooter - 4, 4); !s) return unexpected(std::move(s.error()));
            support::ByteCursor c(std::span<const std::uint8_t>(buffer_.data(), 4));
            const std::uint32_t index_size = *c.u32_le();
            if (std::uint64_t{index_size} + kFooter + kHeader > size_) return unexpected(short_read());
            if (auto s = read_at(size_ - kFooter - kHeader - index_size, index_size); !s) {
                return unexpected(std::move(s.error()));
            }
            RecordIndex index;
            auto r = parse_record(reader_, 0, 0, std::span<const std::uint8_t>(buffer_.data(), index_size), &index,
                                  options_);
            if (!r) return unexpected(std::move(r.error()));
            // An index that holds no usable entry falls through to the backward walk, which meets
            // the same record again and takes no tags from it.
            if (!index.empty()) {
                if (auto s = indexed(index); !s) return unexpected(std::move(s.error()));
                return std::move(tags_);
            }
        }
        if (auto s = backward(); !s) return unexpected(std::move(s.error()));
        return std::move(tags_);
    }

private:
    // Reads n bytes at `pos` into the front of the buffer, growing it when needed. The
    // caller has checked that pos + n lies inside the file.
    Status read_at(std::uint64_t pos, std::uint64_t n) {
        // Compared by subtraction, since pos + n could wrap. The buffer never shrinks, so bytes of
        // an earlier read may follow the first n and callers must pass the length themselves.
        if (pos > size_ || n > size_ - pos) return unexpected(short_read());
        if (buffer_.size() < n) buffer_.resize(static_cast<std::size_t>(n));
        auto s = stream_.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(pos));
        if (!s) return unexpected(std::move(s.error()));
        return stream_.read_exact(std::span<std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
    }

    Status report_progress() {
        if (size_ == 0 || !progress_) return {};
        auto pos = stream_.stream_position();
        if (!pos) return unexpected(std::move(pos.error()));
        progress_(static_cast<double>(*pos) / static_cast<double>(size_));
        return {};
    }

    // The payload at `pos` with its header after it; the record is read only when the
    // header agrees with `expect` (the index entry), if given.
    Status record_at(std::uint64_t pos, std::uint32_t size, const std::optional<std::uint8_t>& expect) {
        if (pos > size_ || std::uint64_t{size} + kHeader > size_ - pos) return unexpected(short_read());
        if (auto s = read_at(pos + size, kHeader); !s) return s;
        // Copied out of the buffer because the payload read below overwrites it.
        const Header h = header_of(std::span<const std::uint8_t, 6>(buffer_.data(), 6));
        // An index entry that disagrees with the header in the file is skipped as a success, so
        // one stale entry does not end the walk.
        if (expect && (h.size != size || h.id == 0 || h.id != *expect)) return {};
        if (auto s = read_at(pos, size); !s) return s;
        return hand_over(h.id, h.format, size);
    }

    // Expects the payload at the front of the buffer, so it must directly follow the read_at that
    // loaded it.
    Status hand_over(std::uint8_t id, std::uint8_t format, std::uint32_t size) {
        auto r = parse_record(reader_, id, format, std::span<const std::uint8_t>(buffer_.data(), size), nullptr,
                              options_);
        if (!r) return unexpected(std::move(r.error()));
        merge(tags_, std::move(*r));
        return {};
    }

    Status indexed(const RecordIndex& index) {
        if (trailer_size_ > size_) return unexpected(short_read());
        // Index offsets count from here: in a file of 10000 bytes with a trailer of 4000, an
        // offset of 100 means position 6100.
        const std::uint64_t start = size_ - trailer_size_;
        // The map runs by ascending id, so record 1 fills the reader before record 3 depends on
        // it.
        for (const auto& [id, entry] : index) {
            if (cancelled(cancel_)) return {};
            if (auto s = report_progress(); !s) return s;
            if (auto s = record_at(start + entry.first, entry.second, id); !s) return s;
        }
        return {};
    }

    // An IMU record met before any extra metadata would be read in the wrong layout: it
    // is held back until the first extra-metadata record, or the end of the walk.
    struct Held {
        // Only the place in the file is kept, not the bytes, as the next read overwrites the
        // buffer.
        std::uint64_t pos;
        std::uint32_t size;
        std::uint8_t format;
    };

    Status release(std::vector<Held>& held) {
        for (const Held& h : held) {
            if (auto s = read_at(h.pos, h.size); !s) return s;
            if (auto s = hand_over(3, h.format, h.size); !s) return s;
        }
        // Emptied so that the call at the end of the walk does not hand the same records over
        // twice.
        held.clear();
        return {};
    }

    Status backward() {
        if (trailer_size_ < kFooter + kHeader + 1) return {};
        std::vector<Held> held;
        bool seen_extra = false;
        // The distance from the end of the file back to the start of the current header.
        std::uint64_t pos = kFooter + kHeader;
        do {
            if (pos > size_) return unexpected(short_read());
            // report_progress takes the stream's position, which would otherwise still be where
            // the last payload read ended.
            if (auto s = stream_.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(size_ - pos)); !s) {
                return unexpected(std::move(s.error()));
            }
            if (cancelled(cancel_)) return {};
            if (auto s = report_progress(); !s) return s;
            if (auto s = read_at(size_ - pos, kHeader); !s) return s;
            const Header h = header_of(std::span<const std::uint8_t, 6>(buffer_.data(), 6));
            if (h.size > size_ - pos) return unexpected(short_read());
            const std::uint64_t payload = size_ - pos - h.size;
            if (h.id == 3 && !seen_extra) {
                held.push_back({payload, h.size, h.format});
            } else {
                if (auto s = read_at(payload, h.size); !s) return s;
                if (auto s = hand_over(h.id, h.format, h.size); !s) return s;
                // The record has been handed over by now, so the reader knows the layout when the
                // held records are decoded.
                if (h.id == 1 && !seen_extra) {
                    seen_extra = true;
                    if (auto s = release(held); !s) return s;
                }
            }
            // In a file of 1000 bytes, pos 78 and a payload of 100 give 184, so the next header is
            // read at 816. The header size makes pos grow even for an empty payload, so the loop
            // ends.
            pos += std::uint64_t{h.size} + kHeader;
        } while (pos < trailer_size_);
        // Without extra metadata, the held records are decoded with the reader as the caller gave
        // it.
        return release(held);
    }

    filesystem::ReadSeek& stream_;
    const std::uint64_t size_;
    const ProgressCallback& progress_;
    const CancelFlag& cancel_;
    const InputOptions& options_;
    Insta360Reader& reader_;
    std::uint32_t trailer_size_ = 0;
    std::vector<std::uint8_t> buffer_;
    GroupedTagMap tags_;
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, const CancelFlag& cancel,
                                                          const InputOptions& options, Insta360Reader& reader) {
    try {
        auto tags = Walk(stream, size, progress, cancel, options, reader).run();
        if (!tags) return unexpected(std::move(tags.error()));
        // Runs after the walk because it takes both the filled reader and the merged tags; a
        // cancelled walk gets here too, with the tags gathered so far.
        camera_info(reader, *tags, options);
        SampleInfo sample;
        sample.tag_map = std::move(*tags);
        std::vector<SampleInfo> samples;
        samples.push_back(std::move(sample));
        return samples;
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        // A vector asked for more than its maximum size throws length_error instead of bad_alloc,
        // and parse_record does not catch it.
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

// The reader is the one inside `record`, so what the walk learns stays there for the caller.
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args) {
    auto* reader = std::get_if<Insta360Reader>(&record);
    if (reader == nullptr) return unexpected(IoError(IoErrorKind::InvalidInput, "not an Insta360 record"));
    return parse(args.stream, args.size, args.progress, args.cancel, args.options, *reader);
}

}  // namespace motion_meta::insta360
