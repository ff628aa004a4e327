/*
 * Turns a profile's JSON table of focal lengths into complete derived profiles, then picks or
 * computes the profile for a given focal length. Resolving fills parsed_interpolations, keyed by
 * focal length as an integer, and has to come before profile_at, which reads that map and needs at
 * least one entry in it. An entry starts from the profile itself or from another one found by
 * identifier, and its overrides are written on top. The memory budget accepts or refuses the table
 * as a whole.
 */
#include "src/core/lens/lens_profile_interpolation.h"

#include "src/core/stabilization/distortion_models/distortion_model.h"
#include "support/cast.h"
#include "support/log.h"
#include "support/number_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon_core {

namespace dm = stabilization::distortion_models;

namespace {
constexpr std::string_view kTarget = "tarvelon_core::lens_profile_interpolation";
}  // namespace

std::int64_t focal_length_key(double focal_length_mm) {
    return support::round_cast<std::int64_t>(focal_length_mm * 1'000'000.0);
}

namespace {

// Older GoPro SuperView and HyperView profiles were calibrated on the squeezed 4:3 or
// 8:7 frame; their width is stretched to the output aspect.
void fix_gopro_digital_lens(LensProfile& profile) {
    if (!profile.digital_lens) return;
    std::uint64_t aspect = 0;
    double factor = 1.0;
    const char* lens_model = nullptr;
    switch (dm::from_name(*profile.digital_lens)) {
    case dm::DistortionModel::GoproSuperview:
    case dm::DistortionModel::Gopro6Superview:
        aspect = 133;
        // A 4000x3000 calibration has aspect 133 and is widened to 5333. That makes its aspect
        // about 177, so a second call does not stretch it again.
        factor = 1.3333333333333;
        lens_model = "Superview";
        break;
    case dm::DistortionModel::GoproHyperview:
        aspect = 114;
        factor = 1.55555555555;
        lens_model = "Hyperview";
        break;
    default: return;
    }
    const double w = static_cast<double>(profile.calib_dimension.w);
    const double h = static_cast<double>(profile.calib_dimension.h);
    // h = 0 gives NaN or infinity, which never equals the aspect.
    if (support::saturating_cast<std::uint64_t>(w / h * 100.0) == aspect) {
        profile.calib_dimension.w = support::round_cast<std::uint64_t>(w * factor);
    }
    // The model name is set for these lenses even when the width needed no change.
    profile.lens_model = lens_model;
}

// Writes the entry's matrix, coefficients and focal length over a derived profile. Elements that
// are not numbers leave the value below them in place, so an entry can override single cells.
void apply_overrides(LensProfile& p, const support::json::Value& entry) {
    if (auto m = entry.find("camera_matrix"); m != entry.end() && m->is_array()) {
        auto& matrix = p.fisheye_params.camera_matrix;
        for (std::size_t i = 0; i < m->size(); ++i) {
            const auto& row = (*m)[i];
            // A matrix row the profile does not have has no place to go.
            if (!row.is_array() || row.empty() || i >= matrix.size()) continue;
            for (std::size_t j = 0; j < 3 && j < row.size(); ++j) {
                if (row[j].is_number()) matrix[i][j] = row[j].get<double>();
            }
        }
    }
    if (auto d = entry.find("distortion_coeffs"); d != entry.end() && d->is_array()) {
        auto& coeffs = p.fisheye_params.distortion_coeffs;
        for (std::size_t i = 0; i < d->size(); ++i) {
            if (!(*d)[i].is_number()) continue;
            // The list grows to hold an override past its end; the array bounds it.
            if (i >= coeffs.size()) coeffs.resize(i + 1, 0.0);
            coeffs[i] = (*d)[i].get<double>();
        }
    }
    if (auto f = entry.find("focal_length"); f != entry.end() && f->is_number()) {
        p.focal_length = f->get<double>();
    }
}

}  // namespace

