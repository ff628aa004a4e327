#include "motion-meta/src/runcam/mod.h"

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/util/csv.h"
#include "motion-meta/src/util/text_log.h"
#include "support/cpu_features.h"
#include "support/large_pages.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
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

// The bytes from the stream's position to its end, the stream left where it was; none
// when it cannot tell.
support::Expected<std::optional<std::uint64_t>, IoError> remaining_length(filesystem::ReadSeek& stream) {
    const auto start = stream.stream_position();
    if (!start || *start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::optional<std::uint64_t>{};
    }
    const auto last = stream.seek(filesystem::SeekFrom::End, 0);
    auto back = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*start));
    if (!back) return support::unexpected(std::move(back.error()));
    if (!last || *last < *start) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(*last - *start);
}

// The bounds of a stream from its first bytes, `block`: exact when they are all of it,
// otherwise scaled to the stream's length with a little to spare (a log's lines are
// alike all through), so that the stream is read once; the lists grow past an estimate
// that falls short. The block's own without a length.
Bounds first_block_bounds(std::span<const std::uint8_t> block, bool all, std::optional<std::uint64_t> length) {
    Bounds b;
    count(block, b);
    if (all || !length || *length <= block.size() || block.empty()) return b;
    const double scale = static_cast<double>(*length) / static_cast<double>(block.size()) * (1.0 + 1.0 / 32);
    const auto scaled = [&](std::size_t n) {
        const double v = static_cast<double>(n) * scale + 64.0;
        // No more than the length itself could hold, whatever the stream claims.
        return v >= static_cast<double>(*length) ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                       *length, std::numeric_limits<std::size_t>::max() / 64))
                                                 : static_cast<std::size_t>(v);
    };
    return {scaled(b.line_ends), scaled(b.commas)};
}

// An hour-long log's lists are hundreds of MB. The first growth takes the samples'
// bound or its estimate when there is one, so that the list is filled in place; each
// growth goes to a fresh block that is offered large pages before anything is written to
// it, rather than faulting it in 4 KiB at a time. A reservation refused for an estimate
// falls back to doubling.
[[gnu::noinline]] void grow(util::Series& s, std::size_t at_most) {
    const std::size_t doubled = std::max<std::size_t>({1024, s.capacity() * 2, s.size() + 1});
    std::size_t want = s.capacity() == 0 && at_most > 0 ? at_most : doubled;
    util::Series next;
    try {
        next.reserve(want);
    } catch (const std::length_error&) {
        want = doubled;
    } catch (const std::bad_alloc&) {
        if (want <= doubled) throw;
        want = doubled;
    }
    if (next.capacity() < want) next.reserve(want);
    support::advise_large_pages(next.data(), next.capacity() * sizeof(TimeVector3<double>));
    next.insert(next.end(), s.begin(), s.end());
    s.swap(next);
}

// An estimate well over what came leaves the list as long as what it holds.
void fit(util::Series& s) {
    if (s.capacity() - s.size() > s.size() / 8 + 4096) s.shrink_to_fit();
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

// What ends a cell, and whether the cell is of the plain shape (kBad when not).
constexpr std::uint8_t kComma = 0, kLineEnd = 1, kQuote = 2, kKind = 3, kBad = 4;

inline std::uint8_t kind_of(char c) noexcept {
    return c == '\n' || c == '\r' ? kLineEnd : c == '"' ? kQuote : kComma;
}

// The places in d[0, end) of ',', LF, CR and '"', in order, from out on; their number.
// Up to 7 places past the last are written.
std::size_t index_stops_plain(const char* d, std::size_t end, std::uint32_t* out) noexcept {
    std::uint32_t* const first = out;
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
    return static_cast<std::size_t>(out - first);
}

#if defined(__x86_64__)
// What index_stops_plain does, 64 bytes a step, with the bytes told apart by one table lookup on
// their low four bits: those of ',', LF, CR and '"' differ, and a byte from 0x80 looks up
// 0, which no such byte equals.
[[gnu::target("avx2,bmi,popcnt")]] std::size_t index_stops_avx2(const char* d, std::size_t end,
                                                                std::uint32_t* out) noexcept {
    const __m256i table = _mm256_setr_epi8(1, 0, '"', 0, 0, 0, 0, 0, 0, 0, '\n', 0, ',', '\r', 0, 0,  //
                                           1, 0, '"', 0, 0, 0, 0, 0, 0, 0, '\n', 0, ',', '\r', 0, 0);
    std::uint32_t* const first = out;
    for (std::size_t at = 0; at < end; at += 64) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at + 32));
        std::uint64_t bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, lo), lo))) |
            (std::uint64_t{static_cast<std::uint32_t>(
                 _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, hi), hi)))}
             << 32);
        if (end - at < 64) bits &= (std::uint64_t{1} << (end - at)) - 1;
        const auto count = static_cast<std::size_t>(_mm_popcnt_u64(bits));
        const auto base = static_cast<std::uint32_t>(at);
        for (std::size_t j = 0; j < count; j += 8) {
            for (std::size_t i = 0; i < 8; ++i) {
                out[j + i] = base + static_cast<std::uint32_t>(_tzcnt_u64(bits));
                bits = _blsr_u64(bits);
            }
        }
        out += count;
    }
    return static_cast<std::size_t>(out - first);
}
#endif

