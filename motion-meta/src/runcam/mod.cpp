#include "motion-meta/src/runcam/mod.h"

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/large_pages.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace motion_meta::runcam {

namespace {

using support::unexpected;

constexpr std::array<std::string_view, 4> kHeaders = {"time,x,y,z,ax,ay,az", "time,rx,ry,rz,ax,ay,az", "time,x,y,z",
                                                      "time(ms),x,y,z"};
constexpr std::string_view kMobiusHeader = "time,rx,ry,rz,ax,ay,az,temp";

std::string_view as_text(std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text between the first and the second "_", to the end without a second; empty
// without any.
std::string_view after_first_underscore(std::string_view name) {
    const std::size_t first = name.find('_');
    if (first == std::string_view::npos) return {};
    const std::string_view rest = name.substr(first + 1);
    return rest.substr(0, rest.find('_'));
}

// Every ".mp4", in any letter case, replaced by `with` (empty: removed).
std::string replace_mp4(std::string_view name, std::string_view with) {
    const std::string lower = ascii_lower(name);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lower.find(".mp4"); at != std::string::npos; at = lower.find(".mp4", from)) {
        out.append(name.substr(from, at - from));
        out.append(with);
        from = at + 4;
    }
    out.append(name.substr(from));
    return out;
}

std::optional<std::string> model_of(std::string_view log, std::string_view file_name) {
    if (starts_with(log, kMobiusHeader)) return "Mobius Maxi 4K";
    if (starts_with(file_name, "RC_")) return "Runcam 5 Orange";
    if (starts_with(file_name, "gyroDat") || starts_with(file_name, "IF-RC")) return "iFlight GOCam GR";
    if (starts_with(file_name, "Thumb")) return "Thumb";
    return std::nullopt;
}

constexpr std::uint64_t kZeros = 0x3030303030303030ull;
constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;

// The high nibble set in each byte of w that is no ASCII digit; exact for the lowest such
// byte (a carry only leaves a byte that is no digit, and only disturbs the bytes above).
constexpr std::uint64_t non_digits(std::uint64_t w) noexcept {
    return ((w & kHighNibbles) ^ kZeros) | (((w + 0x0606060606060606ull) & kHighNibbles) ^ kZeros);
}

// The number of the n (1 to 8) digits in the low bytes of w, the first digit lowest; the
// bytes above them are not read.
constexpr std::uint32_t digits_value(std::uint64_t w, std::size_t n) noexcept {
    w = (w << (8 * (8 - n))) | (kZeros >> (8 * n - 8) >> 8);
    w -= kZeros;
    w = w * 10 + (w >> 8);
    w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<std::uint32_t>(w);
}

// Up to eight digits as one little-endian word, the first digit lowest, or none when a
// byte is no digit: the cell's bytes moved to the top of the word and the bytes below
// filled with '0', read without a loop (digit counts vary from cell to cell, and a loop
// per digit ends on a mispredicted branch).
std::optional<std::uint32_t> eight_digits(const char* s, std::size_t n) noexcept {
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(s[i])}; };
    std::uint64_t w;
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, s, 4);
        std::memcpy(&hi, s + n - 4, 4);
        w = std::uint64_t{lo} | (std::uint64_t{hi} << (8 * (n - 4)));  // overlapping bytes agree
    } else {
        w = byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
    }
    const std::uint64_t top = (w << (8 * (8 - n))) | (kZeros >> (8 * n - 8) >> 8);
    if ((top & kHighNibbles) != kZeros || ((top + 0x0606060606060606ull) & kHighNibbles) != kZeros) return std::nullopt;
    return digits_value(w, n);
}

// The cells of these logs are whole numbers: one of at most 15 digits, with an optional
// sign, is exact in a double and read here; anything else goes to the shared number
// reader, which gives the same value for these.
std::optional<double> cell_number(std::string_view cell) noexcept {
    const bool negative = !cell.empty() && cell[0] == '-';
    const std::size_t i = !cell.empty() && (cell[0] == '-' || cell[0] == '+') ? 1 : 0;
    const std::size_t digits = cell.size() - i;
    if (digits == 0 || digits > 15) return util::number(cell);
    std::int64_t v = 0;
    if (digits <= 8) {
        const auto d = eight_digits(cell.data() + i, digits);
        if (!d) return util::number(cell);
        v = *d;
    } else {
        for (std::size_t j = i; j < cell.size(); ++j) {
            const unsigned d = static_cast<unsigned char>(cell[j]) - unsigned{'0'};
            if (d > 9) return util::number(cell);
            v = v * 10 + d;
        }
    }
    // The sign bit set rather than a branch on it: signs alternate at random in these
    // logs. -0 stays -0, as the number reader gives it.
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(static_cast<double>(v)) |
                                 (std::uint64_t{negative} << 63));
}

