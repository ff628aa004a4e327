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
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
    w = (w << (8 * (8 - n))) | (kZeros >> (8 * n - 8) >> 8);
    if ((w & kHighNibbles) != kZeros || ((w + 0x0606060606060606ull) & kHighNibbles) != kZeros) return std::nullopt;
    w -= kZeros;
    w = w * 10 + (w >> 8);
    w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<std::uint32_t>(w);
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
    for (const std::uint8_t c : b) {
        lf += c == '\n';
        cr += c == '\r';
        commas += c == ',';
    }
    if (cr != 0) {
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            crlf += static_cast<std::size_t>(b[i] == '\r') & static_cast<std::size_t>(b[i + 1] == '\n');
        }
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
    util::CsvOptions csv;
    csv.invalid_utf8 = util::CsvInvalidUtf8::Keep;  // the fields are numbers: no UTF-8 test
    try {
        std::optional<util::CsvReader> rows;
        Bounds bounds;
        if (reader.content.empty()) {
            auto got = stream_bounds(stream);
            if (!got) return unexpected(std::move(got.error()));
            bounds = *got;
            rows.emplace(stream, csv);
        } else {
            count(reader.content, bounds);
            rows.emplace(std::span<const std::uint8_t>(reader.content), csv);
        }
        const bool orange = reader.model == "Runcam 5 Orange";
        util::Series gyro, accl;
        for (;;) {
            auto row = rows->next();
            if (!row) return unexpected(util::to_io_error(row.error()));
            if (!*row) break;
            const util::CsvRecord& r = **row;
            if (r[0] == "time" || r[0] == "time(ms)") continue;
            std::array<double, 7> v{};
            const std::size_t used = r.size() >= 7 ? 7 : r.size() >= 4 ? 4 : 1;
            for (std::size_t i = 0; i < used; ++i) {
                auto n = cell_number(r[i]);
                if (!n) return unexpected(IoError(IoErrorKind::InvalidData));
                v[i] = *n;
            }
            if (used == 1) continue;
            const double t = v[0] / 1000.0;
            append(gyro, {t, v[1], v[2], v[3]}, bounds.gyro());
            if (used == 7) append(accl, orange ? TimeVector3<double>{t, v[5], v[6], -v[4]}
                                               : TimeVector3<double>{t, v[4], v[5], v[6]}, bounds.accl());
        }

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
