/*
 * Applies the stabilization, output and timeline parts of a parsed project document to the state
 * held by the manager. A setting whose member is missing from the document keeps its present
 * value. Order matters inside the functions: readout direction and trim ranges can each be given
 * in several forms, and the form read last wins. Writes happen under the lock of the component
 * that owns the value, and some steps hold several locks at once. The document is edited too,
 * since members are erased from it or added to it along the way.
 */
#include "src/core/manager/project/project_sections.h"

#include "src/core/filesystem/apple.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/gyro_source/integration.h"
#include "src/core/keyframes/keyframes.h"
#include "src/core/lens/readout_direction.h"
#include "src/core/stabilization/sampling/interpolation_kind.h"
#include "support/number_text.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tarvelon_core::project {

namespace json = support::json;

namespace {

// The kept components of an array of up to N numbers; the rest, and non-numbers, are 0.
template <std::size_t N>
std::optional<std::array<double, N>> components(const json::Value& object, std::string_view key) {
    // A short array still gives a full result: with N = 3, [1.5, "x"] becomes {1.5, 0, 0} and []
    // becomes all zeros. Only a missing member or a non-array gives nullopt, which callers take as
    // "leave the setting alone".
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N && i < it->size(); ++i) {
        if ((*it)[i].is_number()) out[i] = (*it)[i].get<double>();
    }
    return out;
}

std::optional<bool> member_bool(const json::Value& object, std::string_view key) {
    // Strict about the kind: the number 1 or the string "true" gives nullopt, not true.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Pairs of exactly two numbers, others skipped.
std::optional<std::vector<std::pair<double, double>>> number_pairs(const json::Value& document, std::string_view key,
                                                                   double divisor) {
    // Nullopt means there was no array, while an array without one usable pair gives an empty
    // vector. apply_timeline_sections relies on that difference to decide whether to try its
    // second member. The divisor must not be zero.
    const auto it = document.find(key);
    if (it == document.end() || !it->is_array()) return std::nullopt;
    std::vector<std::pair<double, double>> out;
    for (const json::Value& e : *it) {
        if (!e.is_array() || e.size() != 2 || !e[0].is_number() || !e[1].is_number()) continue;
        out.emplace_back(e[0].get<double>() / divisor, e[1].get<double>() / divisor);
    }
    return out;
}

// The caller must hold the gyro lock exclusively, because both the field and the integrated result
// of the track are rewritten. The comparison avoids a costly integration when the project repeats
// the current value.
void reintegrate_if_changed(gyro_source::GyroTrack& track, auto& field, auto value) {
    if (field == value) return;
    field = value;
    gyro_source::integrate(track);
}

}  // namespace

