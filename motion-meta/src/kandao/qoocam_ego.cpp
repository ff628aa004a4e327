#include "motion-meta/src/kandao/qoocam_ego.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/utf8_text.h"
#include "support/json.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace motion_meta::kandao::qoocam_ego {

namespace {

using support::load_le;
using support::unexpected;
using Samples = std::vector<TimeVector3<double>>;
using Exposures = std::vector<TimeScalar<double>>;

constexpr std::string_view kTarget = "motion_meta::kandao::qoocam_ego";

// Byte strings and value lists are read in pieces of this size, so that a count that
// lies costs no more memory than the bytes the stream really holds.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kNumberPiece = 8 * 1024;

// UTF-8 with bad sequences replaced, then NULs (only they) cut from both ends.
std::string field_text(std::span<const std::uint8_t> bytes) {
    std::string s = support::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::size_t lo = s.find_first_not_of('\0');
    if (lo == std::string::npos) return {};
    const std::size_t hi = s.find_last_not_of('\0');
    return s.substr(lo, hi - lo + 1);
}

support::Expected<std::vector<std::uint8_t>, IoError> read_bytes(filesystem::ReadSeek& stream, std::uint64_t n) {
    std::vector<std::uint8_t> out;
    while (n > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kPiece));
        const std::size_t at = out.size();
        out.resize(at + piece);
        if (auto r = stream.read_exact(std::span(out).subspan(at)); !r) return unexpected(std::move(r.error()));
        n -= piece;
    }
    return out;
}

// C values of `width` bytes each, as one JSON value (C = 1) or a list.
template <class Convert>
support::Expected<Json, IoError> read_numbers(filesystem::ReadSeek& stream, std::uint32_t count, std::size_t width,
                                              Convert convert) {
    Json list = Json::array();
    std::array<std::uint8_t, kNumberPiece> buf;
    std::uint64_t left = count;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kNumberPiece / width));
        if (auto r = stream.read_exact(std::span(buf).first(n * width)); !r) return unexpected(std::move(r.error()));
        for (std::size_t i = 0; i < n; ++i) list.push_back(convert(buf.data() + i * width));
        left -= n;
    }
    if (count == 1) return std::move(list[0]);
    return list;
}

// Divisors of one "kvar" box: half the ranges its INFO text gives.
struct Divisors {
    double gyro = 1000.0;
    double accl = 2.0;
};

// KEY=VALUE words split at runs of Unicode white space; a later key replaces an earlier.
std::vector<std::pair<std::string_view, std::string_view>> info_pairs(std::string_view text) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        // Skip white space.
        while (start < text.size()) {
            const auto d = support::utf8::decode(text, start);
            if (!d.valid || !util::is_white_space(d.code_point)) break;
            start += d.length;
        }
        std::size_t end = start;
        while (end < text.size()) {
            const auto d = support::utf8::decode(text, end);
            if (d.valid && util::is_white_space(d.code_point)) break;
            end += d.length;
        }
        i = end;
        if (start == end) continue;
        const std::string_view word = text.substr(start, end - start);
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos || word.find('=', eq + 1) != std::string_view::npos) continue;
        const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
        if (it != pairs.end()) {
            it->second = value;
        } else {
            pairs.emplace_back(key, value);
        }
    }
    return pairs;
}

Divisors divisors(const Records& section) {
    Divisors d;
    const RecordValue* info = section.find("INFO");
    const Json* text = info ? std::get_if<Json>(info) : nullptr;
    if (text == nullptr || !text->is_string()) return d;
    for (const auto& [key, value] : info_pairs(text->get_ref<const std::string&>())) {
        double* slot = key == "V_G_RANGE" ? &d.gyro : key == "V_A_RANGE" ? &d.accl : nullptr;
        if (slot == nullptr) continue;
        // A range of 0 or one that is not finite would put infinities or NaN into the
        // samples: the default stays.
        const std::optional<double> range = support::parse_decimal(value);
        if (range && std::isfinite(*range) && *range != 0.0) *slot = *range * 0.5;
    }
    return d;
}

const std::vector<std::uint8_t>* bytes_record(const Records& section, const std::string& name) {
    const RecordValue* v = section.find(name);
    return v ? std::get_if<std::vector<std::uint8_t>>(v) : nullptr;
}