// What bounds the number of samples: line ends (LF, CR LF and a lone CR each count
// once, a CR LF split between two calls twice) and commas. A sample's record takes a
// line of its own and at least three commas (six for the accelerometer's), so that a
// text of blank lines or of commas alone reserves next to nothing.
struct Bounds {
    std::size_t line_ends = 0;
    std::size_t commas = 0;
    std::size_t gyro() const noexcept { return std::min(line_ends + 1, commas / 3); }
    std::size_t accl() const noexcept { return std::min(line_ends + 1, commas / 6); }
};

void count(std::span<const std::uint8_t> b, Bounds& out) noexcept {
    std::size_t lf = 0, cr = 0, crlf = 0, commas = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step, each count kept per byte lane for up to 255 steps; a CR LF
    // pair is a CR beside an LF in the same bytes read one further on.
    const auto d = reinterpret_cast<const char*>(b.data());
    const __m128i lf_byte = _mm_set1_epi8('\n'), cr_byte = _mm_set1_epi8('\r'), comma_byte = _mm_set1_epi8(',');
    const auto total = [](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    };
    while (i + 17 <= b.size()) {
        const std::size_t steps = std::min<std::size_t>((b.size() - 1 - i) / 16, 255);
        __m128i n_lf = _mm_setzero_si128(), n_cr = n_lf, n_commas = n_lf, n_crlf = n_lf;
        for (std::size_t k = 0; k < steps; ++k, i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
            const __m128i is_cr = _mm_cmpeq_epi8(here, cr_byte);
            n_lf = _mm_sub_epi8(n_lf, _mm_cmpeq_epi8(here, lf_byte));
            n_cr = _mm_sub_epi8(n_cr, is_cr);
            n_commas = _mm_sub_epi8(n_commas, _mm_cmpeq_epi8(here, comma_byte));
            n_crlf = _mm_sub_epi8(n_crlf, _mm_and_si128(is_cr, _mm_cmpeq_epi8(next, lf_byte)));
        }
        lf += total(n_lf);
        cr += total(n_cr);
        commas += total(n_commas);
        crlf += total(n_crlf);
    }
#endif
    for (; i < b.size(); ++i) {
        lf += b[i] == '\n';
        cr += b[i] == '\r';
        commas += b[i] == ',';
        crlf += static_cast<std::size_t>(b[i] == '\r') & static_cast<std::size_t>(i + 1 < b.size() && b[i + 1] == '\n');
    }
    out.line_ends += lf + cr - crlf;
    out.commas += commas;
}

// The bounds of the stream, read through and sought back to where it was; none (no
// reservation) when the stream cannot tell its position or fails a read, in which case
// it is back where it was.
support::Expected<Bounds, IoError> stream_bounds(filesystem::ReadSeek& stream) {
    const auto start = stream.stream_position();
    if (!start || *start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Bounds{};
    std::vector<std::uint8_t> block(64 * 1024);
    Bounds bounds;
    for (;;) {
        auto n = stream.read(block);
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            bounds = {};
            break;
        }
        if (*n == 0) break;
        count(std::span(block).first(*n), bounds);
    }
    auto back = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*start));
    if (!back) return support::unexpected(std::move(back.error()));
    return bounds;
}

// An hour-long log's lists are hundreds of MB. The first growth takes the samples'
// upper bound when there is one, so that the list is filled in place; each growth goes
// to a fresh block that is offered large pages before anything is written to it, rather
// than faulting it in 4 KiB at a time.
[[gnu::noinline]] void grow(util::Series& s, std::size_t at_most) {
    std::size_t want = s.capacity() == 0 && at_most > 0 ? at_most : std::max<std::size_t>(1024, s.capacity() * 2);
    want = std::max(want, s.size() + 1);
    util::Series next;
    next.reserve(want);
    support::advise_large_pages(next.data(), next.capacity() * sizeof(TimeVector3<double>));
    next.insert(next.end(), s.begin(), s.end());
    s.swap(next);
}

