#include "motion-meta/src/util/normalized_imu.h"

#include "motion-meta/src/util/debug_text.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace motion_meta::util {

namespace {

constexpr std::string_view kTarget = "motion_meta::util";

constexpr double kStandardGravity = 9.80665;
constexpr double kDegreesPerRadian = 57.29577951308232;

// Vectors by time key in whole microseconds, in the order they were met. Settled into
// ascending keys with the last vector of each key kept, which is what an ordered map
// with replacing inserts gives, without a node per vector.
class KeyedVectors {
public:
    void put(std::int64_t key, const Vec3& v) {
        if (!items_.empty() && key < items_.back().first) sorted_ = false;
        items_.emplace_back(key, v);
    }
    void settle() {
        if (!sorted_) {
            std::stable_sort(items_.begin(), items_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            sorted_ = true;
        }
        // Keep the last of every run of equal keys.
        std::size_t out = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
            items_[out++] = items_[i];
        }
        items_.resize(out);
    }
    void reserve(std::size_t n) { items_.reserve(n); }
    const std::vector<std::pair<std::int64_t, Vec3>>& items() const noexcept { return items_; }

private:
    std::vector<std::pair<std::int64_t, Vec3>> items_;
    bool sorted_ = true;
};

// The three groups in the order every sample is handled.
struct Sensor {
    const GroupId* group;
    KeyedVectors* map;
    std::optional<double> interval;
    double running_ms = 0.0;  // time of the next raw vector; never reset between samples
    bool warned_scale = false;
    bool untimed = false;  // raw vectors without a usable interval: left out
};

double unit_factor(std::string_view unit) {
    if (unit == "g") return kStandardGravity;
    if (unit == "rad/s") return kDegreesPerRadian;
    return 1.0;
}

// An orientation text parsed once: which component goes where, and its sign.
struct Axes {
    std::array<int, 3> index{};
    std::array<double, 3> sign{};
};

support::Expected<Axes, ImuError> parse_axes(std::string_view text) {
    Axes axes;
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (i >= text.size()) {
            return support::unexpected(
                ImuError{fmt::format("Invalid orientation {}: three axis letters needed", debug_str(text))});
        }
        const support::utf8::Decoded d = support::utf8::decode(text, i);
        i += d.length;
        const char32_t c = d.code_point;
        switch (c) {
        case 'X': axes.index[k] = 0, axes.sign[k] = 1.0; break;
        case 'Y': axes.index[k] = 1, axes.sign[k] = 1.0; break;
        case 'Z': axes.index[k] = 2, axes.sign[k] = 1.0; break;
        case 'x': axes.index[k] = 0, axes.sign[k] = -1.0; break;
        case 'y': axes.index[k] = 1, axes.sign[k] = -1.0; break;
        case 'z': axes.index[k] = 2, axes.sign[k] = -1.0; break;
        default: {
            std::string bad;
            support::utf8::append(bad, c);
            return support::unexpected(ImuError{"Invalid orientation " + bad});
        }
        }
    }
    return axes;
}

Vec3 reorder(const Vec3& v, const Axes& a) {
    return {v[a.index[0]] * a.sign[0], v[a.index[1]] * a.sign[1], v[a.index[2]] * a.sign[2]};
}

std::optional<double> scale_of(const TagMap& tags) {
    if (const auto* v = get_t<TagKind::f64>(tags, TagId::Scale)) return *v;
    if (const auto* v = get_t<TagKind::f32>(tags, TagId::Scale)) return static_cast<double>(*v);
    if (const auto* v = get_t<TagKind::i16>(tags, TagId::Scale)) return static_cast<double>(*v);
    return std::nullopt;
}

std::string debug_interval(const std::optional<double>& v) {
    return v ? "Some(" + support::debug_real(*v) + ")" : std::string("None");
}

// Untimed vectors, stored as 16-bit counts or as 32-bit floats (GPMF type 'f').
std::optional<std::size_t> raw_length(const TagMap& tags) {
    if (const auto* d = get_t<TagKind::Vec_Vector3_i16>(tags, TagId::Data)) return d->size();
    if (const auto* d = get_t<TagKind::Vec_Vector3_f32>(tags, TagId::Data)) return d->size();
    return std::nullopt;
}

// Number of raw vectors in the group's Data tags over all samples.
std::size_t raw_vector_count(const std::vector<SampleInfo>& samples, const GroupId& group) {
    std::size_t count = 0;
    for (const auto& s : samples) {
        if (!s.tag_map) continue;
        const TagMap* tags = grouped_tag_map_get(*s.tag_map, group);
        if (tags == nullptr) continue;
        count += raw_length(*tags).value_or(0);
    }
    return count;
}