struct Reading {
    explicit Reading(const InputOptions& o) : options(o) {}

    const InputOptions& options;
    Samples gyro, accl;
    Exposures exposure;
    Json extra = Json::object();
    bool lens_index = false;
    std::optional<double> first_ms, last_ms;

    void keep_extra(const Records& section) {
        for (const auto& [name, value] : section.items()) {
            // An existing name keeps its place and takes the later value.
            if (const Json* j = std::get_if<Json>(&value)) extra[name] = *j;
        }
    }

    void kfix(const Records& section) {
        keep_extra(section);
        const auto* lens = bytes_record(section, "LENS_INDEX");
        if (lens && !lens->empty() && (*lens)[0] == 1) lens_index = true;
    }

    support::Expected<void, IoError> kvar(const Records& section) {
        const Divisors d = divisors(section);
        if (const auto* imu = bytes_record(section, "IMU"); imu && !imu->empty()) {
            if (imu->size() % 20 != 0) return unexpected(short_read());
            for (std::size_t at = 0; at < imu->size(); at += 20) {
                const std::uint8_t* r = imu->data() + at;
                const double ms = static_cast<double>(load_le<std::uint64_t>(r)) / 1000.0;
                const double t = ms / 1000.0;
                if (!first_ms) first_ms = ms;
                last_ms = ms;
                const auto v = [&](std::size_t o) { return static_cast<double>(load_le<std::int16_t>(r + o)); };
                gyro.push_back({t, v(8) / d.gyro, v(10) / d.gyro, v(12) / d.gyro});
                accl.push_back({t, v(14) / d.accl, v(16) / d.accl, v(18) / d.accl});
            }
        }
        if (const auto* exp = bytes_record(section, "EXP"); exp && !exp->empty()) {
            if (exp->size() % 8 != 0) return unexpected(short_read());
            for (std::size_t at = 0; at < exp->size(); at += 8) {
                const std::uint8_t* r = exp->data() + at;
                // The first value is kept as it stands, unscaled.
                exposure.push_back({static_cast<double>(load_le<std::uint32_t>(r)),
                                    static_cast<double>(load_le<std::uint32_t>(r + 4)) / 1000.0});
            }
        }
        keep_extra(section);
        return {};
    }

    template <TagKind K, class T>
    void tag(GroupedTagMap& map, GroupId group, TagId id, const char* description, T value,
             typename KindValue<K>::FormatFn format) {
        insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description,
                                       TagValue::ready<K>(std::move(value), format)},
                   options);
    }

    std::vector<SampleInfo> finish(const QooCamEgoReader& reader) {
        std::string orientation = "XYZ";
        if (reader.model && *reader.model == "QooCam 3 Ultra") orientation = lens_index ? "yxz" : "yXZ";
        GroupedTagMap map;
        tag<TagKind::Json>(map, GroupId::Default, TagId::Metadata, "Extra metadata", std::move(extra),
                           &format_debug_value<Json>);
        tag<TagKind::Vec_TimeVector3_f64>(map, GroupId::Accelerometer, TagId::Data, "Accelerometer data",
                                          std::move(accl), &format_debug_value<Samples>);
        tag<TagKind::Vec_TimeVector3_f64>(map, GroupId::Gyroscope, TagId::Data, "Gyroscope data", std::move(gyro),
                                          &format_debug_value<Samples>);
        tag<TagKind::Vec_TimeScalar_f64>(map, GroupId::Exposure, TagId::Data, "Exposure data", std::move(exposure),
                                         &format_debug_value<Exposures>);
        tag<TagKind::String>(map, GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", std::string("g"),
                             &format_string);
        tag<TagKind::String>(map, GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", std::string("rad/s"),
                             &format_string);
        tag<TagKind::String>(map, GroupId::Gyroscope, TagId::Orientation, "IMU orientation", orientation,
                             &format_string);
        tag<TagKind::String>(map, GroupId::Accelerometer, TagId::Orientation, "IMU orientation", orientation,
                             &format_string);
        SampleInfo s;
        s.tag_map = std::move(map);
        s.duration_ms = last_ms.value_or(0.0) - first_ms.value_or(0.0);
        std::vector<SampleInfo> out;
        out.push_back(std::move(s));
        return out;
    }
};

