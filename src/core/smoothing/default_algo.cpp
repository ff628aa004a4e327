#include "src/core/smoothing/default_algo.h"

#include "src/core/smoothing/bulk_memory.h"
#include "src/core/smoothing/for_each_index_pvt.h"
#include "src/core/smoothing/parallel_runs_pvt.h"
#include "src/core/smoothing/quaternion_math_pvt.h"
#include "src/core/smoothing/trim_ranges.h"
#include "support/cast.h"
#include "support/cpu_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace tarvelon_core::smoothing {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::smoothing::default_algo";
using keyframes::KeyframeType;
using detail::Quat;
using Vec3 = std::array<double, 3>;

constexpr double kReferenceFov = 120.0;      // degrees

using detail::for_each_index;

support::json::Value slider(const char* name, const char* description, double from, double to, double value,
                            double def, const char* keyframe, bool advanced) {
    support::json::Value d = support::json::Value::object();
    d["name"] = name;
    d["description"] = description;
    if (advanced) d["advanced"] = true;
    d["type"] = "SliderWithField";
    d["from"] = from;
    d["to"] = to;
    d["value"] = detail::finite_or_null(value);
    d["default"] = def;
    // The smoothness rows give the unit first, the time constants the precision first.
    if (advanced) {
        d["precision"] = 3u;
        d["unit"] = "s";
    } else {
        d["unit"] = "";
        d["precision"] = 3u;
    }
    d["keyframe"] = keyframe;
    return d;
}

support::json::Value check_box(const char* name, const char* description, bool value) {
    support::json::Value d = support::json::Value::object();
    d["name"] = name;
    d["description"] = description;
    d["advanced"] = true;
    d["type"] = "CheckBox";
    d["default"] = value;
    d["value"] = value ? 1.0 : 0.0;
    return d;
}

// Shows the joint smoothness slider or the three per-axis ones, following the box.
constexpr const char* kPerAxisQml = R"(Connections {
    target: root.getParamElement("per_axis");
    function onCheckedChanged() {
        const perAxis = root.getParamElement("per_axis").checked;
        root.getParamElement("smoothness-label").visible = !perAxis;
        root.getParamElement("smoothness_pitch-label").visible = perAxis;
        root.getParamElement("smoothness_yaw-label").visible = perAxis;
        root.getParamElement("smoothness_roll-label").visible = perAxis;
    }
})";

// The per-sample amounts the filter adapts to: the three Euler angles per axis, one
// rotation angle in joint mode.
template <std::size_t C>
using Amount = std::array<double, C>;

// State = state × (1 − a) + entry × a over the entries in order, then back again with
// the state carried over; every component alike.
template <std::size_t C>
[[gnu::always_inline]] inline void smooth_both_ways_body(std::span<Amount<C>> t, double a) {
    if (t.empty()) return;
    Amount<C> state = t.front();
    auto blend = [&](Amount<C>& e) {
        for (std::size_t c = 0; c < C; ++c) state[c] = state[c] * (1.0 - a) + e[c] * a;
        e = state;
    };
    for (auto& e : t) blend(e);
    for (auto it = t.rbegin(); it != t.rend(); ++it) blend(*it);
}

// Each step of the filters waits for the one before, so their speed is the latency of
// the chain, which fused multiply-adds shorten. The module has to load on any x86-64,
// so the fused copy is a second compilation of the same loop picked at run time;
// `flatten` pulls the quaternion helpers into it so that they are compiled for it too.
#if defined(__x86_64__) && defined(__GNUC__)
#define TARVELON_SMOOTHING_FMA 1
bool has_fma() { return support::cpu::has_avx2_fma(); }

template <std::size_t C>
[[gnu::target("avx2,fma"), gnu::flatten]] void smooth_both_ways_fma(std::span<Amount<C>> t, double a) {
    smooth_both_ways_body<C>(t, a);
}
#endif

