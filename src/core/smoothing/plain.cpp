/*
 * Smooths orientations with a recursive filter that moves its state a fraction of the way to each
 * sample by slerp, first forward and then backward over the first pass's output. smooth derives
 * that fraction from the average sample rate and the time constant, per sample where keyframes or
 * video speed change it, and enlarges it where the zoom limits are low. The work happens in arrays
 * indexed in map order, and the values are joined to their timestamps again at the end.
 */
#include "src/core/smoothing/plain.h"

#include "src/core/smoothing/quaternion_math_pvt.h"
#include "src/core/smoothing/trim_ranges.h"
#include "support/cast.h"

#include <cmath>
#include <vector>

namespace tarvelon_core::smoothing {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::smoothing::plain";
using keyframes::KeyframeType;
using detail::Quat;

// 1 - exp(-1 / sr / tc); a time constant that is not positive means no smoothing.
double step_of(double sample_rate, double tc) {
    // Written as a negation so that NaN also gives a full step. For a normal case, 100 samples per
    // second and a time constant of 0.25 s give 1 - exp(-0.04), about 0.039 per sample.
    if (!(tc > 0.0)) return 1.0;
    return 1.0 - std::exp(-1.0 / sample_rate / tc);
}

}  // namespace

std::unique_ptr<SmoothingMethod> Plain3d::clone_boxed() const { return std::make_unique<Plain3d>(*this); }
std::string Plain3d::display_name() const { return "Plain 3D"; }

support::json::Value Plain3d::parameters_json() const {
    using support::json::Value;
    Value tc = Value::object();
    tc["name"] = "time_constant";
    tc["description"] = "Smoothness";
    tc["type"] = "SliderWithField";
    tc["from"] = 0.01;
    tc["to"] = 10.0;
    tc["value"] = detail::finite_or_null(time_constant);
    tc["default"] = 0.25;
    tc["unit"] = "s";
    tc["keyframe"] = "SmoothingParamTimeConstant";
    Value trim = Value::object();
    trim["name"] = "trim_range_only";
    trim["description"] = "Only within trim range";
    trim["advanced"] = true;
    trim["type"] = "CheckBox";
    trim["default"] = trim_range_only;
    trim["value"] = trim_range_only ? 1.0 : 0.0;
    return Value::array({tc, trim});
}

support::json::Value Plain3d::status_json() const { return support::json::Value::array(); }

void Plain3d::set_parameter(std::string_view name, double value) {
    if (name == "time_constant") {
        time_constant = value;
    } else if (name == "trim_range_only") {
        trim_range_only = value > 0.1;
    } else {
        detail::log_invalid_parameter(kTarget, name);
    }
}

double Plain3d::get_parameter(std::string_view name) const {
    if (name == "time_constant") return time_constant;
    if (name == "trim_range_only") return trim_range_only ? 1.0 : 0.0;
    return 0.0;
}

std::uint64_t Plain3d::parameters_hash() const { return detail::HashBytes().real(time_constant).siphash13(); }

QuaternionMap Plain3d::smooth(const QuaternionMap& orientations, double duration_ms,
                              const stabilization::ParamsSnapshot& in) const {
    if (orientations.empty()) return {};
    if (!(duration_ms > 0.0)) return orientations;  // NaN included: nothing to scale by

    // Average rate in samples per second: 3000 samples over 10000 ms give 300.
    const double sr = static_cast<double>(orientations.size()) / (duration_ms / 1000.0);
    const double alpha0 = step_of(sr, time_constant);
    // Keep working as a named local: w may refer into it and is read until the last line.
    const WorkingMap working = fill_outside_trim_ranges(orientations, trim_range_only, in.trim_ranges, in.duration_ms);
    const QuaternionMap& w = working.map();
    const std::size_t n = w.size();

    std::vector<std::int64_t> ts;
    std::vector<Quat> q;
    ts.reserve(n);
    q.reserve(n);
    for (const auto& [t, v] : w) {
        ts.push_back(t);
        q.push_back(v);
    }

    const auto& kf = in.keyframes;
    std::vector<double> alpha(n, alpha0);
    // Without keyframes or a speed that matters, alpha0 holds for each sample and the exponential
    // need not be computed again.
    const bool per_sample =
        kf.is_keyframed(KeyframeType::SmoothingParamTimeConstant) ||
        (in.video_speed_affects_smoothing && (in.video_speed != 1.0 || kf.is_keyframed(KeyframeType::VideoSpeed)));
    if (per_sample) {
        for (std::size_t i = 0; i < n; ++i) {
            const double k = detail::keyframe_time_ms(in, ts[i]);
            double tc = kf.keyframe_value(KeyframeType::SmoothingParamTimeConstant, k).value_or(time_constant);
            if (in.video_speed_affects_smoothing) {
                // The sign is dropped, so reverse playback smooths like forward playback. Speed 4
                // turns 0.25 s into 1 s; speed 0 gives a time constant of 0, for which step_of
                // returns a full step.
                tc *= std::abs(kf.keyframe_value(KeyframeType::VideoSpeed, k).value_or(in.video_speed));
            }
            alpha[i] = step_of(sr, tc);
        }
    }

    // Where the zoom lowered a frame's limit the step grows, so that frame follows the
    // measurement more closely; the limits are themselves smoothed both ways.
    std::vector<double> lambda(n, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        // Microseconds become milliseconds, and fps / 1000 is frames per millisecond: 2000000 at
        // 30 fps gives 2000 * 0.03 = frame 60. Samples whose frame lies outside aux_fovs keep the
        // neutral 1.0.
        const auto frame = support::round_cast<std::int32_t>(static_cast<double>(ts[i]) / 1000.0 * (in.fps / 1000.0));
        if (frame >= 0 && static_cast<std::size_t>(frame) < in.aux_fovs.size()) lambda[i] = in.aux_fovs[frame];
    }
    for (std::size_t i = 1; i < n; ++i) lambda[i] = lambda[i - 1] * (1.0 - alpha[i]) + lambda[i] * alpha[i];
    // Runs on the forward result, in place, and starts at n - 2 because the last element is the
    // starting state.
    for (std::size_t i = n - 1; i-- > 0;) lambda[i] = lambda[i + 1] * (1.0 - alpha[i]) + lambda[i] * alpha[i];

    auto step = [&](const Quat& state, const Quat& target, std::size_t i) {
        // A limit of 0.5 doubles the step, for example from 0.04 to 0.08.
        return detail::slerp_shortest(state, target, alpha[i] / lambda[i]);
    };
    Quat state = q.front();
    for (std::size_t i = 0; i < n; ++i) q[i] = state = step(state, q[i], i);
    // The backward pass starts from the last forward state and reads the forward results from q,
    // so its delay works against that of the first pass. Both passes use the same alpha and
    // lambda, by index.
    state = q.back();
    for (std::size_t i = n; i-- > 0;) q[i] = state = step(state, q[i], i);

    // Neither pass reorders q, so its values still match the timestamps of w one to one.
    return with_values(w, q);
}

}  // namespace tarvelon_core::smoothing