void apply_stabilization_section(const StabManager& manager, json::Value& st) {
    // Held until the function returns, so readers of the settings never see half of the section
    // applied. It comes first in the nesting order, before the smoothing and gyro locks taken
    // below.
    std::unique_lock settings_lock(manager.settings->lock);
    auto& s = manager.settings->value;
    if (auto v = json::member_number(st, "fov")) s.fov = *v;
    if (auto v = json::member_number(st, "frame_readout_time")) {
        s.frame_readout_time = *v;
        // A negative time alone implies BottomToTop. This is only a first choice: an explicit
        // direction below replaces it, and horizontal_rs replaces both.
        if (*v < 0.0) s.frame_readout_direction = ReadoutDirection::BottomToTop;
    }
    if (const auto it = st.find("frame_readout_direction"); it != st.end()) {
        if (auto n = json::as_i64(*it)) {
            // Only the low 32 bits count, so -1 turns into 4294967295, fails the test against 3
            // and selects TopToBottom.
            const auto low = static_cast<std::uint32_t>(*n);
            s.frame_readout_direction = low <= 3 ? static_cast<ReadoutDirection>(low) : ReadoutDirection::TopToBottom;
        } else if (it->is_string()) {
            s.frame_readout_direction = readout_direction_from_name(it->get_ref<const std::string&>());
        }
    }
    if (auto v = json::member_number(st, "adaptive_zoom_window")) s.adaptive_zoom_window = *v;
    if (auto v = json::member_number(st, "lens_correction_amount")) s.lens_correction_amount = *v;
    if (auto v = member_i64(st, "frame_offset")) s.frame_offset = static_cast<std::int32_t>(*v);
    // Must follow the readout time, whose sign picks the side: -8.0 gives RightToLeft and 8.0
    // gives LeftToRight. A false or missing flag leaves the direction chosen above.
    if (member_bool(st, "horizontal_rs").value_or(false)) {
        s.frame_readout_direction =
            s.frame_readout_time < 0.0 ? ReadoutDirection::RightToLeft : ReadoutDirection::LeftToRight;
    }
    if (auto v = json::member_number(st, "max_zoom")) s.max_zoom = *v;
    // A negative count is no count: the setting stays.
    if (auto v = member_i64(st, "max_zoom_iterations"); v && *v >= 0) s.max_zoom_iterations = static_cast<std::uint64_t>(*v);
    if (auto v = json::member_number(st, "video_speed")) s.video_speed = *v;
    if (auto v = member_bool(st, "video_speed_affects_smoothing")) s.video_speed_affects_smoothing = *v;
    if (auto v = member_bool(st, "video_speed_affects_zooming")) s.video_speed_affects_zooming = *v;
    if (auto v = member_bool(st, "video_speed_affects_zooming_limit")) s.video_speed_affects_zooming_limit = *v;
    if (auto v = components<2>(st, "adaptive_zoom_center_offset")) s.adaptive_zoom_center_offset = *v;
    if (auto v = components<3>(st, "additional_rotation")) s.additional_rotation = *v;
    if (auto v = components<3>(st, "additional_translation")) s.additional_translation = *v;
    if (auto v = member_i64(st, "adaptive_zoom_method")) s.adaptive_zoom_method = static_cast<std::int32_t>(*v);

    if (const auto it = st.find("method"); it != st.end() && it->is_string()) {
        const std::vector<std::string> names = smoothing_method_names(manager);
        const auto found = std::find(names.begin(), names.end(), it->get_ref<const std::string&>());
        // An unknown method name selects index 1. The index is then clamped to the last method, so
        // a set with a single method gets index 0.
        std::size_t index = found == names.end() ? 1 : static_cast<std::size_t>(found - names.begin());
        std::unique_lock lock(manager.smoothing->lock);
        auto& set = manager.smoothing->set;
        if (!set.methods.empty()) index = std::min(index, set.methods.size() - 1);
        set.current_index = index;
    }

    // The lock taken in the block above has ended with its scope; this mutex cannot be locked
    // twice by one thread. The method is chosen before this point because the parameters go to
    // whichever method is current.
    std::unique_lock smoothing_lock(manager.smoothing->lock);
    auto& set = manager.smoothing->set;
    if (const auto it = st.find("smoothing_params"); it != st.end() && it->is_array()) {
        for (const json::Value& p : *it) {
            if (!p.is_object()) continue;
            const auto name = p.find("name");
            const auto value = p.find("value");
            if (name == p.end() || !name->is_string() || value == p.end() || !value->is_number()) continue;
            if (smoothing::SmoothingMethod* m = set.current_mut()) m->set_parameter(name->get_ref<const std::string&>(), value->get<double>());
        }
    }
    const auto amount = json::member_number(st, "horizon_lock_amount");
    const auto roll = json::member_number(st, "horizon_lock_roll");
    // Amount and roll are applied as a pair; if either is missing, the horizon lock keeps its
    // state.
    if (amount && roll) set.set_horizon_from_project(*amount, *roll);

    const auto gravity = member_bool(st, "use_gravity_vectors");
    const auto horizon_method = member_i64(st, "horizon_lock_integration_method");
    // Both gyro options are read first and applied one by one, so a project that changes both
    // integrates twice, the second time with both new values in place.
    if (gravity) {
        std::unique_lock gyro_lock(manager.gyro->lock);
        auto& track = manager.gyro->track;
        reintegrate_if_changed(track, track.use_gravity_vectors, *gravity);
    }
    if (horizon_method) {
        std::unique_lock gyro_lock(manager.gyro->lock);
        auto& track = manager.gyro->track;
        reintegrate_if_changed(track, track.horizon_lock_integration_method, static_cast<std::int32_t>(*horizon_method));
    }
    st.erase("adaptive_zoom_fovs");
}

std::optional<KnownSize> apply_output_section(const StabManager& manager, json::Value& output,
                                              std::optional<std::string_view> project_url, bool is_preset) {
    std::optional<KnownSize> size;
    const auto w = member_u64(output, "output_width");
    const auto h = member_u64(output, "output_height");
    // The size is reported for every project, but stored in the input file state only for a
    // preset. One dimension without the other counts as no size.
    if (w && h) {
        size = KnownSize{*w, *h};
        if (is_preset) {
            std::unique_lock lock(manager.input_file->lock);
            manager.input_file->value.project_output_size = std::pair{*w, *h};
        }
    }
    if (const auto it = output.find("interpolation"); it != output.end() && it->is_string()) {
        const auto kind = stabilization::interpolation_from_name(it->get_ref<const std::string&>());
        std::unique_lock lock(manager.stabilizer->lock);
        manager.stabilizer->stabilizer.interpolation = kind;
    }
    if (const auto it = output.find("output_folder_bookmark"); it != output.end() && it->is_string()) {
        // Copied out as a string because adding output_folder below may invalidate iterators into
        // the object.
        const std::string bookmark = it->get<std::string>();
        if (!bookmark.empty()) {
            const std::string url = filesystem::apple::resolve_bookmark(bookmark, project_url).location;
            if (!url.empty()) {
                filesystem::folder_access_granted(url);
                output["output_folder"] = url;
            }
        }
    }
    return size;
}