#if defined(__x86_64__)
// read_cells' loop four cells at a time, for the cells from `from` (at least 1, with
// stops[from] at least 7) up to m or a few past it, into the room after m: cell_in_place's
// values and kBad for each, the cells of 8 to 16 bytes read by it. Returns where it ended.
[[gnu::target("avx2")]] std::size_t read_cells_avx2(const char* d, const std::uint32_t* stops, std::size_t from,
                                                    std::size_t m, double* values, std::uint8_t* codes) noexcept {
    const __m256i zeros = _mm256_set1_epi8('0'), ones = _mm256_set1_epi64x(-1), eight = _mm256_set1_epi64x(8);
    std::size_t i = from;
    for (; i < m; i += 4) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stops + i));
        const __m128i s = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops + i - 1)),
                                        _mm_set1_epi32(-1));  // the byte after the stop before
        const __m256i len = _mm256_cvtepu32_epi64(_mm_sub_epi32(e, s));  // a cell's bytes, up to 2^32 - 1
        // The 7 bytes before each cell's end and the byte that ends it, loaded one by one
        // (a gather is slower on some processors): moved up a byte, the cell fills the
        // top len bytes of its lane.
        const auto at = [&](std::size_t k) {
            std::int64_t w;
            std::memcpy(&w, d + stops[i + k] - 7, 8);
            return w;
        };
        const __m256i raw = _mm256_setr_epi64x(at(0), at(1), at(2), at(3));
        const __m256i end_byte = _mm256_srli_epi64(raw, 56);
        const __m256i w = _mm256_slli_epi64(raw, 8);
        const __m256i shift = _mm256_slli_epi64(_mm256_sub_epi64(eight, len), 3);  // above 63 for len 0 or past 8
        const __m256i first = _mm256_and_si256(_mm256_srlv_epi64(w, shift), _mm256_set1_epi64x(0xFF));
        const __m256i negative = _mm256_cmpeq_epi64(first, _mm256_set1_epi64x('-'));
        const __m256i sign = _mm256_or_si256(negative, _mm256_cmpeq_epi64(first, _mm256_set1_epi64x('+')));
        const __m256i digits_at = _mm256_sllv_epi64(_mm256_sllv_epi64(ones, shift), _mm256_and_si256(sign, eight));
        const __m256i x = _mm256_sub_epi8(_mm256_blendv_epi8(zeros, w, digits_at), zeros);
        const __m256i all_digits =
            _mm256_cmpeq_epi64(_mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(9)), x), ones);
        const __m256i short_cell = _mm256_cmpgt_epi64(eight, len);  // up to 7 bytes
        const __m256i no_digit = _mm256_cmpeq_epi64(digits_at, _mm256_setzero_si256());
        const __m256i ok = _mm256_andnot_si256(no_digit, _mm256_and_si256(all_digits, short_cell));
        // Two digits to a 16-bit lane, four to 32, eight to 64; below 10^8, exact in a double.
        const __m256i four =
            _mm256_madd_epi16(_mm256_maddubs_epi16(x, _mm256_set1_epi16(0x010A)), _mm256_set1_epi32(0x00010064));
        const __m256i value =
            _mm256_add_epi64(_mm256_mul_epu32(four, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(four, 32));
        const __m256d magnitude =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(value, _mm256_set1_epi64x(0x4330000000000000ll))),
                          _mm256_set1_pd(4503599627370496.0));
        _mm256_storeu_pd(values + i, _mm256_or_pd(magnitude, _mm256_castsi256_pd(_mm256_slli_epi64(negative, 63))));
        // The codes: what ends each cell, kBad where it is not plain.
        const __m256i line_end = _mm256_or_si256(_mm256_cmpeq_epi64(end_byte, _mm256_set1_epi64x('\n')),
                                                 _mm256_cmpeq_epi64(end_byte, _mm256_set1_epi64x('\r')));
        const __m256i quote = _mm256_cmpeq_epi64(end_byte, _mm256_set1_epi64x('"'));
        const __m256i code = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(line_end, _mm256_set1_epi64x(kLineEnd)),
                            _mm256_and_si256(quote, _mm256_set1_epi64x(kQuote))),
            _mm256_andnot_si256(ok, _mm256_set1_epi64x(kBad)));
        // One byte of each 64-bit lane, to four bytes.
        const __m256i bytes = _mm256_shuffle_epi8(code, _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                          -1, -1, -1, -1, 0, 8, -1, -1, -1, -1, -1, -1,
                                                                          -1, -1, -1, -1, -1, -1, -1, -1));
        const auto four_codes = static_cast<std::uint32_t>(_mm256_extract_epi16(bytes, 0)) |
                                (static_cast<std::uint32_t>(_mm256_extract_epi16(bytes, 8)) << 16);
        std::memcpy(codes + i, &four_codes, 4);
        // Cells of 8 to 16 bytes, rare, as cell_in_place reads them.
        const __m256i longer = _mm256_andnot_si256(short_cell, _mm256_cmpgt_epi64(_mm256_set1_epi64x(17), len));
        if (!_mm256_testz_si256(longer, longer)) [[unlikely]] {
            const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(longer));
            for (std::size_t k = 0; k < 4; ++k) {
                if (((lanes >> k) & 1) == 0) continue;
                const std::size_t from_byte = stops[i + k - 1] + 1;
                const bool plain = cell_in_place(d + from_byte, stops[i + k] - from_byte, values[i + k]);
                codes[i + k] = static_cast<std::uint8_t>((codes[i + k] & kKind) | (plain ? 0 : kBad));
            }
        }
    }
    return i;
}
#endif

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
    void set_bounds(Bounds bounds) { bounds_ = bounds; }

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
    // first, then every cell between two of them is read, and only then are the lines
    // put together from the cells' values and codes, so that no cell waits on the one
    // before it.
    Walked walk_window(const char* d, std::size_t end) {
        const std::size_t m = index_stops(d, end);
        read_cells(d, m);
        const std::uint32_t* stops = stops_.data();
        const std::uint8_t* codes = codes_.data();
        const double* values = values_.data();
        std::size_t j = 0;
        while (j < m) {
            std::uint64_t w;
            std::memcpy(&w, codes + j, 8);
            // Six numbers ending at commas and a seventh at the line's end.
            if ((w & 0x00FFFFFFFFFFFFFFull) == (std::uint64_t{kLineEnd} << 48)) [[likely]] {
                add(values + j, true);
                j += 7;
                continue;
            }
            const std::size_t line_start = j == 0 ? 0 : stops[j - 1] + 1;
            const std::size_t q = static_cast<std::size_t>(std::countr_zero(w)) / 8;  // 8 when w is 0
            if (q >= 7) {  // seven numbers, and columns past the seventh are not read
                std::size_t r = j + 7;
                while ((codes[r] & kKind) == kComma) ++r;
                if ((codes[r] & kKind) == kLineEnd) {
                    add(values + j, true);
                    j = r + 1;
                    continue;
                }
            } else if (codes[j + q] == kLineEnd) {
                if (q >= 3) add(values + j, false);
                j += q + 1;
                continue;
            } else if (q == 0 && codes[j] == (kLineEnd | kBad) && stops[j] == line_start) {  // a blank line
                ++j;
                continue;
            }
            const char* line_end = std::find_if(d + line_start, d + end,
                                                [](char c) { return c == '\n' || c == '\r' || c == '"'; });
            if (*line_end == '"') return {Walk::Quoted, line_start};
            const auto n = static_cast<std::size_t>(line_end - (d + line_start));
            if (!add_line(std::span(reinterpret_cast<const std::uint8_t*>(d + line_start), n))) return {Walk::Invalid};
            while (stops[j] < line_start + n) ++j;
            ++j;  // the line's end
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
    // A sample from the time and the numbers after it: three of the gyroscope, and when
    // with_accl three of the accelerometer.
    void add(const double* v, bool with_accl) {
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
        if (used > 1) add(v.data(), used == 7);
        return true;
    }

    // One line without a quote or line end, as the CSV reader cuts it.
    bool add_line(std::span<const std::uint8_t> line) {
        util::CsvReader one(line, csv_options());
        auto row = one.next();
        return !row || !*row || add_record(**row);  // bytes in memory cannot fail to read
    }

    // The places in d[0, end) of ',', LF, CR and '"', in order, into stops_; their number.
    std::size_t index_stops(const char* d, std::size_t end) {
        if (stops_.size() < end + 64) stops_.resize(end + 64);
        std::uint32_t* out = stops_.data();
#if defined(__x86_64__)
        out += support::cpu::has_avx2() ? index_stops_avx2(d, end, out) : index_stops_plain(d, end, out);
#else
        out += index_stops_plain(d, end, out);
#endif
        const auto m = static_cast<std::size_t>(out - stops_.data());
        std::fill_n(out, 8, static_cast<std::uint32_t>(end - 1));  // the window's last line end
        return m;
    }

    // For each of the m cells before stops_[i], from the byte after the stop before it
    // (the window's start for the first): its value and its code, what ends it (kComma,
    // kLineEnd or kQuote) with kBad when it is not of the plain shape. Eight codes past the
    // last read as bad line ends.
    void read_cells(const char* d, std::size_t m) {
        if (values_.size() < m + 8) {
            values_.resize(m + 8);
            codes_.resize(m + 8);
        }
        std::size_t i = 0;
        // The vector reading loads the 7 bytes before a cell's end.
        while (i < m && (i == 0 || stops_[i] < 7)) {
            read_cell(d, i);
            ++i;
        }
#if defined(__x86_64__)
        if (support::cpu::has_avx2()) i = read_cells_avx2(d, stops_.data(), i, m, values_.data(), codes_.data());
#endif
        for (; i < m; ++i) read_cell(d, i);
        std::fill_n(codes_.data() + m, 8, kLineEnd | kBad);
    }

    void read_cell(const char* d, std::size_t i) {
        const std::size_t s = i == 0 ? 0 : stops_[i - 1] + 1;
        const std::size_t e = stops_[i];
        const bool ok = cell_in_place(d + s, e - s, values_[i]);
        codes_[i] = static_cast<std::uint8_t>(kind_of(d[e]) | (ok ? 0 : kBad));
    }


    Bounds bounds_;
    bool orange_;
    std::vector<std::uint32_t> stops_;
    std::vector<double> values_;
    std::vector<std::uint8_t> codes_;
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
// partial last line of a block moves to the front of the next. The bounds come from the
// first block.
support::Expected<bool, IoError> read_stream(filesystem::ReadSeek& stream, Samples& samples) {
    auto length = remaining_length(stream);
    if (!length) return unexpected(std::move(length.error()));
    std::vector<char> block((std::size_t{1} << 20) + kSlack);
    std::size_t size = 0;
    bool eof = false;
    bool first = true;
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
        if (first) {
            samples.set_bounds(
                first_block_bounds(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), size), eof, *length));
            first = false;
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
        if (!reader.content.empty()) count(reader.content, bounds);
        Samples samples(bounds, reader.model == "Runcam 5 Orange");
        auto read = reader.content.empty() ? read_stream(stream, samples) : read_content(reader.content, samples);
        if (!read) return unexpected(std::move(read.error()));
        if (!*read) return unexpected(IoError(IoErrorKind::InvalidData));
        fit(samples.gyro);
        fit(samples.accl);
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