template <std::size_t C>
void smooth_both_ways(std::span<Amount<C>> t, double a) {
#ifdef TARVELON_SMOOTHING_FMA
    if (has_fma()) return smooth_both_ways_fma<C>(t, a);
#endif
    smooth_both_ways_body<C>(t, a);
}

// Largest value of each component, from 0; NaN is skipped.
template <std::size_t C>
Amount<C> maxima(std::span<const Amount<C>> t) {
    Amount<C> m{};
    for (const auto& e : t) {
        for (std::size_t c = 0; c < C; ++c) {
            if (e[c] > m[c]) m[c] = e[c];
        }
    }
    return m;
}

// The per-sample parameters: a table when keyframes or the video speed vary them,
// else the plain value for every sample.
struct Param {
    std::vector<double> table;
    double plain = 0.0;
    double operator()(std::size_t i) const { return table.empty() ? plain : table[i]; }
};

// Per-axis: the absolute Euler angles of a relative rotation; joint: its angle.
template <std::size_t C>
Amount<C> amount(const Quat& rel) {
    if constexpr (C == 3) {
        const auto e = detail::small_euler_angles(rel);
        return {std::abs(e[0]), std::abs(e[1]), std::abs(e[2])};
    } else {
        return {detail::rotation_angle(rel)};
    }
}

using Entry = QuaternionMap::value_type;

// The orientations of the map's entries as a table, for the runs to read and write.
struct EntryQuats {
    Entry* e;
    Quat& operator[](std::size_t i) const { return e[i].second; }
};
struct ConstEntryQuats {
    const Entry* e;
    const Quat& operator[](std::size_t i) const { return e[i].second; }
};

template <std::size_t C>
struct Filter {
    const Param& rest;
    const Param& fast;
    const Amount<C>* ratio;
    std::size_t n;

    [[gnu::always_inline]] inline double alpha(double r, std::size_t i) const {
        return detail::clamp_step((1.0 - r) * rest(i) + r * fast(i));
    }

    [[gnu::always_inline]] inline Quat step(const Quat& s, const Quat& target, std::size_t i) const {
        const Amount<C>& r = ratio[i];
        if constexpr (C == 3) {
            return detail::euler_fraction_step(s, target, {alpha(r[0], i), alpha(r[1], i), alpha(r[2], i)});
        } else {
            return detail::slerp_shortest(s, target, alpha(r[0], i));
        }
    }

    // The smallest step fraction at position p of a run (which a lead-in must add up).
    double fraction(std::size_t p, bool backward) const {
        const std::size_t i = backward ? n - 1 - p : p;
        double f = alpha(ratio[i][0], i);
        for (std::size_t c = 1; c < C; ++c) f = std::min(f, alpha(ratio[i][c], i));
        return f;
    }

    // Positions [from, to) of a run from state `s`; a forward run's positions are the
    // indices, a backward run's count from the end. Returns the last state.
    template <bool Backward, bool Write, class In, class Out>
    [[gnu::always_inline]] inline Quat range_body(const In& in, const Out& out, Quat s, std::size_t from,
                                                  std::size_t to) const {
        for (std::size_t p = from; p < to; ++p) {
            const std::size_t i = Backward ? n - 1 - p : p;
            s = step(s, in[i], i);
            if constexpr (Write) out[i] = s;
        }
        return s;
    }

#ifdef TARVELON_SMOOTHING_FMA
    template <bool Backward, bool Write, class In, class Out>
    [[gnu::target("avx2,fma"), gnu::flatten]] Quat range_fma(const In& in, const Out& out, Quat s, std::size_t from,
                                                             std::size_t to) const {
        return range_body<Backward, Write>(in, out, s, from, to);
    }
#endif