// Returns false only when the budget refuses the table; having nothing to resolve counts as
// success. A table that is already filled is kept, not rebuilt. The lens correction runs before
// any copy is taken, so entries based on this profile inherit the corrected width.
bool resolve_interpolations_within(LensProfile& profile, const ProfileLookup& lookup, DerivedBudget& budget,
                                   SizeCache& found_sizes) {
    if (!profile.parsed_interpolations.empty()) return true;
    fix_gopro_digital_lens(profile);
    if (!profile.interpolations || !profile.interpolations->is_object()) return true;

    // The entries start from copies of the profile, which loses its interpolations for
    // the while: an entry has none (the table stays shared, not copied).
    const SharedOptional<support::json::Value> table = profile.interpolations;
    profile.interpolations.reset();
    struct Entry {
        std::int64_t key;
        const LensProfile* base;
        const support::json::Value* overrides;
    };
    // The first pass only collects pointers and adds up the cost; no profile is copied until the
    // budget agrees. The override pointers lead into `table`, which must therefore outlive this
    // list.
    std::vector<Entry> entries;
    const std::size_t own_size = approximate_size(profile);
    std::size_t cost = 0;
    for (const auto& [key_text, entry] : table->get_ref<const support::json::Value::object_t&>()) {
        if (!entry.is_object()) continue;
        auto focal = support::parse_decimal(key_text);
        if (!focal) continue;

        const LensProfile* base = &profile;
        std::size_t base_size = own_size;
        if (auto id = entry.find("identifier"); id != entry.end() && id->is_string() && lookup) {
            // The found profile has to stay in place until the second pass copies it. An
            // identifier that finds nothing falls back to the profile itself.
            if (const LensProfile* found = lookup(id->get_ref<const std::string&>()); found && found != &profile) {
                base = found;
                base_size = found_sizes.of(*found);
            }
        }
        // An override can lengthen the coefficient list by at most its own elements.
        cost = support::saturating_add(cost, support::saturating_add(base_size, approximate_size(entry)));
        entries.push_back({focal_length_key(*focal), base, &entry});
    }
    // One request covers the whole table, so a refusal stores no entries at all. Entries that end
    // up sharing a key are both counted, which can only raise the estimate.
    const bool fits = budget.take(cost);
    if (fits) {
        std::map<std::int64_t, LensProfile> parsed;
        for (const Entry& e : entries) {
            LensProfile derived = *e.base;
            // A base found by identifier may still carry an interpolation table of its own.
            derived.interpolations.reset();
            apply_overrides(derived, *e.overrides);
            // Different key texts can meet here: "24" and "24.0" both become 24,000,000.
            parsed.insert_or_assign(e.key, std::move(derived));  // a later equal key wins
        }
        profile.parsed_interpolations = std::move(parsed);
    }
    // The JSON table is put back whether or not the entries fitted.
    profile.interpolations = table;
    return fits;
}

void resolve_interpolations_with(LensProfile& profile, const ProfileLookup& lookup) {
    DerivedBudget budget = DerivedBudget::for_source(profile);
    SizeCache found_sizes;
    if (!resolve_interpolations_within(profile, lookup, budget, found_sizes)) {
        support::log_warn(kTarget, "Interpolations of lens profile {} left out: the table would take too much memory",
                          profile.path_to_file.empty() ? profile.name : profile.path_to_file);
    }
}