bool has(std::span<const std::uint8_t> bytes, std::string_view needle) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(needle) !=
           std::string_view::npos;
}

}  // namespace

void Records::put(std::string name, RecordValue value) {
    auto [it, fresh] = index_.try_emplace(name, items_.size());
    if (fresh) {
        items_.emplace_back(std::move(name), std::move(value));
    } else {
        items_[it->second].second = std::move(value);
    }
}

const RecordValue* Records::find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

std::optional<QooCamEgoReader> detect(std::span<const std::uint8_t> probe) {
    if (has(probe, "QooCam EGO")) return QooCamEgoReader{"QooCam EGO"};
    if (has(probe, "QooCam 3 Ultra")) return QooCamEgoReader{"QooCam 3 Ultra"};
    return std::nullopt;
}

support::Expected<Records, IoError> read_records(filesystem::ReadSeek& stream) {
    std::array<std::uint8_t, 4> word{};
    if (auto r = stream.read_exact(word); !r) return unexpected(std::move(r.error()));
    const std::uint32_t entries = load_le<std::uint32_t>(word.data());
    Records section;
    std::array<std::uint8_t, 44> head{};
    for (std::uint32_t e = 0; e < entries; ++e) {
        if (auto r = stream.read_exact(head); !r) return unexpected(std::move(r.error()));
        std::string name = field_text(std::span(head).first(32));
        const std::string type = field_text(std::span(head).subspan(32, 8));
        const std::uint32_t count = load_le<std::uint32_t>(head.data() + 40);

        RecordValue value;
        if (type == "U8" || type == "CHAR") {
            auto bytes = read_bytes(stream, count);
            if (!bytes) return unexpected(std::move(bytes.error()));
            if (type == "U8") {
                value = std::move(*bytes);
            } else {
                value = Json(field_text(*bytes));
            }
        } else if (type == "S32" || type == "U32" || type == "U64" || type == "DOUBLE") {
            support::Expected<Json, IoError> numbers;
            if (type == "S32") {
                numbers = read_numbers(stream, count, 4,
                                       [](const std::uint8_t* p) { return Json(load_le<std::int32_t>(p)); });
            } else if (type == "U32") {
                numbers = read_numbers(stream, count, 4,
                                       [](const std::uint8_t* p) { return Json(load_le<std::uint32_t>(p)); });
            } else if (type == "U64") {
                numbers = read_numbers(stream, count, 8,
                                       [](const std::uint8_t* p) { return Json(load_le<std::uint64_t>(p)); });
            } else {
                // JSON has no number for infinities and NaN.
                numbers = read_numbers(stream, count, 8,
                                       [](const std::uint8_t* p) { return support::json::real(load_le<double>(p)); });
            }
            if (!numbers) return unexpected(std::move(numbers.error()));
            value = std::move(*numbers);
        } else {
            // The values' width is unknown: none are consumed.
            support::log_error(kTarget, "Unknown type: {}", type);
            value = Json(nullptr);
        }
        section.put(std::move(name), std::move(value));
    }
    return section;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const QooCamEgoReader& reader, filesystem::ReadSeek& stream,
                                                          CancelFlag cancel, InputOptions options) {
    Reading reading(options);
    auto walked = util::walk_boxes(stream, [&](const util::BoxHead& box) -> support::Expected<util::BoxStep, IoError> {
        if (cancel && cancel->load(std::memory_order_relaxed)) return util::BoxStep::Stop;
        const bool kfix = box.type == util::fourcc("kfix");
        const bool kvar = box.type == util::fourcc("kvar");
        if (kfix || kvar) {
            auto section = read_records(stream);
            if (!section) return unexpected(std::move(section.error()));
            if (kfix) {
                reading.kfix(*section);
            } else if (auto r = reading.kvar(*section); !r) {
                return unexpected(std::move(r.error()));
            }
        }
        // The next box starts at this one's start plus its size, whatever the section
        // read consumed.
        return util::BoxStep::Next;
    });
    if (!walked) return unexpected(std::move(walked.error()));
    return reading.finish(reader);
}

}  // namespace motion_meta::kandao::qoocam_ego