void apply_timeline_sections(const StabManager& manager, json::Value& document) {
    if (const auto it = document.find("offsets"); it != document.end()) {
        if (it->is_object()) {
            std::vector<std::pair<std::int64_t, double>> kept;
            for (const auto& [key, value] : it->items()) {
                const auto t = support::parse_i64(key, /*allow_plus=*/true);  // "+12", "-3", "7"
                if (t && value.is_number()) kept.emplace_back(*t, value.get<double>());
            }
            // Keys such as "7" and "+7" parse to the same time. The stable sort keeps such entries
            // in the order they were read, and insert_or_assign lets the later one win. Ascending
            // order also makes the end of the map the right insertion hint.
            std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            gyro_source::OffsetMap offsets;
            for (const auto& [t, v] : kept) offsets.insert_or_assign(offsets.end(), t, v);
            std::unique_lock gyro_lock(manager.gyro->lock);
            auto& track = manager.gyro->track;
            // The offsets are replaced, not merged, so an empty object clears them. The keyframes
            // receive their copy after the refit and while the gyro lock is still held, so the two
            // copies agree.
            track.offsets = std::move(offsets);
            gyro_source::refit_offsets(track);
            std::unique_lock keyframes_lock(manager.keyframes->lock);
            manager.keyframes->value.offsets = track.offsets;
        }
        document.erase(it);
    }
    if (const auto it = document.find("keyframes"); it != document.end()) {
        std::unique_lock lock(manager.keyframes->lock);
        keyframes::keyframes_from_json(manager.keyframes->value, *it);
    }

    const auto trim_start = json::member_number(document, "trim_start");
    const auto trim_end = json::member_number(document, "trim_end");
    // The single pair is the weakest form, and either range list below overwrites it.
    if (trim_start && trim_end) {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.trim_ranges = {{*trim_start, *trim_end}};
    }
    double duration = 0.0;
    {
        std::shared_lock lock(manager.settings->lock);
        // Raised to at least 1 ms so an unknown duration of 0 cannot cause a division by zero. The
        // shared lock ends with this block, since the same mutex is locked exclusively further
        // down.
        duration = std::max(manager.settings->value.duration_ms, 1.0);
    }
    // Ranges are kept as fractions of the duration: with 10000 ms, [2500, 7500] becomes 0.25 to
    // 0.75. The second list is already in fractions, hence the divisor 1. An empty millisecond
    // list still counts as present and clears the ranges without trying the other.
    auto ranges = number_pairs(document, "trim_ranges_ms", duration);
    if (!ranges) ranges = number_pairs(document, "trim_ranges", 1.0);
    if (ranges) {
        std::unique_lock lock(manager.settings->lock);
        manager.settings->value.trim_ranges = std::move(*ranges);
    }

    std::unique_lock lock(manager.settings->lock);
    auto& s = manager.settings->value;
    if (const auto it = document.find("background_color"); it != document.end() && it->is_array() && it->size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            const json::Value& c = (*it)[i];
            // Narrowed within float's range: a double beyond it has no float value.
            constexpr double kMax = std::numeric_limits<float>::max();
            s.background_color[i] = c.is_number() ? static_cast<float>(std::clamp(c.get<double>(), -kMax, kMax)) : 0.0f;
        }
    }
    if (auto v = member_i64(document, "background_mode")) {
        // Modes outside 0 to 3 become 0, so both 4 and -1 store 0.
        const auto low = static_cast<std::int32_t>(*v);
        s.background_mode = low >= 0 && low <= 3 ? static_cast<std::uint8_t>(low) : 0;
    }
    if (auto v = json::member_number(document, "background_margin")) s.background_margin = *v;
    if (auto v = json::member_number(document, "background_margin_feather")) s.background_margin_feather = *v;
    if (auto v = json::member_number(document, "light_refraction_coefficient")) s.light_refraction_coefficient = *v;
}

}  // namespace tarvelon_core::project
