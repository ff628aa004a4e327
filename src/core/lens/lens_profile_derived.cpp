// Profiles derived from one profile: the portrait swap, the compatible-settings copies
// and the JSON merge their sync settings use.
#include "src/core/lens/lens_profile.h"

#include "src/core/lens/derived_budget.h"
#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvelon_core {

using support::json::member;
using support::json::number_of;
using support::json::u64_of;
using support::json::Value;

namespace {
constexpr std::string_view kTarget = "tarvelon_core::lens_profile";
}  // namespace

namespace detail {

// Rescaled sizes stay even: the lowest bit is cleared.
std::uint64_t even_scaled(std::uint64_t size, double ratio) {
    // Rounding comes before the bit is cleared, so 1079.9 becomes 1080 and not 1078, and 2705 at
    // ratio 0.5 gives 1352.
    return support::round_cast<std::uint64_t>(static_cast<double>(size) * ratio) & ~std::uint64_t{1};
}

// Removes `key`, moving the object's last member into its place.
void swap_remove(Value& object, std::string_view key) {
    // The object is taken apart and rebuilt in order: removing b from {a, b, c, d} leaves {a, d,
    // c}. When the key is missing, the same members go back in the same order.
    std::vector<std::pair<std::string, Value>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), std::move(it.value()));
    auto removed = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    if (removed != members.end()) {
        // A key that stands last is simply dropped, which avoids moving an element onto itself.
        if (std::next(removed) != members.end()) *removed = std::move(members.back());
        members.pop_back();
    }
    object = Value::object();
    for (auto& [k, v] : members) object[k] = std::move(v);
}