inline void append(util::Series& s, const TimeVector3<double>& v, std::size_t at_most) {
    if (s.size() == s.capacity()) grow(s, at_most);
    s.push_back(v);
}

// The shape almost every cell of these logs has: an optional sign and 1 to 15 digits,
// `size` bytes at p. Its value as cell_number gives it, or false for any other shape.
// Reads up to 17 bytes from p, which the caller's block holds.
inline bool cell_in_place(const char* p, std::size_t size, double& out) noexcept {
    static constexpr std::array<std::uint64_t, 8> kPowers = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const char first = *p;
    const bool negative = first == '-';
    const std::size_t sign = static_cast<std::size_t>(negative) | static_cast<std::size_t>(first == '+');
    const std::size_t n = size - sign;
    if (size == 0 || n - 1 >= 15) return false;
    std::uint64_t w;
    std::memcpy(&w, p + sign, 8);
    std::uint64_t v;
    if (n <= 8) [[likely]] {
        if ((non_digits(w) & (~std::uint64_t{0} >> (64 - 8 * n))) != 0) return false;
        v = digits_value(w, n);
    } else {
        std::uint64_t w2;
        std::memcpy(&w2, p + sign + 8, 8);
        const std::size_t m = n - 8;
        if ((non_digits(w) | (non_digits(w2) & (~std::uint64_t{0} >> (64 - 8 * m)))) != 0) return false;
        v = std::uint64_t{digits_value(w, 8)} * kPowers[m] + digits_value(w2, m);
    }
    out = std::bit_cast<double>(std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<std::int64_t>(v))) |
                                (std::uint64_t{negative} << 63));
    return true;
}

// What the walker may read past the end of its bytes: the last 64 it indexes, or a cell
// read from the last byte before the end.
constexpr std::size_t kSlack = 64;

util::CsvOptions csv_options() {
    util::CsvOptions csv;
    csv.invalid_utf8 = util::CsvInvalidUtf8::Keep;  // the fields are numbers: no UTF-8 test
    return csv;
}

// The samples as they are read. Lines of the plain shape (every cell up to the seventh
// a sign and digits, no quote) are read in place; any other line without a quote is read
// by the CSV reader alone, so that it reads as it always has; from a line with a quote,
// whose field may span lines, the CSV reader reads the rest of the log.
class Samples {
public:
    Samples(Bounds bounds, bool orange) : bounds_(bounds), orange_(orange) {}

    enum class Walk { Done, Invalid, Quoted };
    struct Walked {
        Walk how = Walk::Done;
        std::size_t at = 0;  // for Quoted: the start of the line
    };

    // The lines of d[p, end): the last one ends at a CR or LF before end, and kSlack
    // bytes past end are readable. Walked in windows of whole lines of about 64 KiB, whose
    // places stay in the cache; a line longer than 1 GiB, which no sample has, goes to
    // the CSV reader whole.
    Walked walk(const char* d, std::size_t p, std::size_t end) {
        constexpr std::size_t kWindow = std::size_t{64} << 10;
        constexpr std::size_t kLongest = std::size_t{1} << 30;
        const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
        while (p < end) {
            std::size_t stop = end;
            if (end - p > kWindow) {
                stop = static_cast<std::size_t>(std::find_if(std::make_reverse_iterator(d + p + kWindow),
                                                             std::make_reverse_iterator(d + p), line_end).base() - d);
                if (stop == p) stop = static_cast<std::size_t>(std::find_if(d + p + kWindow, d + end, line_end) - d) + 1;
            }
            if (stop - p > kLongest) {
                const std::size_t n = stop - 1 - p;
                if (std::find(d + p, d + p + n, '"') != d + p + n) return {Walk::Quoted, p};
                if (!add_line(std::span(reinterpret_cast<const std::uint8_t*>(d + p), n))) return {Walk::Invalid};
            } else {
                const Walked w = walk_window(d + p, stop - p);
                if (w.how != Walk::Done) return {w.how, p + w.at};
            }
            p = stop;
        }
        return {Walk::Done, end};
    }

