// The GoPro post-passes: the IMU axis orientation of each sample's streams, and the
// camera orientation over the whole clip as timed quaternions.

#include "motion-meta/src/gopro/gopro.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/debug_text.h"
#include "support/ascii.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace motion_meta::gopro {

namespace {

// An axis-order text holds three letters; the bound keeps a megabyte 'c' item from
// becoming a matrix of its length squared.
constexpr std::size_t kMaxOrientationChars = 16;

std::optional<std::u32string> orientation_chars(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        if (out.size() == kMaxOrientationChars) return std::nullopt;
        const support::utf8::Decoded d = support::utf8::decode(text, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

// What the ORIN/ORIO texts of a stream give: no matrix (texts missing, not text, empty
// or of unequal length), a matrix, or one too large to build, which like any matrix of
// other than nine values gives no orientation.
struct TextMatrix {
    std::optional<std::vector<float>> matrix;
    bool oversized = false;
};

// Rows follow the output text, columns the input text.
TextMatrix matrix_from_texts(const TagMap& tags) {
    const std::string* in = get_t<TagKind::String>(tags, TagId::OrientationIn);
    const std::string* out = get_t<TagKind::String>(tags, TagId::OrientationOut);
    if (in == nullptr || out == nullptr || in->size() != out->size() || in->empty()) return {};
    auto ic = orientation_chars(*in);
    auto oc = orientation_chars(*out);
    if (!ic || !oc) return {std::nullopt, true};
    std::vector<float> m;
    m.reserve(ic->size() * oc->size());
    for (const char32_t o : *oc) {
        for (const char32_t i : *ic) {
            if (i == o) {
                m.push_back(1.0f);
            } else if (support::ascii::is_alpha(i) && support::ascii::is_alpha(o) &&
                       support::ascii::to_lower(i) == support::ascii::to_lower(o)) {
                m.push_back(-1.0f);
            } else {
                m.push_back(0.0f);
            }
        }
    }
    return {std::move(m), false};
}

bool is_imu_group(const GroupId& g) {
    return g == GroupId::Gyroscope || g == GroupId::Accelerometer || g == GroupId::Magnetometer;
}

// The matrix the stream holds, whatever its layout: one list per structure (the first
// is the matrix), nine structures of one value each, or one flat list, the form of an
// "MTRX" written as nine structures of one float. None when the tag is missing or holds
// no numbers at all.
struct StoredMatrix {
    bool present = false;
    std::vector<float> values;
};

StoredMatrix stored_matrix(const TagMap& tags) {
    if (const auto* m = get_t<TagKind::Vec_Vec_f32>(tags, TagId::Matrix)) {
        const bool one_per_list =
            m->size() == 9 && std::all_of(m->begin(), m->end(), [](const auto& l) { return l.size() == 1; });
        if (one_per_list) {
            std::vector<float> flat;
            flat.reserve(9);
            for (const auto& l : *m) flat.push_back(l.front());
            return {true, std::move(flat)};
        }
        return {true, m->empty() ? std::vector<float>{} : m->front()};
    }
    if (const auto* m = get_t<TagKind::Vec_f32>(tags, TagId::Matrix)) return {true, *m};
    return {};
}

std::optional<std::string> orientation_of(const GoProReader& reader, const TagMap& tags) {
    if (StoredMatrix m = stored_matrix(tags); m.present) {
        if (m.values.empty()) return std::nullopt;
        return parse_mtrx(m.values);
    }
    if (!reader.model) return std::nullopt;
    std::optional<std::string> o;
    // "Hero6 Black" too.
    if (support::ascii::contains_ignoring_case(*reader.model, "HERO6")) o = "ZyX";
    if (support::ascii::contains_ignoring_case(*reader.model, "HERO7 Silver")) o = "YXz";
    return o;
}

// ---- Quaternions -----------------------------------------------------------------

struct TimedQuaternion {
    std::int64_t t_us = 0;
    Quaternion<double> q;
};

const TagId kTick = TagId::unknown(fourcc("TICK"));

// The stream's time in the next sample: its time stamp, else its tick in ms, else 0.
std::optional<std::uint64_t> next_time(const std::vector<SampleInfo>& samples, std::size_t i, const GroupId& group) {
    if (i + 1 >= samples.size() || !samples[i + 1].tag_map) return std::nullopt;
    const TagMap* tags = grouped_tag_map_get(*samples[i + 1].tag_map, group);
    if (tags == nullptr) return std::nullopt;
    if (const std::uint64_t* ts = get_t<TagKind::u64>(*tags, TagId::TimestampUs)) return *ts;
    if (const std::uint32_t* tick = get_t<TagKind::u32>(*tags, kTick)) return std::uint64_t{*tick} * 1000;
    return std::uint64_t{0};
}

// The u64 stamps are subtracted and scaled exactly; only the result saturates.
__extension__ using i128 = __int128;

std::int64_t saturate_i64(i128 v) {
    constexpr i128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr i128 hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v < lo ? lo : (v > hi ? hi : v));
}

Quaternion<double> hamilton(const Quaternion<double>& a, const Quaternion<double>& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// What lives through one pass over the clip.
struct QuaternionClock {
    std::optional<double> period_ms;     // with a known frame rate
    double running_ms[2] = {0.0, 0.0};   // camera, image
    std::optional<std::uint64_t> base_us;
    std::int64_t step_us = 0;            // shared by both streams
};

}  // namespace

std::optional<std::string> parse_mtrx(std::span<const float> m) {
    if (m.size() != 9) return std::nullopt;
    std::string out;
    for (std::size_t r = 0; r < 3; ++r) {
        const float a = m[3 * r], b = m[3 * r + 1], c = m[3 * r + 2];
        // Exclusive limits; a NaN passes no test.
        if (a > 0.5f) {
            out.push_back('X');
        } else if (a < -0.5f) {
            out.push_back('x');
        } else if (b > 0.5f) {
            out.push_back('Y');
        } else if (b < -0.5f) {
            out.push_back('y');
        } else if (c > 0.5f) {
            out.push_back('Z');
        } else if (c < -0.5f) {
            out.push_back('z');
        } else {
            support::log_error(kTarget, "Invalid MTRX {}",
                               util::debug_value(std::vector<float>(m.begin(), m.end())));
            return std::nullopt;
        }
    }
    return out;
}

void insert_imu_orientation(const GoProReader& reader, GroupedTagMap& map) {
    for (auto& [group, tags] : map) {
        bool oversized = false;
        if (tags.contains(TagId::OrientationIn) && tags.contains(TagId::OrientationOut) &&
            !tags.contains(TagId::Matrix)) {
            TextMatrix built = matrix_from_texts(tags);
            oversized = built.oversized;
            if (built.matrix) {
                tags.insert_or_assign(
                    TagId::Matrix,
                    TagDescription{group, TagId::Matrix, std::nullopt, "MTRX",
                                   TagValue::ready<TagKind::Vec_Vec_f32>(
                                       {std::move(*built.matrix)},
                                       &format_debug_value<std::vector<std::vector<float>>>)});
            }
        }
        if (!is_imu_group(group) || oversized) continue;
        if (auto o = orientation_of(reader, tags)) {
            tags.insert_or_assign(TagId::Orientation,
                                  TagDescription{group, TagId::Orientation, std::nullopt, "IMUO",
                                                 TagValue::ready<TagKind::String>(std::move(*o), &format_string)});
        }
    }
}

void insert_quaternions(GoProReader& reader, std::vector<SampleInfo>& samples, std::optional<double> frame_rate,
                        const InputOptions& options) {
    QuaternionClock clock;
    // A degenerate track gives 0, inf or NaN; those would stamp every quaternion alike.
    if (frame_rate && std::isfinite(*frame_rate) && *frame_rate > 0.0) clock.period_ms = 1000.0 / *frame_rate;

    const GroupId streams[2] = {GroupId::CameraOrientation, GroupId::ImageOrientation};
    std::vector<TimedQuaternion> lists[2];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].tag_map || samples[i].tag_map->empty()) continue;
        GroupedTagMap& map = *samples[i].tag_map;
        bool scale_zero = false;
        for (std::size_t k = 0; k < 2; ++k) {
            std::vector<TimedQuaternion>& out = lists[k];
            out.clear();
            const TagMap* tags = grouped_tag_map_get(map, streams[k]);
            if (tags == nullptr) continue;
            const std::int16_t* scale = get_t<TagKind::i16>(*tags, TagId::Scale);
            const double s = scale != nullptr ? *scale : 32767.0;
            const std::uint64_t* stamp = get_t<TagKind::u64>(*tags, TagId::TimestampUs);
            const std::uint64_t ts = stamp != nullptr ? *stamp : 0;
            const std::optional<std::uint64_t> next = next_time(samples, i, streams[k]);
            if (!clock.base_us) clock.base_us = ts;

            const auto* data = get_t<TagKind::Vec_Quaternioni16>(*tags, TagId::Data);
            if (data == nullptr) continue;
            reader.has_quaternions = true;
            const std::size_t n = data->size();
            if (n == 0) continue;
            if (next) {
                clock.step_us = saturate_i64((static_cast<i128>(*next) - static_cast<i128>(ts)) /
                                             static_cast<i128>(n));
            }
            // A zero scale would make every component infinite or NaN: no quaternions,
            // but the running time still advances by the stream's count.
            if (s == 0.0) {
                scale_zero = true;
                if (clock.period_ms) {
                    for (std::size_t j = 0; j < n; ++j) clock.running_ms[k] += *clock.period_ms;
                }
                continue;
            }
            out.reserve(n);
            const i128 offset = static_cast<i128>(ts) - static_cast<i128>(*clock.base_us);
            for (std::size_t j = 0; j < n; ++j) {
                const Quaternion<std::int16_t>& q = (*data)[j];
                TimedQuaternion e;
                if (clock.period_ms) {
                    e.t_us = support::round_cast<std::int64_t>(clock.running_ms[k] * 1000.0);
                    clock.running_ms[k] += *clock.period_ms;
                } else {
                    e.t_us = saturate_i64(offset + static_cast<i128>(j) * clock.step_us);
                }
                e.q = {q.w / s, -q.x / s, q.y / s, q.z / s};
                out.push_back(e);
            }
        }
        const auto& c = lists[0];
        const auto& im = lists[1];
        if (scale_zero || c.empty() || c.size() != im.size()) continue;
        std::vector<TimeQuaternion> product;
        product.reserve(c.size());
        for (std::size_t j = 0; j < c.size(); ++j) {
            product.push_back({static_cast<double>(c[j].t_us) / 1000.0, hamilton(c[j].q, im[j].q)});
        }
        insert_tag(map,
                   TagDescription{GroupId::Quaternion, TagId::Data, std::nullopt, "Quaternion data",
                                  TagValue::ready<TagKind::Vec_TimeQuaternion_f64>(std::move(product),
                                                                                   &format_time_quaternions)},
                   options);
    }
}

}  // namespace motion_meta::gopro
