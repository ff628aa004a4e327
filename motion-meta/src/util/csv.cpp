#include "motion-meta/src/util/csv.h"

#include "motion-meta/src/util/utf8_text.h"
#include "support/byte_words.h"
#include "support/utf8.h"

#include <cstring>

#include <fmt/format.h>

namespace motion_meta::util {

namespace {

bool is_ascii_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace words = support::byte_words;

// Whether trimmed() could change the field: only ASCII white space (all at or below the
// space) and sequences of high bytes are cut.
bool may_trim(std::string_view s) noexcept {
    if (s.empty()) return false;
    const auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
    return !plain(s.front()) || !plain(s.back());
}

}  // namespace

// The first of the delimiter, LF or CR at or after p, or n: eight bytes a step, as
// fields are mostly short numbers and most bytes are none of the three.
std::size_t CsvReader::scan(const char* d, std::size_t p, std::size_t n) const noexcept {
    for (; p + words::kWidth <= n; p += words::kWidth) {
        const std::uint64_t w = words::load(d + p);
        const std::uint64_t hit =
            words::bytes_equal(w, options_.delimiter) | words::bytes_equal(w, '\n') | words::bytes_equal(w, '\r');
        if (hit != 0) return p + words::first_flagged(hit);
    }
    while (p < n && !stops_[static_cast<unsigned char>(d[p])]) ++p;
    return p;
}

std::string CsvError::text() const {
    switch (kind) {
    case CsvErrorKind::Io: return io.text();
    case CsvErrorKind::Utf8: return fmt::format("invalid UTF-8 in CSV record {}", record);
    case CsvErrorKind::UnequalLength:
        return fmt::format("CSV record {} has {} fields, expected {}", record, found_fields, expected_fields);
    }
    return "unknown";
}

IoError to_io_error(const CsvError& e) {
    if (e.kind == CsvErrorKind::Io) return e.io;
    return IoError(IoErrorKind::Other, e.text());
}

CsvReader::CsvReader(filesystem::ReadSeek& stream, CsvOptions options)
    : stream_(&stream), options_(options), buffer_(kBufferSize) {
    data_ = buffer_.data();
    stops_[static_cast<unsigned char>(options_.delimiter)] = true;
    stops_['\n'] = true;
    stops_['\r'] = true;
}

CsvReader::CsvReader(std::span<const std::uint8_t> bytes, CsvOptions options)
    : options_(options), data_(reinterpret_cast<const char*>(bytes.data())), size_(bytes.size()), eof_(true) {
    stops_[static_cast<unsigned char>(options_.delimiter)] = true;
    stops_['\n'] = true;
    stops_['\r'] = true;
}

std::string_view CsvReader::trimmed(std::string_view s) const noexcept {
    if (!options_.trim) return s;
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    if (!options_.unicode_white_space) return s;
    // Only well-formed sequences are white space: in byte mode the record may be no
    // UTF-8, and a sequence cut short or ill-formed stops the trim like any other text.
    while (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) {
        const support::utf8::Decoded d = support::utf8::decode(s, 0);
        if (!d.valid || !is_white_space(d.code_point)) break;
        s.remove_prefix(d.length);
        while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) {
        std::size_t lead = s.size() - 1;
        while (lead > 0 && s.size() - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
        const support::utf8::Decoded d = support::utf8::decode(s, lead);
        if (!d.valid || lead + d.length != s.size() || !is_white_space(d.code_point)) break;
        s.remove_suffix(d.length);
        while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    }
    return s;
}

support::Expected<bool, IoError> CsvReader::refill() {
    if (stream_ == nullptr || eof_) return false;
    // The record being cut moves to the front; one that fills the buffer doubles it,
    // so a long record is scanned again only as often as its length doubles.
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, size_ - pos_);
        size_ -= pos_;
        pos_ = 0;
    }
    if (size_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    data_ = buffer_.data();
    while (size_ < buffer_.size()) {
        auto n = stream_->read(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + size_,
                                         buffer_.size() - size_));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return support::unexpected(std::move(n.error()));
        }
        if (*n == 0) {
            eof_ = true;
            break;
        }
        size_ += *n;
    }
    return true;
}