// An interval below one key step (a microsecond), or not finite, would put a group's
// raw vectors on one key.
bool usable_interval(const std::optional<double>& ms) {
    return ms && std::isfinite(*ms) && std::fabs(*ms) >= 0.001;
}

const TagId kTick = TagId::unknown(fourcc("TICK"));
const TagId kTock = TagId::unknown(fourcc("TOCK"));

// The interval from the payloads' own start and end ticks (GPMF "TICK" and "TOCK", in
// ms, in the stream or at the device level), for samples that carry no duration.
std::optional<double> interval_from_ticks(const std::vector<SampleInfo>& samples, const GroupId& group) {
    double span_ms = 0.0;
    std::size_t count = 0;
    for (const auto& s : samples) {
        if (!s.tag_map) continue;
        const TagMap* tags = grouped_tag_map_get(*s.tag_map, group);
        if (tags == nullptr) continue;
        const std::optional<std::size_t> n = raw_length(*tags);
        if (!n || *n == 0) continue;
        const TagMap* device = grouped_tag_map_get(*s.tag_map, GroupId::Default);
        auto tick_of = [&](const TagId& id) -> const std::uint32_t* {
            if (const auto* v = get_t<TagKind::u32>(*tags, id)) return v;
            return device != nullptr ? get_t<TagKind::u32>(*device, id) : nullptr;
        };
        const std::uint32_t* tick = tick_of(kTick);
        const std::uint32_t* tock = tick_of(kTock);
        if (tick == nullptr || tock == nullptr || *tock <= *tick) continue;
        span_ms += static_cast<double>(*tock - *tick);
        count += *n;
    }
    if (count == 0) return std::nullopt;
    return span_ms / static_cast<double>(count);
}

// Gives each vector of `other` (ascending keys) to the gyroscope sample nearest in time,
// within half the gyroscope's step there: its raw interval when it has one, else the gap
// between the two gyroscope times around the vector (the first or last gap past either
// end), as timed steps need not be even. A sample keeps the nearest of the vectors that
// chose it, the earlier on a tie; a vector midway between two samples goes to the earlier
// one unless that already holds one as near, so that the later one can take it.
void attach_nearest(const std::vector<std::pair<std::int64_t, Vec3>>& gyro,
                    const std::vector<std::pair<std::int64_t, Vec3>>& other,
                    const std::optional<double>& raw_interval_ms, std::vector<IMUData>& out,
                    std::optional<Vec3> IMUData::*field, std::vector<double>& best) {
    if (gyro.empty()) return;
    const bool raw = usable_interval(raw_interval_ms);
    const double raw_half_us = raw ? std::fabs(*raw_interval_ms) * 1000.0 / 2.0 : 0.0;
    auto time = [&](std::size_t i) { return static_cast<double>(gyro[i].first); };
    best.assign(gyro.size(), std::numeric_limits<double>::infinity());
    std::size_t j = 0;
    for (const auto& [key, v] : other) {
        while (j + 1 < gyro.size() && gyro[j + 1].first <= key) ++j;
        double half_us = 0.0;  // a single gyroscope time takes only a vector on it
        if (raw) {
            half_us = raw_half_us;
        } else if (j + 1 < gyro.size()) {
            half_us = (time(j + 1) - time(j)) / 2.0;
        } else if (j > 0) {
            half_us = (time(j) - time(j - 1)) / 2.0;
        }
        std::size_t at = j;
        double d = std::fabs(static_cast<double>(key) - time(j));
        if (j + 1 < gyro.size()) {
            const double next = time(j + 1) - static_cast<double>(key);
            if (next < d || (next == d && d >= best[j])) {
                at = j + 1;
                d = next;
            }
        }
        if (d > half_us || d >= best[at]) continue;
        best[at] = d;
        out[at].*field = v;
    }
}

}  // namespace

bool has_accurate_timestamps(const MotionInput& input) {
    switch (input.kind()) {
    case FormatKind::GoPro: return std::get<gopro::GoProReader>(input.format).has_quaternions;
    case FormatKind::Sony:
    case FormatKind::DJI:
    case FormatKind::Insta360:
    case FormatKind::Freefly: return true;
    case FormatKind::Blackmagic:
        return std::get<blackmagic::BrawReader>(input.format).model != "Micro Studio Camera 4K G2";
    default: return false;
    }
}

