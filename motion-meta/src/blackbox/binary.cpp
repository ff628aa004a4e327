#include "motion-meta/src/blackbox/binary.h"

#include "motion-meta/src/blackbox/field_mapping.h"
#include "motion-meta/src/blackbox/header_tags.h"
#include "rotorlog/src/lib.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace motion_meta::blackbox {

namespace {

constexpr std::string_view kTarget = "motion_meta::blackbox";
constexpr std::string_view kLogStart = "H Product:Blackbox";

// A size the stream claims is not trusted further than this for one allocation; the
// rest grows as it is read.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

using FileBytes = std::vector<std::uint8_t>;

support::Expected<FileBytes, IoError> read_to_end(filesystem::ReadSeek& stream) {
    auto here = stream.stream_position();
    if (!here) return support::unexpected(std::move(here.error()));
    auto end = stream.seek(filesystem::SeekFrom::End, 0);
    if (!end) return support::unexpected(std::move(end.error()));
    if (*here > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return support::unexpected(IoError(IoErrorKind::InvalidInput, "stream position out of range"));
    }
    auto back = stream.seek(filesystem::SeekFrom::Start, static_cast<std::int64_t>(*here));
    if (!back) return support::unexpected(std::move(back.error()));
    FileBytes out;
    try {
        out.reserve(static_cast<std::size_t>(std::min(*end > *here ? *end - *here : 0, kMaxReserve)));
        std::array<std::uint8_t, 64 * 1024> spill;
        for (;;) {
            const std::size_t old = out.size();
            support::Expected<std::size_t, IoError> n = std::size_t{0};
            if (out.capacity() > old) {
                // Straight into the vector: within its capacity a resize does not move it.
                out.resize(std::min(out.capacity(), old + kReadBlock));
                n = stream.read(std::span(out).subspan(old));
                out.resize(old + (n ? *n : 0));
            } else {
                // Past the size the stream claimed, through a small block: most streams
                // end there, and an empty read should not cost a larger buffer.
                n = stream.read(spill);
                if (n) out.insert(out.end(), spill.begin(), spill.begin() + static_cast<std::ptrdiff_t>(*n));
            }
            if (!n) {
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return support::unexpected(std::move(n.error()));
            }
            if (*n == 0) break;
        }
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
    return out;
}

// The fewest bytes a main frame takes: its type byte, and one byte for each group of an
// encoding other than Null (every other encoding writes at least one).
std::size_t smallest_main_frame(const rotorlog::BlackboxHeader& header) {
    const auto bytes = [](const std::vector<rotorlog::FieldGroup>& groups) {
        return static_cast<std::size_t>(std::count_if(groups.begin(), groups.end(), [](const rotorlog::FieldGroup& g) {
            return g.encoding != rotorlog::FieldEncoding::Null;
        }));
    };
    return 1 + std::min(bytes(header.i_encodings), bytes(header.p_encodings));
}

support::Expected<SampleInfo, IoError> read_log(rotorlog::LogReader& reader, std::uint64_t index,
                                                const InputOptions& options) {
    const rotorlog::BlackboxHeader& header = reader.header();
    const bool imu_only = options.engine_read;
    SampleInfo sample;
    sample.sample_index = index;

    std::optional<std::string_view> acc_1g;
    detail::HeaderEntries entries;
    entries.reserve(header.other_headers.size());
    // In the order the log wrote them.
    for (const std::string& name : header.other_header_order) {
        const auto it = header.other_headers.find(name);
        if (it == header.other_headers.end()) continue;
        if (name == "acc_1G") {
            acc_1g = it->second;
        } else {
            entries.emplace_back(name, it->second);
        }
    }
    // The line's bit pattern as a float, not the decoder's value in radians.
    const double gyro_scale = static_cast<double>(std::bit_cast<float>(header.gyro_scale_bits));
    GroupedTagMap tags;
    auto inserted = detail::insert_header_tags(tags, entries, gyro_scale, detail::accelerometer_scale(acc_1g), options);
    if (!inserted) return support::unexpected(std::move(inserted.error()));

    std::vector<std::string_view> names;
    names.reserve(header.i_fields.size());
    for (const rotorlog::FieldDef& f : header.i_fields) names.push_back(f.name);
    FieldMapping mapping = map_field_to_tag(names);
    std::vector<FedSlot> active = fed_slots(mapping, imu_only);
    // An hour of frames makes IMU series of hundreds of megabytes, and growing them by
    // doubling writes each element twice into fresh memory. No log has more main frames
    // than its data holds at the smallest frame size, so these series reserve that many
    // elements up front, but never more bytes than the data: address space, which only
    // becomes memory as it is written. What a log did not use is given back after it.
    const std::size_t data_bytes = reader.data().size();
    const std::size_t most_frames = data_bytes / smallest_main_frame(header);
    for (const SharedTag& tag : mapping.tags) {
        if (is_imu_tag(*tag)) reserve_series(*tag, most_frames, data_bytes);
    }

    std::int64_t previous_iteration = -1;
    std::int64_t previous_time = -1;
    bool accepted = false;
    double first_s = 0.0;
    double last_s = 0.0;
    while (auto frame = rotorlog::next_frame(reader)) {
        if (const auto* event = std::get_if<rotorlog::Event>(&*frame)) {
            if (std::holds_alternative<rotorlog::LogEnd>(event->event)) break;
            continue;
        }
        const auto* main = std::get_if<rotorlog::Main>(&*frame);
        if (main == nullptr) continue;
        const std::span<const std::int64_t> values = main->values;
        if (values.size() < 2) continue;  // the decoder never gives fewer: iteration and time
        // Fields 0 and 1 are the loop iteration and the time in microseconds by position,
        // as every header declares them. A restart without a new header ends the log.
        if (values[0] < previous_iteration || values[1] < previous_time) break;
        previous_iteration = values[0];
        previous_time = values[1];
        const double t = static_cast<double>(values[1]) / 1000000.0;
        if (!accepted) first_s = t;
        accepted = true;
        last_s = t;
        const std::size_t n = std::min(values.size(), mapping.slots.size());
        for (const FedSlot& s : active) {
            if (s.position >= n) break;
            push_field_value(s, imu_only, t, static_cast<double>(values[s.position]));
        }
        if (options.first_sample_only) break;
    }

    active.clear();
    mapping.slots.clear();
    for (const SharedTag& tag : mapping.tags) {
        if (is_imu_tag(*tag)) release_spare(*tag);
    }
    if (!accepted) return sample;  // no frame: no tag map, the header tags dropped
    for (const SharedTag& tag : mapping.tags) insert_tag(tags, std::move(tag->description), options);
    sample.tag_map = std::move(tags);
    sample.timestamp_ms = first_s * 1000.0;
    sample.duration_ms = (last_s - first_s) * 1000.0;
    return sample;
}

}  // namespace

bool has_log_start(std::string_view bytes) noexcept { return bytes.find(kLogStart) != std::string_view::npos; }

support::Expected<std::vector<SampleInfo>, IoError> parse_binary(filesystem::ReadSeek& stream,
                                                                 const InputOptions& options) {
    auto data = read_to_end(stream);
    if (!data) return support::unexpected(std::move(data.error()));
    return parse_binary(std::span<const std::uint8_t>(*data), options);
}

support::Expected<std::vector<SampleInfo>, IoError> parse_binary(std::span<const std::uint8_t> data,
                                                                 const InputOptions& options) {
    std::vector<SampleInfo> samples;
    rotorlog::LogInput input{data, true};
    std::uint64_t index = 0;
    std::optional<std::string> unusable;  // why the first unusable log start is
    for (std::size_t starts = 0;; ++starts) {
        if (starts == kMaxLogStarts) {
            const std::string_view rest(reinterpret_cast<const char*>(input.data.data()), input.data.size());
            if (has_log_start(rest)) {
                support::log_warn(kTarget, "Stopped after {} log starts", kMaxLogStarts);
                unusable.reset();  // that warning says why
            }
            break;
        }
        rotorlog::LogStart start = rotorlog::read_log_header(input);
        if (std::holds_alternative<rotorlog::NoMoreLogs>(start)) break;
        auto* log = std::get_if<rotorlog::Log>(&start);
        if (log == nullptr) {
            // Unusable: takes no index, the search goes on.
            if (!unusable) unusable = std::move(std::get<rotorlog::Unusable>(start).reason);
            continue;
        }
        auto sample = read_log(log->reader, index++, options);
        if (!sample) return support::unexpected(std::move(sample.error()));
        samples.push_back(std::move(*sample));
        if (options.first_sample_only) break;
    }
    // A file of the format that gives nothing says why.
    if (samples.empty() && unusable) support::log_warn(kTarget, "No usable log: {}", *unusable);
    return samples;
}

}  // namespace motion_meta::blackbox