// Most records hold no quote: one pass over eight bytes at a time finds the delimiters
// and the line end, and every field is a view of the input as it is.
CsvReader::PlainCut CsvReader::cut_plain(std::size_t p, std::size_t& end) {
    const char* d = data_;
    const std::size_t n = size_;
    const char delim = options_.delimiter;
    fields_.clear();
    std::size_t start = p;
    std::size_t stop = n;  // the line end, or n without one
    bool found = false;
    for (; !found && p + words::kWidth <= n; p += words::kWidth) {
        const std::uint64_t w = words::load(d + p);
        std::uint64_t hit = words::all_bytes_equal(w, delim) | words::all_bytes_equal(w, '\n') |
                            words::all_bytes_equal(w, '\r') | words::all_bytes_equal(w, '"');
        for (; hit != 0; hit &= hit - 1) {
            const std::size_t i = p + words::first_flagged(hit);
            const char c = d[i];
            if (c == delim) {
                fields_.emplace_back(d + start, i - start);
                start = i + 1;
            } else if (c == '"') {
                return PlainCut::Quoted;
            } else {
                stop = i;
                found = true;
                break;
            }
        }
    }
    if (!found) p = std::min(p, n);
    for (; !found && p < n; ++p) {
        const char c = d[p];
        if (c == delim) {
            fields_.emplace_back(d + start, p - start);
            start = p + 1;
        } else if (c == '"') {
            return PlainCut::Quoted;
        } else if (c == '\n' || c == '\r') {
            stop = p;
            found = true;
        }
    }
    if (!found) {
        if (!eof_) return PlainCut::NeedMore;
        fields_.emplace_back(d + start, n - start);
        end = n;
        next_ = n;
        return PlainCut::Done;
    }
    fields_.emplace_back(d + start, stop - start);
    end = stop;
    if (d[stop] == '\r') {
        if (stop + 1 == n && !eof_) return PlainCut::NeedMore;
        if (stop + 1 < n && d[stop + 1] == '\n') ++stop;
    }
    next_ = stop + 1;
    return PlainCut::Done;
}

// Cuts the record at pos_ into pieces_. NeedMore when the window ends before the
// record is known to be whole (then nothing is kept: the cut restarts after a refill).
// `end` becomes the end of the record's text, `pos_` is moved past empty lines, and
// the record's terminator ends at `next`.
CsvReader::Cut CsvReader::cut_record(std::size_t& end) {
    const char* d = data_;
    const std::size_t n = size_;
    std::size_t p = pos_;
    while (p < n && (d[p] == '\n' || d[p] == '\r')) ++p;
    pos_ = p;
    end = p;
    if (p == n) return Cut::NeedMore;  // the caller tells the end of the input from this
    plain_cut_ = false;
    if (options_.delimiter != '"' && options_.delimiter != '\n' && options_.delimiter != '\r') {
        const PlainCut cut = cut_plain(p, end);
        if (cut == PlainCut::Done) {
            plain_cut_ = true;
            return Cut::Done;
        }
        if (cut == PlainCut::NeedMore) return Cut::NeedMore;
    }
    pieces_.clear();
    scratch_.clear();
    for (;;) {
        Piece f{p, p, false};
        if (p < n && d[p] == '"') {
            // Quoted: the text between the quotes, doubled quotes as one, and whatever
            // follows the closing quote up to the next delimiter or line end.
            f = Piece{scratch_.size(), scratch_.size(), true};
            std::size_t seg = ++p;
            for (;;) {
                const void* q = std::memchr(d + p, '"', n - p);
                if (q == nullptr) {
                    if (!eof_) return Cut::NeedMore;
                    scratch_.append(d + seg, n - seg);  // unclosed at the end: the rest
                    p = n;
                    break;
                }
                const std::size_t qi = static_cast<std::size_t>(static_cast<const char*>(q) - d);
                if (qi + 1 == n && !eof_) return Cut::NeedMore;
                if (qi + 1 < n && d[qi + 1] == '"') {
                    scratch_.append(d + seg, qi + 1 - seg);
                    p = seg = qi + 2;
                    continue;
                }
                scratch_.append(d + seg, qi - seg);
                p = qi + 1;
                const std::size_t tail = p;
                while (p < n && !stops_[static_cast<unsigned char>(d[p])]) ++p;
                scratch_.append(d + tail, p - tail);
                break;
            }
            f.end = scratch_.size();
        } else {
            p = scan(d, p, n);
            f.end = p;
        }
        pieces_.push_back(f);
        if (p == n) {
            if (!eof_) return Cut::NeedMore;
            end = p;
            next_ = p;
            return Cut::Done;
        }
        if (d[p] == options_.delimiter) {
            ++p;
            continue;
        }
        end = p;
        if (d[p] == '\r') {
            if (p + 1 == n && !eof_) return Cut::NeedMore;
            if (p + 1 < n && d[p + 1] == '\n') ++p;
        }
        next_ = p + 1;
        return Cut::Done;
    }
}