namespace {

// Weights outside 0..1 extrapolate: from 10 to 20 at 1.5 gives -5 + 30 = 25.
double lerp(double prev, double next, double a) { return prev * (1.0 - a) + next * a; }

bool has_two_rows(const LensProfile& p) { return p.fisheye_params.camera_matrix.size() >= 2; }

// The snapshot's profile with its focal-length dependent values interpolated between
// two neighbouring entries at weight `a` (beyond 0..1 outside the table).
LensProfile interpolate(const LensProfile& base, const LensProfile& prev, const LensProfile& next, double a) {
    // Whatever is not interpolated below comes from the base. The caller has checked that all
    // three matrices have rows 0 and 1.
    LensProfile out = base;
    auto& m = out.fisheye_params.camera_matrix;
    const auto& pm = prev.fisheye_params.camera_matrix;
    const auto& nm = next.fisheye_params.camera_matrix;
    m[0][0] = lerp(pm[0][0], nm[0][0], a);
    m[1][1] = lerp(pm[1][1], nm[1][1], a);
    m[0][2] = lerp(pm[0][2], nm[0][2], a);
    m[1][2] = lerp(pm[1][2], nm[1][2], a);

    auto& k = out.fisheye_params.distortion_coeffs;
    const auto& pk = prev.fisheye_params.distortion_coeffs;
    const auto& nk = next.fisheye_params.distortion_coeffs;
    // Coefficients are blended only when all three lists have the same length; otherwise the
    // base's list stays.
    if (!k.empty() && k.size() == pk.size() && k.size() == nk.size()) {
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = lerp(pk[i], nk[i], a);
    }
    // A missing crop counts as 1.0, so the result has a crop even if neither neighbour does. The
    // focal length instead needs both neighbours, or the base's value stays.
    out.crop = lerp(prev.crop.value_or(1.0), next.crop.value_or(1.0), a);
    if (prev.focal_length && next.focal_length) {
        out.focal_length = lerp(*prev.focal_length, *next.focal_length, a);
    }
    out.calib_dimension.w = support::round_cast<std::uint64_t>(
        lerp(static_cast<double>(prev.calib_dimension.w), static_cast<double>(next.calib_dimension.w), a));
    out.calib_dimension.h = support::round_cast<std::uint64_t>(
        lerp(static_cast<double>(prev.calib_dimension.h), static_cast<double>(next.calib_dimension.h), a));
    out.input_horizontal_stretch = lerp(prev.input_horizontal_stretch, next.input_horizontal_stretch, a);
    out.input_vertical_stretch = lerp(prev.input_vertical_stretch, next.input_vertical_stretch, a);
    return out;
}

}  // namespace

// The result refers to a table entry, to `base` or to `scratch`, so all of them must outlive its
// use. A later call with the same scratch can overwrite an earlier result.
const LensProfile& profile_at(const LensProfile& base, double focal, LensProfile& scratch) {
    const auto& table = base.parsed_interpolations;
    const std::int64_t key = focal_length_key(focal);
    if (auto hit = table.find(key); hit != table.end()) return hit->second;

    const std::int64_t first = table.begin()->first;
    const std::int64_t last = table.rbegin()->first;
    // The search key is held strictly between the table's ends so that a focal length outside
    // still finds two neighbours. With entries at 24 and 70, a request for 80 searches at
    // 69,999,999 and gets 24 and 70.
    const std::int64_t c = std::max(support::saturating_add<std::int64_t>(first, 1),
                                    std::min(support::saturating_sub<std::int64_t>(last, 1), key));
    auto next = table.lower_bound(c);
    // The exact key already missed, so this matches only when the clamped key lands on an entry
    // one unit away from an end.
    if (next != table.end() && next->first == c) return next->second;
    if (next == table.end() || next == table.begin()) return base;  // one entry
    auto prev = std::prev(next);
    // Rows 0 and 1 are interpolated; a profile without them keeps the base profile.
    if (!has_two_rows(base) || !has_two_rows(prev->second) || !has_two_rows(next->second)) return base;
    // The weight uses the unclamped key, so values beyond the table are extrapolated: 80 between
    // 24 and 70 gives 56 / 46, about 1.22, and 20 gives about -0.09. The two keys differ, so the
    // divisor is not zero.
    const double a = (static_cast<double>(key) - static_cast<double>(prev->first)) /
                     (static_cast<double>(next->first) - static_cast<double>(prev->first));
    scratch = interpolate(base, prev->second, next->second, a);
    return scratch;
}

}  // namespace tarvelon_core