    template <bool Backward, bool Write, class In, class Out>
    Quat range(const In& in, const Out& out, Quat s, std::size_t from, std::size_t to) const {
#ifdef TARVELON_SMOOTHING_FMA
        // Per axis only: the fused copy of the joint step measured slower, not faster.
        if constexpr (C == 3) {
            if (has_fma()) return range_fma<Backward, Write>(in, out, s, from, to);
        }
#endif
        return range_body<Backward, Write>(in, out, s, from, to);
    }

    // One run over all n samples, from `in` into `out` (separate storage), in stretches
    // side by side: see parallel_runs_pvt.h.
    template <bool Backward, class In, class Out>
    void run(const In& in, const Out& out) const {
        auto index = [this](std::size_t p) { return Backward ? n - 1 - p : p; };
        const auto plan = detail::plan_stretches(n, [&](std::size_t p) { return fraction(p, Backward); });
        detail::run_stretches(
            plan,
            [&](const Quat& s, std::size_t from, std::size_t to, bool write) {
                return write ? range<Backward, true>(in, out, s, from, to) : range<Backward, false>(in, out, s, from, to);
            },
            [&](std::size_t p) -> const Quat& { return in[index(p)]; },
            [&](std::size_t p) -> Quat& { return out[index(p)]; });
    }
};

struct Inputs {
    double sr;  // mean sample rate, Hz
    Param rest, fast;
    std::array<const Param*, 3> smoothness;  // joint mode uses the first
    double a_fast;
};

// Both passes over `w` (n > 0 entries); `out` has the timestamps of `w` and receives the
// orientations.
template <std::size_t C>
void run_filter(const Entry* w, Entry* out, std::size_t n, const Inputs& p, const stabilization::ParamsSnapshot& in) {
    // Angular speed in degrees per second, smoothed, then as a ratio of the reference
    // speed, which a wide lens raises and a per-frame limit lowers. The 500 is halved
    // because the second pass refines what the first leaves.
    // Scratch is left uninitialised so that its pages are first touched by the
    // parallel loops rather than by one thread zeroing them.
    const auto ratio_store = detail::scratch<Amount<C>>(n);
    const std::span<Amount<C>> ratio(ratio_store.get(), n);
    ratio[0] = Amount<C>{};
    const double c = p.sr * detail::kRadToDeg;
    for_each_index(1, n, [&](std::size_t k) {
        const Amount<C> a = amount<C>(w[k - 1].second.conjugate() * w[k].second);
        for (std::size_t j = 0; j < C; ++j) ratio[k][j] = a[j] * c;
    });
    smooth_both_ways<C>(ratio, p.a_fast);
    for_each_index(0, n, [&](std::size_t i) {
        const auto frame =
            support::round_cast<std::int32_t>(static_cast<double>(w[i].first) / 1000.0 * (in.fps / 1000.0));
        const bool in_list = frame >= 0;
        const auto f_idx = static_cast<std::size_t>(in_list ? frame : 0);
        double lens = 1.0;
        if (in.lens_fovs.size() == 1) {
            lens = in.lens_fovs[0] / kReferenceFov;
        } else if (in_list && f_idx < in.lens_fovs.size()) {
            lens = in.lens_fovs[f_idx] / kReferenceFov;
        }
        const double limit = in_list && f_idx < in.aux_fovs.size() ? in.aux_fovs[f_idx] : 1.0;
        const double f = lens * limit;
        for (std::size_t j = 0; j < C; ++j) ratio[i][j] = ratio[i][j] / ((*p.smoothness[j])(i) * f * 500.0 * 0.5);
    });

    // A forward run, then a backward run over its output, per pass. The runs alternate
    // between the result's entries and a table, so that every run reads storage it
    // does not write; the second backward run ends in the result.
    const Filter<C> filter{p.rest, p.fast, ratio.data(), n};
    const auto table_store = detail::scratch<Quat>(n);
    Quat* table = table_store.get();
    const EntryQuats result{out};
    filter.template run<false>(ConstEntryQuats{w}, table);
    filter.template run<true>(table, result);

    // How far pass 1 strayed from the measurement, as weights 0.5..1 for the refinement.
    auto dev_store = detail::scratch<Amount<C>>(n);
    const std::span<Amount<C>> dev(dev_store.get(), n);
    for_each_index(0, n, [&](std::size_t i) { dev[i] = amount<C>(w[i].second.conjugate() * out[i].second); });
    const Amount<C> dmax = maxima<C>(dev);
    for_each_index(0, n, [&](std::size_t i) {
        for (std::size_t k = 0; k < C; ++k) {
            const double v = dev[i][k] / dmax[k];
            dev[i][k] = v < 0.5 ? 0.0 : v;
        }
    });
    smooth_both_ways<C>(dev, p.a_fast);
    const Amount<C> wmax = maxima<C>(dev);
    // A component whose maximum is 0 gets NaN weights, hence step factors of 1.
    for_each_index(0, n, [&](std::size_t i) {
        for (std::size_t k = 0; k < C; ++k) ratio[i][k] *= (dev[i][k] / wmax[k] + 1.0) * 0.5;
    });
    dev_store.reset();  // keep the peak memory down

    // Pass 2 refines pass 1.
    filter.template run<false>(result, table);
    filter.template run<true>(table, result);
}

}  // namespace

