#pragma once
// Zoom lenses: turning a profile's focal-length interpolations into complete profiles,
// and the profile at one focal length.

#include "src/core/lens/derived_budget.h"
#include "src/core/lens/lens_profile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvelon_core {

// round(f * 1,000,000), half away from zero, saturating; NaN gives 0.
std::int64_t focal_length_key(double focal_length_mm);

// A profile of the lens-profile database by its exact key, or null.
using ProfileLookup = std::function<const LensProfile*(const std::string& key)>;

// Fixes the calibration width and lens name of GoPro SuperView and HyperView profiles
// and fills `parsed_interpolations` from `interpolations`; a profile whose
// parsed_interpolations is already filled is left alone. Entries that cannot be read are
// skipped. A table larger than `budget` allows is left out whole (the profile keeps no
// entries, nothing is charged) and false returned; otherwise the table is charged.
// `found_sizes` holds the sizes of the profiles `lookup` finds, which must not change
// while it is used (`profile` must not be one of them).
[[nodiscard]] bool resolve_interpolations_within(LensProfile& profile, const ProfileLookup& lookup,
                                                 DerivedBudget& budget, SizeCache& found_sizes);

// The same within DerivedBudget::for_source of the profile; a table left out is logged.
void resolve_interpolations_with(LensProfile& profile, const ProfileLookup& lookup);

// The same over any map from key text to LensProfile (the database's table).
template <class Map>
void resolve_interpolations(LensProfile& profile, const Map& database) {
    resolve_interpolations_with(profile, [&database](const std::string& key) -> const LensProfile* {
        auto it = database.find(key);
        return it == database.end() ? nullptr : &it->second;
    });
}

// The profile for focal length `focal` from `base`'s parsed interpolations (which must
// not be empty): an entry of the table, an interpolation between its two neighbours, or
// the base profile itself. `scratch` holds an interpolated profile.
const LensProfile& profile_at(const LensProfile& base, double focal, LensProfile& scratch);

}  // namespace tarvelon_core
