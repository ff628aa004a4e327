#pragma once
// Zoom lenses: turning a profile's focal-length interpolations into complete profiles,
// and the profile at one focal length.

#include "src/core/lens/derived_budget.h"
#include "src/core/lens/lens_profile.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace tarvelon_core {

// round(f * 1,000,000), half away from zero, saturating; NaN gives 0.
std::int64_t focal_length_key(double focal_length_mm);

// Per-frame lens data is keyed by microseconds; an entry further than this from a frame
// belongs to another frame.
inline constexpr std::int64_t kLensEntryReachUs = 99'999;

// Where a missing neighbour stands: it is never chosen, but it can be the nearer one, so
// that a lone entry near a time just below zero is not used.
inline constexpr std::int64_t kMissingLensEntryUs = -kLensEntryReachUs;

// The neighbour rule of every per-frame lens lookup: the entry at exactly `t_us`, else
// the strictly nearer of the entries just before and just after it when it lies within
// kLensEntryReachUs, a missing neighbour counting as one at kMissingLensEntryUs; a tie,
// an empty map or no near entry gives end(). `upper` is entries.upper_bound(t_us) (an
// exact entry is the one before it), which callers that walk the map in time order find
// from their previous bound.
template <class Map>
typename Map::const_iterator nearest_lens_entry_around(const Map& entries, typename Map::const_iterator upper,
                                                       std::int64_t t_us) {
    const auto lower = upper == entries.begin() ? entries.end() : std::prev(upper);
    // Distances as unsigned: keys and times span the whole signed range.
    const auto distance = [t_us](std::int64_t key) {
        const auto k = static_cast<std::uint64_t>(key);
        const auto t = static_cast<std::uint64_t>(t_us);
        return key > t_us ? k - t : t - k;
    };
    constexpr auto kReach = static_cast<std::uint64_t>(kLensEntryReachUs);
    const bool has_up = upper != entries.end();
    const bool has_low = lower != entries.end();
    const std::uint64_t d_up = distance(has_up ? upper->first : kMissingLensEntryUs);
    const std::uint64_t d_low = distance(has_low ? lower->first : kMissingLensEntryUs);
    if (has_up && d_up <= kReach && d_up < d_low) return upper;
    if (has_low && d_low <= kReach && d_low < d_up) return lower;
    return entries.end();
}

// The same rule searched in the whole map.
template <class Map>
typename Map::const_iterator nearest_lens_entry(const Map& entries, std::int64_t t_us) {
    if (auto hit = entries.find(t_us); hit != entries.end()) return hit;
    return nearest_lens_entry_around(entries, entries.upper_bound(t_us), t_us);
}

// The lens parameters of a motion file's `lens_params` map for `t_us` by that rule, or
// null. Templated on the map so that this library needs no motion-file types.
template <class LensParamsMap>
const typename LensParamsMap::mapped_type* nearest_lens_params(const LensParamsMap& lens_params, std::int64_t t_us) {
    const auto it = nearest_lens_entry(lens_params, t_us);
    return it == lens_params.end() ? nullptr : &it->second;
}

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
