/*
 * Recognises a motion log by its column names and reads it in two stages: read_squeezed pulls the
 * bytes into memory with white space reduced, then parse chooses the delimiter and runs a
 * CsvReader over that buffer. Squeezing has to come first, because the delimiter test looks for
 * names exactly one blank apart. The squeezed text must stay alive and unchanged while the reader
 * works, since the reader is given a span over it.
 */
#include "motion-meta/src/phone_apps/km_recorder.h"

#include "motion-meta/src/phone_apps/column_table.h"
#include "motion-meta/src/util/text_log.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace motion_meta::phone_apps::km_recorder {

namespace {

enum Name : std::size_t { kTime, kAccelX, kGyroX = kAccelX + 3, kNames = kGyroX + 3 };

constexpr std::array<std::string_view, kNames> kColumns = {"Time", "Xg", "Yg", "Zg", "Pitch", "Roll", "Yaw"};

constexpr std::size_t kDetectWindow = 200;
constexpr std::string_view kBlankHeader = "Time Xg Yg Zg";
// A size the caller claims is not trusted further than this for one allocation.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;
constexpr std::size_t kBlock = 8192;

bool kept_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Differs from kept_white_space only in leaving out '\n', so a line end is kept even inside a run
// and rows stay apart.
bool squeezed(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r'; }

// The bytes from the stream's position up to `size`, each run of white space after a
// white-space byte losing its blanks, tabs, form feeds and carriage returns.
support::Expected<std::string, IoError> read_squeezed(filesystem::ReadSeek& stream, std::uint64_t size) {
    auto here = stream.stream_position();
    if (!here) return support::unexpected(std::move(here.error()));
    // A position at or past `size` gives 0 instead of wrapping round, and the result is then an
    // empty text.
    std::uint64_t left = size > *here ? size - *here : 0;
    std::string text;
    try {
        text.reserve(static_cast<std::size_t>(std::min(left, kMaxReserve)));
        std::array<std::uint8_t, kBlock> block;
        // Declared outside the block loop so that a run of blanks split between two blocks is
        // squeezed like any other.
        char prev = '\0';
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
            auto n = stream.read(std::span(block.data(), want));
            if (!n) {
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return support::unexpected(std::move(n.error()));
            }
            if (*n == 0) return support::unexpected(short_read());
            left -= *n;
            // Written in place past the kept text, then cut to what was kept.
            const std::size_t base = text.size();
            text.resize(base + *n);
            char* out = text.data() + base;
            for (std::size_t i = 0; i < *n; ++i) {
                const char c = static_cast<char>(block[i]);
                // A dropped byte leaves prev alone, so the rest of the run is still compared with
                // white space: "1 \t 2" becomes "1 2", and "1 \r\n  2" becomes "1 \n2".
                if (kept_white_space(prev) && squeezed(c)) continue;
                *out++ = c;
                prev = c;
            }
            text.resize(static_cast<std::size_t>(out - text.data()));
        }
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    return text;
}

}  // namespace

bool detect(std::span<const std::uint8_t> probe) {
    // Without this test size() - 1 would wrap round for an empty probe. A probe of 150 bytes gives
    // a window of 149, one of 201 or more gives 200.
    if (probe.empty()) return false;
    const std::string_view window(reinterpret_cast<const char*>(probe.data()),
                                  std::min(kDetectWindow, probe.size() - 1));
    return std::all_of(kColumns.begin(), kColumns.end(),
                       [&](std::string_view name) { return window.find(name) != std::string_view::npos; });
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const InputOptions& options) {
    using namespace util;
    auto text = read_squeezed(stream, size);
    if (!text) return support::unexpected(std::move(text.error()));
    // Columns padded with several blanks match here too, as "Time   Xg  Yg Zg" has already been
    // squeezed to single blanks.
    const char delimiter = text->find(kBlankHeader) != std::string::npos ? ' ' : ',';
    CsvReader reader(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                     text_log_csv(delimiter, CsvFieldCount::Any));
    TimeOrigin clock;
    Series accel, gyro;
    const std::array<SensorColumns, 2> sensors = {{{kAccelX, &accel}, {kGyroX, &gyro}}};
    if (auto r = read_rows(reader, ColumnTable{kColumns}, sensors, clock); !r) {
        return support::unexpected(std::move(r.error()));
    }
    const std::array<SensorTags, 2> published = {{{ImuSensor::Accelerometer, &accel}, {ImuSensor::Gyroscope, &gyro}}};
    return whole_log_result(published, clock, options);
}

}  // namespace motion_meta::phone_apps::km_recorder