std::unique_ptr<SmoothingMethod> DefaultSmoothing::clone_boxed() const {
    return std::make_unique<DefaultSmoothing>(*this);
}
std::string DefaultSmoothing::display_name() const { return "Default"; }

support::json::Value DefaultSmoothing::parameters_json() const {
    auto per_axis_box = check_box("per_axis", "Per axis", per_axis);
    per_axis_box["custom_qml"] = kPerAxisQml;
    return support::json::Value::array({
        slider("smoothness", "Smoothness", 0.001, 1.0, smoothness, 0.5, "SmoothingParamSmoothness", false),
        slider("smoothness_pitch", "Pitch smoothness", 0.001, 1.0, smoothness_pitch, 0.5, "SmoothingParamPitch",
               false),
        slider("smoothness_yaw", "Yaw smoothness", 0.001, 1.0, smoothness_yaw, 0.5, "SmoothingParamYaw", false),
        slider("smoothness_roll", "Roll smoothness", 0.001, 1.0, smoothness_roll, 0.5, "SmoothingParamRoll", false),
        per_axis_box,
        check_box("trim_range_only", "Only within trim range", trim_range_only),
        slider("max_smoothness", "Max smoothness", 0.1, 5.0, max_smoothness, 1.0, "SmoothingParamTimeConstant", true),
        slider("alpha_0_1s", "Max smoothness at high velocity", 0.01, 1.0, alpha_0_1s, 0.1,
               "SmoothingParamTimeConstant2", true),
    });
}

support::json::Value DefaultSmoothing::status_json() const { return support::json::Value::array(); }

void DefaultSmoothing::set_parameter(std::string_view name, double value) {
    if (name == "smoothness") {
        smoothness = value;
    } else if (name == "smoothness_pitch") {
        smoothness_pitch = value;
    } else if (name == "smoothness_yaw") {
        smoothness_yaw = value;
    } else if (name == "smoothness_roll") {
        smoothness_roll = value;
    } else if (name == "max_smoothness") {
        max_smoothness = value;
    } else if (name == "alpha_0_1s") {
        alpha_0_1s = value;
    } else if (name == "per_axis") {
        per_axis = value > 0.1;
    } else if (name == "trim_range_only") {
        trim_range_only = value > 0.1;
    } else {
        detail::log_invalid_parameter(kTarget, name);
    }
}

double DefaultSmoothing::get_parameter(std::string_view name) const {
    if (name == "smoothness") return smoothness;
    if (name == "smoothness_pitch") return smoothness_pitch;
    if (name == "smoothness_yaw") return smoothness_yaw;
    if (name == "smoothness_roll") return smoothness_roll;
    if (name == "max_smoothness") return max_smoothness;
    if (name == "alpha_0_1s") return alpha_0_1s;
    if (name == "per_axis") return per_axis ? 1.0 : 0.0;
    if (name == "trim_range_only") return trim_range_only ? 1.0 : 0.0;
    return 0.0;
}

