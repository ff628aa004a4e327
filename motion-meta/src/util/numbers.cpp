/*
 * Stores an integer as signed JSON only when negative: -5 stays signed, 5 becomes unsigned.
 */
#include "motion-meta/src/util/numbers.h"

namespace motion_meta::util {

support::json::Value integer(std::int64_t v) {
    return v < 0 ? support::json::Value(v) : support::json::Value(static_cast<std::uint64_t>(v));
}

}  // namespace motion_meta::util