// Writes one compatible-settings entry over a copy of the profile. The resize runs first because
// it measures against the profile's own calibration size; the explicit fields follow and may
// replace what it computed, as output_dimension does. A key the entry lacks leaves its field
// alone. An unreadable number clears frame_readout_time, crop, focal_length and crop_factor, while
// fps and the two stretches keep their old values.
void apply_compatible_setting(LensProfile& p, const Value& e) {
    const Value* width = member(e, "width");
    const Value* height = member(e, "height");
    if (width && height) {
        const std::uint64_t w = u64_of(*width).value_or(0);
        const std::uint64_t h = u64_of(*height).value_or(0);
        // Unreadable sides were turned into 0 above, so one bad or zero side skips the whole
        // resize.
        if (w != 0 && h != 0) {
            // Both ratios are fixed before the loop below rewrites calib_dimension. An entry of
            // 1920x1080 on a 3840x2160 calibration gives 0.5 for each.
            double rw = static_cast<double>(w) / static_cast<double>(p.calib_dimension.w);
            const double rh = static_cast<double>(h) / static_cast<double>(p.calib_dimension.h);
            if (const Value* lens = member(e, "digital_lens"); lens && lens->is_string()) {
                const auto& name = lens->get_ref<const std::string&>();
                // The lens stretch is divided out of the width ratio: a gopro_superview entry of
                // 3840x2160 on a 2880x2160 calibration gives rw of about 1.0, so the calibration
                // keeps its size. The name is taken from the entry, not from the profile.
                if (name == "gopro_superview" || name == "gopro6_superview") rw /= 1.33333333333;
                if (name == "gopro_hyperview") rw /= 1.55555555555;
            }
            for (Dimensions* d : {&p.calib_dimension, &p.orig_dimension}) {
                d->w = even_scaled(d->w, rw);
                d->h = even_scaled(d->h, rh);
            }
            auto& m = p.fisheye_params.camera_matrix;
            // The matrix follows only a resize that keeps the aspect. For 1920x1440 on a 3840x2160
            // calibration the ratios are 0.5 and 0.667, so it stays as it was. The exact ratios
            // are applied, not those of the evened sizes.
            if (m.size() > 1 && std::abs(rw - rh) < 0.001) {
                m[0][0] *= rw;
                m[0][2] *= rw;
                m[1][1] *= rh;
                m[1][2] *= rh;
            }
            if (p.output_dimension) {
                p.output_dimension->w = even_scaled(p.output_dimension->w, rw);
                p.output_dimension->h = even_scaled(p.output_dimension->h, rh);
            }
        }
    }

    if (const Value* v = member(e, "frame_readout_time")) p.frame_readout_time = number_of(*v);
    if (const Value* v = member(e, "fps")) p.fps = number_of(*v).value_or(p.fps);
    if (const Value* v = member(e, "crop")) p.crop = number_of(*v);
    if (const Value* v = member(e, "interpolations")) p.interpolations = *v;
    if (const Value* v = member(e, "digital_lens")) {
        // A digital_lens that is present but not a string removes the profile's value.
        p.digital_lens = v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
    }
    if (const Value* v = member(e, "focal_length")) p.focal_length = number_of(*v);
    if (const Value* v = member(e, "crop_factor")) p.crop_factor = number_of(*v);
    if (const Value* v = member(e, "input_horizontal_stretch")) {
        p.input_horizontal_stretch = number_of(*v).value_or(p.input_horizontal_stretch);
    }
    if (const Value* v = member(e, "input_vertical_stretch")) {
        p.input_vertical_stretch = number_of(*v).value_or(p.input_vertical_stretch);
    }
    if (const Value* v = member(e, "lens_model"); v && v->is_string()) p.lens_model = v->get<std::string>();
    if (const Value* v = member(e, "distortion_coeffs"); v && v->is_array()) {
        // Positions past the profile's own coefficients have nothing to replace.
        auto& k = p.fisheye_params.distortion_coeffs;
        // The list never grows here, and an element that gives no number keeps the profile's
        // coefficient.
        for (std::size_t i = 0; i < v->size() && i < k.size(); ++i) {
            if (auto n = number_of((*v)[i])) k[i] = *n;
        }
    }
    if (const Value* v = member(e, "output_dimension"); v && v->is_object()) {
        const Value* w = member(*v, "w");
        const Value* h = member(*v, "h");
        auto uw = w ? u64_of(*w) : std::nullopt;
        auto uh = h ? u64_of(*h) : std::nullopt;
        // Half a pair is ignored, which keeps the output size as scaled above.
        if (uw && uh) p.output_dimension = Dimensions{*uw, *uh};
    }
    if (const Value* v = member(e, "sync_settings")) {
        if (!p.sync_settings) {
            p.sync_settings = *v;
        } else {
            // The entry's pattern replaces the profile's instead of extending it.
            Value& sync = p.sync_settings.edit();
            // merge_json appends arrays, so a profile pattern of [1, 2] and an entry's [3] would
            // become [1, 2, 3]; with the old one removed first the result is [3].
            if (member(*v, "custom_sync_pattern") && member(sync, "custom_sync_pattern")) {
                swap_remove(sync, "custom_sync_pattern");
            }
            merge_json(sync, *v);
        }
    }
    // CompatibleCopies::identifier gives this same result without building the copy, so the two
    // have to change together.
    if (const Value* v = member(e, "identifier")) p.identifier = v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace detail

// Merges source into target. Two arrays are concatenated, an object merged into an array becomes
// one new element, two objects merge key by key, and any other pair replaces the target, null
// included. Merging {"a": [3], "b": {"c": 4}} into {"a": [1], "b": 2} gives {"a": [1, 3], "b":
// {"c": 4}}.
void merge_json(Value& target, const Value& source) {
    // A self-merge reads from a copy, because an array appended to itself would change while it is
    // being walked.
    if (&target == &source) {
        const Value copy = source;
        merge_json(target, copy);
        return;
    }
    struct Pending {
        Value* target;
        const Value* source;
    };
    // An explicit stack keeps the merge of deeply nested input off the call stack. Pending pairs
    // point at separate subtrees of the target, so handling one does not move the values of
    // another.
    std::vector<Pending> stack{{&target, &source}};
    while (!stack.empty()) {
        auto [t, s] = stack.back();
        stack.pop_back();
        if (t->is_array() && s->is_array()) {
            for (const auto& e : *s) t->push_back(e);
        } else if (t->is_array() && s->is_object()) {
            t->push_back(*s);
        } else if (t->is_object() && s->is_object()) {
            // The member list itself: the map's own lookups and inserts scan every key.
            auto& members = static_cast<Value::object_t::Container&>(t->get_ref<Value::object_t&>());
            // Where each source key stands in the target; small objects are searched in
            // place, large ones through an index of views of their keys.
            constexpr std::size_t kIndexFrom = 16;
            std::unordered_map<std::string_view, std::size_t> index;
            if (members.size() >= kIndexFrom) {
                index.reserve(members.size());
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
            }
            auto position = [&](const std::string& key) -> std::optional<std::size_t> {
                // An index is filled only for objects of 16 or more members, so an empty one means
                // the short scan.
                if (!index.empty()) {
                    auto it = index.find(key);
                    if (it == index.end()) return std::nullopt;
                    return it->second;
                }
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].first == key) return i;
                }
                return std::nullopt;
            };
            // Positions are kept instead of pointers, because appending the new members can
            // reallocate the list.
            std::vector<std::pair<std::size_t, const Value*>> existing;
            std::vector<const Value::object_t::value_type*> added;
            for (const auto& m : s->get_ref<const Value::object_t&>()) {
                if (auto at = position(m.first)) {
                    existing.emplace_back(*at, &m.second);
                } else {
                    added.push_back(&m);
                }
            }
            // New keys at the end, in the source's order (an object's keys are unique).
            index.clear();  // its views die when the members move
            support::json::reserve_members(members, added.size());
            for (const auto* m : added) members.emplace_back(m->first, m->second);
            // Addresses are taken only now, after the last append to this list.
            for (const auto& [at, value] : existing) stack.push_back({&members[at].second, value});
        } else {
            *t = *s;
        }
    }
}

