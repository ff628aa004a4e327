/*
 * Runs through a table of two cameras: each row asks an exporter for a script, parses its motion,
 * and creates a camera layer with orientation and zoom keyframes. The exporter is passed in as a
 * function, so create_camera_layers merely supplies the one backed by the manager. An unusable
 * script or a refused step moves on to the next row and does not remove a layer that was already
 * created.
 */
#include "src/ae/camera_layers.h"

#include "src/core/gyro_export/gyro_export.h"
#include "src/lib/global_state.h"
#include "support/cast.h"
#include "support/json.h"

#include <array>
#include <string>

namespace tarvelon_adobe {

namespace {

struct Entry {
    const char* name;
    bool original;
    bool stabilized;
    bool video_off;
};
// The two switches become the request's "euler_angles" flags, one set per row. The original camera
// also has its video flag cleared after creation.
constexpr Entry kEntries[] = {{"Original camera", true, false, true}, {"Smoothed camera", false, true, false}};

// Widens byte by byte, which is correct for ASCII only. The added zero ends the string, since the
// caller passes just a pointer.
std::vector<std::uint16_t> utf16(std::string_view ascii) {
    std::vector<std::uint16_t> out(ascii.begin(), ascii.end());
    out.push_back(0);
    return out;
}

// Elements after the third are ignored; a shorter array or a non-number among the first three
// gives nothing.
std::optional<std::array<double, 3>> three_numbers(const support::json::Value& v) {
    if (!v.is_array() || v.size() < 3) return std::nullopt;
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!v[i].is_number()) return std::nullopt;
        out[i] = v[i].get<double>();
    }
    return out;
}

// Keyframes of one stream; false when writing stopped early.
template <class Fill>
bool add_keyframes(const adobe::KeyframeSuite5& kf, adobe::StreamRefH stream, bool& started, Fill fill) {
    adobe::AddKeyframesInfoH info = nullptr;
    // `started` lets the caller tell a batch that never opened from one whose fill stopped part
    // way; both return false.
    started = kf.start_add_keyframes(stream, &info) == adobe::kErrNone;
    if (!started) return false;
    // The batch is ended whether or not `fill` finished, so an opened one does not stay open.
    const bool all = fill(info);
    (void)kf.end_add_keyframes(1, info);
    return all;
}

// Works in two steps: add a key at time `t` to get its index, then set the value at that index.
// The value is copied because its stream has to be filled in first.
bool add_one(const adobe::KeyframeSuite5& kf, adobe::AddKeyframesInfoH info, adobe::StreamRefH stream, adobe::A_Time t,
             const adobe::StreamValue2& value) {
    std::int32_t index = 0;
    if (kf.add_keyframes(info, adobe::LTimeMode::LayerTime, &t, &index) != adobe::kErrNone) return false;
    adobe::StreamValue2 v = value;
    v.stream = stream;
    return kf.set_add_keyframe(info, index, &v) == adobe::kErrNone;
}

}  // namespace

std::optional<CameraMotion> parse_camera_script(std::string_view script, std::uint32_t time_scale) {
    // Keeps the text before the first semicolon, or the whole text if there is none. A semicolon
    // inside the data would cut it short as well.
    std::string text(script.substr(0, script.find(';')));
    // 11 is the length of "var data = ". With the cut above, `var data = {"zoom":2};` becomes
    // `{"zoom":2}`.
    for (std::size_t at; (at = text.find("var data = ")) != std::string::npos;) text.erase(at, 11);
    auto parsed = support::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& obj = *parsed;
    const auto times = obj.find("frame_times");
    const auto orientations = obj.find("orientations");
    if (times == obj.end() || !times->is_array() || orientations == obj.end() || !orientations->is_array()) {
        return std::nullopt;
    }
    CameraMotion m;
    for (const auto& t : *times) {
        if (!t.is_number()) continue;
        // Converts to ticks of time_scale: 0.5 at a scale of 30 becomes 15/30.
        m.times.push_back({support::round_cast<std::int32_t>(t.get<double>() * static_cast<double>(time_scale)), time_scale});
    }
    m.orientations.assign(orientations->begin(), orientations->end());
    // An array in "zooms" wins over a single "zoom". With neither, both stay empty and no zoom key
    // is written.
    if (const auto z = obj.find("zooms"); z != obj.end() && z->is_array()) {
        m.zooms.emplace(z->begin(), z->end());
    } else if (const auto one = obj.find("zoom"); one != obj.end() && one->is_number()) {
        m.zoom = one->get<double>();
    }
    return m;
}