    // The lines of d[0, end), as walk gives them, end below 2^31. The places of the bytes
    // that end cells (',', LF, CR, and the quote that hands the line over) are found
    // first, so that each cell is read from its known bounds rather than from where the
    // one before it ended.
    Walked walk_window(const char* d, std::size_t end) {
        std::size_t p = 0;
        index_stops(d, end);
        const std::uint32_t* stop = stops_.data();
        while (p < end) {
            if (d[p] == '\n' || d[p] == '\r') {
                ++p;
                ++stop;
                continue;
            }
            std::array<double, 7> v;
            std::size_t k = 0;
            std::size_t start = p;
            bool plain = true;
            for (;;) {
                const std::size_t at = *stop;
                const char c = d[at];
                plain = c != '"' && cell_in_place(d + start, at - start, v[k]);
                if (!plain) break;
                ++k;
                if (c != ',') break;
                ++stop;
                start = at + 1;
                if (k == 7) {  // columns past the seventh are not read
                    while (d[*stop] == ',') ++stop;
                    plain = d[*stop] != '"';
                    break;
                }
            }
            if (plain) {
                if (k >= 4) add(v, k == 7);
                p = *stop;
                continue;
            }
            const char* line_end =
                std::find_if(d + p, d + end, [](char c) { return c == '\n' || c == '\r' || c == '"'; });
            if (*line_end == '"') return {Walk::Quoted, p};
            const auto n = static_cast<std::size_t>(line_end - (d + p));
            if (!add_line(std::span(reinterpret_cast<const std::uint8_t*>(d + p), n))) return {Walk::Invalid};
            p += n;
            while (*stop < p) ++stop;
        }
        return {Walk::Done, end};
    }

    // The CSV reader's records, to the end; false at a used field that is no number.
    support::Expected<bool, IoError> read_rest(util::CsvReader& rows) {
        for (;;) {
            auto row = rows.next();
            if (!row) return unexpected(util::to_io_error(row.error()));
            if (!*row) return true;
            if (!add_record(**row)) return false;
        }
    }

    util::Series gyro;
    util::Series accl;

private:
    void add(const std::array<double, 7>& v, bool with_accl) {
        const double t = v[0] / 1000.0;
        append(gyro, {t, v[1], v[2], v[3]}, bounds_.gyro());
        if (with_accl) {
            append(accl, orange_ ? TimeVector3<double>{t, v[5], v[6], -v[4]} : TimeVector3<double>{t, v[4], v[5], v[6]},
                   bounds_.accl());
        }
    }

    bool add_record(const util::CsvRecord& r) {
        if (r[0] == "time" || r[0] == "time(ms)") return true;
        std::array<double, 7> v{};
        const std::size_t used = r.size() >= 7 ? 7 : r.size() >= 4 ? 4 : 1;
        for (std::size_t i = 0; i < used; ++i) {
            auto n = cell_number(r[i]);
            if (!n) return false;
            v[i] = *n;
        }
        if (used > 1) add(v, used == 7);
        return true;
    }

    // One line without a quote or line end, as the CSV reader cuts it.
    bool add_line(std::span<const std::uint8_t> line) {
        util::CsvReader one(line, csv_options());
        auto row = one.next();
        return !row || !*row || add_record(**row);  // bytes in memory cannot fail to read
    }

    // The places in d[0, end) of ',', LF, CR and '"', in order, into stops_.
    void index_stops(const char* d, std::size_t end) {
        stops_.resize(end + 64);
        std::uint32_t* out = stops_.data();
#if defined(__SSE2__)
        const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                      quote = _mm_set1_epi8('"');
        const auto hits = [&](const char* at) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, comma), _mm_cmpeq_epi8(b, lf)),
                                             _mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_cmpeq_epi8(b, quote)));
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)));
        };
        for (std::size_t at = 0; at < end; at += 64) {
            std::uint64_t bits =
                hits(d + at) | (hits(d + at + 16) << 16) | (hits(d + at + 32) << 32) | (hits(d + at + 48) << 48);
            if (end - at < 64) bits &= (std::uint64_t{1} << (end - at)) - 1;
            std::uint64_t ones = bits - ((bits >> 1) & 0x5555555555555555ull);  // no popcnt in the baseline
            ones = (ones & 0x3333333333333333ull) + ((ones >> 2) & 0x3333333333333333ull);
            ones = (ones + (ones >> 4)) & 0x0F0F0F0F0F0F0F0Full;
            const auto count = static_cast<std::size_t>((ones * 0x0101010101010101ull) >> 56);
            // Places written eight at a time whether there are or not (the list has room
            // after them), so that a usual count takes no branch per place.
            const auto base = static_cast<std::uint32_t>(at);
            for (std::size_t j = 0; j < count; j += 8) {
                for (std::size_t i = 0; i < 8; ++i) {
                    out[j + i] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
                    bits &= bits - 1;
                }
            }
            out += count;
        }
