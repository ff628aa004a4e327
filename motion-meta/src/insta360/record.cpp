/*
 * Turns the payload of one record into tags, chosen by the record's id. parse_record turns a
 * failed allocation into an error and leaves the work to a switch, which either decodes the
 * payload at once or stores a copy of it with the parse function that reads it later. The reader
 * links the records: the extra metadata writes the sample layout and ranges into it and the IMU
 * record reads them, so the extra metadata has to come first. Damage in a lazily kept record shows
 * up only when its value is decoded, not while the trailer is walked.
 */
#include "motion-meta/src/insta360/record.h"

#include "motion-meta/src/insta360/extra_info.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/hex.h"
#include "support/json.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace motion_meta::insta360 {

namespace {

using support::unexpected;

// A cursor read as a parse value, the cursor's own error replaced by the cut text.
template <class T>
support::Expected<T, ParseError> need(support::Expected<T, support::CursorError> v) {
    if (!v) return unexpected(short_parse());
    return *v;
}

// Expands to several statements and declares both `var` and `var_r`, so it cannot be the lone body
// of an `if` or a loop. The return leaves the enclosing parse function, which drops the entries
// built so far.
#define INSTA360_TRY(var, expr)      \
    auto var##_r = need(expr);       \
    if (!var##_r) return unexpected(std::move(var##_r.error())); \
    const auto var = *var##_r

void put(GroupedTagMap& map, GroupId group, TagId id, const char* description, TagValue value,
         const InputOptions& options) {
    insert_tag(map, TagDescription{std::move(group), std::move(id), std::nullopt, description, std::move(value)},
               options);
}

template <TagKind K>
void put_ready(GroupedTagMap& map, GroupId group, TagId id, const char* description, kind_type_t<K> value,
               typename KindValue<K>::FormatFn format, const InputOptions& options) {
    put(map, std::move(group), std::move(id), description, TagValue::ready<K>(std::move(value), format), options);
}

// The payload is copied because the trailer walk reads the next record into the same buffer,
// possibly long before `parse` runs.
template <TagKind K>
void put_lazy(GroupedTagMap& map, GroupId group, TagId id, const char* description,
              std::span<const std::uint8_t> payload, typename KindValue<K>::ParseFn parse,
              const InputOptions& options) {
    put(map, std::move(group), std::move(id), description,
           TagValue::lazy<K>(RawBytes::copy(payload), &format_debug_value<kind_type_t<K>>, parse), options);
}

// An entry takes 10 bytes: id, format, size, offset. An empty payload is a valid index without
// entries, and with 25 bytes two entries are read before the third fails.
support::Expected<void, IoError> read_index(std::span<const std::uint8_t> payload, RecordIndex* index) {
    support::ByteCursor c(payload);
    while (!c.empty()) {
        auto id = c.u8();
        auto format = c.u8();
        auto size = c.u32_le();
        auto offset = c.u32_le();
        if (!id || !format || !size || !offset) return unexpected(short_read());
        // Stored as offset then size, the reverse of the order in the payload. Entries with id 0
        // are passed over, and of two entries with the same id the later one stays.
        if (index != nullptr && *id != 0) (*index)[*id] = {*offset, *size};
    }
    return {};
}

void read_extra_metadata(Insta360Reader& reader, std::span<const std::uint8_t> payload, GroupedTagMap& map,
                         const InputOptions& options, support::Expected<void, IoError>& result) {
    // A fresh message: the reader changes only once the whole payload decoded.
    ExtraMetadata m;
    if (auto d = m.merge(payload); !d) {
        result = unexpected(IoError(IoErrorKind::InvalidData, d.error().debug_text()));
        return;
    }
    // Set before the JSON conversion, so the IMU layout and ranges are known even when no metadata
    // tag comes out of this record.
    reader.is_raw_gyro = m.is_raw_gyro;
    // Without this block the ranges keep what they had; if they were never set, scale() uses its
    // fallback.
    if (m.gyro_cfg_info) {
        reader.acc_range = static_cast<double>(m.gyro_cfg_info->acc_range);
        reader.gyro_range = static_cast<double>(m.gyro_cfg_info->gyro_range);
    }
    auto json = extra_metadata_to_json(m);
    // A failed conversion is no error of the record: `result` stays a success, no tag is added,
    // and the timing fields below keep their earlier values.
    if (!json) return;
    reader.rolling_shutter_time = m.rolling_shutter_time;
    reader.first_frame_timestamp = static_cast<double>(m.first_frame_timestamp);
    reader.is_has_gyro_timestamp = m.is_has_gyro_timestamp;
    reader.gyro_timestamp = m.gyro_timestamp;
    // The payload copy beside the JSON object, which is the value as it stands.
    auto cell = ValueType<Json>::lazy(RawBytes::copy(payload), &format_json, nullptr);
    cell.set(std::move(*json));
    put(map, GroupId::Default, TagId::Metadata, "Extra metadata", TagValue::from<TagKind::Json>(std::move(cell)),
        options);
}

// 32768 counts over the range; a range of 0 is no range (its scale would be infinite).
double scale(const std::optional<double>& range, double fallback) {
    // A range of 2000 gives 32768 / 2000 = 16.384 and a range of 16 gives 2048, the same numbers
    // read_imu passes as fallbacks for the gyroscope and the accelerometer.
    return range && *range != 0.0 ? 32768.0 / *range : fallback;
}

// Splits each entry into one accelerometer and one gyroscope sample that share a timestamp. Tags
// are added only after the whole payload is read, so a cut entry gives an error and no partial
// data. An empty payload still gives the tags, with empty lists.
support::Expected<void, IoError> read_imu(const Insta360Reader& reader, std::span<const std::uint8_t> payload,
                                          GroupedTagMap& map, const InputOptions& options) {
    const bool raw = reader.is_raw_gyro;
    // Both layouts start with an 8-byte time followed by six values: 8 + 6 × 2 = 20 bytes raw, 8 +
    // 6 × 8 = 56 bytes as doubles. Reading with the wrong flag would misplace every field.
    const std::size_t entry = raw ? 20 : 56;
    std::vector<TimeVector3<double>> accl;
    std::vector<TimeVector3<double>> gyro;
    accl.reserve(payload.size() / entry);
    gyro.reserve(payload.size() / entry);
    support::ByteCursor c(payload);
    while (!c.empty()) {
        // This check covers the whole entry, which is why the reads below are dereferenced without
        // a test of their own. With raw data, 50 bytes hold two entries and the 10 left over fail
        // here.
        if (c.remaining() < entry) return unexpected(short_read());
        const double t = static_cast<double>(*c.u64_le()) / 1000.0;
        double v[6];
        // Raw values are unsigned with their zero at 32768: 32768 becomes 0, 0 becomes -32768 and
        // 65535 becomes 32767. They stay counts; the Scale tags below carry the counts per unit.
        for (double& x : v) x = raw ? static_cast<double>(*c.u16_le()) - 32768.0 : *c.f64_le();
        accl.push_back({t, v[0], v[1], v[2]});
        gyro.push_back({t, v[3], v[4], v[5]});
    }
    // Only raw counts need a scale. The double layout gets no Scale tag, and its gyroscope unit is
    // rad/s instead of deg/s.
    if (raw) {
        put_ready<TagKind::f64>(map, GroupId::Gyroscope, TagId::Scale, "Gyroscope scale",
                                scale(reader.gyro_range, 16.384), &format_debug_value<double>, options);
        put_ready<TagKind::f64>(map, GroupId::Accelerometer, TagId::Scale, "Accelerometer scale",
                                scale(reader.acc_range, 2048.0), &format_debug_value<double>, options);
    }
    put_ready<TagKind::String>(map, GroupId::Gyroscope, TagId::Unit, "Gyroscope unit", raw ? "deg/s" : "rad/s",
                               &format_string, options);
    using List = std::vector<TimeVector3<double>>;
    put_ready<TagKind::Vec_TimeVector3_f64>(map, GroupId::Accelerometer, TagId::Data, "Accelerometer data",
                                            std::move(accl), &format_debug_value<List>, options);
    put_ready<TagKind::Vec_TimeVector3_f64>(map, GroupId::Gyroscope, TagId::Data, "Gyroscope data", std::move(gyro),
                                            &format_debug_value<List>, options);
    put_ready<TagKind::String>(map, GroupId::Accelerometer, TagId::Unit, "Accelerometer unit", "g", &format_string,
                               options);
    return {};
}

void warn_unknown(std::uint8_t id, std::uint8_t format, std::span<const std::uint8_t> payload) {
    // The dump is the costly part: built only when the line will be written.
    if (!support::logger(kRecordTarget).should_log(spdlog::level::warn)) return;
    // At most the first 256 bytes are dumped, while the logged size is that of the whole payload.
    const std::string dump = util::hex_dump(payload.first(std::min<std::size_t>(payload.size(), 256)));
    support::log_warn(kRecordTarget, "Unknown Insta360 record: {}, size: {}, format: {}, {}", id, payload.size(),
                      format, dump);
}

// `format` is used only in the warning for unknown ids; the decoding depends on the id and, for
// the IMU record, on the reader. `index` matters only for id 0.
support::Expected<GroupedTagMap, IoError> parse_record_impl(Insta360Reader& reader, std::uint8_t id,
                                                            std::uint8_t format, std::span<const std::uint8_t> payload,
                                                            RecordIndex* index, const InputOptions& options) {
    GroupedTagMap map;
    switch (id) {
    case 0:
        if (auto r = read_index(payload, index); !r) return unexpected(std::move(r.error()));
        break;
    case 1: {
        support::Expected<void, IoError> result;
        read_extra_metadata(reader, payload, map, options, result);
        if (!result) return unexpected(std::move(result.error()));
        break;
    }
    case 2:
        put_ready<TagKind::Vec_u8>(map, GroupId::Default, TagId::file("thumbnail.h264"), "Thumbnail",
                                   std::vector<std::uint8_t>(payload.begin(), payload.end()), &format_byte_count,
                                   options);
        break;
    case 3:
        if (auto r = read_imu(reader, payload, map, options); !r) return unexpected(std::move(r.error()));
        break;
    case 4:
    // Both ids share one layout and one tag, so when a file has both, the record merged last by
    // the caller replaces the other.
    case 12:
        put_lazy<TagKind::Vec_TimeScalar_f64>(map, GroupId::Exposure, TagId::Data, "Shutter speed", payload,
                                              &parse_exposure, options);
        break;
    case 5:
        put_ready<TagKind::Vec_u8>(map, GroupId::Default, TagId::file("thumbnail-ext.h264"), "ThumbnailExt",
                                   std::vector<std::uint8_t>(payload.begin(), payload.end()), &format_byte_count,
                                   options);
        break;
    case 6:
        put_lazy<TagKind::Vec_f64>(map, GroupId::Default, TagId::custom("Timestamps"), "Timelapse timestamps",
                                   payload, &parse_timelapse_timestamps, options);
        break;
    case 7:
        put_lazy<TagKind::Vec_GpsData>(map, GroupId::GPS, TagId::Data, "GPS data", payload, &parse_gps, options);
        break;
    case 9:
        put_lazy<TagKind::Vec_TimeScalar_Json>(map, GroupId::Default, TagId::custom("AAAData"), "AAA data", payload,
                                               &parse_aaa, options);
        break;
    case 10:
        put_lazy<TagKind::Vec_Json>(map, GroupId::Default, TagId::custom("Anchors"), "Anchors (highlight) data",
                                    payload, &parse_anchors, options);
        break;
    case 128:
        put_lazy<TagKind::Vec_TimeScalar_f64>(map, GroupId::Default, TagId::custom("TimeMap"), "TimeMap", payload,
                                              &parse_time_map, options);
        break;
    default:
        // An unknown id is no failure: the empty map is returned and the caller goes on with the
        // next record.
        warn_unknown(id, format, payload);
        break;
    }
    return map;
}

}  // namespace

// Reader fields set before an allocation fails keep their new values, since nothing here rolls
// them back.
support::Expected<GroupedTagMap, IoError> parse_record(Insta360Reader& reader, std::uint8_t id, std::uint8_t format,
                                                       std::span<const std::uint8_t> payload, RecordIndex* index,
                                                       const InputOptions& options) {
    try {
        return parse_record_impl(reader, id, format, payload, index, options);
    } catch (const std::bad_alloc&) {
        return unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

// Entries of 16 bytes, an integer time and a double. The time is divided by 1000, so 1500 becomes
// 1.5. With 20 bytes the first entry decodes, the second is cut, and the whole value fails.
support::Expected<std::vector<TimeScalar<double>>, ParseError> parse_exposure(support::ByteCursor& c) {
    std::vector<TimeScalar<double>> out;
    out.reserve(c.remaining() / 16);
    while (!c.empty()) {
        INSTA360_TRY(t, c.u64_le());
        INSTA360_TRY(v, c.f64_le());
        out.push_back({static_cast<double>(t) / 1000.0, v});
    }
    return out;
}

support::Expected<std::vector<double>, ParseError> parse_timelapse_timestamps(support::ByteCursor& c) {
    std::vector<double> out;
    out.reserve(c.remaining() / 8);
    while (!c.empty()) {
        INSTA360_TRY(t, c.u64_le());
        out.push_back(static_cast<double>(t) / 1000.0);
    }
    return out;
}

// The fields add up to 53 bytes per entry, which is the divisor of the reserve. Entries without a
// fix are kept and marked by `is_acquired`, so the caller has to check that flag before using a
// position.
support::Expected<std::vector<GpsData>, ParseError> parse_gps(support::ByteCursor& c) {
    std::vector<GpsData> out;
    out.reserve(c.remaining() / 53);
    while (!c.empty()) {
        INSTA360_TRY(seconds, c.u64_le());
        INSTA360_TRY(ms, c.u16_le());
        INSTA360_TRY(fix, c.u8());
        INSTA360_TRY(lat, c.f64_le());
        INSTA360_TRY(ns, c.u8());
        INSTA360_TRY(lon, c.f64_le());
        INSTA360_TRY(ew, c.u8());
        INSTA360_TRY(speed, c.f64_le());
        INSTA360_TRY(track, c.f64_le());
        INSTA360_TRY(altitude, c.f64_le());
        GpsData g;
        g.is_acquired = fix == 'A';
        g.unix_timestamp = static_cast<double>(seconds) + static_cast<double>(ms) / 1000.0;
        // The sign comes from the hemisphere letter: 'S' and 'W' negate, and every other byte
        // leaves the value as read.
        g.lat = ns == 'S' ? -lat : lat;
        g.lon = ew == 'W' ? -lon : lon;
        g.speed = speed * 3.6;  // m/s to km/h
        g.track = track;
        g.altitude = altitude;
        out.push_back(g);
    }
    return out;
}

// Each entry is five 4-byte fields and 28 skipped bytes, 48 in all. Unlike the exposure times, `t`
// is passed on without division.
support::Expected<std::vector<TimeScalar<Json>>, ParseError> parse_aaa(support::ByteCursor& c) {
    std::vector<TimeScalar<Json>> out;
    out.reserve(c.remaining() / 48);
    while (!c.empty()) {
        INSTA360_TRY(t, c.u32_le());
        INSTA360_TRY(ev_target, c.f32_le());
        INSTA360_TRY(exp_time, c.f32_le());
        INSTA360_TRY(data_stat, c.u32_le());
        INSTA360_TRY(packed, c.u32_le());
        if (auto s = c.skip(28); !s) return unexpected(short_parse());
        Json v = Json::object();
        v["ev_target"] = support::json::real(static_cast<double>(ev_target));
        v["exp_time"] = support::json::real(static_cast<double>(exp_time));
        v["data_stat"] = data_stat;
        // One 32-bit word holds four fields from the low end: 7, 7, 5 and 13 bits.
        v["luma_wg_grid"] = packed & 0x7fu;
        v["luma_wg_y"] = (packed >> 7) & 0x7fu;
        v["sum_wg_y"] = (packed >> 14) & 0x1fu;
        // The top 13 bits count in 64ths of 100, so 64 gives 100 and 96 gives 150. Multiplying
        // before the shift keeps the fraction, and the largest product, 8191 × 100, fits in 32
        // bits.
        v["iso_value"] = static_cast<std::uint32_t>(((packed >> 19) * 100u) >> 6);
        out.push_back({static_cast<double>(t), std::move(v)});
    }
    return out;
}

// Entries vary in length: a type byte, a 32-bit count, then the 8-byte values. An entry with count
// 0 gives no object, and parsing goes on with the next one.
support::Expected<std::vector<Json>, ParseError> parse_anchors(support::ByteCursor& c) {
    std::vector<Json> out;
    while (!c.empty()) {
        INSTA360_TRY(type, c.u8());
        INSTA360_TRY(n, c.u32_le());
        if (n == 0) continue;
        // Types 2 and 18 carry two values per item, the others one. Type 2 with a count of 3 needs
        // 3 × 2 × 8 = 48 bytes.
        const std::uint64_t values = type == 2 || type == 18 ? 2 : 1;
        // Checked before anything is built: the count comes from the payload.
        if (std::uint64_t{n} * values * 8 > c.remaining()) return unexpected(short_parse());
        Json list = Json::array();
        for (std::uint32_t i = 0; i < n; ++i) {
            Json entry = Json::array();
            // The size check above covers every one of these reads. A single value is still
            // wrapped in an array, so all items of the list have the same shape.
            for (std::uint64_t k = 0; k < values; ++k) entry.push_back(*c.u64_le());
            list.push_back(std::move(entry));
        }
        Json o = Json::object();
        o["type"] = static_cast<std::uint64_t>(type);
        o["timestampType"] = 0;
        o["timestampList"] = std::move(list);
        out.push_back(std::move(o));
    }
    return out;
}

// The pairs follow a 16-byte head, a block of m × 32 bytes and 8 more; with m = 2 they start at
// byte 16 + 64 + 8 = 88. An empty payload is an error here, whereas the other parse functions
// return an empty list.
support::Expected<std::vector<TimeScalar<double>>, ParseError> parse_time_map(support::ByteCursor& c) {
    INSTA360_TRY(first, c.u32_le());
    INSTA360_TRY(m, c.u32_le());
    (void)first;
    if (auto s = c.skip(8); !s) return unexpected(short_parse());
    // 64-bit: m × 32 must not wrap before it is compared with what remains.
    const std::uint64_t skipped = std::uint64_t{m} * 32 + 8;
    if (skipped > c.remaining()) return unexpected(short_parse());
    (void)c.skip(static_cast<std::size_t>(skipped));
    std::vector<TimeScalar<double>> out;
    out.reserve(c.remaining() / 16);
    while (!c.empty()) {
        INSTA360_TRY(t, c.f64_le());
        INSTA360_TRY(v, c.f64_le());
        out.push_back({t, v});
    }
    return out;
}

#undef INSTA360_TRY

}  // namespace motion_meta::insta360