std::uint64_t DefaultSmoothing::parameters_hash() const {
    return detail::HashBytes()
        .real(smoothness)
        .real(smoothness_pitch)
        .real(smoothness_yaw)
        .real(smoothness_roll)
        .real(max_smoothness)
        .real(alpha_0_1s)
        .flag(per_axis)
        .flag(second_pass)
        .siphash13();
}

QuaternionMap DefaultSmoothing::smooth(const QuaternionMap& orientations, double duration_ms,
                                       const stabilization::ParamsSnapshot& in) const {
    if (orientations.empty()) return {};
    if (!(duration_ms > 0.0)) return orientations;  // NaN included: nothing to scale by

    // The mean rate serves every sample, whatever the spacing of the timestamps.
    const double sr = static_cast<double>(orientations.size()) / (duration_ms / 1000.0);
    auto to_step = [sr](double tc) { return 1.0 - std::exp((-1.0 / sr) / tc); };

    const WorkingMap working = fill_outside_trim_ranges(orientations, trim_range_only, in.trim_ranges, in.duration_ms);
    const auto& w = working.map().entries();
    const std::size_t n = w.size();

    const auto& kf = in.keyframes;
    const bool speed_varies =
        in.video_speed_affects_smoothing && (in.video_speed != 1.0 || kf.is_keyframed(KeyframeType::VideoSpeed));
    std::vector<double> key_times;  // keyframe time of each sample, computed once if needed
    auto param = [&](KeyframeType type, double plain, bool time_constant) {
        Param p{{}, time_constant ? to_step(plain) : plain};
        if (!kf.is_keyframed(type) && !speed_varies) return p;
        if (key_times.empty()) {
            key_times.resize(n);
            for (std::size_t i = 0; i < n; ++i) key_times[i] = detail::keyframe_time_ms(in, w[i].first);
        }
        p.table.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = key_times[i];
            double v = kf.keyframe_value(type, t).value_or(plain);
            if (in.video_speed_affects_smoothing) {
                const double s = std::abs(kf.keyframe_value(KeyframeType::VideoSpeed, t).value_or(in.video_speed));
                v *= time_constant ? (s - 1.0) * 0.5 + 1.0 : s;
            }
            p.table[i] = time_constant ? to_step(v) : v;
        }
        return p;
    };
    Param p_smooth, p_pitch, p_yaw, p_roll;
    if (per_axis) {
        p_pitch = param(KeyframeType::SmoothingParamPitch, smoothness_pitch, false);
        p_yaw = param(KeyframeType::SmoothingParamYaw, smoothness_yaw, false);
        p_roll = param(KeyframeType::SmoothingParamRoll, smoothness_roll, false);
    } else {
        p_smooth = param(KeyframeType::SmoothingParamSmoothness, smoothness, false);
    }
    const Inputs inputs{sr,
                        param(KeyframeType::SmoothingParamTimeConstant, max_smoothness, true),
                        param(KeyframeType::SmoothingParamTimeConstant2, alpha_0_1s, true),
                        per_axis ? std::array<const Param*, 3>{&p_pitch, &p_yaw, &p_roll}
                                 : std::array<const Param*, 3>{&p_smooth, &p_smooth, &p_smooth},
                        to_step(alpha_0_1s)};

    // The result starts as a copy of the working map (same timestamps); the passes
    // write its orientations.
    QuaternionMap out = detail::copy_map(working.map());
    Entry* o = std::to_address(out.begin());
    if (per_axis) {
        run_filter<3>(w.data(), o, n, inputs, in);
    } else {
        run_filter<1>(w.data(), o, n, inputs, in);
    }
    return out;
}

}  // namespace tarvelon_core::smoothing