#else
        for (std::size_t at = 0; at < end; ++at) {
            const char c = d[at];
            if (c == ',' || c == '\n' || c == '\r' || c == '"') *out++ = static_cast<std::uint32_t>(at);
        }
#endif
        std::fill_n(out, 8, static_cast<std::uint32_t>(end - 1));  // the window's last line end
    }

    Bounds bounds_;
    bool orange_;
    std::vector<std::uint32_t> stops_;
};

// The bytes read ahead and not yet walked, then the rest of the stream: the CSV reader
// takes over from a line with a quote.
class Resumed final : public filesystem::ReadSeek {
public:
    Resumed(std::span<const std::uint8_t> ahead, filesystem::ReadSeek& rest) : ahead_(ahead), rest_(rest) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        if (ahead_.empty()) return rest_.read(buf);
        const std::size_t n = std::min(buf.size(), ahead_.size());
        std::memcpy(buf.data(), ahead_.data(), n);
        ahead_ = ahead_.subspan(n);
        return n;
    }
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom, std::int64_t) override {
        return unexpected(IoError(IoErrorKind::Unsupported));
    }

private:
    std::span<const std::uint8_t> ahead_;
    filesystem::ReadSeek& rest_;
};

// The log in memory: walked in place up to the last line end that leaves kSlack bytes
// after it, the rest from a copy with room after it.
support::Expected<bool, IoError> read_content(std::span<const std::uint8_t> content, Samples& samples) {
    const char* d = reinterpret_cast<const char*>(content.data());
    std::size_t safe = 0;
    for (std::size_t i = content.size() > kSlack ? content.size() - kSlack : 0; i-- > 0;) {
        if (d[i] == '\n' || d[i] == '\r') {
            safe = i + 1;
            break;
        }
    }
    Samples::Walked w = samples.walk(d, 0, safe);
    std::size_t from = w.at;
    if (w.how == Samples::Walk::Done) {
        std::vector<char> tail(content.size() - safe + 1 + kSlack, '\n');
        std::memcpy(tail.data(), d + safe, content.size() - safe);
        w = samples.walk(tail.data(), 0, content.size() - safe + 1);
        from = safe + w.at;
    }
    if (w.how == Samples::Walk::Invalid) return false;
    if (w.how == Samples::Walk::Done) return true;
    util::CsvReader rows(content.subspan(from), csv_options());
    return samples.read_rest(rows);
}

// The log from the stream, in blocks of 1 MiB (a longer line doubles the block); the
// partial last line of a block moves to the front of the next.
support::Expected<bool, IoError> read_stream(filesystem::ReadSeek& stream, Samples& samples) {
    std::vector<char> block((std::size_t{1} << 20) + kSlack);
    std::size_t size = 0;
    bool eof = false;
    for (;;) {
        const std::size_t room = block.size() - kSlack;
        while (!eof && size < room) {
            auto n = stream.read(std::span(reinterpret_cast<std::uint8_t*>(block.data()) + size, room - size));
            if (!n) {
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return unexpected(std::move(n.error()));
            }
            if (*n == 0) eof = true;
            size += *n;
        }
        std::size_t end = size;
        if (eof) {
            block[size] = '\n';  // the last line's end
            end = size + 1;
        } else {
            while (end > 0 && block[end - 1] != '\n' && block[end - 1] != '\r') --end;
            if (end == 0) {  // one line fills the block
                block.resize((block.size() - kSlack) * 2 + kSlack);
                continue;
            }
        }
        const Samples::Walked w = samples.walk(block.data(), 0, end);
        if (w.how == Samples::Walk::Invalid) return false;
        if (w.how == Samples::Walk::Quoted) {
            Resumed rest(std::span(reinterpret_cast<const std::uint8_t*>(block.data()) + w.at, size - w.at), stream);
            util::CsvReader rows(rest, csv_options());
            return samples.read_rest(rows);
        }
        if (eof) return true;
        std::memmove(block.data(), block.data() + end, size - end);
        size -= end;
    }
}

}  // namespace

