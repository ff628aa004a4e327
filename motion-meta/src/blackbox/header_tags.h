#pragma once
// The tags that a Blackbox log's header gives every sample with data, shared by the
// binary log and the CSV export.

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace motion_meta::blackbox::detail {

// Header entries other than the two scales, name to text, in the order in which the
// caller hands them over.
using HeaderEntries = std::vector<std::pair<std::string_view, std::string_view>>;

// The "acc_1G" text as a decimal number; 1.0 when absent or no number.
double accelerometer_scale(std::optional<std::string_view> text) noexcept;

// A "gyro_scale" text of a CSV export: a decimal number, or "0x" and the hexadecimal
// bit pattern of a 32-bit float as binary headers write it; 1.0 when absent or neither.
double csv_gyro_scale(std::optional<std::string_view> text) noexcept;

// Inserts "Extra metadata" (the entries as a JSON object of strings), "Gyroscope
// scale", "Accelerometer scale" and "Accelerometer unit", in this order. Fails with
// kind Other "Serialize error" when the entries cannot make a JSON value.
support::Expected<void, IoError> insert_header_tags(GroupedTagMap& tags, const HeaderEntries& entries,
                                                    double gyro_scale, double accl_scale,
                                                    const InputOptions& options);

}  // namespace motion_meta::blackbox::detail
