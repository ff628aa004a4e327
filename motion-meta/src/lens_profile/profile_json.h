#pragma once
// The members every lens profile a reader builds shares (DJI, Insta360, Vuze, and the
// engine's Sony profile): the image sizes, the synchronisation settings and the closing
// calibrator version, so that a profile made from a recording matches the ones the
// calibrator writes.

#include "support/json.h"

#include <concepts>
#include <string_view>

namespace motion_meta::lens_profile {

using Json = support::json::Value;

// {"w": w, "h": h}, the numbers of the kind the caller's type gives (signed or not).
template <std::integral T>
Json dimension(T w, T h) {
    Json d = Json::object();
    d["w"] = w;
    d["h"] = h;
    return d;
}

// The calibrator's key for the inverted initial offset; DJI's profiles name it
// "offset_inv" instead.
inline constexpr std::string_view kOffsetInvKey = "initial_offset_inv";

// The synchronisation defaults with the given search size and time per sync point.
Json sync_settings(double search_size, double time_per_syncpoint, std::string_view offset_inv_key = kOffsetInvKey);

// Ends a profile: its synchronisation settings, then "calibrator_version" "---" (made
// from the recording, not by the calibrator).
void close_profile(Json& profile, Json sync);

}  // namespace motion_meta::lens_profile