std::optional<std::string> find_gyro_csv(std::string_view path, std::string_view file_name) {
    const std::vector<filesystem::FolderEntry> entries = filesystem::list_folder(filesystem::get_folder(path));
    const auto find = [&](const std::string& candidate) -> std::optional<std::string> {
        for (const auto& [name, location] : entries) {
            if (name == candidate) return location;
        }
        return std::nullopt;
    };
    if (starts_with(file_name, "RC_")) {
        return find("RC_GyroData" + std::string(after_first_underscore(file_name)) + ".csv");
    }
    if (starts_with(file_name, "IF-RC")) {
        const std::string part = replace_mp4(ascii_lower(after_first_underscore(file_name)), "");
        if (auto found = find("gyroDate" + part + ".csv")) return found;
        return find("gyroData" + part + ".csv");
    }
    if (starts_with(file_name, "Thumb")) return find(replace_mp4(file_name, ".csv"));
    return std::nullopt;
}

std::optional<RuncamReader> detect(std::span<const std::uint8_t> probe, std::string_view path, bool no_other_files) {
    if (!support::utf8::is_valid(path)) path = {};
    const std::string file_name = filesystem::get_filename(path);
    RuncamReader reader;
    std::string_view log = as_text(probe);
    const std::string lower = ascii_lower(file_name);
    if (!no_other_files && lower.size() >= 4 && lower.ends_with(".mp4")) {
        if (auto companion = find_gyro_csv(path, file_name)) {
            auto bytes = filesystem::read(*companion);
            if (!bytes) return std::nullopt;
            reader.content = std::move(*bytes);
            log = as_text(reader.content);
        }
    }
    if (std::none_of(kHeaders.begin(), kHeaders.end(), [&](std::string_view h) { return starts_with(log, h); })) {
        return std::nullopt;
    }
    reader.model = model_of(log, file_name);
    return reader;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const RuncamReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag, InputOptions options) {
    try {
        Bounds bounds;
        if (reader.content.empty()) {
            auto got = stream_bounds(stream);
            if (!got) return unexpected(std::move(got.error()));
            bounds = *got;
        } else {
            count(reader.content, bounds);
        }
        Samples samples(bounds, reader.model == "Runcam 5 Orange");
        auto read = reader.content.empty() ? read_stream(stream, samples) : read_content(reader.content, samples);
        if (!read) return unexpected(std::move(read.error()));
        if (!*read) return unexpected(IoError(IoErrorKind::InvalidData));
        util::Series gyro = std::move(samples.gyro);
        util::Series accl = std::move(samples.accl);

        const bool thumb = reader.model == "Thumb";
        const double range = thumb ? 1000.0 : 500.0;
        const std::string_view orientation = thumb                                  ? "Yxz"
                                             : reader.model == "Mobius Maxi 4K"   ? "yxz"
                                             : reader.model == "iFlight GOCam GR" ? "xZy"
                                                                                  : "xzY";
        using util::ImuSensor;
        GroupedTagMap map;
        insert_tag(map, util::imu_data_tag(ImuSensor::Accelerometer, std::move(accl)), options);
        insert_tag(map, util::imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitG), options);
        insert_tag(map, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitDegPerSecond), options);
        insert_tag(map, util::imu_scale_tag(ImuSensor::Gyroscope, 32768.0 / range), options);
        insert_tag(map, util::imu_scale_tag(ImuSensor::Accelerometer, 16384.0), options);
        insert_tag(map, util::imu_orientation_tag(ImuSensor::Gyroscope, orientation), options);
        insert_tag(map, util::imu_orientation_tag(ImuSensor::Accelerometer, orientation), options);
        SampleInfo s;
        s.tag_map = std::move(map);
        std::vector<SampleInfo> out;
        out.push_back(std::move(s));
        return out;
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

}  // namespace motion_meta::runcam