Err create_camera_layers(CommandContext& ctx, const tarvelon_core::StabManager& manager) {
    return create_camera_layers_from(ctx, [&](const std::string& request) -> std::optional<std::string> {
        auto script = tarvelon_core::gyro_export::export_camera_data(manager, request, "camera.jsx");
        // An export without a result becomes an empty optional, which skips this camera instead of
        // ending the command.
        if (!script) return std::nullopt;
        return std::move(*script);
    });
}

Err create_camera_layers_from(CommandContext& ctx, const std::function<std::optional<std::string>(const std::string&)>& exporter) {
    adobe::InData* in = ctx.in;
    const adobe::PluginId plugin = AEGP_PLUGIN_ID.load();
    for (const Entry& e : kEntries) {
        support::json::Value request = support::json::Value::object();
        request["original"] = {{"euler_angles", e.original}};
        request["stabilized"] = {{"euler_angles", e.stabilized}};
        request["zooming"] = support::json::Value::object();
        const auto script = exporter(support::json::write(request));

        Suite<adobe::PfInterfaceSuite1> pf(adobe::kPfInterfaceSuite, adobe::kPfInterfaceSuiteVersion);
        Suite<adobe::LayerSuite13> layers(adobe::kLayerSuite, adobe::kLayerSuiteVersion);
        Suite<adobe::CompSuite25> comps(adobe::kCompSuite, adobe::kCompSuiteVersion);
        Suite<adobe::StreamSuite11> streams(adobe::kStreamSuite, adobe::kStreamSuiteVersion);
        Suite<adobe::KeyframeSuite5> keys(adobe::kKeyframeSuite, adobe::kKeyframeSuiteVersion);
        if (!pf || !layers || !comps || !streams || !keys) return adobe::kErrMissingSuite;
        adobe::LayerH effect_layer = nullptr;
        adobe::CompH comp = nullptr;
        if (Err err = pf->get_effect_layer(in->effect_ref, &effect_layer)) return err;
        if (Err err = layers->get_layer_parent_comp(effect_layer, &comp)) return err;

        // Tested only after the suites and lookups, so their error codes are returned even when
        // the export gave nothing.
        if (!script) continue;
        const auto motion = parse_camera_script(*script, in->time_scale);
        if (!motion) continue;
        adobe::LayerH camera = nullptr;
        const auto name = utf16(e.name);
        if (comps->create_camera_in_comp(name.data(), {0.0, 0.0}, comp, &camera) != adobe::kErrNone) continue;
        if (e.video_off && layers->set_layer_flag(camera, adobe::kLayerFlagVideoActive, 0) != adobe::kErrNone) continue;

        adobe::StreamRefH stream = nullptr;
        // If this stream cannot be obtained, the orientation is left out and the zoom is still
        // tried.
        if (streams->get_new_layer_stream(plugin, camera, adobe::LayerStream::Orientation, &stream) == adobe::kErrNone) {
            bool started = false;
            const bool all = add_keyframes(*keys.get(), stream, started, [&](adobe::AddKeyframesInfoH info) {
                for (std::size_t i = 0; i < motion->times.size(); ++i) {
                    // Times and orientations pair by position. Running out of orientations counts
                    // as a failure, and the zoom is then skipped too.
                    if (i >= motion->orientations.size()) return false;
                    const auto xyz = three_numbers(motion->orientations[i]);
                    if (!xyz) return false;
                    adobe::StreamValue2 v{};
                    v.val.three_d = {(*xyz)[0], (*xyz)[1], (*xyz)[2]};
                    if (!add_one(*keys.get(), info, stream, motion->times[i], v)) return false;
                }
                return true;
            });
            (void)streams->dispose_stream(stream);
            if (!started || !all) continue;
        }

        stream = nullptr;
        if (streams->get_new_layer_stream(plugin, camera, adobe::LayerStream::Zoom, &stream) != adobe::kErrNone) continue;
        bool started = false;
        (void)add_keyframes(*keys.get(), stream, started, [&](adobe::AddKeyframesInfoH info) {
            adobe::StreamValue2 v{};
            if (motion->zooms) {
                // Here the shorter list simply ends the loop, unlike the orientations above.
                for (std::size_t i = 0; i < motion->times.size() && i < motion->zooms->size(); ++i) {
                    const auto& z = (*motion->zooms)[i];
                    if (!z.is_number()) return false;
                    v.val.one_d = z.get<double>();
                    if (!add_one(*keys.get(), info, stream, motion->times[i], v)) return false;
                }
            } else if (motion->zoom) {
                // A single zoom becomes one key at the current time, not one per frame.
                v.val.one_d = *motion->zoom;
                return add_one(*keys.get(), info, stream, {in->current_time, in->time_scale}, v);
            }
            return true;
        });
        (void)streams->dispose_stream(stream);
    }
    return adobe::kErrNone;
}

}  // namespace tarvelon_adobe
