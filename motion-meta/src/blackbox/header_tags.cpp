/*
 * Converts the header's scale texts to numbers and writes the header tags into a sample's map. The
 * scales are stored as tags of their own and are not multiplied into any series here. All entries
 * are checked and copied into the JSON object before the first insert, so a failure leaves the map
 * untouched.
 */
#include "motion-meta/src/blackbox/header_tags.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/text_log.h"
#include "support/json.h"
#include "support/utf8.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <exception>
#include <string>

namespace motion_meta::blackbox::detail {

double accelerometer_scale(std::optional<std::string_view> text) noexcept {
    if (!text) return 1.0;
    return util::number(*text).value_or(1.0);
}

double csv_gyro_scale(std::optional<std::string_view> text) noexcept {
    if (!text) return 1.0;
    if (const auto v = util::number(*text)) return *v;
    const std::string_view t = *text;
    // from_chars takes no "0x" itself, so the prefix is skipped. "0x3f800000" gives 1.0, the float
    // with those bits. More than 32 bits, or a character left over, falls through to the default.
    if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
        std::uint32_t bits = 0;
        const char* end = t.data() + t.size();
        const auto [ptr, ec] = std::from_chars(t.data() + 2, end, bits, 16);
        if (ec == std::errc{} && ptr == end) return static_cast<double>(std::bit_cast<float>(bits));
    }
    return 1.0;
}

support::Expected<void, IoError> insert_header_tags(GroupedTagMap& tags, const HeaderEntries& entries,
                                                    double gyro_scale, double accl_scale,
                                                    const InputOptions& options) {
    const IoError serialize(IoErrorKind::Other, "Serialize error");
    Json extra = Json::object();
    try {
        support::json::ObjectBuilder members;
        for (const auto& [name, text] : entries) {
            // A JSON text holds only UTF-8; a value that could never be written is refused here.
            if (!support::utf8::is_valid(name) || !support::utf8::is_valid(text)) return support::unexpected(serialize);
            // Name and text are copied, so the JSON value does not depend on the caller's table.
            members.put(extra, std::string(name), Json(std::string(text)));
        }
    } catch (const std::exception&) {
        // Exceptions from building the object, a failed allocation among them, end as the same
        // error instead of leaving the function.
        return support::unexpected(serialize);
    }
    insert_tag(tags,
               TagDescription{GroupId::Default, TagId::Metadata, std::nullopt, "Extra metadata",
                              TagValue::ready<TagKind::Json>(std::move(extra), &format_debug_value<Json>)},
               options);
    insert_tag(tags, util::imu_scale_tag(util::ImuSensor::Gyroscope, gyro_scale), options);
    insert_tag(tags, util::imu_scale_tag(util::ImuSensor::Accelerometer, accl_scale), options);
    insert_tag(tags, util::imu_unit_tag(util::ImuSensor::Accelerometer, util::kUnitG), options);
    return {};
}

}  // namespace motion_meta::blackbox::detail