std::optional<double> mean_sample_interval(const std::vector<SampleInfo>& samples, const GroupId& group) {
    double total_duration = 0.0;
    std::uint64_t total_count = 0;
    std::uint64_t last_len = 0;
    std::optional<double> first_us;
    std::optional<double> last_us;
    for (const auto& s : samples) {
        total_duration += s.duration_ms;
        if (!s.tag_map || s.tag_map->empty()) continue;
        const TagMap* tags = grouped_tag_map_get(*s.tag_map, group);
        if (tags == nullptr) continue;
        std::optional<double> us;
        if (const auto* v = get_t<TagKind::u64>(*tags, TagId::TimestampUs)) {
            us = static_cast<double>(*v);
        } else if (const auto* v = get_t<TagKind::u64>(*tags, TagId::TimestampMs)) {
            us = static_cast<double>(*v) * 1000.0;
        } else if (const auto* v = get_t<TagKind::u32>(*tags, kTick)) {
            us = static_cast<double>(*v) * 1000.0;
        }
        if (us) {
            last_us = us;
            if (!first_us) first_us = us;
        }
        std::optional<std::uint64_t> len;
        if (const std::optional<std::size_t> raw = raw_length(*tags)) {
            len = *raw;
        } else if (const auto* q = get_t<TagKind::Vec_Quaternioni16>(*tags, TagId::Data)) {
            len = q->size();
        }
        if (len) {
            total_count += *len;
            last_len = *len;
        }
    }
    if (first_us && last_us && total_count != 0 && *last_us > *first_us) {
        const std::uint64_t spans = total_count - last_len == 0 ? 1 : total_count - last_len;
        return (*last_us - *first_us) / static_cast<double>(spans) / 1000.0;
    }
    if (total_count != 0) return total_duration / static_cast<double>(total_count);
    return std::nullopt;
}

support::Expected<Vec3, ImuError> apply_orientation(const Vec3& v, std::string_view orientation) {
    auto axes = parse_axes(orientation);
    if (!axes) return support::unexpected(std::move(axes.error()));
    return reorder(v, *axes);
}

