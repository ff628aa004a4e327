// The one-line name of a profile shown to the user.
#include "src/core/lens/lens_profile.h"

#include "support/cast.h"
#include "support/number_text.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include <fmt/format.h>

namespace tarvelon_core {

using support::json::Value;

namespace detail {

// Picks the first threshold the width reaches, so the order must stay descending. The comparison
// for C4k is strict: 4096 gives C4k, while 4000 gives 4k. Height matters only for 1920x1440, which
// has to be tested before the general 1920 case. Widths under 640 give an empty label.
std::string_view resolution_label(std::uint64_t w, std::uint64_t h) {
    if (w >= 8000) return "8k";
    if (w >= 6000) return "6k";
    if (w >= 5000) return "5k";
    if (w > 4000) return "C4k";
    if (w >= 3840) return "4k";
    if (w >= 2700) return "2.7k";
    if (w >= 2500) return "2.5k";
    if (w >= 2000) return "2k";
    if (w == 1920 && h == 1440) return "1440p";
    if (w >= 1920) return "1080p";
    if (w >= 1280) return "720p";
    if (w >= 640) return "480p";
    return "";
}

// Names the nearest common aspect, or else a reduced fraction or a decimal. The height must not be
// zero; get_display_name returns early in that case.
std::string aspect_label(std::uint64_t w, std::uint64_t h) {
    struct Candidate {
        std::string_view label;
        double ratio;
    };
    static constexpr std::array<Candidate, 9> kCandidates{{{"1:1", 1.0},
                                                           {"3:2", 1.5},
                                                           {"2:3", 2.0 / 3.0},
                                                           {"4:3", 4.0 / 3.0},
                                                           {"3:4", 0.75},
                                                           {"8:7", 8.0 / 7.0},
                                                           {"7:8", 0.875},
                                                           {"16:9", 16.0 / 9.0},
                                                           {"9:16", 0.5625}}};
    const double r = static_cast<double>(w) / static_cast<double>(h);
    // The first candidate of smallest difference, as a stable sort would put it.
    const Candidate* best = nullptr;
    double best_diff = 0.0;
    for (const auto& c : kCandidates) {
        const double d = std::abs(c.ratio - r);
        if (!best || d < best_diff) best = &c, best_diff = d;
    }
    // 1920x1088 is 1.765, within 0.05 of 16:9, and takes that label. 4096x2160 is 1.896, too far
    // from it, and reduces to 256:135; as a side reaches 20 it is written 1.90:1.
    if (best_diff < 0.05) return std::string(best->label);
    const std::uint64_t g = std::gcd(w, h);
    const std::uint64_t a = w / g;
    const std::uint64_t b = h / g;
    if (a >= 20 || b >= 20) return support::fixed_decimal(r, 2) + ":1";
    return fmt::format("{}:{}", a, b);
}

// The word must not be empty, or the search would match at the same place forever. The search goes
// on from the cut, so a match formed across it is left: removing "ab" from "aabb" leaves "ab".
void remove_all(std::string& text, std::string_view word) {
    std::size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) text.erase(at, word.size());
}

// Empty parts add no space. None is put before the first part either, so a caller appending to
// existing text adds its own.
void append_joined(std::string& out, std::initializer_list<std::string_view> parts) {
    bool first = true;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!first) out += ' ';
        out += p;
        first = false;
    }
}

}  // namespace detail

// Gathers the distinct sizes and rates of the profile and its compatible settings first, because
// they decide which parts the name may state. The resolution label and exact size appear only when
// one size covers them all; the aspect is always that of the profile's own size.
std::string LensProfile::get_display_name() const {
    const std::uint64_t w = calib_dimension.w;
    const std::uint64_t h = calib_dimension.h;
    if (w == 0 || h == 0) return "---";

    // Sizes as w * 10000 + h (wrapping: only their count matters), rates as fps * 10000.
    std::set<std::uint64_t> sizes{support::wrapping_add(support::wrapping_mul(w, std::uint64_t{10000}), h)};
    std::set<std::uint64_t> rates;
    // The factor keeps close rates apart: 29.97 and 30 become about 299,700 and 300,000.
    if (fps > 0.0) rates.insert(support::saturating_cast<std::uint64_t>(fps * 10000.0));
    for (const Value& e : compatible_settings) {
        if (!e.is_object()) continue;
        const Value* ew = support::json::member(e, "width");
        const Value* eh = support::json::member(e, "height");
        auto uw = ew ? support::json::u64_of(*ew) : std::nullopt;
        auto uh = eh ? support::json::u64_of(*eh) : std::nullopt;
        if (uw && uh) sizes.insert(support::wrapping_add(support::wrapping_mul(*uw, std::uint64_t{10000}), *uh));
        if (const Value* f = support::json::member(e, "fps"); f && f->is_number()) {
            rates.insert(support::round_cast<std::uint64_t>(f->get<double>() * 10000.0));
        }
    }

    // With two rates the suffix stays when either is a high-speed rate (200 fps and up).
    bool show_fps = false;
    if (fps > 0.0) {
        if (rates.size() < 2) show_fps = true;
        // The set is sorted, so its last element is the faster rate. Rates of 60 and 240 reach
        // 2,400,000 and keep the suffix, while 30 and 60 stop at 600,000 and lose it. Three or
        // more rates never show it.
        if (rates.size() == 2) show_fps = *rates.rbegin() >= 2'000'000;
    }
    const bool one_size = sizes.size() < 2;

    std::string out;
    detail::append_joined(out, {camera_brand, camera_model});
    if (one_size) {
        out += ' ';
        out += detail::resolution_label(w, h);
    }
    out += ' ';
    out += detail::aspect_label(w, h);

    std::string lens;
    detail::append_joined(lens, {lens_model, camera_setting, note});
    static constexpr std::array<std::string_view, 15> kRemoved{
        ".json", "4_3", "4:3", "4by3", "16:9", "169", "16_9", "16*9", "16/9", "16by9",
        "2_7K", "2,7K", "2.7K", "4K", "5K"};
    // The match is case-sensitive and also hits inside longer words. It has to run before
    // underscores become spaces, or "4_3", "16_9" and "2_7K" would no longer be found.
    for (std::string_view word : kRemoved) detail::remove_all(lens, word);
    std::replace(lens.begin(), lens.end(), '_', ' ');
    out += ' ';
    out += lens;

    if (one_size) out += fmt::format(" {}x{}", w, h);
    if (show_fps) {
        out += ' ';
        out += support::fixed_decimal(fps, 2);
        out += "fps";
    }
    return out;
}

}  // namespace tarvelon_core
