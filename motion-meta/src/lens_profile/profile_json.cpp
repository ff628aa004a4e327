/*
 * Builds the closing members of a lens profile: sync_settings makes an object in which the caller
 * chooses only the search size, the time per sync point and one key's name, and close_profile
 * moves it into the profile.
 */
#include "motion-meta/src/lens_profile/profile_json.h"

#include <utility>

namespace motion_meta::lens_profile {

Json sync_settings(double search_size, double time_per_syncpoint, std::string_view offset_inv_key) {
    Json sync = Json::object();
    sync["initial_offset"] = 0;
    sync[offset_inv_key] = false;
    sync["search_size"] = search_size;
    sync["max_sync_points"] = 5;
    sync["every_nth_frame"] = 1;
    sync["time_per_syncpoint"] = time_per_syncpoint;
    sync["do_autosync"] = false;
    return sync;
}

void close_profile(Json& profile, Json sync) {
    profile["sync_settings"] = std::move(sync);
    profile["calibrator_version"] = "---";
}

}  // namespace motion_meta::lens_profile