// Returns a copy turned by a quarter, with each horizontal value exchanged for its vertical
// partner: 3840x2160 becomes 2160x3840. The profile itself is not changed.
LensProfile LensProfile::swapped() const {
    LensProfile p = *this;
    std::swap(p.calib_dimension.w, p.calib_dimension.h);
    std::swap(p.orig_dimension.w, p.orig_dimension.h);
    if (p.output_dimension) std::swap(p.output_dimension->w, p.output_dimension->h);
    std::swap(p.input_horizontal_stretch, p.input_vertical_stretch);
    if (auto& m = p.fisheye_params.camera_matrix; m.size() == 3) {
        // The focal lengths on the diagonal trade places, then the two principal point
        // coordinates. A matrix without exactly three rows is left alone.
        std::swap(m[0][0], m[1][1]);
        std::swap(m[0][2], m[1][2]);
    }
    for (Value& e : p.compatible_settings) {
        if (!e.is_object()) continue;
        const Value* w = member(e, "width");
        const Value* h = member(e, "height");
        auto uw = w ? u64_of(*w) : std::nullopt;
        auto uh = h ? u64_of(*h) : std::nullopt;
        // Both numbers were read out beforehand, since w and h point into the entry being
        // rewritten. An entry with only one readable side stays as it is.
        if (uw && uh) {
            e["width"] = *uh;
            e["height"] = *uw;
        }
    }
    // The table keeps its focal-length keys; only the profiles under them are turned, along with
    // any tables they hold themselves.
    for (auto& [key, nested] : p.parsed_interpolations) nested = nested.swapped();
    return p;
}

CompatibleCopies::CompatibleCopies(const LensProfile& profile) : stem_(profile) {
    stem_.compatible_settings = Shared<std::vector<Value>>();  // a copy has none, nor room for them
    // Measured once, after the settings list is gone, so that size() does not charge that list to
    // each copy.
    stem_size_ = approximate_size(stem_);
}

std::string CompatibleCopies::identifier(const Value& setting) const {
    const Value* v = member(setting, "identifier");
    if (!v) return stem_.identifier;
    return v->is_string() ? v->get<std::string>() : std::string();
}

std::size_t CompatibleCopies::size(const Value& setting) const {
    // The entry's values replace or extend the stem's: its own size bounds the growth.
    return support::saturating_add(stem_size_, approximate_size(setting));
}

LensProfile CompatibleCopies::make(const Value& setting) const {
    LensProfile p = stem_;
    detail::apply_compatible_setting(p, setting);
    p.is_copy = true;
    return p;
}

// The result starts with the profile itself, followed by the copies in entry order. Entries that
// are not objects are skipped, so a position in the result need not match the entry's index.
std::vector<LensProfile> LensProfile::expand_compatible_settings() const {
    std::vector<LensProfile> out;
    out.push_back(*this);
    if (compatible_settings.empty()) return out;
    const CompatibleCopies copies(*this);
    DerivedBudget budget = DerivedBudget::for_source(*this);
    for (std::size_t i = 0; i < compatible_settings.size(); ++i) {
        const Value& e = compatible_settings[i];
        if (!e.is_object()) continue;
        // The cost is charged before the copy is made. The first refusal ends the expansion, even
        // if a later entry would be smaller, and the copies already made are kept.
        if (!budget.take(copies.size(e))) {
            support::log_warn(kTarget,
                              "Compatible settings of lens profile {} left out from entry {} on: the copies would take "
                              "too much memory",
                              path_to_file.empty() ? name : path_to_file, i);
            break;
        }
        out.push_back(copies.make(e));
    }
    return out;
}

}  // namespace tarvelon_core
