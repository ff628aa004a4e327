#include "motion-meta/src/tags_impl/value_format.h"

#include "support/number_text.h"

#include <fmt/format.h>

namespace motion_meta {

std::string format_mm(const float& v) { return support::fixed_decimal(static_cast<double>(v), 2) + " mm"; }

std::string format_string(const std::string& v) { return v; }

std::string format_time_quaternions(const std::vector<TimeQuaternion>& v) { return util::debug_value(v); }

std::string format_json(const support::json::Value& v) { return support::json::write(v); }

std::string format_byte_count(const std::vector<std::uint8_t>& v) { return fmt::format("{} bytes", v.size()); }

}  // namespace motion_meta