support::Expected<std::vector<IMUData>, ImuError> normalized_imu(const MotionInput& input,
                                                                 std::optional<std::string> orientation) {
    if (!input.samples) return std::vector<IMUData>{};
    const std::vector<SampleInfo>& samples = *input.samples;

    KeyedVectors gyro_map, accl_map, magn_map;
    std::array<Sensor, 3> sensors{{{&GroupId::Gyroscope, &gyro_map, {}},
                                   {&GroupId::Accelerometer, &accl_map, {}},
                                   {&GroupId::Magnetometer, &magn_map, {}}}};

    std::array<std::size_t, 3> raw_counts{};
    for (std::size_t k = 0; k < sensors.size(); ++k) raw_counts[k] = raw_vector_count(samples, *sensors[k].group);
    if (input.camera_type() == "GoPro") {
        for (auto& s : sensors) s.interval = mean_sample_interval(samples, *s.group);
    } else {
        double total_duration = 0.0;
        for (const auto& s : samples) total_duration += s.duration_ms;
        for (std::size_t k = 0; k < sensors.size(); ++k) {
            if (raw_counts[k] != 0) sensors[k].interval = total_duration / static_cast<double>(raw_counts[k]);
        }
    }
    // Samples without durations (a single raw GPMF payload) give an interval of 0: the
    // payloads' own ticks time them where they have them, else the raw vectors are left
    // out rather than all put on one key.
    for (std::size_t k = 0; k < sensors.size(); ++k) {
        Sensor& sensor = sensors[k];
        if (raw_counts[k] == 0 || usable_interval(sensor.interval)) continue;
        sensor.interval = interval_from_ticks(samples, *sensor.group);
        if (usable_interval(sensor.interval)) continue;
        sensor.interval.reset();
        sensor.untimed = true;
        support::log_warn(kTarget, "Skipping {} data: its samples could not be timed", *sensor.group);
    }
    support::log_debug(kTarget, "Reading duration: ({}, {}, {})", debug_interval(sensors[0].interval),
                       debug_interval(sensors[1].interval), debug_interval(sensors[2].interval));
    {
        // Both comparisons use the gyroscope interval as first computed; the
        // magnetometer's, applied last, decides the gyroscope's when both apply.
        const std::optional<double> g0 = sensors[0].interval;
        std::optional<double>& a = sensors[1].interval;
        std::optional<double>& m = sensors[2].interval;
        std::optional<double> g = g0;
        if (g0 && a && std::fabs(*g0 - *a) < 0.1) g = a = std::max(*g0, *a);
        if (g0 && m && std::fabs(*g0 - *m) < 0.1) g = m = std::max(*g0, *m);
        sensors[0].interval = g;
    }

    for (std::size_t k = 0; k < sensors.size(); ++k) {
        std::size_t n = raw_counts[k];
        for (const auto& sample : samples) {
            if (!sample.tag_map) continue;
            const TagMap* tags = grouped_tag_map_get(*sample.tag_map, *sensors[k].group);
            if (tags == nullptr) continue;
            if (const auto* t = get_t<TagKind::Vec_TimeVector3_f64>(*tags, TagId::Data)) n += t->size();
        }
        sensors[k].map->reserve(n);
    }

    const bool accurate = has_accurate_timestamps(input);
    std::optional<double> first_ms;

    for (const auto& sample : samples) {
        if (!sample.tag_map || sample.tag_map->empty()) continue;
        for (auto& sensor : sensors) {
            const TagMap* tags = grouped_tag_map_get(*sample.tag_map, *sensor.group);
            if (tags == nullptr) continue;
            const auto* timed = get_t<TagKind::Vec_TimeVector3_f64>(*tags, TagId::Data);
            const auto* raw = timed ? nullptr : get_t<TagKind::Vec_Vector3_i16>(*tags, TagId::Data);
            const auto* raw_f32 = timed || raw ? nullptr : get_t<TagKind::Vec_Vector3_f32>(*tags, TagId::Data);
            const std::size_t raw_n = raw ? raw->size() : (raw_f32 ? raw_f32->size() : 0);
            if ((timed == nullptr || timed->empty()) && raw_n == 0) continue;
            if (timed == nullptr && sensor.untimed) continue;

            const double scale = scale_of(*tags).value_or(1.0);
            // A zero (or NaN) scale would turn every component into inf or NaN, which the
            // integration cannot recover from: such a group's vectors are dropped. Raw
            // vectors still advance the running time, and a first timed vector still
            // fixes the rebasing origin, so the other vectors keep their times.
            if (scale == 0.0 || std::isnan(scale)) {
                if (!sensor.warned_scale) {
                    sensor.warned_scale = true;
                    support::log_warn(kTarget, "Skipping {} data with a scale of {}", *sensor.group,
                                      support::debug_real(scale));
                }
                if (raw_n != 0 && sensor.interval) {
                    sensor.running_ms += *sensor.interval * static_cast<double>(raw_n);
                }
                if (timed != nullptr && !accurate && !first_ms) first_ms = timed->front().t * 1000.0;
                continue;
            }
            double unit = 1.0;
            if (const auto* u = get_t<TagKind::String>(*tags, TagId::Unit)) unit = unit_factor(*u);

            std::string axes_text = "XYZ";
            if (const auto* o = get_t<TagKind::String>(*tags, TagId::Orientation); o && o->size() == 3) {
                axes_text = *o;
            }
            axes_text = input.normalize_imu_orientation(std::move(axes_text));
            if (orientation) axes_text = *orientation;
            auto axes = parse_axes(axes_text);
            if (!axes) return support::unexpected(std::move(axes.error()));

            auto convert = [&](double x, double y, double z) {
                return reorder({x / scale * unit, y / scale * unit, z / scale * unit}, *axes);
            };
            if (timed != nullptr) {
                for (const auto& v : *timed) {
                    double t_ms = v.t * 1000.0;
                    if (!accurate) {
                        if (!first_ms) first_ms = t_ms;
                        t_ms -= *first_ms;
                    }
                    sensor.map->put(support::round_cast<std::int64_t>(t_ms * 1000.0), convert(v.x, v.y, v.z));
                }
                continue;
            }
            if (!sensor.interval) continue;  // cannot happen: the interval counts these vectors
            auto put_raw = [&](const auto& list) {
                for (const auto& v : list) {
                    sensor.map->put(support::round_cast<std::int64_t>(sensor.running_ms * 1000.0),
                                    convert(static_cast<double>(v.x), static_cast<double>(v.y),
                                            static_cast<double>(v.z)));
                    sensor.running_ms += *sensor.interval;
                }
            };
            if (raw != nullptr) {
                put_raw(*raw);
            } else {
                put_raw(*raw_f32);
            }
        }
    }

    gyro_map.settle();
    accl_map.settle();
    magn_map.settle();
    const auto& gyro = gyro_map.items();
    std::vector<IMUData> out(gyro.size());
    for (std::size_t i = 0; i < gyro.size(); ++i) {
        out[i].timestamp_ms = static_cast<double>(gyro[i].first) / 1000.0;
        out[i].gyro = gyro[i].second;
    }
    // The other sensors run at their own rates: each vector goes to the gyroscope time
    // nearest to it, within half a gyroscope step. Vectors on the gyroscope's own
    // times (harmonised or multiple intervals) land exactly there.
    std::vector<double> best;
    attach_nearest(gyro, accl_map.items(), sensors[0].interval, out, &IMUData::accl, best);
    attach_nearest(gyro, magn_map.items(), sensors[0].interval, out, &IMUData::magn, best);
    return out;
}

}  // namespace motion_meta::util