support::Expected<bool, CsvError> CsvReader::read_record() {
    if (options_.skip_byte_order_mark && !start_checked_) {
        constexpr std::string_view kMark = "\xEF\xBB\xBF";
        while (size_ < kMark.size() && !eof_) {
            auto more = refill();
            if (!more) return support::unexpected(CsvError{CsvErrorKind::Io, records_ + 1, std::move(more.error())});
        }
        start_checked_ = true;
        if (std::string_view(data_ + pos_, size_ - pos_).starts_with(kMark)) pos_ += kMark.size();
    }
    for (;;) {
        std::size_t end = 0;
        if (cut_record(end) == Cut::NeedMore) {
            if (eof_ && pos_ == size_) return false;
            auto more = refill();
            if (!more) return support::unexpected(CsvError{CsvErrorKind::Io, records_ + 1, std::move(more.error())});
            if (!*more && pos_ == size_) return false;
            continue;
        }
        ++records_;
        const std::string_view raw(data_ + pos_, end - pos_);
        pos_ = next_;
        if (options_.invalid_utf8 != CsvInvalidUtf8::Keep && !support::utf8::is_valid(raw)) {
            if (options_.invalid_utf8 == CsvInvalidUtf8::Skip) continue;
            return support::unexpected(CsvError{CsvErrorKind::Utf8, records_, IoError{}});
        }
        const std::size_t count = plain_cut_ ? fields_.size() : pieces_.size();
        if (options_.field_count == CsvFieldCount::Fixed) {
            if (!field_count_) {
                field_count_ = count;
            } else if (*field_count_ != count) {
                return support::unexpected(
                    CsvError{CsvErrorKind::UnequalLength, records_, IoError{}, *field_count_, count});
            }
        }
        if (plain_cut_) {
            if (options_.trim) {
                for (std::string_view& f : fields_) {
                    if (may_trim(f)) f = trimmed(f);
                }
            }
            return true;
        }
        fields_.clear();
        for (const Piece& f : pieces_) {
            const char* base = f.scratch ? scratch_.data() : data_;
            fields_.push_back(trimmed(std::string_view(base + f.begin, f.end - f.begin)));
        }
        return true;
    }
}

support::Expected<std::span<const std::string>, CsvError> CsvReader::header() {
    if (options_.header && !header_read_) {
        header_read_ = true;  // a failed header is not retried on the next record
        auto got = read_record();
        if (!got) return support::unexpected(std::move(got.error()));
        if (*got) header_.assign(fields_.begin(), fields_.end());
    }
    return std::span<const std::string>(header_);
}

support::Expected<std::optional<CsvRecord>, CsvError> CsvReader::next() {
    if (options_.header && !header_read_) {
        auto h = header();
        if (!h) return support::unexpected(std::move(h.error()));
    }
    auto got = read_record();
    if (!got) return support::unexpected(std::move(got.error()));
    if (!*got) return std::optional<CsvRecord>{};
    return std::optional<CsvRecord>(CsvRecord(fields_));
}

}  // namespace motion_meta::util
